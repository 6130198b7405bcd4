#pragma once

// The steps of a save (ExifSave.cpp writes and flushes the output, ExifSaveReplace.cpp puts it
// in the target's place), and the refusals they share.

#include <memory>
#include <optional>
#include <string>

#include "Exif.h"
#include "TemporaryFile.h"

namespace Exif {

// One file of a save on its way: its output written beside the target, waiting for its turn.
struct PendingSave {
    const SaveRequest* request = nullptr;
    std::string target, folder, name; // the file replaced, its folder, its name there
    bool existed = false;
    std::unique_ptr<TemporaryFile> file;
    // The target's state when its identity was carried over to the output.
    std::optional<FileState> identityOf;
    // The target must be rewritten in place: a new file cannot be the same file to everyone.
    bool inPlace = false;
    // A state of the target known to hold the content that was read.
    std::optional<FileState> verified;
    ContentFingerprint written;
    bool hashed = false; // `written` holds the output's fingerprint
    bool flushed = false;
};

[[noreturn]] void SaveError(const std::string& path, const std::string& what);
[[noreturn]] void SaveError(const std::string& path, const char* what, int err);
// The file the user opened is no longer there as it was: what to do about it is theirs.
[[noreturn]] void ChangedError(const std::string& path);
[[noreturn]] void GoneError(const std::string& path, int err);

// Gives the output the identity of the target open as `fd` (see FileIdentity.h), noting where
// it cannot and the target's state.
void CarryIdentityTo(PendingSave& save, int fd);
// Whether the target open as `fd` still holds what was read: returns normally when it does,
// noting a state that vouches for it, else refuses.
void CheckTargetContent(PendingSave& save, int fd);

// Step 3: the output in the target's place.
void ReplaceTarget(PendingSave& save);

} // namespace Exif
