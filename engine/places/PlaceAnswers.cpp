#include "PlaceAnswers.h"

#include "EngineError.h"
#include "Municipalities.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace Places {

namespace {

using nlohmann::json;

// Real answers nest four levels at most (GSI search: array, feature, geometry, coordinates).
constexpr int kMaxDepth = 64;
// Longer text values are not names; they are treated as missing rather than cut.
constexpr std::size_t kMaxTextBytes = 1024;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// The kinds of answer, as the error messages name them.
constexpr const char* kPlaceAnswer = "地名";
constexpr const char* kElevationAnswer = "標高";
constexpr const char* kSearchAnswer = "検索結果";

[[noreturn]] void Unreadable(const char* kind) {
    throw Exif::EngineError(std::string(kind) + "の応答を読み取れません");
}

// Length of the valid UTF-8 sequence starting at text[i], or 0 if there is none (stray
// continuation bytes, overlong forms, surrogates, code points past U+10FFFF, cut sequences).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return length;
}

// The JSON parser refuses a whole body for one badly encoded byte. Each invalid byte is
// replaced by U+FFFD instead, and text values holding U+FFFD are then read as missing, so one
// broken name costs that name and not the answer.
std::string MarkInvalidUtf8(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size();) {
        const std::size_t length = Utf8SequenceLength(body, i);
        if (length == 0) {
            out += kReplacement;
            ++i;
        } else {
            out.append(body.substr(i, length));
            i += length;
        }
    }
    return out;
}

// Nesting depth of arrays and objects, strings skipped.
bool NestedTooDeeply(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

json Parse(std::string_view body, const char* kind) {
    if (body.size() > kMaxBodyBytes)
        throw Exif::EngineError(std::string(kind) + "の応答が大きすぎます");
    const std::string text = MarkInvalidUtf8(body);
    if (NestedTooDeeply(text))
        Unreadable(kind);
    json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded())
        Unreadable(kind);
    return parsed;
}

