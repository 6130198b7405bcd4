// Photos placed from a synthetic walk, logged as GPX and as NMEA: the position, altitude and GPS
// time written, read back by exiftool, and exiftool's own geotagging of the same files as a
// second opinion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <date/date.h>

#include "GpsLog.h"
#include "support/EngineTest.h"
#include "support/Files.h"
#include "support/Walk.h"

using namespace GpsLog;
using namespace testsupport;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// 12:00:00 UTC on the day of the walk. The cases' seconds, and the track in the byte-for-byte
// test, count from here.
const Time kNoon = Time{date::sys_days{date::year{2024} / date::May / 1}} + 12h;

class Geotagging : public EngineTest {
  protected:
    // A photo with the given date tags in its Exif IFD and, when asked, a GPS IFD holding a
    // position and the camera's own GPS date and time.
    static Bytes photo(const std::map<std::uint16_t, std::string>& exifTags, bool cameraGps) {
        // IFD0 always points to an Exif IFD through 0x8769. A GPS IFD is added through 0x8825 only
        // when cameraGps is set.
        TiffBuilder t;
        const int ifd0 = t.addIfd(), exif = t.addIfd();
        t.pointer(ifd0, 0x8769, exif);
        for (const auto& [tag, value] : exifTags)
            t.entry(exif, tag, Exif::ASCII, static_cast<std::uint32_t>(value.size() + 1),
                    ascii(value));
        if (cameraGps) {
            const int gps = t.addIfd();
            t.pointer(ifd0, 0x8825, gps);
            // The camera's latitude is 1°2'3" S and its GPS time 23:59:59 on 1999:12:31. No walk
            // fix has these values, so a test that expects the walk's values shows they were
            // replaced.
            t.entry(gps, 0x00, Exif::BYTE, 4, {2, 2, 0, 0});
            t.entry(gps, 0x01, Exif::ASCII, 2, ascii("S"));
            t.entry(gps, 0x02, Exif::RATIONAL, 3,
                    t.rational(1, 1) + t.rational(2, 1) + t.rational(3, 1));
            t.entry(gps, 0x07, Exif::RATIONAL, 3,
                    t.rational(23, 1) + t.rational(59, 1) + t.rational(59, 1));
            t.entry(gps, 0x1D, Exif::ASCII, 11, ascii("1999:12:31"));
        }
        return jpeg(exifApp1(t.build()));
    }

    // Opens the photo, places it from the track and writes the result when it matched; what
    // the match gave.
    Match geotag(const Bytes& source, const Track& track, const Zone& zone, const fs::path& out) {
        // The calls take no photo object; each one works on what the calls before it left. The
        // order therefore matters: reset, analyze, find the instant, match, store, update the GPS
        // IFD, write, then take the stream's bytes.
        ExifDetails::PrepareRegistersForOpen({});
        EXPECT_TRUE(analyze(source));
        const auto instant = InstantOfPhoto(zone, 0ms);
        EXPECT_TRUE(instant.has_value());
        // The match is found from the photo's UTC instant against the track, within
        // kDefaultMaxGap.
        const Match m = MatchInstant(track.points, instant->utc, kDefaultMaxGap);
        // When there is no match, nothing is written, so out does not exist afterwards unless it
        // was there before.
        if (m.kind == MatchKind::None)
            return m;
        StoreMatch(m);
        Exif::UpdateGPS();
        Exif::WriteJpeg();
        writeBytes(out, Exif::ToStream.toVector());
        return m;
    }

    testsupport::ScratchFolder scratch_{"geodot-geotag"};
    const fs::path dir_ = scratch_.path();
};

