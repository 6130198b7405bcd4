// geodot-cli geotag as a script uses it: photos placed from a synthetic walk logged as GPX and
// as NMEA, the instant taken from zones, offsets and the photo's own offset tag, exiftool's own
// geotagging of the same files as a second opinion, and the exit statuses.
#include <gtest/gtest.h>

#include "cli/CliFixture.h"
#include "support/Nmea.h"

#include <cmath>
#include <regex>
#include "support/JpegBuilder.h"
#include "support/Walk.h"

using namespace testsupport;

namespace {

// Builds one-JPEG photos and log files in the test's folder for the geotag cases.
class CliGeotag : public CliFixture {
  protected:
    // A photo whose Exif IFD holds the given ASCII tags (DateTimeOriginal, OffsetTimeOriginal …).
    fs::path photo(const std::string& name,
                   const std::map<std::uint16_t, std::string>& tags) const {
        TiffBuilder t;
        const int ifd0 = t.addIfd(), exif = t.addIfd();
        // IFD0 holds only the pointer to the Exif IFD (tag 0x8769), so the photo has no GPS IFD
        // until geotag adds one.
        t.pointer(ifd0, 0x8769, exif);
        for (const auto& [tag, value] : tags)
            t.entry(exif, tag, 2, static_cast<std::uint32_t>(value.size() + 1), ascii(value));
        const fs::path p = dir_ / name;
        writeBytes(p, jpeg(exifApp1(t.build())));
        return p;
    }

