// The place fields other photo programs read (photoshop:State, City, Country,
// Iptc4xmpCore:Location, CountryCode): written into every shape of packet, into a packet of
// their own for a photo without XMP, and read back by exiftool.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "support/EngineTest.h"
#include "support/Files.h"
#include "Xmp.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

// The place written throughout. Its fields are, in order: state, city, location, country, country
// code.
const Xmp::Place kMarunouchi{"東京都", "千代田区", "丸の内一丁目", "日本", "JP"};

// A packet with one description whose start tag ends with `tail` (its attributes and ">"),
// followed by `body`, the namespaces declared on the description given in `namespaces`.
std::string packet(const std::string& namespaces, const std::string& tail, std::size_t padding = 1000) {
    // The description's start tag is left open after its xmp declaration, so namespaces and tail
    // are spliced into it. The trailing spaces are the room edits may use, which is why the place
    // tests can demand an unchanged size.
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\"\n"
           "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"" +
           namespaces + tail +
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n" +
           std::string(padding, ' ') + "\n<?xpacket end=\"w\"?>";
}

// Namespace declarations to pass as namespaces. Each starts with a line break and indent, to match
// the packet's own layout.
const std::string kPhotoshop = "\n    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"";
const std::string kIptcCore = "\n    xmlns:Iptc4xmpCore=\"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/\"";

// The place fields a packet holds, "prefix-free name" → every value found (a field held
// twice shows twice).
std::multimap<std::string, std::string> placeFields(const Xmp::Packet& p) {
    // Matching is by namespace URI and local name, not by prefix, so fields under ps: or
    // photoshop1: count. Properties nested inside structures are skipped.
    std::multimap<std::string, std::string> out;
    for (const Xmp::Property& q : p.properties) {
        if (!q.topLevel())
            continue;
        for (const char* local : {"State", "City", "Country"})
            if (q.name().is(Xmp::kPhotoshop, local))
                out.emplace(local, q.value);
        for (const char* local : {"Location", "CountryCode"})
            if (q.name().is(Xmp::kIptcCore, local))
                out.emplace(local, q.value);
    }
    return out;
}

// The expectation placeFields must meet. Empty fields of the place are left out, because writing a
// place removes any field it leaves empty instead of writing it blank.
std::multimap<std::string, std::string> fieldsOf(const Xmp::Place& place) {
    std::multimap<std::string, std::string> out;
    const std::pair<const char*, const std::string*> fields[] = {
        {"State", &place.state},     {"City", &place.city},
        {"Location", &place.location}, {"Country", &place.country},
        {"CountryCode", &place.countryCode}};
    for (const auto& [name, value] : fields)
        if (!value->empty())
            out.emplace(name, *value);
    return out;
}

// Parses, asks PlaceEdits for edits and applies them. When PlaceEdits gives an empty optional, the
// input comes back unchanged: the failed expectation is reported, and the caller's comparisons
// show what stayed.
std::string written(const std::string& bytes, const Xmp::Place& place) {
    const Xmp::Packet p = Xmp::Parse(bytes);
    EXPECT_TRUE(p.wellFormed) << p.problem;
    const auto edits = Xmp::PlaceEdits(bytes, p, place);
    EXPECT_TRUE(edits);
    return edits ? Xmp::Apply(bytes, p, *edits) : bytes;
}

