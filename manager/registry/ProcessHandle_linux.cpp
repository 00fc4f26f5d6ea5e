#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "internal/ChildReaper.h"
#include "internal/ProcessHandle.h"
#include "internal/Seams.h"

namespace AutoLaunch::detail {
namespace {

// Through syscall(): not every C library declares these wrappers usably for C++.
int OpenPidFd(int pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0U));
}

bool SendThroughPidFd(int fd, int signal) {
    return syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0U) == 0;
}

}  // namespace

TProcessHandle::~TProcessHandle() {
    Release();
}

TProcessHandle::TProcessHandle(TProcessHandle&& other) noexcept
    : FPid(std::exchange(other.FPid, -1)),
      FFd(std::exchange(other.FFd, -1)),
      FNamed(other.FNamed) {}

TProcessHandle& TProcessHandle::operator=(TProcessHandle&& other) noexcept {
    if (this != &other) {
        Release();
        FPid = std::exchange(other.FPid, -1);
        FFd = std::exchange(other.FFd, -1);
        FNamed = other.FNamed;
    }
    return *this;
}

void TProcessHandle::Release() {
    if (FFd >= 0) {
        close(FFd);
    }
    FFd = -1;
    FPid = -1;
}

TProcessHandle TProcessHandle::Open(int pid, std::chrono::system_clock::time_point named) {
    TProcessHandle handle;
    if (pid <= 0 || pid == getpid()) {
        return handle;
    }
    auto lock = LockChildTable();
    if (IsReapedChildLocked(pid, named)) {
        return handle;
    }
    handle.FNamed = named;
    const int fd = OpenPidFd(pid);
    if (fd >= 0) {
        handle.FPid = pid;
        handle.FFd = fd;
    } else if (errno == ENOSYS || errno == EPERM) {
        handle.FPid = pid;  // no pidfds here: fall back to the id, checked again when signalling
    }
    return handle;
}

bool TProcessHandle::Signal(int signal) const {
    if (FPid <= 0) {
        return false;
    }
    bool sent = false;
    if (FFd >= 0) {
        sent = SendThroughPidFd(FFd, signal);
    } else {
        auto lock = LockChildTable();
        sent = !IsReapedChildLocked(FPid, FNamed) && kill(FPid, signal) == 0;
    }
    if (sent) {
        NotifySignalSent(FPid, signal);
    }
    return sent;
}

}  // namespace AutoLaunch::detail
