/*
 * Makes the files a save keeps beside its target, and builds and parses their names. create opens
 * an unnamed O_TMPFILE file, or a hidden name made of the target's name, the pid and six random
 * characters, and locks it. link and linkAs name an unnamed file through its /proc entry or rename
 * a named one. path_ stays empty until then, and the destructor unlinks whatever it holds.
 */
#include "TemporaryFile.h"

#include <cerrno>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Exif {
namespace {

constexpr char kMarker[] = ".geodot-";
constexpr char kKeptMarker[] = ".geodot-keep-";
constexpr std::size_t kRandomLength = 6;
constexpr std::size_t kHashLength = 16;
constexpr char kRandomCharacters[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// A target name longer than this is cut in the names made from it, which must stay within the
// 255 bytes a name may have: "." + 180 + ".geodot-keep-" + 10-digit pid + "-" + 20-digit inode
// + "-" + 16 = 242.
constexpr std::size_t kNameKept = 180;

// The /proc check runs once per process, but the environment variable is read on every call.
bool namedFilesOnly() {
    // Without /proc an unnamed file could not be given a name (see link()).
    static const bool noProc = access("/proc/self/fd", X_OK) != 0;
    const char* forced = std::getenv("GEODOT_TEST_NAMED_TEMPORARY_FILES");
    return noProc || (forced && std::strcmp(forced, "1") == 0);
}

std::string randomText() {
    unsigned char bytes[kRandomLength];
    // GRND_NONBLOCK fails rather than waits; the fallback mixes the clock's nanoseconds with a
    // counter, shifting right 5 bits per byte.
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static unsigned counter = 0;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) * 2654435761u + ++counter;
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(x >>= 5);
    }
    std::string text;
    for (unsigned char b : bytes)
        text += kRandomCharacters[b % (sizeof kRandomCharacters - 1)];
    return text;
}

// The start of a name, cut where a UTF-8 character begins.
std::string namePart(const std::string& name) {
    if (name.size() <= kNameKept)
        return name;
    std::size_t cut = kNameKept;
    // Steps back over continuation bytes (10xxxxxx): when byte 180 continues a character begun at
    // byte 179, 179 bytes are kept.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return name.substr(0, cut);
}

std::string temporaryName(const std::string& name) {
    return "." + namePart(name) + kMarker + std::to_string(getpid()) + "-" + randomText();
}

// The number written in `name` from `begin` to `end`, in `base` 10 or 16.
template <typename Number>
bool number(const std::string& name, std::size_t begin, std::size_t end, int base, Number& out) {
    if (end <= begin)
        return false;
    const char* first = name.data() + begin;
    const char* last = name.data() + end;
    // Only digits of the base pass, so a leading minus that from_chars would take into the signed
    // pid_t fails.
    for (const char* c = first; c != last; ++c)
        if (!std::isxdigit(static_cast<unsigned char>(*c)) || (base == 10 && !std::isdigit(*c)))
            return false;
    const auto [ptr, ec] = std::from_chars(first, last, out, base);
    // ec catches a value too large for Number; ptr == last means the whole range was read.
    return ec == std::errc() && ptr == last;
}

} // namespace

std::string KeptOriginalName(const std::string& name, ino_t inode, std::uint64_t hash) {
    char hex[kHashLength + 1];
    const auto end = std::to_chars(hex, hex + kHashLength, hash, 16).ptr;
    const std::string digits(hex, end);
    // to_chars writes no leading zeros, so the hash is padded: 0xabc becomes 0000000000000abc.
    return "." + namePart(name) + kKeptMarker + std::to_string(getpid()) + "-" +
           std::to_string(inode) + "-" + std::string(kHashLength - digits.size(), '0') + digits;
}

