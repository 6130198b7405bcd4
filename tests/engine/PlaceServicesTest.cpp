/*
 * Runs PlaceServices end to end against a local HTTP server that records each request and answers
 * five service paths. The fixture's options() points every service at that server and names a
 * cache folder that does not exist yet. Tests then count and inspect the recorded requests to
 * check how queries are written and how often each service may be asked. They also check when a
 * cached or nearby answer replaces a request, which service a position or text goes to, and which
 * error each failure becomes. Several tests build a second PlaceServices on the same folder to see
 * what carries into the next run.
 */
#include "EngineError.h"
#include "NearNames.h"
#include "PlaceServices.h"
#include "ServiceCache.h"

#include "support/Files.h"
#include "support/StandInServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Places;
using testsupport::ScratchFolder;
using testsupport::StandInServer;
using Reply = StandInServer::Reply;
using Clock = std::chrono::steady_clock;

namespace {

// Sent as the User-Agent of every request; the first test compares it byte for byte.
constexpr const char* kUserAgent = "geodot/0.2.3a (+https://geodot.example/)";

// Where the stand-in server plays each service.
constexpr const char* kGsiSearch = "/gsi/search";
// Each GSI service has its own address. Nominatim gets a single base, /nominatim in options(), to
// which the search and reverse paths are appended.
constexpr const char* kGsiReverse = "/gsi/reverse";
constexpr const char* kGsiElevation = "/gsi/elevation";
constexpr const char* kNominatimSearch = "/nominatim/search";
constexpr const char* kNominatimReverse = "/nominatim/reverse";

// Tokyo Station and the Eiffel Tower.
constexpr double kTokyoLat = 35.681236, kTokyoLon = 139.767125;
// Tokyo lies inside InJapan's area and Paris outside it, so names for them go to GSI and to
// Nominatim respectively.
constexpr double kParisLat = 48.858370, kParisLon = 2.294481;

std::string GsiPlace(const std::string& code, const std::string& town) {
    // The same reply shape as in the reader tests: municipality code in muniCd and town in lv01Nm,
    // both pasted in raw.
    return R"({"results":{"muniCd":")" + code + R"(","lv01Nm":")" + town + R"("}})";
}

// Code 13101 is 東京都千代田区 in the municipality table, so this reply reads as 東京都千代田区丸の内一丁目, the text
// most tests expect.
const std::string kMarunouchi = GsiPlace("13101", "丸の内一丁目");
// A 3.2 m height with its source; the cache tests expect this value back.
const std::string kElevation = R"({"elevation":3.2,"hsrc":"5m（レーザ）"})";
// GeoJSON lists longitude first, so the reader has to swap the pair to get lat 35.681236 and lon
// 139.767125.
const std::string kGsiFound =
    R"([{"geometry":{"coordinates":[139.767125,35.681236],"type":"Point"},"type":"Feature",)"
    R"("properties":{"addressCode":"","title":"東京都千代田区丸の内一丁目"}}])";
// Positions as strings, the form the search reader must convert.
const std::string kNominatimFound =
    R"([{"lat":"48.8582599","lon":"2.2945006","display_name":"エッフェル塔, パリ, フランス"}])";
// country_code is lower-case here and must read back as FR.
const std::string kEiffelTower =
    R"({"name":"エッフェル塔","display_name":"エッフェル塔, パリ, フランス",)"
    R"("address":{"city":"パリ","state":"イル＝ド＝フランス","country":"フランス","country_code":"fr"}})";

// A position `metres` from (lat, lon) in the direction `degrees` from north.
std::pair<double, double> Offset(double lat, double lon, double metres, double degrees) {
    // A flat approximation, good for the tens of metres used here. Latitude moves by
    // metres·cos(bearing)/111320, and longitude is also divided by cos(latitude). For example, 49
    // m east of Tokyo (bearing 90, latitude 35.68) adds about 49/(111320·0.8123) ≈ 0.000542° of
    // longitude.
    constexpr double kMetresPerDegree = 111320;
    const double radians = degrees * 3.14159265358979323846 / 180;
    return {lat + metres * std::cos(radians) / kMetresPerDegree,
            lon + metres * std::sin(radians) /
                      (kMetresPerDegree * std::cos(lat * 3.14159265358979323846 / 180))};
}

double Seconds(Clock::duration duration) {
    // Converts a steady_clock span into fractional seconds for the timing checks.
    return std::chrono::duration<double>(duration).count();
}

class PlaceServicesTest : public ::testing::Test {
  protected:
    // Every service on the stand-in server, answers kept in a folder not made yet.
    ServiceOptions options() const {
        ServiceOptions options;
        // Every address points at the local server, under the paths above.
        options.addresses.addressSearch = server.address() + kGsiSearch;
        options.addresses.reverseGeocoder = server.address() + kGsiReverse;
        options.addresses.elevation = server.address() + kGsiElevation;
        options.addresses.nominatim = server.address() + "/nominatim";
        options.userAgent = kUserAgent;
        // The folder sits under the scratch folder but is not created here. A later test checks
        // that running the services creates it with mode 0700.
        options.cacheFolder = cacheFolder();
        // 3000 ms is ample for a local server. BadAnswersAreTheRightError lowers it to 300 ms so
        // that its slow reply times out.
        options.timeLimitMs = 3000;
        return options;
    }
    std::string cacheFolder() const { return (scratch.path() / "services").string(); }

    // The usual answers of every service.
    void answerAsUsual() {
        server.answer(kGsiSearch, Reply::Ok(kGsiFound));
        server.answer(kGsiReverse, Reply::Ok(kMarunouchi));
        server.answer(kGsiElevation, Reply::Ok(kElevation));
        server.answer(kNominatimSearch, Reply::Ok(kNominatimFound));
        server.answer(kNominatimReverse, Reply::Ok(kEiffelTower));
    }

