#include "FileIdentity.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace Exif {
namespace {

// Failures that say the new file cannot hold what the old one holds, as opposed to failures
// of the file system.
bool cannotHold(int err) {
    return err == EPERM || err == EACCES || err == ENOTSUP || err == E2BIG || err == ENOSPC ||
           err == EINVAL || err == EDQUOT;
}

// The names of a file's extended attributes, each ending in a NUL; 0 or the errno. A file
// system without them has none.
int attributeNames(int fd, std::vector<char>& names) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = flistxattr(fd, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP ? (names.clear(), 0) : errno;
        names.resize(static_cast<std::size_t>(size));
        if (size == 0)
            return 0;
        const ssize_t got = flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return 0;
        }
        if (errno != ERANGE) // ERANGE: one was added meanwhile
            return errno;
    }
    return ERANGE;
}

// One attribute's value; 0, ENODATA when it went meanwhile, or the errno.
int attributeValue(int fd, const char* name, std::vector<char>& value) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = fgetxattr(fd, name, nullptr, 0);
        if (size < 0)
            return errno;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = fgetxattr(fd, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return 0;
        }
        if (errno != ERANGE)
            return errno;
    }
    return ERANGE;
}

bool listed(const std::vector<char>& names, const char* name) {
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1)
        if (std::strcmp(names.data() + at, name) == 0)
            return true;
    return false;
}

// The attributes of `from` onto `to`, and those of `to` that `from` lacks taken away.
int carryAttributes(int from, int to, Carried& carried) {
    std::vector<char> names, present, value;
    if (const int err = attributeNames(from, names))
        return err;
    if (const int err = attributeNames(to, present))
        return err;
    for (std::size_t at = 0; at < present.size(); at += std::strlen(present.data() + at) + 1) {
        const char* name = present.data() + at;
        if (listed(names, name) || fremovexattr(to, name) == 0 || errno == ENODATA)
            continue;
        if (!cannotHold(errno))
            return errno;
        carried = Carried::NotByANewFile;
        return 0;
    }
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        if (const int err = attributeValue(from, name, value)) {
            if (err == ENODATA)
                continue;
            return err;
        }
        if (fsetxattr(to, name, value.data(), value.size(), 0) == 0)
            continue;
        if (!cannotHold(errno))
            return errno;
        carried = Carried::NotByANewFile;
        return 0;
    }
    return 0;
}

} // namespace

int CarryIdentity(int from, int to, Carried& carried) {
    carried = Carried::NotByANewFile;
    struct stat old {}, fresh {};
    if (fstat(from, &old) != 0 || fstat(to, &fresh) != 0)
        return errno;
    // Another name of the old file would keep showing the old bytes.
    if (old.st_nlink > 1)
        return 0;
    // The owner first: a change of owner clears the set-ID bits, which the mode puts back.
    if ((old.st_uid != fresh.st_uid || old.st_gid != fresh.st_gid) &&
        fchown(to, old.st_uid, old.st_gid) != 0)
        return cannotHold(errno) ? 0 : errno;
    carried = Carried::Yes;
    if (const int err = carryAttributes(from, to, carried))
        return err;
    if (carried != Carried::Yes)
        return 0;
    // After the ACL, whose mask entry the group bits of the mode set.
    if (fchmod(to, old.st_mode & 07777) != 0) {
        carried = Carried::NotByANewFile;
        return cannotHold(errno) ? 0 : errno;
    }
    // The kernel drops the set-group-ID bit of a file whose group is not the saver's.
    if (fstat(to, &fresh) != 0)
        return errno;
    if ((fresh.st_mode & 07777) != (old.st_mode & 07777) || fresh.st_uid != old.st_uid ||
        fresh.st_gid != old.st_gid)
        carried = Carried::NotByANewFile;
    return 0;
}

mode_t NewFileMode() {
    // Reading the umask means setting it, which must not race with saves on other threads.
    static std::once_flag once;
    static mode_t mask = 022;
    std::call_once(once, [] {
        mask = umask(0);
        umask(mask);
    });
    return 0666 & ~mask;
}

} // namespace Exif