const json* Member(const json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool IsAbsent(const json* value) {
    return value == nullptr || value->is_null();
}

// A text value with surrounding spaces removed, or nullopt when it is not a string or not
// fit to be written into a photo.
std::optional<std::string> Text(const json* value) {
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    if (text.size() > kMaxTextBytes || text.find(kReplacement) != std::string::npos)
        return std::nullopt;
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return std::nullopt;
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

std::string TextOrEmpty(const json* value) {
    return Text(value).value_or(std::string());
}

// The first non-empty text among the keys of an object.
std::string FirstText(const json& object, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (auto text = Text(Member(object, key)); text && !text->empty())
            return *text;
    return {};
}

// A number written as text, read without regard to the locale; the whole text must be the
// number. "nan", "inf" and numbers beyond the range of double ("1e999") are read as not a
// number, left to the caller to refuse.
std::optional<double> ParseNumber(const std::string& text) {
    double number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    if (text.empty() || stop != end)
        return std::nullopt;
    if (error == std::errc::result_out_of_range)
        return std::numeric_limits<double>::quiet_NaN();
    if (error != std::errc())
        return std::nullopt;
    return number;
}

// A finite number, given as a JSON number or as text ("3.2").
std::optional<double> Number(const json* value) {
    if (value == nullptr)
        return std::nullopt;
    std::optional<double> number;
    if (value->is_number())
        number = value->get<double>();
    else if (const auto text = Text(value))
        number = ParseNumber(*text);
    if (!number || !std::isfinite(*number))
        return std::nullopt;
    return number;
}

bool IsPosition(double lat, double lon) {
    return std::isfinite(lat) && std::isfinite(lon) && lat >= -90 && lat <= 90 && lon >= -180 &&
           lon <= 180;
}

bool IsDashes(std::string_view text) {
    return !text.empty() && text.find_first_not_of('-') == std::string_view::npos;
}

std::string AsciiUpper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool IsTwoLetters(std::string_view text) {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    return text.size() == 2 && letter(text[0]) && letter(text[1]);
}

} // namespace

std::optional<PlaceName> ReadGsiReverse(std::string_view body) {
    const json answer = Parse(body, kPlaceAnswer);
    if (!answer.is_object())
        Unreadable(kPlaceAnswer);
    const json* results = Member(answer, "results");
    if (IsAbsent(results))
        return std::nullopt; // {} at sea
    if (!results->is_object())
        Unreadable(kPlaceAnswer);

    const json* codeValue = Member(*results, "muniCd");
    if (IsAbsent(codeValue))
        return std::nullopt;
    if (!codeValue->is_string())
        Unreadable(kPlaceAnswer);
    const json* townValue = Member(*results, "lv01Nm");
    if (!IsAbsent(townValue) && !townValue->is_string())
        Unreadable(kPlaceAnswer);

    // GSI drops the leading zero of Hokkaido's codes ("1101" for 01101).
    const auto code = Text(codeValue);
    if (!code || code->empty() || code->size() > 5 ||
        code->find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const auto municipality = FindMunicipality(std::string(5 - code->size(), '0') + *code);
    if (!municipality)
        return std::nullopt;

    std::string town = TextOrEmpty(townValue);
    if (town == "－" || town == "-") // no 町字 there
        town.clear();

    PlaceName place;
    place.state = std::string(municipality->prefecture);
    place.city = std::string(municipality->name);
    place.location = town;
    place.text = place.state + place.city + place.location;
    place.country = "日本";
    place.countryCode = "JP";
    place.credit = kGsiCredit;
    return place;
}

std::optional<Elevation> ReadGsiElevation(std::string_view body) {
    const json answer = Parse(body, kElevationAnswer);
    if (!answer.is_object())
        Unreadable(kElevationAnswer);
    const json* value = Member(answer, "elevation");
    if (value == nullptr)
        Unreadable(kElevationAnswer);
    if (value->is_null())
        return std::nullopt;
    if (!value->is_number() && !value->is_string())
        Unreadable(kElevationAnswer);

    std::optional<double> metres;
    if (value->is_number()) {
        metres = value->get<double>();
    } else {
        const auto text = Text(value);
        if (!text || IsDashes(*text))
            return std::nullopt; // "-----": no data at that point
        metres = ParseNumber(*text);
        if (!metres)
            Unreadable(kElevationAnswer);
    }
    if (!std::isfinite(*metres) || *metres < -500 || *metres > 9000)
        return std::nullopt;

    std::string source = TextOrEmpty(Member(answer, "hsrc"));
    if (IsDashes(source))
        source.clear();
    return Elevation{*metres, std::move(source)};
}

std::vector<Found> ReadGsiSearch(std::string_view body) {
    const json answer = Parse(body, kSearchAnswer);
    if (!answer.is_array())
        Unreadable(kSearchAnswer);
    std::vector<Found> found;
    for (const json& feature : answer) {
        if (found.size() == kMaxFound)
            break;
        const json* geometry = Member(feature, "geometry");
        const json* coordinates = geometry ? Member(*geometry, "coordinates") : nullptr;
        if (coordinates == nullptr || !coordinates->is_array() || coordinates->size() < 2 ||
            !(*coordinates)[0].is_number() || !(*coordinates)[1].is_number())
            continue;
        const double lon = (*coordinates)[0].get<double>();
        const double lat = (*coordinates)[1].get<double>();
        if (!IsPosition(lat, lon))
            continue;
        const json* properties = Member(feature, "properties");
        const auto title = properties ? Text(Member(*properties, "title")) : std::nullopt;
        if (!title || title->empty())
            continue;
        found.push_back(Found{*title, lat, lon, kGsiCredit});
    }
    return found;
}

std::vector<Found> ReadNominatimSearch(std::string_view body) {
    const json answer = Parse(body, kSearchAnswer);
    if (!answer.is_array())
        Unreadable(kSearchAnswer);
    std::vector<Found> found;
    for (const json& place : answer) {
        if (found.size() == kMaxFound)
            break;
        const auto lat = Number(Member(place, "lat"));
        const auto lon = Number(Member(place, "lon"));
        if (!lat || !lon || !IsPosition(*lat, *lon))
            continue;
        const auto title = Text(Member(place, "display_name"));
        if (!title || title->empty())
            continue;
        found.push_back(Found{*title, *lat, *lon, kOsmCredit});
    }
    return found;
}

std::optional<PlaceName> ReadNominatimReverse(std::string_view body) {
    const json answer = Parse(body, kPlaceAnswer);
    if (!answer.is_object())
        Unreadable(kPlaceAnswer);
    if (Member(answer, "error") != nullptr)
        return std::nullopt; // {"error":"Unable to geocode"}

    // Single values of the wrong kind count as missing: Nominatim's address parts vary from
    // place to place, and a name is still useful without them.
    const std::string name = TextOrEmpty(Member(answer, "name"));
    PlaceName place;
    place.credit = kOsmCredit;
    place.text = name.empty() ? TextOrEmpty(Member(answer, "display_name")) : name;
    if (place.text.empty())
        return std::nullopt;

    const json* address = Member(answer, "address");
    if (address != nullptr && address->is_object()) {
        place.state = FirstText(*address, {"state", "province", "region"});
        place.city = FirstText(*address, {"city", "town", "village", "municipality"});
        place.location =
            name.empty() ? FirstText(*address, {"suburb", "neighbourhood", "quarter"}) : name;
        place.country = FirstText(*address, {"country"});
        const std::string code = FirstText(*address, {"country_code"});
        if (IsTwoLetters(code))
            place.countryCode = AsciiUpper(code);
    } else {
        place.location = name;
    }
    return place;
}

} // namespace Places
