#pragma once

// What the log readers share: the text of numbers and times, and where the points go.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "GpsLog.h"
#include "NumberText.h"

namespace GpsLog {

using NumberText::ParseDecimal;
using NumberText::TrimBlanks;
// A date and time of day; none when it does not exist (30 February, 24:00, second 60).
std::optional<Time> CivilTime(int year, int month, int day, int hour, int minute, int second,
                              int millisecond);
// A UTC offset: "Z", "+hh:mm", "+hhmm" or "+hh" (or with "-"), at most 14 hours.
std::optional<std::chrono::minutes> ParseUtcOffset(std::string_view text);
// An XML Schema dateTime ("2024-05-01T12:34:56.789+02:00"), blanks around it ignored; an
// offset as above, none meaning UTC; fractions of a second kept to the millisecond (further
// digits dropped). A blank instead of the "T" is accepted. None for anything else.
std::optional<Time> ParseDateTime(std::string_view text);

// Where a reader puts what it finds.
struct Collector {
    std::vector<Point>& out;
    LogSummary& summary;
    // The XML's root is neither gpx nor kml: this is no log.
    bool foreignXml = false;

    // GPX way points: the time of one is when it was made or edited, not a visit. They are the
    // log's points only when it has no track or route point (see settle).
    std::vector<Point> waypoints{};

    // A point whose numbers were read; one out of range counts as malformed.
    void add(Time time, double lat, double lon, double alt, bool waypoint = false);
    void skip() { ++summary.skipped; }
    // The log has ended: its way points become its points when it has no others.
    void settle();
};

// A reader fed with the log's bytes piece by piece.
class LogReader {
  public:
    virtual ~LogReader() = default;
    virtual void feed(std::string_view piece) = 0;
    // No more bytes follow.
    virtual void finish() = 0;
};

// The reader of any log: the format is told by the first bytes that are not blanks.
std::unique_ptr<LogReader> MakeLogReader(Collector& collector);
// With `utf8`, the text is UTF-8 whatever its XML declaration says (it was turned into UTF-8).
std::unique_ptr<LogReader> MakeXmlReader(Collector& collector, bool utf8 = false);
std::unique_ptr<LogReader> MakeNmeaReader(Collector& collector);

} // namespace GpsLog