// Each case starts from a packet holding other place values, or none, in a different shape. Each
// must end with exactly kMarunouchi's five fields, written as mustContain shows: attributes beside
// attributes, elements beside elements, existing prefixes reused, missing namespaces declared, and
// a fresh prefix where the usual one is bound to another URI.
TEST(XmpPlace, EveryShapeOfPacketEndsUpHoldingExactlyThePlace) {
    const struct {
        const char* what;
        std::string bytes;
        const char* mustContain; // how the packet writes a field afterwards
    } cases[] = {
        {"attributes",
         packet(kPhotoshop + kIptcCore,
                "\n    photoshop:City=\"Kyoto\" photoshop:State=\"Kyoto\" photoshop:Country=\"Japan\"\n"
                "    Iptc4xmpCore:Location=\"Kiyomizu-dera\" Iptc4xmpCore:CountryCode=\"JP\" "
                "xmp:Rating=\"3\"/>\n"),
         "photoshop:City=\"千代田区\" photoshop:State=\"東京都\""},
        {"elements",
         packet(kPhotoshop + kIptcCore,
                ">\n"
                "   <photoshop:State>Kyoto</photoshop:State>\n"
                "   <photoshop:City>Kyoto</photoshop:City>\n"
                "   <photoshop:Country>Japan</photoshop:Country>\n"
                "   <Iptc4xmpCore:Location>Kiyomizu-dera</Iptc4xmpCore:Location>\n"
                "   <Iptc4xmpCore:CountryCode>JP</Iptc4xmpCore:CountryCode>\n"
                "   <xmp:Label>Red</xmp:Label>\n"
                "  </rdf:Description>\n"),
         "<photoshop:City>千代田区</photoshop:City>"},
        {"other prefixes bound to the namespaces",
         packet("\n    xmlns:ps=\"http://ns.adobe.com/photoshop/1.0/\"\n"
                "    xmlns:core=\"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/\"",
                "\n    ps:City=\"Kyoto\">\n  </rdf:Description>\n"),
         "ps:City=\"千代田区\"\n    ps:State=\"東京都\"\n    core:Location=\"丸の内一丁目\""},
        {"the namespaces not declared at all",
         packet("", "\n    xmp:Rating=\"3\">\n   <xmp:Label>Red</xmp:Label>\n  </rdf:Description>\n"),
         "xmp:Rating=\"3\"\n    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\""},
        {"a description closed in its start tag",
         packet("", " xmp:Rating=\"3\" />\n"),
         "\n    Iptc4xmpCore:CountryCode=\"JP\" />"},
        {"the usual prefix taken by another namespace",
         packet("\n    xmlns:photoshop=\"http://example.com/not-photoshop/\"",
                ">\n   <photoshop:City>Elsewhere</photoshop:City>\n  </rdf:Description>\n"),
         "xmlns:photoshop1=\"http://ns.adobe.com/photoshop/1.0/\""},
        {"a field held twice and one with no text",
         packet(kPhotoshop,
                " photoshop:City=\"Kyoto\">\n"
                "   <photoshop:City>Otsu</photoshop:City>\n"
                "   <photoshop:State/>\n"
                "  </rdf:Description>\n"),
         "photoshop:City=\"千代田区\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case is checked six ways: the output parses, holds exactly the place, writes it as
        // mustContain shows, keeps every other property, keeps its size, and comes back unchanged
        // when written again.
        const std::string out = written(c.bytes, kMarunouchi);
        const Xmp::Packet q = Xmp::Parse(out);
        ASSERT_TRUE(q.wellFormed) << q.problem << "\n" << out;
        EXPECT_EQ(placeFields(q), fieldsOf(kMarunouchi)) << out;
        EXPECT_NE(out.find(c.mustContain), std::string::npos) << out;
        // What is not a place field stays.
        for (const Xmp::Property& p : Xmp::Parse(c.bytes).properties)
            if (p.name().ns == "http://ns.adobe.com/xap/1.0/" ||
                p.name().ns == "http://example.com/not-photoshop/") {
                // A property of the xmp namespace, or of the unrelated namespace using the
                // photoshop prefix, must reappear with the same bytes. find locates it in the
                // output, because its offset shifts with the edits.
                EXPECT_EQ(c.bytes.substr(p.begin, p.end - p.begin),
                          out.substr(out.find(c.bytes.substr(p.begin, p.end - p.begin)),
                                     p.end - p.begin));
            }
        // The padding takes up the growth.
        EXPECT_EQ(out.size(), c.bytes.size());
        // Written again, nothing changes.
        EXPECT_EQ(written(out, kMarunouchi), out);
    }
}

TEST(XmpPlace, TheOtherPrefixIsUsedWhereTheNamespaceIsBoundElsewhereInThePacket) {
    // Two descriptions: the photoshop namespace known only in the second, under "ps".
    const std::string bytes =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"1\"/>"
        "<rdf:Description rdf:about=\"\" xmlns:ps=\"http://ns.adobe.com/photoshop/1.0/\" ps:Country=\"Japan\"/>"
        "<rdf:Description rdf:about=\"\" xmlns:core=\"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/\">"
        "<core:Scene>x</core:Scene></rdf:Description>"
        "</rdf:RDF></x:xmpmeta>";
    // Fields go to the description that already declares their namespace. The photoshop fields
    // join the second description under ps, after its Country attribute. The IPTC core fields join
    // the third under core, inside its start tag and ahead of its child element.
    const std::string out = written(bytes, kMarunouchi);
    EXPECT_EQ(placeFields(Xmp::Parse(out)), fieldsOf(kMarunouchi)) << out;
    EXPECT_NE(out.find("xmlns:ps=\"http://ns.adobe.com/photoshop/1.0/\" ps:Country=\"日本\" ps:State=\"東京都\" "
                       "ps:City=\"千代田区\"/>"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("xmlns:core=\"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/\" core:Location=\"丸の内一丁目\" "
                       "core:CountryCode=\"JP\">"),
              std::string::npos)
        << out;
}

TEST(XmpPlace, AFieldThePlaceLeavesEmptyIsRemovedSoNoStaleNameStaysBesideTheNewOnes) {
    // A place holding only a state and a country must remove the City, Location and CountryCode
    // held from before, not only overwrite the fields it has. The size still holds.
    const std::string bytes = packet(kPhotoshop + kIptcCore,
                                     " photoshop:City=\"Kyoto\">\n"
                                     "   <photoshop:State>Kyoto</photoshop:State>\n"
                                     "   <Iptc4xmpCore:Location>Kiyomizu-dera</Iptc4xmpCore:Location>\n"
                                     "   <Iptc4xmpCore:CountryCode>JP</Iptc4xmpCore:CountryCode>\n"
                                     "  </rdf:Description>\n");
    const Xmp::Place abroad{"Île-de-France", "", "", "France", ""};
    const std::string out = written(bytes, abroad);
    EXPECT_EQ(placeFields(Xmp::Parse(out)), fieldsOf(abroad)) << out;
    EXPECT_EQ(out.size(), bytes.size());
    // An empty place removes them all.
    EXPECT_TRUE(placeFields(Xmp::Parse(written(bytes, {}))).empty());
}

TEST(XmpPlace, ValuesAreEscapedAndNonAsciiTextIsKept) {
    // Each character XML needs escaped in an attribute or text appears at least once, beside a
    // tab, a line break and non-ASCII text. Two packets are tried: one with fields to overwrite,
    // and one without the namespaces.
    const Xmp::Place place{"A & B", "<City>", "say \"hi\" 'there'", "Köln\tTab", "日本\nline"};
    for (const std::string& bytes :
         {packet(kPhotoshop + kIptcCore, " photoshop:State=\"x\">\n   <photoshop:City>y</photoshop:City>\n"
                                         "  </rdf:Description>\n"),
          packet("", ">\n  </rdf:Description>\n")}) {
        const std::string out = written(bytes, place);
        const Xmp::Packet q = Xmp::Parse(out);
        ASSERT_TRUE(q.wellFormed) << q.problem;
        EXPECT_EQ(placeFields(q), fieldsOf(place)) << out;
        EXPECT_NE(out.find("A &amp; B"), std::string::npos) << out;
        EXPECT_NE(out.find("&lt;City&gt;"), std::string::npos) << out;
        EXPECT_NE(out.find("&quot;hi&quot;"), std::string::npos) << out;
    }
    // Control characters XML cannot hold are left out rather than breaking the packet.
    const std::string out = written(packet("", ">\n  </rdf:Description>\n"), {std::string("a\x01" "b"), "", "", "", ""});
    EXPECT_EQ(placeFields(Xmp::Parse(out)), (std::multimap<std::string, std::string>{{"State", "ab"}}));
}

// PlaceEdits gives an empty optional when the packet has no top-level description to hold new
// fields. An empty place still gets an engaged optional holding no edits.
TEST(XmpPlace, APacketWithoutADescriptionOfItsOwnTakesNoNewFields) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"an empty rdf:RDF",
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>"},
        // The wrapper in another namespace is a property, and the description inside it
        // describes that property's value: a field added there would sit beside its own copy.
        {"a description inside a property",
         "<x:xmpmeta xmlns:x=\"adobe:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" photoshop:City=\"K\"/>"
         "</rdf:RDF></x:xmpmeta>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Xmp::Packet p = Xmp::Parse(c.bytes);
        ASSERT_TRUE(p.wellFormed) << p.problem;
        EXPECT_FALSE(Xmp::PlaceEdits(c.bytes, p, kMarunouchi));
        EXPECT_EQ(Xmp::PlaceEdits(c.bytes, p, {})->size(), 0u) << "nothing to add, nothing to do";
    }
}

TEST(XmpPlace, ANewPacketIsAStandardPaddedPacketHoldingThePlace) {
    const std::string bytes = Xmp::NewPacket(kMarunouchi);
    EXPECT_TRUE(bytes.starts_with("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"));
    EXPECT_TRUE(bytes.ends_with("<?xpacket end=\"w\"?>"));
    const Xmp::Packet p = Xmp::Parse(bytes);
    ASSERT_TRUE(p.wellFormed) << p.problem;
    EXPECT_EQ(placeFields(p), fieldsOf(kMarunouchi));
    ASSERT_TRUE(p.padding);
    // The padding is measured from the range Parse reports and must be at least the 1000 bytes the
    // hand-built packets use.
    EXPECT_GE(p.padding->second - p.padding->first, 1000u);
    ASSERT_EQ(p.descriptions.size(), 1u);
}

// --- In the photo ------------------------------------------------------------------------------

// The XMP APP1 segments of a file, with the position (in segments) of each.
std::vector<std::pair<std::size_t, std::string>> xmpPackets(const Bytes& file) {
    // The APP1 identifier is 28 characters plus its NUL. The explicit length keeps the NUL, which
    // constructing from the literal alone would drop.
    const std::string id("http://ns.adobe.com/xap/1.0/\0", 29);
    std::vector<std::pair<std::size_t, std::string>> out;
    std::size_t index = 0;
    // Starts after the two-byte SOI marker and walks marker by marker. It stops at start of scan
    // (0xDA) or at any position that does not hold a 0xFF marker byte. index counts every segment
    // passed, starting from 0.
    for (std::size_t p = 2; p + 4 <= file.size() && file[p] == 0xFF && file[p + 1] != 0xDA; ++index) {
        // The big-endian length counts its own two bytes but not the marker. A length of 0x0012
        // gives a 16-byte payload starting at p + 4, with the next marker at p + 20.
        const std::size_t length = (file[p + 2] << 8) | file[p + 3];
        const std::string payload(file.begin() + static_cast<long>(p + 4),
                                  file.begin() + static_cast<long>(p + 2 + length));
        // Only APP1 segments (0xE1) that begin with the identifier count. The identifier is cut
        // off, so the pair's second member is the packet text itself.
        if (file[p + 1] == 0xE1 && payload.starts_with(id))
            out.emplace_back(index, payload.substr(id.size()));
        p += 2 + length;
    }
    return out;
}

class XmpPlaceInPhoto : public EngineTest {
protected:
    // The photo written with the engine's pending changes.
    static Bytes writtenPhoto() {
        // WriteJpeg builds the output in Exif::ToStream, which is copied out here as bytes. It
        // carries whatever changes are pending since the last analyze.
        Exif::WriteJpeg();
        return Exif::ToStream.toVector();
    }
};

TEST_F(XmpPlaceInPhoto, APhotoWithoutXmpGetsAPacketRightBehindItsExifBlock) {
    TiffBuilder t;
    t.addIfd();
    // The ICC segment after the EXIF block shows the new packet is placed between them, right
    // behind EXIF.
    const Bytes source = jpeg(exifApp1(t.build()) + segment(0xFFE2, text("ICC_PROFILE")));
    ASSERT_TRUE(analyze(source));
    Exif::SetXmpPlace(kMarunouchi);
    const Bytes out = writtenPhoto();
    const auto packets = xmpPackets(out);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].first, 1u) << "behind the EXIF block, the first segment";
    EXPECT_EQ(placeFields(Xmp::Parse(packets[0].second)), fieldsOf(kMarunouchi));
    // The image data must come through byte for byte, and no warning may be raised.
    EXPECT_EQ(imageData(out), imageData(source));
    EXPECT_TRUE(Exif::WriteWarnings.empty());

    // The written photo opens with its packet, and the place can be taken away again.
    ASSERT_TRUE(analyze(out));
    // Reopening the written photo finds its one packet. An empty place then clears the fields from
    // that packet, and the packet itself stays in the file.
    EXPECT_EQ(Exif::XmpSegments.size(), 1u);
    Exif::SetXmpPlace({});
    EXPECT_TRUE(placeFields(Xmp::Parse(xmpPackets(writtenPhoto()).at(0).second)).empty());

    // An empty place adds no packet to a photo that has none.
    ASSERT_TRUE(analyze(source));
    Exif::SetXmpPlace({});
    // By contrast, an empty place on a photo without XMP writes no packet at all.
    EXPECT_TRUE(xmpPackets(writtenPhoto()).empty());
}

