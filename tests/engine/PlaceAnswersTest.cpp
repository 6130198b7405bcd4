/*
 * Checks the readers that turn service reply bodies into values: ReadGsiReverse, ReadGsiElevation,
 * ReadGsiSearch, ReadNominatimSearch and ReadNominatimReverse. It also checks the FindMunicipality
 * code lookup and the NearbyAnswers store. Each test feeds literal JSON, often built by the
 * helpers at the top, and compares every field of the result. A reader has three outcomes that the
 * tests keep apart. A value is one. An empty optional or empty list means the service knows no
 * place or height there. An Exif::EngineError means a body that cannot be read. No network or
 * files are involved.
 */
#include "EngineError.h"
#include "Municipalities.h"
#include "NearbyAnswers.h"
#include "PlaceAnswers.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace Places;

namespace {

// Builds depth opening brackets followed by as many closing ones, so Nested(2) is "[[]]". The
// result is well-formed JSON whose only problem is how deep it nests.
std::string Nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Valid JSON made exactly `size` bytes long with trailing spaces.
std::string PaddedTo(std::string body, std::size_t size) {
    // resize truncates a longer string, which would break the JSON, so callers only pass sizes
    // above the body's length. The added spaces are JSON whitespace, so only the byte count
    // changes.
    body.resize(size, ' ');
    return body;
}

std::string GsiPlace(const std::string& code, const std::string& town) {
    return R"({"results":{"muniCd":")" + code + R"(","lv01Nm":")" + town + R"("}})";
}

} // namespace

// ---------------------------------------------------------------------------------------------
// GSI reverse geocoder

struct GsiReverseCase {
    const char* name;
    std::string body;
    // Empty when the reader must report no place; when set, every field of the returned PlaceName
    // must match.
    std::optional<PlaceName> expected;
};

// Builds the PlaceName expected from GSI. text is prefecture, municipality and town joined with no
// separator, and the country fields are fixed to Japan. For example ("沖縄県", "那覇市", "") gives text
// "沖縄県那覇市".
PlaceName Japanese(std::string state, std::string city, std::string location) {
    PlaceName place;
    // text is built before the moves below, which leave the parameters with unspecified contents.
    place.text = state + city + location;
    place.state = std::move(state);
    place.city = std::move(city);
    place.location = std::move(location);
    place.country = "日本";
    place.countryCode = "JP";
    return place;
}