TEST_F(Geotagging, PositionAltitudeAndGpsTimeAgreeWithTheWalkAndWithExiftool) {
    // exiftool is both an independent reader and a second geotagger here, so without it there is
    // nothing to compare against.
    if (std::system("exiftool -ver >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "exiftool is not installed";
    const std::vector<Fix> fixes = walk();
    const struct {
        const char* name;
        std::map<std::uint16_t, std::string> tags;
        bool cameraGps;
        const char* zone;
        const char* exiftoolZone; // the same zone for exiftool, through TZ
        // Where exiftool takes the camera time from: by itself it reads DateTimeOriginal alone,
        // without the sub-seconds and offset tags.
        const char* exiftoolTime;
        double second; // after 12:00:00 UTC; negative: hours away from the walk
        const char* gpsTime;
    } cases[] = {
        {"offset tag, below sea level",
         {{0x9003, "2024:05:01 14:00:15"}, {0x9011, "+02:00"}},
         false,
         "Asia/Tokyo",
         "Asia/Tokyo",
         "SubSecDateTimeOriginal",
         15,
         "12:00:15"},
        {"zone name, sub-seconds",
         {{0x9003, "2024:05:01 21:03:27"}, {0x9291, "25"}},
         false,
         "Asia/Tokyo",
         "Asia/Tokyo",
         "SubSecDateTimeOriginal",
         207.25,
         "12:03:27.25"},
        {"summer time",
         {{0x9003, "2024:05:01 14:07:00"}},
         false,
         "Europe/Paris",
         "Europe/Paris",
         "DateTimeOriginal",
         420,
         "12:07:00"},
        {"fixed offset, the camera's GPS time replaced",
         {{0x9003, "2024:05:01 21:09:59"}},
         true,
         "+09:00",
         "Etc/GMT-9",
         "DateTimeOriginal",
         599,
         "12:09:59"},
        {"hours away from the walk",
         {{0x9003, "2024:05:01 18:00:00"}},
         false,
         "Z",
         "UTC",
         "DateTimeOriginal",
         -1,
         nullptr},
    };
    const struct {
        const char* name;
        std::string text;
    } logs[] = {{"walk.gpx", gpxOf(fixes)}, {"walk.nmea", nmeaOf(fixes)}};
    for (const auto& log : logs) {
        const fs::path logPath = dir_ / log.name;
        // The temporary stream is closed at the end of this statement, before AddLog reads the
        // file.
        std::ofstream(logPath, std::ios::binary) << log.text;
        Track track;
        AddLog(track, logPath.string());
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(log.name) + ": " + c.name);
            const Bytes source = photo(c.tags, c.cameraGps);
            const fs::path in = dir_ / "in.jpg", ours = dir_ / "ours.jpg",
                           theirs = dir_ / "theirs.jpg";
            writeBytes(in, source);
            // Both outputs are removed first, because a case with no match writes no file of ours
            // and possibly none of exiftool's. Without this, a stale file from the previous case
            // would be read.
            fs::remove(ours), fs::remove(theirs);
            const Match m = geotag(source, track, Zone::Parse(c.zone), ours);
            // exiftool takes the photo's time from the case's tag and writes to a new file with
            // -o; its messages are merged into the captured output and not checked.
            output("TZ=" + std::string(c.exiftoolZone) + " exiftool -q -q -geotag " +
                   shellQuote(logPath.string()) + " '-geotime<${" + c.exiftoolTime + "}' -o " +
                   shellQuote(theirs.string()) + " " + shellQuote(in.string()) + " 2>&1");

            if (c.second < 0) {
                EXPECT_EQ(m.kind, MatchKind::None);
                // exiftool may either write no file or write one without a position, which gpsOf
                // reads as a NaN latitude.
                EXPECT_TRUE(!fs::exists(theirs) || std::isnan(gpsOf({theirs}).at(0).lat));
                continue;
            }
            const std::vector<GpsRead> reads = gpsOf({ours, theirs});
            ASSERT_EQ(reads.size(), 2u);
            const GpsRead& got = reads[0];
            EXPECT_EQ(m.kind, MatchKind::Interpolated);
            // The walk's own position at that second is the reference, with tolerances of 2e-6
            // degrees and 0.05 m.
            const Fix expected = expectedAt(fixes, c.second);
            EXPECT_NEAR(got.lat, expected.lat, 2e-6);
            EXPECT_NEAR(got.lon, expected.lon, 2e-6);
            EXPECT_NEAR(got.alt, expected.alt, 0.05);
            EXPECT_EQ(got.date, "2024:05:01");
            EXPECT_EQ(got.time, c.gpsTime);

            const GpsRead& peer = reads[1];
            // The second opinion must agree with ours to the same tolerances and give the same GPS
            // date and time text.
            EXPECT_NEAR(got.lat, peer.lat, 2e-6);
            EXPECT_NEAR(got.lon, peer.lon, 2e-6);
            EXPECT_NEAR(got.alt, peer.alt, 0.05);
            EXPECT_EQ(got.date, peer.date);
            EXPECT_EQ(got.time, peer.time);
        }
    }
}

