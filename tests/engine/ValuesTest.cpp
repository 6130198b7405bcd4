/*
 * Exercises the engine's value helpers one at a time: date and rational parsing, the Apex
 * conversion, decoding comment text by its eight-byte character code prefix, escaping names before
 * they reach a terminal, and the latitude/longitude and open-time register setup. Most tests call
 * a free function and compare its result. The GetString fallback, ReformLatLon and
 * PrepareRegistersForOpen tests instead set or read globals of ExifDetails and Exif, so their
 * results depend on the values each test assigns before the call.
 */
#include <gtest/gtest.h>

#include "ExifDetails.h"
#include "NumberText.h"
#include "support/EngineTest.h"

using namespace ExifDetails;
using namespace std::string_literals;
using testsupport::Bytes;
using testsupport::text;
using testsupport::operator+;

namespace {

class ValueHelpers : public testsupport::EngineTest {};

// Turns EncodeDateTime's out-parameter into a return value, so each expected date reads as one
// expression.
double dateOf(int y, int mo, int d, int h, int mi, int s) {
    double v = 0;
    NumberText::EncodeDateTime(y, mo, d, h, mi, s, v);
    return v;
}

TEST_F(ValueHelpers, DateTimeNeedsTheTerminatingNulAndAPossibleDate) {
    // Both ':' and '-' are accepted as date separators, and the u16string literal keeps the
    // trailing NUL in its length. Every rejected input yields the same 2.0: a missing NUL, an
    // all-zero stamp, a blank stamp, 30 February, or nothing at all.
    EXPECT_DOUBLE_EQ(GetDateTime(u"2019:04:05 06:07:08\0"s), dateOf(2019, 4, 5, 6, 7, 8));
    EXPECT_DOUBLE_EQ(GetDateTime(u"2019-04-05 06:07:08\0"s), dateOf(2019, 4, 5, 6, 7, 8));
    for (const std::u16string& bad : {u"2019:04:05 06:07:08"s, u"0000:00:00 00:00:00\0"s,
                                      u"                   \0"s, u"2019:02:30 06:07:08\0"s, u""s})
        EXPECT_DOUBLE_EQ(GetDateTime(bad), 2.0) << utf8(bad);
}

TEST_F(ValueHelpers, RationalsConvertWithTheirZeroAndAllOnesRules) {
    // 28/10 gives 2.8. A zero or all-ones (4294967295) numerator or denominator gives 0.
    EXPECT_DOUBLE_EQ(RationalToFloat(u"28/10"), 2.8);
    for (const char16_t* zero : {u"0/1", u"1/0", u"4294967295/1", u"1/4294967295"})
        EXPECT_DOUBLE_EQ(RationalToFloat(zero), 0.0) << utf8(zero);
    // The signed form keeps the sign, so -1/-1 gives 1, and a zero denominator still gives 0.
    // Input that is not exactly one numerator/denominator pair throws EngineError, whichever of
    // its parts is missing or not a number.
    EXPECT_DOUBLE_EQ(SRationalToFloat(u"-1/3"), -1.0 / 3);
    EXPECT_DOUBLE_EQ(SRationalToFloat(u"5/0"), 0.0);
    EXPECT_DOUBLE_EQ(SRationalToFloat(u"-1/-1"), 1.0);
    for (const char16_t* bad : {u"28", u"a/b", u"1/", u"35/1,40/1"})
        EXPECT_THROW(RationalToFloat(bad), Exif::EngineError) << utf8(bad);
}

TEST_F(ValueHelpers, ApexGivesOneDecimalAndZeroOnOverflow) {
    // The expected values fit 2 raised to half the argument, rounded to one decimal. Apex(5) is
    // 2^2.5 ≈ 5.657, shown as 5.7. A result too large, as for 1e6, gives 0.
    EXPECT_DOUBLE_EQ(Apex(5), 5.7);
    EXPECT_DOUBLE_EQ(Apex(8), 16.0);
    EXPECT_DOUBLE_EQ(Apex(0), 1.0);
    EXPECT_DOUBLE_EQ(Apex(2), 2.0);
    EXPECT_DOUBLE_EQ(Apex(1e6), 0.0);
}

TEST_F(ValueHelpers, GetStringDecodesByItsCharacterCodePrefix) {
    // Each raw value starts with an eight-byte code: "ASCII" plus three NULs, "UNICODE" plus one,
    // "JIS" plus five, or eight NULs for an undefined one. Under UNICODE, a UTF-8 byte-order mark
    // switches to UTF-8; otherwise the bytes are read as little-endian pairs. Input shorter than
    // the code is decoded as plain text.
    const Bytes sjisNihon = {0x93, 0xFA, 0x96, 0x7B};
    const struct {
        Bytes raw;
        std::u16string expected;
    } cases[] = {
        {text("ASCII") + Bytes{0, 0, 0} + text("abc"), u"abc"},
        {text("UNICODE") + Bytes{0, 0xEF, 0xBB, 0xBF} + text("東京"), u"東京"},
        {text("UNICODE") + Bytes{0, 'a', 0, 'b', 0}, u"ab"},
        {text("UNICODE") + Bytes{0, 'a', 0, 'b', 0, 'c'}, u"ab"}, // an odd trailing byte is ignored
        {Bytes(8, 0) + sjisNihon, u"日本"},
        {text("JIS") + Bytes(5, 0) + Bytes{0x1B, '$', 'B', 0x46, 0x7C, 0x4B, 0x5C, 0x1B, '(', 'B'}, u"日本"},
        // a code with no text after it: an empty comment, not the word ASCII
        {text("ASCII") + Bytes{0, 0, 0}, u""},
        {Bytes(8, 0), u""},
        // the code is compared exactly, letter case included
        {text("Unicode") + Bytes{0} + text("xy"), u"Unicode\0xy"s},
        {{}, u""},
        {sjisNihon, u"日本"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetString(c.raw), c.expected) << utf8(c.expected);
}

TEST_F(ValueHelpers, GetStringFallsBackToTheConfiguredCode) {
    const Bytes utf8Tokyo = text("東京");
    // TranscodeFm picks the decoding when no code prefix applies, and each assignment changes a
    // global that the following calls read. An SJIS lead byte with nothing after it still yields
    // one replacement character.
    Exif::TranscodeFm = "UTF8";
    EXPECT_EQ(GetString(utf8Tokyo), u"東京");
    Exif::TranscodeFm = "EUC";
    EXPECT_EQ(GetString(Bytes{0xC6, 0xFC, 0xCB, 0xDC}), u"日本");
    Exif::TranscodeFm = "UNICODE";
    EXPECT_EQ(GetString(Bytes{'a', 0, 'b', 0}), u"ab");
    Exif::TranscodeFm = "SJIS";
    EXPECT_EQ(GetString(Bytes{0x81}).size(), 1u); // an incomplete lead byte is replaced
}

TEST_F(ValueHelpers, GetStringRejectsUndecodableTextUnderARecognisedCode) {
    const Bytes unicode = text("UNICODE") + Bytes{0};
    // Under UNICODE, each of these throws: a byte-order mark followed by invalid UTF-8, a single
    // lone byte, or a mark with nothing after it. A JIS escape left without any text also throws.
    for (const Bytes& bad : {unicode + Bytes{0xEF, 0xBB, 0xBF, 0xFF, 0xFE}, unicode + Bytes{'a'},
                             unicode + Bytes{0xEF, 0xBB, 0xBF},
                             text("JIS") + Bytes(5, 0) + Bytes{0x1B, '$', 'B'}})
        EXPECT_THROW(GetString(bad), Exif::EngineError);
}

TEST_F(ValueHelpers, NamesForATerminalShowEscapesAndStrayBytesInsteadOfActingOnIt) {
    // Control characters, C1 controls, U+202E and U+E0001 become visible escapes, while printable
    // text and the emoji pass through. Each byte of an invalid UTF-8 sequence is escaped on its
    // own.
    const struct {
        std::string bytes, shown;
    } cases[] = {
        {"写真 1.jpg", "写真 1.jpg"},
        // An OSC 52 sequence would set the clipboard; CSI ones move the cursor or clear.
        {"a\x1b]52;c;ZWNobw==\x07.jpg", "a\\x1B]52;c;ZWNobw==\\x07.jpg"},
        {"\x1b[2J\x1b[H\r\nfake", "\\x1B[2J\\x1B[H\\x0D\\x0Afake"},
        // C1 controls as characters, and as bare bytes an 8-bit terminal takes for CSI.
        {"\xC2\x9B[31m", "\\x9B[31m"},
        {"\x9B[31m", "\\x9B[31m"},
        {"photo\xE2\x80\xAEgpj.exe", "photo\\u202Egpj.exe"},
        // Not UTF-8: overlong, surrogate, cut short, beyond U+10FFFF.
        {"\xC0\xAF", "\\xC0\\xAF"},
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"ab\xE6\x9D", "ab\\xE6\\x9D"},
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"\xF0\x9F\x98\x80 \xF3\xA0\x80\x81", "😀 \\U000E0001"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VisibleUtf8(c.bytes), c.shown) << c.shown;
}

TEST_F(ValueHelpers, ReformLatLonCarriesFractionsIntoSeconds) {
    // Fractional parts carry down. Latitude 35.5° becomes 35° 30′ 0″. Longitude 35° 30.25′ 10″
    // becomes 35° 30′ 25″, because 0.25′ is 15″.
    Tag02A = 35.5, Tag02B = 0, Tag02C = 0;
    Tag04A = 35, Tag04B = 30.25, Tag04C = 10;
    ReformLatLon();
    EXPECT_EQ((std::vector<double>{Tag02A, Tag02B, Tag02C}), (std::vector<double>{35, 30, 0}));
    EXPECT_EQ((std::vector<double>{Tag04A, Tag04B, Tag04C}), (std::vector<double>{35, 30, 25}));
    // 40.5 minutes becomes 40 minutes and 30 seconds.
    Tag02A = 35, Tag02B = 40.5, Tag02C = 0;
    ReformLatLon();
    EXPECT_EQ((std::vector<double>{Tag02A, Tag02B, Tag02C}), (std::vector<double>{35, 40, 30}));
}

TEST_F(ValueHelpers, OpeningSeedsThePositionWithTheDefaultLocation) {
    NewTag010E = u"old";
    DateTime9003 = 40000;
    // Tag01, Tag02C and Tag03 show the values are taken in order: Tag01, then the Tag02 triple,
    // then Tag03, then the Tag04 triple. ZoomRatio and NewTag05 come out as 8 and 9. NewTag010E
    // and DateTime9003 are cleared whatever they held.
    PrepareRegistersForOpen({1, 35, 40, 53.1f, -1, 157, 49, 0.5f});
    EXPECT_EQ(Tag01, 1);
    EXPECT_EQ(Tag03, -1);
    EXPECT_DOUBLE_EQ(Tag02C, 53.1f);
    EXPECT_EQ(Tag05, 1);
    EXPECT_EQ(ZoomRatio, 8);
    EXPECT_EQ(NewTag05, 9);
    EXPECT_TRUE(NewTag010E.empty());
    EXPECT_EQ(DateTime9003, 0.0);
    // signs are rounded half to even
    PrepareRegistersForOpen({0.5f, 0, 0, 0, -1.5f, 0, 0, 0});
    // 0.5 rounds to 0 and -1.5 rounds to -2.
    EXPECT_EQ(Tag01, 0);
    EXPECT_EQ(Tag03, -2);
}

} // namespace
