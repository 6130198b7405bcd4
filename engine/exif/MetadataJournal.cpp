// The journal of group changes: the heads of the photos of a group kept before they are saved,
// the group's manifest written when it is complete, and the heads put back by an undo.
#include "MetadataJournal.h"

#include "SplitText.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <stdio.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "EngineError.h"
#include "Exif.h"
#include "FileIO.h"
#include "TemporaryFile.h"

namespace Exif {
namespace {

namespace fs = std::filesystem;

constexpr char kMagic[] = "geodot-journal 1";
constexpr char kManifest[] = "manifest";
constexpr char kUndone[] = "undone";
constexpr char kStagingPrefix[] = ".new-";
constexpr std::size_t kIdDigits = 10;
// A manifest line takes a few hundred bytes at most besides its path (4096 bytes, escaped to
// three times that): this is room for tens of thousands of photos.
constexpr std::uint64_t kLargestManifest = std::uint64_t{64} << 20;
// Contents of photos held at once while they are restored, before they are saved together.
constexpr std::uint64_t kRestoreBatchBytes = std::uint64_t{256} << 20;
// A group's folder still being written after this long was left by a process that ended.
constexpr auto kStagingLifetime = std::chrono::hours(24);

std::string errorText(int err) {
    return std::string(" (") + std::strerror(err) + ")";
}

[[noreturn]] void journalError(const std::string& what, int err) {
    throw EngineError("元に戻すための記録を書けません: " + what + errorText(err));
}

[[noreturn]] void damaged(const std::string& id, const std::string& what) {
    throw EngineError("元に戻す記録「" + id + "」が壊れています (" + what +
                      ")。この記録は使えません。");
}

[[noreturn]] void unknownGroup(const std::string& id) {
    throw EngineError("元に戻す記録「" + id + "」はありません");
}

// --- Text of the manifest --------------------------------------------------------------------

// Bytes from '!' to '~' stand for themselves, all others (spaces, line breaks, bytes of other
// codes) and '%' are written "%XX": a path of any bytes stays one field of one line.
std::string escape(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b > 0x20 && b < 0x7F && b != '%') {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b <= 0x20 || b >= 0x7F)
            return std::nullopt;
        if (b != '%') {
            out += text[i];
            continue;
        }
        // '%' 1 + two digits 2
        if (text.size() - i < 3)
            return std::nullopt;
        const int high = hexDigit(text[i + 1]), low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::string hex16(std::uint64_t v) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + 16, v, 16).ptr;
    return std::string(16 - static_cast<std::size_t>(end - digits), '0') + std::string(digits, end);
}

