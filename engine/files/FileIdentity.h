#pragma once

#include <sys/stat.h>

namespace Exif {

// What a file is to the people and programs that have it besides its bytes: its owner and
// group, its permissions, its ACLs and other extended attributes, and its hard links.
//
// A save that writes a new file in place of the old one must give the new file all of it, or
// the file would change hands, lose its ACL, or split from its other names. Where that cannot
// be done (another user's file, several links, an attribute this process may not set) the save
// rewrites the old file itself instead.

// Whether the identity of a file could be carried over to a new file.
enum class Carried {
    Yes,
    // The new file cannot be the same to everyone: the old one must be kept and rewritten.
    NotByANewFile,
};

// Gives the new file `to` the owner, group, extended attributes (ACLs among them, in every
// namespace this process may write) and permissions of the file `from`, and removes the
// attributes `to` has that `from` lacks (a folder's default ACL, for one). 0 with `carried`
// set, or the errno of a failure that is neither of the above.
int CarryIdentity(int from, int to, Carried& carried);

// The permissions a new file gets, where no old file is replaced.
mode_t NewFileMode();

} // namespace Exif
