/*
 * Converts between UTF-16 text and numbers, and between calendar dates and a day serial where
 * 1899-12-30 is day 0 and the fraction is the time of day. The u16 parsers trim, reduce the text
 * to ASCII with asciiOf, validate it and hand it to std::from_chars. They throw EngineError
 * quoting the original text on any failure. ParseDecimal instead works on narrow text and returns
 * nullopt. FormatGeneral writes a double with 15 significant digits, using E notation only for
 * very large or very small exponents.
 */
#include "NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "EngineError.h"
#include "TextCodec.h"

namespace NumberText {
namespace {

// clean stays true only if every unit is printable ASCII (0x20–0x7E), so controls and DEL fail
// too. Non-ASCII units become '?' rather than being dropped, so the output keeps the text's length
// and still fails the parsers' checks.
std::string asciiOf(std::u16string_view text, bool& clean) {
    std::string out;
    out.reserve(text.size());
    clean = true;
    for (char16_t c : text) {
        if (c > 0x7E || c < 0x20)
            clean = false;
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

// Strips every code unit up to the space, control characters included, which is wider than the
// narrow TrimBlanks further down.
std::u16string_view trimBlanks(std::u16string_view text) {
    while (!text.empty() && text.front() <= u' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() <= u' ')
        text.remove_suffix(1);
    return text;
}

[[noreturn]] void conversionError(std::u16string_view text, const char* what) {
    throw Exif::EngineError("「" + TextCodec::ToUtf8(text) + "」は" + what + "ではありません");
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March so the leap day falls at the end of a year. Example: 1970-01-01
    // gives y=1969, era=4, yoe=369, doy=306, doe=135080, and 584388+135080−719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Adding this to daysFromCivil makes 1899-12-30 day 0.
constexpr std::int64_t kDaysFrom1899To1970 = 25569;

} // namespace

std::u16string FormatGeneral(double value) {
    if (std::isnan(value))
        return u"NAN";
    if (std::isinf(value))
        return value < 0 ? u"-INF" : u"INF";
    if (value == 0)
        return u"0";
    // 15 significant digits, correctly rounded: "d.dddddddddddddde+XX".
    char buf[64];
    // With 14 decimals in scientific form, the first digit plus these give exactly 15 significant
    // digits.
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value),
                                   std::chars_format::scientific, 14);
    std::string sci(buf, res.ptr);
    const auto ePos = sci.find('e');
    int exponent = std::atoi(sci.c_str() + ePos + 1);
    // Leading digit and fraction digits without the point, e.g. "1.23450000000000e+03" gives
    // digits "12345" and exponent 3.
    std::string digits = sci.substr(0, 1) + sci.substr(2, ePos - 2);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string out = value < 0 ? "-" : "";
    if (exponent < -5 || exponent >= 15) {
        out += digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        out += "E" + std::to_string(exponent);
    } else if (exponent < 0) {
        // Example: 0.001 has exponent −3, giving "0." plus two zeros plus "1".
        out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
        const auto intDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= intDigits) {
            out += digits + std::string(intDigits - digits.size(), '0');
        } else {
            // Example: digits "12345" with exponent 3 give intDigits 4 and "1234.5".
            out += digits.substr(0, intDigits) + "." + digits.substr(intDigits);
        }
    }
    return std::u16string(out.begin(), out.end());
}

double ParseFloat(std::u16string_view text) {
    bool clean = false;
    const std::u16string_view trimmed = trimBlanks(text);
    const std::string s = asciiOf(trimmed, clean);
    // Shape check first: from_chars also takes "inf", "nan" and hexadecimal forms.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    std::size_t mantissaDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i, ++mantissaDigits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++mantissaDigits;
    }
    // At least one digit is needed before or after the point, so "." and "+" alone fail.
    bool shapeOk = clean && mantissaDigits > 0;
    if (shapeOk && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        std::size_t expDigits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++expDigits;
        shapeOk = expDigits > 0;
    }
    if (!shapeOk || i != s.size())
        conversionError(text, "数値");
    // from_chars refuses a leading '+', so it is skipped. s is non-empty here because the shape
    // check required a digit.
    const char* first = s.c_str() + (s[0] == '+' ? 1 : 0);
    double value = 0;
    const auto res = std::from_chars(first, s.c_str() + s.size(), value);
    // A value too large for a double makes from_chars report an error, which is rejected here, as
    // is any non-finite result.
    if (res.ec != std::errc() || res.ptr != s.c_str() + s.size() || !std::isfinite(value))
        conversionError(text, "数値");
    return value;
}

std::int64_t ParseInt64(std::u16string_view text) {
    bool clean = false;
    const std::string s = asciiOf(trimBlanks(text), clean);
    const char* first = s.c_str();
    const char* last = first + s.size();
    if (first != last && *first == '+')
        ++first;
    std::int64_t value = 0;
    const auto res = std::from_chars(first, last, value);
    // Values beyond the int64 range make from_chars report result_out_of_range, which is rejected
    // here.
    if (!clean || s.empty() || res.ec != std::errc() || res.ptr != last)
        conversionError(text, "整数");
    return value;
}

std::int32_t ParseInt32(std::u16string_view text) {
    const std::int64_t v = ParseInt64(text);
    if (v < INT32_MIN || v > INT32_MAX)
        conversionError(text, "整数");
    return static_cast<std::int32_t>(v);
}

std::uint32_t ParseHex32(std::u16string_view text) {
    bool clean = false;
    const std::string s = asciiOf(text, clean);
    std::uint32_t value = 0;
    // No trimming, sign or "0x" prefix is accepted, and more than 32 bits of value fails as out of
    // range.
    const auto res = std::from_chars(s.c_str(), s.c_str() + s.size(), value, 16);
    if (!clean || s.empty() || res.ec != std::errc() || res.ptr != s.c_str() + s.size())
        conversionError(text, "整数");
    return value;
}

bool EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                    double& result) {
    static const int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Only years 1–9999 are accepted; month and day limits include February 29 in leap years.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int monthDays = kDaysInMonth[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > monthDays || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
        second > 59)
        return false;
    const double days =
        static_cast<double>(daysFromCivil(year, static_cast<unsigned>(month),
                                          static_cast<unsigned>(day)) +
                            kDaysFrom1899To1970);
    // Before 1899-12-30 the whole part counts backwards while the fraction still counts
    // forwards from midnight, so the time is subtracted there.
    const double time = (hour * 3600 + minute * 60 + second) / 86400.0;
    // Example: 1899-12-29 12:00 has days −1 and time 0.5, so the result is −1.5.
    result = days >= 0 ? days + time : days - time;
    return true;
}

void DecodeDateTime(double value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second) {
    double whole = std::trunc(value);
    double fraction = std::fabs(value - whole);
    // Rounding to the nearest second can reach 86400. The day is then carried in the direction of
    // the value's sign, so −1.5 decodes back to 1899-12-29 12:00.
    long long secs = std::llround(fraction * 86400.0);
    if (secs >= 86400) {
        secs -= 86400;
        whole += value >= 0 ? 1 : -1;
    }
    // civil_from_days
    std::int64_t z = static_cast<std::int64_t>(whole) - kDaysFrom1899To1970 + 719468;
    // z counts days from 0000-03-01. The era division floors for negative z, keeping doe within
    // 0–146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before, so one is added back for them.
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
    hour = static_cast<int>(secs / 3600);
    minute = static_cast<int>(secs / 60 % 60);
    second = static_cast<int>(secs % 60);
}

std::string_view TrimBlanks(std::string_view text) {
    // Only space, tab, CR and LF are removed.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<double> ParseDecimal(std::string_view text) {
    text = TrimBlanks(text);
    // The '+' is dropped only when a character other than '-' follows. Thus "+-5" and a lone "+"
    // still fail in from_chars and give nullopt.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-')
        text.remove_prefix(1);
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

} // namespace NumberText
