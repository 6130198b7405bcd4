// The copies of the position and the place names an XMP packet holds, read and made to follow
// the EXIF block, each in the format its property already has.
#include "Xmp.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "NumberText.h"

namespace Xmp {
namespace {

// The GPS properties a removal takes away: those the EXIF block loses with it, under their XMP
// names (the date and the time stamp are one property here).
constexpr std::string_view kRemovedGps[] = {
    "GPSVersionID", "GPSLatitude",        "GPSLongitude",        "GPSAltitudeRef",
    "GPSAltitude",  "GPSTimeStamp",       "GPSImgDirectionRef",  "GPSImgDirection",
    "GPSProcessingMethod", "GPSAreaInformation", "GPSDestLatitude", "GPSDestLongitude"};
// The drone namespace's copy; "GpsLongtitude" is how some of them spell it.
constexpr std::string_view kDroneLatitude = "GpsLatitude";
constexpr std::string_view kDroneLongitudes[] = {"GpsLongitude", "GpsLongtitude"};
constexpr std::string_view kDroneAltitude = "AbsoluteAltitude";
// Place names a removal of the location takes away besides the GPS data.
constexpr std::pair<std::string_view, std::string_view> kPlaceNames[] = {
    {kPhotoshop, "City"},        {kPhotoshop, "State"},          {kPhotoshop, "Country"},
    {kIptcCore, "Location"},     {kIptcCore, "CountryCode"},     {kIptcExt, "LocationCreated"},
    {kIptcExt, "LocationShown"}};

using NumberText::ParseDecimal;
using NumberText::TrimBlanks;

std::size_t decimalsOf(std::string_view s) {
    s = TrimBlanks(s);
    const std::size_t point = s.find('.');
    if (point == std::string_view::npos)
        return 0;
    std::size_t n = 0;
    while (point + 1 + n < s.size() && std::isdigit(static_cast<unsigned char>(s[point + 1 + n])))
        ++n;
    return n;
}

// How a coordinate is written: "DDD,MM,SSk" (3 parts), "DDD,MM.mmk" (2) or "DDD.dddk" (1),
// with so many decimals in its last part.
struct Layout {
    int parts = 2;
    std::size_t decimals = 0;
};

// An XMP GPSCoordinate: degrees, minutes and seconds or decimal minutes, then N, S, E or W.
std::optional<double> coordinate(std::string_view text, Layout* layout = nullptr) {
    text = TrimBlanks(text);
    if (text.empty())
        return std::nullopt;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
    if (letter != 'N' && letter != 'S' && letter != 'E' && letter != 'W')
        return std::nullopt;
    text.remove_suffix(1);
    double value = 0, unit = 1;
    int parts = 0;
    std::string_view last;
    while (parts < 3) {
        const std::size_t comma = text.find(',');
        last = text.substr(0, comma);
        const auto part = ParseDecimal(last);
        if (!part || *part < 0)
            return std::nullopt;
        value += *part / unit;
        unit *= 60;
        ++parts;
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    if (layout)
        *layout = {parts, decimalsOf(last)};
    return letter == 'S' || letter == 'W' ? -value : value;
}

// `value` (signed degrees) as a coordinate in `layout`, with at least the decimals that keep it
// within a millionth of a degree.
std::string coordinateText(double value, bool latitude, Layout layout) {
    static constexpr std::size_t kLeast[] = {0, 8, 6, 4}; // by parts
    const std::size_t decimals = std::min<std::size_t>(std::max(layout.decimals, kLeast[layout.parts]), 10);
    long long scale = 1;
    for (std::size_t i = 0; i < decimals; ++i)
        scale *= 10;
    // In units of the last part's last decimal, so that rounding carries into the parts before.
    const long long perDegree = scale * (layout.parts == 1 ? 1 : layout.parts == 2 ? 60 : 3600);
    const long long units = std::llround(std::fabs(value) * static_cast<double>(perDegree));
    std::string out = std::to_string(units / perDegree);
    long long rest = units % perDegree;
    if (layout.parts == 3) {
        out += "," + std::to_string(rest / (60 * scale));
        rest %= 60 * scale;
    }
    if (layout.parts >= 2)
        out += "," + std::to_string(rest / scale);
    if (decimals > 0) {
        std::string fraction = std::to_string(rest % scale);
        out += "." + std::string(decimals - fraction.size(), '0') + fraction;
    }
    out += latitude ? (value < 0 ? 'S' : 'N') : (value < 0 ? 'W' : 'E');
    return out;
}

// A signed decimal in the way `original` writes it: an explicit plus sign if it has one, and at
// least `least` decimals.
std::string decimalText(double value, std::string_view original, std::size_t least) {
    original = TrimBlanks(original);
    const std::size_t decimals = std::min<std::size_t>(std::max(decimalsOf(original), least), 12);
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                   std::chars_format::fixed, static_cast<int>(decimals))
                         .ptr;
    const bool signs = !original.empty() && (original.front() == '+' || original.front() == '-');
    const std::string digits(buffer, end);
    return (value < 0 ? "-" : signs ? "+" : "") + digits;
}

// An XMP rational ("1235/100") or a plain number.
std::optional<double> rational(std::string_view text) {
    text = TrimBlanks(text);
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return ParseDecimal(text);
    const auto n = ParseDecimal(text.substr(0, slash)), d = ParseDecimal(text.substr(slash + 1));
    if (!n || !d || *d == 0)
        return std::nullopt;
    return *n / *d;
}

// The holder a GPS field belongs to: a top-level property, or a field of a location structure.
std::optional<Holder> holderOf(const Property& p) {
    if (p.topLevel())
        return p.name().ns == kDrone ? Holder::Drone : Holder::Exif;
    if (p.path.size() >= 2 && p.path.front().ns == kIptcExt) {
        if (p.path.front().local == "LocationCreated")
            return Holder::LocationCreated;
        if (p.path.front().local == "LocationShown")
            return Holder::LocationShown;
    }
    return std::nullopt;
}

bool isExifGps(const Property& p, std::string_view local) {
    return p.name().is(kExif, local) && holderOf(p) && *holderOf(p) != Holder::Drone;
}

bool isDrone(const Property& p, std::string_view local) {
    return p.topLevel() && p.name().is(kDrone, local);
}

bool isDroneLongitude(const Property& p) {
    return std::any_of(std::begin(kDroneLongitudes), std::end(kDroneLongitudes),
                       [&](std::string_view l) { return isDrone(p, l); });
}

} // namespace

std::string HolderName(Holder holder) {
    switch (holder) {
    case Holder::Exif: return "exif:GPSLatitude/GPSLongitude";
    case Holder::Drone: return "drone-dji:GpsLatitude/GpsLongitude";
    case Holder::LocationCreated: return "Iptc4xmpExt:LocationCreated";
    case Holder::LocationShown: return "Iptc4xmpExt:LocationShown";
    }
    return {};
}

std::vector<Copy> PositionsIn(const Packet& packet) {
    std::vector<Copy> copies;
    for (Holder holder : {Holder::Exif, Holder::Drone, Holder::LocationCreated, Holder::LocationShown}) {
        std::optional<double> latitude, longitude, altitude;
        std::optional<bool> below;
        for (const Property& p : packet.properties) {
            if (holderOf(p) != holder)
                continue;
            if (holder == Holder::Drone) {
                if (isDrone(p, kDroneLatitude) && !latitude)
                    latitude = ParseDecimal(p.value);
                else if (isDroneLongitude(p) && !longitude)
                    longitude = ParseDecimal(p.value);
                else if (isDrone(p, kDroneAltitude) && !altitude)
                    altitude = ParseDecimal(p.value);
                continue;
            }
            if (isExifGps(p, "GPSLatitude") && !latitude)
                latitude = coordinate(p.value);
            else if (isExifGps(p, "GPSLongitude") && !longitude)
                longitude = coordinate(p.value);
            else if (isExifGps(p, "GPSAltitude") && !altitude)
                altitude = rational(p.value);
            else if (isExifGps(p, "GPSAltitudeRef") && !below)
                below = TrimBlanks(p.value) == "1";
        }
        if (!latitude || !longitude)
            continue;
        if (altitude && below.value_or(false))
            altitude = -*altitude;
        copies.push_back({holder, *latitude, *longitude, altitude});
    }
    return copies;
}

std::vector<Edit> Follow(std::string_view bytes, const Packet& packet, const Target& target) {
    std::vector<Edit> edits;
    const auto remove = [&](const Property& p) { edits.push_back(Removal(bytes, p)); };
    const auto set = [&](const Property& p, std::string text) {
        if (auto edit = NewValue(p, std::move(text)))
            edits.push_back(std::move(*edit));
    };
    for (const Property& p : packet.properties) {
        if (target.kind == Target::RemoveLocation && p.topLevel() &&
            std::any_of(std::begin(kPlaceNames), std::end(kPlaceNames),
                        [&](const auto& n) { return p.name().is(n.first, n.second); })) {
            remove(p);
            continue;
        }
        const bool droneCopy = isDrone(p, kDroneLatitude) || isDroneLongitude(p) ||
                               isDrone(p, kDroneAltitude);
        if (target.kind != Target::Position) {
            if (droneCopy || std::any_of(std::begin(kRemovedGps), std::end(kRemovedGps),
                                         [&](std::string_view l) { return isExifGps(p, l); }))
                remove(p);
            continue;
        }
        Layout layout;
        if (isExifGps(p, "GPSLatitude") || isExifGps(p, "GPSLongitude")) {
            const bool latitude = p.name().local == "GPSLatitude";
            if (!coordinate(p.value, &layout))
                layout = {2, 0};
            set(p, coordinateText(latitude ? target.latitude : target.longitude, latitude, layout));
        } else if (isExifGps(p, "GPSAltitude")) {
            target.altitude ? set(p, *target.altitude) : remove(p);
        } else if (isExifGps(p, "GPSAltitudeRef")) {
            target.altitude ? set(p, target.belowSeaLevel ? "1" : "0") : remove(p);
        } else if (isDrone(p, kDroneLatitude)) {
            set(p, decimalText(target.latitude, p.value, 8));
        } else if (isDroneLongitude(p)) {
            set(p, decimalText(target.longitude, p.value, 8));
        } else if (isDrone(p, kDroneAltitude)) {
            if (!target.altitude) {
                remove(p);
                continue;
            }
            const double metres = rational(*target.altitude).value_or(0);
            set(p, decimalText(target.belowSeaLevel ? -metres : metres, p.value, 2));
        }
    }
    return edits;
}

} // namespace Xmp
