// geodot-cli set as a script uses it: what lands in the files, what stays untouched, exit
// statuses and messages. exiftool reads the results back as an independent reader.
#include <gtest/gtest.h>

#include "cli/CliFixture.h"

#include "support/Files.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

// Two saves of one edit: a GPS time stamp the file holds is renewed to the instant of each
// save, so they may differ in its three rationals (24 bytes) and nowhere else.
bool sameSaves(const Bytes& first, const Bytes& second) {
    // Files of different sizes are never the same save.
    if (first.size() != second.size())
        return false;
    std::size_t from = 0, to = first.size();
    // The common prefix and suffix are trimmed, so [from, to) spans every differing byte. For
    // example, if only bytes 1000 to 1015 differ, from = 1000 and to = 1016: a span of 16 passes.
    // Identical files give a span of 0.
    while (from < to && first[from] == second[from])
        ++from;
    while (to > from && first[to - 1] == second[to - 1])
        --to;
    // 24 bytes is three 8-byte rationals, the GPS time stamp.
    return to - from <= 24;
}

// Adds nothing to CliFixture. It exists so the tests below are grouped under their own name.
class CliSet : public CliFixture {};

// --- Positions ----------------------------------------------------------------------------------

TEST_F(CliSet, APositionGoesIntoAFileWithoutGpsAndReadsBack) {
    REQUIRE_EXIFTOOL();
    const struct {
        const char* fixture;
        double lat, lon;
        const char* alt;       // nullptr: not given
        const char* direction; // nullptr: not given
        const char* area;      // nullptr: not given
        std::vector<std::string> listing;
        const char *latRef, *lonRef, *altRef;
        double altitude;
    } cases[] = {
        {"canon-powershot-s40-le-thumb.jpg",
         35.681236,
         139.767125,
         "40.2",
         "90",
         "東京駅",
         {"北緯(N)or南緯(S)=北緯", "緯度(数値)=35度40分52.4496秒", "東経(E)or西経(W)=東経",
          "経度(数値)=139度46分1.65秒", "高度の基準=海抜基準", "高度(数値)=40.2m",
          "撮影した画像の方向の単位=真方位", "撮影した画像の方向(数値)=90°",
          "測位地点の名称=東京駅"},
         "N",
         "E",
         "0",
         40.2},
        // Big-endian; south and west; below sea level.
        {"ricoh-dc3z-be-latin1-copyright.jpg",
         -33.856784,
         -70.654321,
         "-12.5",
         "359.99",
         "Cerro Santa Lucía",
         {"北緯(N)or南緯(S)=南緯", "緯度(数値)=33度51分24.4224秒", "東経(E)or西経(W)=西経",
          "経度(数値)=70度39分15.5556秒", "高度の基準=海抜基準(負値)", "高度(数値)=12.5m",
          "撮影した画像の方向(数値)=359.99°", "測位地点の名称=Cerro Santa Lucía"},
         "S",
         "W",
         "1",
         12.5},
        // No EXIF block at all; the smallest steps either side of zero.
        {"no-exif-jfif.jpg",
         -0.000001,
         0.000001,
         nullptr,
         nullptr,
         nullptr,
         {"北緯(N)or南緯(S)=南緯", "緯度(数値)=0度0分0.0036秒", "東経(E)or西経(W)=東経",
          "経度(数値)=0度0分0.0036秒"},
         "S",
         "E",
         "0",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const fs::path p = copy(c.fixture, "pic.jpg");
        // std::to_string writes six decimals, so for example −0.000001 reaches the command as
        // "-0.000001".
        std::vector<std::string> args = {"set", "--lat", std::to_string(c.lat), "--lon",
                                         std::to_string(c.lon)};
        if (c.alt)
            args.insert(args.end(), {"--alt", c.alt});
        if (c.direction)
            args.insert(args.end(), {"--direction", c.direction});
        if (c.area)
            args.insert(args.end(), {"--area", c.area});
        args.push_back(p.string());
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;

        // Listing lines give degrees, minutes and seconds. For example, 35.681236°: 0.681236 × 60
        // = 40.87416′, and 0.87416 × 60 = 52.4496″, which gives 35度40分52.4496秒.
        const std::vector<std::string> listing = info(p);
        for (const std::string& line : c.listing)
            EXPECT_NE(std::find(listing.begin(), listing.end(), line), listing.end()) << line;

        auto gps = tags(p, "-GPS:all");
        // exiftool's values carry no sign; the hemisphere is in the reference tags checked next.
        EXPECT_NEAR(std::stod(gps["GPSLatitude"]), std::fabs(c.lat), 1e-6);
        EXPECT_NEAR(std::stod(gps["GPSLongitude"]), std::fabs(c.lon), 1e-6);
        EXPECT_EQ(gps["GPSLatitudeRef"], c.latRef);
        EXPECT_EQ(gps["GPSLongitudeRef"], c.lonRef);
        // Below sea level is reference 1 with a positive magnitude, 12.5 for −12.5. Without --alt,
        // the file without EXIF still reads altitude 0 with reference 0.
        EXPECT_EQ(gps["GPSAltitudeRef"], c.altRef);
        EXPECT_NEAR(std::stod(gps["GPSAltitude"]), c.altitude, 1e-9);
        if (c.direction) {
            EXPECT_NEAR(std::stod(gps["GPSImgDirection"]), std::stod(c.direction), 1e-9);
            // A direction given on the command line is always written as true, reference T.
            EXPECT_EQ(gps["GPSImgDirectionRef"], "T");
        } else {
            EXPECT_EQ(gps.count("GPSImgDirection"), 0u);
        }
        if (c.area) {
            EXPECT_EQ(gps["GPSAreaInformation"], c.area);
        }
    }
}

TEST_F(CliSet, APositionPastedInAnyCommonFormIsWrittenAsItReads) {
    REQUIRE_EXIFTOOL();
    const struct {
        const char* text;
        double lat, lon;
    } cases[] = {
        {"35.681236, 139.767125", 35.681236, 139.767125},
        {"-33.856784 -70.654321", -33.856784, -70.654321},
        {"35°40'52.4496\"N 139°46'1.65\"E", 35.681236, 139.767125},
        {"70°39′15.5556″W 33°51′24.4224″S", -33.856784, -70.654321},
        {"N 35° 40.87416' E 139° 46.0275'", 35.681236, 139.767125},
        {"北緯35度40分52.4496秒 東経139度46分1.65秒", 35.681236, 139.767125},
        {"南緯３３度５１分２４．４２２４秒　西経７０度３９分１５．５５５６秒", -33.856784,
         -70.654321},
        {"geo:-33.856784,-70.654321;crs=wgs84;u=20", -33.856784, -70.654321},
        {"https://www.openstreetmap.org/?mlat=35.681236&mlon=139.767125#map=12/35.6/139.7",
         35.681236, 139.767125},
        {"https://www.openstreetmap.org/#map=17/-33.856784/-70.654321", -33.856784, -70.654321},
        {"https://www.google.com/maps/@35.681236,139.767125,17z", 35.681236, 139.767125},
        {"https://maps.google.com/maps?q=-33.856784%2C-70.654321", -33.856784, -70.654321},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A file with a position of its own, which the new one replaces.
        const fs::path p = copy("google-pixel-le-gps.jpg", "pic.jpg");
        const Result r = run({"set", "--position", c.text, p.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        auto gps = tags(p, "-GPS:all");
        // The sign is rebuilt from the references, so forms in every hemisphere compare against
        // signed expectations.
        const double lat = std::stod(gps["GPSLatitude"]) * (gps["GPSLatitudeRef"] == "S" ? -1 : 1);
        const double lon =
            std::stod(gps["GPSLongitude"]) * (gps["GPSLongitudeRef"] == "W" ? -1 : 1);
        // 2e-6° covers the rounding of forms given to fewer places, such as minutes to five
        // decimals.
        EXPECT_NEAR(lat, c.lat, 2e-6);
        EXPECT_NEAR(lon, c.lon, 2e-6);
    }
}

TEST_F(CliSet, RemoveGpsTakesThePositionAndKeepsTheOtherGpsTags) {
    REQUIRE_EXIFTOOL();
    const struct {
        const char* fixture;
        std::map<std::string, std::string> kept;
    } cases[] = {
        {"google-pixel-le-gps.jpg", {{"GPSTimeStamp", "14:34:23"}, {"GPSDOP", "18"}}},
        {"nikon-d800-be-gps-xmp-mpf-app1-full.jpg",
         {{"GPSTimeStamp", "13:52:34"}, {"GPSSatellites", "10"}, {"GPSMapDatum", "WGS 84"}}},
    };
    const char* const removed[] = {"GPSVersionID",    "GPSLatitudeRef",     "GPSLatitude",
                                   "GPSLongitudeRef", "GPSLongitude",       "GPSAltitudeRef",
                                   "GPSAltitude",     "GPSImgDirectionRef", "GPSImgDirection"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const fs::path p = copy(c.fixture, "pic.jpg");
        const Result r = run({"set", "--remove-gps", p.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto gps = tags(p, "-GPS:all");
        for (const char* tag : removed)
            EXPECT_EQ(gps.count(tag), 0u) << tag;
        // A missing tag compares as "(missing)", so the failure shows plainly which tag went.
        for (const auto& [tag, value] : c.kept)
            EXPECT_EQ(gps.count(tag) ? gps.at(tag) : "(missing)", value) << tag;
        for (const std::string& line : info(p))
            EXPECT_FALSE(contains(line, "緯度") || contains(line, "経度")) << line;
        // Nothing outside the GPS group may change: the dumps without GPS must match the
        // fixture's.
        EXPECT_EQ(dump(p, {"[GPS]"}), dump(kFixtures / c.fixture, {"[GPS]"}));
    }
}

// The date stamp is today's, so the camera's time of day must not stay beside it: other
// programs would report an instant that never was.
TEST_F(CliSet, APositionRenewsTheGpsTimeWithTheDate) {
    REQUIRE_EXIFTOOL();
    const fs::path p = copy("google-pixel-le-gps.jpg", "pic.jpg");
    ASSERT_EQ(tags(p, "-GPS:GPSTimeStamp")["GPSTimeStamp"], "14:34:23");
    // before and after bracket the run, so the renewed instant must fall between them, to the
    // second.
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(run({"set", "--lat", "35", "--lon", "139", p.string()}).status, 0);
    const std::time_t after = std::time(nullptr);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    const std::string instant = tags(p, "-Composite:GPSDateTime")["GPSDateTime"];
    // The composite GPSDateTime reads "YYYY:MM:DD HH:MM:SSZ". All six fields must parse before
    // utc() turns them into seconds.
    ASSERT_EQ(std::sscanf(instant.c_str(), "%d:%d:%d %d:%d:%dZ", &y, &mo, &d, &h, &mi, &sec), 6)
        << instant;
    EXPECT_GE(utc(y, mo, d, h, mi, sec), before) << instant;
    EXPECT_LE(utc(y, mo, d, h, mi, sec), after) << instant;
}

// --- Text ---------------------------------------------------------------------------------------

TEST_F(CliSet, TextOptionsWriteTheirTagsAndAnEmptyTextRemovesThem) {
    REQUIRE_EXIFTOOL();
    const fs::path p = copy("canon-powershot-s40-le-thumb.jpg", "pic.jpg");
    // -o sends the result to out.jpg. Every later step edits that file.
    Result r =
        run({"set", "--title", "A title", "--artist", "Ann Artist", "--copyright-photographer",
             "Photo Co", "--copyright-editor", "Edit Co", "--comment", "日本の駅 é", "--owner",
             "Owen", "-o", (dir_ / "out.jpg").string(), p.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path out = dir_ / "out.jpg";
    auto t = tags(out, "-IFD0:all -ExifIFD:all");
    EXPECT_EQ(t["ImageDescription"], "A title");
    EXPECT_EQ(t["Artist"], "Ann Artist");
    EXPECT_EQ(t["UserComment"], "日本の駅 é");
    EXPECT_EQ(t["OwnerName"], "Owen");
    const std::vector<std::string> listing = info(out);
    for (const char* line : {"画像タイトル=A title", "アーティスト=Ann Artist",
                             "撮影著作権者/編集著作権者=Photo Co/Edit Co",
                             "ユーザーコメント=日本の駅 é", "カメラ所有者名=Owen"})
        EXPECT_NE(std::find(listing.begin(), listing.end(), line), listing.end()) << line;

    // Latin-1 fits an ASCII tag as it is.
    r = run({"set", "--title", "Café", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // -b gives the raw bytes. The accented letter is stored as a single byte, not in UTF-8.
    EXPECT_EQ(exiftool("-b -IFD0:ImageDescription " + quote(out.string())), "Caf\xE9");

    r = run({"set", "--title", "", "--artist", "", "--copyright-photographer", "",
             "--copyright-editor", "", "--comment", "", "--owner", "", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    t = tags(out, "-IFD0:all -ExifIFD:all");
    for (const char* tag : {"ImageDescription", "Artist", "Copyright", "UserComment", "OwnerName"})
        EXPECT_EQ(t.count(tag), 0u) << tag;
    // Tags that were not named, such as Make, stay.
    EXPECT_EQ(t["Make"], "Canon");
}

TEST_F(CliSet, ALineBreakInsideATextStaysInTheFileAndOnOneListingLine) {
    REQUIRE_EXIFTOOL();
    const fs::path p = copy("canon-powershot-s40-le-thumb.jpg", "pic.jpg");
    ASSERT_EQ(run({"set", "--title", "first\nsecond", p.string()}).status, 0);
    EXPECT_EQ(exiftool("-b -IFD0:ImageDescription " + quote(p.string())), "first\nsecond");
    const std::vector<std::string> listing = info(p);
    // The listing shows the line break as \x0A, so the title stays on one listing line.
    EXPECT_NE(std::find(listing.begin(), listing.end(), "画像タイトル=first\\x0Asecond"),
              listing.end());
    // No listing line consists of the second half alone, so the break did not split the line.
    EXPECT_EQ(std::find(listing.begin(), listing.end(), "second"), listing.end());
}

TEST_F(CliSet, AnEmptyTitleRemovesTheCamerasTitleAndNothingElse) {
    REQUIRE_EXIFTOOL();
    const fs::path p = copy("olympus-pen-ep3-le-thumb.jpg", "pic.jpg");
    ASSERT_EQ(tags(p, "-IFD0:ImageDescription")["ImageDescription"], "OLYMPUS DIGITAL CAMERA");
    const Result r = run({"set", "--title", "", p.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tags(p, "-IFD0:ImageDescription").count("ImageDescription"), 0u);
    // Every tag except ImageDescription must dump exactly as in the fixture.
    EXPECT_EQ(dump(p, {"ImageDescription"}),
              dump(kFixtures / "olympus-pen-ep3-le-thumb.jpg", {"ImageDescription"}));
}

TEST_F(CliSet, MultibyteTextInAsciiTagsIsWrittenWhenAllowed) {
    REQUIRE_EXIFTOOL();
    const struct {
        const char* name;
        std::string settings;
        std::vector<std::string> options;
        std::string bytes;
    } cases[] = {
        {"options, SJIS", "", {"--ambiguous", "--transcode-to", "SJIS"}, "\x93\xFA\x96\x7B"},
        {"settings file, SJIS",
         "[CONFIG]\nAmbiguous=1\nTranscodeTo=SJIS\n",
         {},
         "\x93\xFA\x96\x7B"},
        {"settings file, option wins",
         "[CONFIG]\nAmbiguous=1\nTranscodeTo=SJIS\n",
         {"--transcode-to", "UNICODE"},
         std::string("\xE5\x65\x2C\x67", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its own settings file, empty in the first.
        settings(c.settings);
        const fs::path p = copy("canon-powershot-s40-le-thumb.jpg", "pic.jpg");
        std::vector<std::string> args = {"set"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The title goes last, after any transcoding options, so the options decide the bytes it
        // is written in.
        args.insert(args.end(), {"--title", "日本", p.string()});
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(exiftool("-b -IFD0:ImageDescription " + quote(p.string())), c.bytes);
        // Only when the settings file alone chose the encoding does info, reading the same
        // settings, turn the bytes back into the title.
        if (c.options.empty()) {
            // Read with the same settings, the title comes back.
            const std::vector<std::string> listing = info(p);
            EXPECT_NE(std::find(listing.begin(), listing.end(), "画像タイトル=日本"),
                      listing.end());
        }
    }
}

// --- What stays -------------------------------------------------------------------------------

TEST_F(CliSet, ATitleChangesNothingElse) {
    REQUIRE_EXIFTOOL();
    const struct {
        const char* fixture;
        std::vector<std::string> alsoChanged;
    } cases[] = {
        {"canon-powershot-s40-le-thumb.jpg", {}},
        {"google-pixel-le-gps.jpg", {}},
        {"nikon-d800-be-gps-xmp-mpf-app1-full.jpg", {}},
        {"dji-fc6310r-le-gps-xmp.jpg", {}},
        {"olympus-pen-ep3-le-thumb.jpg", {}},
        {"nomake-be-gps-unicode-usercomment.jpg", {}},
        // The JFIF segment and its JFXX extension are not carried into an EXIF file; exiftool
        // reads the SPIFF header in the byte order of the segment before it, which is then no
        // longer the big-endian JFIF.
        {"exiftool-many-app-segments.jpg", {"[JFXX]", "[SPIFF]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const fs::path p = copy(c.fixture, "pic.jpg");
        const Result r = run({"set", "--title", "X", p.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(tags(p, "-IFD0:ImageDescription")["ImageDescription"], "X");
        // Every other tag, the GPS ones and the maker note's decoded entries included.
        std::vector<std::string> changed = c.alsoChanged;
        changed.push_back("ImageDescription");
        // The dumps leave out the tags expected to change. Everything else, the GPS group and
        // decoded maker note entries included, must match the fixture.
        EXPECT_EQ(dump(p, changed), dump(kFixtures / c.fixture, changed));
    }
    // The maker note's bytes where it points only inside itself.
    for (const char* fixture :
         {"canon-powershot-s40-le-thumb.jpg", "google-pixel-le-gps.jpg",
          "nikon-d800-be-gps-xmp-mpf-app1-full.jpg", "olympus-pen-ep3-le-thumb.jpg"}) {
        SCOPED_TRACE(fixture);
        const fs::path p = copy(fixture, "pic.jpg");
        ASSERT_EQ(run({"set", "--title", "X", p.string()}).status, 0);
        const std::string before =
            exiftool("-b -MakerNotes " + quote((kFixtures / fixture).string()));
        // Over 100 bytes, so an empty maker note on both sides cannot pass the comparison.
        EXPECT_GT(before.size(), 100u);
        EXPECT_EQ(exiftool("-b -MakerNotes " + quote(p.string())), before);
    }
}

TEST_F(CliSet, TextTagsNotGivenKeepTheirBytesPaddingAndAll) {
    REQUIRE_EXIFTOOL();
    // Cameras pad their titles with blanks; a field that was not given is not rewritten.
    for (const char* fixture :
         {"olympus-pen-ep3-le-thumb.jpg", "nikon-coolpix-p6000-le-gps-xmp.jpg",
          "ricoh-dc3z-be-latin1-copyright.jpg"}) {
        SCOPED_TRACE(fixture);
        const fs::path p = copy(fixture, "pic.jpg");
        const Result r = run({"set", "--artist", "A", "--comment", "c", p.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char* tag : {"IFD0:ImageDescription", "IFD0:Copyright", "ExifIFD:OwnerName"}) {
            // -b compares raw bytes, so trailing blanks and padding count.
            const std::string select = std::string("-b -") + tag + " ";
            EXPECT_EQ(exiftool(select + quote(p.string())),
                      exiftool(select + quote((kFixtures / fixture).string())))
                << tag;
        }
    }
}

TEST_F(CliSet, OutputGoesToAnotherFileAndTheSourceStays) {
    REQUIRE_EXIFTOOL();
    const fs::path src = copy("dji-fc6310r-le-gps-xmp.jpg", "src.jpg");
    const Bytes original = readBytes(src);
    const fs::path out = dir_ / "out.jpg";
    Result r = run({"set", "--alt", "5", "-o", out.string(), src.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readBytes(src), original);
    EXPECT_EQ(tags(out, "-GPS:GPSAltitude")["GPSAltitude"], "5");
    // The source keeps its own altitude of 289.405 m.
    EXPECT_EQ(tags(src, "-GPS:GPSAltitude")["GPSAltitude"], "289.405");

    // An existing output is replaced only when asked; a missing folder fails and creates
    // nothing.
    r = run({"set", "--alt", "7", "--output=" + out.string(), src.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "はすでにあります。上書きするには --force を付けてください")) << r.err;
    EXPECT_EQ(tags(out, "-GPS:GPSAltitude")["GPSAltitude"], "5");
    r = run({"set", "--alt", "7", "--force", "--output=" + out.string(), src.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tags(out, "-GPS:GPSAltitude")["GPSAltitude"], "7");
    r = run({"set", "--alt", "7", "-o", (dir_ / "gone/out.jpg").string(), src.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "gone/out.jpg")) << r.err;
    // The failed save leaves no folder behind.
    EXPECT_FALSE(fs::exists(dir_ / "gone"));
    EXPECT_EQ(readBytes(src), original);
}

// --- Batches and refusals ------------------------------------------------------------------------

TEST_F(CliSet, ABatchWritesTheGoodFilesAndNamesTheBadOnes) {
    REQUIRE_EXIFTOOL();
    // More files than the command saves at once, large and small, the failures among them.
    const fs::path bad = copy("malformed/no-soi-bare-tiff.jpg", "bad.jpg");
    const fs::path missing = dir_ / "missing.jpg";
    const std::vector<fs::path> good = {copy("canon-powershot-s40-le-thumb.jpg", "1.jpg"),
                                        copy("google-pixel-le-gps.jpg", "2.jpg"),
                                        copy("no-exif-jfif.jpg", "3.jpg"),
                                        copy("dji-fc6310r-le-gps-xmp.jpg", "4.jpg"),
                                        copy("google-pixel-le-gps.jpg", "5.jpg"),
                                        copy("nikon-d800-be-gps-xmp-mpf-app1-full.jpg", "6.jpg")};
    const Bytes badBytes = readBytes(bad);

    // Good files come before and after the bad and missing ones, so a failure must not stop the
    // files after it.
    const Result r = run({"set", "--lat", "12.5", "--lon", "-45.25", good[0].string(), bad.string(),
                          good[1].string(), missing.string(), good[2].string(), good[3].string(),
                          good[4].string(), good[5].string()});

    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> errors = lines(r.err);
    // Two errors in the order the files were given: the file that is not a JPEG, then the missing
    // one.
    ASSERT_EQ(errors.size(), 2u) << r.err;
    EXPECT_EQ(errors[0], "geodot-cli: " + bad.string() + ": JPEG ファイルではありません");
    EXPECT_TRUE(contains(errors[1], "geodot-cli: " + missing.string() + ": ")) << errors[1];
    EXPECT_EQ(readBytes(bad), badBytes);
    EXPECT_FALSE(fs::exists(missing));
    for (const fs::path& p : good) {
        auto gps = tags(p, "-GPS:all");
        EXPECT_EQ(gps["GPSLatitude"], "12.5") << p;
        EXPECT_EQ(gps["GPSLongitude"], "45.25") << p;
        EXPECT_EQ(gps["GPSLongitudeRef"], "W") << p;
    }
    // Files 2 and 5 are copies of the same fixture given the same edit. They may differ only in
    // the renewed GPS time stamp.
    EXPECT_TRUE(sameSaves(readBytes(good[1]), readBytes(good[4])));
}

// A file named twice in one call, also through a link, is edited again after its first save,
// as if the files were saved one after the other.
TEST_F(CliSet, AFileNamedTwiceIsSavedTwiceInTurn) {
    const fs::path p = copy("google-pixel-le-gps.jpg", "pic.jpg");
    const fs::path once = copy("google-pixel-le-gps.jpg", "once.jpg");
    // A relative link that resolves to pic.jpg within dir_.
    fs::create_symlink("pic.jpg", dir_ / "link.jpg");
    // One save of a separate copy gives the reference bytes.
    ASSERT_EQ(run({"set", "--title", "T", once.string()}).status, 0);
    const Result r = run({"set", "--title", "T", p.string(), (dir_ / "link.jpg").string(), p.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Three saves of one file, one made through the link, must equal a single save. This relies on
    // a second save of the same edit changing nothing.
    EXPECT_TRUE(readBytes(p) == readBytes(once));
    // Saving through the link keeps it a link; it is not replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.jpg"));
}

// How many descriptors of other processes are open on the file at `path`.
int openedElsewhere(const fs::path& path) {
    int count = 0;
    // The test process's own descriptors, including the one it holds on the photo, are not
    // counted.
    const std::string self = std::to_string(getpid());
    std::error_code ec;
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
        const std::string pid = process.path().filename().string();
        // Only numeric /proc entries are processes.
        if (pid == self || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // Errors go to ec and are ignored: processes that end during the scan, or descriptors that
        // cannot be read, simply do not count. A match needs the link text to equal `path`
        // exactly, so `path` must be in the form the kernel reports.
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", ec))
            count += fs::read_symlink(fd.path(), ec) == path;
    }
    return count;
}

// Whether a photo is saved over depends on what it holds when the save comes, not on its time
// or its inode. The test holds the lock saves take on the photo: the command reads and edits
// it, then waits at the lock with the photo open a second time. The photo is changed then, and
// the lock let go.
TEST_F(CliSet, SavingOverAPhotoDependsOnWhetherItsContentChangedMeanwhile) {
    // Copying to a new name and then renaming it swaps in a new file at the same path, as a save
    // by another program would.
    const auto replaceWith = [](const fs::path& p, const fs::path& with) {
        fs::copy_file(with, p.string() + ".new");
        fs::rename(p.string() + ".new", p);
    };
    const fs::path fixture = kFixtures / "google-pixel-le-gps.jpg";
    const struct {
        const char* what;
        std::function<void(const fs::path&)> change;
        const char* refusal; // nullptr: saved
    } cases[] = {
        {"touched", [](const fs::path& p) { fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(30)); },
         nullptr},
        {"replaced by an identical copy", [&](const fs::path& p) { replaceWith(p, fixture); },
         nullptr},
        {"replaced by another photo",
         [&](const fs::path& p) { replaceWith(p, kFixtures / "no-exif-jfif.jpg"); },
         "開いた後でほかのプログラムに変更されています。再読み込みするか、別名で保存してください"},
        {"deleted", [](const fs::path& p) { fs::remove(p); },
         "ファイルが見つかりません (No such file or directory)。別名で保存してください"},
    };
    const fs::path expected = copy("google-pixel-le-gps.jpg", "expected.jpg");
    ASSERT_EQ(run({"set", "--alt", "12", expected.string()}).status, 0);
    // Saved over, or to -o naming the photo itself: the same file, the same check.
    for (const bool throughOutput : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (throughOutput ? ", -o naming the photo" : ""));
            const fs::path p = copy("google-pixel-le-gps.jpg", "photo.jpg");
            // Holding the exclusive lock first makes the command stop at the lock with its edit
            // ready.
            const int held = open(p.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(flock(held, LOCK_EX), 0);
            auto command = std::async(std::launch::async, [&] {
                if (throughOutput)
                    return run({"set", "--alt", "12", "--force", "-o", p.string(), p.string()});
                return run({"set", "--alt", "12", p.string()});
            });
            bool reached = false;
            // Up to 800 × 10 ms = 8 s of polling until the command has the photo open twice: its
            // first read and its wait at the lock.
            for (int tries = 0; tries < 800 && !reached; ++tries) {
                reached = openedElsewhere(p) >= 2;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // The change happens while the command still waits. Closing the descriptor then
            // releases the lock.
            c.change(p);
            close(held);
            const Result r = command.get();
            // Checked only after get(), so the command thread is always joined before the test can
            // stop.
            ASSERT_TRUE(reached) << r.err;

            const bool refused = contains(r.err, "geodot-cli: " + p.string() + ": ");
            EXPECT_EQ(r.status, c.refusal ? 1 : 0) << r.err;
            if (c.refusal) {
                EXPECT_TRUE(refused && contains(r.err, c.refusal)) << r.err;
                // After a refusal, whatever stands at the path must be the replacing photo. In the
                // deleted case no file may appear with other content.
                if (fs::exists(p)) {
                    EXPECT_TRUE(readBytes(p) == readBytes(kFixtures / "no-exif-jfif.jpg"));
                }
            } else {
                EXPECT_FALSE(refused) << r.err;
                // Saved cases equal the reference made with --alt 12, apart from the renewed GPS
                // time stamp.
                EXPECT_TRUE(sameSaves(readBytes(p), readBytes(expected)));
            }
            std::error_code ec;
            fs::remove(p, ec);
            // A temporary or .new file left behind would make the count higher.
            EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3)
                << "config, stderr.txt and the expected photo only";
        }
    }
}

TEST_F(CliSet, RefusedEditsLeaveTheFileUntouched) {
    const struct {
        const char* fixture;
        std::vector<std::string> options;
        const char* message;
    } cases[] = {
        // No position to add to: the tool does not invent one.
        {"canon-powershot-s40-le-thumb.jpg", {"--alt", "5"}, "GPS の位置がありません"},
        {"canon-powershot-s40-le-thumb.jpg", {"--direction", "10"}, "GPS の位置がありません"},
        {"canon-powershot-s40-le-thumb.jpg", {"--no-direction"}, "GPS の位置がありません"},
        {"no-exif-jfif.jpg", {"--area", "Kyoto"}, "GPS の位置がありません"},
        {"canon-eos40d-gimp-le-gps-versiononly.jpg", {"--alt", "5"}, "GPS の位置がありません"},
        // Beyond U+00FF in an ASCII tag.
        {"canon-powershot-s40-le-thumb.jpg", {"--title", "日本"}, "画像タイトル (#010E)"},
        {"olympus-pen-ep3-le-thumb.jpg", {"--artist", "Zoë Ωmega"}, "アーティスト (#013B)"},
        {"canon-powershot-s40-le-thumb.jpg", {"--copyright-editor", "編集"}, "著作権者 (#8298)"},
        {"google-pixel-le-gps.jpg",
         {"--owner", "所有者", "--title", "ok"},
         "カメラ所有者名 (#A430)"},
        // Numbers the file cannot hold.
        {"dji-fc6310r-le-gps-xmp.jpg", {"--alt", "-1e12"}, "高度"},
    };
    for (const auto& c : cases) {
        // options[0] names the case in the trace.
        SCOPED_TRACE(std::string(c.fixture) + " " + c.options[0]);
        const fs::path p = copy(c.fixture, "pic.jpg");
        const Bytes before = readBytes(p);
        std::vector<std::string> args = {"set"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(p.string());
        const Result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, p.string())) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_EQ(readBytes(p), before);
        // No temporary file may remain after a refusal.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3)
            << "config, stderr.txt and the picture only";
    }
}

TEST_F(CliSet, UsageErrorsExitWithTwoAndTouchNothing) {
    const struct {
        std::vector<std::string> options; // the picture is added after them
        const char* message;
    } cases[] = {
        {{"--lat", "1"}, "--lat と --lon は組にして指定します"},
        {{"--lon", "1"}, "--lat と --lon は組にして指定します"},
        {{"--lat", "91", "--lon", "0"}, "--lat は -90 から 90 の範囲で指定します"},
        {{"--lat", "-90.000001", "--lon", "0"}, "--lat は -90 から"},
        {{"--lat", "0", "--lon", "-180.5"}, "--lon は -180 から 180 の範囲で指定します"},
        {{"--lat", "nan", "--lon", "0"}, "--lat: 「nan」は数値ではありません"},
        {{"--lat", "1,5", "--lon", "0"}, "--lat"},
        {{"--alt", "inf"}, "--alt"},
        {{"-o", "x.jpg", "other.jpg"}, "-o はファイルを 1 つだけ"},
        {{"--bogus"}, "不明なオプション --bogus"},
        {{"--remove-gps", "--lat", "1", "--lon", "2"}, "--remove-gps はほかの GPS オプションと"},
        {{"--remove-gps", "--area", "x"}, "--remove-gps はほかの GPS オプションと"},
        {{"--direction", "1", "--no-direction"}, "同時に指定できません"},
        {{"--transcode-to", "KOI8"}, "不明な文字コード「KOI8」"},
        {{"--keep-time=1"}, "--keep-time は値を取りません"},
        {{"--title"}, "--title には値が必要です"}, // the picture becomes the title: no file
        // A position that cannot be read says why.
        {{"--position", "hello"}, "--position: 位置として読み取れません"},
        {{"--position", "95, 10"}, "--position: 緯度 95 は -90 から 90 の範囲外です"},
        {{"--position", "35.6"}, "--position: 緯度と経度の両方が必要です"},
        {{"--position", "35.6, 139.7", "--lat", "1", "--lon", "2"},
         "--position は --lat、--lon と一緒に指定できません"},
        {{"--lon", "2", "--position", "35.6, 139.7"}, "--position は --lat、--lon と"},
        {{"--remove-gps", "--position", "35.6, 139.7"}, "--remove-gps はほかの GPS オプションと"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.message);
        const fs::path p = copy("google-pixel-le-gps.jpg", "pic.jpg");
        const Bytes before = readBytes(p);
        std::vector<std::string> args = {"set"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The --title case gets no path at all, so only the missing value can be at fault.
        if (c.options[0] != "--title")
            args.push_back(p.string());
        const Result r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(contains(r.err, "geodot-cli set: ")) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_TRUE(contains(r.err, "使い方は geodot-cli --help で表示します")) << r.err;
        EXPECT_EQ(readBytes(p), before);
        // The -o case must not create x.jpg.
        EXPECT_FALSE(fs::exists(dir_ / "x.jpg"));
    }
    // set with no file and no options is also a usage error.
    EXPECT_EQ(run({"set"}).status, 2);
}

// --- Settings and engine options
// ------------------------------------------------------------------

TEST_F(CliSet, TheSettingsFileDecidesWhetherBytesAfterTheImageStay) {
    const Bytes source = readBytes(kFixtures / "canon-powershot-s40-le-thumb.jpg");
    // The fixture ends with the end-of-image marker, so the trailer added next lies after it.
    ASSERT_EQ(Bytes(source.end() - 2, source.end()), (Bytes{0xFF, 0xD9}));
    // Twenty bytes of trailer, including a start-of-image marker, so a reader that looked for
    // markers there would find one.
    const Bytes trailer = {'T', 'R', 'A', 'I', 'L', 'E', 'R', 0,    1,    2,
                           3,   4,   5,   6,   7,   8,   9,   0xFF, 0xD8, 0};
    Bytes withTrailer = source;
    withTrailer.insert(withTrailer.end(), trailer.begin(), trailer.end());

    const struct {
        const char* settings;
        const char* option; // nullptr: none
        bool kept;
    } cases[] = {
        {"", nullptr, true},
        {"[CONFIG]\nAfterEOI=0\n", nullptr, false},
        {"[CONFIG]\nAfterEOI=0x0\n", nullptr, false},
        {"[config]\naftereoi=0\n", nullptr, false},
        {"[CONFIG]\nAfterEOI=1\n", nullptr, true},
        {"[CONFIG]\nAfterEOI=0\n", "--after-eoi", true},
        {"[CONFIG]\nAfterEOI=1\n", "--no-after-eoi", false},
        {"", "--no-after-eoi", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.settings) + (c.option ? c.option : ""));
        settings(c.settings);
        const fs::path p = dir_ / "pic.jpg";
        writeBytes(p, withTrailer);
        std::vector<std::string> args = {"set", "--title", "X"};
        if (c.option)
            args.push_back(c.option);
        args.push_back(p.string());
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes out = readBytes(p);
        ASSERT_GT(out.size(), trailer.size() + 2);
        Bytes endAndTrailer = {0xFF, 0xD9};
        endAndTrailer.insert(endAndTrailer.end(), trailer.begin(), trailer.end());
        // When the trailer is kept, the file ends with the image's end marker followed by the
        // trailer exactly.
        if (c.kept)
            EXPECT_EQ(
                Bytes(out.end() - static_cast<std::ptrdiff_t>(endAndTrailer.size()), out.end()),
                endAndTrailer);
        else
            EXPECT_EQ(Bytes(out.end() - 4, out.end()), (Bytes{0xC8, 0xD9, 0xFF, 0xD9}));
    }
}

TEST_F(CliSet, KeepTimeStampsTheSavedFileWithThePicturesDate) {
    // The Canon file's DateTime is 2003:12:14 12:01:44; the JFIF file has no dates at all and so
    // keeps its own time, to the second. Rule strings stand in for zone names.
    const std::time_t canon = utc(2003, 12, 14, 12, 1, 44);
    const std::time_t own = utc(2001, 2, 3, 4, 5, 6);
    const struct {
        const char* fixture;
        const char* tz;
        const char* settings;
        bool option;
        std::time_t expected;
    } cases[] = {
        {"canon-powershot-s40-le-thumb.jpg", "UTC0", "", true, canon},
        {"canon-powershot-s40-le-thumb.jpg", "JST-9", "", true, canon - 9 * 3600},
        {"canon-powershot-s40-le-thumb.jpg", "EST5EDT,M3.2.0,M11.1.0",
         "[CONFIG]\nTimestampOriginal=1\n", false, canon + 5 * 3600},
        {"no-exif-jfif.jpg", "CET-1CEST,M3.5.0,M10.5.0/3", "", true, own},
        {"nikon-d800-be-gps-xmp-mpf-app1-full.jpg", "UTC0", "", true,
         utc(2012, 10, 31, 14, 52, 33)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + c.tz);
        settings(c.settings);
        const fs::path p = copy(c.fixture, "pic.jpg");
        // UTIME_OMIT leaves the access time alone. The modification time becomes own + 0.7 s,
        // which a file without dates must keep.
        const timespec times[2] = {{0, UTIME_OMIT}, {own, 700000000}};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
        std::vector<std::string> args = {"set", "--title", "X", p.string()};
        if (c.option)
            args.insert(args.begin() + 1, "--keep-time");
        // The rule is quoted because run() passes it through the shell.
        const Result r = run(args, std::string("TZ=") + quote(c.tz));
        ASSERT_EQ(r.status, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, c.expected);
    }
    // A picture without dates keeps its own time exactly, also in the hour that repeats when
    // summer time ends (local time alone cannot tell its two moments apart).
    {
        settings("");
        const fs::path p = copy("no-exif-jfif.jpg", "pic.jpg");
        // The first of the two instants that both read 02:30 local when summer time ends. Keeping
        // it proves the time is carried over exactly, not rebuilt from local time.
        const std::time_t firstOfTwo = utc(2023, 10, 29, 0, 30, 0); // 02:30 CEST
        const timespec times[2] = {{0, UTIME_OMIT}, {firstOfTwo, 250000000}};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
        const Result r = run({"set", "--keep-time", "--title", "X", p.string()},
                             std::string("TZ=") + quote("CET-1CEST,M3.5.0,M10.5.0/3"));
        ASSERT_EQ(r.status, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, firstOfTwo);
        // Nanoseconds are kept as well.
        EXPECT_EQ(st.st_mtim.tv_nsec, 250000000);
    }
    // Without the option the saved file is new.
    settings("");
    const fs::path p = copy("canon-powershot-s40-le-thumb.jpg", "pic.jpg");
    const timespec times[2] = {{0, UTIME_OMIT}, {own, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    const std::time_t start = std::time(nullptr);
    ASSERT_EQ(run({"set", "--title", "X", p.string()}).status, 0);
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // start − 1 allows for the run beginning just before a second boundary.
    EXPECT_GE(st.st_mtim.tv_sec, start - 1);
}

TEST_F(CliSet, TheSameEditOnTwoCopiesGivesTheSameBytes) {
    for (const char* fixture : {"dji-fc6310r-le-gps-xmp.jpg", "no-exif-jfif.jpg",
                                "nikon-d800-be-gps-xmp-mpf-app1-full.jpg"}) {
        SCOPED_TRACE(fixture);
        const fs::path a = copy(fixture, "a.jpg"), b = copy(fixture, "b.jpg");
        const std::vector<std::string> options = {
            "set",     "--lat", "-10.5",  "--lon", "20.25",     "--alt",   "-3",
            "--title", "T",     "--area", "場所",  "--comment", "コメント"};
        std::vector<std::string> args = options;
        args.push_back(a.string());
        ASSERT_EQ(run(args).status, 0);
        args.back() = b.string();
        ASSERT_EQ(run(args).status, 0);
        // Copies of one fixture given one edit differ at most in the renewed GPS time stamp.
        EXPECT_TRUE(sameSaves(readBytes(a), readBytes(b)));
    }
}

// --- Saving saved files, directions, multi-picture files ---------------------------------------

// Saving a saved file again with the same request gives the same bytes: what is kept after the
// maker note does not accumulate the zeroed leftovers of earlier saves.
TEST_F(CliSet, SavingASavedFileAgainChangesNothing) {
    for (const char* fixture : {"canon-powershot-s40-le-thumb.jpg", "google-pixel-le-gps.jpg",
                                "dji-fc6310r-le-gps-xmp.jpg"}) {
        SCOPED_TRACE(fixture);
        const fs::path p = copy(fixture, "pic.jpg");
        ASSERT_EQ(run({"set", "--title", "T", p.string()}).status, 0);
        const Bytes once = readBytes(p);
        ASSERT_EQ(run({"set", "--title", "T", p.string()}).status, 0);
        const Bytes twice = readBytes(p);
        EXPECT_EQ(twice.size(), once.size());
        // Byte for byte, with no leftovers building up between saves.
        EXPECT_TRUE(twice == once);
    }
}

// A GPS edit that leaves the direction alone keeps it magnetic: the Nikon file's 100.53°
// magnetic does not become 100.53° true when only the place name is set.
TEST_F(CliSet, AGpsEditKeepsAMagneticDirection) {
    REQUIRE_EXIFTOOL();
    const fs::path p = copy("nikon-d800-be-gps-xmp-mpf-app1-full.jpg", "pic.jpg");
    // The fixture's direction is magnetic to begin with; otherwise the check after the edit would
    // prove nothing.
    ASSERT_EQ(tags(p, "-GPS:all")["GPSImgDirectionRef"], "M");
    ASSERT_EQ(run({"set", "--area", "Salzburg", p.string()}).status, 0);
    auto gps = tags(p, "-GPS:all");
    EXPECT_EQ(gps["GPSImgDirectionRef"], "M");
    EXPECT_EQ(gps["GPSImgDirection"], "100.53");
}

// A copy of `first` with an MPF segment behind its EXIF segment whose index lists `second`,
// appended after the first picture, as cameras store a large preview or a depth map.
Bytes withSecondPicture(const Bytes& first, const Bytes& second) {
    // A segment's length field, big-endian after its marker, counts itself but not the marker. The
    // next segment therefore starts at p + 2 + length.
    auto segmentEnd = [&](std::size_t p) { return p + 2 + (first[p + 2] << 8 | first[p + 3]); };
    std::size_t p = 2;
    // Starting after the start-of-image marker, this steps segment by segment to the first APP1.
    // `first` must have one before its image data.
    while (!(first[p] == 0xFF && first[p + 1] == 0xE1))
        p = segmentEnd(p);
    const std::size_t insertAt = segmentEnd(p);
    // The MPF segment is 90 bytes: marker 2, length 2, "MPF\0" 4, TIFF header 8, entry count 2,
    // three entries 36, next-IFD offset 4, and two 16-byte picture entries 32. It fits one length
    // byte, as 88.
    constexpr std::uint32_t kSegment = 2 + 2 + 4 + 8 + 2 + 3 * 12 + 4 + 2 * 16;
    const auto total = static_cast<std::uint32_t>(first.size() + kSegment);
    // The marker, length and "MPF\0" take 8 bytes, so the TIFF header starts 8 bytes into the
    // segment. MPF offsets count from there.
    const auto header = static_cast<std::uint32_t>(insertAt + 8); // the MPF offsets count from here
    // A little-endian TIFF header whose first IFD starts 8 bytes in, right after it.
    Bytes seg = {0xFF, 0xE2, 0, kSegment - 2, 'M', 'P', 'F', 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](std::uint16_t v) {
        seg.insert(seg.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    };
    auto u32 = [&](std::uint32_t v) { u16(std::uint16_t(v)), u16(std::uint16_t(v >> 16)); };
    u16(3);
    // Three entries: the version as four characters, the picture count as one LONG of 2, and the
    // 32-byte picture list. That list sits at 8 + 2 + 36 + 4 = 50 from the header, straight after
    // this IFD.
    u16(0xB000), u16(7), u32(4), seg.insert(seg.end(), {'0', '1', '0', '0'});
    u16(0xB001), u16(4), u32(1), u32(2);
    u16(0xB002), u16(7), u32(32), u32(8 + 2 + 3 * 12 + 4);
    u32(0);
    // The first picture is the whole file with the new segment, at offset 0.
    u32(0x20030000), u32(total), u32(0), u16(0), u16(0);
    // The second picture follows at offset total − header, measured from the MPF header as the
    // format requires.
    u32(0x00010001), u32(static_cast<std::uint32_t>(second.size())), u32(total - header), u16(0),
        u16(0);
    Bytes out(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(insertAt));
    out.insert(out.end(), seg.begin(), seg.end());
    out.insert(out.end(), first.begin() + static_cast<std::ptrdiff_t>(insertAt), first.end());
    // The second picture is appended right after the first, so its offset is `total` from the
    // file's start.
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

// The comment segment a save adds goes right behind the EXIF block, so the second picture of a
// multi-picture file stays where the MPF index says (relative to the index).
TEST_F(CliSet, TheMultiPictureIndexStillFindsTheSecondPicture) {
    REQUIRE_EXIFTOOL();
    const Bytes second = readBytes(kFixtures / "no-exif-jfif.jpg");
    const fs::path p = dir_ / "pic.jpg";
    writeBytes(p, withSecondPicture(readBytes(kFixtures / "olympus-pen-ep3-le-thumb.jpg"), second));
    const std::string extract = "-b -MPImage2:PreviewImage " + quote(p.string());
    // Before the edit, exiftool must already find the second picture through the index; otherwise
    // the check after the save would prove nothing.
    ASSERT_EQ(exiftool(extract), std::string(second.begin(), second.end()));
    ASSERT_EQ(run({"set", "--title", "X", p.string()}).status, 0);
    // After the save the same bytes come back. A segment added before the MPF index, or between it
    // and the second picture, would break the offset.
    EXPECT_TRUE(exiftool(extract) == std::string(second.begin(), second.end()));
}

} // namespace