TEST_F(XmpPlaceInPhoto, ThePendingPlaceGoesWithEachOpenAndWithRemovingTheLocation) {
    TiffBuilder t;
    t.addIfd();
    const Bytes source = jpeg(exifApp1(t.build()));
    ASSERT_TRUE(analyze(source));
    Exif::SetXmpPlace(kMarunouchi);
    // Opening another photo drops the place set for the previous one. RemoveLocation drops a place
    // set for the current photo as well.
    ASSERT_TRUE(analyze(source)); // the next photo
    EXPECT_TRUE(xmpPackets(writtenPhoto()).empty());

    ASSERT_TRUE(analyze(source));
    Exif::SetXmpPlace(kMarunouchi);
    Exif::RemoveLocation();
    EXPECT_TRUE(xmpPackets(writtenPhoto()).empty());
}

TEST_F(XmpPlaceInPhoto, AMalformedPacketIsLeftAloneWithAWarning) {
    TiffBuilder t;
    t.addIfd();
    // The xmp:Label element is never closed, so the packet does not parse, even though packet
    // declares the xmp prefix.
    const std::string malformed = packet(kPhotoshop, " photoshop:City=\"Kyoto\">\n   <xmp:Label>\n");
    const Bytes source =
        jpeg(exifApp1(t.build()) + segment(0xFFE1, text(std::string("http://ns.adobe.com/xap/1.0/\0", 29) + malformed)));
    ASSERT_TRUE(analyze(source));
    Exif::SetXmpPlace(kMarunouchi);
    const Bytes out = writtenPhoto();
    ASSERT_EQ(xmpPackets(out).size(), 1u);
    // The broken packet is copied through unchanged, and exactly one warning is raised. Its
    // wording is checked at its start and where it speaks of the place names.
    EXPECT_EQ(xmpPackets(out)[0].second, malformed);
    ASSERT_EQ(Exif::WriteWarnings.size(), 1u);
    EXPECT_TRUE(Exif::WriteWarnings[0].starts_with("XMP が正しい XML ではないため"));
    EXPECT_NE(Exif::WriteWarnings[0].find("地名は書き込んでいません"), std::string::npos);
}