TEST(GsiReverse, ReadsPlacesAndNoPlace) {
    // The prefecture and municipality come from the code. The town is kept only if it is real
    // text, so all of these leave location empty but still name the municipality: a full-width or
    // ASCII dash, an empty, missing or null town, invalid UTF-8, a control character or a
    // 5000-byte name. Codes are trimmed, and the four-digit 1101 finds 01101. A code that names no
    // municipality gives no place at all: a prefecture-level 13000, a letter, six digits or a
    // minus sign.
    const std::vector<GsiReverseCase> cases = {
        {"ward of Tokyo", GsiPlace("13101", "丸の内一丁目"),
         Japanese("東京都", "千代田区", "丸の内一丁目")},
        {"leading zero dropped", GsiPlace("1101", "北一条西二丁目"),
         Japanese("北海道", "札幌市中央区", "北一条西二丁目")},
        {"designated city ward", GsiPlace("27127", "梅田一丁目"),
         Japanese("大阪府", "大阪市北区", "梅田一丁目")},
        {"full-width dash: no town", GsiPlace("47201", "－"), Japanese("沖縄県", "那覇市", "")},
        {"ascii dash: no town", GsiPlace("47201", "-"), Japanese("沖縄県", "那覇市", "")},
        {"empty town", GsiPlace("47201", ""), Japanese("沖縄県", "那覇市", "")},
        {"town missing", R"({"results":{"muniCd":"47201"}})", Japanese("沖縄県", "那覇市", "")},
        {"town null", R"({"results":{"muniCd":"47201","lv01Nm":null}})",
         Japanese("沖縄県", "那覇市", "")},
        {"spaces around values", GsiPlace(" 13101 ", " 丸の内一丁目 "),
         Japanese("東京都", "千代田区", "丸の内一丁目")},
        {"town not UTF-8", GsiPlace("13101", "\xE4\xB8"), Japanese("東京都", "千代田区", "")},
        {"town with a control character", GsiPlace("13101", "丸の内\\u0000一丁目"),
         Japanese("東京都", "千代田区", "")},
        {"town implausibly long", GsiPlace("13101", std::string(5000, 'a')),
         Japanese("東京都", "千代田区", "")},
        {"at sea", "{}", std::nullopt},
        {"results null", R"({"results":null})", std::nullopt},
        {"results empty", R"({"results":{}})", std::nullopt},
        {"unknown code", GsiPlace("99999", "x"), std::nullopt},
        {"prefecture code", GsiPlace("13000", "x"), std::nullopt},
        {"empty code", GsiPlace("", "x"), std::nullopt},
        {"code with a letter", GsiPlace("13a01", "x"), std::nullopt},
        {"six digits", GsiPlace("131016", "x"), std::nullopt},
        {"negative code", GsiPlace("-3101", "x"), std::nullopt},
        {"code not UTF-8", GsiPlace("131\xFF", "x"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto place = ReadGsiReverse(c.body);
        // ASSERT ends this case on a mismatch, before an empty optional could be dereferenced
        // below.
        ASSERT_EQ(place.has_value(), c.expected.has_value());
        // An expected "no place" has no fields to compare.
        if (!place)
            continue;
        EXPECT_EQ(place->text, c.expected->text);
        EXPECT_EQ(place->state, c.expected->state);
        EXPECT_EQ(place->city, c.expected->city);
        EXPECT_EQ(place->location, c.expected->location);
        EXPECT_EQ(place->country, c.expected->country);
        EXPECT_EQ(place->countryCode, c.expected->countryCode);
        EXPECT_EQ(place->credit, kGsiCredit); // shown wherever the name is
    }
}

// Bodies every reader must refuse with EngineError (and nothing else); the GSI reverse reader
// also refuses these shapes of its own.
TEST(GsiReverse, RefusesMalformedBodies) {
    // Each of these must throw rather than return. A JSON type the reader does not expect is an
    // error, such as muniCd or lv01Nm given as a number, unlike the null or missing town above.
    // Nesting is refused well before 1000 levels, a number that overflows a double is refused, and
    // a body one byte over kMaxBodyBytes is refused although its content is valid.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"not JSON", "<html>502 Bad Gateway</html>"},
        {"truncated", R"({"results":{"muniCd":"13101")"},
        {"array", "[]"},
        {"string", R"("13101")"},
        {"null", "null"},
        {"results is an array", R"({"results":[]})"},
        {"results is a string", R"({"results":"13101"})"},
        {"code is a number", R"({"results":{"muniCd":13101,"lv01Nm":"x"}})"},
        {"town is a number", R"({"results":{"muniCd":"13101","lv01Nm":1}})"},
        {"raw invalid byte outside strings", "{\xFF}"},
        {"number beyond double", R"({"results":{"muniCd":"13101","x":1e400}})"},
        {"unclosed nesting", std::string(100000, '[')},
        {"deep but complete nesting", Nested(100000)},
        {"deep nesting inside the answer",
         R"({"results":{"muniCd":"13101","x":)" + Nested(1000) + "}}"},
        {"over 1 MiB", PaddedTo(GsiPlace("13101", "x"), kMaxBodyBytes + 1)},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        try {
            ReadGsiReverse(body);
            ADD_FAILURE() << "no error";
        } catch (const Exif::EngineError& e) {
            // Only the type and a non-empty message are checked, since the text differs by fault.
            EXPECT_FALSE(std::string(e.what()).empty());
        }
    }
}

TEST(GsiReverse, AcceptsBodyOfExactlyTheLimit) {
    // Together with the over-limit case above, this makes the limit inclusive: a body of exactly
    // kMaxBodyBytes is read, one byte more is refused.
    const auto place = ReadGsiReverse(PaddedTo(GsiPlace("13101", "x"), kMaxBodyBytes));
    ASSERT_TRUE(place);
    EXPECT_EQ(place->city, "千代田区");
}

TEST(AnswerReaders, AllRefuseHostileBodiesWithEngineErrorOnly) {
    // Every reader, whatever shape it expects, must reject bodies that fail before shape matters.
    // These are empty, cut short, a stray closer, a lone byte that is not UTF-8, an overflowing
    // number, runaway or deep nesting, and an oversized body.
    const std::vector<std::string> bodies = {
        "",     "{",     "]",           std::string(100000, '['),          Nested(100000),
        "\xC0", "1e400", "[1,2,3e999]", PaddedTo("[]", kMaxBodyBytes + 1),
    };
    for (const auto& body : bodies) {
        // Only the first 20 bytes label the trace, so the largest bodies do not flood the output.
        SCOPED_TRACE(body.substr(0, 20));
        EXPECT_THROW(ReadGsiReverse(body), Exif::EngineError);
        EXPECT_THROW(ReadGsiElevation(body), Exif::EngineError);
        EXPECT_THROW(ReadGsiSearch(body), Exif::EngineError);
        EXPECT_THROW(ReadNominatimSearch(body), Exif::EngineError);
        EXPECT_THROW(ReadNominatimReverse(body), Exif::EngineError);
    }
}

// ---------------------------------------------------------------------------------------------
// GSI elevation

TEST(GsiElevation, ReadsHeights) {
    struct Case {
        const char* body;
        // Empty when the reader must report no height, rather than throw.
        std::optional<double> metres;
        // Expected source text; it is empty when hsrc is absent, is not a string, or is the -----
        // placeholder.
        const char* source;
    };
    // The elevation may be a JSON number or a numeric string, including exponent form, so "-2.5e1"
    // reads as -25. Values from -500 to 9000 inclusive are kept, so -500.1 and 9000.1 fall out.
    // All of these mean no height rather than an error: non-finite spellings (nan, NaN, inf,
    // -infinity), overflow such as 1e300 or "1e999", the ----- placeholder, null, and a string
    // that is not UTF-8.
    const std::vector<Case> cases = {
        {R"({"elevation":3.2,"hsrc":"5m（レーザ）"})", 3.2, "5m（レーザ）"},
        {R"({"elevation":"3.2","hsrc":"5m（レーザ）"})", 3.2, "5m（レーザ）"},
        {R"({"elevation":3776})", 3776, ""},
        {R"({"elevation":"-2.5e1","hsrc":"-----"})", -25, ""},
        {R"({"elevation":-500})", -500, ""},
        {R"({"elevation":9000})", 9000, ""},
        {R"({"elevation":12,"hsrc":7})", 12, ""},
        {R"({"elevation":"-----","hsrc":"-----"})", std::nullopt, ""},
        {R"({"elevation":null})", std::nullopt, ""},
        {R"({"elevation":-500.1})", std::nullopt, ""},
        {R"({"elevation":9000.1})", std::nullopt, ""},
        {R"({"elevation":1e300})", std::nullopt, ""},
        {R"({"elevation":"1e999"})", std::nullopt, ""},
        {R"({"elevation":"nan"})", std::nullopt, ""},
        {R"({"elevation":"NaN"})", std::nullopt, ""},
        {R"({"elevation":"inf"})", std::nullopt, ""},
        {R"({"elevation":"-infinity"})", std::nullopt, ""},
        {"{\"elevation\":\"3\xFF\"}", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto elevation = ReadGsiElevation(c.body);
        ASSERT_EQ(elevation.has_value(), c.metres.has_value());
        if (!elevation)
            continue;
        // EXPECT_DOUBLE_EQ allows a few units in the last place, so 3.2 read from text and 3.2
        // read from a number both pass.
        EXPECT_DOUBLE_EQ(elevation->metres, *c.metres);
        EXPECT_EQ(elevation->source, c.source);
    }
}

TEST(GsiElevation, RefusesMalformedBodies) {
    // Unlike the no-height cases above, these throw. They cover a missing elevation, text that is
    // no number, a number with a comma or trailing text, an empty string, a value that is neither
    // number nor string, and a body that is not an object.
    for (const char* body : {
             "{}",                         // no elevation at all
             R"({"elevation":"abc"})",     // text that is no number
             R"({"elevation":"3,2"})",     // decimal comma: never read by the locale
             R"({"elevation":"3.2m"})",    // trailing garbage
             R"({"elevation":""})",        // empty
             R"({"elevation":true})",      // wrong type
             R"({"elevation":[3.2]})",     // wrong type
             R"({"elevation":{"v":3.2}})", // wrong type
             "[3.2]",                      // not an object
         }) {
        SCOPED_TRACE(body);
        EXPECT_THROW(ReadGsiElevation(body), Exif::EngineError);
    }
}

// ---------------------------------------------------------------------------------------------
// Searches

std::string GsiFeature(const std::string& coordinates, const std::string& title) {
    // Builds one GeoJSON Feature as the GSI address search returns it. coordinates and title are
    // spliced in raw, so callers pass JSON text, with quotes for a string title.
    return R"({"geometry":{"coordinates":)" + coordinates +
           R"(,"type":"Point"},"type":"Feature","properties":{"addressCode":"","title":)" + title +
           "}}";
}

TEST(GsiSearch, KeepsUsableFeaturesOnly) {
    // Of sixteen array items, only two are usable. Coordinates must be exactly two JSON numbers,
    // with latitude within ±90 and longitude within ±180, and the bounds themselves pass, as the
    // corner shows. The title must be a non-empty UTF-8 string. Features that break a rule, a null
    // geometry, and items that are not objects at all are skipped, and none of them fails the
    // whole answer.
    const std::string body =
        "[" + GsiFeature("[139.766,35.681]", R"("東京都千代田区丸の内一丁目")") + "," +
        GsiFeature("[\"139.7\",\"35.6\"]", R"("coordinates as text")") + "," +
        GsiFeature("[139.7]", R"("one coordinate")") + "," +
        GsiFeature("[181,35]", R"("longitude out of range")") + "," +
        GsiFeature("[139,-90.5]", R"("latitude out of range")") + "," +
        GsiFeature("[1e300,35]", R"("huge")") + "," + GsiFeature("[139,35]", R"("")") + "," +
        GsiFeature("[139,35]", "12") + "," + GsiFeature("[139,35]", "null") + "," +
        GsiFeature("[139,35]", "\"\xED\xA0\x80\"") + "," // a surrogate in UTF-8: not text
        + R"({"geometry":null,"properties":{"title":"no geometry"}},)" +
        R"("a string",42,null,[],)" + GsiFeature("[-180,90]", R"("corner")") + "]";
    const auto found = ReadGsiSearch(body);
    // ASSERT first, so the indexing below cannot run past a shorter result.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].title, "東京都千代田区丸の内一丁目");
    EXPECT_DOUBLE_EQ(found[0].lat, 35.681); // [lon, lat] in GeoJSON
    EXPECT_DOUBLE_EQ(found[0].lon, 139.766);
    EXPECT_EQ(found[1].title, "corner");
    EXPECT_DOUBLE_EQ(found[1].lat, 90);
    EXPECT_DOUBLE_EQ(found[1].lon, -180);
    for (const Found& f : found)
        EXPECT_EQ(f.credit, kGsiCredit);
}

TEST(GsiSearch, EmptyAndRefusedAnswers) {
    // An empty array, with or without surrounding whitespace, is a valid answer meaning nothing
    // was found.
    EXPECT_TRUE(ReadGsiSearch("[]").empty());
    EXPECT_TRUE(ReadGsiSearch(" [ ] ").empty());
    // For both search readers, anything other than a well-formed JSON array is an error. That
    // includes an object, even one with an error member, a quoted string, null, and broken JSON
    // such as a trailing comma.
    for (const char* body : {"{}", R"({"error":"x"})", "\"[]\"", "null", "[", "[1,]"}) {
        SCOPED_TRACE(body);
        EXPECT_THROW(ReadGsiSearch(body), Exif::EngineError);
        EXPECT_THROW(ReadNominatimSearch(body), Exif::EngineError);
    }
}

TEST(Searches, KeepAtMostFiftyResults) {
    std::string gsi = "[", nominatim = "[";
    // Eighty valid entries go in. The result must be the leading kMaxFound entries in their
    // original order, p0 through p49, so the cap drops later entries and does not sample them.
    for (int i = 0; i < 80; ++i) {
        // sep is empty only for the first entry, so the array never starts with a comma.
        const std::string sep = i ? "," : "";
        gsi += sep +
               GsiFeature("[139," + std::to_string(i % 90) + "]", "\"p" + std::to_string(i) + "\"");
        nominatim += sep + R"({"lat":")" + std::to_string(i % 90) +
                     R"(","lon":"1","display_name":"p)" + std::to_string(i) + "\"}";
    }
    gsi += "]";
    nominatim += "]";
    for (const auto& found : {ReadGsiSearch(gsi), ReadNominatimSearch(nominatim)}) {
        ASSERT_EQ(found.size(), kMaxFound);
        EXPECT_EQ(found.front().title, "p0");
        EXPECT_EQ(found.back().title, "p49");
    }
}

TEST(NominatimSearch, ReadsTextAndNumberPositions) {
    // Positions may be strings or numbers. Strings are trimmed, as " 1.5 " shows, but must parse
    // fully to a finite number. A decimal comma, text, nan and 1e999 are therefore dropped, and so
    // are out-of-range positions, a boolean or missing lat, and an empty, numeric or missing
    // display_name. Three of the fourteen entries survive, in their original order.
    const std::string body = R"([
        {"lat":"48.8588897","lon":"2.3200410","display_name":"Paris, France"},
        {"lat":-33.87,"lon":151.21,"display_name":"Sydney"},
        {"lat":"abc","lon":"1","display_name":"lat not a number"},
        {"lat":"1,5","lon":"1","display_name":"decimal comma"},
        {"lat":"1e999","lon":"1","display_name":"infinite"},
        {"lat":"nan","lon":"1","display_name":"nan"},
        {"lat":"91","lon":"1","display_name":"latitude out of range"},
        {"lat":"1","lon":"-180.5","display_name":"longitude out of range"},
        {"lat":true,"lon":"1","display_name":"lat a boolean"},
        {"lon":"1","display_name":"lat missing"},
        {"lat":"1","lon":"1","display_name":""},
        {"lat":"1","lon":"1","display_name":5},
        {"lat":"1","lon":"1"},
        {"lat":" 1.5 ","lon":"179.999","display_name":"Fiji"}
    ])";
    const auto found = ReadNominatimSearch(body);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].title, "Paris, France");
    EXPECT_DOUBLE_EQ(found[0].lat, 48.8588897);
    EXPECT_DOUBLE_EQ(found[0].lon, 2.3200410);
    EXPECT_EQ(found[1].title, "Sydney");
    EXPECT_DOUBLE_EQ(found[1].lat, -33.87);
    EXPECT_EQ(found[2].title, "Fiji");
    EXPECT_DOUBLE_EQ(found[2].lat, 1.5);
    for (const Found& f : found)
        EXPECT_EQ(f.credit, kOsmCredit);
}