template <typename Number> bool parseNumber(std::string_view text, Number& out, int base = 10) {
    if (text.empty() || (base == 16 && text.size() != 16))
        return false;
    for (const char c : text)
        if (!(c >= '0' && c <= '9') && !(base == 16 && c >= 'a' && c <= 'f'))
            return false;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// A manifest line's fields, separated by spaces.
std::vector<std::string_view> fields(std::string_view line) { return SplitText(line, ' '); }

bool isGroupId(std::string_view name) {
    return name.size() == kIdDigits &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "17.head": a name the group itself made.
bool isHeadFile(std::string_view name) {
    constexpr std::string_view suffix = ".head";
    if (name.size() <= suffix.size() || name.size() > 20 + suffix.size() ||
        name.substr(name.size() - suffix.size()) != suffix)
        return false;
    const std::string_view digits = name.substr(0, name.size() - suffix.size());
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Manifest {
    std::string title;
    std::int64_t made = 0; // seconds since 1970 UTC
    std::vector<JournalPhoto> photos;
};

// "geodot-journal 1", "title T", "made S", a "photo" line for each photo, and last "end N H":
// the number of photos and the hash of every byte before that line, so that a manifest cut
// short or changed anywhere is told apart from a whole one.
std::string manifestText(const Manifest& m) {
    std::string text = std::string(kMagic) + "\ntitle " + escape(m.title) + "\nmade " +
                       std::to_string(m.made) + "\n";
    for (const JournalPhoto& p : m.photos)
        text += "photo " + escape(p.path) + " " + p.headFile + " " + std::to_string(p.headSize) +
                " " + hex16(p.headHash) + " " + std::to_string(p.tail) + " " +
                std::to_string(p.original.size) + " " + hex16(p.original.hash) + " " +
                std::to_string(p.written->size) + " " + hex16(p.written->hash) + "\n";
    const std::uint64_t hash =
        FingerprintOf({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}).hash;
    return text + "end " + std::to_string(m.photos.size()) + " " + hex16(hash) + "\n";
}

Manifest parseManifest(std::string_view text, const std::string& id) {
    if (text.empty())
        damaged(id, "空です");
    if (text.size() < 2 || text.back() != '\n')
        damaged(id, "途中で切れています");
    const std::size_t endLine = text.rfind('\n', text.size() - 2);
    if (endLine == std::string_view::npos)
        damaged(id, "途中で切れています");
    const std::string_view body = text.substr(0, endLine + 1);
    const auto end = fields(text.substr(endLine + 1, text.size() - endLine - 2));
    std::uint64_t count = 0, hash = 0;
    if (end.size() != 3 || end[0] != "end" || !parseNumber(end[1], count) ||
        !parseNumber(end[2], hash, 16))
        damaged(id, "途中で切れています");
    if (FingerprintOf({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}).hash !=
        hash)
        damaged(id, "内容が書かれたときと違います");

    Manifest m;
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < body.size();) {
        const std::size_t nl = body.find('\n', start);
        lines.push_back(body.substr(start, nl - start));
        start = nl + 1;
    }
    if (lines.size() < 3 || lines[0] != kMagic)
        damaged(id, "この版の記録ではありません");
    const auto title = fields(lines[1]);
    const auto made = fields(lines[2]);
    std::optional<std::string> titleText;
    if (title.size() != 2 || title[0] != "title" || !(titleText = unescape(title[1])) ||
        made.size() != 2 || made[0] != "made" || !parseNumber(made[1], m.made))
        damaged(id, "見出しが読めません");
    m.title = std::move(*titleText);
    std::vector<std::string> seen;
    for (std::size_t i = 3; i < lines.size(); ++i) {
        const auto f = fields(lines[i]);
        JournalPhoto p;
        ContentFingerprint written;
        std::optional<std::string> path;
        if (f.size() != 10 || f[0] != "photo" || !(path = unescape(f[1])) || !isHeadFile(f[2]) ||
            !parseNumber(f[3], p.headSize) || !parseNumber(f[4], p.headHash, 16) ||
            !parseNumber(f[5], p.tail) || !parseNumber(f[6], p.original.size) ||
            !parseNumber(f[7], p.original.hash, 16) || !parseNumber(f[8], written.size) ||
            !parseNumber(f[9], written.hash, 16))
            damaged(id, std::to_string(i + 1) + "行目が読めません");
        // An absolute path without NUL (which would cut it short for the system), and a head
        // and tail that make up the original.
        if (path->empty() || path->front() != '/' || path->find('\0') != std::string::npos ||
            p.headSize > kLargestJournalHead || p.tail > p.original.size ||
            p.original.size - p.tail != p.headSize)
            damaged(id, std::to_string(i + 1) + "行目の値が合いません");
        p.path = std::move(*path);
        p.headFile = std::string(f[2]);
        p.written = written;
        seen.push_back(p.path);
        m.photos.push_back(std::move(p));
    }
    std::sort(seen.begin(), seen.end());
    if (m.photos.empty() || count != m.photos.size() ||
        std::adjacent_find(seen.begin(), seen.end()) != seen.end())
        damaged(id, "写真の一覧が合いません");
    return m;
}

// --- Files of the journal --------------------------------------------------------------------

// False when the folder does not exist; an EngineError when it is no folder of this user's,
// whose records could have been written by someone else.
bool checkFolder(const std::string& folder) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return false;
        throw EngineError("元に戻すための記録のフォルダー「" + folder + "」を開けません" +
                          errorText(errno));
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        throw EngineError("元に戻すための記録のフォルダー「" + folder +
                          "」がフォルダーでないか、ほかのユーザーのものです");
    return true;
}

// Makes the folder and those above it that are missing, private to the user.
void makeFolder(const fs::path& folder) {
    if (mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)
        return;
    const fs::path parent = folder.parent_path();
    if (errno != ENOENT || parent.empty() || parent == folder)
        journalError("フォルダー「" + folder.string() + "」を作れません", errno);
    makeFolder(parent);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        journalError("フォルダー「" + folder.string() + "」を作れません", errno);
}

// 0 or the errno.
int writeNewFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int err = WriteAll(fd, bytes.data(), bytes.size()) ? 0 : errno;
    if (close(fd) != 0 && err == 0)
        err = errno;
    return err;
}

int syncFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int err = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return err;
}

// The ids of the groups in the journal, oldest first.
std::vector<std::string> groupIds(const std::string& folder) {
    std::vector<std::string> ids;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (isGroupId(name) && it->symlink_status(typeError).type() == fs::file_type::directory)
            ids.push_back(name);
    }
    if (ec)
        throw EngineError("元に戻すための記録のフォルダー「" + folder + "」を読めません (" +
                          ec.message() + ")");
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool isUndone(const std::string& group) {
    struct stat st {};
    return lstat((group + "/" + kUndone).c_str(), &st) == 0;
}

// The group's mark that it was undone, on disk; 0 or the errno.
int markUndone(const std::string& group) {
    const std::string mark = group + "/" + kUndone;
    const int fd = open(mark.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int err = fsync(fd) == 0 ? 0 : errno;
    if (close(fd) != 0 && err == 0)
        err = errno;
    return err ? err : SyncFolder(group, mark);
}

// The whole of a file of the journal, refused beyond `largest`.
ByteStream readRecordFile(const std::string& path, std::uint64_t largest, const std::string& id) {
    ByteStream s;
    s.openFile(path, false);
    if (s.size() > largest)
        damaged(id, "「" + fs::path(path).filename().string() + "」が大きすぎます");
    s.view(0, s.size()); // read it all now: the file is not read again
    return s;
}

Manifest readManifest(const std::string& group, const std::string& id) {
    const std::string path = group + "/" + kManifest;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 && errno == ENOENT)
        damaged(id, "一覧のファイルがありません");
    ByteStream s = readRecordFile(path, kLargestManifest, id);
    const auto bytes = s.view(0, s.size());
    return parseManifest({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, id);
}

// Removes groups beyond the newest kJournalGroupsKept, and folders of groups whose writing was
// cut short long ago. Failures leave them for the next commit.
void prune(const std::string& folder) {
    std::vector<std::string> ids;
    try {
        ids = groupIds(folder);
    } catch (const EngineError&) {
        return;
    }
    std::error_code ec;
    for (std::size_t i = 0; i + kJournalGroupsKept < ids.size(); ++i)
        fs::remove_all(fs::path(folder) / ids[i], ec);
    const auto now = std::chrono::system_clock::now();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        struct stat st {};
        if (name.rfind(kStagingPrefix, 0) != 0 || lstat(it->path().c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode))
            continue;
        const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
        std::error_code removeError;
        if (now - modified > kStagingLifetime)
            fs::remove_all(it->path(), removeError);
    }
}

// Where the segment walk of the JPEG reader stops: at the first scan, or at the first bytes it
// cannot read as a segment. A save keeps everything from there on as it is. A file that does
// not begin with SOI is all head.
std::uint64_t headLength(ByteStream& s) {
    const std::uint64_t size = s.size();
    const auto byteAt = [&s](std::uint64_t at) { return s.view(at, 1)[0]; };
    if (size < 2 || byteAt(0) != 0xFF || byteAt(1) != 0xD8)
        return size;
    std::uint64_t at = 2;
    while (at + 2 < size) {
        if (byteAt(at) != 0xFF)
            break;
        const std::uint8_t marker = byteAt(at + 1);
        if (marker == 0xFF) { // a fill byte: the next FF may begin the marker
            ++at;
            continue;
        }
        if (marker == 0xDA)
            break;
        // marker 2 + length 2, the length counting itself
        if (size - at < 4)
            break;
        const auto length = s.view(at + 2, 2);
        const std::uint64_t segment = 2 + (std::uint64_t{length[0]} << 8 | length[1]);
        if (segment < 4 || segment > size - at)
            break;
        at += segment;
    }
    return at;
}

