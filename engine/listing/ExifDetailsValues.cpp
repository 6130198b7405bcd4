// The tag value registers at file open and the value helpers the renderers share.
#include "ExifDetails.h"

#include <cmath>
#include <limits>

#include "NumberText.h"
#include "TextCodec.h"

namespace ExifDetails {
namespace {

// Before 1900: what a date that does not convert holds (1900-01-01 00:00:00).
constexpr double kDefaultDateTime = 2.0;

std::int8_t roundedSign(float v) {
    if (!std::isfinite(v))
        return 0;
    const float r = std::nearbyint(v); // the default rounding mode takes halves to even
    return static_cast<std::int8_t>(r < -128 ? -128 : r > 127 ? 127 : r);
}

struct RationalParts {
    std::int64_t numerator;
    std::int64_t denominator;
};

RationalParts splitRational(std::u16string_view data) {
    const auto p = data.find(u'/');
    // Without a "/" the whole text is the numerator and the empty denominator fails to convert.
    const std::u16string_view num = p == std::u16string_view::npos ? data : data.substr(0, p);
    const std::u16string_view den =
        p == std::u16string_view::npos ? std::u16string_view() : data.substr(p + 1);
    return {NumberText::ParseInt64(num), NumberText::ParseInt64(den)};
}

[[noreturn]] void undecodable() {
    throw Exif::EngineError("No mapping for the Unicode character exists in the target code page");
}

// A recognised character code decodes strictly enough that an empty result is an error.
std::u16string decodeRecognised(std::span<const std::uint8_t> rest, const char* charset) {
    std::u16string text = TextCodec::Decode(rest, charset, TextCodec::Errors::Replace);
    if (text.empty())
        undecodable();
    return text;
}

std::u16string decodeUtf16(std::span<const std::uint8_t> bytes, bool bigEndian) {
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(bigEndian ? static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1])
                                 : static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return text;
}

std::u16string decodeUtf16LE(std::span<const std::uint8_t> bytes) {
    return decodeUtf16(bytes, false);
}

void carryFraction(double& whole, double& next) {
    const double f = whole - std::trunc(whole);
    whole = std::trunc(whole);
    next += 60 * f;
}

} // namespace

void PrepareRegistersForOpen(const Location& defaultLocation) {
    Tag010E.clear(), Tag013B.clear(), Tag8298.clear(), Tag9286.clear(), TagA430.clear();
    NewTag010E.clear(), NewTag013B.clear(), NewTag8298.clear(), NewTag9286.clear();
    NewTagA430.clear();
    NewTag01 = 0, NewTag02A = 0, NewTag02B = 0, NewTag02C = 0;
    NewTag03 = 0, NewTag04A = 0, NewTag04B = 0, NewTag04C = 0;
    NewTag05 = 9, NewTag06 = 0, NewTag10 = 0, NewTag11 = 0;
    NewTag1C.clear();
    NewGpsStamp.reset();
    NewGpsMethod = u"MANUAL";
    DateTime0132 = 0, DateTime9003 = 0, DateTime9004 = 0;
    OpenedTextValues = NewTextValues({});

    const Location& v = defaultLocation;
    Tag01 = roundedSign(v[0]);
    Tag02A = v[1], Tag02B = v[2], Tag02C = v[3];
    Tag03 = roundedSign(v[4]);
    Tag04A = v[5], Tag04B = v[6], Tag04C = v[7];
    Tag05 = 1, Tag06 = 0, Tag10 = 0, Tag11 = 0;
    Tag1C.clear();
    ZoomRatio = 8;
}

double GetDateTime(std::u16string_view s) {
    // "YYYY:MM:DD HH:MM:SS" and the terminating NUL of an ASCII value.
    if (s.size() != 20)
        return kDefaultDateTime;
    auto number = [&](std::size_t pos, std::size_t len, int& out) {
        out = 0;
        for (std::size_t i = pos; i < pos + len; ++i) {
            if (s[i] < u'0' || s[i] > u'9')
                return false;
            out = out * 10 + (s[i] - u'0');
        }
        return true;
    };
    int year, month, day, hour, minute, second;
    double result = kDefaultDateTime;
    if (number(0, 4, year) && number(5, 2, month) && number(8, 2, day) && number(11, 2, hour) &&
        s[13] == u':' && number(14, 2, minute) && s[16] == u':' && number(17, 2, second) &&
        NumberText::EncodeDateTime(year, month, day, hour, minute, second, result))
        return result;
    return kDefaultDateTime;
}

double RationalToFloat(std::u16string_view data) {
    const RationalParts parts = splitRational(data);
    const auto n1 = static_cast<std::uint32_t>(parts.numerator);
    const auto n2 = static_cast<std::uint32_t>(parts.denominator);
    if (n1 == 0 || n2 == 0 || n1 == 0xFFFFFFFFu || n2 == 0xFFFFFFFFu)
        return 0.0;
    return static_cast<double>(n1) / static_cast<double>(n2);
}

double SRationalToFloat(std::u16string_view data) {
    const RationalParts parts = splitRational(data);
    const auto n1 = static_cast<std::int32_t>(static_cast<std::uint32_t>(parts.numerator));
    const auto n2 = static_cast<std::int32_t>(static_cast<std::uint32_t>(parts.denominator));
    if (n1 == 0 || n2 == 0)
        return 0.0;
    return static_cast<double>(n1) / static_cast<double>(n2);
}

double Apex(double n) {
    try {
        return Roundoff(std::pow(std::sqrt(2.0), n) * 10) / 10.0;
    } catch (const Exif::EngineError&) {
        return 0.0;
    }
}