TEST_F(XmpPlaceInPhoto, ThePositionAndThePlaceAreWrittenInOneEdit) {
    TiffBuilder t;
    t.addIfd();
    const std::string bytes = packet("\n    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"",
                                     " exif:GPSLatitude=\"10,30.0N\" exif:GPSLongitude=\"20,30.0E\"/>\n");
    const Bytes source =
        jpeg(exifApp1(t.build()) + segment(0xFFE1, text(std::string("http://ns.adobe.com/xap/1.0/\0", 29) + bytes)));
    ASSERT_TRUE(analyze(source));
    // A new position and a place are both pending. They must land in the same packet, which then
    // holds a single position copy at the new latitude and the place, still at its original size.
    ExifDetails::NewTag01 = 1, ExifDetails::NewTag02A = 35.5, ExifDetails::NewTag02B = 0, ExifDetails::NewTag02C = 0;
    ExifDetails::NewTag03 = 1, ExifDetails::NewTag04A = 139.5, ExifDetails::NewTag04B = 0, ExifDetails::NewTag04C = 0;
    ExifDetails::NewTag05 = 1, ExifDetails::NewTag06 = 10;
    Exif::UpdateGPS();
    Exif::SetXmpPlace(kMarunouchi);
    const std::string out = xmpPackets(writtenPhoto()).at(0).second;
    const Xmp::Packet q = Xmp::Parse(out);
    ASSERT_TRUE(q.wellFormed) << q.problem;
    EXPECT_EQ(placeFields(q), fieldsOf(kMarunouchi));
    ASSERT_EQ(Xmp::PositionsIn(q).size(), 1u) << out;
    EXPECT_DOUBLE_EQ(Xmp::PositionsIn(q)[0].latitude, 35.5);
    EXPECT_EQ(out.size(), bytes.size()) << out;
}