// ---------------------------------------------------------------------------------------------
// Nominatim reverse

TEST(NominatimReverse, ReadsNamesAndAddress) {
    // text comes from name, and country_code comes back upper-cased as FR. location is the name as
    // well, because the place has a name of its own.
    const auto place = ReadNominatimReverse(R"({
        "name":"エッフェル塔",
        "display_name":"エッフェル塔, 5, アヴェニュー・アナトール・フランス, パリ, フランス",
        "address":{"tourism":"エッフェル塔","suburb":"グロ・カイユ","city":"パリ",
                   "state":"イル＝ド＝フランス","country":"フランス","country_code":"fr"}})");
    ASSERT_TRUE(place);
    EXPECT_EQ(place->text, "エッフェル塔");
    EXPECT_EQ(place->state, "イル＝ド＝フランス");
    EXPECT_EQ(place->city, "パリ");
    EXPECT_EQ(place->location, "エッフェル塔");
    EXPECT_EQ(place->country, "フランス");
    EXPECT_EQ(place->countryCode, "FR");
    EXPECT_EQ(place->credit, kOsmCredit);
}

TEST(NominatimReverse, FallsBackAcrossAlternatives) {
    struct Case {
        const char* name;
        const char* body;
        // PlaceName fields in brace order: text, state, city, location, country, countryCode,
        // credit.
        PlaceName expected;
    };
    // Each field falls back across alternatives. text uses name, then display_name. state may come
    // from state, province or region. city may come from city, town, village or municipality.
    // location uses name, then suburb, neighbourhood or quarter. Empty strings, values of another
    // JSON type and invalid UTF-8 all count as missing. An address that is not an object counts as
    // absent, and a country code is kept only if it is exactly two letters.
    const std::vector<Case> cases = {
        {"no name: display name, suburb, town, province",
         R"({"name":"","display_name":"Rua A, Lisboa",
             "address":{"suburb":"Alfama","town":"Lisboa","province":"Lisboa P","country_code":"pt"}})",
         {"Rua A, Lisboa", "Lisboa P", "Lisboa", "Alfama", "", "PT", kOsmCredit}},
        {"village, region, neighbourhood",
         R"({"display_name":"X","address":{"village":"V","region":"R","neighbourhood":"N"}})",
         {"X", "R", "V", "N", "", "", kOsmCredit}},
        {"municipality and quarter",
         R"({"display_name":"X","address":{"municipality":"M","quarter":"Q","city":""}})",
         {"X", "", "M", "Q", "", "", kOsmCredit}},
        {"values of the wrong kind count as missing",
         R"({"name":5,"display_name":"D","address":{"state":["S"],"city":7,"town":"T",
             "country":{"n":1},"country_code":1}})",
         {"D", "", "T", "", "", "", kOsmCredit}},
        {"address of the wrong kind",
         R"({"name":"N","address":"Tokyo"})",
         {"N", "", "", "N", "", "", kOsmCredit}},
        {"country code not two letters",
         R"({"name":"N","address":{"country_code":"jpn"}})",
         {"N", "", "", "N", "", "", kOsmCredit}},
        {"country code with a digit",
         R"({"name":"N","address":{"country_code":"j1"}})",
         {"N", "", "", "N", "", "", kOsmCredit}},
        {"name not UTF-8 falls back",
         "{\"name\":\"\xF5\x80\",\"display_name\":\"D\"}",
         {"D", "", "", "", "", "", kOsmCredit}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto place = ReadNominatimReverse(c.body);
        ASSERT_TRUE(place);
        EXPECT_EQ(place->text, c.expected.text);
        EXPECT_EQ(place->state, c.expected.state);
        EXPECT_EQ(place->city, c.expected.city);
        EXPECT_EQ(place->location, c.expected.location);
        EXPECT_EQ(place->country, c.expected.country);
        EXPECT_EQ(place->countryCode, c.expected.countryCode);
        EXPECT_EQ(place->credit, c.expected.credit);
    }
}

