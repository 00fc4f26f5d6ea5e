#include "internal/Seams.h"
#include "AutoLaunchTesting.h"
#include "internal/ChildReaper.h"

namespace AutoLaunch {
namespace {

// How long a server may take to write its file, and to remove it once asked to end.
constexpr std::chrono::milliseconds kDefaultWaitLimit{10000};

struct TSeams {
    std::chrono::milliseconds WaitLimit{kDefaultWaitLimit};
    std::string InstallDir;
    bool WakeOnFolderChange = true;
    testing::TSignalObserver SignalObserver;
    testing::TWaitObserver WaitObserver;
    testing::TLaunchEndObserver LaunchEndObserver;
};

// Never destroyed: the module's own end may still run during static destruction.
TSeams& Seams() {
    static TSeams* seams = new TSeams;
    return *seams;
}

}  // namespace

namespace testing {

void SetWaitLimit(std::chrono::milliseconds limit) {
    Seams().WaitLimit = limit;
}
void RestoreDefaultWaitLimit() {
    Seams().WaitLimit = kDefaultWaitLimit;
}
std::chrono::milliseconds GetWaitLimit() {
    return Seams().WaitLimit;
}
void SetInstallDirOverride(const std::string& folder) {
    Seams().InstallDir = folder;
}
void SetWakeOnFolderChange(bool wake) {
    Seams().WakeOnFolderChange = wake;
}
void SetSignalObserver(TSignalObserver observer) {
    Seams().SignalObserver = std::move(observer);
}
void SetWaitObserver(TWaitObserver observer) {
    Seams().WaitObserver = std::move(observer);
}
void SetLaunchEndObserver(TLaunchEndObserver observer) {
    Seams().LaunchEndObserver = std::move(observer);
}
std::optional<int> GetChildWaitStatus(int pid) {
    return detail::ReapedChildStatus(pid);
}

size_t GetRememberedChildCount() {
    return detail::ChildTableSize();
}

size_t GetRunningLaunchCount() {
    return detail::WatchedCount();
}

}  // namespace testing

namespace detail {

std::chrono::milliseconds WaitLimit() {
    return Seams().WaitLimit;
}
const std::string& InstallDirOverride() {
    // A reference to the live setting: a later SetInstallDirOverride changes what its holder sees.
    return Seams().InstallDir;
}
bool WakeOnFolderChange() {
    return Seams().WakeOnFolderChange;
}

void NotifySignalSent(int pid, int signal) {
    // Without an observer nothing happens; otherwise it runs on the caller's thread.
    // TProcessHandle::Signal calls this only after a successful send, with its child table lock
    // already released.
    if (Seams().SignalObserver) {
        Seams().SignalObserver(pid, signal);
    }
}

void NotifyWaitEnded(bool present, bool met) {
    if (Seams().WaitObserver) {
        Seams().WaitObserver(present, met);
    }
}

void NotifyLaunchEnded(int launcherPid) {
    if (Seams().LaunchEndObserver) {
        Seams().LaunchEndObserver(launcherPid);
    }
}

}  // namespace detail
}  // namespace AutoLaunch
