#include "ServiceRequests.h"

#include <charconv>
#include <cstdint>
#include <optional>

namespace Places {

namespace {

// Nominatim's own default; a search lists a handful of candidates, not a page of them.
constexpr int kNominatimSearchLimit = 10;
// Zoom 18 names the building or landmark at the position, falling back to the street.
constexpr int kNominatimReverseZoom = 18;

constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80"; // U+3000

// The configured address followed by a query: "?" or, when the address holds one, "&".
std::string WithQuery(const std::string& address, const std::string& query) {
    return address + (address.find('?') == std::string::npos ? '?' : '&') + query;
}

// Nominatim's base address may be given with a slash at the end.
std::string Endpoint(const std::string& base, std::string_view path) {
    std::string_view trimmed = base;
    if (!trimmed.empty() && trimmed.back() == '/')
        trimmed.remove_suffix(1);
    return std::string(trimmed) + std::string(path);
}

std::string Position(std::string_view first, double a, std::string_view second, double b) {
    return std::string(first) + "=" + Degrees(a) + "&" + std::string(second) + "=" + Degrees(b);
}

// The code point of the UTF-8 sequence at text[i] and its length; nullopt for a byte that does
// not start a well-formed sequence.
std::optional<std::pair<char32_t, std::size_t>> CodePointAt(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t point = 0;
    if (lead < 0x80)
        return std::pair{char32_t(lead), std::size_t(1)};
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (i + length > text.size())
        return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return std::nullopt;
        point = (point << 6) | (byte(i + k) & 0x3F);
    }
    return std::pair{point, length};
}

bool IsJapanese(char32_t c) {
    return (c >= 0x3000 && c <= 0x30FF) || // punctuation, hiragana, katakana
           (c >= 0x31F0 && c <= 0x31FF) || // katakana for Ainu
           (c >= 0x3400 && c <= 0x4DBF) || // CJK extension A
           (c >= 0x4E00 && c <= 0x9FFF) || // CJK unified ideographs
           (c >= 0xF900 && c <= 0xFAFF) || // CJK compatibility ideographs
           (c >= 0xFF00 && c <= 0xFFEF) || // full-width and half-width forms
           (c >= 0x20000 && c <= 0x3FFFF); // CJK extensions B and beyond
}

} // namespace

std::string PercentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
            byte == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::string Degrees(double value) {
    char buffer[32];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return error == std::errc() ? std::string(buffer, end) : std::string();
}

std::string GsiSearchRequest(const std::string& address, std::string_view text) {
    return WithQuery(address, "q=" + PercentEncode(text));
}

std::string GsiReverseRequest(const std::string& address, double lat, double lon) {
    return WithQuery(address, Position("lat", lat, "lon", lon));
}

std::string ElevationRequest(const std::string& address, double lat, double lon) {
    return WithQuery(address, Position("lon", lon, "lat", lat) + "&outtype=JSON");
}

std::string NominatimSearchRequest(const std::string& base, std::string_view text) {
    return Endpoint(base, "/search") + "?q=" + PercentEncode(text) +
           "&format=jsonv2&accept-language=ja&limit=" + std::to_string(kNominatimSearchLimit);
}

std::string NominatimReverseRequest(const std::string& base, double lat, double lon) {
    return Endpoint(base, "/reverse") + "?" + Position("lat", lat, "lon", lon) +
           "&format=jsonv2&accept-language=ja&zoom=" + std::to_string(kNominatimReverseZoom);
}

bool HasJapaneseCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto point = CodePointAt(text, i);
        if (!point) {
            ++i; // a stray byte says nothing about the language
            continue;
        }
        if (IsJapanese(point->first) && text.substr(i, point->second) != kIdeographicSpace)
            return true;
        i += point->second;
    }
    return false;
}

std::string_view TrimBlanks(std::string_view text) {
    const auto asciiBlank = [](char c) {
        return std::string_view(" \t\r\n\v\f").find(c) != std::string_view::npos;
    };
    for (;;) {
        if (!text.empty() && asciiBlank(text.front()))
            text.remove_prefix(1);
        else if (text.starts_with(kIdeographicSpace))
            text.remove_prefix(kIdeographicSpace.size());
        else if (!text.empty() && asciiBlank(text.back()))
            text.remove_suffix(1);
        else if (text.ends_with(kIdeographicSpace))
            text.remove_suffix(kIdeographicSpace.size());
        else
            return text;
    }
}

} // namespace Places