TEST(NominatimReverse, NoPlaceAndRefusals) {
    // An error member of any type, an empty object, or names that are empty or only blanks all
    // mean no place. Only bodies that are not a complete JSON object throw.
    EXPECT_FALSE(ReadNominatimReverse(R"({"error":"Unable to geocode"})"));
    EXPECT_FALSE(ReadNominatimReverse(R"({"error":{"code":400}})"));
    EXPECT_FALSE(ReadNominatimReverse("{}"));
    EXPECT_FALSE(ReadNominatimReverse(R"({"name":"","display_name":"  "})"));
    for (const char* body : {"[]", "null", "\"Tokyo\"", R"({"name":"x")"}) {
        SCOPED_TRACE(body);
        EXPECT_THROW(ReadNominatimReverse(body), Exif::EngineError);
    }
}

// ---------------------------------------------------------------------------------------------
// Municipality codes

TEST(Municipalities, FindsKnownCodes) {
    struct Case {
        const char* code;
        const char* prefecture;
        const char* name;
    };
    // Codes are five-digit strings that keep their leading zero. A designated city such as 01100
    // and its wards such as 01101 are separate entries.
    for (const auto& c : std::vector<Case>{
             {"01100", "北海道", "札幌市"},
             {"01101", "北海道", "札幌市中央区"},
             {"01202", "北海道", "函館市"},
             {"13101", "東京都", "千代田区"},
             {"13123", "東京都", "江戸川区"},
             {"14101", "神奈川県", "横浜市鶴見区"},
             {"22138", "静岡県", "浜松市中央区"},
             {"27127", "大阪府", "大阪市北区"},
             {"40231", "福岡県", "那珂川市"},
             {"47201", "沖縄県", "那覇市"},
             {"47382", "沖縄県", "与那国町"},
             {"13402", "東京都", "青ヶ島村"},
             {"02304", "青森県", "蓬田村"},
         }) {
        SCOPED_TRACE(c.code);
        const auto found = FindMunicipality(c.code);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->prefecture, c.prefecture);
        EXPECT_EQ(found->name, c.name);
    }
}

