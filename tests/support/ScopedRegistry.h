// The manager's registry for one test: empty at the start and at the end, launchers taken from a
// folder of the test's, waits bounded by the tests' limit; the defaults are put back after.
#pragma once

#include <chrono>
#include <string>

#include "AutoLaunch.h"
#include "AutoLaunchTesting.h"
#include "Wait.h"

namespace test_support {

class ScopedRegistry {
  public:
    explicit ScopedRegistry(const std::string& InstallFolder) {
        AutoLaunch::FinalizeAutoLaunch();
        AutoLaunch::InitializeAutoLaunch();
        UseInstallFolder(InstallFolder);
        AutoLaunch::testing::SetWaitLimit(kWaitLimit);
    }
    ~ScopedRegistry() {
        AutoLaunch::FinalizeAutoLaunch();
        AutoLaunch::InitializeAutoLaunch();
        AutoLaunch::testing::SetInstallDirOverride("");
        AutoLaunch::testing::RestoreDefaultWaitLimit();
    }
    ScopedRegistry(const ScopedRegistry&) = delete;
    ScopedRegistry& operator=(const ScopedRegistry&) = delete;

    static void UseInstallFolder(const std::string& Folder) {
        AutoLaunch::testing::SetInstallDirOverride(Folder + "/");
    }
};

}  // namespace test_support
