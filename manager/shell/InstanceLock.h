// One running manager per user and display: a lock that the kernel releases when its holder
// ends, however it ends, so that a killed instance never blocks the next start.
#pragma once

#include <string>

namespace tarvik::shell {

// Where the lock of this user and display lies: XDG_RUNTIME_DIR (else /tmp), a file named after
// the user id and the DISPLAY and WAYLAND_DISPLAY in effect.
std::string InstanceLockPath();

class TInstanceLock {
  public:
    enum class TResult { Acquired, HeldElsewhere, Failed };

    TInstanceLock() = default;
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // Takes the lock at Path without waiting; Failed leaves the reason in Message. The lock is
    // held until this object goes; the programs the manager starts do not inherit it.
    TResult Acquire(const std::string& Path, std::string& Message);

  private:
    int FFd = -1;
};

}  // namespace tarvik::shell