TEST(Municipalities, RejectsOtherCodes) {
    // Only an exact five-character code of a known municipality is found. Refused are four or six
    // digits, the prefecture-level 13000, 00000 and 99999, prefecture number 48, a letter, and a
    // leading or trailing space, since FindMunicipality does no trimming of its own.
    for (const char* code :
         {"", "1310", "131016", "13000", "00000", "99999", "48201", "13a01", " 1310", "1310 "}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(FindMunicipality(code));
    }
    // A five-byte view whose last byte is NUL. The lookup must compare the whole view rather than
    // stop at the terminator, so it must not match a code starting 1310.
    EXPECT_FALSE(FindMunicipality(std::string_view("1310\0", 5)));
}

// ---------------------------------------------------------------------------------------------
// Nearby answers

using PlaceAnswer = std::optional<PlaceName>;

PlaceAnswer Named(const char* text) {
    // Only text is set; the other fields keep their defaults, and these tests compare nothing
    // else.
    PlaceName place;
    place.text = text;
    return place;
}

TEST(NearbyAnswers, FindsWithinRadiusOnly) {
    // Default radius. This test shows it admits 44 m and refuses 54 m.
    NearbyAnswers<PlaceAnswer> answers;
    answers.remember(35.681236, 139.767125, Named("東京駅"));
    // 0.0004° of latitude is about 44 m, 0.0005° about 56 m.
    const auto* near = answers.find(35.681236 + 0.0004, 139.767125);
    ASSERT_NE(near, nullptr);
    ASSERT_TRUE(near->has_value());
    EXPECT_EQ((*near)->text, "東京駅");
    EXPECT_EQ(answers.find(35.681236 + 0.0005, 139.767125), nullptr);
    EXPECT_EQ(answers.find(35.681236, 139.767125 + 0.0006), nullptr); // about 54 m east
    EXPECT_EQ(answers.find(-35.681236, 139.767125), nullptr);         // the other hemisphere
}

