/*
 * Maps a five-digit code to its prefecture and municipality names through a table compiled into
 * the program and kept sorted by code, so each lookup is one binary search. Two static_asserts
 * check the table at compile time, and the lookup relies on both: on the sort order for
 * lower_bound, and on the prefecture range for the index it takes from the first two digits.
 */
#include "Municipalities.h"

#include <algorithm>
#include <iterator>

namespace Places {

namespace {

struct MunicipalityEntry {
    std::string_view code, name;
};

#include "MunicipalityNames.inc"

constexpr bool EntriesAreSortedAndUnique() {
    return std::adjacent_find(std::begin(kMunicipalityEntries), std::end(kMunicipalityEntries),
                              [](const MunicipalityEntry& a, const MunicipalityEntry& b) {
                                  // True when a is not strictly before b, so any pair out of order
                                  // and any two equal codes both fail the check.
                                  return !(a.code < b.code);
                              }) == std::end(kMunicipalityEntries);
}
static_assert(EntriesAreSortedAndUnique(), "the municipality table must be sorted by code");

constexpr bool EntriesAreWellFormed() {
    for (const auto& entry : kMunicipalityEntries) {
        if (entry.code.size() != 5 || entry.name.empty())
            return false;
        const int prefecture = (entry.code[0] - '0') * 10 + (entry.code[1] - '0');
        if (prefecture < 1 || prefecture > 47)
            return false;
    }
    return true;
}
static_assert(EntriesAreWellFormed(), "every code must be five digits within a prefecture");

} // namespace

std::optional<Municipality> FindMunicipality(std::string_view fiveDigitCode) {
    if (fiveDigitCode.size() != 5 || !std::all_of(fiveDigitCode.begin(), fiveDigitCode.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;

    const auto found = std::lower_bound(
        std::begin(kMunicipalityEntries), std::end(kMunicipalityEntries), fiveDigitCode,
        [](const MunicipalityEntry& entry, std::string_view code) { return entry.code < code; });
    if (found == std::end(kMunicipalityEntries) || found->code != fiveDigitCode)
        return std::nullopt;

    // The input equals a table entry whose prefix was checked to be 1 to 47, so the index is in
    // that range; "13101" gives 13.
    const int prefecture = (fiveDigitCode[0] - '0') * 10 + (fiveDigitCode[1] - '0');
    return Municipality{kPrefectureNames[prefecture], found->name};
}

} // namespace Places
