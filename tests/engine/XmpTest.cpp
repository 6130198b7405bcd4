// XMP packets as text: where properties stand, and edits that change only their bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Xmp.h"

namespace {

using Xmp::Packet;
using Xmp::Property;

// The description's start tag is left open after a fixed set of declarations, and packet closes
// rdf:Description itself. So description must end the start tag with ">" and may add child
// elements. The padding spaces sit between two line breaks.
std::string packet(const std::string& description, std::size_t padding = 200) {
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\"\n"
           "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
           "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
           "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
           "    xmlns:Iptc4xmpExt=\"http://iptc.org/std/Iptc4xmpExt/2008-02-29/\"\n"
           "    xmlns:drone-dji=\"http://www.dji.com/drone-dji/1.0/\"" +
           description +
           "  </rdf:Description>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n" +
           std::string(padding, ' ') + "\n<?xpacket end=\"w\"?>";
}

// Returns the first property with this local name at the given depth, where 1 is top-level and 2
// is a field of a structure, or null when none matches. The namespace is ignored, so the local
// names a test looks up must be unique at their depth.
const Property* find(const Packet& p, const std::string& local, std::size_t depth = 1) {
    for (const Property& q : p.properties)
        if (q.name().local == local && q.path.size() == depth)
            return &q;
    return nullptr;
}

// Cuts the half-open byte range [first, second) out of the packet, the form in which Parse reports
// ranges.
std::string at(const std::string& bytes, std::pair<std::size_t, std::size_t> range) {
    return bytes.substr(range.first, range.second - range.first);
}

TEST(XmpPacket, PropertiesAreFoundWhereverAndHoweverTheyAreWritten) {
    // One packet holds properties written in every way the parser must handle: single- and
    // double-quoted attributes, an element with a character reference, structure fields in an
    // rdf:Bag (both as a parseType Resource item and as a nested Description), and an empty
    // element.
    const std::string bytes = packet(
        "\n   exif:GPSLatitude='35,40.5N' xmp:Rating=\"3\">\n"
        "   <exif:GPSLongitude>139,46,1.5&#x45;</exif:GPSLongitude>\n"
        "   <Iptc4xmpExt:LocationShown>\n"
        "    <rdf:Bag>\n"
        "     <rdf:li rdf:parseType=\"Resource\">\n"
        "      <exif:GPSLatitude>34,41.0N</exif:GPSLatitude>\n"
        "     </rdf:li>\n"
        "     <rdf:li><rdf:Description exif:GPSLongitude=\"135,30.0E\"/></rdf:li>\n"
        "    </rdf:Bag>\n"
        "   </Iptc4xmpExt:LocationShown>\n"
        "   <photoshop:City/>\n");
    const Packet p = Xmp::Parse(bytes);
    ASSERT_TRUE(p.wellFormed) << p.problem;

    const Property* latitude = find(p, "GPSLatitude");
    ASSERT_TRUE(latitude);
    EXPECT_TRUE(latitude->attribute);
    EXPECT_EQ(latitude->name().ns, Xmp::kExif);
    // begin and end span the whole attribute, from name to closing quote. valueAt spans only the
    // text between the quotes.
    EXPECT_EQ(bytes.substr(latitude->begin, latitude->end - latitude->begin), "exif:GPSLatitude='35,40.5N'");
    EXPECT_EQ(at(bytes, *latitude->valueAt), "35,40.5N");

    const Property* longitude = find(p, "GPSLongitude");
    ASSERT_TRUE(longitude);
    EXPECT_FALSE(longitude->attribute);
    EXPECT_EQ(longitude->value, "139,46,1.5E"); // the reference resolved
    // valueAt still points at the raw text, with the reference unresolved.
    EXPECT_EQ(at(bytes, *longitude->valueAt), "139,46,1.5&#x45;");
    EXPECT_EQ(bytes.substr(longitude->begin, longitude->end - longitude->begin),
              "<exif:GPSLongitude>139,46,1.5&#x45;</exif:GPSLongitude>");

    // Fields of structures in an array, as elements and as attributes.
    const Property* shownLatitude = find(p, "GPSLatitude", 2);
    ASSERT_TRUE(shownLatitude);
    EXPECT_EQ(shownLatitude->path.front().local, "LocationShown");
    EXPECT_EQ(shownLatitude->value, "34,41.0N");
    const Property* shownLongitude = find(p, "GPSLongitude", 2);
    ASSERT_TRUE(shownLongitude);
    EXPECT_TRUE(shownLongitude->attribute);
    EXPECT_EQ(shownLongitude->value, "135,30.0E");
    const Property* shown = find(p, "LocationShown");
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->valueAt) << "a structure has no text value";

