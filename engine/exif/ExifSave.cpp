// Storing output files, one or a batch with one group commit: the checks, the output written
// beside its target and flushed, and the folders synced at the end.
#include "Exif.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <new>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "ExifSaveSteps.h"
#include "FileIdentity.h"

namespace Exif {
namespace {

namespace fs = std::filesystem;

std::string errorText(int err) {
    return std::string(" (") + std::strerror(err) + ")";
}

// The file a save replaces: symbolic links are followed, also to a file that does not exist
// yet, so that the links themselves stay. A link that the kernel's protection of shared
// folders would not follow is refused: one in a sticky folder anyone may write to, owned by
// neither this user nor the folder's owner (planted there by someone else).
std::string resolveTarget(const std::string& path) {
    fs::path target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat link {}, folder {};
        if (lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
            break;
        const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
        if (stat(parent.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) &&
            (folder.st_mode & S_IWOTH) && link.st_uid != geteuid() && link.st_uid != folder.st_uid)
            SaveError(path, "共有フォルダーにあるほかのユーザーのシンボリックリンクはたどりません");
        std::error_code ec;
        const fs::path next = fs::read_symlink(target, ec);
        if (ec)
            break;
        target = next.is_absolute() ? next : parent / next;
    }
    return target.string();
}

// Step 1: the checks, and the output written to a new file beside the target, with the
// target's identity.
void writeOutput(PendingSave& save, std::set<std::string>& cleanedFolders) {
    const std::string& path = save.request->path;
    const SaveOptions& options = save.request->options;
    save.target = resolveTarget(path);
    struct stat st {};
    save.existed = stat(save.target.c_str(), &st) == 0;
    if (!save.existed && options.unchangedSince && errno == ENOENT)
        GoneError(path, errno);
    if (!save.existed && (options.mustExist || errno != ENOENT))
        SaveError(path, "ファイルが見つかりません", errno);
    if (save.existed && !S_ISREG(st.st_mode))
        SaveError(path, "通常のファイルではありません");
    if (save.existed && !options.replaceExisting)
        SaveError(path, "同じ名前のファイルがすでにあります");
    // Replacing goes through the folder, but a file the user may not write stays as it is.
    if (save.existed && faccessat(AT_FDCWD, save.target.c_str(), W_OK, AT_EACCESS) != 0)
        SaveError(path, "書き込みが許可されていません", errno);

    const fs::path target(save.target);
    save.folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
    save.name = target.filename().string();
    if (cleanedFolders.insert(save.folder).second)
        RemoveStaleTemporaryFiles(save.folder);
    save.file = std::make_unique<TemporaryFile>();
    if (const int err = save.file->create(save.folder, save.name))
        SaveError(path, "一時ファイルを作成できません", err);
    const int fd = save.file->fd();
    if (save.existed) {
        const int current = open(save.target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (current < 0)
            SaveError(path, "ファイルを読めません", errno);
        try {
            CarryIdentityTo(save, current);
            if (options.unchangedSince)
                CheckTargetContent(save, current);
        } catch (...) {
            close(current);
            throw;
        }
        close(current);
    } else if (fchmod(fd, NewFileMode()) != 0) {
        SaveError(path, "アクセス権を設定できません", errno);
    }

    // A rewrite in place names its copy of the original after the new content's hash.
    ContentHasher written;
    save.hashed = options.fingerprintWritten || save.inPlace;
    if (const int err = save.request->content.writeTo(fd, save.hashed ? &written : nullptr)) {
        if (err == ESTALE)
            ChangedError(path);
        SaveError(path, "書き込めません", err);
    }
    if (save.hashed)
        save.written = written.result();
    if (options.modified) {
        const timespec times[2] = {{0, UTIME_OMIT}, *options.modified};
        if (futimens(fd, times) != 0)
            SaveError(path, "日時を設定できません", errno);
    }
}

// Step 2: the data on disk, with the attributes the new file took. A file rewritten in place
// is flushed where it stands.
void flush(PendingSave& save) {
    if (save.flushed || save.inPlace)
        return;
    if (fsync(save.file->fd()) != 0)
        SaveError(save.request->path, "ディスクに書き込めません", errno);
}

// Several outputs on one file system are put on disk by one sync of that file system, which
// for a batch of 100 photos took half the time of flushing each file. Where that sync fails,
// each file is flushed on its own and reports its own error.
void syncFileSystems(std::vector<PendingSave>& saves, const std::vector<SaveResult>& results) {
    std::map<dev_t, std::vector<std::size_t>> byDevice;
    for (std::size_t i = 0; i < saves.size(); ++i) {
        struct stat st {};
        if (results[i].error.empty() && fstat(saves[i].file->fd(), &st) == 0)
            byDevice[st.st_dev].push_back(i);
    }
    for (const auto& [device, members] : byDevice) {
        if (members.size() < 2 || syncfs(saves[members[0]].file->fd()) != 0)
            continue;
        for (std::size_t i : members)
            saves[i].flushed = true;
    }
}

template <typename Step>
void runStep(std::vector<PendingSave>& saves, std::vector<SaveResult>& results, Step step) {
    for (std::size_t i = 0; i < saves.size(); ++i) {
        if (!results[i].error.empty())
            continue;
        try {
            step(saves[i]);
        } catch (const EngineError& e) {
            results[i].error = e.what();
        } catch (const std::bad_alloc&) {
            results[i].error = "「" + saves[i].request->path + "」を保存できません: メモリが足りません";
        }
        if (!results[i].error.empty())
            saves[i].file.reset(); // the temporary file goes; the target stays as it was
    }
}

} // namespace

void SaveError(const std::string& path, const std::string& what) {
    throw EngineError("「" + path + "」を保存できません: " + what + "。元のファイルは変更していません。");
}

void SaveError(const std::string& path, const char* what, int err) {
    SaveError(path, what + errorText(err));
}

void ChangedError(const std::string& path) {
    SaveError(path, "開いた後でほかのプログラムに変更されています。再読み込みするか、別名で保存してください");
}

void GoneError(const std::string& path, int err) {
    SaveError(path, "ファイルが見つかりません" + errorText(err) + "。別名で保存してください");
}

std::vector<SaveResult> SaveFiles(const std::vector<SaveRequest>& requests) {
    std::vector<SaveResult> results(requests.size());
    std::vector<PendingSave> saves(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i)
        saves[i].request = &requests[i];
    std::set<std::string> cleanedFolders;
    runStep(saves, results, [&](PendingSave& s) { writeOutput(s, cleanedFolders); });
    syncFileSystems(saves, results);
    runStep(saves, results, flush);
    runStep(saves, results, ReplaceTarget);

    // Step 4: the new names on disk, one sync per folder. The files are saved by now; a folder
    // that cannot be synced is a warning about their durability.
    std::map<std::string, std::vector<std::size_t>> folders;
    for (std::size_t i = 0; i < saves.size(); ++i) {
        if (!results[i].error.empty())
            continue;
        if (!saves[i].inPlace) // a file rewritten where it stands kept its name
            folders[saves[i].folder].push_back(i);
        results[i].written = saves[i].written;
    }
    for (const auto& [folder, members] : folders) {
        const int err = SyncFolder(folder, saves[members[0]].target);
        for (std::size_t i : members)
            if (err)
                results[i].warning = "「" + requests[i].path +
                                     "」を保存しましたが、フォルダーをディスクに書き込めません" +
                                     errorText(err) + "。電源が切れると元の内容に戻ることがあります";
    }
    return results;
}

SaveResult SaveFile(const std::string& path, const ByteStream& content, const SaveOptions& options) {
    std::vector<SaveResult> results = SaveFiles({SaveRequest{path, content, options}});
    if (!results[0].error.empty())
        throw EngineError(results[0].error);
    return std::move(results[0]);
}

void SaveFile(const std::string& path, const ByteStream& content, bool mustExist) {
    SaveOptions options;
    options.mustExist = mustExist;
    SaveFile(path, content, options);
}

void SaveFile(const std::string& path, const std::vector<std::uint8_t>& bytes, bool mustExist) {
    ByteStream content;
    content.assign(bytes);
    SaveFile(path, content, mustExist);
}

} // namespace Exif
