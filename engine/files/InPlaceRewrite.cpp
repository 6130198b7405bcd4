#include "InPlaceRewrite.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "FileIO.h"
#include "TemporaryFile.h"

namespace Exif {
namespace {

// Copies `from` into `to` from their starts, hashing the bytes into `hash` when given; 0 or
// the errno. The kernel copies where nothing is hashed.
int copyFile(int from, int to, ContentHasher* hash) {
    off_t at = 0;
    while (!hash) {
        off_t in = at, out = at;
        const ssize_t n = copy_file_range(from, &in, to, &out, 1 << 30, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return 0;
        if (n < 0)
            break; // another file system or an older kernel: reading takes over
        at += n;
    }
    if (lseek(to, at, SEEK_SET) != at)
        return errno;
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kReadPiece);
    for (;;) {
        const ssize_t n = pread(from, buffer.get(), kReadPiece, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        if (hash)
            hash->add({buffer.get(), static_cast<std::size_t>(n)});
        if (!WriteAll(to, buffer.get(), static_cast<std::uint64_t>(n)))
            return errno;
        at += n;
    }
}

} // namespace

int CopyOver(int target, int from) {
    struct stat st {};
    if (fstat(from, &st) != 0)
        return errno;
    if (const int err = copyFile(from, target, nullptr))
        return err;
    return ftruncate(target, st.st_size) == 0 ? 0 : errno;
}

int RewriteInPlace(const InPlaceRewrite& job, std::string& leftover) {
    struct stat before {};
    if (fstat(job.target, &before) != 0)
        return errno;
    // 1. The original, checked as it is copied, on disk beside the file under a name that
    //    tells a later run what it is.
    TemporaryFile kept;
    if (const int err = kept.create(job.folder, job.name))
        return err;
    ContentHasher original;
    if (const int err = copyFile(job.target, kept.fd(), &original))
        return err;
    if (job.expected && original.result() != *job.expected)
        return ESTALE;
    if (fdatasync(kept.fd()) != 0)
        return errno;
    if (const int err = kept.linkAs(KeptOriginalName(job.name, before.st_ino, job.outputHash)))
        return err;
    if (const int err = SyncFolder(job.folder, kept.path()))
        return err;
    struct stat now {};
    if (fstat(job.target, &now) != 0)
        return errno;
    if (StateOf(now) != StateOf(before))
        return ESTALE; // written meanwhile

    // 2. The new content over the old, and on disk.
    int err = CopyOver(job.target, job.output);
    if (!err && job.modified) {
        const timespec times[2] = {{0, UTIME_OMIT}, *job.modified};
        err = futimens(job.target, times) == 0 ? 0 : errno;
    }
    if (!err)
        err = fsync(job.target) == 0 ? 0 : errno;
    if (!err)
        return 0; // the copy goes with `kept`
    // 3. Or the original back.
    const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    if (CopyOver(job.target, kept.fd()) != 0 || futimens(job.target, times) != 0 ||
        fsync(job.target) != 0) {
        leftover = kept.path();
        kept.release();
    }
    return err;
}

} // namespace Exif