    const Property* city = find(p, "City");
    ASSERT_TRUE(city);
    EXPECT_FALSE(city->valueAt) << "an empty element has no place for one";
    EXPECT_EQ(bytes.substr(city->begin, city->end - city->begin), "<photoshop:City/>");

    // The default 200 spaces plus the line break before and after them make 202.
    ASSERT_TRUE(p.padding);
    EXPECT_EQ(p.padding->second - p.padding->first, 202u); // the line breaks around the spaces
}

TEST(XmpPacket, APacketThatIsNotPlainWellFormedXmpIsLeftAlone) {
    std::string deep;
    // Builds a hundred open exif:a elements for the nesting case.
    for (int i = 0; i < 100; ++i)
        deep += "<exif:a>";
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut short", packet(">\n").substr(0, 300)},
        {"an unclosed element", packet(">\n   <exif:GPSLatitude>35,40.5N\n")},
        {"an undeclared prefix", packet(">\n   <nowhere:City>Kyoto</nowhere:City>\n")},
        {"a document type with entities",
         "<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>" + packet(">\n")},
        {"not UTF-8", packet(">\n   <photoshop:City>K\xF6ln</photoshop:City>\n")},
        {"UTF-16", std::string("\xFF\xFE<\0x\0", 6)},
        {"nested beyond any real packet", packet(">\n" + deep)},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Packet p = Xmp::Parse(c.bytes);
        // Every failing input must give wellFormed false, a reason in problem, no properties, and
        // no edits even for a removal, so an unreadable packet is never rewritten.
        EXPECT_FALSE(p.wellFormed);
        EXPECT_FALSE(p.problem.empty());
        EXPECT_TRUE(p.properties.empty());
        Xmp::Target removal;
        removal.kind = Xmp::Target::RemoveLocation;
        EXPECT_TRUE(Xmp::Follow(c.bytes, p, removal).empty());
    }
    // Filler behind the wrapper is not read, and stays.
    const Packet p = Xmp::Parse(packet(">\n") + std::string(10, '\0'));
    EXPECT_TRUE(p.wellFormed) << p.problem;
}

TEST(XmpPacket, EditsKeepThePacketsLengthWhileItsPaddingLasts) {
    // With only 4 padding spaces, the edits below shrink into the padding, use it up exactly, and
    // overrun it.
    const std::string bytes = packet(">\n   <photoshop:City>Kyoto</photoshop:City>\n", 4);
    const Packet p = Xmp::Parse(bytes);
    ASSERT_TRUE(p.wellFormed) << p.problem;
    const Property& city = *find(p, "City");
    // NewValue gives the edit replacing the City element's text, and Apply rewrites the original
    // bytes with it.
    const auto edit = [&](const std::string& text) {
        return Xmp::Apply(bytes, p, {*Xmp::NewValue(city, text)});
    };
    // Kyoto to Ky frees 3 bytes, so the padding grows from 4 to 7. Kyoto-shi adds 4 and leaves 0.
    EXPECT_EQ(edit("Ky"), packet(">\n   <photoshop:City>Ky</photoshop:City>\n", 7));
    EXPECT_EQ(edit("Kyoto-shi"), packet(">\n   <photoshop:City>Kyoto-shi</photoshop:City>\n", 0));
    // Beyond the padding the packet grows, by no more than it must: its spaces and line
    // breaks are used up.
    const std::string grown = edit("Kyoto-shi, Japan");
    // Kyoto-shi, Japan adds 11 bytes. The 4 spaces and the line breaks on either side of them
    // cover 6, so the packet grows by 5 and the wrapper's end meets the end instruction.
    EXPECT_EQ(grown.size(), bytes.size() + 5);
    EXPECT_NE(grown.find("</x:xmpmeta><?xpacket end"), std::string::npos);
    EXPECT_TRUE(Xmp::Parse(grown).wellFormed);
    // Text is escaped.
    EXPECT_NE(edit("<&>").find("<photoshop:City>&lt;&amp;&gt;</photoshop:City>"), std::string::npos);
    EXPECT_TRUE(Xmp::Parse(edit("<&>")).wellFormed);

    // The closing instruction's text inside another instruction: the white space in front of
    // it belongs to that instruction, and an edit that took from it broke the packet.
    std::string inside = packet(">\n   <photoshop:City>Kyoto</photoshop:City>\n", 4);
    // Inserting "<?x" before the final line break opens an instruction that runs to the end
    // instruction's "?>". The packet then has no padding, so Kyoto-shi's 4 extra bytes all add to
    // its size.
    inside.insert(inside.rfind("\n<?xpacket end"), "<?x");
    const Packet q = Xmp::Parse(inside);
    ASSERT_TRUE(q.wellFormed) << q.problem;
    EXPECT_FALSE(q.padding);
    const std::string longer = Xmp::Apply(inside, q, {*Xmp::NewValue(*find(q, "City"), "Kyoto-shi")});
    EXPECT_EQ(longer.size(), inside.size() + 4);
    EXPECT_TRUE(Xmp::Parse(longer).wellFormed) << Xmp::Parse(longer).problem;
}

