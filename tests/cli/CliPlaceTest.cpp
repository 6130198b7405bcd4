// Place names and altitudes from the map services, as geodot-cli set and geotag ask for them:
// against a stand-in for the services on 127.0.0.1, read back with exiftool.
#include <gtest/gtest.h>

#include "cli/CliFixture.h"

#include "support/JpegBuilder.h"
#include "support/StandInServer.h"

#include <chrono>
#include <cmath>
#include <optional>

namespace {

using namespace testsupport;
using Reply = StandInServer::Reply;

// Paths the local server answers the reverse geocoder, elevation and Nominatim requests at.
// services() builds the first two into the settings file from these same strings, and requestsTo()
// counts requests by them, so a change here changes both sides together.
constexpr const char* kReversePath = "/reverse-geocoder/LonLatToAddress";
constexpr const char* kElevationPath = "/dem/getelevation.php";
constexpr const char* kNominatimReversePath = "/nominatim/reverse";

// Five places the stand-in reverse geocoder knows, by municipality code and 町字, with the name
// the program makes of them.
const struct Town {
    // lat and lon are the place's centre. code and town are what the reverse answer carries as
    // muniCd and lv01Nm. name is the full place name the program is expected to write into
    // GPSAreaInformation.
    double lat, lon;
    const char* code;
    const char* town;
    const char* name;
} kTowns[] = {
    {35.681236, 139.767125, "13101", "丸の内一丁目", "東京都千代田区丸の内一丁目"},
    {34.686316, 135.519711, "27128", "本町一丁目", "大阪府大阪市中央区本町一丁目"},
    {35.011564, 135.768149, "26104", "寺町", "京都府京都市中京区寺町"},
    {43.062096, 141.354376, "01101", "北一条西二丁目", "北海道札幌市中央区北一条西二丁目"},
    {33.590355, 130.401716, "40133", "天神一丁目", "福岡県福岡市中央区天神一丁目"},
};
// The first town. Tests that need only one known place use it, and the first test places its photo
// 0.001° north of it.
const Town& kTokyo = kTowns[0];

// At sea off Japan: GSI answers {} there.
constexpr double kSeaLat = 33.0, kSeaLon = 140.5;

// The GSI reverse geocoder's answer at a position: the town within about a kilometre, else {}.
Reply reverseAnswer(const StandInServer::Request& request) {
    // A request without lat or lon parses as NaN. Every comparison with NaN is false, so such a
    // request matches no town and falls through to the empty answer.
    const double lat = std::stod(request.param("lat").value_or("nan"));
    const double lon = std::stod(request.param("lon").value_or("nan"));
    // A town matches when both coordinates lie within 0.01° of it. The five towns are hundreds of
    // kilometres apart, so at most one can match. For example, latitude 35.682236 is 0.001 from
    // Tokyo's 35.681236 and still gets Tokyo's answer.
    for (const Town& t : kTowns)
        if (std::fabs(lat - t.lat) < 0.01 && std::fabs(lon - t.lon) < 0.01)
            return Reply::Ok(std::string("{\"results\":{\"muniCd\":\"") + t.code + "\",\"lv01Nm\":\"" +
                             t.town + "\"}}");
    // The same empty object the sea position gets, which the program must read as "no name known
    // here".
    return Reply::Ok("{}");
}

// DMS rationals of a coordinate, in millionths of a degree.
Bytes degrees(const TiffBuilder& t, double value) {
    // The whole value goes into the degrees rational as millionths, with minutes and seconds
    // written as 0/1. For example, 35.681236 becomes 35681236/1000000. The sign is dropped because
    // the hemisphere goes into its own reference tag.
    return t.rational(static_cast<std::uint32_t>(std::llround(std::fabs(value) * 1e6)), 1000000) +
           t.rational(0, 1) + t.rational(0, 1);
}

// A position of nullopt gives a file with no GPS IFD at all. An area or an altitude is written
// only when a position is also given, because both live in the GPS IFD.
struct PhotoSpec {
    std::optional<std::pair<double, double>> position;
    std::string dateTimeOriginal; // "" for none
    std::string area;             // "" for none
    bool altitude = false;        // 150 m above sea level
};

// Each IFD is added only when a field needs it. A spec with no date and no position therefore
// yields IFD0 alone inside the EXIF APP1 segment of a minimal JPEG.
Bytes photoBytes(const PhotoSpec& spec) {
    TiffBuilder t;
    const int ifd0 = t.addIfd();
    if (!spec.dateTimeOriginal.empty()) {
        const int exif = t.addIfd();
        // 0x8769 is the EXIF pointer from IFD0 to the Exif IFD. 0x9003 is DateTimeOriginal, type
        // ASCII, and its count includes the terminating NUL.
        t.pointer(ifd0, 0x8769, exif);
        t.entry(exif, 0x9003, 2, static_cast<std::uint32_t>(spec.dateTimeOriginal.size() + 1),
                ascii(spec.dateTimeOriginal));
    }
    if (spec.position) {
        const int gps = t.addIfd();
        // 0x8825 points IFD0 at the GPS IFD. Tags 0x00 to 0x06 are the version, then latitude
        // reference and value, longitude reference and value, and altitude reference and value.
        t.pointer(ifd0, 0x8825, gps);
        const auto [lat, lon] = *spec.position;
        t.entry(gps, 0x00, 1, 4, {2, 3, 0, 0});
        t.entry(gps, 0x01, 2, 2, ascii(lat < 0 ? "S" : "N"));
        t.entry(gps, 0x02, 5, 3, degrees(t, lat));
        t.entry(gps, 0x03, 2, 2, ascii(lon < 0 ? "W" : "E"));
        t.entry(gps, 0x04, 5, 3, degrees(t, lon));
        if (spec.altitude) {
            // Reference 0 means above sea level. 15000/100 is the 150 m that the tests expect to
            // remain when no map height is asked for or none is found.
            t.entry(gps, 0x05, 1, 1, {0});
            t.entry(gps, 0x06, 5, 1, t.rational(15000, 100));
        }
        // GPSAreaInformation has type UNDEFINED. It starts with an 8-byte character code, "ASCII"
        // plus three NULs, so the count is 8 plus the text length: "Kyoto" gives 13.
        if (!spec.area.empty())
            t.entry(gps, 0x1C, 7, static_cast<std::uint32_t>(8 + spec.area.size()),
                    text("ASCII") + Bytes{0, 0, 0} + text(spec.area));
    }
    return jpeg(exifApp1(t.build()));
}

class CliPlace : public CliFixture {
  protected:
    // Default answers for every test: the reverse geocoder answers per request through
    // reverseAnswer, elevation is always 3.2 m, and Nominatim always errors, so a position GSI
    // does not know ends with no name. Tests may replace any answer afterwards, since a later
    // answer for a path wins.
    void SetUp() override {
        CliFixture::SetUp();
        server_.answer(kReversePath, StandInServer::Handler(reverseAnswer));
        server_.answer(kElevationPath, Reply::Ok(R"({"elevation":3.2,"hsrc":"5m（レーザ）"})"));
        server_.answer(kNominatimReversePath, Reply::Ok(R"({"error":"Unable to geocode"})"));
        services();
    }

