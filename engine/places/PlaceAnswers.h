#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Turning the answers of the map services into values: place names and heights from Japan's
// Geospatial Information Authority (GSI), place names and searches from Nominatim abroad.
//
// Every body is untrusted. A body over 1 MiB, one that is not JSON, one nested deeper than
// any real answer, or one whose shape is wrong is refused with Exif::EngineError; none of the
// readers throws anything else. A text value that is not valid UTF-8, holds control
// characters or is implausibly long counts as missing.
namespace Places {

// A place name for a photo. `text` goes into the photo's place-name field; the others feed the
// XMP fields photoshop:State, photoshop:City, Iptc4xmpCore:Location, photoshop:Country and
// Iptc4xmpCore:CountryCode. Fields the service did not give are empty.
struct PlaceName {
    std::string text;
    std::string state, city, location, country, countryCode;
    // Where the name comes from, as it is to be credited where the name is shown.
    std::string credit;
};

struct Elevation {
    double metres;
    std::string source; // how GSI measured it, e.g. "5m（レーザ）"; may be empty
};

struct Found {
    std::string title;
    double lat, lon;
    std::string credit; // as PlaceName::credit
};

// The credits the services ask for where their answers are shown.
inline constexpr char kGsiCredit[] = "出典：国土地理院";
inline constexpr char kOsmCredit[] = "© OpenStreetMap contributors";

// GSI reverse geocoder ({"results":{"muniCd":"13101","lv01Nm":"丸の内一丁目"}}). nullopt when
// there is no place there ({} at sea) or the municipality code is unknown.
std::optional<PlaceName> ReadGsiReverse(std::string_view body);

// GSI elevation ({"elevation":3.2,"hsrc":"5m（レーザ）"}). nullopt where GSI has no data
// ("-----") or the value is not a plausible height on land (-500 m to 9000 m).
std::optional<Elevation> ReadGsiElevation(std::string_view body);

// GSI address search: an array of GeoJSON features. Features without a usable position or title
// are left out; at most kMaxFound results are kept.
std::vector<Found> ReadGsiSearch(std::string_view body);

// Nominatim /search?format=jsonv2. Same rules as ReadGsiSearch.
std::vector<Found> ReadNominatimSearch(std::string_view body);

// Nominatim /reverse?format=jsonv2. nullopt for Nominatim's {"error": ...} answer and for an
// answer without any name.
std::optional<PlaceName> ReadNominatimReverse(std::string_view body);

inline constexpr std::size_t kMaxFound = 50;
inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

} // namespace Places