TEST(XmpPacket, ARemovalTakesItsLineOrItsSeparatingSpaceWithIt) {
    // Ten padding spaces. An attribute and an element are removed in a single Apply.
    const std::string bytes = packet("\n   exif:GPSLatitude=\"35,40.5N\" xmp:Rating=\"3\">\n"
                                     "   <photoshop:City>Kyoto</photoshop:City>\n"
                                     "   <photoshop:State>Kyoto</photoshop:State>\n",
                                     10);
    const Packet p = Xmp::Parse(bytes);
    ASSERT_TRUE(p.wellFormed) << p.problem;
    const std::string out = Xmp::Apply(
        bytes, p,
        {Xmp::Removal(bytes, *find(p, "GPSLatitude")), Xmp::Removal(bytes, *find(p, "City"))});
    const std::string kept = " xmp:Rating=\"3\">\n   <photoshop:State>Kyoto</photoshop:State>\n";
    // The removed bytes are the attribute with its leading line break and indent, and the element
    // with its line. The result must equal the packet written without them, with their length
    // added to the padding.
    const std::size_t removed = bytes.size() - packet(kept, 10).size();
    EXPECT_EQ(removed, std::string("\n   exif:GPSLatitude=\"35,40.5N\"\n   <photoshop:City>Kyoto</photoshop:City>").size());
    EXPECT_EQ(out, packet(kept, 10 + removed));
    EXPECT_TRUE(Xmp::Parse(out).wellFormed);
}

