#pragma once

#include <QLockFile>
#include <QString>

// Marks the running instance with a lock file in a folder only the user can write: the user's
// runtime folder, else a folder of their own in the temporary folder, else one in their cache
// folder. The lock names the process that holds it, so the lock of a crashed instance is taken
// over. Beside the lock lies the running instance's socket, through which a later start hands
// over its file (InstanceMessages.h).
class SingleInstance {
  public:
    SingleInstance();
    // False when another instance holds the lock. When no private folder can be had or the lock
    // cannot be made or read, the program runs without the guard, and problem() says why.
    bool claim();
    // Where the instance holding the lock listens; empty without a private folder.
    QString serverPath() const { return serverPath_; }
    // What the user should know: a folder that was not used because another user could plant
    // files in it, or why the program runs without the guard. Empty when all is well.
    QString problem() const { return problem_; }

  private:
    QString problem_; // before folder_, which is found with it
    QString folder_;
    QLockFile lock_;
    QString serverPath_;
};
