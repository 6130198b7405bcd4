#pragma once

// Positions from GPS logs: GPX, KML and NMEA logs read into one time-ordered track, the instant
// a photo was taken, the position of the track at that instant, and the place name a placed
// photo takes with it. Plain C++, no Qt.
//
// Times are UTC. A log time without a zone is taken as UTC, as GPX and NMEA define their
// times; the photo's camera clock is turned into UTC by its own offset tag or a chosen zone.

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "EngineError.h"
#include "PlaceAnswers.h"

namespace date {
class time_zone;
}
namespace Exif {
class JournalGroup;
}
namespace Posix {
class time_zone;
}

namespace GpsLog {

using Time = std::chrono::sys_time<std::chrono::milliseconds>;
using Milliseconds = std::chrono::milliseconds;

inline constexpr double kNoAltitude = std::numeric_limits<double>::quiet_NaN();

// One timed position of a log: signed degrees (north and east positive), metres above sea
// level or NaN when the log gives none. 32 bytes, so that a million points take 32 MB.
struct Point {
    Time time;
    double lat = 0, lon = 0;
    double alt = kNoAltitude;
};

enum class Format { Gpx, Kml, Nmea };

// What one log gave. `skipped` counts the malformed elements or lines that were left out (bad
// numbers or times, coordinates out of range, NMEA checksums that do not match, a point cut
// off by broken XML); `problem` describes an XML error that ended the reading early, after
// which the points read before it are still used.
struct LogSummary {
    std::string name;
    Format format = Format::Gpx;
    std::size_t points = 0;
    std::size_t skipped = 0;
    std::string problem;
    // What the log lacks for its points to be used ("日付がありません（RMC・ZDA なし）").
    std::string missing;
    // GPX way points: the log's points when it has nothing else, else left out (their times
    // are when they were made, not visits).
    bool waypointsOnly = false;
    std::size_t waypointsLeftOut = 0;
};

// Reads a log held in memory (format told by its content: XML with a gpx or kml root, else
// NMEA sentences) and appends its timed points to `out` in the order of the log. Points
// without a time (way points of a plain list of places, NMEA sentences without a fix) are not
// counted as malformed. An EngineError naming `name` when the log holds no usable timed point;
// `out` is unchanged then.
LogSummary ReadLog(std::span<const std::uint8_t> bytes, const std::string& name,
                   std::vector<Point>& out);
// The largest log file read: a million-point GPX takes about 100 MB, and a file of many
// gigabytes is a mistake (a disk image, a sparse file) that would take hours and the memory
// of its points.
inline constexpr std::uint64_t kLargestLogBytes = std::uint64_t{2} << 30;

// Told how many bytes of the log were read so far and how large the file is, after each piece;
// false stops the reading with LogCancelled.
using ReadProgress = std::function<bool(std::uint64_t read, std::uint64_t size)>;
// The reading was stopped by the progress callback.
class LogCancelled : public Exif::EngineError {
  public:
    LogCancelled() : Exif::EngineError("GPS ログの読み込みを中止しました") {}
};

// The same for a file, read in pieces: a log of any size needs memory only for its points, the
// vector growing as they come. An EngineError naming the size for a file (or what it grows to
// while read) over kLargestLogBytes.
LogSummary ReadLogFile(const std::string& path, std::vector<Point>& out,
                       const ReadProgress& progress = {});

// The points of one or more logs in time order (the order of the logs kept for equal times).
// The way points of logs that hold nothing else are kept apart: a position is never
// interpolated between a way point and a track point.
struct Track {
    std::vector<Point> points;
    std::vector<Point> waypoints;
    std::vector<LogSummary> logs;
};
// Reads a log file and merges its points into the track. On an error (LogCancelled included)
// the track is unchanged.
const LogSummary& AddLog(Track& track, const std::string& path, const ReadProgress& progress = {});

// --- Matching ------------------------------------------------------------------------------------

inline constexpr Milliseconds kDefaultMaxGap{1800 * 1000};

enum class MatchKind { Interpolated, Nearest, None };

struct Match {
    MatchKind kind = MatchKind::None;
    Time time;                // the instant looked up
    double lat = 0, lon = 0;  // when matched
    double alt = kNoAltitude; // when matched and both points used have an altitude
    // From the instant to the closest point of the track (none for an empty track).
    std::optional<Milliseconds> distance;
};

// The position at an instant: interpolated linearly between the last point at or before it and
// the first after it when these are at most `maxGap` apart (across the antimeridian the short
// way round); otherwise the nearer of the two when it lies within `maxGap`; otherwise none.
// `points` must be in time order.
Match MatchInstant(std::span<const Point> points, Time time, Milliseconds maxGap);

// The position of a track at an instant: from its points as MatchInstant finds it, else from
// its way points.
Match MatchTrack(const Track& track, Time time, Milliseconds maxGap);

// The track as lines to draw: a new line wherever two points are more than `maxGap` apart in
// time (no position is matched across such a gap), thinned evenly to about `maxPoints` points
// in all, each line keeping its first and last point. `points` must be in time order.
std::vector<std::vector<Point>> TrackLines(std::span<const Point> points, Milliseconds maxGap,
                                           std::size_t maxPoints);

// Puts a matched position into the new GPS registers: latitude and longitude as signed
// degrees; the altitude with the reference its sign gives, none when the match has none (the
// file's goes); the instant as GPSDateStamp and GPSTimeStamp; "GPS" as the processing method.
// The direction and place name are the file's, so that placing a photo keeps their bytes.
void StoreMatch(const Match& match);

// --- The photo's instant -----------------------------------------------------------------------

// A time zone: a fixed offset from UTC, a zone of the system's time-zone database, or a POSIX
// rule as $TZ may give it ("JST-9", "CET-1CEST,M3.5.0,M10.5.0/3").
class Zone {
  public:
    // "Z", "+09:00", "-0530", "+09", a zone name such as "Asia/Tokyo" or "UTC", or a POSIX
    // rule. An EngineError naming the text when it is none of them.
    static Zone Parse(std::string_view text);
    // A fixed offset in any of the forms above; none for anything else.
    static std::optional<Zone> ParseOffset(std::string_view text);
    // The zone of the computer: what $TZ names or rules (as the C library reads it), else the
    // system's own (/etc/localtime); UTC when neither can be found. A $TZ that is neither a
    // zone nor a rule gives UTC, as the C library does, with problem() saying so.
    static Zone Local();
    // Why the zone is not the one asked for; empty when it is.
    const std::string& problem() const { return problem_; }