    fs::path log(const std::string& name, const std::string& text) const {
        const fs::path p = dir_ / name;
        // Binary mode so CR LF line ends and the zero bytes of UTF-16 reach the file exactly as
        // given; the stream truncates any earlier file of that name.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
};

TEST_F(CliGeotag, PhotosArePlacedAtTheirUtcInstantFromGpxAndNmeaAsExiftoolPlacesThem) {
    REQUIRE_EXIFTOOL();
    const std::vector<Fix> fixes = walk();
    // Every case works back to the same walk: 21:00:15 in Tokyo (UTC+9) is 12:00:15 UTC, 15 s in;
    // the offset tag +02:00 wins over --tz, so 14:03:33 is 12:03:33, 213 s in; a clock 90 s fast
    // reading 21:09:00 at +09:00 gives 12:09:00 less 90 s, 12:07:30, 450 s in.
    const struct {
        const char* name;
        std::map<std::uint16_t, std::string> tags;
        std::vector<std::string> options;
        const char* env;          // the computer's zone
        // Etc/GMT-9 is UTC+9, as the Etc zone names invert the sign; nullptr skips the comparison
        // with exiftool for that case.
        const char* exiftoolZone; // the zone exiftool is given, through TZ
        double second;            // after 12:00:00 UTC; negative: hours away from the walk
        const char* gpsTime;
    } cases[] = {
        {"zone name",
         {{0x9003, "2024:05:01 21:00:15"}},
         {"--tz", "Asia/Tokyo"},
         "TZ=UTC",
         "Asia/Tokyo",
         15,
         "12:00:15"},
        {"fixed offset",
         {{0x9003, "2024:05:01 21:01:07"}},
         {"--tz", "+09:00"},
         "TZ=UTC",
         "Etc/GMT-9",
         67,
         "12:01:07"},
        {"summer time in May",
         {{0x9003, "2024:05:01 14:07:00"}},
         {"--tz", "Europe/Paris"},
         "TZ=UTC",
         "Europe/Paris",
         420,
         "12:07:00"},
        {"the photo's offset tag before --tz",
         {{0x9003, "2024:05:01 14:03:33"}, {0x9011, "+02:00"}},
         {"--tz", "Asia/Tokyo"},
         "TZ=UTC",
         "Etc/GMT-2",
         213,
         "12:03:33"},
        {"the computer's zone without --tz",
         {{0x9003, "2024:05:01 21:05:05"}},
         {},
         "TZ=Asia/Tokyo",
         "Asia/Tokyo",
         305,
         "12:05:05"},
        {"a camera clock 90 s fast",
         {{0x9003, "2024:05:01 21:09:00"}},
         {"--tz", "+0900", "--offset", "90"},
         "TZ=UTC",
         nullptr,
         450,
         "12:07:30"},
        {"hours away from the walk",
         {{0x9003, "2024:05:01 18:00:00"}},
         {"--tz", "Z"},
         "TZ=UTC",
         "UTC",
         -1,
         nullptr},
    };
    // Both logs are made from the same fixes, so GPX and NMEA must place each photo alike.
    for (const auto& [logName, text] :
         {std::pair{"walk.gpx", gpxOf(fixes)}, std::pair{"walk.nmea", nmeaOf(fixes)}}) {
        const fs::path track = log(logName, text);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(logName) + ": " + c.name);
            // Two identical photos each case: ours goes through geodot-cli, theirs through
            // exiftool.
            const fs::path ours = photo("ours.jpg", c.tags), theirs = photo("theirs.jpg", c.tags);
            const Bytes before = readBytes(ours);
            std::vector<std::string> args = {"geotag", "--track", track.string(), "--artist",
                                             "Hanako Walker"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.push_back(ours.string());
            const Result r = run(args, c.env);
            EXPECT_EQ(r.status, 0) << r.err;
            // A negative second marks a photo outside the walk: the run still exits 0, reports
            // that no position was set, and leaves the file byte for byte.
            if (c.second < 0) {
                EXPECT_TRUE(contains(r.out, "位置を付けませんでした")) << r.out;
                EXPECT_EQ(readBytes(ours), before);
                continue;
            }
            EXPECT_TRUE(contains(r.out, "補間")) << r.out;
            // The reference position for that second of the walk; 2e-6 degrees is about 0.2 m of
            // latitude.
            const Fix expected = expectedAt(fixes, c.second);
            const GpsRead got = gpsOf({ours}).at(0);
            EXPECT_NEAR(got.lat, expected.lat, 2e-6);
            EXPECT_NEAR(got.lon, expected.lon, 2e-6);
            EXPECT_NEAR(got.alt, expected.alt, 0.05);
            EXPECT_EQ(got.date, "2024:05:01");
            // The GPS time stamp is the photo's UTC instant, so it must equal the time the case
            // worked out.
            EXPECT_EQ(got.time, c.gpsTime);
            EXPECT_EQ(tags(ours, "-Artist")["Artist"], "Hanako Walker");
            if (!c.exiftoolZone)
                continue;
            // exiftool -geotag reads the photo's local time in the zone TZ names, so with the
            // matching zone it should give the same position and GPS time as geodot-cli.
            output("TZ=" + std::string(c.exiftoolZone) + " exiftool -q -q -overwrite_original " +
                   "-geotag " + shellQuote(track.string()) + " " + shellQuote(theirs.string()));
            const GpsRead peer = gpsOf({theirs}).at(0);
            EXPECT_NEAR(got.lat, peer.lat, 2e-6);
            EXPECT_NEAR(got.lon, peer.lon, 2e-6);
            EXPECT_NEAR(got.alt, peer.alt, 0.05);
            EXPECT_EQ(got.time, peer.time);
        }
    }
}

TEST_F(CliGeotag, InterpolatedNearestOrLeftAloneByTheLargestGap) {
    REQUIRE_EXIFTOOL();
    const std::vector<Fix> fixes = walk(); // a fix every 10 s
    const fs::path track = log("walk.gpx", gpxOf(fixes));
    // With a fix every 10 s from 12:00:00, 12:00:12 lies between fix 1 (12:00:10) and fix 2
    // (12:00:20): their 10 s gap fits --max-gap 10 and is interpolated, but not 5, where the
    // nearest fix, 2 s off, is used; 12:00:15 is 5 s from both, more than 4, so nothing is
    // written. Fix 60 is 12:10:00; expecting it 20 s from 12:10:20 needs the walk to end there.
    const struct {
        const char* time; // UTC
        const char* maxGap;
        const char* said;
        int fix; // the fix written as it stands; -1: interpolated; -2: none
    } cases[] = {
        {"12:00:12", "10", "補間 (2024-05-01 12:00:12 UTC, DateTimeOriginal)", -1},
        {"12:00:12", "5", "最も近い点 (2 秒差)", 1},
        {"12:00:18", "5", "最も近い点 (2 秒差)", 2},
        {"12:00:15", "4", "位置を付けませんでした", -2},
        {"12:10:20", "30", "最も近い点 (20 秒差)", 60},
        {"12:10:20", "10", "位置を付けませんでした", -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.time) + " within " + c.maxGap);
        // The photo's DateTimeOriginal is the case's UTC time on the walk's day, read as UTC
        // through --tz.
        const fs::path p = photo("p.jpg", {{0x9003, std::string("2024:05:01 ") + c.time}});
        const Bytes before = readBytes(p);
        const Result r = run({"geotag", "--track", track.string(), "--tz", "UTC", "--max-gap",
                              c.maxGap, p.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, c.said)) << r.out;
        // No position: the file must not be rewritten at all.
        if (c.fix == -2) {
            EXPECT_EQ(readBytes(p), before);
            continue;
        }
        const GpsRead got = gpsOf({p}).at(0);
        if (c.fix >= 0) {
            EXPECT_NEAR(got.lat, fixes[c.fix].lat, 2e-6);
            EXPECT_NEAR(got.lon, fixes[c.fix].lon, 2e-6);
        } else {
            // Interpolated at 12 s into the walk; only the latitude is checked here.
            EXPECT_NEAR(got.lat, expectedAt(fixes, 12).lat, 2e-6);
        }
        EXPECT_EQ(got.time, c.time); // the photo's instant, not the fix's
    }
}

