// A process pinned by a process descriptor, so that a check or a signal reaches that process and
// never another one that was given its id after it ended.
#pragma once

#include <memory>
#include <utility>

#include "posix/posix.h"

namespace AutoLaunch::detail {

class TProcessHandle {
  public:
    TProcessHandle() = default;

    // The process that holds this id now; empty for 0 and below (process groups, every process),
    // this program's own id, an id that no process holds, or when no descriptor can be had.
    static TProcessHandle Pin(int pid);
    // Pin(pid) when that process runs as a child of Parent, checked while both are pinned;
    // empty otherwise.
    static TProcessHandle PinChildOf(int pid, const TProcessHandle& Parent);

    bool IsPinned() const { return FFd != nullptr; }
    // The pinned process's id; -1 when empty.
    int Pid() const { return FPid; }
    // Readable once the pinned process has ended; shared with whoever waits for that (the
    // launcher's with the waiter that reaps it), so that a process costs one descriptor.
    std::shared_ptr<const posix::UniqueFd> Fd() const { return FFd; }
    // Sends the signal to the pinned process; false when empty or it has ended.
    bool Signal(int signal) const;
    // True once the pinned process has ended; false while it runs and when empty.
    bool HasEnded() const;
    // True while the pinned process runs.
    bool Runs() const { return IsPinned() && !HasEnded(); }

  private:
    TProcessHandle(int pid, std::shared_ptr<const posix::UniqueFd> fd)
        : FPid(pid), FFd(std::move(fd)) {}

    int FPid = -1;
    std::shared_ptr<const posix::UniqueFd> FFd;
};

}  // namespace AutoLaunch::detail
