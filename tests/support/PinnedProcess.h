// A process held through a pidfd taken while it was known to run, so that later checks and
// signals cannot reach another process that was given its id after it ended. Without pidfds
// it falls back to the id.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "ProcStat.h"

namespace test_support {

class PinnedProcess {
  public:
    explicit PinnedProcess(pid_t pid)
        : FPid(pid), FFd(pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0U)) : -1) {}
    ~PinnedProcess() {
        if (FFd >= 0) {
            close(FFd);
        }
    }
    PinnedProcess(const PinnedProcess&) = delete;
    PinnedProcess& operator=(const PinnedProcess&) = delete;

    // True once the process has ended, also while it is an unreaped zombie.
    bool Ended() const {
        if (FFd >= 0) {
            pollfd entry{FFd, POLLIN, 0};
            return poll(&entry, 1, 0) > 0;
        }
        const char state = ProcessState(FPid);
        return state == '?' || state == 'Z';
    }
    // True when the signal was sent; never to an id of 0 or below.
    bool Signal(int signal) const {
        if (FFd >= 0) {
            return syscall(SYS_pidfd_send_signal, FFd, signal, nullptr, 0U) == 0;
        }
        return FPid > 0 && kill(FPid, signal) == 0;
    }
    void Kill() const { Signal(SIGKILL); }
    pid_t Pid() const { return FPid; }

  private:
    pid_t FPid;
    int FFd;
};

}  // namespace test_support
