#pragma once

// The journal of group changes, so that photos saved together can be given back their previous
// metadata later, also after the program was closed. Plain C++, no Qt.
//
// A save changes only the segments before the image data: everything from the first scan on
// (the image data, the end marker and whatever follows it) is copied unchanged. So a photo's
// previous metadata is its head, the bytes before the point where the segment walk reaches the
// first scan, and undoing the save is that head put back before the photo's present tail.
//
// On disk, in the journal's folder (made private, 0700, when missing), each group is a folder
// named by its sequence number ("0000000042"): its manifest, one file of head bytes per photo,
// and an `undone` mark once it was undone. A group is written under ".new-XXXXXX" and renamed
// into place when it is complete, so a group either is there whole or not at all.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ByteStream.h"
#include "ContentHash.h"

namespace Exif {

// A head longer than this is not kept: JPEG segments hold at most 64 KiB each, and a head of
// this size would already be hundreds of them.
constexpr std::uint64_t kLargestJournalHead = std::uint64_t{16} << 20;
// How many groups the journal keeps; committing a group removes the oldest beyond them.
constexpr std::size_t kJournalGroupsKept = 20;

// One photo of a group as the journal keeps it.
struct JournalPhoto {
    std::string path;     // absolute, as given (links are followed when it is restored)
    std::string headFile; // the name of its head's file in the group's folder
    std::uint64_t headSize = 0, headHash = 0;
    std::uint64_t tail = 0;      // bytes from the first scan to the end
    ContentFingerprint original; // the whole file before the save
    std::optional<ContentFingerprint> written;
};

// One group change, recorded as it is saved and kept in `folder` (which is made, private, when
// missing). Call before() ahead of each photo's save and after() once it is saved, then
// commit(). A group that is never committed leaves nothing behind.
class JournalGroup {
  public:
    // `title` says what the group did ("GPSログの適用 (12枚)").
    JournalGroup(std::string folder, std::string title);
    ~JournalGroup();
    JournalGroup(const JournalGroup&) = delete;
    JournalGroup& operator=(const JournalGroup&) = delete;

    // Keeps the head of the photo at `path` as it stands now. An EngineError when the file
    // cannot be read, its head is larger than kLargestJournalHead, or the journal cannot be
    // written: the photo should then not be saved as part of the group. A photo saved twice in
    // one group keeps the head it had before the first save, unless another program changed
    // it in between.
    void before(const std::string& path);
    // The same from the photo as it was opened for saving (Exif::FmStream): the head as the
    // engine read it, and the fingerprint the save checks the file against. The stream must
    // have been opened with hashing.
    void before(const std::string& path, ByteStream& opened);
    // The photo at `path` was saved: `written` is what the save wrote (SaveResult::written,
    // with SaveOptions::fingerprintWritten), the state an undo expects to find. A photo whose
    // save failed gets no after() and is not part of the group. A std::logic_error for a path
    // without before().
    void after(const std::string& path, const ContentFingerprint& written);
    // Puts the group on disk (synced, then renamed into place, then its folder synced) and
    // removes groups beyond kJournalGroupsKept. Returns the group's id, or an empty string
    // when no photo of the group was saved (nothing is written then). An EngineError when the
    // group cannot be written.
    std::string commit();

  private:
    std::string folder_, title_;
    // The group's folder while it is written (".new-XXXXXX"), made with the first head.
    std::string staging_;
    std::vector<JournalPhoto> photos_;
    std::map<std::string, std::size_t> byPath_;
    std::uint64_t heads_ = 0; // head files made, for their names
};

// A group as the journal lists it.
struct JournalSummary {
    std::string id, title;
    std::size_t photos = 0;
    std::chrono::system_clock::time_point made;
};

// The newest committed group that has not been undone yet, if any. An EngineError when its
// record is damaged.
std::optional<JournalSummary> LastJournalGroup(const std::string& folder);

struct UndoOutcome {
    std::vector<std::string> restored; // paths
    // "path (why)": changed since the save, missing, unreadable, its record damaged, its save
    // failed.
    std::vector<std::string> leftAlone;
    // What the user should know besides: a photo restored whose folder could not be put on
    // disk (see SaveResult::warning), an undo that could not be noted in the journal.
    std::vector<std::string> warnings;
    // Some photos could not be read or saved this time: the group is still offered, and
    // undoing it again tries them again (photos already restored count as restored).
    bool retryable = false;
};

// Gives every photo of the group its head back, as long as the file holds exactly what the
// group's save wrote; the result must be the file as it was before that save, byte for byte,
// or the photo is left alone. The photos are saved as any save is (SaveFiles: the same file
// to everyone who had it, checked against what was read, on disk when this returns). The
// group is then marked undone and not offered again, unless it is `retryable`; undoing a group
// already undone does nothing. An EngineError for an unknown id or a damaged record (nothing
// is restored then).
UndoOutcome UndoJournalGroup(const std::string& folder, const std::string& id);

} // namespace Exif
