#pragma once

#include <string>

namespace Exif {

// How text values are decoded for the listing and encoded when written; the settings file and
// the configuration dialog change them.
inline std::string TranscodeTo = "UNICODE";
inline std::string TranscodeFm = "SJIS";
inline bool Ambiguous = false;

} // namespace Exif
