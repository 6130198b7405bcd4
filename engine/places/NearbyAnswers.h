#pragma once

#include <cmath>
#include <deque>
#include <limits>
#include <utility>

namespace Places {

// Answers of a map service remembered by position, so that photos taken close together ask
// the service once. An answer of "no place" is remembered like any other: use
// std::optional<...> as T.
//
// Distances are great-circle distances on a sphere of the Earth's mean radius, from the
// haversine formula, which is periodic in longitude: two points either side of the
// antimeridian (179.9999° and -179.9999°) are as close as they really are. A linear scan is
// enough for a batch of a few thousand photos.
template <class T> class NearbyAnswers {
  public:
    // A radius that is negative or not a number counts as zero (only the same position).
    explicit NearbyAnswers(double radiusMetres = 50)
        : radius_(std::isfinite(radiusMetres) && radiusMetres > 0 ? radiusMetres : 0) {}

    // The remembered answer nearest to the position within the radius, or nullptr. The pointer
    // stays valid while this object lives: remembering more answers does not move old ones.
    const T* find(double lat, double lon) const {
        if (!IsPosition(lat, lon))
            return nullptr;
        const Entry* nearest = nullptr;
        double nearestMetres = std::numeric_limits<double>::infinity();
        for (const Entry& entry : entries_) {
            const double metres = DistanceMetres(lat, lon, entry.lat, entry.lon);
            if (metres <= radius_ && metres < nearestMetres) {
                nearest = &entry;
                nearestMetres = metres;
            }
        }
        return nearest ? &nearest->answer : nullptr;
    }

    // Remembers an answer for a position. A position that is not one (not finite, latitude
    // beyond ±90°, longitude beyond ±180°) is not remembered.
    void remember(double lat, double lon, T answer) {
        if (IsPosition(lat, lon))
            entries_.push_back(Entry{lat, lon, std::move(answer)});
    }

    static double DistanceMetres(double lat1, double lon1, double lat2, double lon2) {
        constexpr double kEarthRadiusMetres = 6371008.8; // mean radius (IUGG)
        constexpr double kRadians = 3.14159265358979323846 / 180;
        const double dLat = (lat2 - lat1) * kRadians;
        const double dLon = (lon2 - lon1) * kRadians;
        const double sinLat = std::sin(dLat / 2);
        const double sinLon = std::sin(dLon / 2);
        const double h = sinLat * sinLat +
                         std::cos(lat1 * kRadians) * std::cos(lat2 * kRadians) * sinLon * sinLon;
        return 2 * kEarthRadiusMetres * std::asin(std::sqrt(std::fmin(1.0, std::fmax(0.0, h))));
    }

  private:
    struct Entry {
        double lat, lon;
        T answer;
    };

    static bool IsPosition(double lat, double lon) {
        return std::isfinite(lat) && std::isfinite(lon) && std::fabs(lat) <= 90 &&
               std::fabs(lon) <= 180;
    }

    double radius_;
    std::deque<Entry> entries_; // a deque keeps the answers handed out in place
};

} // namespace Places