    // The settings file: the services at the stand-in, with `more` lines of section CONFIG
    // after them (a later key wins).
    void services(const std::string& more = "") const {
        const std::string a = server_.address();
        // /search is written but nothing answers it here. Keys in `more` come after the service
        // lines, so for example "ElevationURL=\n" turns the elevation service off for that run.
        settings("[CONFIG]\nAddressSearchURL=" + a + "/search\nReverseGeocoderURL=" + a + kReversePath +
                 "\nElevationURL=" + a + kElevationPath + "\nNominatimURL=" + a + "/nominatim\n" + more);
    }

    // Writing over an existing file of the same name lets a loop reuse "photo.jpg" for each case
    // with fresh contents.
    fs::path photo(const std::string& name, const PhotoSpec& spec) const {
        const fs::path p = dir_ / name;
        writeBytes(p, photoBytes(spec));
        return p;
    }

    // A tag the file lacks has no key in the map: count() is 0 and at() throws. The tests use that
    // to tell "removed" from "empty".
    static std::map<std::string, std::string> gps(const fs::path& p) {
        return tags(p, "-GPSAreaInformation -GPSAltitude -GPSAltitudeRef -GPSLatitude -GPSLongitude");
    }
    // The five XMP place fields. Tests compare whole maps, so an empty map means none of the five
    // is present.
    static std::map<std::string, std::string> xmpPlace(const fs::path& p) {
        return tags(p, "-XMP-photoshop:State -XMP-photoshop:City -XMP-iptcCore:Location "
                       "-XMP-photoshop:Country -XMP-iptcCore:CountryCode");
    }

