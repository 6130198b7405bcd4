#pragma once

// XMP packets as text: where each property stands in the packet's bytes, and edits that change
// only the bytes of the properties they touch. Everything else in a packet (its prefixes, its
// layout, its comments, the properties nobody asked about) stays byte for byte, and a packet
// keeps its length where its padding allows. Plain C++, no Qt; read with expat.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Xmp {

// Namespaces of the properties the program reads and edits.
inline constexpr std::string_view kExif = "http://ns.adobe.com/exif/1.0/";
inline constexpr std::string_view kDrone = "http://www.dji.com/drone-dji/1.0/";
inline constexpr std::string_view kIptcExt = "http://iptc.org/std/Iptc4xmpExt/2008-02-29/";
inline constexpr std::string_view kIptcCore = "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/";
inline constexpr std::string_view kPhotoshop = "http://ns.adobe.com/photoshop/1.0/";
inline constexpr std::string_view kNote = "http://ns.adobe.com/xmp/note/";

// A property's name: its namespace and its local name.
struct Name {
    std::string ns, local;
    bool operator==(const Name&) const = default;
    bool is(std::string_view n, std::string_view l) const { return ns == n && local == l; }
};

// One occurrence of a property in a packet.
struct Property {
    // The properties it stands in, outermost first (a field of a structure, or of a structure
    // in an array, has its structure here), and its own name last.
    std::vector<Name> path;
    bool attribute = false; // written as an attribute, else as an element
    // The whole occurrence: an attribute from its name to its closing quote, an element from
    // "<" to the end of its end tag.
    std::size_t begin = 0, end = 0;
    // Where its text value stands (inside the quotes, or between the tags of an element that
    // holds only text); nothing for a structure or an empty element.
    std::optional<std::pair<std::size_t, std::size_t>> valueAt;
    std::string value; // the text, with references resolved

    const Name& name() const { return path.back(); }
    bool topLevel() const { return path.size() == 1; }
};

struct Packet {
    bool wellFormed = false;
    std::string problem; // why it is not, for a message
    std::vector<Property> properties;
    // The white space in front of the closing "<?xpacket end=...?>", which edits take from or
    // give to so that the packet keeps its length; nothing without that wrapper.
    std::optional<std::pair<std::size_t, std::size_t>> padding;
    // The descriptions of the packet's subject (directly inside rdf:RDF, outside any property),
    // where new properties can go.
    struct Description {
        std::size_t begin = 0, tagEnd = 0; // its start tag: from "<" to just behind ">"
        // The namespaces in scope at its start tag: prefix → namespace name ("" for the default).
        std::vector<std::pair<std::string, std::string>> scope;
    };
    std::vector<Description> descriptions;
    // Every namespace declaration of the packet, prefix and name, in document order.
    std::vector<std::pair<std::string, std::string>> bindings;
};

// Reads a packet. A packet that is not well-formed XML, holds a document type declaration, is
// not UTF-8, or nests deeper than any real packet does, is not well-formed here: it is left
// alone.
Packet Parse(std::string_view bytes);

// Replaces the bytes [begin, end) by `text`.
struct Edit {
    std::size_t begin = 0, end = 0;
    std::string text;
};
// An edit that removes an occurrence together with the white space in front of it (for an
// element on a line of its own, that line).
Edit Removal(std::string_view bytes, const Property& p);
// The text as XML character data or an attribute value: markup characters and line breaks as
// references, control characters that XML cannot hold left out.
std::string Escaped(std::string_view text);
// An edit that gives a property a new text value; nothing when it has no place for one.
std::optional<Edit> NewValue(const Property& p, std::string text);

// The packet with the edits made (they must not overlap), its length kept by taking from or
// giving to its padding where that suffices.
std::string Apply(std::string_view bytes, const Packet& packet, std::vector<Edit> edits);

// The RSA Data Security MD5 digest of `bytes` as 32 upper-case hexadecimal digits: the name of
// an extended XMP packet.
std::string Md5Hex(std::string_view bytes);

// --- The position and the place names ----------------------------------------------------------

// Where a packet holds a copy of the position.
enum class Holder {
    Exif,            // exif:GPSLatitude, exif:GPSLongitude, exif:GPSAltitude
    Drone,           // drone-dji:GpsLatitude, GpsLongitude (or GpsLongtitude), AbsoluteAltitude
    LocationCreated, // the exif:GPS fields of Iptc4xmpExt:LocationCreated
    LocationShown,   // the exif:GPS fields of Iptc4xmpExt:LocationShown
};
// The holder as the packet names it, for messages.
std::string HolderName(Holder holder);

struct Copy {
    Holder holder;
    double latitude = 0, longitude = 0; // signed decimal degrees
    std::optional<double> altitude;     // metres, negative below sea level
};
// The copies of the position in a packet whose latitude and longitude can both be read.
std::vector<Copy> PositionsIn(const Packet& packet);

// What a packet is to follow.
struct Target {
    enum Kind {
        Position,       // every copy takes this position; none is added
        RemovePosition, // every copy goes, with the GPS data removed from the EXIF block
        RemoveLocation, // that, and the place names
    } kind = Position;
    double latitude = 0, longitude = 0;
    // The altitude as the EXIF block stores it ("1235/100") and whether it lies below sea
    // level; a copy's altitude goes where the EXIF block has none.
    std::optional<std::string> altitude;
    bool belowSeaLevel = false;
};
// The edits that make the packet follow the target, each copy in its own format.
std::vector<Edit> Follow(std::string_view bytes, const Packet& packet, const Target& target);

// The fields other photo programs read of a place: photoshop:State (the prefecture or
// state), photoshop:City, Iptc4xmpCore:Location (the district, 町字, or a landmark),
// photoshop:Country and Iptc4xmpCore:CountryCode. An empty field is none.
struct Place {
    std::string state, city, location, country, countryCode;
    bool operator==(const Place&) const = default;
    bool empty() const { return *this == Place{}; }
};
// The edits that make the packet hold exactly the place: a field the packet has takes the new
// value where it stands (attribute or element), a missing one is added to a description as an
// attribute (its namespace declared there under the prefix the packet already uses for it,
// if any), and one the place leaves empty is removed. Nothing when a field is to be added but
// the packet has no description to hold it.
std::optional<std::vector<Edit>> PlaceEdits(std::string_view bytes, const Packet& packet,
                                            const Place& place);
// A packet of its own holding the place, wrapped and padded for a new APP1 segment.
std::string NewPacket(const Place& place);

} // namespace Xmp