std::string absolutePath(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec)
        throw EngineError("「" + path + "」の場所がわかりません (" + ec.message() + ")");
    return absolute.string();
}

// What an undo finds for one photo.
struct Restoration {
    enum Kind { Save, AlreadyRestored, LeftAlone } kind = LeftAlone;
    std::string reason;
    bool retryable = false; // the reason may pass (a file that could not be read)
    std::vector<std::uint8_t> content;
    ContentFingerprint found;
};

Restoration leftAlone(std::string reason, bool retryable = false) {
    Restoration r;
    r.reason = std::move(reason);
    r.retryable = retryable;
    return r;
}

Restoration prepareRestoration(const std::string& group, const JournalPhoto& p) {
    constexpr char kChanged[] = "保存の後でほかのプログラムに変更されています";
    ByteStream head;
    try {
        head = readRecordFile(group + "/" + p.headFile, kLargestJournalHead, p.headFile);
    } catch (const EngineError&) {
        return leftAlone("元に戻す記録が壊れています");
    }
    const auto headBytes = head.view(0, head.size());
    if (head.size() != p.headSize || FingerprintOf(headBytes).hash != p.headHash)
        return leftAlone("元に戻す記録が壊れています");

    struct stat st {};
    if (stat(p.path.c_str(), &st) != 0)
        return errno == ENOENT ? leftAlone("見つかりません")
                               : leftAlone("読めません" + errorText(errno), true);
    if (!S_ISREG(st.st_mode))
        return leftAlone("通常のファイルではありません");
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size != p.written->size && size != p.original.size)
        return leftAlone(kChanged);
    ByteStream current;
    try {
        current.loadFromFile(p.path);
    } catch (const EngineError& e) {
        return leftAlone(e.what(), true);
    }
    Restoration r;
    r.found = *current.sourceFingerprint();
    if (r.found == p.original) { // an undo cut short, or run twice at once, got this far
        r.kind = Restoration::AlreadyRestored;
        return r;
    }
    if (r.found != *p.written || current.size() < p.tail)
        return leftAlone(kChanged);
    r.content.reserve(p.headSize + p.tail);
    r.content.assign(headBytes.begin(), headBytes.end());
    const auto tail = current.view(current.size() - p.tail, p.tail);
    r.content.insert(r.content.end(), tail.begin(), tail.end());
    // The save changed more than the head (it dropped what followed the image, say), or the
    // head kept is not the one the save replaced: the result would not be the original.
    if (FingerprintOf(r.content) != p.original)
        return leftAlone("保存で画像データ以降も変わったため、元の内容に戻せません");
    r.kind = Restoration::Save;
    return r;
}

} // namespace

// --- Recording a group -----------------------------------------------------------------------

JournalGroup::JournalGroup(std::string folder, std::string title)
    : folder_(std::move(folder)), title_(std::move(title)) {}

JournalGroup::~JournalGroup() {
    if (staging_.empty())
        return;
    std::error_code ec;
    fs::remove_all(staging_, ec);
}

void JournalGroup::before(const std::string& path) {
    ByteStream opened;
    opened.openFile(path, true);
    before(path, opened);
}

