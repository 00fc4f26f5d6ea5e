// One running manager per user and display: a lock that the kernel releases when its holder
// ends, however it ends, so that a killed instance never blocks the next start. It lies in a
// folder that only the user can write, so that no other user can take it first.
#pragma once

#include <string>

#include "posix/posix.h"

namespace tarvik::shell {

// Where the lock of this user and display lies: in XDG_RUNTIME_DIR when that is a folder of the
// user's own that nobody else can reach, else in the user's private folder
// "TarvikServerManager-<uid>" under TMPDIR (else /tmp), which Acquire makes; a file named after
// the user id and the DISPLAY and WAYLAND_DISPLAY in effect.
std::string InstanceLockPath();

class TInstanceLock {
  public:
    // NotOwn: the folder or the file is another user's, a link or no plain folder or file. A
    // lock there could be held by anybody, so it tells nothing about another instance.
    enum class TResult { Acquired, HeldElsewhere, NotOwn, Failed };

    // Takes the lock at Path without waiting, making its folder (mode 0700) when it is missing;
    // NotOwn and Failed leave the reason in Message. The lock is held until this object goes;
    // the programs the manager starts do not inherit it.
    TResult Acquire(const std::string& Path, std::string& Message);

  private:
    posix::UniqueFd FFd;
};

}  // namespace tarvik::shell
