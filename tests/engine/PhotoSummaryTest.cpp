// Photo summaries: the thumbnail, orientation and position a view of many photos shows, read
// without the engine's state. They must agree with what opening the photo shows, survive any
// bytes, and leave the engine alone.
#include "PhotoSummary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "support/EngineTest.h"
#include "support/Files.h"

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

const fs::path kFixtures = GEODOT_FIXTURES;

// The files come from the fixture folder and its malformed subfolder, and they are sorted. Each
// call therefore returns the same order, and the thread test relies on this to pair files[k] with
// alone[k].
std::vector<fs::path> allFixtures() {
    std::vector<fs::path> out;
    for (const fs::path& dir : {kFixtures, kFixtures / "malformed"})
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".jpg")
                out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// This reads the summary from bytes in memory. The path overload is checked against it for each
// fixture.
Exif::PhotoSummary summaryOf(const Bytes& bytes) {
    return Exif::ReadPhotoSummary(std::span<const std::uint8_t>(bytes));
}

// Two summaries count as equal when these six fields match. This comparison serves the
// path-versus-bytes check, the empty-summary check and the thread check.
bool sameSummary(const Exif::PhotoSummary& a, const Exif::PhotoSummary& b) {
    return a.thumbnail == b.thumbnail && a.orientation == b.orientation &&
           a.latitude == b.latitude && a.longitude == b.longitude && a.altitude == b.altitude &&
           a.isJpeg == b.isJpeg;
}

using Rational = std::pair<std::uint32_t, std::uint32_t>;

// What a crafted GPS IFD holds; an empty reference is left out.
struct Gps {
    // The defaults are 35°40'52.46"N 139°46'1.7"E, each written as three rationals: 5246/100 is
    // 52.46 seconds and 17/10 is 1.7. No altitude tags are written unless a test sets altRef or
    // alt.
    std::string latRef = "N";
    std::vector<Rational> lat = {{35, 1}, {40, 1}, {5246, 100}};
    std::string lonRef = "E";
    std::vector<Rational> lon = {{139, 1}, {46, 1}, {17, 10}};
    std::optional<std::uint8_t> altRef;
    std::optional<Rational> alt;
};

// Each rational is encoded in t's byte order, and the results are joined into a single value.
Bytes rationals(const TiffBuilder& t, const std::vector<Rational>& parts) {
    Bytes out;
    for (const auto& [num, den] : parts)
        out = out + t.rational(num, den);
    return out;
}

// The count of the latitude and longitude entries is the number of parts given. This lets tests
// write two parts or none.
void addGps(TiffBuilder& t, int gps, const Gps& g) {
    if (!g.latRef.empty())
        t.entry(gps, 0x01, Exif::ASCII, 2, ascii(g.latRef));
    t.entry(gps, 0x02, Exif::RATIONAL, std::uint32_t(g.lat.size()), rationals(t, g.lat));
    if (!g.lonRef.empty())
        t.entry(gps, 0x03, Exif::ASCII, 2, ascii(g.lonRef));
    t.entry(gps, 0x04, Exif::RATIONAL, std::uint32_t(g.lon.size()), rationals(t, g.lon));
    if (g.altRef)
        t.entry(gps, 0x05, Exif::BYTE, 1, {*g.altRef});
    if (g.alt)
        t.entry(gps, 0x06, Exif::RATIONAL, 1, t.rational(g.alt->first, g.alt->second));
}

// A photo with an orientation and a GPS IFD.
Bytes gpsPhoto(const Gps& g, bool bigEndian = false) {
    // Each photo built here has orientation 6 in IFD0 and a GPS pointer (0x8825) to the second
    // IFD.
    TiffBuilder t(bigEndian);
    const int ifd0 = t.addIfd(), gps = t.addIfd();
    t.entry(ifd0, 0x0112, Exif::SHORT, 1, t.u16(6));
    t.pointer(ifd0, 0x8825, gps);
    addGps(t, gps, g);
    return jpeg(exifApp1(t.build()));
}

// A small JPEG stream to stand for a thumbnail.
Bytes thumbnailBytes(std::size_t size) {
    // The loop fills indices 2 to size-3, so the result is exactly `size` bytes long. For example,
    // size 500 gives 2 SOI bytes, 496 filler bytes and 2 EOI bytes.
    Bytes b = soi();
    for (std::size_t i = 2; i + 2 < size; ++i)
        b.push_back(std::uint8_t(i * 7));
    return b + eoi();
}

class PhotoSummaryTest : public EngineTest {
protected:
    // What the engine reads as the position of the bytes, when it reads them at all.
    static std::optional<Xmp::Copy> enginePosition(const Bytes& file) {
        // The result of analyze is not checked. The position is whatever the engine's tables hold
        // afterwards, empty when it read nothing.
        analyze(file);
        return Exif::GpsPositionOfTables();
    }

    // The reference letter the engine's GPS table holds for a tag, 0 when none.
    static std::uint8_t engineLetter(std::uint16_t tag) {
        // Only the first entry with this tag and a nonzero count is looked at. Its first raw byte
        // is returned, and an empty raw value gives 0, the same as a missing tag.
        for (const Exif::IFDRec& e : Exif::IFDG)
            if (e.IDX == tag && Exif::Num32(e.Count) > 0)
                return e.Raw.empty() ? 0 : e.Raw[0];
        return 0;
    }

