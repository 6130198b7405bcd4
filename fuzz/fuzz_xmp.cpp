// Reading and editing XMP packets. The input is a packet. For every input:
//  - every place a property is found at lies inside the packet, its value inside it;
//  - a packet that cannot be read has no properties and gets no edit;
//  - a readable packet, made to follow a position, to lose it, or to lose the place names
//    too, reads again; after a removal it holds no copy of the position, after a position
//    every copy is that position within a millionth of a degree, and every other property
//    keeps its place in the packet and its value;
//  - a readable packet given place fields, where it has room for them, reads again and holds
//    each field once, with exactly the value given.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "Xmp.h"

using fuzzsupport::Fail;

namespace {

bool copyOfThePosition(const Xmp::Property& p) {
    const std::string& l = p.name().local;
    if (p.name().ns == Xmp::kDrone)
        return l == "GpsLatitude" || l == "GpsLongitude" || l == "GpsLongtitude" || l == "AbsoluteAltitude";
    return p.name().ns == Xmp::kExif &&
           (l == "GPSLatitude" || l == "GPSLongitude" || l == "GPSAltitude" || l == "GPSAltitudeRef");
}

// The place fields a packet holds, by name; a field held twice shows as "(twice)".
std::string placeField(const Xmp::Packet& p, std::string_view ns, std::string_view local) {
    std::string found;
    int count = 0;
    for (const Xmp::Property& q : p.properties)
        if (q.path.size() == 1 && q.name().ns == ns && q.name().local == local) {
            found = q.value;
            ++count;
        }
    return count > 1 ? "(twice)" : found;
}

void checkPlace(std::string_view bytes, const Xmp::Packet& p) {
    Xmp::Place place;
    place.state = "東京都";
    place.city = "千代田区 & <\"中央\">";
    place.location = "丸の内\t一丁目";
    place.country = "";
    place.countryCode = "JP";
    const auto edits = Xmp::PlaceEdits(bytes, p, place);
    if (!edits)
        return; // no description of its own to hold the fields
    const Xmp::Packet q = Xmp::Parse(Xmp::Apply(bytes, p, *edits));
    if (!q.wellFormed)
        Fail("the place fields made the packet unreadable: %s", q.problem.c_str());
    const struct {
        std::string_view ns, local;
        const std::string& value;
    } fields[] = {{Xmp::kPhotoshop, "State", place.state},
                  {Xmp::kPhotoshop, "City", place.city},
                  {Xmp::kIptcCore, "Location", place.location},
                  {Xmp::kPhotoshop, "Country", place.country},
                  {Xmp::kIptcCore, "CountryCode", place.countryCode}};
    for (const auto& f : fields)
        if (const std::string got = placeField(q, f.ns, f.local); got != f.value)
            Fail("%s reads '%s', not '%s'", std::string(f.local).c_str(), got.c_str(), f.value.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Xmp::Packet p = Xmp::Parse(bytes);
    for (const Xmp::Property& q : p.properties) {
        if (q.begin > q.end || q.end > size || q.path.empty())
            Fail("a property at %zu-%zu of %zu bytes", q.begin, q.end, size);
        if (q.valueAt && (q.valueAt->first < q.begin || q.valueAt->second > q.end ||
                          q.valueAt->first > q.valueAt->second))
            Fail("a value at %zu-%zu outside its property at %zu-%zu", q.valueAt->first,
                 q.valueAt->second, q.begin, q.end);
    }
    if (!p.wellFormed) {
        if (!p.properties.empty() || p.problem.empty())
            Fail("an unreadable packet with %zu properties and reason '%s'", p.properties.size(),
                 p.problem.c_str());
        return 0;
    }
    (void)Xmp::PositionsIn(p);
    checkPlace(bytes, p);
    for (const auto kind : {Xmp::Target::Position, Xmp::Target::RemovePosition, Xmp::Target::RemoveLocation}) {
        Xmp::Target target;
        target.kind = kind;
        target.latitude = -33.856784;
        target.longitude = 151.215297;
        target.altitude = "1250/100";
        const std::string out = Xmp::Apply(bytes, p, Xmp::Follow(bytes, p, target));
        const Xmp::Packet q = Xmp::Parse(out);
        if (!q.wellFormed)
            Fail("an edit (%d) made the packet unreadable: %s", static_cast<int>(kind), q.problem.c_str());
        if (kind != Xmp::Target::Position) {
            if (!Xmp::PositionsIn(q).empty())
                Fail("a copy of the position survived its removal (%d)", static_cast<int>(kind));
            continue;
        }
        for (const Xmp::Copy& c : Xmp::PositionsIn(q))
            if (std::fabs(c.latitude - target.latitude) > 1e-6 || std::fabs(c.longitude - target.longitude) > 1e-6)
                Fail("%s reads %.9f, %.9f", Xmp::HolderName(c.holder).c_str(), c.latitude, c.longitude);
        if (q.properties.size() != p.properties.size())
            Fail("%zu properties became %zu", p.properties.size(), q.properties.size());
        for (std::size_t i = 0; i < p.properties.size(); ++i)
            if (p.properties[i].path != q.properties[i].path ||
                (!copyOfThePosition(p.properties[i]) && p.properties[i].value != q.properties[i].value))
                Fail("property %zu (%s) changed", i, p.properties[i].name().local.c_str());
    }
    return 0;
}