// exiftool, an independent reader, finds the fields in real camera files saved with a place,
// and finds them gone after the location is removed.
TEST_F(XmpPlaceInPhoto, ExiftoolReadsThePlaceFromRealPhotosWithAndWithoutXmp) {
    // The test is skipped rather than failed where the exiftool command cannot run.
    if (std::system("exiftool -ver >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "exiftool is not installed";
    ScratchFolder folder("geodot-xmpplace");
    // -f prints "-" for each missing tag and -s -s -s prints bare values, so the output is one
    // line per tag in the command's order. The loop reads the lines in that same order, and a "-"
    // leaves the name out of the map.
    const auto read = [](const fs::path& p) {
        std::map<std::string, std::string> out;
        FILE* pipe = popen(("exiftool -q -q -s -s -s -f -XMP-photoshop:State -XMP-photoshop:City "
                            "-XMP-iptcCore:Location -XMP-photoshop:Country -XMP-iptcCore:CountryCode '" +
                            p.string() + "'").c_str(),
                           "r");
        char line[512];
        for (const char* name : {"State", "City", "Location", "Country", "CountryCode"})
            if (fgets(line, sizeof line, pipe)) {
                std::string value(line);
                // Strips the trailing line feed. On a line of newlines only, find_last_not_of
                // gives npos, and npos + 1 wraps to 0, which empties the value.
                value.erase(value.find_last_not_of('\n') + 1);
                if (value != "-")
                    out[name] = value;
            }
        pclose(pipe);
        return out;
    };
    const std::map<std::string, std::string> want = {{"State", "東京都"}, {"City", "千代田区"},
                                                     {"Location", "丸の内一丁目"}, {"Country", "日本"},
                                                     {"CountryCode", "JP"}};
    for (const char* fixture : {"nikon-coolpix-p6000-le-gps-xmp.jpg", "google-pixel-le-gps.jpg",
                                "xmp-before-exif-be.jpg", "no-exif-jfif.jpg"}) {
        SCOPED_TRACE(fixture);
        const fs::path path = folder.path() / fixture;
        // Each fixture is copied into the scratch folder first, so saving never touches the
        // originals.
        fs::copy_file(fs::path(GEODOT_FIXTURES) / fixture, path, fs::copy_options::overwrite_existing);
        const Bytes source = readBytes(path);
        ASSERT_TRUE(Exif::OpenForEditing(path.string(), true));
        Exif::SetXmpPlace(kMarunouchi);
        Exif::WriteJpeg();
        // SaveFile writes ToStream over the copy, which exiftool then reads. The image data must
        // match the source's.
        Exif::SaveFile(path.string(), Exif::ToStream, true);
        EXPECT_EQ(read(path), want);
        EXPECT_EQ(imageData(readBytes(path)), imageData(source));

        // The photo is reopened from the saved file, so the removal works on what was written.
        // Afterwards exiftool must find none of the five fields.
        ASSERT_TRUE(Exif::OpenForEditing(path.string(), true));
        Exif::RemoveLocation();
        Exif::WriteJpeg();
        Exif::SaveFile(path.string(), Exif::ToStream, true);
        EXPECT_TRUE(read(path).empty());
    }
}

} // namespace