void JournalGroup::before(const std::string& path, ByteStream& opened) {
    if (!opened.sourceFingerprint())
        throw std::logic_error("JournalGroup::before needs a stream opened with hashing");
    const std::string absolute = absolutePath(path);
    const ContentFingerprint original{opened.sourceFingerprint()->size,
                                      opened.sourceFingerprint()->hash, std::nullopt};
    const auto known = byPath_.find(absolute);
    // Saved already in this group and unchanged since: the head before the first save stays.
    if (known != byPath_.end() && photos_[known->second].written &&
        *photos_[known->second].written == original)
        return;

    const std::uint64_t length = headLength(opened);
    if (length > kLargestJournalHead)
        throw EngineError(
            "「" + path +
            "」は画像データの前の部分が大きすぎるため、元に戻すための記録を作れません");
    const auto head = opened.view(0, length);
    JournalPhoto photo;
    photo.path = absolute;
    photo.headSize = length;
    photo.headHash = FingerprintOf(head).hash;
    photo.tail = original.size - length;
    photo.original = original;

    if (staging_.empty()) {
        if (!checkFolder(folder_)) {
            makeFolder(folder_);
            checkFolder(folder_);
        }
        std::string name = (fs::path(folder_) / kStagingPrefix).string() + "XXXXXX";
        if (!mkdtemp(name.data()))
            journalError("フォルダー「" + folder_ + "」に書けません", errno);
        staging_ = name;
    }
    photo.headFile = std::to_string(heads_++) + ".head";
    if (const int err = writeNewFile(staging_ + "/" + photo.headFile, head))
        journalError("「" + staging_ + "/" + photo.headFile + "」", err);

    if (known != byPath_.end()) {
        JournalPhoto& replaced = photos_[known->second];
        unlink((staging_ + "/" + replaced.headFile).c_str());
        replaced = std::move(photo);
    } else {
        byPath_.emplace(absolute, photos_.size());
        photos_.push_back(std::move(photo));
    }
}

void JournalGroup::after(const std::string& path, const ContentFingerprint& written) {
    const auto known = byPath_.find(absolutePath(path));
    if (known == byPath_.end())
        throw std::logic_error("JournalGroup::after without before: " + path);
    photos_[known->second].written = ContentFingerprint{written.size, written.hash, std::nullopt};
}

std::string JournalGroup::commit() {
    Manifest m;
    m.title = title_;
    m.made = static_cast<std::int64_t>(std::time(nullptr));
    for (const JournalPhoto& p : photos_)
        if (p.written)
            m.photos.push_back(p);
        else // its save failed: the photo is as it was
            unlink((staging_ + "/" + p.headFile).c_str());
    photos_.clear();
    byPath_.clear();
    if (m.photos.empty()) {
        if (!staging_.empty()) {
            std::error_code ec;
            fs::remove_all(staging_, ec);
            staging_.clear();
        }
        return {};
    }

    // 1. The manifest beside the heads, and all of them on disk: by one sync of the file
    //    system where it can, else file by file.
    const std::string text = manifestText(m);
    const std::string manifest = staging_ + "/" + kManifest;
    if (const int err = writeNewFile(
            manifest, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}))
        journalError("「" + manifest + "」", err);
    const int folderFd = open(staging_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        journalError("「" + staging_ + "」", errno);
    const bool synced = syncfs(folderFd) == 0;
    close(folderFd);
    if (!synced) {
        for (const JournalPhoto& p : m.photos)
            if (const int err = syncFile(staging_ + "/" + p.headFile))
                journalError("「" + staging_ + "/" + p.headFile + "」", err);
        if (const int err = syncFile(manifest))
            journalError("「" + manifest + "」", err);
        if (const int err = SyncFolder(staging_, manifest))
            journalError("「" + staging_ + "」", err);
    }

    // 2. The group takes the next number, which another process committing at the same time
    //    may take first.
    const std::vector<std::string> ids = groupIds(folder_);
    std::uint64_t last = 0;
    if (!ids.empty() && !parseNumber(ids.back(), last))
        last = 0;
    std::string id;
    for (std::uint64_t next = last + 1, attempt = 0;; ++next, ++attempt) {
        const std::string digits = std::to_string(next);
        id = std::string(kIdDigits - std::min(kIdDigits, digits.size()), '0') + digits;
        const std::string target = folder_ + "/" + id;
        int err = 0;
        if (renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) !=
            0) {
            err = errno;
            // Without the flag: a folder is never renamed over one that holds files, and every
            // group holds its manifest.
            if (err == EINVAL || err == ENOSYS)
                err = rename(staging_.c_str(), target.c_str()) == 0 ? 0 : errno;
        }
        if (err == 0)
            break;
        if ((err != EEXIST && err != ENOTEMPTY) || attempt >= 1000)
            journalError("「" + target + "」", err);
    }
    staging_.clear();

    // 3. The new name on disk.
    if (const int err = SyncFolder(folder_, folder_ + "/" + id + "/" + kManifest))
        throw EngineError("元に戻すための記録を作りましたが、フォルダー「" + folder_ +
                          "」をディスクに書き込めません" + errorText(err) +
                          "。電源が切れると記録がなくなることがあります");
    prune(folder_);
    return id;
}