    // The UTC offset in force at a reading of a local clock (as if it were UTC). At a change of
    // offset a local time that happens twice (the hour repeated in autumn) or never (the hour
    // skipped in spring) is read with the offset in force before the change: the earlier of
    // the two instants, or the instant a clock not yet put forward would show.
    std::chrono::seconds OffsetAt(Time local) const;

  private:
    std::chrono::seconds fixed_{0};
    const date::time_zone* zone_ = nullptr;
    std::shared_ptr<const Posix::time_zone> rule_;
    std::string problem_;
};

struct PhotoInstant {
    Time utc;                          // the instant, the camera's clock error removed
    Time camera;                       // what the camera's clock showed, as if it were UTC
    std::chrono::seconds utcOffset{0}; // of the local time at that instant
    std::uint16_t dateTag = 0;         // where the date came from: 0x9003 or 0x9004
    bool offsetFromPhoto = false;      // the offset came from the photo's own offset tag
};
// The name of the tag a photo's date came from ("DateTimeOriginal").
std::string DateTagName(std::uint16_t tag);

// The instant the photo last analysed was taken: DateTimeOriginal, else DateTimeDigitized, each
// with its own sub-second tag and offset tag (DateTime, which programs set when they change the
// file, is never taken). The camera's clock error (camera time minus true time) is subtracted
// from its reading first; the offset is then the photo's own offset tag, else the zone's at
// that true local time. None when the photo holds no readable date.
std::optional<PhotoInstant> InstantOfPhoto(const Zone& zone, Milliseconds cameraError);

// --- Placing a file ------------------------------------------------------------------------------

// How a photo's time is read and matched.
struct Timing {
    Zone zone = Zone::Local();
    Milliseconds cameraError{0};
    Milliseconds maxGap = kDefaultMaxGap;
};

// Opens the photo at `path` into the engine (for saving, or only for reading) and matches its
// instant against the track. An EngineError when the photo cannot be read or has no date.
Match MatchPhoto(const std::string& path, const Track& track, const Timing& timing,
                 bool forSaving);

// Opens the photo at `path`, matches its instant against the points and, when it matched,
// saves it over itself with the position (atomically, and only while it is still the file that
// was read); left untouched otherwise. An EngineError when the photo cannot be read, has no
// date or cannot be saved. `warning` tells what the user should know about a saved photo.
// With a `journal`, the photo's head is kept in it before the save and what the save wrote
// after it, so that the group can be undone; a photo whose head cannot be kept is not saved.
// `beforeSave`, when given, is called with the match once the position is in the registers and
// may fill more of them (the place name); an EngineError it throws leaves the photo untouched.
Match PlacePhoto(const std::string& path, const Track& track, const Timing& timing,
                 std::string& warning, Exif::JournalGroup* journal = nullptr,
                 const std::function<void(const Match&)>& beforeSave = {});

// --- Place names of placed photos ------------------------------------------------------------

// A place name from the map services into the new registers, after StoreMatch: its text as the
// place name (GPSAreaInformation) and, with `xmpFields`, its parts as the XMP place fields.
// False, and nothing changed, when the name has no text.
bool StorePlaceName(const Places::PlaceName& name, bool xmpFields);
// The answer asked for a photo about to be placed, stored as StorePlaceName does. Empty when it
// was; else why the photo keeps its own name: `problem` (the services could not be asked), or
// that they know no name there.
std::string StorePlaceAnswer(const std::optional<Places::PlaceName>& name,
                             const std::string& problem, bool xmpFields);

// What a user is told of the place names a batch of saved photos could not get: how many, and
// why, in one line.
class MissingPlaceNames {
  public:
    // A saved photo kept the place name it had, for `reason`.
    void add(const std::string& reason);
    // "測位地点の名称を取得できなかった写真が 3 枚あります: REASON", several reasons each with its
    // count; empty when no photo went without its name.
    std::string summary() const;

  private:
    int count_ = 0;
    std::vector<std::pair<std::string, int>> reasons_; // in the order first met
};

} // namespace GpsLog
