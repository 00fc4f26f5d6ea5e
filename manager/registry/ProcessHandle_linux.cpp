#include <poll.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "internal/ChildReaper.h"
#include "internal/ProcessHandle.h"
#include "internal/Seams.h"

namespace AutoLaunch::detail {

TProcessHandle TProcessHandle::Pin(int pid) {
    if (pid <= 0 || pid == getpid()) {
        return {};
    }
    posix::UniqueFd fd = posix::OpenPidFd(pid);
    if (!fd.IsOpen()) {
        return {};
    }
    return TProcessHandle(pid, std::make_shared<const posix::UniqueFd>(std::move(fd)));
}

TProcessHandle TProcessHandle::PinChildOf(int pid, const TProcessHandle& Parent) {
    if (!Parent.IsPinned()) {
        return {};
    }
    // The parent is a child of this program: while the table is locked it is not reaped, so
    // no other process can hold its id.
    const auto lock = LockChildTable();
    if (Parent.HasEnded()) {
        return {};
    }
    TProcessHandle child = Pin(pid);
    if (!child.IsPinned()) {
        return {};
    }
    const std::optional<posix::ProcStat> stat = posix::ReadProcStat(pid);
    // Still running after the read: the stat file read was the pinned process's own.
    if (!stat || stat->Parent != Parent.Pid() || child.HasEnded()) {
        return {};
    }
    return child;
}

bool TProcessHandle::Signal(int signal) const {
    if (!IsPinned() || HasEnded() || !posix::SignalPidFd(FFd->Get(), signal)) {
        return false;
    }
    NotifySignalSent(FPid, signal);
    return true;
}

bool TProcessHandle::HasEnded() const {
    if (!IsPinned()) {
        return false;
    }
    pollfd ended{FFd->Get(), POLLIN, 0};
    return poll(&ended, 1, 0) > 0;
}

}  // namespace AutoLaunch::detail