// --- Reading and undoing ---------------------------------------------------------------------

std::optional<JournalSummary> LastJournalGroup(const std::string& folder) {
    if (!checkFolder(folder))
        return std::nullopt;
    const std::vector<std::string> ids = groupIds(folder);
    for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
        const std::string group = folder + "/" + *id;
        if (isUndone(group))
            continue;
        const Manifest m = readManifest(group, *id);
        JournalSummary summary;
        summary.id = *id;
        summary.title = m.title;
        summary.photos = m.photos.size();
        summary.made = std::chrono::system_clock::time_point(std::chrono::seconds(m.made));
        return summary;
    }
    return std::nullopt;
}

UndoOutcome UndoJournalGroup(const std::string& folder, const std::string& id) {
    if (!isGroupId(id) || !checkFolder(folder))
        unknownGroup(id);
    const std::string group = folder + "/" + id;
    struct stat st {};
    if (lstat(group.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        unknownGroup(id);
    if (isUndone(group))
        return {};
    const Manifest m = readManifest(group, id);

    // Each photo's outcome in the order of the group: restored, or why not.
    struct Outcome {
        bool restored = false;
        std::string reason;
    };
    std::vector<Outcome> outcomes(m.photos.size());
    UndoOutcome out;
    std::vector<SaveRequest> batch;
    std::vector<std::size_t> members;
    std::uint64_t batchBytes = 0;
    const auto saveBatch = [&] {
        const std::vector<SaveResult> results = SaveFiles(batch);
        for (std::size_t i = 0; i < results.size(); ++i) {
            Outcome& o = outcomes[members[i]];
            o.restored = results[i].error.empty();
            o.reason = results[i].error;
            out.retryable = out.retryable || !o.restored;
            if (!results[i].warning.empty())
                out.warnings.push_back(results[i].warning);
        }
        batch.clear();
        members.clear();
        batchBytes = 0;
    };
    for (std::size_t i = 0; i < m.photos.size(); ++i) {
        const JournalPhoto& p = m.photos[i];
        Restoration r = prepareRestoration(group, p);
        if (r.kind != Restoration::Save) {
            outcomes[i] = {r.kind == Restoration::AlreadyRestored, r.reason};
            out.retryable = out.retryable || r.retryable;
            continue;
        }
        SaveRequest request;
        request.path = p.path;
        batchBytes += r.content.size();
        request.content.assign(std::move(r.content));
        // Over the photo only while it holds what the group's save wrote.
        request.options.mustExist = true;
        request.options.unchangedSince = r.found;
        request.options.fingerprintWritten = false;
        batch.push_back(std::move(request));
        members.push_back(i);
        if (batch.size() >= kFilesPerGroupCommit || batchBytes >= kRestoreBatchBytes)
            saveBatch();
    }
    if (!batch.empty())
        saveBatch();

    for (std::size_t i = 0; i < m.photos.size(); ++i)
        if (outcomes[i].restored)
            out.restored.push_back(m.photos[i].path);
        else
            out.leftAlone.push_back(m.photos[i].path + " (" + outcomes[i].reason + ")");
    // A group with photos that may yet be restored stays offered.
    if (!out.retryable) {
        if (const int err = markUndone(group)) {
            out.retryable = true;
            out.warnings.push_back("元に戻したことを記録に書けません" + errorText(err) +
                                   "。次に元に戻すときにもこの変更が示されます");
        }
    }
    return out;
}

} // namespace Exif
