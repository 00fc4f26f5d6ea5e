// Faults around real substitute servers: many servers quit together, and names and folders that a
// shell would take apart or run.
#include <signal.h>

#include <algorithm>
#include <utility>

#include "RegistryTestSupport.h"

namespace registry_test {
namespace {

using AutoLaunch::TAutoLaunchTarvikServer;

using test_support::CommandLineOf;

class AutoLaunchServerFaults : public ServerTest {
  protected:
    // A record of the newest release on any free port.
    static std::unique_ptr<TAutoLaunchTarvikServer> NewRecord(const std::string& name,
                                                              const std::string& scratchDir) {
        auto record = std::make_unique<TAutoLaunchTarvikServer>();
        record->SetName(name);
        record->SetLauncher("tarvikserver_launcher");
        record->SetPort(0);
        record->SetScratchDir(scratchDir);
        return record;
    }

    TempDir FScratch{"registry-faults"};
};

TEST_F(AutoLaunchServerFaults, FiftyServersQuitTogetherLeaveNoProcessOrFileBehind) {
    constexpr int kServers = 50;
    struct Started {
        int Pid;
        std::unique_ptr<PinnedProcess> Server;
        int Launcher;
        std::string InfoPath;
    };
    std::vector<Started> started;
    for (int i = 0; i < kServers; ++i) {
        // One scratch folder for all, as with the default folder.
        auto record = NewRecord("Server " + std::to_string(i), (FScratch / "scratch").string());
        ASSERT_TRUE(record->Start()) << record->GetLastError();
        ASSERT_FALSE(record->IsBusy());
        const int pid = record->GetPid();
        ASSERT_GT(pid, 0);
        started.push_back({pid, std::make_unique<PinnedProcess>(pid), Peer::TerminalPid(*record),
                           InfoPath(*record)});
        AutoLaunch::AddAutoLaunchTarvikServer(record->GetName(), std::move(record));
    }

    AutoLaunch::TerminateAutoLaunchTarvikServers();
    // Each server asked to stop once and nothing else signalled; each launcher killed once, unless
    // it had already ended with its server (a process that is gone gets no signal). The registry
    // keeps no order.
    const auto wasSent = [this](const SentSignal& signal) {
        return std::find(Sent.begin(), Sent.end(), signal) != Sent.end();
    };
    std::vector<SentSignal> expected;
    for (const Started& s : started) {
        expected.push_back({s.Pid, SIGUSR2});
        if (wasSent({s.Launcher, SIGKILL})) {
            expected.push_back({s.Launcher, SIGKILL});
        }
    }
    const auto byPidAndSignal = [](const SentSignal& a, const SentSignal& b) {
        return std::pair(a.Pid, a.Signal) < std::pair(b.Pid, b.Signal);
    };
    std::sort(expected.begin(), expected.end(), byPidAndSignal);
    std::sort(Sent.begin(), Sent.end(), byPidAndSignal);
    EXPECT_EQ(Sent, expected);
    for (const Started& s : started) {
        EXPECT_TRUE(Eventually([&] { return s.Server->Ended(); }, kEndLimit))
            << "the stopped server " << s.Pid << " did not end";
        EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(s.InfoPath); }, kEndLimit))
            << "the stopped server " << s.Pid << " did not remove its file";
        ASSERT_TRUE(Eventually([&] { return AutoLaunch::testing::GetChildWaitStatus(s.Launcher); },
                               kEndLimit))
            << "launcher " << s.Launcher << " not reaped";
        const int status = *AutoLaunch::testing::GetChildWaitStatus(s.Launcher);
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        // Not killed: it ended by itself, before the kill was due.
        EXPECT_TRUE(WIFEXITED(status) || (killed && wasSent({s.Launcher, SIGKILL})))
            << "launcher " << s.Launcher << " status " << status;
    }
}

TEST_F(AutoLaunchServerFaults, ShellTextInNameAndFolderArrivesAsSingleArguments) {
    // A shell would create the canary in its working folder (the launcher's) or at its path.
    const std::string canary = (FScratch / "canary").string();
    const std::string shellText =
        "$(touch canary)`touch canary`;touch canary;$(touch " + canary + ")'\"\\ \t\n";
    const std::string name = "Mac " + shellText + "Müller 名前";
    const std::string folder = (FScratch / ("dir " + shellText + "ü")).string();
    auto record = NewRecord(name, folder);
    record->SetVerbose(true);
    ASSERT_TRUE(record->Start()) << record->GetLastError();
    ASSERT_FALSE(record->IsBusy());
    const int pid = record->GetPid();
    const PinnedProcess server(pid);

    const std::vector<std::string> arguments = CommandLineOf(pid);
    ASSERT_EQ(arguments.size(), 6u);
    EXPECT_EQ(arguments[3], "-scratchdir=\"" + folder + "\"");
    EXPECT_EQ(arguments[4], "-verbose");
    EXPECT_EQ(arguments[5], name);
    EXPECT_TRUE(std::filesystem::exists(InfoPath(*record)));

    record->Stop(true);
    EXPECT_TRUE(Eventually([&] { return server.Ended(); }, kEndLimit))
        << "the stopped server " << pid << " did not end";
    EXPECT_FALSE(std::filesystem::exists(canary));
    EXPECT_FALSE(std::filesystem::exists(FBinDir + "/canary"));
}

}  // namespace
}  // namespace registry_test
