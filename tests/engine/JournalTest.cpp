// Group changes undone from the journal: photos placed together get their old bytes back, also
// after a restart; photos changed since are left alone and named; a damaged record restores
// nothing.
#include "MetadataJournal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <date/date.h>

#include "GpsLog.h"
#include "support/EngineTest.h"
#include "support/Files.h"

using namespace testsupport;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// A photo taken at `when`, with its picture in a few bytes of scan and `trailer` after EOI.
Bytes photoTakenAt(const std::string& when, const Bytes& segments = {}, const Bytes& trailer = {}) {
    TiffBuilder t;
    const int ifd0 = t.addIfd(), exif = t.addIfd();
    t.pointer(ifd0, 0x8769, exif);
    t.entry(exif, 0x9003, Exif::ASCII, 20, ascii(when));
    return jpeg(exifApp1(t.build()) + segments) + trailer;
}

// A progressive picture: a JFIF segment before the EXIF block (a save drops it), and two scans
// with a Huffman table between them, which a head must not take for its own.
Bytes progressivePhoto() {
    TiffBuilder t;
    const int ifd0 = t.addIfd(), exif = t.addIfd();
    t.pointer(ifd0, 0x8769, exif);
    t.entry(exif, 0x9003, Exif::ASCII, 20, ascii("2024:05:01 12:00:00"));
    const Bytes jfif = segment(0xFFE0, text("JFIF") + Bytes{0, 1, 2, 0, 0, 1, 0, 1, 0, 0});
    const Bytes sof2 = segment(0xFFC2, {8, 0, 16, 0, 16, 1, 1, 0x11, 0});
    const Bytes dht = segment(0xFFC4, Bytes(20, 3));
    return soi() + jfif + exifApp1(t.build()) + segment(0xFFDB, Bytes(65, 1)) + sof2 + dht +
           scan({0x12, 0xFF, 0x00, 0x34}) + dht + scan({0x56, 0x78}) + eoi() +
           text("a clip after the picture");
}

Bytes withByteFlipped(Bytes b, std::size_t at) {
    b.at(at) ^= 0x20;
    return b;
}