    // Entries whose count is zero are skipped, so the result is the first entry for the tag that
    // has a value. Null is returned when there is none.
    static const Exif::IFDRec* firstWithValue(const Exif::IFDTable& table, std::uint16_t tag) {
        for (const Exif::IFDRec& e : table)
            if (e.IDX == tag && Exif::Num32(e.Count) != 0)
                return &e;
        return nullptr;
    }

    // The summary holds what the engine has just read: the engine's position where its
    // references are N/S and E/W and it lies within ±90° and ±180° (the engine itself signs by
    // S and W and takes any other letter as N and E), and the engine's thumbnail where it lies
    // inside the EXIF segment and begins with SOI.
    static void expectWhatTheEngineRead(const Exif::PhotoSummary& s, const std::string& what) {
        const std::optional<Xmp::Copy> p = Exif::GpsPositionOfTables();
        const std::uint8_t latRef = engineLetter(0x01), lonRef = engineLetter(0x03);
        const bool valid = p && (latRef == 'N' || latRef == 'S') && (lonRef == 'E' || lonRef == 'W') &&
                           std::abs(p->latitude) <= 90 && std::abs(p->longitude) <= 180;
        if (valid) {
            EXPECT_EQ(s.latitude, p->latitude) << what;
            EXPECT_EQ(s.longitude, p->longitude) << what;
        } else {
            EXPECT_FALSE(s.latitude || s.longitude) << what;
        }

        // Locations the engine reads from text (an ASCII digit, the hexadecimal text of an
        // UNDEFINED byte) are not numbers to a summary.
        const auto numeric = [](const Exif::IFDRec* e) {
            // A missing entry counts as LONG, and so as numeric. Only an offset or length stored
            // as ASCII or UNDEFINED skips the thumbnail comparison that follows.
            const std::uint16_t type = e ? Exif::Num16(e->DataType) : std::uint16_t{Exif::LONG};
            return type != Exif::ASCII && type != Exif::UNDEFINED;
        };
        if (!numeric(firstWithValue(Exif::IFD1, 0x0201)) ||
            !numeric(firstWithValue(Exif::IFD1, 0x0202)))
            return;
        // The position is summed in 64 bits and then bounded by FmTiffEnd. The expected thumbnail
        // stays empty unless it has at least two bytes, ends inside the TIFF block and starts with
        // FF D8.
        const std::uint64_t at = std::uint64_t{Exif::FmBasePos} + Exif::SNOffset;
        Bytes expected;
        if (Exif::SNSize >= 2 && at + Exif::SNSize <= Exif::FmTiffEnd) {
            const auto bytes = Exif::FmStream.view(at, Exif::SNSize);
            if (bytes[0] == 0xFF && bytes[1] == 0xD8)
                expected.assign(bytes.begin(), bytes.end());
        }
        EXPECT_EQ(s.thumbnail, expected) << what;
    }
};

// --- Real files ------------------------------------------------------------------------------

TEST_F(PhotoSummaryTest, EveryFixtureGivesWhatOpeningItShows) {
    // For each fixture, the path read is compared with the bytes read. Then the engine's own
    // reading is compared with both. Positions are compared with EXPECT_EQ, not with a tolerance,
    // so the summary must reach the very same double as the engine.
    for (const fs::path& path : allFixtures()) {
        const std::string name = path.filename().string();
        const Exif::PhotoSummary fromFile = Exif::ReadPhotoSummary(path.string());
        EXPECT_TRUE(sameSummary(fromFile, summaryOf(readBytes(path)))) << name;

        Exif::ResetEngine();
        Exif::FmStream.loadFromFile(path.string());
        bool jpeg = false;
        try {
            jpeg = Exif::AnalyzeExif();
        } catch (const Exif::EngineError&) {
            continue; // a file the engine cannot open has nothing to agree with
        }
        EXPECT_EQ(fromFile.isJpeg, jpeg) << name;
        const std::optional<Xmp::Copy> p = Exif::GpsPositionOfTables();
        // This is an ASSERT so that a summary missing its latitude stops the test before the
        // dereferences below.
        ASSERT_EQ(fromFile.latitude.has_value(), p.has_value()) << name;
        if (p) {
            EXPECT_EQ(*fromFile.latitude, p->latitude) << name;
            EXPECT_EQ(*fromFile.longitude, p->longitude) << name;
            EXPECT_EQ(fromFile.altitude, p->altitude) << name;
        }
        expectWhatTheEngineRead(fromFile, name);
    }
    // Those with a position, for the record (and so that the table above is not empty).
    const auto pixel = Exif::ReadPhotoSummary((kFixtures / "google-pixel-le-gps.jpg").string());
    // These are fixed values from two fixtures. One is in the western hemisphere with an altitude
    // below sea level, so the signed paths are exercised by real files too.
    EXPECT_NEAR(*pixel.latitude, 50.2996028, 1e-7);
    EXPECT_NEAR(*pixel.longitude, 14.8202944, 1e-7);
    const auto west = Exif::ReadPhotoSummary((kFixtures / "nomake-be-gps-unicode-usercomment.jpg").string());
    EXPECT_NEAR(*west.longitude, -85.4835194, 1e-7);
    EXPECT_EQ(west.altitude, -848.0);
}

