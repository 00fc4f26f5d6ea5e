#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "internal/ChildReaper.h"
#include "internal/ProcessHandle.h"
#include "internal/Seams.h"
#include "posix/posix.h"

namespace AutoLaunch::detail {
namespace {

// When the process started, in clock ticks after boot.
std::optional<long long> StartTicksAfterBoot(int pid) {
    const std::optional<posix::ProcStat> stat = posix::ReadProcStat(pid);
    if (!stat) {
        return std::nullopt;
    }
    return static_cast<long long>(stat->StartTime);
}

// Clock steps and the coarse file times are far below this; a process given a freed id within it
// after the file was written still passes.
constexpr std::chrono::seconds kStartTimeTolerance{1};

// Whether the process now holding the id started after the file naming it was written at `named`:
// then the file named an earlier process of that id. Unknown start times count as earlier.
bool StartedAfter(int pid, std::chrono::system_clock::time_point named) {
    const std::optional<long long> ticks = StartTicksAfterBoot(pid);
    timespec sinceBoot{};
    if (!ticks || clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0) {
        return false;
    }
    using std::chrono::nanoseconds;
    const nanoseconds now = std::chrono::seconds(sinceBoot.tv_sec) + nanoseconds(sinceBoot.tv_nsec);
    const nanoseconds written = now - (std::chrono::system_clock::now() - named);
    const nanoseconds started = nanoseconds(std::chrono::seconds(*ticks)) / sysconf(_SC_CLK_TCK);
    return started > written + kStartTimeTolerance;
}

}  // namespace

TProcessHandle::~TProcessHandle() {
    Release();
}

TProcessHandle::TProcessHandle(TProcessHandle&& other) noexcept
    : FPid(std::exchange(other.FPid, -1)),
      FFd(std::exchange(other.FFd, -1)),
      FEndedAtOpen(std::exchange(other.FEndedAtOpen, false)),
      FNamed(other.FNamed) {}

TProcessHandle& TProcessHandle::operator=(TProcessHandle&& other) noexcept {
    if (this != &other) {
        Release();
        FPid = std::exchange(other.FPid, -1);
        FFd = std::exchange(other.FFd, -1);
        FEndedAtOpen = std::exchange(other.FEndedAtOpen, false);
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
    FEndedAtOpen = false;
}

TProcessHandle TProcessHandle::Open(int pid, std::chrono::system_clock::time_point named) {
    TProcessHandle handle;
    if (pid <= 0 || pid == getpid()) {
        return handle;
    }
    auto lock = LockChildTable();
    handle.FEndedAtOpen = true;  // until a process of that id is found below
    if (IsReapedChildLocked(pid, named)) {
        return handle;
    }
    handle.FNamed = named;
    const int fd = posix::OpenPidFd(pid).Release();
    if (fd >= 0) {
        // Checked once the pidfd holds the process: a later holder of the id can only be seen
        // here if the pinned one has ended already.
        if (StartedAfter(pid, named)) {
            close(fd);
            return handle;
        }
        handle.FPid = pid;
        handle.FFd = fd;
    } else if (errno == ENOSYS || errno == EPERM) {
        if (!StartedAfter(pid, named)) {
            handle.FPid = pid;  // no pidfds here: fall back to the id, checked when used
        }
    } else if (errno != ESRCH) {
        handle.FEndedAtOpen = false;  // out of descriptors or the like: cannot be judged
    }
    handle.FEndedAtOpen = handle.FEndedAtOpen && handle.FPid == -1;
    return handle;
}

bool TProcessHandle::Signal(int signal) const {
    if (FPid <= 0) {
        return false;
    }
    bool sent = false;
    if (FFd >= 0) {
        sent = posix::SignalPidFd(FFd, signal);
    } else {
        auto lock = LockChildTable();
        sent = !IsReapedChildLocked(FPid, FNamed) && !StartedAfter(FPid, FNamed) &&
               kill(FPid, signal) == 0;
    }
    if (sent) {
        NotifySignalSent(FPid, signal);
    }
    return sent;
}

bool TProcessHandle::HasEnded() const {
    if (FPid <= 0) {
        return FEndedAtOpen;
    }
    if (FFd >= 0) {
        // A pidfd becomes readable once its process has ended.
        pollfd ended{FFd, POLLIN, 0};
        return poll(&ended, 1, 0) > 0;
    }
    auto lock = LockChildTable();
    return IsReapedChildLocked(FPid, FNamed) || StartedAfter(FPid, FNamed) ||
           (kill(FPid, 0) != 0 && errno == ESRCH);
}

}  // namespace AutoLaunch::detail