TEST(NearbyAnswers, RemembersNoPlaceAndPicksTheNearest) {
    // A radius of 100 m, wide enough that both remembered answers are candidates for both queries
    // below.
    NearbyAnswers<PlaceAnswer> answers(100);
    answers.remember(35.0, 139.0, std::nullopt); // at sea
    answers.remember(35.0006, 139.0, Named("岸"));
    // The two answers are 0.0006° of latitude apart, about 67 m. 35.0001 is about 11 m from the
    // sea answer and 56 m from the shore one, while 35.0005 is the reverse. find must therefore
    // return the nearest answer, not the first one remembered.
    const auto* sea = answers.find(35.0001, 139.0);
    ASSERT_NE(sea, nullptr);
    EXPECT_FALSE(sea->has_value()); // "no place" is an answer, not a miss
    const auto* shore = answers.find(35.0005, 139.0);
    ASSERT_NE(shore, nullptr);
    ASSERT_TRUE(shore->has_value());
    EXPECT_EQ((*shore)->text, "岸");

    // Answers handed out stay valid while more are remembered.
    for (int i = 0; i < 5000; ++i)
        answers.remember(-10, i * 0.01, Named("x"));
    // After 5000 more insertions at latitude -10, the pointers returned earlier by find are
    // dereferenced again. This checks that the store never moves answers it has handed out.
    EXPECT_FALSE(sea->has_value());
    EXPECT_EQ((*shore)->text, "岸");
}