    // Paths in the order the server received them, so tests can check the sequence of services
    // asked, such as GSI before Nominatim.
    std::vector<std::string> pathsAsked() const {
        std::vector<std::string> paths;
        for (const auto& request : server.requests())
            paths.push_back(request.path);
        return paths;
    }

    StandInServer server;
    ScratchFolder scratch{"geodot-services"};
};

// One use of the services, as a test table names it.
struct Lookup {
    const char* name;
    std::function<void(PlaceServices&)> run;
    // The server path this lookup must reach when nothing is cached.
    const char* path;
};

const std::vector<Lookup>& Lookups() {
    // Built once. The request-parameter test picks entries by index (0 Japanese search, 2 name in
    // Japan, 3 name abroad, 4 height), so reordering this table changes what that test checks.
    static const std::vector<Lookup> lookups = {
        {"Japanese search", [](PlaceServices& s) { s.Search("丸の内"); }, kGsiSearch},
        {"Latin search", [](PlaceServices& s) { s.Search("Eiffel Tower"); }, kNominatimSearch},
        {"name in Japan", [](PlaceServices& s) { s.NameAt(kTokyoLat, kTokyoLon); }, kGsiReverse},
        {"name abroad", [](PlaceServices& s) { s.NameAt(kParisLat, kParisLon); },
         kNominatimReverse},
        {"height", [](PlaceServices& s) { s.HeightAt(kTokyoLat, kTokyoLon); }, kGsiElevation},
    };
    return lookups;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The requests

TEST_F(PlaceServicesTest, RequestsCarryTheirParametersAndNameTheProgram) {
    answerAsUsual();
    struct Case {
        Lookup lookup;
        std::string query; // as sent
    };
    // The expected queries show the encoding rules. Text is trimmed, its UTF-8 bytes are
    // percent-encoded, a space becomes %20 rather than +, and ' and & are escaped so they cannot
    // end the parameter. Positions have six decimals, so -70.5 is sent as -70.500000, in a fixed
    // order for each service. GSI reverse sends lat then lon. Elevation sends lon then lat plus
    // outtype=JSON. Nominatim adds format=jsonv2 and accept-language=ja, then limit=10 or zoom=18.
    const std::vector<Case> cases = {
        {Lookups()[0], "q=%E4%B8%B8%E3%81%AE%E5%86%85"},
        {{"Latin search with signs", [](PlaceServices& s) { s.Search("  Rue de l'Église & 5 "); },
          kNominatimSearch},
         "q=Rue%20de%20l%27%C3%89glise%20%26%205&format=jsonv2&accept-language=ja&limit=10"},
        {Lookups()[2], "lat=35.681236&lon=139.767125"},
        {Lookups()[3], "lat=48.858370&lon=2.294481&format=jsonv2&accept-language=ja&zoom=18"},
        {Lookups()[4], "lon=139.767125&lat=35.681236&outtype=JSON"},
        {{"west and south", [](PlaceServices& s) { s.NameAt(-33.856784, -70.5); },
          kNominatimReverse},
         "lat=-33.856784&lon=-70.500000&format=jsonv2&accept-language=ja&zoom=18"},
    };
    // Positions are written with a point even where the locale writes a comma.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // The German locale writes a decimal comma, so formatting by the C locale would send
    // 139,767125. The ASSERT requires that locale to be installed.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lookup.name);
        // Each case clears the log and uses a new object, so requests[0] is that case's only
        // request. All cases send distinct requests, so the shared cache folder never answers one.
        server.forgetRequests();
        PlaceServices services(options());
        c.lookup.run(services);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].path, c.lookup.path);
        EXPECT_EQ(requests[0].query, c.query);
        EXPECT_EQ(requests[0].header("User-Agent"), kUserAgent);
        EXPECT_EQ(requests[0].header("Accept"), "application/json");
    }
    // Puts back the locale saved above, so later tests format numbers as before.
    std::setlocale(LC_ALL, before.c_str());
}

TEST_F(PlaceServicesTest, TheQueryFollowsTheConfiguredAddressAsGiven) {
    answerAsUsual();
    struct Case {
        const char* name;
        std::function<void(ServiceOptions&)> configure;
        std::function<void(PlaceServices&)> run;
        const char* path;
        const char* query;
    };
    // A trailing slash on the Nominatim base is not doubled. A query already in an address stays
    // first, and the service's own parameters follow after &. An elevation address other than
    // GSI's is asked with GSI's parameters, and is used even for Paris.
    const std::vector<Case> cases = {
        {"Nominatim's base with a slash at the end",
         [&](ServiceOptions& o) { o.addresses.nominatim = server.address() + "/nominatim/"; },
         [](PlaceServices& s) { s.NameAt(kParisLat, kParisLon); }, kNominatimReverse,
         "lat=48.858370&lon=2.294481&format=jsonv2&accept-language=ja&zoom=18"},
        {"an address with a query of its own",
         [&](ServiceOptions& o) { o.addresses.reverseGeocoder += "?key=abc"; },
         [](PlaceServices& s) { s.NameAt(kTokyoLat, kTokyoLon); }, kGsiReverse,
         "key=abc&lat=35.681236&lon=139.767125"},
        // Another elevation service is asked GSI's way, also abroad.
        {"another elevation service",
         [&](ServiceOptions& o) { o.addresses.elevation = server.address() + "/dem"; },
         [](PlaceServices& s) { s.HeightAt(kParisLat, kParisLon); }, "/dem",
         "lon=2.294481&lat=48.858370&outtype=JSON"},
    };
    // Only the third case asks /dem; answering it up front does not affect the others.
    server.answer("/dem", Reply::Ok(kElevation));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.forgetRequests();
        ServiceOptions options = this->options();
        // With the disk cache off, nothing carries between cases.
        options.cacheFolder.clear();
        c.configure(options);
        PlaceServices services(options);
        c.run(services);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, c.path);
        EXPECT_EQ(requests[0].query, c.query);
    }
}

// ---------------------------------------------------------------------------------------------
// Spacing

