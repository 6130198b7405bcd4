#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "ContentHash.h"

namespace Exif {

// Rewriting a file where it stands, for the files a new file cannot stand in for (another
// user's file, a file with several names; see FileIdentity.h). A complete copy of the original
// is on disk beside it before the first byte changes, and it goes once the new content is on
// disk; a save cut short in between is put right by the next run (RemoveStaleTemporaryFiles).

// Makes the file `target` hold exactly what `from` holds; 0 or the errno.
int CopyOver(int target, int from);

struct InPlaceRewrite {
    std::string folder, name; // where the target is, and its name there
    int target = -1;          // open for reading and writing, and locked
    int output = -1;          // the new content, complete and on disk
    std::uint64_t outputHash = 0;
    const ContentFingerprint* expected = nullptr; // what the target must hold, if anything
    std::optional<timespec> modified;             // the rewritten file's time, if given
};

// 0; ESTALE when the target does not hold what it must; or the errno of a failure, after which
// the target holds its original again. `leftover` names the copy of the original when it could
// not be put back.
int RewriteInPlace(const InPlaceRewrite& job, std::string& leftover);

} // namespace Exif
