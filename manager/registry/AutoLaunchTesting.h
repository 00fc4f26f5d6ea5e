// Seams of the AutoLaunch module for tests and benchmarks. The program never calls these; the
// defaults are the product's behaviour.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace AutoLaunch::testing {

// Limit of the waits for a server's info file to appear or to go (default 10 seconds).
void SetWaitLimit(std::chrono::milliseconds limit);
void RestoreDefaultWaitLimit();
std::chrono::milliseconds GetWaitLimit();

// Folder used in place of the running executable's folder; empty restores the default.
void SetInstallDirOverride(const std::string& folder);

// Whether a wait wakes early when the scratch folder changes (default true). Off, the waits
// only sleep for the poll interval.
void SetWakeOnFolderChange(bool wake);

// Called with every signal that was actually delivered; empty removes the observer.
using TSignalObserver = std::function<void(int pid, int signal)>;
void SetSignalObserver(TSignalObserver observer);

// Called when a record's wait for its info file to appear (present true) or to go ends, with
// whether that happened within the wait limit; empty removes the observer.
using TWaitObserver = std::function<void(bool present, bool met)>;
void SetWaitObserver(TWaitObserver observer);

// Called when a start's wait ends because its launcher ended before any report; empty removes
// the observer.
using TLaunchEndObserver = std::function<void(int launcherPid)>;
void SetLaunchEndObserver(TLaunchEndObserver observer);

// The wait status of a launched child that has been reaped; none while it runs or if it was
// never launched by this process.
std::optional<int> GetChildWaitStatus(int pid);

// Launched children still remembered, running or reaped.
size_t GetRememberedChildCount();

// Launched children not yet reaped and launch outputs not yet at their end.
size_t GetRunningLaunchCount();

}  // namespace AutoLaunch::testing