std::optional<TemporaryNameParts> ParseTemporaryName(const std::string& name) {
    TemporaryNameParts parts;
    if (name.size() < 2 || name[0] != '.')
        return std::nullopt;
    // Tried first because this marker begins with kMarker; rfind takes the last marker when the
    // target's name holds one, and kept >= 2 needs one name byte after the dot.
    if (const std::size_t kept = name.rfind(kKeptMarker); kept != std::string::npos && kept >= 2) {
        // ".NAME.geodot-keep-PID-INODE-HASH"
        const std::size_t pidAt = kept + sizeof kKeptMarker - 1;
        const std::size_t dash1 = name.find('-', pidAt);
        const std::size_t dash2 = dash1 == std::string::npos ? dash1 : name.find('-', dash1 + 1);
        // ".a.geodot-keep-42-1234-00000000000000ff" gives pid 42, inode 1234, hash 255; the hash
        // must have exactly 16 digits.
        if (dash2 == std::string::npos || name.size() - dash2 - 1 != kHashLength ||
            dash1 - pidAt > 10 || !number(name, pidAt, dash1, 10, parts.pid) ||
            !number(name, dash1 + 1, dash2, 10, parts.inode) ||
            !number(name, dash2 + 1, name.size(), 16, parts.hash) || parts.pid <= 0)
            return std::nullopt;
        parts.keptOriginal = true;
        return parts;
    }
    // ".NAME.geodot-PID-XXXXXX"
    const std::size_t marker = name.rfind(kMarker);
    if (marker == std::string::npos || marker < 2)
        return std::nullopt;
    const std::size_t digits = marker + sizeof kMarker - 1;
    const std::size_t dash = name.find('-', digits);
    // Here the pid has at most 9 digits and the random part exactly six characters, each checked
    // against the alphabet below.
    if (dash == std::string::npos || dash - digits > 9 || name.size() - dash - 1 != kRandomLength ||
        !number(name, digits, dash, 10, parts.pid) || parts.pid <= 0)
        return std::nullopt;
    for (std::size_t i = dash + 1; i < name.size(); ++i)
        if (!std::strchr(kRandomCharacters, name[i]))
            return std::nullopt;
    return parts;
}

// An unnamed file goes with its descriptor; a named one loses its name here unless release() or
// remove() emptied path_.
TemporaryFile::~TemporaryFile() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!path_.empty())
        unlink(path_.c_str());
}

int TemporaryFile::create(const std::string& folder, const std::string& name) {
    folder_ = folder;
    name_ = name;
    fd_ = -1;
    if (!namedFilesOnly()) {
        fd_ = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        // Kernels and file systems without unnamed files say so in these ways.
        if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return errno;
    }
    // Only EEXIST, a name already taken, draws another; 100 collisions in a row return EEXIST.
    for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
        const std::string path = folder + "/" + temporaryName(name);
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ >= 0)
            path_ = path;
        else if (errno != EEXIST)
            return errno;
    }
    if (fd_ < 0)
        return EEXIST;
    // Held while the file lives: a lock nobody holds marks the file of a save that was cut
    // short. A file system without locks leaves that to the file's age.
    (void)flock(fd_, LOCK_EX | LOCK_NB);
    return 0;
}

// Linking a descriptor directly (AT_EMPTY_PATH) needs a privilege; its /proc entry does not.
int TemporaryFile::link() {
    // Each attempt draws a fresh name; only a taken name (EEXIST) retries.
    for (int attempt = 0; path_.empty() && attempt < 100; ++attempt)
        if (const int err = linkAs(temporaryName(name_)); err != EEXIST)
            return err;
    return path_.empty() ? EEXIST : 0;
}

int TemporaryFile::linkAs(const std::string& name) {
    const std::string path = folder_ + "/" + name;
    if (!path_.empty()) {
        // RENAME_NOREPLACE fails with EEXIST rather than replace a file; EINVAL or ENOSYS mean the
        // flag or call is unsupported.
        if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL && errno != ENOSYS)
                return errno;
            // Without the flag: a second link, then the first name goes.
            if (::link(path_.c_str(), path.c_str()) != 0)
                return errno;
            // Between link and unlink the file has both names, and a failing unlink leaves the old
            // one.
            unlink(path_.c_str());
        }
    } else {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        // AT_SYMLINK_FOLLOW links the open file the /proc entry leads to, not the entry itself.
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return errno;
    }
    path_ = path;
    return 0;
}

// fsync on the folder's descriptor puts its entries, such as a new name, on disk.
int SyncFolder(const std::string& folder, const std::string& file) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        const int err = fsync(fd) == 0 ? 0 : errno;
        ::close(fd);
        return err;
    }
    if (errno != EACCES && errno != EPERM)
        return errno;
    fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int err = syncfs(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

void TemporaryFile::remove() {
    if (!path_.empty())
        unlink(path_.c_str());
    path_.clear();
}

int TemporaryFile::close() {
    // fd_ is cleared first, so the destructor never closes it again, even when close fails.
    const int fd = fd_;
    fd_ = -1;
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
}

} // namespace Exif
