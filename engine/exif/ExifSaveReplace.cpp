// Putting a save's output in its target's place: locked against other saves, exchanged in one
// step with the file swapped out checked afterwards, or rewritten in place.
#include "ExifSaveSteps.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <cstring>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "FileIdentity.h"
#include "InPlaceRewrite.h"

namespace Exif {
namespace {

// How long a save waits for another save of the same file to finish.
constexpr auto kLockWait = std::chrono::seconds(10);

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file at the target's path, open and locked against other saves of it while this one
// looks at it and takes its place. The lock is taken on the file the path names at that
// moment, so saves that race for one path wait for each other.
class LockedTarget {
public:
    // False when no file is there (any more).
    bool open(const PendingSave& save) {
        const std::string& path = save.request->path;
        for (int attempt = 0; attempt < 100; ++attempt) {
            fd_ = ::open(save.target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd_ < 0) {
                if (errno == ENOENT)
                    return false;
                if (errno == ELOOP) // a link put in the file's place
                    ChangedError(path);
                SaveError(path, "ファイルを読めません", errno);
            }
            if (fstat(fd_, &st_) != 0)
                SaveError(path, "ファイルを読めません", errno);
            if (!S_ISREG(st_.st_mode))
                SaveError(path, "通常のファイルではありません");
            lock(path);
            struct stat now {};
            if (lstat(save.target.c_str(), &now) == 0 && sameFile(now, st_))
                return true;
            close();
        }
        ChangedError(path);
    }
    ~LockedTarget() { close(); }

    int fd() const { return fd_; }
    const struct stat& state() const { return st_; }

private:
    void lock(const std::string& path) {
        const auto until = std::chrono::steady_clock::now() + kLockWait;
        while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            // File systems without locks (some network ones) save without.
            if (errno != EWOULDBLOCK)
                return;
            if (std::chrono::steady_clock::now() > until)
                SaveError(path, "ほかのプログラムが保存中です。しばらくしてから保存してください");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    int fd_ = -1;
    struct stat st_ {};
};

// A file that did not exist takes its name, which must still be free.
void placeNew(PendingSave& save) {
    const std::string& path = save.request->path;
    if (const int err = save.file->linkAs(save.name))
        SaveError(path, err == EEXIST ? "同じ名前のファイルがほかのプログラムに作成されました"
                                      : "置き換えられません",
                  err);
    if (const int err = save.file->close())
        SaveError(path, "書き込めません", err);
    save.file->release();
}

void rewriteInPlace(PendingSave& save, const LockedTarget& target) {
    const std::string& path = save.request->path;
    const SaveOptions& options = save.request->options;
    const int fd = ::open(save.target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        SaveError(path, "書き込みが許可されていません", errno);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !sameFile(st, target.state())) {
        close(fd);
        ChangedError(path);
    }
    if (!save.hashed) {
        const int err = FingerprintOfFile(save.file->fd(), save.written);
        if (err) {
            close(fd);
            SaveError(path, "書き込めません", err);
        }
        save.hashed = true;
    }
    InPlaceRewrite job;
    job.folder = save.folder;
    job.name = save.name;
    job.target = fd;
    job.output = save.file->fd();
    job.outputHash = save.written.hash;
    job.expected = options.unchangedSince ? &*options.unchangedSince : nullptr;
    job.modified = options.modified;
    std::string leftover;
    const int err = RewriteInPlace(job, leftover);
    close(fd);
    if (err == ESTALE)
        ChangedError(path);
    if (!leftover.empty())
        throw EngineError("「" + path + "」を書き換えられませんでした (" + std::strerror(err) +
                          ")。元の内容は「" + leftover + "」に残っています。");
    if (err)
        SaveError(path, "書き換えられません", err);
}

// Whether the file swapped out of the target's place is the one that was checked, unchanged.
bool swappedOutUnchanged(const PendingSave& save, const LockedTarget& target, bool vouched) {
    struct stat there {}, now {};
    if (lstat(save.file->path().c_str(), &there) != 0 || !sameFile(there, target.state()) ||
        fstat(target.fd(), &now) != 0)
        return false;
    const std::optional<ContentFingerprint>& opened = save.request->options.unchangedSince;
    if (!opened)
        return true;
    // Any write since the check gave the file a later modification time: its state vouched for
    // its content. Otherwise it is read once more.
    if (vouched)
        return now.st_size == target.state().st_size &&
               now.st_mtim.tv_sec == target.state().st_mtim.tv_sec &&
               now.st_mtim.tv_nsec == target.state().st_mtim.tv_nsec;
    ContentFingerprint content;
    return FingerprintOfFile(target.fd(), content) == 0 && content == *opened;
}

void exchange(PendingSave& save, const LockedTarget& target, bool vouched) {
    const std::string& path = save.request->path;
    struct stat output {};
    if (fstat(save.file->fd(), &output) != 0)
        SaveError(path, "書き込めません", errno);
    if (const int err = save.file->link())
        SaveError(path, "置き換えられません", err);
    if (const int err = save.file->close())
        SaveError(path, "書き込めません", err);
    const std::string& temporary = save.file->path();
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, save.target.c_str(), RENAME_EXCHANGE) != 0) {
        // File systems that cannot exchange: the checks just made under the lock stand.
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            SaveError(path, "置き換えられません", errno);
        if (rename(temporary.c_str(), save.target.c_str()) != 0)
            SaveError(path, "置き換えられません", errno);
        save.file->release();
        return;
    }
    // The temporary name now holds what stood at the target: removed at once, once it is
    // known to be the file that was read.
    if (swappedOutUnchanged(save, target, vouched)) {
        save.file->remove();
        return;
    }
    struct stat back {};
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, save.target.c_str(), RENAME_EXCHANGE) == 0 &&
        lstat(temporary.c_str(), &back) == 0 && sameFile(back, output))
        ChangedError(path);
    // Yet another file came in between: it is not ours to remove.
    save.file->release();
    throw EngineError("「" + path + "」を保存中にほかのプログラムがファイルを置き換えました。「" +
                      temporary + "」にあるファイルを確かめてください。");
}

} // namespace

