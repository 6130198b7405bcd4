#pragma once

#include <cstdint>

namespace Exif {

// Writes all `size` bytes at the descriptor's position, continuing writes that take fewer;
// false with errno set when a write fails (EIO for a write that takes nothing).
bool WriteAll(int fd, const std::uint8_t* data, std::uint64_t size);

} // namespace Exif
