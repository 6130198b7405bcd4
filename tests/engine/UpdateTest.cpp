/*
 * Tests how the engine turns edited registers into directory entries: UpdateGPS writes the GPS
 * table from the NewTag registers, and UpdateExif writes the text tags. The Updates fixture builds
 * blank tables with blank(), fills the position registers with position(), runs an update and
 * looks entries up by tag. Later tests take a full round trip: openForEditing,
 * TextFieldsFromRegisters, StoreTextFields, UpdateExif and WriteJpeg, then open Exif::ToStream
 * again. The tables and registers are engine globals, so each case calls blank() or reopens a file
 * before it updates anything.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "support/EngineTest.h"

using namespace testsupport;
using namespace ExifDetails;
using namespace std::string_literals;

namespace {

// Tables as a file without EXIF gets them: pointers and placeholders only.
class Updates : public EngineTest {
protected:
    // Resets all engine state so that nothing from an earlier case leaks in. The byte order is set
    // after the reset and before the blank tables are added, and it is the order the later updates
    // use to encode their numbers.
    void blank(bool bigEndian) {
        Exif::ResetEngine();
        Exif::BO = bigEndian ? Exif::kBigEndian : Exif::kLittleEndian;
        Exif::Essential = false;
        Exif::AddBlankIFDS();
    }
    // Shorthand for a GPS entry; it throws, like entry(), when the tag is absent.
    static Exif::IFDRec& gps(std::uint16_t tag) { return entry(Exif::IFDG, tag); }
    // Returns the first record whose IDX matches, by reference so that tests can change it. A
    // missing tag throws, so the test fails instead of reading a bad reference.
    static Exif::IFDRec& entry(Exif::IFDTable& t, std::uint16_t tag) {
        for (auto& e : t)
            if (e.IDX == tag)
                return e;
        throw std::runtime_error("no such entry");
    }
    // Packs each number as four bytes, low byte first; for example le({35, 1}) gives 23 00 00 00
    // 01 00 00 00.
    static Bytes le(std::initializer_list<std::uint32_t> numbers) {
        Bytes out;
        for (std::uint32_t v : numbers)
            for (int i = 0; i < 4; ++i)
                out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return out;
    }
    // Opens a file as the window does, its text fields filled from the registers.
    static bool openForEditing(const Bytes& file) {
        // The registers are prepared with no fields before analyze runs, in the order a window
        // uses when it opens a file.
        PrepareRegistersForOpen({});
        return analyze(file);
    }
    // Sets the latitude from the arguments and a fixed longitude of 139°45'57.2". The references
    // are 1, which later tests show is stored as N and E. Altitude reference 1 with a non-negative
    // altitude is stored as reference 0.
    static void position(double latD, double latM, double latS, double alt = 0) {
        NewTag01 = 1, NewTag02A = latD, NewTag02B = latM, NewTag02C = latS;
        NewTag03 = 1, NewTag04A = 139, NewTag04B = 45, NewTag04C = 57.2;
        NewTag05 = 1, NewTag06 = alt;
    }
};

TEST_F(Updates, PositionIsStoredAsTheFieldsDenoteIt) {
    // The latitude is stored as three rationals: degrees/1, minutes/1 and seconds in millionths
    // over 1000000. Fractions move down a unit, so 40.5 minutes gives 40 minutes and 30 seconds.
    // Seconds of 59.9999999 round to 60.000000 and carry up to 36°0'0".
    const struct {
        double d, m, s;
        Bytes raw;
    } cases[] = {
        {35, 40, 53.1, le({35, 1, 40, 1, 53100000, 1000000})},
        {35, 40.5, 0, le({35, 1, 40, 1, 30000000, 1000000})},  // fractions carry down
        {35.5, 0, 0, le({35, 1, 30, 1, 0, 1000000})},
        {35, 40, 0.0000004, le({35, 1, 40, 1, 0, 1000000})},
        {35, 59, 59.9999999, le({36, 1, 0, 1, 0, 1000000})}, // rounding up carries back up
        {95, 0, 0, le({95, 1, 0, 1, 0, 1000000})},          // no range is imposed
    };
    for (const auto& c : cases) {
        blank(false);
        position(c.d, c.m, c.s);
        Exif::UpdateGPS();
        EXPECT_EQ(gps(0x02).Raw, c.raw) << c.d << " " << c.m << " " << c.s;
        // Count is compared without Num32 because these tables are little-endian.
        EXPECT_EQ(gps(0x02).Count, 3u);
    }
}

TEST_F(Updates, AltitudeDirectionAndReferences) {
    // The stored reference is 1 when the register's sign and the altitude's sign differ. The
    // altitude itself is stored as its absolute value in centimetres over 100, rounded, so 12.345
    // m gives 1235/100.
    const struct {
        std::int8_t altRef;
        double alt;
        std::uint8_t storedRef;
        std::uint32_t centimetres;
    } altitudes[] = {{1, 12.345, 0, 1235}, {-1, 12.5, 1, 1250}, {1, -12.5, 1, 1250}, {1, 0, 0, 0}};
    for (const auto& a : altitudes) {
        blank(false);
        position(35, 40, 53.1);
        NewTag05 = a.altRef, NewTag06 = a.alt;
        // A direction of -90 degrees is stored as 270, i.e. 27000/100, with the true-north
        // reference 'T'.
        NewTag10 = 1, NewTag11 = -90;
        Exif::UpdateGPS();
        EXPECT_EQ(gps(0x05).Offset, a.storedRef) << a.alt;
        EXPECT_EQ(gps(0x06).Raw, le({a.centimetres, 100})) << a.alt;
        EXPECT_EQ(gps(0x10).Raw, (Bytes{'T', 0}));
        EXPECT_EQ(gps(0x11).Raw, le({27000, 100})); // -90 degrees is 270
    }
    // With the direction register cleared, both direction entries stay in the table with count 0.
    NewTag10 = 0;
    Exif::UpdateGPS();
    EXPECT_EQ(gps(0x10).Count, 0u);
    EXPECT_EQ(gps(0x11).Count, 0u);
}

TEST_F(Updates, TheOtherGpsTagsOfAnUpdate) {
    blank(false);
    position(35, 40, 53.1);
    // A reference of -1 selects south and west.
    NewTag01 = -1, NewTag03 = -1;
    NewTag1C = u"東京駅";
    Exif::UpdateGPS();
    // The version bytes 02 03 00 00 lie in the value field and are read as a little-endian number.
    EXPECT_EQ(gps(0x00).Offset, 0x00000302u); // 2.3.0.0
    EXPECT_EQ(gps(0x01).Offset, std::uint32_t{'S'});
    EXPECT_EQ(gps(0x03).Offset, std::uint32_t{'W'});
    EXPECT_EQ(gps(0x1B).Raw, (text("ASCII") + Bytes{0, 0, 0} + text("MANUAL") + Bytes{0}));
    EXPECT_EQ(GetString(gps(0x1C).Raw), u"東京駅");
    char today[16];
    const std::time_t now = std::time(nullptr);
    // The date stamp is written in UTC, so the expected value uses gmtime and the colon-separated
    // date form.
    std::strftime(today, sizeof today, "%Y:%m:%d", std::gmtime(&now));
    EXPECT_EQ(gps(0x1D).Raw, ascii(today));
}

TEST_F(Updates, ARenewedDateStampTakesTheTimeStampWithIt) {
    // The camera's 23:11:25 on today's date would name an instant that never was: the time
    // is renewed with the date, both in UTC, in the file's byte order.
    for (bool big : {false, true}) {
        blank(big);
        // Adds an old time stamp of 23:11:25. Each number goes through Num32 and is then pushed
        // low byte first, so the bytes follow the file's byte order in both passes.
        Exif::AppendIFD(Exif::IFDG, 0x07, Exif::RATIONAL, 3, 0);
        for (std::uint32_t v : {23u, 1u, 11u, 1u, 25u, 1u})
            for (int i = 0; i < 4; ++i)
                Exif::IFDG.back().Raw.push_back(static_cast<std::uint8_t>(Exif::Num32(v) >> (8 * i)));
        position(35, 40, 53.1);
        // Taking the clock before and after the update brackets the instant the written stamp must
        // name.
        const std::time_t before = std::time(nullptr);
        Exif::UpdateGPS();
        const std::time_t after = std::time(nullptr);

        const Exif::IFDRec& time = gps(0x07);
        ASSERT_EQ(time.Raw.size(), 24u);
        EXPECT_EQ(Exif::Num32(time.Count), 3u);
        EXPECT_EQ(Exif::Num16(time.DataType), Exif::RATIONAL);
        // Reads the i-th 32-bit word of the stamp and converts it back from file order. The words
        // are hour/1, minute/1 and seconds in thousandths over 1000.
        auto number = [&](int i) {
            return Exif::Num32(Exif::ByteToInt32(std::span(time.Raw).subspan(4 * i)));
        };
        EXPECT_EQ(number(1), 1u);
        EXPECT_EQ(number(3), 1u);
        EXPECT_EQ(number(5), 1000u); // seconds to the millisecond
        std::tm stamp{};
        // Drops the date's last byte, its terminator, before parsing.
        const std::string date(gps(0x1D).Raw.begin(), gps(0x1D).Raw.end() - 1);
        ASSERT_EQ(std::sscanf(date.c_str(), "%d:%d:%d", &stamp.tm_year, &stamp.tm_mon,
                              &stamp.tm_mday),
                  3);
        stamp.tm_year -= 1900, stamp.tm_mon -= 1;
        stamp.tm_hour = static_cast<int>(number(0));
        stamp.tm_min = static_cast<int>(number(2));
        // Whole seconds only: the milliseconds are cut off, which keeps the instant between before
        // and after.
        stamp.tm_sec = static_cast<int>(number(4) / 1000);
        // timegm reads the broken-down time as UTC, which matches the stamp.
        const std::time_t instant = timegm(&stamp);
        EXPECT_GE(instant, before);
        EXPECT_LE(instant, after);
    }
}

TEST_F(Updates, BigEndianFilesGetTheirNumbersInTheirOrder) {
    blank(true);
    position(35, 40, 53.1);
    NewTag05 = -1, NewTag06 = 3;
    Exif::UpdateGPS();
    // Each constant is the value field's bytes read as a native number, as the trailing notes give
    // them: 'N' comes first, and the big-endian count 2 ends in 02.
    EXPECT_EQ(gps(0x01).Offset, 0x0000004Eu);  // bytes 4E 00 00 00
    EXPECT_EQ(gps(0x01).Count, 0x02000000u);   // bytes 00 00 00 02
    EXPECT_EQ(gps(0x05).Offset, 0x00000001u);  // bytes 01 00 00 00
    EXPECT_EQ(Bytes(gps(0x02).Raw.begin(), gps(0x02).Raw.begin() + 8),
              (Bytes{0, 0, 0, 35, 0, 0, 0, 1}));
}

// The time stays; the position of what was photographed goes with the camera's.
TEST_F(Updates, RemovalKeepsTheGpsTagsItDoesNotOwn) {
    // Adds a time stamp and a destination latitude and longitude before the first update writes
    // the camera's position.
    blank(false);
    Exif::AppendIFD(Exif::IFDG, 0x07, Exif::RATIONAL, 3, 0);
    Exif::IFDG.back().Raw = le({12, 1, 30, 1, 0, 1});
    Exif::AppendIFD(Exif::IFDG, 0x14, Exif::RATIONAL, 3, 0);
    Exif::IFDG.back().Raw = le({35, 1, 41, 1, 0, 1});
    Exif::AppendIFD(Exif::IFDG, 0x16, Exif::RATIONAL, 3, 0);
    Exif::IFDG.back().Raw = le({139, 1, 46, 1, 0, 1});
    position(35, 40, 53.1);
    Exif::UpdateGPS();
    // With NewTag05 set to 9 the second update removes the position. Every entry except the time
    // stamp is left with count 0.
    NewTag05 = 9;
    Exif::UpdateGPS();
    for (const auto& e : Exif::IFDG)
        EXPECT_EQ(e.Count, e.IDX == 0x07 ? 3u : 0u) << std::hex << e.IDX;
}

TEST_F(Updates, ValuesThatCannotBeStoredAreRefusedWithTheTablesUnchanged) {
    const struct {
        const char* what;
        double d, alt, direction;
    } cases[] = {
        {"NaN degrees", std::nan(""), 0, 0},
        {"negative degrees", -35, 0, 0},
        {"degrees beyond 32 bits", 5e9, 0, 0},
        {"infinite altitude", 35, INFINITY, 0},
        {"huge altitude", 35, 1e12, 0},
        {"NaN direction", 35, 0, std::nan("")},
    };
    for (const auto& c : cases) {
        blank(false);
        position(c.d, 0, 0, c.alt);
        NewTag10 = 1, NewTag11 = c.direction;
        // A copy taken before the call lets the test check that a refused update changed no
        // entry's count.
        const Exif::IFDTable before = Exif::IFDG;
        EXPECT_THROW(Exif::UpdateGPS(), Exif::EngineError) << c.what;
        for (std::size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(Exif::IFDG[i].Count, before[i].Count) << c.what;
    }
}

// The title register carries its NUL, and the stored count includes it, so "Tokyo" becomes 6
// bytes. A title that is only a NUL gives count 0. For "ab", the three bytes fit the value field
// and read little-endian as 0x00006261.
TEST_F(Updates, ExifTextsFromTheNewRegisters) {
    const struct {
        std::u16string title;
        std::uint32_t count;
        Bytes raw;
        std::uint32_t offset;
    } cases[] = {
        {u"Tokyo\0"s, 6, text("Tokyo") + Bytes{0}, 0},
        {u"ab\0"s, 3, {'a', 'b', 0}, 0x00006261},
        {u"caf\u00E9\0"s, 5, {'c', 'a', 'f', 0xE9, 0}, 0}, // Latin-1 characters are bytes
        {u"\0"s, 0, {}, 0},
    };
    for (const auto& c : cases) {
        blank(false);
        // An opened title that differs from every new one makes each case a change, so the tag is
        // written.
        OpenedTextValues.title = u"Old\0"s;
        NewTag010E = c.title;
        Exif::UpdateExif();
        const auto& e = entry(Exif::IFD0, 0x010E);
        EXPECT_EQ(e.Count, c.count) << utf8(c.title);
        if (c.count > 0) {
            EXPECT_EQ(e.Raw, c.raw) << utf8(c.title);
        }
        // Offset is checked only when the value fits in the four-byte field.
        if (c.count > 0 && c.count <= 4) {
            EXPECT_EQ(e.Offset, c.offset);
        }
    }
}

TEST_F(Updates, MultibyteTitleNeedsTheOption) {
    blank(false);
    NewTag010E = u"日本\0"s;
    // Without the transcoding option, a character beyond U+00FF is refused with an error that
    // names the field, and the entry keeps count 0.
    try {
        Exif::UpdateExif();
        FAIL() << "a title beyond U+00FF was stored as bytes";
    } catch (const Exif::EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("画像タイトル"), std::string::npos) << e.what();
    }
    EXPECT_EQ(entry(Exif::IFD0, 0x010E).Count, 0u);

    // With Ambiguous set and a target encoding given, the same title is stored as four bytes in
    // the value field.
    Exif::Ambiguous = true;
    Exif::TranscodeTo = "SJIS";
    Exif::UpdateExif();
    EXPECT_EQ(entry(Exif::IFD0, 0x010E).Count, 4u);
    EXPECT_EQ(entry(Exif::IFD0, 0x010E).Offset, 0x7B96FA93u); // 93 FA 96 7B
}

TEST_F(Updates, UntouchedTextTagsKeepTheirBytes) {
    // A camera's title padded with blanks, shown trimmed: saving without touching the field
    // leaves the padding in place.
    TiffBuilder t;
    t.entry(t.addIfd(), 0x010E, 2, 12, ascii("  Tokyo    "));
    ASSERT_TRUE(analyze(jpeg(exifApp1(t.build()))));
    const TextFields fields = TextFieldsFromRegisters();
    EXPECT_EQ(fields.title, u"Tokyo");
    // Storing the unchanged fields leaves the raw padded bytes in place. An edited field is stored
    // trimmed.
    StoreTextFields(fields);
    Exif::UpdateExif();
    EXPECT_EQ(entry(Exif::IFD0, 0x010E).Raw, ascii("  Tokyo    "));

    TextFields edited = fields;
    edited.title = u"  Kyoto ";
    StoreTextFields(edited);
    Exif::UpdateExif();
    EXPECT_EQ(entry(Exif::IFD0, 0x010E).Raw, ascii("Kyoto"));
}

TEST_F(Updates, CopyrightFieldsSplitAndJoinAtTheirNul) {
    const struct {
        std::u16string stored;
        const char16_t* photographer;
        const char16_t* editor;
        std::u16string joined;
    } cases[] = {
        {u"P\0E\0"s, u"P", u"E", u"P\0E\0"s},
        {u" \0E\0"s, u"", u"E", u" \0E\0"s}, // a blank marks the missing photographer
        {u"P\0"s, u"P", u"", u"P\0"s},
        {u"P"s, u"P", u"", u"P\0"s},
        {u"P\0E"s, u"P", u"E", u"P\0E\0"s}, // a missing terminator loses no letter
        {u""s, u"", u"", u""s},
    };
    for (const auto& c : cases) {
        Tag8298 = c.stored;
        const TextFields f = TextFieldsFromRegisters();
        EXPECT_EQ(f.copyrightPhotographer, c.photographer) << utf8(c.stored);
        EXPECT_EQ(f.copyrightEditor, c.editor) << utf8(c.stored);
        EXPECT_EQ(NewTextValues(f).copyright, c.joined) << utf8(c.stored);
    }
}

// A text tag in a directory where a save does not write it (a comment in the 0th IFD, a title
// in the 1st) is listed and kept, but its field stays empty: otherwise the field would show a
// value the save never changes, and a cleared or retyped field would come back as it was.
TEST_F(Updates, TextFieldsShowOnlyTheEntriesASaveWrites) {
    // A comment value: an eight-byte "ASCII" code prefix followed by the text, with no terminator.
    const Bytes comment = text("ASCII") + Bytes{0, 0, 0} + text("Stray");
    const struct {
        std::uint16_t tag, type;
        Bytes value;
        char directory; // where the stray entry is: '0', 'X' (Exif IFD) or '1'
        std::u16string TextFields::*field;
    } cases[] = {
        {0x9286, 7, comment, '0', &TextFields::comment},
        {0x9286, 7, comment, '1', &TextFields::comment},
        {0xA430, 2, ascii("Stray"), '0', &TextFields::owner},
        {0x010E, 2, ascii("Stray"), '1', &TextFields::title},
        {0x013B, 2, ascii("Stray"), 'X', &TextFields::artist},
        {0x8298, 2, ascii("Stray"), 'X', &TextFields::copyrightPhotographer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.tag << " in " << c.directory);
        TiffBuilder t;
        const int ifd0 = t.addIfd(), exif = t.addIfd(), ifd1 = t.addIfd();
        t.pointer(ifd0, 0x8769, exif);
        t.link(ifd0, ifd1);
        t.entry(ifd1, 0x0103, 3, 1, t.u16(6));
        // Places the stray entry in the directory named by the case; the 1st IFD needs the
        // compression entry to exist.
        t.entry(c.directory == '0' ? ifd0 : c.directory == 'X' ? exif : ifd1, c.tag, c.type,
                static_cast<std::uint32_t>(c.value.size()), c.value);
        const Bytes source = jpeg(exifApp1(t.build()));

        ASSERT_TRUE(openForEditing(source));
        // A stray entry fills no field, yet it is still listed.
        EXPECT_EQ(TextFieldsFromRegisters().*c.field, u"");
        EXPECT_NE(listing().find("Stray"), std::string::npos) << listing();

        // Both a new text and a cleared field must survive a save and a reopen, with the stray
        // entry kept.
        for (const std::u16string typed : {u"New", u""}) {
            ASSERT_TRUE(openForEditing(source));
            TextFields fields = TextFieldsFromRegisters();
            fields.*c.field = typed;
            StoreTextFields(fields);
            Exif::UpdateExif();
            Exif::WriteJpeg();
            ASSERT_TRUE(openForEditing(Exif::ToStream.toVector()));
            EXPECT_EQ(TextFieldsFromRegisters().*c.field, typed) << utf8(typed);
            EXPECT_NE(listing().find("Stray"), std::string::npos) << "the stray entry is kept";
        }
    }
}

// Of several entries with one tag a save keeps the first with a value, so that one fills the
// field: the text shown is the text the saved file holds, edited or not.
TEST_F(Updates, OfSeveralEntriesWithOneTagTheFirstWithAValueFillsTheField) {
    const Bytes prefix = text("ASCII") + Bytes{0, 0, 0};
    TiffBuilder t;
    const int ifd0 = t.addIfd(), exif = t.addIfd();
    // The empty first entry is skipped, so "First" both fills the fields and is the text a save
    // keeps.
    t.entry(ifd0, 0x010E, 2, 0, {});
    t.entry(ifd0, 0x010E, 2, 6, ascii("First"));
    t.entry(ifd0, 0x010E, 2, 7, ascii("Second"));
    t.pointer(ifd0, 0x8769, exif);
    t.entry(exif, 0x9286, 7, 0, {});
    t.entry(exif, 0x9286, 7, 13, prefix + text("First"));
    t.entry(exif, 0x9286, 7, 14, prefix + text("Second"));
    const Bytes source = jpeg(exifApp1(t.build()));

    for (const std::u16string typed : {u"First", u""}) {
        SCOPED_TRACE(utf8(typed));
        ASSERT_TRUE(openForEditing(source));
        TextFields fields = TextFieldsFromRegisters();
        EXPECT_EQ(fields.title, u"First");
        EXPECT_EQ(fields.comment, u"First");
        // Retyping "First" or clearing the fields must reopen exactly as typed; "Second" must not
        // come back.
        fields.title = fields.comment = typed;
        StoreTextFields(fields);
        Exif::UpdateExif();
        Exif::WriteJpeg();
        ASSERT_TRUE(openForEditing(Exif::ToStream.toVector()));
        EXPECT_EQ(TextFieldsFromRegisters().title, typed);
        EXPECT_EQ(TextFieldsFromRegisters().comment, typed);
    }
}

} // namespace
