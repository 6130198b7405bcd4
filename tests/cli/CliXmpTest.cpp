// One position everywhere a photo stores it: the copies in the XMP packet follow what
// geodot-cli writes or removes, checked with exiftool as an independent reader.
#include <gtest/gtest.h>

#include "cli/CliFixture.h"

#include "support/Files.h"
#include "support/JpegBuilder.h"
#include "Xmp.h"

#include <functional>
#include <regex>

namespace {

using namespace testsupport;

// The identifier that opens a main XMP APP1 segment; xmpSegment puts a zero byte after it and then
// the packet. The extended identifier below marks the segments that carry the pieces of an
// extended packet.
const std::string kMainId = "http://ns.adobe.com/xap/1.0/";
const std::string kExtendedId = "http://ns.adobe.com/xmp/extension/";
// The position that the "set" operation writes. The checks compare each XMP latitude and longitude
// copy with these values to within 1e-6, and the GPS IFD altitude with "12.34".
constexpr double kLat = 35.5, kLon = 139.5, kAlt = 12.34;

// Wraps the namespace declarations and a body in an xpacket around one rdf:Description. The body
// must end the Description's start tag itself, either by opening with ">" or by ending its
// attributes with ">". The spaces before the end trailer are the packet's padding. The length test
// relies on that padding taking up what an edit adds or removes.
std::string packet(const std::string& namespaces, const std::string& body, std::size_t padding = 2000) {
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"XMP Core 6.0.0\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\"\n" +
           namespaces + body +
           "  </rdf:Description>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n" +
           std::string(padding, ' ') + "\n<?xpacket end=\"w\"?>";
}

// Declares every prefix the packets below use. There is no closing ">", so each body supplies it.
const std::string kNamespaces =
    "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
    "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
    "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
    "    xmlns:Iptc4xmpCore=\"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/\"\n"
    "    xmlns:Iptc4xmpExt=\"http://iptc.org/std/Iptc4xmpExt/2008-02-29/\"\n"
    "    xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\"\n"
    "    xmlns:GImage=\"http://ns.google.com/photos/1.0/image/\"\n"
    "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";

// What photo managers write: the position and the place names as attributes.
const std::string kManager = packet(kNamespaces,
                                    "\n   xmp:CreatorTool=\"Photo Manager 12.0\"\n"
                                    "   xmp:Rating=\"3\"\n"
                                    "   exif:GPSLatitude=\"10,30.0000N\"\n"
                                    "   exif:GPSLongitude=\"20,30.0000E\"\n"
                                    "   exif:GPSAltitudeRef=\"0\"\n"
                                    "   exif:GPSAltitude=\"15000/100\"\n"
                                    "   exif:GPSVersionID=\"2.3.0.0\"\n"
                                    "   photoshop:City=\"Kyoto\"\n"
                                    "   photoshop:State=\"Kyoto\"\n"
                                    "   photoshop:Country=\"Japan\"\n"
                                    "   Iptc4xmpCore:Location=\"Kiyomizu-dera\"\n"
                                    "   Iptc4xmpCore:CountryCode=\"JP\">\n"
                                    "   <dc:subject>\n"
                                    "    <rdf:Bag>\n"
                                    "     <rdf:li>temple</rdf:li>\n"
                                    "    </rdf:Bag>\n"
                                    "   </dc:subject>\n");

// The IPTC Extension's location structures, written as elements, the position in degrees,
// minutes and seconds.
const std::string kLocations = packet(kNamespaces,
                                      ">\n"
                                      "   <exif:GPSLatitude>10,30,0.00N</exif:GPSLatitude>\n"
                                      "   <exif:GPSLongitude>20,30,0.00E</exif:GPSLongitude>\n"
                                      "   <Iptc4xmpExt:LocationCreated>\n"
                                      "    <rdf:Bag>\n"
                                      "     <rdf:li rdf:parseType=\"Resource\">\n"
                                      "      <Iptc4xmpExt:City>Kyoto</Iptc4xmpExt:City>\n"
                                      "      <exif:GPSLatitude>10,30.0N</exif:GPSLatitude>\n"
                                      "      <exif:GPSLongitude>20,30.0E</exif:GPSLongitude>\n"
                                      "     </rdf:li>\n"
                                      "    </rdf:Bag>\n"
                                      "   </Iptc4xmpExt:LocationCreated>\n"
                                      "   <Iptc4xmpExt:LocationShown>\n"
                                      "    <rdf:Bag>\n"
                                      "     <rdf:li>\n"
                                      "      <rdf:Description Iptc4xmpExt:City=\"Otsu\"\n"
                                      "        exif:GPSLatitude=\"10,31.0N\" exif:GPSLongitude=\"20,31.0E\"/>\n"
                                      "     </rdf:li>\n"
                                      "    </rdf:Bag>\n"
                                      "   </Iptc4xmpExt:LocationShown>\n"
                                      "   <xmp:Label>Red</xmp:Label>\n");

// Has a rating and a label but no position. This photo expects zero copies and XMP segments that
// keep every byte.
const std::string kNoPosition = packet(kNamespaces, "\n   xmp:Rating=\"5\">\n   <xmp:Label>Blue</xmp:Label>\n");
// The position attributes are well formed, but <xmp:Label> is opened and never closed, so the
// packet as a whole is not valid XML.
const std::string kMalformed = packet(kNamespaces, "\n   exif:GPSLatitude=\"10,30.0N\" exif:GPSLongitude=\"20,30.0E\">\n   <xmp:Label>\n");

// An extended packet too large for one segment, with the position in it.
std::string extendedPacket() {
    // The 70000-byte GImage:Data value makes the packet longer than one segment can hold, because
    // a segment's length field has 16 bits. It has no xpacket wrapper, and its position is given
    // as attributes.
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" " +
           kNamespaces + " exif:GPSLatitude=\"10,30.0N\" exif:GPSLongitude=\"20,30.0E\" GImage:Data=\"" +
           std::string(70000, 'A') + "\"/></rdf:RDF></x:xmpmeta>";
}

// The identifier and the payload are separated by one zero byte; segment() is handed the APP1
// marker and this body.
Bytes xmpSegment(const std::string& id, const std::string& payload) {
    return segment(0xFFE1, text(id) + Bytes{0} + text(payload));
}

// The segments of an extended packet, in two pieces given in reverse order.
Bytes extendedSegments(const std::string& extended) {
    // The GUID is the MD5 hex of the whole extended packet. The test's main packet names the same
    // value in xmpNote:HasExtendedXMP, which links the two.
    const std::string guid = Xmp::Md5Hex(extended);
    // Each piece's header is the GUID, then the packet's full length, then the piece's offset,
    // each as a big-endian 32-bit number. For example, offset 40000 becomes the bytes 00 00 9C 40.
    const auto piece = [&](std::size_t offset, std::size_t length) {
        std::string head = guid;
        // The shifts run 24, 16, 8 and 0, so the most significant byte comes first.
        for (std::uint32_t v : {static_cast<std::uint32_t>(extended.size()), static_cast<std::uint32_t>(offset)})
            for (int shift = 24; shift >= 0; shift -= 8)
                head += static_cast<char>(v >> shift);
        return xmpSegment(kExtendedId, head + extended.substr(offset, length));
    };
    // The second piece (from offset 40000 to the end, since npos takes the rest) comes first. A
    // reader must therefore place the pieces by their offsets and not by their order.
    return piece(40000, std::string::npos) + piece(0, 40000);
}

// An EXIF block with a position, an altitude and a place name.
Bytes exifWithGps() {
    // IFD0 points to a GPS IFD through tag 0x8825. The type codes are TIFF's 1 BYTE, 2 ASCII, 5
    // RATIONAL and 7 UNDEFINED.
    TiffBuilder t;
    const int ifd0 = t.addIfd(), gps = t.addIfd();
    t.pointer(ifd0, 0x8825, gps);
    t.entry(gps, 0x00, 1, 4, {2, 3, 0, 0});
    t.entry(gps, 0x01, 2, 2, ascii("N"));
    // 10°30'0" N and 20°30'0" E are 10.5 and 20.5, the same position the XMP packets give as
    // "10,30.0000N" and "20,30.0000E".
    t.entry(gps, 0x02, 5, 3, t.rational(10, 1) + t.rational(30, 1) + t.rational(0, 1));
    t.entry(gps, 0x03, 2, 2, ascii("E"));
    t.entry(gps, 0x04, 5, 3, t.rational(20, 1) + t.rational(30, 1) + t.rational(0, 1));
    t.entry(gps, 0x05, 1, 1, {0});
    // 15000/100 with reference 0 is 150 m above sea level, which the info listing shows as "高度
    // 150.00 m".
    t.entry(gps, 0x06, 5, 1, t.rational(15000, 100));
    // An 8-byte character-code prefix ("ASCII" and three zeros) followed by the place name.
    // remove-location must drop this entry, which shows up as GPS:GPSAreaInformation.
    t.entry(gps, 0x1C, 7, 13, text("ASCII") + Bytes{0, 0, 0} + text("Kyoto"));
    return exifApp1(t.build());
}

// The APP1 segments that carry XMP, as they stand in a file.
std::vector<Bytes> xmpSegmentsOf(const Bytes& file) {
    std::vector<Bytes> out;
    // The walk starts after the two-byte SOI. It stops at the SOS marker (0xDA), at a byte that is
    // not 0xFF, or when no four bytes remain for a marker and its length.
    for (std::size_t p = 2; p + 4 <= file.size() && file[p] == 0xFF && file[p + 1] != 0xDA;) {
        // The big-endian length counts its own two bytes but not the marker, so the next segment
        // starts at p + 2 + length.
        const std::size_t length = (file[p + 2] << 8) | file[p + 3];
        const Bytes seg(file.begin() + static_cast<long>(p), file.begin() + static_cast<long>(p + 2 + length));
        if (file[p + 1] == 0xE1 && std::string(seg.begin() + 4, seg.begin() + 4 + std::min<std::size_t>(seg.size() - 4, 10)) == "http://ns.")
            out.push_back(seg);
        p += 2 + length;
    }
    return out;
}

class CliXmp : public CliFixture {
  protected:
    // Each photo carries the GPS EXIF block first, then the given segments, so every case has a
    // position in the GPS IFD as well.
    fs::path photo(const std::string& name, const Bytes& segments) const {
        const fs::path p = dir_ / name;
        writeBytes(p, jpeg(exifWithGps() + segments));
        return p;
    }
    // Every tag exiftool reads (numbers as numbers), "group:name" → value.
    static std::map<std::string, std::string> everything(const fs::path& file) {
        std::map<std::string, std::string> out;
        // -a keeps duplicate tags, -G1 adds the specific group, -n gives numbers unconverted, and
        // the double -s gives bare tag names.
        for (const std::string& line : lines(exiftool("-a -G1 -n -s -s " + quote(file.string())))) {
            // "[group] Name: value"
            const auto close = line.find(']'), colon = line.find(": ");
            if (close == std::string::npos || colon == std::string::npos)
                continue;
            // The group is taken from between "[" and "]", with its trailing padding trimmed. The
            // name is the text between "]" and ": ", with its leading spaces trimmed.
            std::string group = line.substr(1, close - 1), name = line.substr(close + 1, colon - close - 1);
            group.erase(group.find_last_not_of(' ') + 1);
            name.erase(0, name.find_first_not_of(' '));
            // When a group and name repeat, the last line read wins.
            out[group + ":" + name] = line.substr(colon + 2);
        }
        return out;
    }
};

// The tags a change may touch: the GPS data, and for a removal of the location the names.
const std::regex kPositionTag(".*(GPS|Gps|AbsoluteAltitude|LocationCreated|LocationShown).*");
// This also matches CountryCode and the LocationCreated and LocationShown structures, because each
// contains "Location" or "Country".
const std::regex kPlaceTag(".*(City|State|Country|Location).*");
// Tags with these endings must not be found in any group after either removal.
const std::regex kFoundPosition(".*(Latitude|Longitude|Longtitude|Position|AbsoluteAltitude|GPSAltitude)$");

TEST_F(CliXmp, EveryCopyOfThePositionFollowsWhatIsWrittenOrRemoved) {
    REQUIRE_EXIFTOOL();
    const Bytes dji = readBytes(kFixtures / "dji-fc6310r-le-gps-xmp.jpg");
    const std::string extended = extendedPacket();
    // A main packet that names the extended packet by its MD5. This name is expected to change
    // when the extended packet changes, so the comparison below skips it.
    const std::string withExtended = packet(kNamespaces, "\n   xmpNote:HasExtendedXMP=\"" +
                                                             Xmp::Md5Hex(extended) + "\"\n   xmp:Rating=\"2\">\n");
    // Expected copies: 2 for a plain latitude and longitude; 6 for the location structures (the
    // top-level pair plus one pair in each of the two structures).
    const struct {
        const char* what;
        Bytes file;
        int copies;        // tags of the position's copies exiftool finds in the XMP packet
        bool xmpUntouched; // the XMP segments keep every byte
        bool malformed;    // left as it is, with a warning: its copies stay
    } photos[] = {
        {"a photo manager's XMP", jpeg(exifWithGps() + xmpSegment(kMainId, kManager)), 2, false, false},
        {"IPTC Extension location structures", jpeg(exifWithGps() + xmpSegment(kMainId, kLocations)), 6,
         false, false},
        {"an extended packet in two pieces",
         jpeg(exifWithGps() + xmpSegment(kMainId, withExtended) + extendedSegments(extended)), 2, false, false},
        {"XMP without a position", jpeg(exifWithGps() + xmpSegment(kMainId, kNoPosition)), 0, true, false},
        {"a malformed packet", jpeg(exifWithGps() + xmpSegment(kMainId, kMalformed)), 2, true, true},
        {"a drone's photo", dji, 2, false, false},
    };
    // changes is compared by address with &kPlaceTag, so the entry must point at one of the shared
    // regexes.
    const struct {
        const char* what;
        std::vector<std::string> options;
        const std::regex* changes; // the XMP tags that may differ afterwards
    } operations[] = {
        {"set", {"--lat", "35.5", "--lon", "139.5", "--alt", "12.34"}, &kPositionTag},
        {"remove-gps", {"--remove-gps"}, &kPositionTag},
        {"remove-location", {"--remove-location"}, &kPlaceTag},
    };
    // Every photo meets every operation, 18 runs in all. Each run starts from the original bytes
    // written again to the same path.
    for (const auto& ph : photos) {
        for (const auto& op : operations) {
            SCOPED_TRACE(std::string(ph.what) + ", " + op.what);
            const fs::path p = dir_ / "photo.jpg";
            writeBytes(p, ph.file);
            // The tags are read before the run, so any change the CLI makes shows up in the
            // comparison below.
            const auto before = everything(p);
            std::vector<std::string> args = {"set"};
            args.insert(args.end(), op.options.begin(), op.options.end());
            args.push_back(p.string());
            const Result r = run(args);
            // The run must succeed even for the malformed packet; the warning text is expected for
            // the malformed photo and for no other.
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(contains(r.err, "警告: XMP が正しい XML ではないため"), ph.malformed) << r.err;
            const auto after = everything(p);
            const Bytes saved = readBytes(p);

            // Every XMP tag outside the position (and, for the location, the names) is kept;
            // the main packet names a changed extended one anew.
            for (const auto& [tag, value] : before)
                if (tag.rfind("XMP", 0) == 0 && !std::regex_match(tag, kPositionTag) &&
                    !(op.changes == &kPlaceTag && std::regex_match(tag, kPlaceTag)) &&
                    tag != "XMP-xmpNote:HasExtendedXMP") {
                    // A tag that disappears is reported as "(gone)", so a removal shows up as a
                    // value mismatch. For "set" and "remove-gps" the place names must survive too.
                    EXPECT_EQ(after.count(tag) ? after.at(tag) : "(gone)", value) << tag;
                }
            if (ph.xmpUntouched) {
                // The EXIF block changes, but a packet with no position, or one that cannot be
                // parsed, must keep its XMP segments byte for byte.
                EXPECT_EQ(xmpSegmentsOf(saved), xmpSegmentsOf(ph.file));
            }
            if (ph.malformed) {
                // The GPS IFD is still edited: after "set" its latitude is there; after either
                // removal it is gone.
                EXPECT_EQ(after.count("GPS:GPSLatitude"), std::string(op.what) == "set" ? 1u : 0u);
                continue; // exiftool reads the position left in the packet, as the warning says
            }

            int copies = 0;
            for (const auto& [tag, value] : after) {
                const bool xmp = tag.rfind("XMP", 0) == 0;
                if (std::string(op.what) == "set") {
                    // With -n the copies read as decimal degrees. GPSDestLatitude and similar tags
                    // are skipped because "set" does not aim to change them.
                    const std::regex copy(".*(Latitude|Longitude|Longtitude)$");
                    if (!xmp || !std::regex_match(tag, copy) || contains(tag, "Dest"))
                        continue;
                    ++copies;
                    // Any matching tag whose name contains "Latitude" is compared with 35.5, and
                    // every other one with 139.5.
                    const double want = contains(tag, "Latitude") ? kLat : kLon;
                    EXPECT_NEAR(std::stod(value), want, 1e-6) << tag;
                } else {
                    EXPECT_FALSE(std::regex_match(tag, kFoundPosition)) << tag << " = " << value;
                    if (std::string(op.what) == "remove-location") {
                        EXPECT_FALSE(xmp && std::regex_match(tag, kPlaceTag)) << tag << " = " << value;
                        // remove-location also drops the GPS IFD's place name.
                        EXPECT_NE(tag, "GPS:GPSAreaInformation");
                    }
                }
            }
            if (std::string(op.what) == "set") {
                EXPECT_EQ(copies, ph.copies);
                // Composite:GPSPosition is built by exiftool from the GPS IFD, joining latitude
                // and longitude with a space.
                EXPECT_EQ(after.at("Composite:GPSPosition"), "35.5 139.5");
                EXPECT_EQ(after.at("GPS:GPSLatitude"), "35.5");
                EXPECT_EQ(after.at("GPS:GPSAltitude"), "12.34");
            }
        }
    }
}

// The packet's own padding takes up what an edit adds or removes, so the segment keeps its
// length; and geodot-cli info shows the copies after the listing.
TEST_F(CliXmp, ThePacketKeepsItsLengthAndInfoShowsTheCopies) {
    const fs::path p = photo("photo.jpg", xmpSegment(kMainId, kManager));
    // This is the length of the first XMP segment. Every edit below must leave that segment at
    // exactly this length.
    const std::size_t length = xmpSegmentsOf(readBytes(p)).at(0).size();
    std::vector<std::string> listing = info(p);
    // The listing's last line gives the packet's position, with 150.00 m taken from its 15000/100
    // altitude.
    EXPECT_EQ(listing.back(), "XMPの位置 (exif:GPSLatitude/GPSLongitude)=10.500000, 20.500000, 高度 150.00 m");
    // Runs "set" first and then "remove-location" on the same file, so the second edit works on
    // the first one's output.
    for (const auto& options : {std::vector<std::string>{"--lat", "-35.123456789", "--lon", "-139.5"},
                                std::vector<std::string>{"--remove-location"}}) {
        std::vector<std::string> args = {"set"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(p.string());
        ASSERT_EQ(run(args).status, 0);
        EXPECT_EQ(xmpSegmentsOf(readBytes(p)).at(0).size(), length);
        listing = info(p);
        // Only the "set" options have more than one element. The latitude is rounded to six
        // decimals (-35.123456789 becomes -35.123457), and the altitude stays at 150 m because no
        // --alt was given.
        if (options.size() > 1) {
            EXPECT_EQ(listing.back(), "XMPの位置 (exif:GPSLatitude/GPSLongitude)=-35.123457, -139.500000, 高度 150.00 m");
        }
    }
    // After remove-location, the listing's last line no longer mentions XMP, because the position
    // copies went with the place names.
    EXPECT_FALSE(contains(listing.back(), "XMP")) << listing.back();
    const fs::path bad = photo("bad.jpg", xmpSegment(kMainId, kMalformed));
    // A packet that cannot be parsed is still listed, but as an unreadable XMP note in the last
    // line.
    EXPECT_TRUE(contains(info(bad).back(), "XMP=読めません (")) << info(bad).back();
}

} // namespace
