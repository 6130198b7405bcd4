#pragma once

#include <string>
#include <string_view>

// The requests the map services understand: each service's query added to its configured
// address. Positions are written with six decimals (about 0.1 m) and a point, whatever the
// process locale; text is UTF-8, percent-encoded.
namespace Places {

// Bytes other than A–Z, a–z, 0–9 and "-._~" as %XX.
std::string PercentEncode(std::string_view text);

// A position as a query value: "35.681236".
std::string Degrees(double value);

std::string GsiSearchRequest(const std::string& address, std::string_view text);
std::string GsiReverseRequest(const std::string& address, double lat, double lon);
// GSI's elevation query; another elevation service set in its place is asked the same way.
std::string ElevationRequest(const std::string& address, double lat, double lon);
std::string NominatimSearchRequest(const std::string& base, std::string_view text);
std::string NominatimReverseRequest(const std::string& base, double lat, double lon);

// Whether the text holds a character of Japanese writing: kana, a CJK ideograph, Japanese
// punctuation or a full-width form. Such text is searched at GSI first.
bool HasJapaneseCharacter(std::string_view text);

// The text without blanks (ASCII white space and the ideographic space) at either end.
std::string_view TrimBlanks(std::string_view text);

} // namespace Places