TEST(XmpPosition, EveryCopyIsReadAndFollowsTheTargetInItsOwnFormat) {
    // Three holders carry the position. Exif attributes use degrees and decimal minutes, or
    // degrees, minutes and seconds. drone-dji uses signed decimal degrees. LocationCreated uses
    // decimal degrees with a hemisphere letter.
    const std::string bytes = packet(
        "\n   exif:GPSLatitude=\"10,30.0000N\" exif:GPSLongitude=\"20,30,15.5E\"\n"
        "   exif:GPSAltitudeRef=\"1\" exif:GPSAltitude=\"150/10\"\n"
        "   drone-dji:GpsLatitude=\"10.50000000\" drone-dji:GpsLongtitude=\"+20.5043055\"\n"
        "   drone-dji:AbsoluteAltitude=\"-15.0\" drone-dji:RelativeAltitude=\"+54.89\">\n"
        "   <Iptc4xmpExt:LocationCreated rdf:parseType=\"Resource\">\n"
        "    <exif:GPSLatitude>10.5N</exif:GPSLatitude>\n"
        "    <exif:GPSLongitude>20.5E</exif:GPSLongitude>\n"
        "    <Iptc4xmpExt:City>Somewhere</Iptc4xmpExt:City>\n"
        "   </Iptc4xmpExt:LocationCreated>\n");
    const Packet p = Xmp::Parse(bytes);
    ASSERT_TRUE(p.wellFormed) << p.problem;
    const std::vector<Xmp::Copy> copies = Xmp::PositionsIn(p);
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[0].holder, Xmp::Holder::Exif);
    EXPECT_DOUBLE_EQ(copies[0].latitude, 10.5);
    EXPECT_NEAR(copies[0].longitude, 20.5 + 15.5 / 3600, 1e-12);
    // GPSAltitudeRef 1 with 150/10 reads as -15. The drone copy takes its altitude from
    // AbsoluteAltitude. LocationCreated has none.
    EXPECT_EQ(copies[0].altitude, -15.0);
    EXPECT_EQ(copies[1].holder, Xmp::Holder::Drone);
    EXPECT_EQ(copies[1].altitude, -15.0);
    EXPECT_EQ(copies[2].holder, Xmp::Holder::LocationCreated);
    EXPECT_FALSE(copies[2].altitude);

    // South and west, carried through the last decimals into the minutes and degrees.
    Xmp::Target target;
    target.latitude = -(35 + 59.99999999 / 60);
    target.longitude = -139.7671250;
    target.altitude = "1235/100";
    const std::string out = Xmp::Apply(bytes, p, Xmp::Follow(bytes, p, target));
    const Packet q = Xmp::Parse(out);
    ASSERT_TRUE(q.wellFormed) << q.problem;
    // Each copy keeps its own format. Latitude -35.9999999998 lies 59.99999999 minutes past 35; at
    // six decimals that rounds to 60 and carries into 36° 0′. Longitude's 0.767125° is 46.0275′,
    // and 0.0275′ is 1.65″, written with four decimals.
    EXPECT_EQ(find(q, "GPSLatitude")->value, "36,0.000000S");
    EXPECT_EQ(find(q, "GPSLongitude")->value, "139,46,1.6500W");
    EXPECT_EQ(find(q, "GPSAltitudeRef")->value, "0");
    EXPECT_EQ(find(q, "GPSAltitude")->value, "1235/100");
    // The drone copies are signed with eight decimals. The LocationCreated copies are unsigned,
    // with a hemisphere letter.
    EXPECT_EQ(find(q, "GpsLatitude")->value, "-36.00000000");
    EXPECT_EQ(find(q, "GpsLongtitude")->value, "-139.76712500");
    // 1235/100 gives reference 0 in exif and +12.35 for the drone, with an explicit plus sign.
    EXPECT_EQ(find(q, "AbsoluteAltitude")->value, "+12.35");
    EXPECT_EQ(find(q, "RelativeAltitude")->value, "+54.89") << "not a copy of the position";
    EXPECT_EQ(find(q, "GPSLatitude", 2)->value, "36.00000000S");
    EXPECT_EQ(find(q, "GPSLongitude", 2)->value, "139.76712500W");
    EXPECT_EQ(out.size(), bytes.size());
    // Re-read, each copy must lie within 1e-6 degrees of the target.
    for (const Xmp::Copy& c : Xmp::PositionsIn(q)) {
        EXPECT_NEAR(c.latitude, target.latitude, 1e-6) << Xmp::HolderName(c.holder);
        EXPECT_NEAR(c.longitude, target.longitude, 1e-6) << Xmp::HolderName(c.holder);
    }

    // Without an altitude in the EXIF block, the copies lose theirs.
    target.altitude.reset();
    const Packet r = Xmp::Parse(Xmp::Apply(bytes, p, Xmp::Follow(bytes, p, target)));
    EXPECT_FALSE(find(r, "GPSAltitude"));
    EXPECT_FALSE(find(r, "GPSAltitudeRef"));
    EXPECT_FALSE(find(r, "AbsoluteAltitude"));
    EXPECT_TRUE(find(r, "RelativeAltitude"));
}

