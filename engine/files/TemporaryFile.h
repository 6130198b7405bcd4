#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace Exif {

// A file a save writes beside its target: the output until it takes the target's place, or a
// copy of the original while the original is rewritten in place.
//
// Where the file system allows, it has no name until it is complete (open with O_TMPFILE): a
// crash or a kill before that leaves nothing behind. Where O_TMPFILE is refused it is a hidden
// file named after the target and this process, ".NAME.geodot-PID-XXXXXX", from the start.
// Either way the process holds a lock on it while it lives, so that a later run can tell a
// file left by a killed save from one still being written (RemoveStaleTemporaryFiles).
//
// GEODOT_TEST_NAMED_TEMPORARY_FILES=1 in the environment makes every save take the named file,
// so that tests reach that path on any file system.
class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile(); // closes the file and removes its name, unless released
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Makes the file in `folder` for the target called `name`; 0, or the errno of the failure.
    int create(const std::string& folder, const std::string& name);
    int fd() const { return fd_; }
    // Its name in the folder, empty while it has none.
    const std::string& path() const { return path_; }
    // Gives the file its temporary name when it has none yet; 0 or the errno.
    int link();
    // Gives the file the name `name` in its folder, which must not be taken (EEXIST); 0 or the
    // errno. A file already named is renamed.
    int linkAs(const std::string& name);
    // Closes the descriptor; a failing close can report a write that was lost (network file
    // systems). 0 or the errno.
    int close();
    // The name now belongs to a file that stays (it took the target's place).
    void release() { path_.clear(); }
    // Removes what stands under the name now (after an exchange: the file swapped out).
    void remove();

private:
    std::string folder_, name_, path_;
    int fd_ = -1;
};

// Puts the entries of `folder` on disk. A folder this process may not open (one it may write
// to but not list) is put there by a sync of the whole file system, through `file` in it. 0 or
// the errno.
int SyncFolder(const std::string& folder, const std::string& file);

// The name under which the original of a file rewritten in place is kept until the rewrite
// is complete: ".NAME.geodot-keep-PID-INODE-HASH", with the target's inode number and the
// hash of the content that replaces it, which tell a later run how far the rewrite came.
std::string KeptOriginalName(const std::string& name, ino_t inode, std::uint64_t hash);

// What the name of a file of a save tells: the process that made it, and for the kept original
// of a rewrite in place, the target's inode and the hash of its new content. Nothing for any
// other name.
struct TemporaryNameParts {
    pid_t pid = 0;
    bool keptOriginal = false;
    ino_t inode = 0;
    std::uint64_t hash = 0;
};
std::optional<TemporaryNameParts> ParseTemporaryName(const std::string& entry);

// Clears what killed saves left in `folder`, once the process that made each file is gone and
// no process holds its lock:
//  - temporary outputs (".NAME.geodot-PID-XXXXXX") of this user are removed;
//  - the original of a file that was being rewritten in place is put back when the rewrite
//    stopped halfway, and removed once the file holds either the original or the complete new
//    content. A file changed by someone else since is left alone, and so is the copy.
// Nothing else is touched, and failures are ignored: the files are left for the next run.
void RemoveStaleTemporaryFiles(const std::string& folder);
// The same in the folder of `file` (where its links lead), at most once per folder in this
// process: for the opening of a file.
void RemoveStaleTemporaryFilesBeside(const std::string& file);

} // namespace Exif
