#pragma once

#include <optional>
#include <string_view>

namespace Places {

// A Japanese municipality as the national list of local government codes names it. For a ward
// of a designated city the name includes the city ("札幌市中央区"); Tokyo's special wards stand
// on their own ("千代田区"). The views point into static data and never dangle.
struct Municipality {
    std::string_view prefecture, name;
};

// Looks up a municipality by its five-digit JIS X 0402 code ("13101"). Anything but exactly
// five ASCII digits, or a code not in the table, gives nullopt.
std::optional<Municipality> FindMunicipality(std::string_view fiveDigitCode);

} // namespace Places
