// Shared helpers of the registry tests: temporary folders, files, environment changes, and a
// peer that reaches the parts of a record that have no property.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AutoLaunch.h"
#include "AutoLaunchTesting.h"
#include "support/Descendants.h"
#include "support/Files.h"
#include "support/OwnServer.h"
#include "support/PidNamespace.h"
#include "support/PinnedProcess.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace AutoLaunch {

class TAutoLaunchTarvikServerPeer {
  public:
    static std::string RawAutoLaunchId(const TAutoLaunchTarvikServer& r) { return r.FAutoLaunchId; }
    static std::string RawScratchDir(const TAutoLaunchTarvikServer& r) { return r.FScratchDir; }
    static std::string PassKey(const TAutoLaunchTarvikServer& r) { return r.FPassKey; }
    static int32_t TerminalPid(const TAutoLaunchTarvikServer& r) { return r.FTerminalPid; }
    static bool StartedFlag(const TAutoLaunchTarvikServer& r) {
        return r.FPhase != AutoLaunch::TServerState::NeverStarted;
    }
    static void SetStartedFlag(TAutoLaunchTarvikServer& r) {
        r.Apply(TAutoLaunchTarvikServer::TEvent::Reported);
    }
    static void SetReportedTexts(TAutoLaunchTarvikServer& r, const std::string& version,
                                 const std::string& ipAddress, const std::string& passKey) {
        r.FVersion = version;
        r.FIPAddress = ipAddress;
        r.FPassKey = passKey;
    }
    static void UpdateServerInfo(TAutoLaunchTarvikServer& r) { r.UpdateServerInfo(); }
    static bool WaitUntilStarted(TAutoLaunchTarvikServer& r) { return r.WaitUntilStarted(); }
    static bool WaitUntilTerminated(TAutoLaunchTarvikServer& r) { return r.WaitUntilTerminated(); }
};

}  // namespace AutoLaunch

namespace registry_test {

using Peer = AutoLaunch::TAutoLaunchTarvikServerPeer;

using test_support::TempDir;

using test_support::ReadFile;
using test_support::WriteFile;

inline std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// The folder of this test program (the build's tests-bin).
inline std::string TestBinDir() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

// A folder of the build beside tests-bin ("bin", "sysroot"), unless the environment names it.
inline std::string BuildFolder(const char* variable, const std::string& name) {
    return EnvOr(variable, std::filesystem::path(TestBinDir()).parent_path() / name);
}

using test_support::ScopedEnv;

using test_support::Eventually;
constexpr std::chrono::milliseconds kLongWait = test_support::kStartLimit;
using test_support::kEndLimit;
// Limit of a record's waits that are meant to run out.
constexpr std::chrono::milliseconds kShortWait{300};

// A child process that waits, ignoring the stop and reset signals, until it is killed and reaped
// at the end of its scope.
class WaitingProcess {
  public:
    WaitingProcess() {
        // Ignored before the fork, so that no early signal can end the child.
        const auto oldUsr1 = signal(SIGUSR1, SIG_IGN);
        const auto oldUsr2 = signal(SIGUSR2, SIG_IGN);
        FPid = fork();
        if (FPid == 0) {
            for (;;) {
                pause();
            }
        }
        signal(SIGUSR1, oldUsr1);
        signal(SIGUSR2, oldUsr2);
    }
    ~WaitingProcess() {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
    WaitingProcess(const WaitingProcess&) = delete;
    WaitingProcess& operator=(const WaitingProcess&) = delete;
    int Pid() const { return FPid; }

  private:
    pid_t FPid = -1;
};

// A waiting process given this id; only in a private pid namespace (support/PidNamespace.h),
// where nothing else forks. None when the id could not be had.
inline std::unique_ptr<WaitingProcess> WaitingProcessWithPid(pid_t pid) {
    for (int attempt = 0; attempt < 20 && test_support::SetNextPid(pid); ++attempt) {
        auto process = std::make_unique<WaitingProcess>();
        if (process->Pid() == pid) {
            return process;
        }
    }
    return nullptr;
}

using test_support::PinnedProcess;
using test_support::PinServerOf;

struct SentSignal {
    int Pid;
    int Signal;
    bool operator==(const SentSignal&) const = default;
};

// A record's wait for its info file: for it to appear (Present) or to go, and whether it saw that
// within the limit.
struct EndedWait {
    bool Present;
    bool Met;
    bool operator==(const EndedWait&) const = default;
};

// The message of the EAutoLaunchError that the call raises; empty when it raises none.
template <typename Call>
std::string RaisedMessage(Call call) {
    try {
        call();
    } catch (const AutoLaunch::EAutoLaunchError& error) {
        return error.what();
    }
    return "";
}

// Every test starts with a fresh module and short waits, and leaves the seams as it found them
// and no process behind.
class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        AutoLaunch::FinalizeAutoLaunch();
        AutoLaunch::InitializeAutoLaunch();
        AutoLaunch::testing::SetWaitLimit(std::chrono::milliseconds(300));
        AutoLaunch::testing::SetSignalObserver([this](int pid, int signal) {
            Sent.push_back({pid, signal});
            Steps.push_back(SignalStep(pid, signal));
        });
        AutoLaunch::testing::SetWaitObserver([this](bool present, bool met) {
            Waits.push_back({present, met});
            Steps.push_back(WaitStep(present, met));
        });
    }
    void TearDown() override {
        AutoLaunch::FinalizeAutoLaunch();
        AutoLaunch::InitializeAutoLaunch();
        AutoLaunch::testing::SetSignalObserver({});
        AutoLaunch::testing::SetWaitObserver({});
        AutoLaunch::testing::SetInstallDirOverride("");
        AutoLaunch::testing::RestoreDefaultWaitLimit();
        AutoLaunch::testing::SetWakeOnFolderChange(true);
    }

    static std::string SignalStep(int pid, int signal) {
        return "signal " + std::to_string(signal) + " to " + std::to_string(pid);
    }
    static std::string WaitStep(bool present, bool met) {
        return std::string("wait for the file to ") + (present ? "appear" : "go") +
               (met ? ": met" : ": limit passed");
    }

    // First, so that it ends last: after the module's end has stopped the servers.
    test_support::SubreaperScope FDescendants;
    std::vector<SentSignal> Sent;
    std::vector<EndedWait> Waits;
    // Signals and ended waits in the order they happened: whether a kill came before or after a
    // wait shows only here.
    std::vector<std::string> Steps;
};

// Runs the substitute server's launchers from the build's bin folder, with the servers installed
// under its stand-in root; skipped when they are not built.
class ServerTest : public RegistryTest {
  protected:
    void SetUp() override {
        RegistryTest::SetUp();
        if (!std::filesystem::exists(FBinDir + "/tarvikserver_launcher")) {
            GTEST_SKIP() << "the substitute server's launchers are not built in " << FBinDir;
        }
        AutoLaunch::testing::SetInstallDirOverride(FBinDir);
        AutoLaunch::testing::SetWaitLimit(kLongWait);
    }
    static std::string InfoPath(AutoLaunch::TAutoLaunchTarvikServer& record) {
        return AutoLaunch::FormAutoLaunchPath(record.GetScratchDir(), record.GetAutoLaunchId());
    }

    std::string FBinDir = BuildFolder("TOOLS_BIN_DIR", "bin");
    ScopedEnv FRoot{"TARVIK_SYSROOT", BuildFolder("TOOLS_SYSROOT_DIR", "sysroot")};
};

}  // namespace registry_test