    // Records every request it receives and answers each path with the latest answer set for it.
    // Forgetting requests does not drop the answers.
    StandInServer server_;
};

TEST_F(CliPlace, SetAsksForThePositionTheFileHasAfterTheOtherOptionsAndWritesTheAnswers) {
    REQUIRE_EXIFTOOL();
    const struct {
        const char* what;
        std::vector<std::string> options;
        const char* area;     // GPSAreaInformation afterwards
        const char* altitude; // GPSAltitude afterwards, as exiftool -n signs it by its reference
        const char* altitudeRef;
        const char* elevationBody;
        std::size_t nameRequests, heightRequests;
    } cases[] = {
        {"a place name from the position given",
         {"--lat", "35.681236", "--lon", "139.767125", "--area-from-position"},
         kTokyo.name, "150", "0", nullptr, 1, 0},
        {"the ground's height at the file's own position",
         {"--alt-from-map"}, "Kyoto", "3.2", "0", nullptr, 0, 1},
        {"a height below sea level",
         {"--alt-from-map"}, "Kyoto", "-1.25", "1", R"({"elevation":-1.25,"hsrc":"5m（写真測量）"})", 0, 1},
        {"both at once",
         {"--area-from-position", "--alt-from-map"}, kTokyo.name, "3.2", "0", nullptr, 1, 1},
    };
    // Each case clears the recorded requests and removes dir_/cache. Otherwise an answer kept from
    // an earlier case could satisfy the lookup with no request, and the counts below would be
    // wrong.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server_.forgetRequests();
        fs::remove_all(dir_ / "cache");
        // Cases without their own body get the default 3.2 m again. Without this, the negative
        // answer set by the third case would carry over into the fourth.
        server_.answer(kElevationPath,
                       Reply::Ok(c.elevationBody ? c.elevationBody : R"({"elevation":3.2,"hsrc":"5m（レーザ）"})"));
        // The file lies a little away from where --lat and --lon put it.
        const fs::path p =
            photo("photo.jpg", {std::pair{kTokyo.lat + 0.001, kTokyo.lon}, "", "Kyoto", true});
        // Kept so the image data can be compared after the edit: only metadata may change.
        const Bytes before = readBytes(p);
        std::vector<std::string> args = {"set"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(p.string());
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");

        const auto names = server_.requestsTo(kReversePath);
        const auto heights = server_.requestsTo(kElevationPath);
        ASSERT_EQ(names.size(), c.nameRequests);
        ASSERT_EQ(heights.size(), c.heightRequests);
        // With --lat and --lon the requests must use the given latitude. Otherwise they use the
        // file's own, which photo() placed 0.001° north: 35.681236 + 0.001 = 35.682236. The
        // longitude is the same in both cases.
        const std::string lat = c.options[0] == "--lat" ? "35.681236" : "35.682236";
        for (const auto& request : names) {
            EXPECT_EQ(request.param("lat"), lat);
            EXPECT_EQ(request.param("lon"), "139.767125");
        }
        for (const auto& request : heights) {
            EXPECT_EQ(request.param("lat"), lat);
            EXPECT_EQ(request.param("lon"), "139.767125");
            EXPECT_EQ(request.param("outtype"), "JSON");
        }
        // Every request, the uncounted ones included, must carry the program's User-Agent.
        for (const auto& request : server_.requests())
            EXPECT_TRUE(request.header("User-Agent").starts_with("geodot/0.2.3a (+"))
                << request.header("User-Agent");

        const auto after = gps(p);
        // When a field is not asked for, it keeps what photo() wrote: "Kyoto" and 150 m. The third
        // case gets a height of -1.25 from the map, stored as 1.25 with reference 1.
        EXPECT_EQ(after.at("GPSAreaInformation"), c.area);
        EXPECT_EQ(after.at("GPSAltitude"), c.altitude);
        EXPECT_EQ(after.at("GPSAltitudeRef"), c.altitudeRef);
        // The position itself is not rewritten by the lookup. The file keeps the latitude the
        // requests were made for.
        EXPECT_NEAR(std::stod(after.at("GPSLatitude")), std::stod(lat), 1e-6);
        EXPECT_EQ(imageData(readBytes(p)), imageData(before));
        // What was filled in is said, the height as the ground's with how it was measured.
        if (c.heightRequests) {
            EXPECT_TRUE(contains(r.out, "(地表の標高, 5m（")) << r.out;
        }
        if (c.nameRequests) {
            EXPECT_TRUE(contains(r.out, std::string("測位地点の名称=") + kTokyo.name)) << r.out;
        }
    }
}

TEST_F(CliPlace, ThePlacesPartsGoIntoXmpWhenAskedOrSetAndGoAgainWithTheLocation) {
    REQUIRE_EXIFTOOL();
    const std::map<std::string, std::string> place = {{"State", "東京都"},
                                                      {"City", "千代田区"},
                                                      {"Location", "丸の内一丁目"},
                                                      {"Country", "日本"},
                                                      {"CountryCode", "JP"}};
    const struct {
        const char* fixture;
        const char* option; // nullptr: none
        const char* setting;
        bool written;
    } cases[] = {
        {"google-pixel-le-gps.jpg", "--xmp-place", "0", true},
        {"nikon-coolpix-p6000-le-gps-xmp.jpg", "--xmp-place", "0", true},
        {"nikon-coolpix-p6000-le-gps-xmp.jpg", nullptr, "1", true},
        {"google-pixel-le-gps.jpg", nullptr, "1", true},
        {"nikon-coolpix-p6000-le-gps-xmp.jpg", "--no-xmp-place", "1", false},
        {"google-pixel-le-gps.jpg", nullptr, "0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + (c.option ? c.option : "") + " XmpPlaceFields=" + c.setting);
        // The settings are rewritten for each case. The option overrides the setting both ways:
        // --xmp-place with 0 writes the fields, --no-xmp-place with 1 does not, and with neither
        // option the setting decides.
        services(std::string("XmpPlaceFields=") + c.setting + "\n");
        const fs::path p = copy(c.fixture, "photo.jpg");
        const Bytes before = readBytes(p);
        // For cases that do not write XMP, the place fields must stay exactly as the fixture had
        // them, whether or not it had any.
        const auto xmpBefore = xmpPlace(p);
        std::vector<std::string> args = {"set", "--lat", "35.681236", "--lon", "139.767125",
                                         "--area-from-position"};
        if (c.option)
            args.push_back(c.option);
        args.push_back(p.string());
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(gps(p).at("GPSAreaInformation"), kTokyo.name);
        EXPECT_EQ(xmpPlace(p), c.written ? place : xmpBefore);
        EXPECT_EQ(imageData(readBytes(p)), imageData(before));

        // --remove-location must take the area and every XMP place field with it, whether this run
        // wrote them or the file already had them, and still leave the image data alone.
        ASSERT_EQ(run({"set", "--remove-location", p.string()}).status, 0);
        EXPECT_TRUE(xmpPlace(p).empty());
        EXPECT_EQ(gps(p).count("GPSAreaInformation"), 0u);
        EXPECT_EQ(imageData(readBytes(p)), imageData(before));
    }
}

TEST_F(CliPlace, WhatTheServicesDoNotKnowIsLeftAsItWasAndTheRestIsSaved) {
    REQUIRE_EXIFTOOL();
    // "-----" in place of a number means the service has no height here. The program must treat it
    // as missing data, not fail and not write a number.
    server_.answer(kElevationPath, Reply::Ok(R"({"elevation":"-----","hsrc":"-----"})"));
    const fs::path p = photo("sea.jpg", {std::pair{kSeaLat, kSeaLon}, "", "Kyoto", true});
    // The artist is saved although both lookups find nothing: the two misses are warnings, and the
    // exit status stays 0.
    const Result r = run({"set", "--area-from-position", "--alt-from-map", "--artist", "Hokusai",
                          p.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "sea.jpg: この位置の地名が見つからないため、測位地点の名称は変えていません"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "sea.jpg: この位置の標高のデータがないため、高度は変えていません")) << r.err;
    // GSI knows no name at sea, so Nominatim was asked too.
    EXPECT_EQ(server_.requestsTo(kReversePath).size(), 1u);
    EXPECT_EQ(server_.requestsTo(kNominatimReversePath).size(), 1u);
    // Nominatim is asked for Japanese names, matching the names GSI gives.
    EXPECT_EQ(server_.requestsTo(kNominatimReversePath).at(0).param("accept-language"), "ja");
    const auto after = gps(p);
    // Neither the area nor the altitude changes where the services know nothing.
    EXPECT_EQ(after.at("GPSAreaInformation"), "Kyoto");
    EXPECT_EQ(after.at("GPSAltitude"), "150");
    EXPECT_EQ(tags(p, "-Artist").at("Artist"), "Hokusai");
}

TEST_F(CliPlace, AFileTheServicesCannotAnswerForFailsAndIsLeftUntouched) {
    // A local port where connections are refused, so the failure comes at once rather than after a
    // wait.
    const int refused = StandInServer::refusedPort();
    const struct {
        const char* what;
        std::string settings; // lines after the stand-in's addresses
        std::vector<std::string> options;
        const char* message;
    } cases[] = {
        {"no elevation service covers the position", "ElevationURL=\n", {"--alt-from-map"},
         "この地点の標高を返すサービスが設定されていません"},
        {"the reverse geocoder refuses connections",
         "ReverseGeocoderURL=http://127.0.0.1:" + std::to_string(refused) + "/r\nNominatimURL=\n",
         {"--area-from-position"}, "国土地理院の逆ジオコーダーに接続できませんでした"},
        {"the reverse geocoder answers with an HTTP error, the height came",
         "ReverseGeocoderURL=" + server_.address() + "/broken\nNominatimURL=\n",
         {"--area-from-position", "--alt-from-map"}, "（HTTP 500）"},
        {"no place-name service at all", "ReverseGeocoderURL=\nNominatimURL=\n", {"--area-from-position"},
         "地名を調べるサービスが設定されていません"},
    };
    // Every request to /broken gets HTTP 500. This is set before the loop because the third case
    // points the reverse geocoder there.
    server_.answer("/broken", Reply::Status(500, "oops"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case's lines come after the service addresses and so replace them. An empty value
        // such as "NominatimURL=" switches that service off, so no fallback hides the failure.
        services(c.settings);
        // A batch of photos at different places: each fails at once, none waits a time-out.
        std::vector<std::string> args = {"set"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::vector<std::pair<fs::path, Bytes>> photos;
        for (const Town& t : kTowns) {
            // One photo per town, named by its municipality code. Each lies at a different place,
            // so no answer for one can cover another.
            const fs::path p = photo(std::string(t.code) + ".jpg", {std::pair{t.lat, t.lon}, "", "", true});
            photos.emplace_back(p, readBytes(p));
            args.push_back(p.string());
        }
        const auto start = std::chrono::steady_clock::now();
        const Result r = run(args);
        // Each of the five files must fail fast. A run that waited on a connection per file would
        // go past eight seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
        // Any file that fails makes the whole run exit with 1. In the third case the height did
        // come, yet the file still fails and stays as it was.
        EXPECT_EQ(r.status, 1);
        for (const auto& [p, bytes] : photos) {
            EXPECT_TRUE(contains(r.err, "geodot-cli: " + p.string() + ": ")) << r.err;
            EXPECT_EQ(readBytes(p), bytes) << p;
        }
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        // Exactly one error line per photo, so no file is reported twice and nothing else reaches
        // stderr.
        EXPECT_EQ(lines(r.err).size(), photos.size()) << r.err;
    }
}

// A service that takes no notice: the first photo waits out the time limit, and the run's one
// client asks it no more, so the rest of the batch fails at once instead of waiting each in turn.
TEST_F(CliPlace, AServiceThatDoesNotAnswerIsWaitedForOncePerRun) {
    // The answer is held back long enough that the program gives up waiting before it comes.
    server_.answer("/silent", Reply::Ok("{}").slow(60000));
    // Emptying NominatimURL leaves the silent reverse geocoder as the only place-name service, so
    // every file depends on it.
    services("ReverseGeocoderURL=" + server_.address() + "/silent\nNominatimURL=\n");
    std::vector<std::string> args = {"set", "--area-from-position"};
    std::vector<std::pair<fs::path, Bytes>> photos;
    for (const Town& t : kTowns) {
        const fs::path p = photo(std::string(t.code) + ".jpg", {std::pair{t.lat, t.lon}, "", "", false});
        photos.emplace_back(p, readBytes(p));
        args.push_back(p.string());
    }
    const auto start = std::chrono::steady_clock::now();
    const Result r = run(args);
    // One wait plus four immediate failures stays under this bound. Waiting the full delay once
    // per file would not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
    EXPECT_EQ(r.status, 1);
    // Exactly one request reached the silent service: once it had failed to answer, no later file
    // asked it again.
    EXPECT_EQ(server_.requestsTo("/silent").size(), 1u);
    for (const auto& [p, bytes] : photos) {
        EXPECT_TRUE(contains(r.err, p.string() + ": 国土地理院の逆ジオコーダーに接続できませんでした")) << r.err;
        EXPECT_EQ(readBytes(p), bytes) << p;
    }
}

TEST_F(CliPlace, AFileWithoutAPositionFailsAndTheOthersAreSaved) {
    REQUIRE_EXIFTOOL();
    // No position at all, so there is no GPS IFD for the lookup to read.
    const fs::path none = photo("none.jpg", {std::nullopt, "", "", false});
    const fs::path placed = photo("placed.jpg", {std::pair{kTokyo.lat, kTokyo.lon}, "", "", false});
    const Bytes noneBefore = readBytes(none);
    const Result r = run({"set", "--area-from-position", none.string(), placed.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "none.jpg: GPS の位置がありません")) << r.err;
    EXPECT_EQ(readBytes(none), noneBefore);
    // The other file in the same run is still named and saved, although the exit status is 1.
    EXPECT_EQ(gps(placed).at("GPSAreaInformation"), kTokyo.name);
    EXPECT_EQ(server_.requests().size(), 1u) << "nothing asked for the file without a position";
}

// 100 photos taken within a few metres of one of five places: one question per place, also
// across the batch's group commits, and each photo named after its own place.
TEST_F(CliPlace, ABatchAsksOncePerPlace) {
    REQUIRE_EXIFTOOL();
    std::vector<std::string> args = {"set", "--area-from-position"};
    std::map<std::string, std::string> want; // file name → place name
    for (int i = 0; i < 100; ++i) {
        // i % 5 cycles through the five towns, and k = i / 5 picks one of 20 offsets. For example,
        // i = 37 gives kTowns[2] and k = 7: latitude offset (7 % 5 − 2) × 0.00004 = 0, longitude
        // offset (7 / 5 − 2) × 0.00004 = −0.00004. All offsets stay far inside reverseAnswer's
        // 0.01° match.
        const Town& t = kTowns[i % 5];
        const int k = i / 5; // 0 … 19: a grid of offsets of up to 9 m
        const double lat = t.lat + ((k % 5) - 2) * 0.00004, lon = t.lon + ((k / 5) - 2) * 0.00004;
        // Names run from p100 to p199, so all are unique and have the same length.
        const std::string name = "p" + std::to_string(100 + i) + ".jpg";
        args.push_back(photo(name, {std::pair{lat, lon}, "", "", false}).string());
        want[name] = t.name;
    }
    const Result r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // Twenty photos per town, yet only five requests: positions this close to each other share one
    // answer.
    EXPECT_EQ(server_.requestsTo(kReversePath).size(), 5u);
    std::map<std::string, std::string> found;
    // exiftool -T prints one tab-separated line per file: its name, then its area. Only lines
    // whose first field is a .jpg name are kept, so a line for any other file in the folder is
    // ignored.
    for (const std::string& line : lines(exiftool("-q -T -n -FileName -GPSAreaInformation " + quote(dir_.string())))) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos && line.substr(0, tab).ends_with(".jpg"))
            found[line.substr(0, tab)] = line.substr(tab + 1);
    }
    EXPECT_EQ(found, want);

    // A second run finds every answer kept on disk.
    server_.forgetRequests();
    // The same arguments again. Every answer is found on disk, so not one request is made.
    ASSERT_EQ(run(args).status, 0);
    EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(CliPlace, GeotagNamesAndRaisesEachPlacedPhotoAndADryRunAsksNothing) {
    REQUIRE_EXIFTOOL();
    // std::to_string writes six decimals, the same precision the towns are given in.
    const auto trkpt = [](const Town& t, const char* time) {
        return "<trkpt lat=\"" + std::to_string(t.lat) + "\" lon=\"" + std::to_string(t.lon) +
               "\"><time>2024-05-01T" + time + "Z</time></trkpt>";
    };
    const fs::path log = dir_ / "trip.gpx";
    // Tokyo is visited at 12:00 UTC and Osaka at 14:00 UTC, each for 30 seconds.
    std::ofstream(log) << "<gpx><trk><trkseg>" + trkpt(kTowns[0], "12:00:00") + trkpt(kTowns[0], "12:00:30") +
                              trkpt(kTowns[1], "14:00:00") + trkpt(kTowns[1], "14:00:30") +
                              "</trkseg></trk></gpx>";
    std::vector<std::pair<fs::path, const Town*>> photos;
    // Photo times are local. With --tz +09:00, 21:00:05 becomes 12:00:05 UTC, inside Tokyo's 30
    // seconds, and 23:00:10 becomes 14:00:10 UTC, inside Osaka's.
    for (const auto& [time, town] : {std::pair{"21:00:05", &kTowns[0]}, std::pair{"21:00:25", &kTowns[0]},
                                     std::pair{"23:00:10", &kTowns[1]}, std::pair{"23:00:20", &kTowns[1]}})
        photos.emplace_back(photo("g" + std::to_string(photos.size()) + ".jpg",
                                  {std::nullopt, std::string("2024:05:01 ") + time, "", false}),
                            town);
    std::vector<std::string> args = {"geotag", "--track", log.string(), "--tz", "+09:00",
                                     "--area-from-position", "--alt-from-map", "--xmp-place"};
    for (const auto& [p, town] : photos)
        args.push_back(p.string());

    std::vector<std::string> dry = args;
    // --dry-run goes right after the command name, before its other options.
    dry.insert(dry.begin() + 1, "--dry-run");
    // TZ=UTC keeps the machine's own zone out of the result, so only --tz decides how photo times
    // are read.
    const Result tried = run(dry, "TZ=UTC");
    ASSERT_EQ(tried.status, 0) << tried.err;
    EXPECT_EQ(server_.requests().size(), 0u);
    // One line per photo, each saying the lookups would happen when writing, while no request is
    // made.
    EXPECT_EQ(lines(tried.out).size(), photos.size());
    for (const std::string& line : lines(tried.out))
        EXPECT_TRUE(contains(line, "書き込むときはこの位置の地名と標高を地図のサービスに問い合わせます")) << line;

    const Result r = run(args, "TZ=UTC");
    ASSERT_EQ(r.status, 0) << r.err;
    // Four photos at two places give two reverse requests, one per place.
    EXPECT_EQ(server_.requestsTo(kReversePath).size(), 2u);
    for (const auto& [p, town] : photos) {
        SCOPED_TRACE(p.filename().string());
        const auto after = gps(p);
        EXPECT_EQ(after.at("GPSAreaInformation"), town->name);
        EXPECT_EQ(after.at("GPSAltitude"), "3.2");
        // The XMP Location gets the town part of the answer (lv01Nm), not the full place name.
        EXPECT_EQ(xmpPlace(p).at("Location"), town->town);
        EXPECT_TRUE(contains(r.out, p.string() + ": ")) << r.out;
    }
    EXPECT_TRUE(contains(r.out, std::string("測位地点の名称=") + kTowns[1].name)) << r.out;
}

TEST_F(CliPlace, OptionsThatCannotGoTogetherAreUsageErrors) {
    const fs::path p = photo("photo.jpg", {std::pair{kTokyo.lat, kTokyo.lon}, "", "", false});
    const Bytes before = readBytes(p);
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"set", "--area", "x", "--area-from-position"}, "--area と --area-from-position"},
        {{"set", "--alt", "3", "--alt-from-map"}, "--alt と --alt-from-map"},
        {{"set", "--remove-gps", "--area-from-position"}, "--remove-gps はほかの GPS オプション"},
        {{"set", "--remove-location", "--alt-from-map"}, "--remove-location はほかの GPS オプション"},
        {{"set", "--xmp-place"}, "--xmp-place は --area-from-position と一緒に使います"},
        {{"set", "--alt-from-map", "--no-xmp-place"}, "--no-xmp-place は --area-from-position"},
        {{"set", "--area-from-position", "--xmp-place=1"}, "--xmp-place は値を取りません"},
        {{"geotag", "--track", "x.gpx", "--alt", "3", "--alt-from-map"}, "--alt と --alt-from-map"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // The photo is added last. args[1], the first option, names the case in the trace.
        args.push_back(p.string());
        SCOPED_TRACE(args[1]);
        const Result r = run(args);
        // Status 2 marks a usage error: the options are refused before any file is read.
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    // No case may touch the photo or ask any service.
    EXPECT_EQ(readBytes(p), before);
    EXPECT_EQ(server_.requests().size(), 0u);
}

} // namespace