void CarryIdentityTo(PendingSave& save, int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0)
        SaveError(save.request->path, "ファイルを読めません", errno);
    Carried carried = Carried::Yes;
    if (const int err = CarryIdentity(fd, save.file->fd(), carried))
        SaveError(save.request->path, "アクセス権を設定できません", err);
    save.inPlace = carried != Carried::Yes;
    save.identityOf = StateOf(st);
}

void CheckTargetContent(PendingSave& save, int fd) {
    const ContentFingerprint& opened = *save.request->options.unchangedSince;
    struct stat st {};
    if (fstat(fd, &st) != 0)
        SaveError(save.request->path, "ファイルを読めません", errno);
    // Still the file that was read, in the state it was read in: it holds the same bytes.
    if (opened.seen && *opened.seen == StateOf(st)) {
        save.verified = opened.seen;
        return;
    }
    if (save.verified && *save.verified == StateOf(st))
        return;
    // The path may name another file than the one opened (a backup tool wrote a copy and
    // renamed it into place): what counts is the content.
    ContentFingerprint now;
    if (const int err = FingerprintOfFile(fd, now))
        SaveError(save.request->path, "ファイルを読めません", err);
    if (now != opened)
        ChangedError(save.request->path);
    save.verified = now.seen;
}

void ReplaceTarget(PendingSave& save) {
    const std::string& path = save.request->path;
    const SaveOptions& options = save.request->options;
    LockedTarget target;
    if (!save.existed || !target.open(save)) {
        if (options.unchangedSince)
            GoneError(path, ENOENT);
        if (options.mustExist)
            SaveError(path, "ファイルが見つかりません", ENOENT);
        placeNew(save);
        return;
    }
    // Attributes changed since they were carried over (a change of mode, owner or ACL moves
    // the change time): carried again, and put on disk with them.
    if (!save.identityOf || StateOf(target.state()) != *save.identityOf) {
        CarryIdentityTo(save, target.fd());
        if (!save.inPlace && fsync(save.file->fd()) != 0)
            SaveError(path, "ディスクに書き込めません", errno);
    }
    if (save.inPlace) {
        rewriteInPlace(save, target);
        return;
    }
    bool vouched = true;
    if (options.unchangedSince) {
        CheckTargetContent(save, target.fd());
        vouched = save.verified && *save.verified == StateOf(target.state());
    }
    exchange(save, target, vouched);
}

} // namespace Exif