TEST(XmpPosition, RemovingThePositionTakesEveryCopyAndTheLocationTheNamesToo) {
    const std::string bytes = packet(
        "\n   exif:GPSLatitude=\"10,30.0N\" exif:GPSLongitude=\"20,30.0E\" exif:GPSMapDatum=\"WGS-84\"\n"
        "   photoshop:City=\"Kyoto\" xmp:Rating=\"3\">\n"
        "   <exif:GPSDestLatitude>10,31.0N</exif:GPSDestLatitude>\n"
        "   <drone-dji:GpsLongitude>20.5</drone-dji:GpsLongitude>\n"
        "   <Iptc4xmpExt:LocationCreated rdf:parseType=\"Resource\">\n"
        "    <exif:GPSLatitude>10.5N</exif:GPSLatitude>\n"
        "    <Iptc4xmpExt:City>Somewhere</Iptc4xmpExt:City>\n"
        "   </Iptc4xmpExt:LocationCreated>\n");
    const Packet p = Xmp::Parse(bytes);
    ASSERT_TRUE(p.wellFormed) << p.problem;
    // Applies the edits for one kind of removal and lists what is left in document order, naming
    // fields of structures as Parent/field.
    const auto remaining = [&](Xmp::Target::Kind kind) {
        Xmp::Target target;
        target.kind = kind;
        const Packet q = Xmp::Parse(Xmp::Apply(bytes, p, Xmp::Follow(bytes, p, target)));
        EXPECT_TRUE(q.wellFormed) << q.problem;
        std::vector<std::string> names;
        for (const Property& r : q.properties)
            names.push_back((r.path.size() > 1 ? r.path.front().local + "/" : "") + r.name().local);
        return names;
    };
    // RemovePosition takes every coordinate, including GPSDestLatitude, the drone longitude and
    // the latitude inside LocationCreated. It keeps the datum, the place names and the emptied
    // structure.
    EXPECT_EQ(remaining(Xmp::Target::RemovePosition),
              (std::vector<std::string>{"GPSMapDatum", "City", "Rating", "LocationCreated",
                                        "LocationCreated/City"}));
    // RemoveLocation also takes the place names and the whole LocationCreated structure, leaving
    // only GPSMapDatum and Rating.
    EXPECT_EQ(remaining(Xmp::Target::RemoveLocation), (std::vector<std::string>{"GPSMapDatum", "Rating"}));
}

TEST(XmpPosition, TheNameOfAnExtendedPacketIsItsMd5) {
    // Digests are uppercase hex. The million-byte input checks the digest over many 64-byte
    // blocks.
    EXPECT_EQ(Xmp::Md5Hex(""), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(Xmp::Md5Hex("abc"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(Xmp::Md5Hex(std::string(1000000, 'a')), "7707D6AE4E027C70EEA2A935C2296F21");
    EXPECT_EQ(Xmp::Md5Hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
              "57EDF4A22BE3C955AC49DA2E2107B67A");
}

// The packets the fuzzer found (fuzz/findings/xmp-*): every edit leaves them readable.
TEST(XmpPacket, WhatTheFuzzerFoundStaysReadableAfterEveryEdit) {
    // Each file whose name starts with xmp- is read as raw bytes, and it must parse before any
    // edit is tried.
    for (const auto& entry : std::filesystem::directory_iterator(GEODOT_FUZZ_FINDINGS)) {
        if (!entry.path().filename().string().starts_with("xmp-"))
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::stringstream text;
        text << std::ifstream(entry.path(), std::ios::binary).rdbuf();
        const std::string bytes = text.str();
        const Packet p = Xmp::Parse(bytes);
        ASSERT_TRUE(p.wellFormed) << p.problem;
        // Every kind gets the same coordinates. The kind chooses between writing them and the two
        // removals, and the result must still parse.
        for (const auto kind : {Xmp::Target::Position, Xmp::Target::RemovePosition, Xmp::Target::RemoveLocation}) {
            Xmp::Target target;
            target.kind = kind;
            target.latitude = -33.856784;
            target.longitude = 151.215297;
            const Packet q = Xmp::Parse(Xmp::Apply(bytes, p, Xmp::Follow(bytes, p, target)));
            EXPECT_TRUE(q.wellFormed) << static_cast<int>(kind) << ": " << q.problem;
        }
        // The place fields, escaped, go in wherever the packet has a description.
        const Xmp::Place place{"A&B", "<市>", "\"x\"", "日本", "JP"};
        // Where PlaceEdits finds no description it is skipped. Otherwise the edited packet must
        // parse, and asking again must give no edits, which shows it already holds the escaped
        // place.
        if (const auto edits = Xmp::PlaceEdits(bytes, p, place)) {
            const Packet q = Xmp::Parse(Xmp::Apply(bytes, p, *edits));
            ASSERT_TRUE(q.wellFormed) << q.problem;
            EXPECT_TRUE(Xmp::PlaceEdits(Xmp::Apply(bytes, p, *edits), q, place)->empty())
                << "the packet holds the place";
        }
    }
}

} // namespace
