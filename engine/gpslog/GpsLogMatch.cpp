// The position of a track at an instant, and its way into the GPS registers.
#include "GpsLog.h"

#include <algorithm>
#include <cmath>

#include "ExifDetails.h"

namespace GpsLog {
namespace {

// The longitude a fraction `w` of the way from `a` to `b`, the short way round: from 179° to
// -179° passes 180°, not 0°.
double longitudeBetween(double a, double b, double w) {
    // The difference is brought into −180…180 so the shorter way is taken: from 179 to −179 it is
    // −358, which becomes +2.
    double delta = b - a;
    if (delta > 180)
        delta -= 360;
    else if (delta < -180)
        delta += 360;
    double lon = a + w * delta;
    // The sum may pass ±180 and is wrapped back: 179 + 0.75 × 2 = 180.5 becomes −179.5.
    if (lon > 180)
        lon -= 360;
    else if (lon < -180)
        lon += 360;
    return lon;
}

} // namespace

Match MatchInstant(std::span<const Point> points, Time time, Milliseconds maxGap) {
    Match m;
    m.time = time;
    // The first point strictly after the instant; the one before it is the last at or before, the
    // latest of several with equal times.
    const auto next = std::upper_bound(points.begin(), points.end(), time,
                                       [](Time t, const Point& p) { return t < p.time; });
    const Point* after = next != points.end() ? &*next : nullptr;
    const Point* before = next != points.begin() ? &*(next - 1) : nullptr;
    if (!before && !after)
        return m;
    // A missing neighbour counts as infinitely far, so the min below picks the other one.
    const Milliseconds toBefore = before ? time - before->time : Milliseconds::max();
    const Milliseconds toAfter = after ? after->time - time : Milliseconds::max();
    m.distance = std::min(toBefore, toAfter);

    // The gap is measured between the two points, not to the instant. Before at 10:00, after at
    // 10:20, instant 10:05: w = 5/20 = 0.25. The divisor is never zero, since after is strictly
    // later than before.
    if (before && after && after->time - before->time <= maxGap) {
        const double w = static_cast<double>(toBefore.count()) /
                         static_cast<double>((after->time - before->time).count());
        m.kind = MatchKind::Interpolated;
        m.lat = before->lat + w * (after->lat - before->lat);
        m.lon = longitudeBetween(before->lon, after->lon, w);
        // Unknown unless both points have one, or the instant is the earlier point's own.
        m.alt = toBefore == Milliseconds{0} ? before->alt
                                            : before->alt + w * (after->alt - before->alt);
        return m;
    }
    // A tie goes to the earlier point. Both pointers cannot be null here, and a null side's max
    // distance always loses.
    const Point& nearest = toBefore <= toAfter ? *before : *after;
    if (*m.distance <= maxGap) {
        m.kind = MatchKind::Nearest;
        m.lat = nearest.lat, m.lon = nearest.lon, m.alt = nearest.alt;
    }
    return m;
}

Match MatchTrack(const Track& track, Time time, Milliseconds maxGap) {
    const Match m = MatchInstant(track.points, time, maxGap);
    if (m.kind != MatchKind::None || track.waypoints.empty())
        return m;
    const Match w = MatchInstant(track.waypoints, time, maxGap);
    // The way-point answer wins when it matched, when the track points are empty (no distance), or
    // when its nearest point is closer.
    return w.kind != MatchKind::None || !m.distance || (w.distance && *w.distance < *m.distance) ? w : m;
}

std::vector<std::vector<Point>> TrackLines(std::span<const Point> points, Milliseconds maxGap,
                                           std::size_t maxPoints) {
    // The stride is the ceiling of n/maxPoints, with 0 taken as 1: 2500 points and 1000 give 3.
    const std::size_t step = std::max<std::size_t>(1, (points.size() + maxPoints - 1) /
                                                          std::max<std::size_t>(1, maxPoints));
    std::vector<std::vector<Point>> lines;
    for (std::size_t start = 0; start < points.size();) {
        std::size_t end = start + 1;
        while (end < points.size() && points[end].time - points[end - 1].time <= maxGap)
            ++end;
        std::vector<Point>& line = lines.emplace_back();
        for (std::size_t i = start; i < end; i += step)
            line.push_back(points[i]);
        // The last point is added when the stride passed it: start 0, end 11, step 3 gives 0, 3,
        // 6, 9, then 10.
        if ((end - 1 - start) % step != 0)
            line.push_back(points[end - 1]);
        start = end;
    }
    return lines;
}

void StoreMatch(const Match& match) {
    using namespace ExifDetails;
    NewTag01 = match.lat < 0 ? -1 : 1;
    NewTag02A = std::fabs(match.lat), NewTag02B = 0, NewTag02C = 0;
    NewTag03 = match.lon < 0 ? -1 : 1;
    NewTag04A = std::fabs(match.lon), NewTag04B = 0, NewTag04C = 0;
    // A log without an altitude gives none: the file's would belong to another place.
    NewTag05 = match.alt < 0 ? -1 : 1;
    NewTag06 = match.alt;
    // These are copied from the file's own values so that saving keeps them; Tag10 is reduced to 0
    // or 1.
    NewTag10 = Tag10 != 0 ? 1 : 0;
    NewTag11 = Tag11;
    NewTag1C = Trim(Tag1C);
    NewGpsStamp = match.time;
    NewGpsMethod = u"GPS";
}

} // namespace GpsLog