TEST_F(PlaceServicesTest, NominatimIsAskedAtMostOnceASecondEvenFromSeveralThreads) {
    answerAsUsual();
    PlaceServices services(options());
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    // Three different texts, so no cached answer applies and all three must reach Nominatim from
    // parallel threads.
    for (const char* text : {"Paris", "Lyon", "Nice"})
        threads.emplace_back([&services, text] { services.Search(text); });
    for (auto& thread : threads)
        thread.join();
    // Three requests spaced a second apart need at least two seconds in all, whichever order the
    // threads are served in.
    EXPECT_GE(Seconds(Clock::now() - start), 2.0);

    const auto requests = server.requestsTo(kNominatimSearch);
    ASSERT_EQ(requests.size(), 3u);
    for (std::size_t i = 1; i < requests.size(); ++i)
        EXPECT_GE(Seconds(requests[i].received - requests[i - 1].received), 0.95) << i;
}

TEST_F(PlaceServicesTest, GsiIsAskedTenTimesASecondNotOnce) {
    answerAsUsual();
    PlaceServices services(options());
    const auto start = Clock::now();
    for (int i = 0; i < 5; ++i)
        services.HeightAt(kTokyoLat + i * 0.01, kTokyoLon);
    // Five requests in under a second rule out the one-per-second spacing that Nominatim gets.
    EXPECT_LT(Seconds(Clock::now() - start), 1.0);

    const auto requests = server.requestsTo(kGsiElevation);
    ASSERT_EQ(requests.size(), 5u);
    for (std::size_t i = 1; i < requests.size(); ++i)
        EXPECT_GE(Seconds(requests[i].received - requests[i - 1].received), 0.08) << i;
}

// ---------------------------------------------------------------------------------------------
// The cache

