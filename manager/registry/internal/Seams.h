// Settings behind AutoLaunchTesting.h, read by the module's own code.
#pragma once

#include <chrono>
#include <string>

namespace AutoLaunch::detail {

std::chrono::milliseconds WaitLimit();
const std::string& InstallDirOverride();
bool WakeOnFolderChange();
void NotifySignalSent(int pid, int signal);
void NotifyWaitEnded(bool present, bool met);
void NotifyLaunchEnded(int launcherPid);

}  // namespace AutoLaunch::detail