// A log's position changes the position, the altitude and the time stamp, and says it came from
// GPS; every other GPS entry keeps its bytes. A log without altitudes leaves no altitude, and
// the photo's old one goes with its old position.
TEST_F(Geotagging, OnlyThePositionAltitudeAndTimeStampChange) {
    TiffBuilder t;
    const int ifd0 = t.addIfd(), exif = t.addIfd(), gps = t.addIfd();
    t.pointer(ifd0, 0x8769, exif);
    // 12:00:30 at +00:00 is 30 s after kNoon, halfway between the two track points below.
    t.entry(exif, 0x9003, Exif::ASCII, 20, ascii("2024:05:01 12:00:30"));
    t.entry(exif, 0x9011, Exif::ASCII, 7, ascii("+00:00"));
    t.pointer(ifd0, 0x8825, gps);
    // The direction's numerator is above 2^31, so keeping its bytes also shows it is not handled
    // as a signed number.
    const Bytes version = {2, 2, 0, 0}, direction = t.rational(2325405093u, 100000000);
    // Both text entries start with the 8-byte character-code prefix.
    const Bytes prefix = text("ASCII") + Bytes{0, 0, 0};
    const Bytes area = prefix + text("Old town");
    t.entry(gps, 0x00, Exif::BYTE, 4, version);
    t.entry(gps, 0x01, Exif::ASCII, 2, ascii("N"));
    t.entry(gps, 0x02, Exif::RATIONAL, 3, t.rational(10, 1) + t.rational(0, 1) + t.rational(0, 1));
    t.entry(gps, 0x03, Exif::ASCII, 2, ascii("E"));
    t.entry(gps, 0x04, Exif::RATIONAL, 3, t.rational(20, 1) + t.rational(0, 1) + t.rational(0, 1));
    t.entry(gps, 0x05, Exif::BYTE, 1, {0});
    t.entry(gps, 0x06, Exif::RATIONAL, 1, t.rational(15000, 100));
    t.entry(gps, 0x10, Exif::ASCII, 2, ascii("M"));
    t.entry(gps, 0x11, Exif::RATIONAL, 1, direction);
    t.entry(gps, 0x1B, Exif::UNDEFINED, 14, prefix + text("MANUAL"));
    t.entry(gps, 0x1C, Exif::UNDEFINED, static_cast<std::uint32_t>(area.size()), area);
    const Bytes source = jpeg(exifApp1(t.build()));
    // Gives the raw bytes of the loaded GPS IFD entry with that tag, or nothing when the entry is
    // absent. An empty expectation therefore means the entry was removed.
    const auto entry = [](std::uint16_t tag) -> Bytes {
        for (const Exif::IFDRec& e : Exif::IFDG)
            if (e.IDX == tag)
                return e.Raw;
        return {};
    };
    // Without altitudes, the old 150 m must go rather than stay beside the new position.
    for (const bool altitudes : {false, true}) {
        SCOPED_TRACE(altitudes ? "a log with altitudes" : "a log without altitudes");
        Track track;
        track.points = {{kNoon, 35.5, 139.5, altitudes ? 12.5 : kNoAltitude},
                        {kNoon + 60s, 35.6, 139.6, altitudes ? 13.5 : kNoAltitude}};
        ASSERT_EQ(geotag(source, track, Zone::Parse("UTC"), dir_ / "out.jpg").kind,
                  MatchKind::Interpolated);
        // Analyzing the written file loads its GPS IFD, so entry() reads what was saved and not
        // what was edited.
        ASSERT_TRUE(analyze(readBytes(dir_ / "out.jpg")));
        EXPECT_EQ(entry(0x00), version);
        EXPECT_EQ(entry(0x10), ascii("M"));
        EXPECT_EQ(entry(0x11), direction);
        EXPECT_EQ(entry(0x1C), area);
        // The count is 8 + 6 = 14 for "MANUAL"; with "GPS" it is 8 + 3 = 11, and a zero brings it
        // to 12.
        EXPECT_EQ(entry(0x1B), prefix + text("GPS") + Bytes{0}); // padded to an even length
        // Halfway between 35.5 and 35.6 is 35.55, which is 35° and 0.55 * 60 = 33', with zero
        // seconds over a denominator of 1000000.
        EXPECT_EQ(entry(0x02), t.rational(35, 1) + t.rational(33, 1) + t.rational(0, 1000000));
        // Halfway between 12.5 and 13.5 is 13.0 m, stored as 1300/100 above sea level.
        EXPECT_EQ(entry(0x06), altitudes ? t.rational(1300, 100) : Bytes{});
        EXPECT_EQ(entry(0x05), altitudes ? Bytes{0} : Bytes{});
        EXPECT_EQ(entry(0x1D), ascii("2024:05:01"));
    }
}

TEST_F(Geotagging, TheGpsTimeStampIsTheGivenInstantToTheMillisecond) {
    const struct {
        Time instant;
        std::string date;
        std::vector<std::uint32_t> time; // numerators over 1, 1, 1000 (little-endian file)
    } cases[] = {
        {kNoon + 3h + 4min + 5s + 678ms, "2024:05:01", {15, 4, 5678}},
        {kNoon - 12h, "2024:05:01", {0, 0, 0}},
        {kNoon + 11h + 59min + 59s + 999ms, "2024:05:01", {23, 59, 59999}},
        {Time{date::sys_days{date::year{1999} / 12 / 31}}, "1999:12:31", {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        ExifDetails::PrepareRegistersForOpen({});
        ASSERT_TRUE(analyze(photo({{0x9003, "2024:05:01 12:00:00"}}, false)));
        Match m;
        // The match is built by hand, so only the given instant decides the date and time stamps.
        m.kind = MatchKind::Nearest, m.time = c.instant, m.lat = -33.5, m.lon = -70.25;
        StoreMatch(m);
        Exif::UpdateGPS();
        const Exif::IFDRec* date = find(Exif::IFDG, 0x1D);
        const Exif::IFDRec* time = find(Exif::IFDG, 0x07);
        ASSERT_TRUE(date && time);
        // The stored date carries its terminating NUL.
        EXPECT_EQ(std::string(date->Raw.begin(), date->Raw.end()), c.date + '\0');
        // A fresh builder encodes the expected rationals in the same byte order as the photo the
        // test built.
        TiffBuilder le;
        EXPECT_EQ(time->Raw, le.rational(c.time[0], 1) + le.rational(c.time[1], 1) +
                                 le.rational(c.time[2], 1000));
    }
}

} // namespace