TEST_F(PlaceServicesTest, ALookupMadeBeforeSendsNothingInThisRunOrTheNext) {
    answerAsUsual();
    for (const Lookup& lookup : Lookups()) {
        SCOPED_TRACE(lookup.name);
        server.forgetRequests();
        {
            PlaceServices services(options());
            lookup.run(services);
            // The second call on the same object must be served from memory.
            lookup.run(services);
        }
        // A new object on the same folder must be served from disk. Across all three calls, the
        // server must see lookup.path exactly once.
        PlaceServices nextRun(options());
        lookup.run(nextRun);
        EXPECT_EQ(pathsAsked(), std::vector<std::string>{lookup.path});
    }
    struct stat folder {};
    // The cache folder created by these runs must be open to its owner only: permission bits 0700.
    ASSERT_EQ(::stat(cacheFolder().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST_F(PlaceServicesTest, TheNextRunGetsTheAnswerTheServiceGaveBefore) {
    answerAsUsual();
    PlaceServices firstRun(options());
    const auto asked = firstRun.NameAt(kTokyoLat, kTokyoLon);
    // The server now gives an Osaka answer for Tokyo. The next run must still read the first
    // answer from the folder instead of asking again.
    server.answer(kGsiReverse, Reply::Ok(GsiPlace("27127", "梅田三丁目")));
    PlaceServices nextRun(options());
    EXPECT_EQ(nextRun.NameAt(kTokyoLat, kTokyoLon)->text, "東京都千代田区丸の内一丁目");
    EXPECT_EQ(asked->text, "東京都千代田区丸の内一丁目");
}

TEST_F(PlaceServicesTest, WithoutACacheFolderAnswersLastOnlyTheObjectsLife) {
    answerAsUsual();
    ServiceOptions options = this->options();
    // An empty cacheFolder turns the disk cache off.
    options.cacheFolder.clear();
    for (int run = 0; run < 2; ++run) {
        PlaceServices services(options);
        services.HeightAt(kTokyoLat, kTokyoLon);
        services.HeightAt(kTokyoLat, kTokyoLon);
    }
    // One request per object. The repeat within an object is remembered, nothing crosses to the
    // next object, and the folder is never created.
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(cacheFolder()));
}

TEST_F(PlaceServicesTest, AStaleMismatchedOrDamagedCacheFileIsAskedAgain) {
    answerAsUsual();
    const ServiceOptions options = this->options();
    // Written exactly as the elevation request for Tokyo is sent, so that fileFor gives the file
    // that run reads and writes.
    const std::string request =
        options.addresses.elevation + "?lon=139.767125&lat=35.681236&outtype=JSON";
    const std::string file = ServiceCache(cacheFolder()).fileFor(request);
    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    // In every case, the file must be ignored and the service asked once more. The cases are a
    // file 31 days old, and a first line naming a request that differs in the sixth decimal of
    // longitude. They also include a body cut short, no line break after the request, and a
    // directory where the file belongs.
    const std::vector<Case> cases = {
        {"31 days old",
         [&] {
             std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() -
                                                        std::chrono::hours(24 * 31));
         }},
        // Two requests whose hashes agree are told apart by the first line.
        {"another request's answer",
         [&] {
             std::ofstream(file) << options.addresses.elevation
                                 << "?lon=139.767126&lat=35.681236&outtype=JSON\n"
                                 << kElevation;
         }},
        {"a body no reader accepts", [&] { std::ofstream(file) << request << "\n{\"elev"; }},
        {"no line break after the request", [&] { std::ofstream(file) << request; }},
        {"a folder in its place",
         [&] {
             std::filesystem::remove(file);
             std::filesystem::create_directory(file);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(cacheFolder());
        // Starts from an empty folder and primes the cache with one real request, so the file
        // exists before it is damaged.
        PlaceServices(options).HeightAt(kTokyoLat, kTokyoLon);
        ASSERT_TRUE(std::filesystem::is_regular_file(file));
        c.damage();
        server.forgetRequests();
        // A new object, so only the damaged file could stand in for the request.
        const auto height = PlaceServices(options).HeightAt(kTokyoLat, kTokyoLon);
        EXPECT_EQ(server.requests().size(), 1u);
        ASSERT_TRUE(height);
        EXPECT_EQ(height->metres, 3.2);
    }
}

TEST_F(PlaceServicesTest, ACacheThatCannotBeWrittenIsNoError) {
    answerAsUsual();
    // A regular file at the folder's path makes every cache write fail.
    std::ofstream(cacheFolder()) << "a file where the folder should be";
    PlaceServices services(options());
    // The lookup still succeeds instead of reporting the failed write.
    EXPECT_EQ(services.NameAt(kTokyoLat, kTokyoLon)->text, "東京都千代田区丸の内一丁目");
    EXPECT_EQ(services.NameAt(kTokyoLat, kTokyoLon)->text, "東京都千代田区丸の内一丁目");
    EXPECT_EQ(server.requests().size(), 1u); // still remembered in memory
}

// ---------------------------------------------------------------------------------------------
// Place names

TEST_F(PlaceServicesTest, HundredPhotosNearFivePlacesAskFiveTimes) {
    struct Place {
        double lat, lon;
        const char* code;
        const char* town;
        const char* name;
    };
    // Five places whose latitudes differ by degrees, so the handler below can tell them apart by
    // latitude alone.
    const std::vector<Place> places = {
        {35.681236, 139.767125, "13101", "丸の内一丁目", "東京都千代田区丸の内一丁目"},
        {43.068661, 141.350755, "1101", "北一条西二丁目", "北海道札幌市中央区北一条西二丁目"},
        {34.702485, 135.495951, "27127", "梅田三丁目", "大阪府大阪市北区梅田三丁目"},
        {26.212401, 127.680932, "47201", "久茂地一丁目", "沖縄県那覇市久茂地一丁目"},
        {33.590355, 130.420658, "40133", "天神一丁目", "福岡県福岡市中央区天神一丁目"},
    };
    // Returns the place whose latitude is closest to lat.
    const auto nearest = [&](double lat) {
        return std::min_element(places.begin(), places.end(), [&](auto& a, auto& b) {
            return std::fabs(a.lat - lat) < std::fabs(b.lat - lat);
        });
    };
    server.answer(kGsiReverse, StandInServer::Handler([&](const StandInServer::Request& r) {
                      // value_or("0") keeps stod from throwing if lat were missing. The reply is
                      // the nearest place's code and town.
                      const auto place = nearest(std::stod(r.param("lat").value_or("0")));
                      return Reply::Ok(GsiPlace(place->code, place->town));
                  }));

    // 20 photos around each place, each within 22.5 m of it and so within 45 m of the others.
    struct Photo {
        double lat, lon;
        const Place* place;
    };
    std::vector<Photo> photos;
    for (const Place& place : places)
        for (int k = 0; k < 20; ++k) {
            // Distances of 4.5 to 22.5 m in five steps, at bearings 0°, 18°, …, 342°. Any two
            // photos of one place are at most 45 m apart, inside the 50 m sharing radius, while
            // the places themselves are hundreds of kilometres apart.
            const auto [lat, lon] = Offset(place.lat, place.lon, 4.5 * (k % 5 + 1), 18.0 * k);
            photos.push_back({lat, lon, &place});
        }
    // A fixed seed interleaves the places reproducibly, so sharing must work whichever photo of a
    // place comes first.
    std::shuffle(photos.begin(), photos.end(), std::mt19937(7));

    PlaceServices services(options());
    for (const Photo& photo : photos) {
        const auto name = services.NameAt(photo.lat, photo.lon);
        ASSERT_TRUE(name);
        EXPECT_EQ(name->text, photo.place->name);
    }
    // One request per place: the first photo near each place serves the other 19.
    EXPECT_EQ(server.requests().size(), 5u);

    // The next run shares the answers through the cache folder.
    PlaceServices nextRun(options());
    // A new object reads the nearby answers back from the folder, so no photo asks again.
    for (const Photo& photo : photos)
        EXPECT_EQ(nextRun.NameAt(photo.lat, photo.lon)->text, photo.place->name);
    EXPECT_EQ(server.requests().size(), 5u);
}

TEST_F(PlaceServicesTest, APositionFartherThanFiftyMetresIsAskedForItself) {
    answerAsUsual();
    PlaceServices services(options());
    services.NameAt(kTokyoLat, kTokyoLon);
    for (const double metres : {30.0, 49.0, 60.0, 200.0}) {
        const auto [lat, lon] = Offset(kTokyoLat, kTokyoLon, metres, 90);
        services.NameAt(lat, lon);
    }
    // 30 m and 49 m share the first answer; 60 m and 200 m are asked, 140 m apart.
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(PlaceServicesTest, AroundAPlaceWhoseAnswerGrewOldOnePhotoAsksAgain) {
    answerAsUsual();
    // A temporary object asks once and writes the cache, then every file in the folder is aged 31
    // days.
    PlaceServices(options()).NameAt(kTokyoLat, kTokyoLon);
    for (const auto& entry : std::filesystem::directory_iterator(cacheFolder()))
        std::filesystem::last_write_time(entry.path(),
                                         std::filesystem::file_time_type::clock::now() -
                                             std::chrono::hours(24 * 31));

    std::vector<std::pair<double, double>> photos;
    for (int k = 0; k < 20; ++k)
        photos.push_back(Offset(kTokyoLat, kTokyoLon, 2.0 + k, 37.0 * k));
    for (int run = 0; run < 2; ++run) {
        PlaceServices services(options());
        for (const auto& [lat, lon] : photos)
            EXPECT_EQ(services.NameAt(lat, lon)->text, "東京都千代田区丸の内一丁目");
        // In run 0, one photo refreshes the stale answer for all 20, making 2 requests with the
        // priming one. Run 1 finds the refreshed answer on disk and stays at 2.
        EXPECT_EQ(server.requests().size(), 2u) << "run " << run;
    }
}

TEST_F(PlaceServicesTest, NamesInJapanComeFromGsiAndFromNominatimElsewhere) {
    struct Case {
        const char* name;
        double lat, lon;
        std::string gsi, nominatim; // answers; empty turns the service off
        std::optional<PlaceName> expected;
        std::vector<std::string> asked;
    };
    // Fields in order: text, state, city, location, country, countryCode, credit.
    PlaceName marunouchi{"東京都千代田区丸の内一丁目", "東京都", "千代田区", "丸の内一丁目",
                         "日本", "JP", kGsiCredit};
    PlaceName eiffel{"エッフェル塔", "イル＝ド＝フランス", "パリ", "エッフェル塔",
                     "フランス", "FR", kOsmCredit};
    PlaceName nominatimInTokyo = eiffel; // what the stand-in says, wherever it is asked
    const std::string unableToGeocode = R"({"error":"Unable to geocode"})";
    // Names inside Japan go to GSI and fall back to Nominatim only when GSI gives no place or a
    // code the table does not know. Outside Japan, GSI is never asked. With Nominatim off, a
    // position abroad asks nothing and gives no name. At sea off Japan it asks only GSI and also
    // gives no name.
    const std::vector<Case> cases = {
        {"Japan", kTokyoLat, kTokyoLon, kMarunouchi, kEiffelTower, marunouchi, {kGsiReverse}},
        {"abroad", kParisLat, kParisLon, kMarunouchi, kEiffelTower, eiffel, {kNominatimReverse}},
        {"sea off Japan: GSI has none, neither has Nominatim",
         34.0,
         139.9,
         "{}",
         unableToGeocode,
         std::nullopt,
         {kGsiReverse, kNominatimReverse}},
        {"a code GSI gives that no table knows",
         kTokyoLat,
         kTokyoLon,
         GsiPlace("99999", "x"),
         kEiffelTower,
         nominatimInTokyo,
         {kGsiReverse, kNominatimReverse}},
        {"GSI off", kTokyoLat, kTokyoLon, "", kEiffelTower, nominatimInTokyo, {kNominatimReverse}},
        {"Nominatim off, abroad", kParisLat, kParisLon, kMarunouchi, "", std::nullopt, {}},
        {"Nominatim off, sea off Japan", 34.0, 139.9, "{}", "", std::nullopt, {kGsiReverse}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.forgetRequests();
        server.answer(kGsiReverse, Reply::Ok(c.gsi));
        server.answer(kNominatimReverse, Reply::Ok(c.nominatim));
        ServiceOptions options = this->options();
        options.cacheFolder.clear();
        // An empty reply in the table also turns the service off, by clearing its address.
        if (c.gsi.empty())
            options.addresses.reverseGeocoder.clear();
        if (c.nominatim.empty())
            options.addresses.nominatim.clear();
        const auto name = PlaceServices(options).NameAt(c.lat, c.lon);
        ASSERT_EQ(name.has_value(), c.expected.has_value());
        if (name) {
            EXPECT_EQ(name->text, c.expected->text);
            EXPECT_EQ(name->state, c.expected->state);
            EXPECT_EQ(name->city, c.expected->city);
            EXPECT_EQ(name->location, c.expected->location);
            EXPECT_EQ(name->country, c.expected->country);
            EXPECT_EQ(name->countryCode, c.expected->countryCode);
            EXPECT_EQ(name->credit, c.expected->credit); // which service answered
        }
        // pathsAsked keeps the order, so GSI must come before Nominatim.
        EXPECT_EQ(pathsAsked(), c.asked);
    }
}

TEST_F(PlaceServicesTest, NoPlaceIsAnAnswerSharedLikeAnyOther) {
    server.answer(kGsiReverse, Reply::Ok("{}"));
    server.answer(kNominatimReverse, Reply::Ok(R"({"error":"Unable to geocode"})"));
    // 20 m north of the sea position, inside the sharing radius.
    const auto [nearLat, nearLon] = Offset(34.0, 139.9, 20, 0);
    // Each call uses a new object, so the no-place answer reaches the second call through the
    // cache folder. Only the first call asks, first GSI and then Nominatim.
    EXPECT_FALSE(PlaceServices(options()).NameAt(34.0, 139.9));
    EXPECT_FALSE(PlaceServices(options()).NameAt(nearLat, nearLon));
    EXPECT_EQ(server.requests().size(), 2u); // GSI and Nominatim, once each
}

TEST_F(PlaceServicesTest, AMalformedIndexOfNamesIsIgnoredLineByLine) {
    answerAsUsual();
    const ServiceOptions options = this->options();
    const std::string gsi = options.addresses.reverseGeocoder;
    std::filesystem::create_directories(cacheFolder());
    // The index is a text file of tab-separated lines: latitude, longitude, the reverse-geocoder
    // address and a request address. Each line here breaks one rule. There is junk, empty fields,
    // three fields, a latitude that is no number, and a position out of range. There is also a
    // request under another host, a request whose answer was never cached, and a 100000-byte line.
    // Reading must skip each line and carry on.
    std::ofstream(cacheFolder() + "/" + NearNames::kFileName, std::ios::binary)
        << "garbage\n"
        << "\t\t\t\n"
        << "35.681236\t139.767125\t" << gsi << "\n"                            // 3 fields
        << "nan\t139.767125\t" << gsi << "\t" << gsi << "?lat=1\n"             // no number
        << "95\t139.767125\t" << gsi << "\t" << gsi << "?lat=95\n"             // no position
        << "35.681236\t139.767125\t" << gsi << "\thttp://elsewhere/?lat=1\n"   // not GSI's
        << "35.681236\t139.767125\t" << gsi << "\t" << gsi << "?lat=0&lon=0\n" // uncached
        << std::string(100000, 'x') << "\n";
    PlaceServices services(options);
    // No line yields an answer, so the first lookup asks GSI once.
    EXPECT_EQ(services.NameAt(kTokyoLat, kTokyoLon)->text, "東京都千代田区丸の内一丁目");
    EXPECT_EQ(pathsAsked(), std::vector<std::string>{kGsiReverse});
    // A new object then finds the name through the rewritten index and the cache, with no further
    // request.
    EXPECT_EQ(PlaceServices(options).NameAt(kTokyoLat, kTokyoLon)->text,
              "東京都千代田区丸の内一丁目");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(PlaceServicesTest, AnOversizedIndexOfNamesIsStartedAfresh) {
    answerAsUsual();
    const std::string index = cacheFolder() + "/" + NearNames::kFileName;
    std::filesystem::create_directories(cacheFolder());
    // One byte over kMaxFileBytes, all newlines.
    std::ofstream(index, std::ios::binary) << std::string(NearNames::kMaxFileBytes + 1, '\n');
    PlaceServices(options()).NameAt(kTokyoLat, kTokyoLon);
    // The index is discarded and written again with just the new entry, well under 1000 bytes,
    // instead of being appended to.
    EXPECT_LT(std::filesystem::file_size(index), 1000u);
    PlaceServices(options()).NameAt(kTokyoLat, kTokyoLon);
    // The fresh index still serves the next run.
    EXPECT_EQ(server.requests().size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Search

TEST_F(PlaceServicesTest, JapaneseTextIsSearchedAtGsiFirstAndOtherTextAtNominatim) {
    struct Case {
        const char* name;
        std::string text;
        Reply gsi;
        bool gsiOn;
        std::vector<std::string> asked;
        std::vector<std::string> titles;
    };
    const std::string gsiTitle = "東京都千代田区丸の内一丁目";
    const std::string nominatimTitle = "エッフェル塔, パリ, フランス";
    // Text with Japanese script (kanji, hiragana, katakana or full-width Latin) goes to GSI first.
    // It moves on to Nominatim when GSI finds nothing, fails with 503, or is off. Latin text, even
    // with accents or a trailing ideographic space, goes straight to Nominatim. Text made only of
    // spaces, tabs and ideographic spaces asks nothing and returns no results.
    const std::vector<Case> cases = {
        {"kanji, found at GSI", "丸の内", Reply::Ok(kGsiFound), true, {kGsiSearch}, {gsiTitle}},
        {"katakana, not found at GSI",
         "エッフェル塔",
         Reply::Ok("[]"),
         true,
         {kGsiSearch, kNominatimSearch},
         {nominatimTitle}},
        {"hiragana", "とうきょう", Reply::Ok(kGsiFound), true, {kGsiSearch}, {gsiTitle}},
        {"full-width Latin letters",
         "ＴＯＫＹＯ",
         Reply::Ok(kGsiFound),
         true,
         {kGsiSearch},
         {gsiTitle}},
        {"Latin with accents",
         "Zürich",
         Reply::Ok(kGsiFound),
         true,
         {kNominatimSearch},
         {nominatimTitle}},
        {"Latin with the ideographic space",
         "Paris　",
         Reply::Ok(kGsiFound),
         true,
         {kNominatimSearch},
         {nominatimTitle}},
        {"GSI off", "丸の内", Reply::Ok(kGsiFound), false, {kNominatimSearch}, {nominatimTitle}},
        {"GSI failing",
         "丸の内",
         Reply::Status(503),
         true,
         {kGsiSearch, kNominatimSearch},
         {nominatimTitle}},
        {"blanks only", " \t　 ", Reply::Ok(kGsiFound), true, {}, {}},
    };
    // Nominatim answers the same in every case; only GSI's reply and address vary.
    server.answer(kNominatimSearch, Reply::Ok(kNominatimFound));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.forgetRequests();
        server.answer(kGsiSearch, c.gsi);
        ServiceOptions options = this->options();
        options.cacheFolder.clear();
        if (!c.gsiOn)
            options.addresses.addressSearch.clear();
        std::vector<std::string> titles;
        for (const Found& found : PlaceServices(options).Search(c.text))
            titles.push_back(found.title);
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(pathsAsked(), c.asked);
    }
}

TEST_F(PlaceServicesTest, SearchResultsCarryTheirPositions) {
    answerAsUsual();
    PlaceServices services(options());
    const auto gsi = services.Search("丸の内");
    ASSERT_EQ(gsi.size(), 1u);
    EXPECT_DOUBLE_EQ(gsi[0].lat, 35.681236); // GeoJSON gives longitude first
    EXPECT_DOUBLE_EQ(gsi[0].lon, 139.767125);
    const auto nominatim = services.Search("Eiffel Tower");
    ASSERT_EQ(nominatim.size(), 1u);
    EXPECT_DOUBLE_EQ(nominatim[0].lat, 48.8582599);
    EXPECT_DOUBLE_EQ(nominatim[0].lon, 2.2945006);
}

TEST_F(PlaceServicesTest, JapaneseTextWithOnlyGsiFailingSaysSo) {
    server.answer(kGsiSearch, Reply::Status(503));
    ServiceOptions options = this->options();
    options.addresses.nominatim.clear();
    // With GSI failing and no Nominatim to fall back on, the search throws ServiceUnreachable
    // instead of returning an empty list.
    EXPECT_THROW(PlaceServices(options).Search("丸の内"), ServiceUnreachable);
}

// ---------------------------------------------------------------------------------------------
// Heights

TEST_F(PlaceServicesTest, HeightsComeWithTheirSourceOrNotAtAll) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<Elevation> expected;
    };
    // A height read from a number or a numeric string comes with its source. GSI's -----
    // placeholder gives no height, not an error.
    const std::vector<Case> cases = {
        {"laser survey", kElevation, Elevation{3.2, "5m（レーザ）"}},
        {"as text", R"({"elevation":"776.5","hsrc":"10m"})", Elevation{776.5, "10m"}},
        {"no data there", R"({"elevation":"-----","hsrc":"-----"})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.answer(kGsiElevation, Reply::Ok(c.body));
        ServiceOptions options = this->options();
        options.cacheFolder.clear();
        const auto height = PlaceServices(options).HeightAt(kTokyoLat, kTokyoLon);
        ASSERT_EQ(height.has_value(), c.expected.has_value());
        if (height) {
            // An exact comparison, which holds because both sides come from the same decimal text.
            EXPECT_EQ(height->metres, c.expected->metres);
            EXPECT_EQ(height->source, c.expected->source);
        }
    }
}

TEST_F(PlaceServicesTest, HeightsAreAvailableWhereTheServiceCoversThePosition) {
    struct Case {
        const char* name;
        std::string address; // "" off, "stand-in" the stand-in server, else as given
        double lat, lon;
        bool available;
    };
    // ServiceAddresses{} holds the default addresses. Its elevation address is GSI's, which counts
    // only inside Japan.
    const std::string gsi = ServiceAddresses{}.elevation;
    // Any other elevation address counts everywhere; an empty one counts nowhere.
    const std::vector<Case> cases = {
        {"GSI in Japan", gsi, kTokyoLat, kTokyoLon, true},
        {"GSI abroad", gsi, kParisLat, kParisLon, false},
        {"another service abroad", "stand-in", kParisLat, kParisLon, true},
        {"no service in Japan", "", kTokyoLat, kTokyoLon, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceOptions options = this->options();
        options.addresses.elevation =
            c.address == "stand-in" ? server.address() + "/dem" : c.address;
        PlaceServices services(options);
        EXPECT_EQ(services.HeightAvailable(c.lat, c.lon), c.available);
        // Where nothing covers the position, HeightAt throws at once, with the same message as
        // when no height service is configured.
        if (!c.available) {
            try {
                services.HeightAt(c.lat, c.lon);
                ADD_FAILURE() << "asked where no service covers the position";
            } catch (const Exif::EngineError& error) {
                EXPECT_STREQ(error.what(), "この地点の標高を返すサービスが設定されていません");
            }
        }
    }
    // Nothing reaches the server. HeightAvailable sends nothing, and HeightAt refuses before
    // sending.
    EXPECT_TRUE(server.requests().empty());
}

// ---------------------------------------------------------------------------------------------
// Answers that are not answers

TEST_F(PlaceServicesTest, BadAnswersAreTheRightError) {
    struct Case {
        const char* name;
        Reply reply;
        bool unreachable;    // ServiceUnreachable rather than a plain EngineError
        bool offlineAfter;   // the service is then not asked again until Retry
        const char* message; // found within the error's text
    };
    const std::string address = server.address();
    // Redirects back to the path that sent it, so following it never ends.
    Reply redirectLoop = Reply::Status(302);
    redirectLoop.headers = {{"Location", kGsiReverse}};
    Reply redirectToFile = Reply::Status(302);
    // A redirect to a scheme other than HTTP, which must not be followed.
    redirectToFile.headers = {{"Location", "file:///etc/passwd"}};
    // The reply omits its length, so the limit can only be enforced by counting bytes as they
    // arrive.
    Reply unannouncedHuge = Reply::Ok(std::string(kMaxBodyBytes + 1, ' '));
    unannouncedHuge.announceLength = false;
    // Unreadable bodies become a plain EngineError with the reading message. HTTP errors,
    // hang-ups, timeouts and redirects that cannot be followed become ServiceUnreachable, with the
    // status in the text when there is one. An oversized body, announced or not, is a plain
    // EngineError. Only the timeout marks the service offline.
    const std::vector<Case> cases = {
        {"empty body", Reply::Ok(""), false, false, "地名の応答を読み取れません"},
        {"not JSON", Reply::Ok("<html>busy</html>"), false, false, "地名の応答を読み取れません"},
        {"wrong shape", Reply::Ok(R"({"results":[1,2]})"), false, false,
         "地名の応答を読み取れません"},
        {"server error", Reply::Status(500, kMarunouchi), true, false,
         "国土地理院の逆ジオコーダーに接続できませんでした（HTTP 500）"},
        {"not found", Reply::Status(404), true, false, "（HTTP 404）"},
        {"connection closed without an answer", Reply::HangUp(), true, false,
         "国土地理院の逆ジオコーダーに接続できませんでした。インターネットへの接続を確認してくださ"
         "い。"},
        {"slower than the time limit", Reply::Ok(kMarunouchi).slow(2000), true, true,
         "国土地理院の逆ジオコーダーに接続できませんでした。"},
        {"redirected in a loop", redirectLoop, true, false, "接続できませんでした"},
        {"redirected to a file", redirectToFile, true, false, "接続できませんでした"},
        {"over the size limit, announced", Reply::Ok(std::string(kMaxBodyBytes + 1, ' ')), false,
         false, "国土地理院の逆ジオコーダーの応答が大きすぎます"},
        {"over the size limit, unannounced", unannouncedHuge, false, false,
         "国土地理院の逆ジオコーダーの応答が大きすぎます"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.forgetRequests();
        server.answer(kGsiReverse, c.reply);
        ServiceOptions options = this->options();
        options.cacheFolder.clear();
        // 300 ms makes the 2000 ms reply time out while keeping every case quick.
        options.timeLimitMs = 300;
        PlaceServices services(options);
        const auto start = Clock::now();
        try {
            services.NameAt(kTokyoLat, kTokyoLon);
            ADD_FAILURE() << "no error";
        } catch (const Exif::EngineError& error) {
            EXPECT_EQ(dynamic_cast<const ServiceUnreachable*>(&error) != nullptr, c.unreachable);
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        // Every failure, the timeout included, must surface within 1.5 s.
        EXPECT_LT(Seconds(Clock::now() - start), 1.5);

        // Nothing was kept: once the service answers well, it is asked again, unless it is
        // taken to be offline.
        const std::size_t before = server.requests().size();
        server.answer(kGsiReverse, Reply::Ok(kMarunouchi));
        // After a timeout, the service is skipped without any request until Retry clears the mark.
        if (c.offlineAfter) {
            EXPECT_THROW(services.NameAt(kTokyoLat, kTokyoLon), ServiceUnreachable);
            EXPECT_EQ(server.requests().size(), before);
            services.Retry();
        }
        // One fresh request then succeeds, which shows no failed answer was kept in memory.
        EXPECT_EQ(services.NameAt(kTokyoLat, kTokyoLon)->text, "東京都千代田区丸の内一丁目");
        EXPECT_EQ(server.requests().size(), before + 1);
    }
}

TEST_F(PlaceServicesTest, ARedirectWithinTheLimitIsFollowed) {
    Reply moved = Reply::Status(301);
    // A relative Location is resolved against the server that sent it.
    moved.headers = {{"Location", "/moved/reverse"}};
    server.answer(kGsiReverse, moved);
    server.answer("/moved/reverse", Reply::Ok(kMarunouchi));
    EXPECT_EQ(PlaceServices(options()).NameAt(kTokyoLat, kTokyoLon)->text,
              "東京都千代田区丸の内一丁目");
}

TEST_F(PlaceServicesTest, AfterARefusedConnectionTheServiceIsNotAskedUntilRetry) {
    // A port on which the local server reports that connections are refused.
    const int port = StandInServer::refusedPort();
    ServiceOptions options = this->options();
    options.addresses.reverseGeocoder = "http://127.0.0.1:" + std::to_string(port) + kGsiReverse;
    PlaceServices services(options);
    try {
        services.NameAt(kTokyoLat, kTokyoLon);
        ADD_FAILURE() << "no error";
    } catch (const ServiceUnreachable& error) {
        EXPECT_STREQ(error.what(), "国土地理院の逆ジオコーダーに接続できませんでした。"
                                   "インターネットへの接続を確認してください。");
    }

    // The service comes back, but is not asked until the user asks again.
    StandInServer back(port);
    // A server now listens on that port and would answer well.
    back.answer(kGsiReverse, Reply::Ok(kMarunouchi));
    const auto start = Clock::now();
    EXPECT_THROW(services.NameAt(kTokyoLat, kTokyoLon), ServiceUnreachable);
    // The call fails in under 0.1 s and the new server receives nothing, so the refusal is
    // remembered rather than tried again.
    EXPECT_LT(Seconds(Clock::now() - start), 0.1);
    EXPECT_TRUE(back.requests().empty());

    // Only that service is held back.
    answerAsUsual();
    // The height service is another address on the fixture's server, and it still answers while
    // the reverse geocoder is held back.
    EXPECT_TRUE(services.HeightAt(kTokyoLat, kTokyoLon));

    // Retry clears the mark, and the next lookup reaches the restored server.
    services.Retry();
    EXPECT_EQ(services.NameAt(kTokyoLat, kTokyoLon)->text, "東京都千代田区丸の内一丁目");
    EXPECT_EQ(back.requests().size(), 1u);
}

TEST_F(PlaceServicesTest, WithoutAServiceTheUserIsToldWhichIsMissing) {
    ServiceOptions options = this->options();
    // Clears all four service addresses.
    options.addresses = {"", "", "", ""};
    PlaceServices services(options);
    struct Case {
        const char* name;
        std::function<void()> run;
        const char* message;
    };
    // Each lookup names the kind of service that is missing in a message of its own.
    const std::vector<Case> cases = {
        {"search", [&] { services.Search("丸の内"); },
         "場所を検索するサービスが設定されていません"},
        {"name", [&] { services.NameAt(kTokyoLat, kTokyoLon); },
         "地名を調べるサービスが設定されていません"},
        {"height", [&] { services.HeightAt(kTokyoLat, kTokyoLon); },
         "この地点の標高を返すサービスが設定されていません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.run();
            ADD_FAILURE() << "no error";
        } catch (const Exif::EngineError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST_F(PlaceServicesTest, PositionsThatAreNoneAndRunawayTextAreNotSent) {
    answerAsUsual();
    PlaceServices services(options());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN in either coordinate, a latitude beyond 90 or a longitude beyond -180 is refused with
    // an EngineError.
    for (const auto& [lat, lon] : std::vector<std::pair<double, double>>{
             {nan, kTokyoLon}, {kTokyoLat, nan}, {90.5, 0}, {0, -180.5}}) {
        EXPECT_THROW(services.NameAt(lat, lon), Exif::EngineError);
    }
    EXPECT_THROW(services.HeightAt(nan, 139), Exif::EngineError);
    // A 5000-character search text is refused too.
    EXPECT_THROW(services.Search(std::string(5000, 'a')), Exif::EngineError);
    // Every refusal happens before sending, so the server sees nothing.
    EXPECT_TRUE(server.requests().empty());
}

// ---------------------------------------------------------------------------------------------
// Japan

TEST(InJapan, CoversJapansIslandsAndNotItsNeighbours) {
    struct Case {
        const char* name;
        double lat, lon;
        bool inJapan;
    };
    // Japan's remote islands in every direction are inside, while nearby coasts of Korea, Russia,
    // Taiwan and China are outside. Busan lies between Goto and Tokyo in both latitude and
    // longitude, so a single rectangle could not include those two and leave Busan out. A NaN
    // latitude is never in Japan.
    const std::vector<Case> cases = {
        {"Tokyo", 35.681236, 139.767125, true},
        {"Wakkanai", 45.415, 141.673, true},
        {"Nemuro", 43.330, 145.583, true},
        {"Naha", 26.212, 127.681, true},
        {"Yonaguni", 24.467, 123.004, true},
        {"Minamitorishima", 24.283, 153.983, true},
        {"Okinotorishima", 20.425, 136.081, true},
        {"Tsushima", 34.416, 129.333, true},
        {"Goto", 32.695, 128.841, true},
        {"Shimonoseki", 33.958, 130.941, true},
        {"Seoul", 37.566, 126.978, false},
        {"Busan", 35.180, 129.076, false},
        {"Jeju", 33.499, 126.531, false},
        {"Vladivostok", 43.115, 131.886, false},
        {"Yuzhno-Sakhalinsk", 46.959, 142.738, false},
        {"Taipei", 25.033, 121.565, false},
        {"Shanghai", 31.230, 121.474, false},
        {"Paris", 48.858, 2.294, false},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), 139, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InJapan(c.lat, c.lon), c.inJapan) << c.name;
}