// This compares against exiftool, which is run through the shell. The test is skipped when
// exiftool cannot be run.
TEST(PhotoSummaryFixtures, ThumbnailAndOrientationAreWhatExiftoolExtracts) {
    if (std::system("exiftool -ver >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "exiftool is not installed";
    // The text is quoted for the shell with single quotes, and each embedded quote becomes '\''.
    // For example, it's.jpg becomes 'it'\''s.jpg'.
    const auto quote = [](const std::string& text) {
        std::string q = "'";
        for (char c : text)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    const testsupport::ScratchFolder scratch("geodot-thumbnails");
    const fs::path& out = scratch.path();
    std::string files;
    for (const fs::path& path : allFixtures())
        files += " " + quote(path.string());
    // One run for all files: each thumbnail to a file of its own under `out`, and a line of
    // folder, name and orientation for each file ("-" when it has none).
    ASSERT_EQ(std::system(("exiftool -q -q -b -W " + quote(out.string() + "/%d%f.%s") +
                           " -IFD1:ThumbnailImage" + files + " 2>/dev/null; true").c_str()),
              0);
    // The map is keyed by folder joined with file name. This is the same path that allFixtures
    // returns, so a lookup by fixture path finds the line for that file.
    std::map<fs::path, std::string> orientations;
    FILE* p = popen(("exiftool -q -q -T -n -Directory -FileName -IFD0:Orientation" + files +
                     " 2>/dev/null").c_str(),
                    "r");
    char line[4096];
    while (fgets(line, sizeof line, p)) {
        std::string text = line;
        const auto tab1 = text.find('\t'), tab2 = text.rfind('\t');
        // For the line "/fx\ta.jpg\t6\n", tab1 is 3 and tab2 is 9. The key is /fx/a.jpg, and the
        // value runs from after the last tab to the last character that is not CR or LF, giving
        // "6".
        orientations[fs::path(text.substr(0, tab1)) / text.substr(tab1 + 1, tab2 - tab1 - 1)] =
            text.substr(tab2 + 1, text.find_last_not_of("\r\n") - tab2);
    }
    pclose(p);

    int thumbnails = 0;
    for (const fs::path& path : allFixtures()) {
        const Exif::PhotoSummary s = Exif::ReadPhotoSummary(path.string());
        // exiftool wrote each thumbnail under `out`, named after the file's folder and name.
        // Because fixture paths are absolute, relative_path drops the root so the two paths line
        // up. A fixture with no thumbnail has no file here, so an empty summary thumbnail is
        // expected.
        const fs::path extracted = out / path.relative_path();
        EXPECT_EQ(s.thumbnail, fs::exists(extracted) ? readBytes(extracted) : Bytes{})
            << path.filename();
        const std::string orientation = orientations.count(path) ? orientations[path] : "-";
        // A file without an orientation tag (shown as "-") must give the default of 1.
        EXPECT_EQ(s.orientation, orientation == "-" ? 1 : std::stoi(orientation)) << path.filename();
        thumbnails += !s.thumbnail.empty();
    }
    // At least ten fixtures must carry a thumbnail, so that agreeing on empty thumbnails alone
    // cannot pass.
    EXPECT_GE(thumbnails, 10);
}

// A file cut short anywhere, or damaged in its directories, gives what the engine reads of it.
TEST_F(PhotoSummaryTest, DamagedAndCutOffCameraFilesGiveWhatTheEngineReads) {
    for (const char* name : {"google-pixel-le-gps.jpg", "nikon-d800-be-gps-xmp-mpf-app1-full.jpg",
                             "dji-fc6310r-le-gps-xmp.jpg"}) {
        const Bytes original = readBytes(kFixtures / name);
        // The ASSERT makes sure that FmTiffEnd and DecodedDirectories, read next, describe this
        // original file.
        ASSERT_TRUE(analyze(original));
        const std::uint64_t tiffEnd = Exif::FmTiffEnd;
        // The bytes worth damaging: the TIFF header, and each directory the engine decoded with
        // its link and the values that follow it.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> places = {{Exif::FmBasePos, 8}};
        for (const std::uint64_t d : Exif::DecodedDirectories) {
            const std::uint16_t count = Exif::Num16(Exif::ByteToInt16(std::span(original).subspan(d)));
            // Each directory is damaged over 2 count bytes, 12 bytes per entry, a 4-byte link and
            // 96 bytes after it, capped at the TIFF end. For example, 10 entries give 2 + 120 + 4
            // + 96 = 222 bytes.
            places.emplace_back(d, std::min<std::uint64_t>(2 + 12 * count + 4 + 96, tiffEnd - d));
        }

        // The file is cut every 97 bytes, up to 64 bytes past the TIFF end. The summary is taken
        // outside the try, so a throw from it fails the test. A cut the engine refuses is skipped,
        // because there is nothing to agree with.
        for (std::uint64_t cut = 0; cut < tiffEnd + 64; cut += 97) {
            const Bytes head(original.begin(), original.begin() + std::ptrdiff_t(cut));
            const Exif::PhotoSummary s = summaryOf(head);
            try {
                analyze(head);
            } catch (const Exif::EngineError&) {
                continue;
            }
            expectWhatTheEngineRead(s, std::string(name) + " cut at " + std::to_string(cut));
        }

        std::uint32_t seed = 12345;
        // This is a linear congruential generator with a fixed seed, so each run damages the same
        // bytes. The comma operator stores the new state and returns it shifted right by 8,
        // dropping its low bits.
        const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
        for (int i = 0; i < 400; ++i) {
            Bytes damaged = original;
            const auto& [from, length] = places[next() % places.size()];
            const std::uint64_t at = from + next() % length;
            static constexpr std::uint8_t kValues[] = {0x00, 0xFF, 0x01, 0x08, 0x4D, 0x80};
            // Half of the draws pick one of the listed values, and the rest pick a random byte.
            damaged[at] = next() % 2 ? kValues[next() % 6] : std::uint8_t(next());
            const Exif::PhotoSummary s = summaryOf(damaged);
            try {
                analyze(damaged);
            } catch (const Exif::EngineError&) {
                continue;
            }
            expectWhatTheEngineRead(s, std::string(name) + " byte " + std::to_string(at) + " = " +
                                           std::to_string(damaged[at]));
        }
    }
}

// --- Crafted files ---------------------------------------------------------------------------

TEST_F(PhotoSummaryTest, PositionIsSignedByItsReferencesInEitherByteOrder) {
    // All four combinations of byte order and hemisphere are tried. The altitude reference is set
    // to 1 together with S/W, so the expected altitude flips sign along with the position.
    for (bool big : {false, true})
        for (bool southWest : {false, true}) {
            Gps g;
            g.latRef = southWest ? "S" : "N";
            g.lonRef = southWest ? "W" : "E";
            g.altRef = southWest ? 1 : 0;
            g.alt = Rational{35, 10};
            const Bytes photo = gpsPhoto(g, big);
            const Exif::PhotoSummary s = summaryOf(photo);
            const double sign = southWest ? -1 : 1;
            ASSERT_TRUE(s.latitude && s.longitude) << big << southWest;
            // The expected value is degrees plus minutes/60 plus seconds/3600. Here that is 35 +
            // 0.666667 + 0.014572 ≈ 35.681239.
            EXPECT_NEAR(*s.latitude, sign * (35 + 40 / 60.0 + 52.46 / 3600), 1e-12);
            EXPECT_NEAR(*s.longitude, sign * (139 + 46 / 60.0 + 1.7 / 3600), 1e-12);
            EXPECT_EQ(s.altitude, sign * 3.5);
            EXPECT_EQ(s.orientation, 6);
            const std::optional<Xmp::Copy> engine = enginePosition(photo);
            ASSERT_TRUE(engine);
            // Exact equality with the engine, not closeness, is required here.
            EXPECT_EQ(*s.latitude, engine->latitude);
            EXPECT_EQ(*s.longitude, engine->longitude);
            EXPECT_EQ(s.altitude, engine->altitude);
        }
}

// The position is judged on its total: 89°61' gives 90.0167 and is refused, and 180°0'1" is
// refused. Exactly 90°S and 180°W are accepted, so the limits are inclusive. A fractional degree
// of 3568/100 is accepted.
TEST_F(PhotoSummaryTest, APositionThatCannotBeTrueIsNone) {
    const struct {
        const char* what;
        std::function<void(Gps&)> change;
        bool valid;
    } cases[] = {
        {"a zero denominator", [](Gps& g) { g.lat = {{35, 1}, {40, 1}, {52, 0}}; }, false},
        {"latitude reference X", [](Gps& g) { g.latRef = "X"; }, false},
        {"no latitude reference", [](Gps& g) { g.latRef = ""; }, false},
        {"longitude referenced as north", [](Gps& g) { g.lonRef = "N"; }, false},
        {"a lower-case reference", [](Gps& g) { g.latRef = "s"; }, false},
        {"latitude 91°", [](Gps& g) { g.lat = {{91, 1}, {0, 1}, {0, 1}}; }, false},
        {"longitude 180°0'1\"", [](Gps& g) { g.lon = {{180, 1}, {0, 1}, {1, 1}}; }, false},
        {"minutes pushing past 90°", [](Gps& g) { g.lat = {{89, 1}, {61, 1}, {0, 1}}; }, false},
        {"two parts only", [](Gps& g) { g.lat = {{35, 1}, {40, 1}}; }, false},
        {"no parts", [](Gps& g) { g.lon = {}; }, false},
        {"the poles and the date line",
         [](Gps& g) {
             g.latRef = "S", g.lat = {{90, 1}, {0, 1}, {0, 1}};
             g.lonRef = "W", g.lon = {{180, 1}, {0, 1}, {0, 1}};
         },
         true},
        {"degrees as a fraction", [](Gps& g) { g.lat = {{3568, 100}, {0, 1}, {0, 1}}; }, true},
    };
    for (const auto& c : cases) {
        Gps gps;
        c.change(gps);
        const Bytes photo = gpsPhoto(gps);
        const Exif::PhotoSummary s = summaryOf(photo);
        // Latitude and longitude must be present or absent together. A bad latitude also drops the
        // longitude.
        EXPECT_EQ(s.latitude.has_value(), c.valid) << c.what;
        EXPECT_EQ(s.longitude.has_value(), c.valid) << c.what;
        // The engine reads each case too, so that expectWhatTheEngineRead compares against this
        // photo and not the one before.
        analyze(photo);
        expectWhatTheEngineRead(s, c.what);
    }
}

// A reference of 0 or none means above sea level, and 1 means below. Any other reference, or a
// zero denominator, gives no altitude at all rather than an unsigned one.
TEST_F(PhotoSummaryTest, AltitudeIsSignedByItsReference) {
    const struct {
        const char* what;
        std::optional<std::uint8_t> ref;
        Rational metres;
        std::optional<double> altitude;
    } cases[] = {
        {"above sea level", 0, {1234, 10}, 123.4},
        {"below sea level", 1, {1234, 10}, -123.4},
        {"no reference: above", std::nullopt, {12, 1}, 12.0},
        {"an unknown reference", 2, {12, 1}, std::nullopt},
        {"a zero denominator", 0, {12, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        Gps g;
        g.altRef = c.ref;
        g.alt = c.metres;
        EXPECT_EQ(summaryOf(gpsPhoto(g)).altitude, c.altitude) << c.what;
    }
}

// Only a single SHORT or LONG from 1 to 8 in IFD0 is taken. Zero, nine, 65535, two values, a
// RATIONAL, or a value found only in IFD1 all give the default of 1. Each case runs in both byte
// orders.
TEST_F(PhotoSummaryTest, OrientationIsOneToEightFromTheZerothIfd) {
    const struct {
        const char* what;
        std::uint16_t type;
        std::uint32_t count;
        std::uint32_t value;
        int expected;
        bool inFirstIfd = false;
    } cases[] = {
        {"top left", Exif::SHORT, 1, 1, 1},
        {"rotated 90° clockwise", Exif::SHORT, 1, 6, 6},
        {"left bottom", Exif::SHORT, 1, 8, 8},
        {"mirrored", Exif::SHORT, 1, 2, 2},
        {"zero", Exif::SHORT, 1, 0, 1},
        {"nine", Exif::SHORT, 1, 9, 1},
        {"65535", Exif::SHORT, 1, 65535, 1},
        {"a LONG", Exif::LONG, 1, 3, 3},
        {"two values", Exif::SHORT, 2, 0x00060006, 1},
        {"a rational", Exif::RATIONAL, 1, 6, 1},
        {"only in the 1st IFD", Exif::SHORT, 1, 6, 1, true},
    };
    for (bool big : {false, true})
        for (const auto& c : cases) {
            TiffBuilder t(big);
            const int ifd0 = t.addIfd(), ifd1 = t.addIfd();
            // A single SHORT is 2 bytes, and everything else gets 4. The "two values" case packs
            // 0x00060006, which reads as two SHORTs of 6 in either byte order, so only the count
            // makes it invalid.
            Bytes value = c.type == Exif::SHORT && c.count == 1 ? t.u16(std::uint16_t(c.value))
                                                                : t.u32(c.value);
            // A RATIONAL case replaces the value with 6/1, so the test checks the type and not the
            // number.
            if (c.type == Exif::RATIONAL)
                value = t.rational(c.value, 1);
            t.entry(c.inFirstIfd ? ifd1 : ifd0, 0x0112, c.type, c.count, value);
            t.entry(ifd0, 0x010F, Exif::ASCII, 4, ascii("Cam"));
            t.link(ifd0, ifd1);
            t.entry(ifd1, 0x0103, Exif::SHORT, 1, t.u16(6));
            EXPECT_EQ(summaryOf(jpeg(exifApp1(t.build()))).orientation, c.expected)
                << c.what << (big ? " MM" : " II");
        }
}

// A photo whose 1st IFD locates a thumbnail at `offset` with `length`; the thumbnail's bytes
// follow the TIFF structure, where `at` is set to point.
Bytes thumbnailPhoto(bool big, const Bytes& thumbnail, std::function<std::uint32_t(std::uint32_t)> offset,
                     std::function<std::uint32_t(std::uint32_t)> length, std::uint16_t type = Exif::LONG) {
    // The TIFF is built twice: first with position 0 to measure its size, then with the
    // thumbnail's real position. This works because changing the offset value does not change the
    // length of the TIFF.
    const auto tiff = [&](std::uint32_t thumbnailAt) {
        TiffBuilder t(big);
        const int ifd0 = t.addIfd(), ifd1 = t.addIfd();
        t.entry(ifd0, 0x0112, Exif::SHORT, 1, t.u16(1));
        t.link(ifd0, ifd1);
        t.entry(ifd1, 0x0103, Exif::SHORT, 1, t.u16(6));
        t.entry(ifd1, 0x0201, type, 1, t.u32(offset(thumbnailAt)));
        t.entry(ifd1, 0x0202, type, 1, t.u32(length(thumbnailAt)));
        return t.build();
    };
    // The thumbnail's offset from the TIFF header is the TIFF's own size, since the thumbnail's
    // bytes are appended right after it.
    const std::uint32_t at = std::uint32_t(tiff(0).size());
    return jpeg(exifApp1(tiff(at) + thumbnail));
}

// The thumbnail is placed exactly at the end of the TIFF, with its true length, in both byte
// orders. The summary must return the same bytes.
TEST_F(PhotoSummaryTest, TheThumbnailIsCopiedByteForByteFromTheExifSegment) {
    const Bytes thumbnail = thumbnailBytes(3000);
    for (bool big : {false, true}) {
        const Bytes photo = thumbnailPhoto(
            big, thumbnail, [](std::uint32_t at) { return at; },
            [&](std::uint32_t) { return std::uint32_t(thumbnail.size()); });
        const Exif::PhotoSummary s = summaryOf(photo);
        EXPECT_EQ(s.thumbnail, thumbnail) << big;
        analyze(photo);
        expectWhatTheEngineRead(s, big ? "MM" : "II");
    }
}

// Only the last case is usable. Ending one byte past the segment, lying past it, lacking SOI,
// starting at offset 0, an offset plus length that wraps past 2³² (0xFFFFFFF0 + 0x20 gives 0x10),
// an SLONG length of -2, or a length of 0 all give no thumbnail.
TEST_F(PhotoSummaryTest, AThumbnailThatIsNotWhollyAJpegInTheSegmentIsNone) {
    const Bytes thumbnail = thumbnailBytes(500);
    const std::uint32_t size = std::uint32_t(thumbnail.size());
    using Pick = std::function<std::uint32_t(std::uint32_t)>;
    const struct {
        const char* what;
        Bytes bytes;
        Pick offset, length;
        std::uint16_t type = Exif::LONG;
        bool usable = false;
    } cases[] = {
        // The segment is followed by the quantisation table and the scan: the bytes are there,
        // but they are not the thumbnail's.
        {"one byte past the segment", thumbnail, [](std::uint32_t at) { return at; },
         [&](std::uint32_t) { return size + 1; }},
        {"wholly past the segment", thumbnail, [&](std::uint32_t at) { return at + size + 2; },
         [](std::uint32_t) { return 40u; }},
        {"no SOI", Bytes{0xFF, 0xE0} + Bytes(thumbnail.begin() + 2, thumbnail.end()),
         [](std::uint32_t at) { return at; }, [&](std::uint32_t) { return size; }},
        {"at offset 0, the header", thumbnail, [](std::uint32_t) { return 0u; },
         [&](std::uint32_t) { return size; }},
        {"a length of 4 GiB", thumbnail, [](std::uint32_t at) { return at; },
         [](std::uint32_t) { return 0xFFFFFFFFu; }},
        {"an offset that wraps", thumbnail, [](std::uint32_t) { return 0xFFFFFFF0u; },
         [](std::uint32_t) { return 0x20u; }},
        {"a negative length", thumbnail, [](std::uint32_t at) { return at; },
         [](std::uint32_t) { return 0xFFFFFFFEu; }, Exif::SLONG},
        {"a length of 0", thumbnail, [](std::uint32_t at) { return at; },
         [](std::uint32_t) { return 0u; }},
        {"up to the segment's last byte", thumbnail, [](std::uint32_t at) { return at; },
         [&](std::uint32_t) { return size; }, Exif::LONG, true},
    };
    for (const auto& c : cases) {
        // These cases are built little-endian only.
        const Bytes photo = thumbnailPhoto(false, c.bytes, c.offset, c.length, c.type);
        const Exif::PhotoSummary s = summaryOf(photo);
        EXPECT_EQ(s.thumbnail.empty(), !c.usable) << c.what;
        if (c.usable) {
            EXPECT_EQ(s.thumbnail, thumbnail);
        }
        analyze(photo);
        expectWhatTheEngineRead(s, c.what);
    }
}

// Directory cycles, shared directories and counts far past the data must not stop the orientation
// from being read. A position is given only where its GPS IFD is read as such. Every case runs in
// both byte orders.
TEST_F(PhotoSummaryTest, PointerLoopsAndCountsLargerThanTheBlockEnd) {
    const auto withGps = [](TiffBuilder& t, int gps) { addGps(t, gps, Gps{}); };
    const struct {
        const char* what;
        std::function<void(TiffBuilder&)> build;
        bool position;
        int orientation;
    } cases[] = {
        {"the GPS pointer leads back to the 0th IFD",
         [](TiffBuilder& t) {
             const int ifd0 = t.addIfd();
             t.entry(ifd0, 0x0112, Exif::SHORT, 1, t.u16(6));
             t.pointer(ifd0, 0x8825, ifd0);
         },
         false, 6},
        {"the 1st IFD is the 0th again",
         [&](TiffBuilder& t) {
             const int ifd0 = t.addIfd(), gps = t.addIfd();
             t.entry(ifd0, 0x0112, Exif::SHORT, 1, t.u16(6));
             t.pointer(ifd0, 0x8825, gps);
             // IFD0 links to itself as its next IFD. The GPS IFD reached through the pointer still
             // gives a position.
             t.link(ifd0, ifd0);
             withGps(t, gps);
         },
         true, 6},
        {"directories that point at themselves and each other",
         [&](TiffBuilder& t) {
             const int ifd0 = t.addIfd(), exif = t.addIfd(), gps = t.addIfd();
             t.entry(ifd0, 0x0112, Exif::SHORT, 1, t.u16(3));
             t.pointer(ifd0, 0x8769, exif);
             t.pointer(ifd0, 0x8825, gps);
             // The Exif IFD points to itself and back to IFD0, and the GPS IFD points to itself
             // and to the Exif IFD. The position and orientation 3 must still come through.
             t.pointer(exif, 0x8769, exif);
             t.pointer(exif, 0xA005, ifd0);
             t.pointer(gps, 0x8825, gps);
             t.pointer(gps, 0x8769, exif);
             withGps(t, gps);
         },
         true, 3},
        {"the Exif pointer claims the GPS IFD first",
         [&](TiffBuilder& t) {
             const int ifd0 = t.addIfd(), gps = t.addIfd();
             t.pointer(ifd0, 0x8769, gps);
             t.pointer(ifd0, 0x8825, gps);
             withGps(t, gps);
         },
         false, 1},
        {"a GPS pointer stored as a SHORT",
         [&](TiffBuilder& t) {
             const int ifd0 = t.addIfd(), gps = t.addIfd();
             // header 8 + the 0th IFD: count 2, one entry 12, link 4; the SHORT is the field's
             // first two bytes
             const std::uint32_t at = 8 + 2 + 12 + 4;
             // t.u32(1)[0] == 1 holds in little-endian order, where 26 is the low half. Big-endian
             // order shifts it up 16 bits so that the field's first two bytes still hold 26.
             t.rawEntry(ifd0, 0x8825, Exif::SHORT, 1, t.u32(1)[0] == 1 ? at : at << 16);
             withGps(t, gps);
         },
         true, 1},
        {"a 0th IFD that claims 65535 entries",
         [&](TiffBuilder& t) {
             const int ifd0 = t.addIfd(), gps = t.addIfd();
             t.entry(ifd0, 0x0112, Exif::SHORT, 1, t.u16(8));
             t.pointer(ifd0, 0x8825, gps);
             // A count of 65535 in IFD0 still gives orientation 8 and the position. The same count
             // in the GPS IFD gives no position.
             t.overrideCount(ifd0, 0xFFFF);
             withGps(t, gps);
         },
         true, 8},
        {"a GPS IFD that claims 65535 entries",
         [&](TiffBuilder& t) {
             const int ifd0 = t.addIfd(), gps = t.addIfd();
             t.pointer(ifd0, 0x8825, gps);
             withGps(t, gps);
             t.overrideCount(gps, 0xFFFF);
         },
         false, 1},
        {"a latitude whose count makes 4 GiB",
         [](TiffBuilder& t) {
             const int ifd0 = t.addIfd(), gps = t.addIfd();
             t.pointer(ifd0, 0x8825, gps);
             t.entry(gps, 0x01, Exif::ASCII, 2, ascii("N"));
             // 0x20000000 rationals of 8 bytes each make 0x100000000 bytes, which is 4 GiB and
             // wraps to 0 in 32 bits.
             t.rawEntry(gps, 0x02, Exif::RATIONAL, 0x20000000, 8);
             t.entry(gps, 0x03, Exif::ASCII, 2, ascii("E"));
             t.entry(gps, 0x04, Exif::RATIONAL, 3, t.rational(1, 1) + t.rational(2, 1) + t.rational(3, 1));
         },
         false, 1},
        {"a latitude whose offset wraps",
         [](TiffBuilder& t) {
             const int ifd0 = t.addIfd(), gps = t.addIfd();
             t.pointer(ifd0, 0x8825, gps);
             t.entry(gps, 0x01, Exif::ASCII, 2, ascii("N"));
             // Three rationals take 24 bytes, so 0xFFFFFFF8 + 0x18 wraps to 0x10 in 32 bits.
             t.rawEntry(gps, 0x02, Exif::RATIONAL, 3, 0xFFFFFFF8);
             t.entry(gps, 0x03, Exif::ASCII, 2, ascii("E"));
             t.entry(gps, 0x04, Exif::RATIONAL, 3, t.rational(1, 1) + t.rational(2, 1) + t.rational(3, 1));
         },
         false, 1},
    };
    for (bool big : {false, true})
        for (const auto& c : cases) {
            TiffBuilder t(big);
            c.build(t);
            const Bytes photo = jpeg(exifApp1(t.build()));
            const Exif::PhotoSummary s = summaryOf(photo);
            EXPECT_EQ(s.latitude.has_value(), c.position) << c.what;
            EXPECT_EQ(s.orientation, c.orientation) << c.what;
            analyze(photo);
            expectWhatTheEngineRead(s, c.what);
        }
}

// Each case is checked for isJpeg, position, orientation and agreement with the engine. A segment
// too short for a TIFF header is passed over. The first good EXIF segment wins. Nothing after the
// scan, or after a byte pair that is no marker, is searched.
TEST_F(PhotoSummaryTest, TheExifSegmentIsTheOneTheEngineReads) {
    // The TIFF block is followed by padding that a cut may take.
    const Bytes exif = exifApp1([] {
        TiffBuilder t;
        const int ifd0 = t.addIfd(), gps = t.addIfd();
        t.pointer(ifd0, 0x8825, gps);
        addGps(t, gps, Gps{});
        return t.build() + Bytes(60, 0);
    }());
    const Bytes rotated = exifApp1([] {
        TiffBuilder t;
        t.entry(t.addIfd(), 0x0112, Exif::SHORT, 1, t.u16(6));
        return t.build();
    }());
    const Bytes jfif = segment(0xFFE0, text("JFIF") + Bytes{0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    const Bytes xmp = segment(0xFFE1, text("http://ns.adobe.com/xap/1.0/") + Bytes{0} + text("<x/>"));
    const Bytes rest = segment(0xFFDB, Bytes(65, 1)) + scan({1, 2, 3}) + eoi();
    const struct {
        const char* what;
        Bytes file;
        bool position;
        int orientation;
    } cases[] = {
        {"behind JFIF, XMP and fill bytes", soi() + jfif + xmp + Bytes{0xFF, 0xFF} + exif + rest, true, 1},
        {"the first of two", soi() + rotated + exif + rest, false, 6},
        {"behind one too short for a TIFF header",
         soi() + segment(0xFFE1, text("Exif") + Bytes{0, 0, 'I', 'I'}) + exif + rest, true, 1},
        {"after the scan", soi() + segment(0xFFDB, Bytes(65, 1)) + scan({1, 2}) + exif + eoi(), false, 1},
        {"behind a word that is no marker", soi() + Bytes{0x00, 0x10} + exif + rest, false, 1},
        {"behind a segment whose length is below 2", soi() + Bytes{0xFF, 0xE2, 0, 1} + exif + rest, false, 1},
        {"cut off in the middle", soi() + Bytes(exif.begin(), exif.end() - 30), true, 1},
        {"no EXIF segment at all", soi() + jfif + rest, false, 1},
    };
    for (const auto& c : cases) {
        const Exif::PhotoSummary s = summaryOf(c.file);
        // Every case starts with SOI, so each counts as a JPEG even when nothing else is found.
        EXPECT_TRUE(s.isJpeg) << c.what;
        EXPECT_EQ(s.latitude.has_value(), c.position) << c.what;
        EXPECT_EQ(s.orientation, c.orientation) << c.what;
        analyze(c.file);
        expectWhatTheEngineRead(s, c.what);
    }
}

// Only input starting with SOI counts as a JPEG. Apart from isJpeg, each case must give a default
// summary. The bare TIFF drops the first 12 bytes of a photo that has a position, and even that
// position must not be read.
TEST_F(PhotoSummaryTest, WhatIsNoJpegGivesAnEmptySummary) {
    const Bytes photo = gpsPhoto(Gps{});
    const struct {
        const char* what;
        Bytes bytes;
        bool jpeg;
    } cases[] = {
        {"nothing", {}, false},
        {"one byte", {0xFF}, false},
        {"a PNG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13}, false},
        {"a bare TIFF with a position", Bytes(photo.begin() + 12, photo.end()), false},
        {"an end-of-image marker", eoi(), false},
        {"SOI and nothing else", soi(), true},
        {"SOI and a marker cut in two", soi() + Bytes{0xFF, 0xE1, 0xFF}, true},
    };
    for (const auto& c : cases) {
        const Exif::PhotoSummary s = summaryOf(c.bytes);
        EXPECT_EQ(s.isJpeg, c.jpeg) << c.what;
        // This is a default-built summary with only isJpeg set, used as the expected result.
        Exif::PhotoSummary empty;
        empty.isJpeg = c.jpeg;
        EXPECT_TRUE(sameSummary(s, empty)) << c.what;
    }
}

// --- Files and threads -----------------------------------------------------------------------

class PhotoSummaryFiles : public PhotoSummaryTest {
protected:
    testsupport::ScratchFolder scratch_{"geodot-summary"};
    const fs::path dir_ = scratch_.path();
};

TEST_F(PhotoSummaryFiles, WhatCannotBeReadAsAFileIsAnErrorWithoutWaiting) {
    const fs::path fifo = dir_ / "pipe.jpg";
    // The FIFO gets mode 0600 in the scratch folder. The ASSERT stops the test if one cannot be
    // made.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        fs::path path;
        const char* says;
    } cases[] = {
        {dir_ / "missing.jpg", "を開けません"},
        {dir_, "通常のファイルではありません"},
        {fifo, "通常のファイルではありません"}, // opening it for reading would wait for a writer
    };
    for (const auto& c : cases) {
        try {
            Exif::ReadPhotoSummary(c.path.string());
            ADD_FAILURE() << c.path << " was read";
        } catch (const Exif::EngineError& e) {
            // Each message must name the path and say why it failed, so the user can tell which
            // photo it was.
            const std::string message = e.what();
            EXPECT_NE(message.find(c.path.string()), std::string::npos) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
        }
    }
}

TEST_F(PhotoSummaryFiles, AHugePhotoIsReadOnlyAtItsStart) {
    // 4 GiB of image data that takes no room on disk; reading it would take gigabytes of memory.
    const fs::path path = dir_ / "huge.jpg";
    writeBytes(path, gpsPhoto(Gps{}));
    // resize_file extends the file to 4 GiB without writing data.
    fs::resize_file(path, std::uint64_t{4} << 30);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const Exif::PhotoSummary s = Exif::ReadPhotoSummary(path.string());
    getrusage(RUSAGE_SELF, &after);
    EXPECT_TRUE(s.latitude.has_value());
    // ru_maxrss is in KiB, so the peak memory may grow by less than 64 MiB while a 4 GiB file is
    // read.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024); // KiB
}

TEST_F(PhotoSummaryFiles, ManyThreadsReadAtOnceAndTheEngineKeepsItsPhoto) {
    // The engine holds one photo, as the window does while its folder view reads others.
    const fs::path open = kFixtures / "nomake-be-gps-unicode-usercomment.jpg";
    // The engine is loaded and analyzed before any summary is read. Its listing and position are
    // copied so they can be compared after the threads finish.
    Exif::FmStream.loadFromFile(open.string());
    ASSERT_TRUE(Exif::AnalyzeExif());
    const Exif::Listing listing = Exif::ExifStrings;
    const std::optional<Xmp::Copy> position = Exif::GpsPositionOfTables();
    ASSERT_TRUE(position);

    const std::vector<fs::path> files = allFixtures();
    // The single-threaded results are the baseline that each threaded read must match.
    std::vector<Exif::PhotoSummary> alone;
    for (const fs::path& f : files)
        alone.push_back(Exif::ReadPhotoSummary(f.string()));
    std::atomic<int> differing{0};
    std::vector<std::thread> threads;
    // Four threads each make 20 passes over every fixture. Mismatches are counted in an atomic,
    // since all threads add to it.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (std::size_t i = 0; i < files.size(); ++i) {
                    // Each thread starts t*7 files further on, so the threads read different files
                    // at the same moment. For example, with 30 files thread 2 starts at file 14.
                    const std::size_t k = (i + t * 7) % files.size();
                    if (!sameSummary(Exif::ReadPhotoSummary(files[k].string()), alone[k]))
                        ++differing;
                }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(differing.load(), 0);
    // After the threads join, the engine's listing and position must be what they were before any
    // summary was read.
    EXPECT_EQ(Exif::ExifStrings, listing);
    ASSERT_TRUE(Exif::GpsPositionOfTables());
    EXPECT_EQ(Exif::GpsPositionOfTables()->longitude, position->longitude);
}

} // namespace
