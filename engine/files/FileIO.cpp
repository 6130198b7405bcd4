/*
 * Writes a whole buffer through a descriptor, retrying interrupted writes and continuing short
 * ones.
 */
#include "FileIO.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace Exif {

bool WriteAll(int fd, const std::uint8_t* data, std::uint64_t size) {
    while (size > 0) {
        // At most 1 << 30 bytes go per call, so a 3 GiB buffer takes at least three calls.
        const ssize_t n = ::write(fd, data, std::min<std::uint64_t>(size, 1 << 30));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::uint64_t>(n);
    }
    return true;
}

} // namespace Exif