TEST_F(CliGeotag, ExitStatusesAndWhatIsLeftUntouched) {
    const fs::path track = log("walk.gpx", gpxOf(walk()));
    const fs::path noTime = log("places.gpx", "<gpx><wpt lat=\"1\" lon=\"2\"/></gpx>");
    // Sparse: 200 GB declared, no disk space taken; refused by its size, never read.
    const fs::path huge = log("huge.nmea", "");
    // 200 << 30 is 200 × 1,073,741,824 bytes, which the error shows as 200.0 GB.
    fs::resize_file(huge, std::uintmax_t{200} << 30);
    // In these cases status 2 comes only with refused arguments and an untouched photo; status 1
    // comes with a failing log or photo, and a good photo named beside a failing one is still
    // written.
    const struct {
        const char* name;
        std::vector<std::string> args; // PHOTO stands for a matching photo, NODATE for one
                                       // without a date, MISSING for a file that is not there
        int status;
        const char* err;   // part of the error output
        bool photoWritten; // the matching photo
    } cases[] = {
        {"tagged", {"--track", track, "--tz", "UTC", "PHOTO"}, 0, "", true},
        {"dry run", {"--dry-run", "--track", track, "--tz", "UTC", "PHOTO"}, 0, "", false},
        {"a photo without a date among others",
         {"--track", track, "--tz", "UTC", "NODATE", "PHOTO"},
         1,
         "撮影日時がありません",
         true},
        {"a photo missing among others",
         {"--track", track, "--tz", "UTC", "MISSING", "PHOTO"},
         1,
         "MISSING",
         true},
        {"a log without a timed point",
         {"--track", noTime, "--tz", "UTC", "PHOTO"},
         1,
         "places.gpx",
         false},
        {"a log that is not there",
         {"--track", (dir_ / "none.gpx").string(), "PHOTO"},
         1,
         "none.gpx",
         false},
        {"a log larger than any real log",
         {"--track", huge, "--tz", "UTC", "PHOTO"},
         1,
         "は GPS ログとしては大きすぎます (200.0 GB。",
         false},
        {"no log", {"--tz", "UTC", "PHOTO"}, 2, "--track", false},
        {"an unknown zone",
         {"--track", track, "--tz", "Asia/Atlantis", "PHOTO"},
         2,
         "Asia/Atlantis",
         false},
        {"an offset that is no number",
         {"--track", track, "--offset", "ten", "PHOTO"},
         2,
         "--offset",
         false},
        {"a negative gap", {"--track", track, "--max-gap", "-1", "PHOTO"}, 2, "--max-gap", false},
        {"a position given",
         {"--track", track, "--lat", "1", "--lon", "2", "PHOTO"},
         2,
         "--lat",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Dated 12:00:15, inside the walk, so only the options decide whether it is written.
        const fs::path p = photo("p.jpg", {{0x9003, "2024:05:01 12:00:15"}});
        // Holds one ASCII tag but no date, so geotag must refuse it.
        const fs::path noDate = photo("nodate.jpg", {{0x010E, "no date"}});
        const Bytes before = readBytes(p), noDateBefore = readBytes(noDate);
        std::vector<std::string> args = {"geotag"};
        // Placeholders are swapped for real paths; every other argument passes through as it
        // stands.
        for (const std::string& a : c.args)
            args.push_back(a == "PHOTO"     ? p.string()
                           : a == "NODATE"  ? noDate.string()
                           : a == "MISSING" ? (dir_ / "MISSING.jpg").string()
                                            : a);
        const Result r = run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        // Compares bytes: written exactly when the case says so.
        EXPECT_EQ(readBytes(p) != before, c.photoWritten);
        // The date-less photo never changes, whatever the run's outcome.
        EXPECT_EQ(readBytes(noDate), noDateBefore);
        // A dry run writes nothing yet still prints the report line for the photo.
        if (c.photoWritten || std::string(c.name) == "dry run") {
            EXPECT_TRUE(contains(r.out, p.string() + ": ")) << r.out;
        }
    }
}

// Names a terminal would act on or show other than they are: each is printed escaped wherever
// the command names a file (info's headers and errors, geotag's log warnings and report lines,
// errors of a photo that is no JPEG), and no output carries a control or bidirectional
// character of its own.
TEST_F(CliGeotag, HostileNamesArePrintedEscapedWhereverAFileIsNamed) {
    const struct {
        std::string name, shown;
    } names[] = {
        {"osc\x1b]52;c;SGVsbG8=\x07", "osc\\x1B]52;c;SGVsbG8=\\x07"},
        {"\x1b[2J\x1b[31mred\x1b[0m", "\\x1B[2J\\x1B[31mred\\x1B[0m"},
        {"two\r\nlines", "two\\x0D\\x0Alines"},
        {"photo\u202Egpj.exe\u2066x\u2069", "photo\\u202Egpj.exe\\u2066x\\u2069"},
        {"latin1-\xE9\x9B", "latin1-\\xE9\\x9B"},
    };
    // Rejects any C0 control but newline and tab, DEL, the two bidirectional marks used in the
    // names, and the UTF-8 form of U+009B, which some terminals take as CSI.
    const auto clean = [](const std::string& out) {
        for (unsigned char c : out)
            if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F)
                return false;
        return !contains(out, "\u202E") && !contains(out, "\u2066") && !contains(out, "\xC2\x9B");
    };
    // A log with one broken line, so the run names it on the error output.
    const std::string nmea = nmeaOf(walk()) + "$GPRMC,garbage*00\r\n";
    for (const auto& n : names) {
        SCOPED_TRACE(n.shown);
        const fs::path p = photo(n.name + ".jpg", {{0x9003, "2024:05:01 12:00:15"}});
        const fs::path notJpeg = log(n.name + ".txt", "not a photo");
        const fs::path track = log(n.name + ".nmea", nmea);

        // Status 1 because the text file is no JPEG; both files still get their "==> … <=="
        // header.
        const Result info = run({"info", p.string(), notJpeg.string()});
        EXPECT_EQ(info.status, 1);
        EXPECT_TRUE(contains(info.out, "==> " + (dir_ / (n.shown + ".jpg")).string() + " <==\n"))
            << info.out;
        EXPECT_TRUE(contains(info.out, "==> " + (dir_ / (n.shown + ".txt")).string() + " <==\n"))
            << info.out;
        EXPECT_TRUE(
            contains(info.err, "geodot-cli: " + (dir_ / (n.shown + ".txt")).string() + ": "))
            << info.err;

        // The dry run's report line for the photo shows a latitude starting with 35.; the broken
        // NMEA line and the text file are named on the error output.
        const Result geotag = run({"geotag", "--dry-run", "--tz", "UTC", "--track", track.string(),
                                   p.string(), notJpeg.string()});
        EXPECT_EQ(geotag.status, 1) << geotag.err;
        EXPECT_TRUE(contains(geotag.out, (dir_ / (n.shown + ".jpg")).string() + ": 35."))
            << geotag.out;
        EXPECT_TRUE(contains(geotag.err, (dir_ / (n.shown + ".nmea")).string() + ": 壊れた点"))
            << geotag.err;
        EXPECT_TRUE(contains(geotag.err, (dir_ / (n.shown + ".txt")).string() + ": "))
            << geotag.err;

        // Every stream of both runs is checked, not just those the name appears on.
        for (const std::string* out : {&info.out, &info.err, &geotag.out, &geotag.err})
            EXPECT_TRUE(clean(*out)) << *out;
    }
}