class Journal : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        journal_ = (dir_ / "state" / "geodot" / "journal").string();
        // Any photo of these years is matched, between two points far apart.
        const auto at = [](int year) {
            return GpsLog::Time{date::sys_days{date::year{year} / 1 / 1}};
        };
        track_.points = {{at(1990), 35.0, 139.0, 10.0}, {at(2040), 36.0, 140.0, 20.0}};
        otherTrack_.points = {{at(1990), -20.0, -40.0, 1.0}, {at(2040), -21.0, -41.0, 2.0}};
        timing_.zone = GpsLog::Zone::Parse("Z");
        timing_.maxGap = duration_cast<milliseconds>(hours(24 * 366 * 60));
    }

    fs::path photo(const std::string& name, const Bytes& content) const {
        const fs::path p = dir_ / name;
        writeBytes(p, content);
        return p;
    }

    // Places the photos from the track as one group, as the log's folder apply does.
    std::string placeGroup(const std::string& title, const std::vector<fs::path>& photos,
                           const GpsLog::Track& track) {
        Exif::JournalGroup group(journal_, title);
        for (const fs::path& p : photos) {
            std::string warning;
            try {
                const GpsLog::Match m =
                    GpsLog::PlacePhoto(p.string(), track, timing_, warning, &group);
                EXPECT_NE(m.kind, GpsLog::MatchKind::None) << p;
            } catch (const Exif::EngineError& e) {
                ADD_FAILURE() << p << ": " << e.what();
            }
        }
        return group.commit();
    }
    std::string placeGroup(const std::string& title, const std::vector<fs::path>& photos) {
        return placeGroup(title, photos, track_);
    }

    // The whole manifest of a group, and the name of the head kept for a photo in it.
    fs::path manifestOf(const std::string& id) const {
        return fs::path(journal_) / id / "manifest";
    }
    std::string headOf(const std::string& id, const fs::path& photo) const {
        const std::vector<std::uint8_t> bytes = readBytes(manifestOf(id));
        const std::string text(bytes.begin(), bytes.end());
        const std::size_t at = text.find("photo " + photo.string() + " ");
        if (at == std::string::npos)
            return {};
        const std::size_t begin = text.find(' ', at + 6) + 1;
        return text.substr(begin, text.find(' ', begin) - begin);
    }

    testsupport::ScratchFolder scratch_{"geodot-journal"};
    const fs::path dir_ = scratch_.path();
    std::string journal_;
    GpsLog::Track track_, otherTrack_;
    GpsLog::Timing timing_;
};

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Real camera files, and crafted ones for what they lack: data after the end of the picture,
// a progressive picture, names no text file would hold. Links and modes stay, as with any save.
TEST_F(Journal, UndoingAPlacedGroupGivesBackEveryFileByteForByteAfterARestart) {
    const fs::path fixtures = GEODOT_FIXTURES;
    const std::vector<std::pair<std::string, Bytes>> sources = {
        {"canon\tEOS 40D.jpg", readBytes(fixtures / "canon-eos40d-gimp-le-gps-versiononly.jpg")},
        {"olympus\nline.jpg", readBytes(fixtures / "olympus-pen-ep3-le-thumb.jpg")},
        {"dji 100%.jpg", readBytes(fixtures / "dji-fc6310r-le-gps-xmp.jpg")},
        {"nikon-d800-写真.jpg", readBytes(fixtures / "nikon-d800-be-gps-xmp-mpf-app1-full.jpg")},
        {"ricoh-\xff\xfe.jpg", readBytes(fixtures / "ricoh-dc3z-be-latin1-copyright.jpg")},
        {"many-segments.jpg", readBytes(fixtures / "exiftool-many-app-segments.jpg")},
        {"kodak-strips.jpg", readBytes(fixtures / "kodak-dc210-be-strip-thumbnail.jpg")},
        {"progressive.jpg", progressivePhoto()},
        {"trailer.jpg", photoTakenAt("2024:05:01 12:00:00", {}, text("after EOI") + eoi())},
    };
    std::vector<fs::path> photos;
    std::vector<std::string> paths;
    for (const auto& [name, bytes] : sources) {
        ASSERT_FALSE(bytes.empty()) << name;
        photos.push_back(photo(name, bytes));
        paths.push_back(photos.back().string());
    }
    fs::permissions(photos[0],
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const fs::path secondName = dir_ / "second name.jpg";
    fs::create_hard_link(photos[1], secondName);

    const std::string id = placeGroup("GPSログの適用 (9枚)", photos);
    ASSERT_FALSE(id.empty());
    for (std::size_t i = 0; i < photos.size(); ++i)
        EXPECT_FALSE(readBytes(photos[i]) == sources[i].second) << "not placed: " << photos[i];
    struct stat st {};
    ASSERT_EQ(stat(journal_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // What a new start of the program finds.
    Exif::ResetEngine();
    const auto last = Exif::LastJournalGroup(journal_);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->id, id);
    EXPECT_EQ(last->title, "GPSログの適用 (9枚)");
    EXPECT_EQ(last->photos, photos.size());
    EXPECT_LT(system_clock::now() - last->made, minutes(2));
    EXPECT_GT(system_clock::now() - last->made, -minutes(1));

    const Exif::UndoOutcome undone = Exif::UndoJournalGroup(journal_, id);
    EXPECT_EQ(sorted(undone.restored), sorted(paths));
    EXPECT_TRUE(undone.leftAlone.empty()) << undone.leftAlone.front();
    for (std::size_t i = 0; i < photos.size(); ++i)
        EXPECT_TRUE(readBytes(photos[i]) == sources[i].second) << "not restored: " << photos[i];
    EXPECT_EQ(fs::status(photos[0]).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    EXPECT_TRUE(fs::equivalent(photos[1], secondName));
    EXPECT_FALSE(Exif::LastJournalGroup(journal_));
}

// What became of one photo of three after the group was saved, and whether the undo gives it
// back; the other two are restored either way.
TEST_F(Journal, APhotoChangedSinceTheSaveIsLeftAloneAndNamed) {
    const struct {
        const char* name;
        std::function<void(const fs::path& photo, const fs::path& head)> happen;
        bool restored;
        const char* reason;
    } cases[] = {
        {"changed by another program",
         [](const fs::path& p, const fs::path&) { writeBytes(p, readBytes(p) + text("more")); },
         false, "ほかのプログラムに変更されています"},
        {"changed in one byte, its length kept",
         [](const fs::path& p, const fs::path&) {
             writeBytes(p, withByteFlipped(readBytes(p), 40));
         },
         false, "ほかのプログラムに変更されています"},
        {"removed", [](const fs::path& p, const fs::path&) { fs::remove(p); }, false,
         "見つかりません"},
        {"its head in the journal damaged",
         [](const fs::path&, const fs::path& head) {
             writeBytes(head, withByteFlipped(readBytes(head), 30));
         },
         false, "記録が壊れています"},
        {"only touched",
         [](const fs::path& p, const fs::path&) {
             fs::last_write_time(p, fs::last_write_time(p) - hours(5));
         },
         true, nullptr},
        {"replaced by an identical copy",
         [](const fs::path& p, const fs::path&) {
             const fs::path copy = p.string() + ".copy";
             writeBytes(copy, readBytes(p));
             fs::rename(copy, p);
         },
         true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Bytes> originals = {
            photoTakenAt("2024:05:01 10:00:00"),
            photoTakenAt("2024:05:01 11:00:00", segment(0xFFE5, text("maker"))),
            photoTakenAt("2024:05:01 12:00:00")};
        const std::vector<fs::path> photos = {photo("a.jpg", originals[0]),
                                              photo("b.jpg", originals[1]),
                                              photo("c.jpg", originals[2])};
        const std::string id = placeGroup("地図で配置 (3枚)", photos);
        const Bytes saved = readBytes(photos[1]);
        c.happen(photos[1], fs::path(journal_) / id / headOf(id, photos[1]));
        const Bytes found = fs::exists(photos[1]) ? readBytes(photos[1]) : Bytes{};

        const Exif::UndoOutcome undone = Exif::UndoJournalGroup(journal_, id);
        EXPECT_EQ(readBytes(photos[0]), originals[0]);
        EXPECT_EQ(readBytes(photos[2]), originals[2]);
        if (c.restored) {
            EXPECT_EQ(undone.restored.size(), 3u);
            EXPECT_TRUE(undone.leftAlone.empty());
            EXPECT_EQ(readBytes(photos[1]), originals[1]);
        } else {
            EXPECT_EQ(undone.restored,
                      (std::vector<std::string>{photos[0].string(), photos[2].string()}));
            ASSERT_EQ(undone.leftAlone.size(), 1u);
            EXPECT_EQ(undone.leftAlone[0].rfind(photos[1].string() + " (", 0), 0u)
                << undone.leftAlone[0];
            EXPECT_NE(undone.leftAlone[0].find(c.reason), std::string::npos) << undone.leftAlone[0];
            EXPECT_EQ(fs::exists(photos[1]), !found.empty());
            if (!found.empty()) {
                EXPECT_EQ(readBytes(photos[1]), found);
            }
        }
        EXPECT_FALSE(undone.retryable);
        EXPECT_FALSE(Exif::LastJournalGroup(journal_));
        EXPECT_NE(saved, originals[1]);
    }
}

// Dropping what follows the picture is the user's choice; the journal keeps only heads, so
// such a photo cannot be given back whole and stays as it was saved instead of losing more.
TEST_F(Journal, APhotoWhoseSaveChangedMoreThanItsHeadStaysAsSaved) {
    Exif::AfterEOI = false;
    const Bytes original = photoTakenAt("2024:05:01 12:00:00", {}, text("depth map"));
    const fs::path p = photo("trailer.jpg", original);
    const std::string id = placeGroup("GPSログの適用 (1枚)", {p});
    const Bytes saved = readBytes(p), trailer = text("depth map");
    ASSERT_FALSE(std::equal(trailer.rbegin(), trailer.rend(), saved.rbegin()));

    const Exif::UndoOutcome undone = Exif::UndoJournalGroup(journal_, id);
    EXPECT_TRUE(undone.restored.empty());
    ASSERT_EQ(undone.leftAlone.size(), 1u);
    EXPECT_NE(undone.leftAlone[0].find("元の内容に戻せません"), std::string::npos)
        << undone.leftAlone[0];
    EXPECT_EQ(readBytes(p), saved);
}

// Groups are undone newest first: each undo offers the one before it, a photo in both comes
// back through both, and a group undone once is not undone again.
TEST_F(Journal, AGroupUndoneIsNotOfferedAgainAndTheOneBeforeItIs) {
    const Bytes a = photoTakenAt("2024:05:01 10:00:00"), b = photoTakenAt("2024:05:01 11:00:00"),
                c = photoTakenAt("2024:05:01 12:00:00");
    const fs::path pa = photo("a.jpg", a), pb = photo("b.jpg", b), pc = photo("c.jpg", c);
    const std::string first = placeGroup("1回目", {pa, pb});
    const Bytes bAfterFirst = readBytes(pb);
    const std::string second = placeGroup("2回目", {pb, pc}, otherTrack_);
    ASSERT_NE(readBytes(pb), bAfterFirst);

    EXPECT_EQ(Exif::LastJournalGroup(journal_)->id, second);
    EXPECT_EQ(Exif::LastJournalGroup(journal_)->title, "2回目");
    EXPECT_EQ(Exif::UndoJournalGroup(journal_, second).restored.size(), 2u);
    EXPECT_EQ(readBytes(pb), bAfterFirst);
    EXPECT_EQ(readBytes(pc), c);

    const auto previous = Exif::LastJournalGroup(journal_);
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->id, first);
    EXPECT_EQ(previous->title, "1回目");
    const Exif::UndoOutcome again = Exif::UndoJournalGroup(journal_, second);
    EXPECT_TRUE(again.restored.empty());
    EXPECT_TRUE(again.leftAlone.empty());
    EXPECT_EQ(readBytes(pb), bAfterFirst);

    EXPECT_EQ(Exif::UndoJournalGroup(journal_, first).restored.size(), 2u);
    EXPECT_EQ(readBytes(pa), a);
    EXPECT_EQ(readBytes(pb), b);
    EXPECT_FALSE(Exif::LastJournalGroup(journal_));
}

// A group saved by any caller through before() and after(): a photo saved twice in it goes back
// to what it was before the first save, a photo whose save failed is not part of it, and only
// the newest groups are kept.
TEST_F(Journal, AnyGroupSaveIsRecordedAndOnlyTheNewestGroupsAreKept) {
    const auto version = [](int n) {
        return jpeg(segment(0xFFFE, text("version " + std::to_string(n))));
    };
    const auto save = [](const fs::path& p, const Bytes& bytes) {
        Exif::ByteStream content;
        content.assign(bytes);
        Exif::SaveOptions options;
        options.mustExist = true;
        return Exif::SaveFile(p.string(), content, options);
    };
    const fs::path p = photo("photo.jpg", version(0)), failed = photo("failed.jpg", version(100));
    std::vector<std::string> ids;
    for (int n = 1; n <= 22; ++n) {
        Exif::JournalGroup group(journal_, "version " + std::to_string(n));
        group.before(p.string());
        group.after(p.string(), save(p, version(n * 10)).written);
        group.before(p.string());
        group.after(p.string(), save(p, version(n * 10 + 1)).written);
        group.before(failed.string());
        ids.push_back(group.commit());
    }
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(journal_))
        kept.push_back(e.path().filename().string());
    EXPECT_EQ(sorted(kept), std::vector<std::string>(ids.begin() + 2, ids.end()));
    EXPECT_THROW(Exif::UndoJournalGroup(journal_, ids[0]), Exif::EngineError);

    const auto last = Exif::LastJournalGroup(journal_);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->id, ids.back());
    EXPECT_EQ(last->photos, 1u);
    EXPECT_EQ(Exif::UndoJournalGroup(journal_, ids.back()).restored,
              std::vector<std::string>{p.string()});
    EXPECT_EQ(readBytes(p), version(211));
    EXPECT_EQ(readBytes(failed), version(100));

    // A group in which no photo was saved leaves nothing.
    Exif::JournalGroup none(journal_, "なし");
    none.before(failed.string());
    EXPECT_EQ(none.commit(), "");
    EXPECT_EQ(Exif::LastJournalGroup(journal_)->id, ids[ids.size() - 2]);
    EXPECT_EQ(std::distance(fs::directory_iterator(journal_), fs::directory_iterator()), 20);
}

// The log's apply with a journal: only the photos it saved are in the group. A photo whose head
// is too large to keep is not saved at all, rather than saved without a way back.
TEST_F(Journal, PlacingPhotosRecordsOnlyThoseSaved) {
    // 260 segments of 65004 bytes: more than 16 MiB before the picture.
    Bytes huge;
    for (int i = 0; i < 260; ++i) {
        const Bytes s = segment(0xFFE2, Bytes(65000, static_cast<std::uint8_t>(i)));
        huge.insert(huge.end(), s.begin(), s.end());
    }
    const Bytes placed = photoTakenAt("2024:05:01 12:00:00"),
                outside = photoTakenAt("2024:05:03 12:00:00"),
                tooLarge = photoTakenAt("2024:05:01 12:00:00", huge);
    const fs::path pp = photo("placed.jpg", placed), po = photo("outside.jpg", outside),
                   pl = photo("too-large.jpg", tooLarge);
    GpsLog::Track track;
    const GpsLog::Time noon = GpsLog::Time{date::sys_days{date::year{2024} / date::May / 1}} + 12h;
    track.points = {{noon - 1h, 35.0, 139.0, 10.0}, {noon + 1h, 35.1, 139.1, 20.0}};
    timing_.maxGap = hours(2);

    Exif::JournalGroup group(journal_, "GPSログの適用 (3枚)");
    std::string warning;
    EXPECT_EQ(GpsLog::PlacePhoto(po.string(), track, timing_, warning, &group).kind,
              GpsLog::MatchKind::None);
    EXPECT_THROW(GpsLog::PlacePhoto(pl.string(), track, timing_, warning, &group),
                 Exif::EngineError);
    EXPECT_EQ(readBytes(pl), tooLarge);
    EXPECT_EQ(GpsLog::PlacePhoto(pp.string(), track, timing_, warning, &group).kind,
              GpsLog::MatchKind::Interpolated);
    const std::string id = group.commit();
    ASSERT_FALSE(id.empty());

    const Exif::UndoOutcome undone = Exif::UndoJournalGroup(journal_, id);
    EXPECT_EQ(undone.restored, std::vector<std::string>{pp.string()});
    EXPECT_TRUE(undone.leftAlone.empty());
    EXPECT_EQ(readBytes(pp), placed);
    EXPECT_EQ(readBytes(po), outside);
}

// A manifest cut short or changed is refused as a whole, and nothing is restored from it:
// neither a photo named wrongly nor a head taken from outside the group. Some changes come
// with their check sum made anew, as a careless edit would leave them.
TEST_F(Journal, ADamagedManifestIsRefusedAndRestoresNothing) {
    const fs::path pa = photo("a.jpg", photoTakenAt("2024:05:01 10:00:00")),
                   pb = photo("b.jpg", photoTakenAt("2024:05:01 11:00:00"));
    const std::string id = placeGroup("地図で配置 (2枚)", {pa, pb});
    const Bytes placedA = readBytes(pa), placedB = readBytes(pb);
    const std::vector<std::uint8_t> bytes = readBytes(manifestOf(id));
    const std::string whole(bytes.begin(), bytes.end());
    const std::size_t endLine = whole.rfind("end ");
    const std::size_t photoA = whole.find("photo " + pa.string());
    ASSERT_NE(endLine, std::string::npos);
    ASSERT_NE(photoA, std::string::npos);

    // The lines before "end" sealed with a new count and check sum.
    const auto sealed = [](const std::string& body, std::size_t photos) {
        const auto hash =
            Exif::FingerprintOf({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()})
                .hash;
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
        return body + "end " + std::to_string(photos) + " " + hex + "\n";
    };
    const std::string body = whole.substr(0, endLine);
    const std::string lineA = body.substr(photoA, body.find('\n', photoA) + 1 - photoA);
    const auto fieldOfA = [&](int field, const std::string& value) {
        std::string line = lineA;
        std::size_t begin = 0;
        for (int i = 0; i < field; ++i)
            begin = line.find(' ', begin) + 1;
        line.replace(begin, line.find_first_of(" \n", begin) - begin, value);
        std::string edited = body;
        edited.replace(photoA, lineA.size(), line);
        return edited;
    };
    const struct {
        const char* name;
        std::string manifest;
    } cases[] = {
        {"empty", ""},
        {"cut in its middle", whole.substr(0, whole.size() / 2)},
        {"cut before its last line", body},
        {"cut by its last byte", whole.substr(0, whole.size() - 1)},
        {"a path changed",
         std::string(whole).replace(photoA + whole.substr(photoA).find("a.jpg"), 1, "x")},
        {"a line after its end", whole + "photo /etc/passwd 0.head 1 0000000000000000 0 1 0 1 0\n"},
        {"a path not absolute", sealed(fieldOfA(1, "a.jpg"), 2)},
        {"a path cut by a NUL", sealed(fieldOfA(1, pa.string() + "%00.jpg"), 2)},
        {"a head from outside the group", sealed(fieldOfA(2, "../../a.head"), 2)},
        {"a head and tail that do not make the original", sealed(fieldOfA(5, "1"), 2)},
        {"a photo twice", sealed(body + lineA, 3)},
        {"the wrong number of photos", sealed(body, 3)},
        {"another version", sealed("geodot-journal 2" + body.substr(body.find('\n')), 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove(fs::path(journal_) / id / "undone", ec); // left by a case that failed
        writeBytes(pa, placedA);
        writeBytes(pb, placedB);
        writeBytes(manifestOf(id), Bytes(c.manifest.begin(), c.manifest.end()));
        try {
            Exif::UndoJournalGroup(journal_, id);
            ADD_FAILURE() << "undone";
        } catch (const Exif::EngineError& e) {
            EXPECT_NE(std::string(e.what()).find("壊れています"), std::string::npos) << e.what();
        }
        EXPECT_THROW(Exif::LastJournalGroup(journal_), Exif::EngineError);
        EXPECT_EQ(readBytes(pa), placedA);
        EXPECT_EQ(readBytes(pb), placedB);
    }
    // Refusing left the record as it was: written back whole, it is undone.
    writeBytes(manifestOf(id), bytes);
    EXPECT_EQ(Exif::UndoJournalGroup(journal_, id).restored.size(), 2u);
}

} // namespace
