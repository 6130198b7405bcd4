#pragma once

#include <QLockFile>
#include <QString>

// Marks the running instance with a lock file in the user's runtime folder. The lock names the
// process that holds it, so the lock of a crashed instance is taken over. Beside the lock lies
// the running instance's socket, through which a later start hands over its file
// (InstanceMessages.h).
class SingleInstance {
public:
    SingleInstance();
    // False when another instance holds the lock. When the lock cannot be made at all (no
    // writable folder), the program runs without the guard.
    bool claim();
    // Where the instance holding the lock listens.
    QString serverPath() const { return serverPath_; }

private:
    QLockFile lock_;
    QString serverPath_;
};