// What real logs and photos bring, one case for each way geotagging once went wrong: each photo
// is placed (or refused) as its log and its dates say, with only its position, altitude and
// time stamp changed, and every message in Japanese.
TEST_F(CliGeotag, RealLogsAndPhotosArePlacedAsTheySay) {
    REQUIRE_EXIFTOOL();
    // 3530.0000,N is 35° 30′ in NMEA's degrees-and-minutes form, 35.5°, and 13945.0000,E is
    // 139.75°, the same place trkpt uses by default.
    const auto rmc = [](const char* time, const char* date = "010524") {
        return nmeaSentence(std::string("GPRMC,") + time + ",A,3530.0000,N,13945.0000,E,0,0," + date + ",,");
    };
    const auto gga = [](const char* time) {
        // GGA carries an altitude (12.5 M) but no date, so these fixes need the ZDA sentence for
        // their day.
        return nmeaSentence(std::string("GPGGA,") + time + ",3530.0000,N,13945.0000,E,1,08,0.9,12.5,M,39.4,M,,");
    };
    // FF FE is the little-endian byte order mark, and each ASCII byte followed by a zero byte is
    // its UTF-16LE form.
    const auto utf16 = [](const std::string& ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii)
            out += c, out += '\0';
        return out;
    };
    const auto trkpt = [](const char* time, const char* lat = "35.5", const char* lon = "139.75") {
        return std::string("<trkpt lat=\"") + lat + "\" lon=\"" + lon + "\"><time>2024-05-01T" + time +
               "Z</time></trkpt>";
    };
    // Photos at 12:00:05 fall between the last two points, 10 s apart.
    const std::string track = "<trk><trkseg>" + trkpt("11:59:00") + trkpt("12:00:00") + trkpt("12:00:10") +
                              "</trkseg></trk>";
    const std::string gpx = "<?xml version=\"1.0\"?><gpx>" + track + "</gpx>";
    // A photo taken at `taken` (DateTimeOriginal, or ModifyDate alone), with a GPS IFD holding a
    // position, an altitude, a direction and a processing method of its own.
    const auto photoAt = [&](const char* taken, bool modifyDateOnly = false) {
        TiffBuilder t;
        const int ifd0 = t.addIfd(), exif = t.addIfd(), gps = t.addIfd();
        t.pointer(ifd0, 0x8769, exif);
        // ModifyDate (0x0132) in IFD0 alone leaves the photo without a date geotag will use.
        if (modifyDateOnly)
            t.entry(ifd0, 0x0132, 2, 20, ascii(taken));
        else
            t.entry(exif, 0x9003, 2, 20, ascii(taken));
        t.pointer(ifd0, 0x8825, gps);
        // S and W at 1° 2′ 3″ put the old position far from the log's 35.5 N, so an old latitude
        // left behind fails the check.
        t.entry(gps, 0x01, 2, 2, ascii("S"));
        t.entry(gps, 0x02, 5, 3, t.rational(1, 1) + t.rational(2, 1) + t.rational(3, 1));
        t.entry(gps, 0x03, 2, 2, ascii("W"));
        t.entry(gps, 0x04, 5, 3, t.rational(1, 1) + t.rational(2, 1) + t.rational(3, 1));
        t.entry(gps, 0x05, 1, 1, {0});
        // 15000/100 is 150 m, the altitude that a photo left alone still holds.
        t.entry(gps, 0x06, 5, 1, t.rational(15000, 100));
        t.entry(gps, 0x10, 2, 2, ascii("T"));
        // 2325405093/100000000 is 23.25405093, the direction that must survive the save unchanged.
        t.entry(gps, 0x11, 5, 1, t.rational(2325405093u, 100000000));
        // An 8-byte character code (ASCII and three NULs) before MANUAL makes 8 + 6 = 14 bytes; a
        // save must replace it with GPS.
        t.entry(gps, 0x1B, 7, 14, text("ASCII") + Bytes{0, 0, 0} + text("MANUAL"));
        const fs::path p = dir_ / "photo.jpg";
        writeBytes(p, jpeg(exifApp1(t.build())));
        return p;
    };
    // On 2024-03-31 Paris clocks jump from 02:00 to 03:00, so 02:55 does not exist there; with
    // --offset -600 the 600 s are added first, giving 03:05 CEST, 01:05 UTC, between the two
    // fixes. The POSIX rule puts May in CEST, UTC+2, so 14:00:05 is 12:00:05.
    const struct {
        const char* what;
        std::string log;
        const char* taken;
        std::vector<std::string> options;
        const char* env;
        int status;
        double lat;        // NaN: the photo is left as it was
        const char* alt;   // GPSAltitude as exiftool reads it, "" for none
        const char* time;  // GPSTimeStamp
        const char* said;  // in the output or the errors
    } cases[] = {
        {"a log without altitudes: none invented, the old one gone",
         rmc("120000.00") + rmc("120010.00"), "2024:05:01 12:00:05", {"--tz", "UTC"}, "", 0, 35.5, "",
         "12:00:05", "補間"},
        {"way points made when a planner saved the route are not visits",
         "<?xml version=\"1.0\"?><gpx>" + track +
             "<wpt lat=\"48.85\" lon=\"2.35\"><time>2024-05-01T12:40:00Z</time></wpt>"
             "<wpt lat=\"48.86\" lon=\"2.36\"><time>2024-05-01T12:41:00Z</time></wpt></gpx>",
         "2024:05:01 12:20:00", {"--tz", "UTC"}, "", 0, 35.5, "", "12:20:00", "ウェイポイント 2 個は使いません"},
        {"a slow camera clock at the change to summer time",
         "<?xml version=\"1.0\"?><gpx><trk><trkseg>" +
             std::string("<trkpt lat=\"48.85\" lon=\"2.35\"><time>2024-03-31T01:00:00Z</time></trkpt>"
                         "<trkpt lat=\"48.85\" lon=\"2.35\"><time>2024-03-31T01:10:00Z</time></trkpt>") +
             "</trkseg></trk></gpx>",
         "2024:03:31 02:55:00", {"--tz", "Europe/Paris", "--offset", "-600"}, "", 0, 48.85, "", "01:05:00",
         "補間"},
        {"TZ as a POSIX rule", gpx, "2024:05:01 14:00:05", {}, "TZ=CET-1CEST,M3.5.0,M10.5.0/3", 0, 35.5, "",
         "12:00:05", "補間"},
        {"TZ that the C library cannot read either", gpx, "2024:05:01 14:00:05", {}, "TZ=Nowhere/Special", 2,
         std::nan(""), "150", "", "環境変数 TZ の「Nowhere/Special」は"},
        {"a log cut off", gpx.substr(0, gpx.size() - 30), "2024:05:01 12:00:05", {"--tz", "UTC"}, "", 1,
         std::nan(""), "150", "", "を最後まで読めません: XML が"},
        {"NMEA without checksums", "$GPRMC,120000.00,A,3530.0000,N,13945.0000,E,0,0,010524,,\r\n"
                                   "$GPRMC,120010.00,A,3530.0000,N,13945.0000,E,0,0,010524,,\r\n",
         "2024:05:01 12:00:05", {"--tz", "UTC"}, "", 0, 35.5, "", "12:00:05", "補間"},
        {"NMEA in UTF-16", utf16(rmc("120000.00") + rmc("120010.00")), "2024:05:01 12:00:05", {"--tz", "UTC"},
         "", 0, 35.5, "", "12:00:05", "補間"},
        {"GGA fixes dated by ZDA",
         nmeaSentence("GPZDA,115959.00,01,05,2024,00,00") + gga("120000.00") + gga("120010.00"),
         "2024:05:01 12:00:05", {"--tz", "UTC"}, "", 0, 35.5, "12.5", "12:00:05", "高度 12.50 m"},
        {"GPX in Shift_JIS",
         "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><gpx><trk><name>\x93\x8C\x8B\x9E</name><trkseg>" +
             trkpt("12:00:00") + trkpt("12:00:10") + "</trkseg></trk></gpx>",
         "2024:05:01 12:00:05", {"--tz", "UTC"}, "", 0, 35.5, "", "12:00:05", "補間"},
        {"only the time the file was changed", gpx, "2024:05:01 12:00:05", {"--tz", "UTC"}, "", 1, std::nan(""),
         "150", "", "撮影日時がありません (DateTimeOriginal・DateTimeDigitized なし)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rewrites the same log file, so no case sees an earlier one's log.
        const fs::path l = log("log", c.log);
        // The ModifyDate-only photo is chosen by matching the case's text, so renaming that case
        // changes the photo built.
        const fs::path p = photoAt(c.taken, std::string(c.what) == "only the time the file was changed");
        const Bytes before = readBytes(p);
        std::vector<std::string> args = {"geotag", "--track", l.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(p.string());
        const Result r = run(args, c.env);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, c.said)) << r.out << r.err;
        // One language: no English words among what it says, its own name aside.
        const std::string said = std::regex_replace(r.out + r.err, std::regex("geodot-cli( geotag)?"), "");
        // Two lowercase words of three or more letters, separated by a space, count as an English
        // phrase.
        EXPECT_FALSE(std::regex_search(said, std::regex("[a-z]{3,} [a-z]{3,}"))) << said;
        if (std::isnan(c.lat)) {
            EXPECT_EQ(readBytes(p), before);
            continue;
        }
        // With -n every value is numeric; operator[] yields "" for a tag that is absent, which is
        // how "" for the altitude means none was written.
        auto got = tags(p, "-GPS:all");
        EXPECT_NEAR(std::stod(got["GPSLatitude"]), c.lat, 1e-6);
        EXPECT_EQ(got["GPSAltitude"], c.alt);
        EXPECT_EQ(got["GPSTimeStamp"], c.time);
        EXPECT_EQ(got["GPSProcessingMethod"], "GPS");
        EXPECT_EQ(got["GPSImgDirection"], "23.25405093");
        // The altitude is reported in the output exactly when one is written.
        EXPECT_FALSE(std::string(c.alt).empty() == contains(r.out, "高度")) << r.out;
    }
}

} // namespace