std::u16string GetString(std::span<const std::uint8_t> raw) {
    static constexpr std::uint8_t kAscii[8] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
    static constexpr std::uint8_t kJis[8] = {'J', 'I', 'S', 0, 0, 0, 0, 0};
    static constexpr std::uint8_t kUnicode[8] = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};
    static constexpr std::uint8_t kUndefined[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // A code with no text after it is an empty text, not the code's name.
    if (raw.size() == 8) {
        const auto code = raw.first(8);
        for (const auto* known : {&kAscii, &kJis, &kUnicode, &kUndefined})
            if (std::equal(code.begin(), code.end(), *known))
                return {};
    }
    if (raw.size() > 8) {
        const auto code = raw.first(8);
        const auto rest = raw.subspan(8);
        auto is = [&](const std::uint8_t(&prefix)[8]) {
            return std::equal(code.begin(), code.end(), prefix);
        };
        if (is(kAscii))
            return decodeRecognised(rest, "ASCII");
        if (is(kJis))
            return decodeRecognised(rest, "ISO-2022-JP");
        if (is(kUndefined))
            return decodeRecognised(rest, "CP932");
        if (is(kUnicode)) {
            if (rest.size() >= 3 && rest[0] == 0xEF && rest[1] == 0xBB && rest[2] == 0xBF) {
                std::u16string text =
                    TextCodec::Decode(rest.subspan(3), "UTF-8", TextCodec::Errors::Throw);
                if (text.empty())
                    undecodable();
                return text;
            }
            if (rest.size() < 2)
                undecodable();
            // Little-endian unless a byte-order mark says otherwise.
            if (rest.size() >= 4 && rest[0] == 0xFE && rest[1] == 0xFF)
                return decodeUtf16(rest.subspan(2), true);
            if (rest.size() >= 4 && rest[0] == 0xFF && rest[1] == 0xFE)
                return decodeUtf16(rest.subspan(2), false);
            return decodeUtf16LE(rest);
        }
    }
    // No recognised code: the whole value in the code assumed for multibyte text.
    const std::string& fm = Exif::TranscodeFm;
    if (fm == "UNICODE")
        return decodeUtf16LE(raw);
    const char* charset = fm == "JIS"    ? "ISO-2022-JP"
                          : fm == "UTF8" ? "UTF-8"
                          : fm == "EUC"  ? "EUC-JP-MS"
                                         : "CP932";
    return TextCodec::Decode(raw, charset, TextCodec::Errors::Replace);
}

void ReformLatLon() {
    carryFraction(Tag02A, Tag02B);
    carryFraction(Tag02B, Tag02C);
    carryFraction(Tag04A, Tag04B);
    carryFraction(Tag04B, Tag04C);
}

std::u16string Trim(std::u16string_view text) {
    while (!text.empty() && text.front() <= u' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() <= u' ')
        text.remove_suffix(1);
    return std::u16string(text);
}

namespace {

// Characters that would break a line or change what a line shows without being seen: C0 and C1
// controls other than tab (NUL ends a line of the listing and stays), the line and paragraph
// separators, and the invisible format characters - bidirectional marks, embeddings, overrides
// and isolates that reorder the text around them, zero-width spaces and joiners, invisible
// operators, the byte-order mark, interlinear annotation marks and the tag characters.
bool needsEscape(char32_t c) {
    if (c < 0x20)
        return c != u'\t' && c != 0;
    if (c < 0x7F)
        return false;
    if (c <= 0x9F)
        return true;
    return c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
           (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
           c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F);
}

// "\x1B", "\u202E", "\U000E0041": two, four or eight hexadecimal digits as the code needs.
void appendEscape(std::u16string& out, char32_t c) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    const int digits = c <= 0xFF ? 2 : c <= 0xFFFF ? 4 : 8;
    out += digits == 2 ? u"\\x" : digits == 4 ? u"\\u" : u"\\U";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += kHex[(c >> shift) & 15];
}

} // namespace

std::u16string Visible(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        std::size_t units = 1;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            units = 2;
        }
        if (needsEscape(c))
            appendEscape(out, c);
        else
            out.append(text.substr(i, units));
        i += units - 1;
    }
    return out;
}

std::string VisibleUtf8(std::string_view bytes) {
    std::u16string text;
    std::size_t i = 0;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    while (i < bytes.size()) {
        // One well-formed UTF-8 sequence (shortest form, no surrogate, at most U+10FFFF), or
        // else its first byte alone, escaped.
        const unsigned char lead = byte(i);
        std::size_t length = 0;
        char32_t c = 0, least = 0;
        if (lead < 0x80)
            length = 1, c = lead;
        else if (lead >= 0xC2 && lead <= 0xDF)
            length = 2, c = lead & 0x1F, least = 0x80;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3, c = lead & 0x0F, least = 0x800;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4, c = lead & 0x07, least = 0x10000;
        bool wellFormed = length > 0 && bytes.size() - i >= length;
        for (std::size_t k = 1; wellFormed && k < length; ++k) {
            wellFormed = (byte(i + k) & 0xC0) == 0x80;
            c = (c << 6) | (byte(i + k) & 0x3F);
        }
        wellFormed = wellFormed && c >= least && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        if (!wellFormed) {
            appendEscape(text, lead);
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            text += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            text += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            text += static_cast<char16_t>(c);
        }
        i += length;
    }
    return TextCodec::ToUtf8(Visible(text));
}

} // namespace ExifDetails
