// A process held through a pidfd taken while it was known to run, so that later checks and
// signals cannot reach another process that was given its id after it ended. Without pidfds
// it falls back to the id.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/types.h>

#include "ProcStat.h"
#include "posix/posix.h"

namespace test_support {

class PinnedProcess {
  public:
    explicit PinnedProcess(pid_t pid) : FPid(pid), FFd(posix::OpenPidFd(pid)) {}
    PinnedProcess(const PinnedProcess&) = delete;
    PinnedProcess& operator=(const PinnedProcess&) = delete;

    // True once the process has ended, also while it is an unreaped zombie.
    bool Ended() const {
        if (FFd.IsOpen()) {
            pollfd entry{FFd.Get(), POLLIN, 0};
            return poll(&entry, 1, 0) > 0;
        }
        const char state = ProcessState(FPid);
        return state == '?' || state == 'Z';
    }
    // True when the signal was sent; never to an id of 0 or below.
    bool Signal(int signal) const {
        if (FFd.IsOpen()) {
            return posix::SignalPidFd(FFd.Get(), signal);
        }
        return FPid > 0 && kill(FPid, signal) == 0;
    }
    void Kill() const { Signal(SIGKILL); }
    pid_t Pid() const { return FPid; }

  private:
    pid_t FPid;
    posix::UniqueFd FFd;
};

}  // namespace test_support
