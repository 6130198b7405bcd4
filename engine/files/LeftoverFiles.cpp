// What saves cut short by a crash or a kill leave in a folder, cleared by the next run.
#include "TemporaryFile.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ContentHash.h"
#include "InPlaceRewrite.h"

namespace Exif {
namespace {

// Without locks (some network file systems), a file this old whose process is gone is left
// over from a crash.
constexpr std::time_t kStaleAfterSeconds = 60;
// A rewrite in place changes its file within this time of keeping the original; a later
// change is someone else's.
constexpr std::time_t kRewriteSeconds = 60;

// A descriptor closed when it goes out of scope.
struct Descriptor {
    int fd;
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0)
            close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

bool processGone(pid_t pid) {
    // A process that exists, also one of another user (EPERM), may still be writing.
    return pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH;
}

// Opens a file a save of this user left in the folder, when no process holds its lock; -1
// otherwise. `st` is its state.
int openAbandoned(int dir, const char* name, int flags, struct stat& st) {
    const int fd = openat(dir, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const bool ours = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
    bool unlocked = false;
    if (ours) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlocked = true;
        else if (errno != EWOULDBLOCK)
            unlocked = std::time(nullptr) - st.st_mtime >= kStaleAfterSeconds;
    }
    if (!unlocked) {
        close(fd);
        return -1;
    }
    return fd;
}

// The file of the folder whose inode is `inode`, open for rewriting and locked; -1 when there
// is none or it is busy.
int openByInode(DIR* dir, ino_t inode, dev_t device) {
    rewinddir(dir);
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_ino != inode)
            continue;
        const int fd = openat(dirfd(dir), entry->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_ino == inode &&
            st.st_dev == device && flock(fd, LOCK_EX | LOCK_NB) == 0)
            return fd;
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return -1;
}

std::optional<ContentFingerprint> fingerprint(int fd) {
    ContentFingerprint f;
    if (FingerprintOfFile(fd, f) != 0)
        return std::nullopt;
    return f;
}

// A rewrite in place that was cut short: its file holds the original, the new content, or a
// mixture of the two that the kept original puts right.
void finishRewrite(DIR* dir, const std::string& keptName, const TemporaryNameParts& parts) {
    struct stat kept {};
    const Descriptor original(openAbandoned(dirfd(dir), keptName.c_str(), O_RDONLY, kept));
    if (original.fd < 0)
        return;
    const Descriptor target(openByInode(dir, parts.inode, kept.st_dev));
    if (target.fd < 0)
        return; // the file is gone: the copy may be all that is left of it
    const auto now = fingerprint(target.fd);
    const auto before = fingerprint(original.fd);
    if (!now || !before)
        return;
    bool done = now->hash == parts.hash || *now == *before;
    struct stat st {};
    if (!done && fstat(target.fd, &st) == 0 &&
        st.st_ctim.tv_sec <= kept.st_ctim.tv_sec + kRewriteSeconds) {
        // Marks the copy as used again now, should this be cut short too.
        done = fchmod(original.fd, kept.st_mode & 07777) == 0 &&
               CopyOver(target.fd, original.fd) == 0 && fsync(target.fd) == 0;
    }
    if (done)
        unlinkat(dirfd(dir), keptName.c_str(), 0);
}

} // namespace

void RemoveStaleTemporaryFiles(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    std::vector<std::pair<std::string, TemporaryNameParts>> rewrites;
    while (const dirent* entry = readdir(dir)) {
        const std::optional<TemporaryNameParts> parts = ParseTemporaryName(entry->d_name);
        if (!parts || !processGone(parts->pid))
            continue;
        if (parts->keptOriginal) {
            rewrites.emplace_back(entry->d_name, *parts);
            continue;
        }
        struct stat st {};
        const Descriptor left(openAbandoned(dirfd(dir), entry->d_name, O_RDONLY, st));
        if (left.fd >= 0)
            unlinkat(dirfd(dir), entry->d_name, 0);
    }
    for (const auto& [name, parts] : rewrites)
        finishRewrite(dir, name, parts);
    closedir(dir);
}

void RemoveStaleTemporaryFilesBeside(const std::string& file) {
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(file, ec);
    const std::filesystem::path parent = (ec ? std::filesystem::path(file) : real).parent_path();
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    static std::mutex mutex;
    static std::set<std::string> cleared;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!cleared.insert(folder).second)
            return;
    }
    RemoveStaleTemporaryFiles(folder);
}

} // namespace Exif
