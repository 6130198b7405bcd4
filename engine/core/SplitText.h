#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// The pieces of `line` between the `separator`s: n separators give n + 1 pieces, empty ones
// included. The pieces point into `line`.
inline std::vector<std::string_view> SplitText(std::string_view line, char separator) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t at = line.find(separator, start);
        pieces.push_back(line.substr(start, at - start));
        if (at == std::string_view::npos)
            return pieces;
        start = at + 1;
    }
}
