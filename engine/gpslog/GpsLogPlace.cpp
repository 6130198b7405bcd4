// A photo file matched against a track, and placed and saved over itself.
#include "GpsLog.h"

#include "Exif.h"
#include "MetadataJournal.h"

namespace GpsLog {

Match MatchPhoto(const std::string& path, const Track& track, const Timing& timing,
                 bool forSaving) {
    if (!Exif::OpenForEditing(path, forSaving))
        throw Exif::EngineError("JPEG ファイルではありません");
    const auto instant = InstantOfPhoto(timing.zone, timing.cameraError);
    if (!instant)
        throw Exif::EngineError("撮影日時がありません");
    return MatchTrack(track, instant->utc, timing.maxGap);
}

Match PlacePhoto(const std::string& path, const Track& track, const Timing& timing,
                 std::string& warning, Exif::JournalGroup* journal,
                 const std::function<void(const Match&)>& beforeSave) {
    const Match m = MatchPhoto(path, track, timing, /*forSaving*/ true);
    if (m.kind == MatchKind::None)
        return m;
    StoreMatch(m);
    if (beforeSave)
        beforeSave(m);
    Exif::SaveRequest request = Exif::GpsSaveRequest(path);
    std::vector<std::string> notes = Exif::WriteWarnings;
    // A photo placed is opened afresh to be saved again; a journal keeps what was written, the
    // state an undo expects to find.
    request.options.fingerprintWritten = journal != nullptr;
    if (journal)
        journal->before(path, Exif::FmStream);
    const Exif::SaveResult saved = Exif::SaveFile(path, request.content, request.options);
    if (journal)
        journal->after(path, saved.written);
    notes.push_back(saved.warning);
    warning.clear();
    for (const std::string& note : notes)
        if (!note.empty())
            warning += (warning.empty() ? "" : "。") + note;
    return m;
}

} // namespace GpsLog
