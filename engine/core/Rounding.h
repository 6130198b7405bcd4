#pragma once

#include <cmath>
#include <cstdint>

#include "EngineError.h"

namespace Exif {

// The nearest integer, halves away from zero; a value beyond 32 bits (or NaN) is an error.
inline std::int32_t Roundoff(double x) {
    const double r = x >= 0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5);
    if (!(r >= INT32_MIN && r <= INT32_MAX)) // NaN fails both comparisons
        throw EngineError("Invalid floating point operation: the number is out of range");
    return static_cast<std::int32_t>(r);
}

} // namespace Exif