TEST(NearbyAnswers, MeasuresAcrossTheAntimeridianAndPoles) {
    NearbyAnswers<int> answers;
    answers.remember(-17.0, 179.9998, 1);               // Fiji
    // Distances run along the sphere. Longitudes 179.9998 and -179.9998 are 0.0004° apart across
    // ±180, about 42.5 m at latitude 17, which is inside the radius. -179.9990 is 0.0012° away,
    // about 128 m, which is outside it. 180.0 itself is accepted as a longitude.
    EXPECT_NE(answers.find(-17.0, -179.9998), nullptr); // about 43 m away, across ±180°
    EXPECT_EQ(answers.find(-17.0, -179.9990), nullptr); // about 128 m
    EXPECT_NE(answers.find(-17.0, 180.0), nullptr);
    answers.remember(89.99999, 0, 2);
    // At 89.99999° each point is 0.00001° from the pole, about 1.1 m, so the opposite meridians
    // meet about 2.2 m apart.
    const auto* pole = answers.find(89.99999, 180); // the other side of the pole, ~2 m
    ASSERT_NE(pole, nullptr);
    EXPECT_EQ(*pole, 2);
    // 0.001° of longitude at the equator on a sphere of about 6371 km is 111.2 m. Taking the raw
    // 359.999° difference would give a distance near the length of the equator.
    EXPECT_NEAR(NearbyAnswers<int>::DistanceMetres(0, 179.9995, 0, -179.9995), 111.2, 0.1);
}

TEST(NearbyAnswers, IgnoresPositionsThatAreNone) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    NearbyAnswers<int> answers;
    // NaN, infinite and out-of-range positions are dropped on remember, so nothing is found at
    // (0,0) or (90,0). That also shows 91 is not clamped to 90.
    answers.remember(nan, 0, 1);
    answers.remember(0, std::numeric_limits<double>::infinity(), 2);
    answers.remember(91, 0, 3);
    answers.remember(0, 181, 4);
    EXPECT_EQ(answers.find(0, 0), nullptr);
    EXPECT_EQ(answers.find(90, 0), nullptr);
    answers.remember(0, 0, 5);
    // A query with a NaN coordinate finds nothing, even with an answer stored at (0,0).
    EXPECT_EQ(answers.find(nan, 0), nullptr);
    EXPECT_EQ(answers.find(0, nan), nullptr);

    NearbyAnswers<int> exact(nan); // a radius that is none means the same position only
    exact.remember(10, 10, 6);
    EXPECT_NE(exact.find(10, 10), nullptr);
    // 10.00001 is only about 1.1 m away, so this shows a NaN radius allows no tolerance at all.
    EXPECT_EQ(exact.find(10.00001, 10), nullptr);
}
