// The record against the substitute server, through the launchers generated into the build's
// bin folder and the servers installed under its stand-in root.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "RegistryTestSupport.h"
#include "support/Loopback.h"
#include "support/ProcStat.h"
#include "support/ReservedPort.h"

namespace registry_test {
namespace {

using AutoLaunch::TAutoLaunchTarvikServer;
using test_support::ConnectLoopback;
using test_support::IsClosedByPeer;
using test_support::ProcStat;
using test_support::ReadProcStat;
using test_support::ReceiveLineOrClose;
using test_support::SendText;

// Whether any process, ended or not, still has this one as its parent.
bool HasChildren() {
    for (const pid_t pid : posix::ListProcessIds()) {
        const std::optional<ProcStat> stat = ReadProcStat(pid);
        if (stat && stat->Parent == getpid()) {
            return true;
        }
    }
    return false;
}

// The parent process id, or -1 when the process is gone or a zombie.
int LiveParentOf(int pid) {
    const std::optional<ProcStat> stat = ReadProcStat(pid);
    return stat && stat->State != 'Z' ? stat->Parent : -1;
}

class AutoLaunchServer : public ServerTest {
  protected:
    void Configure(TAutoLaunchTarvikServer& record) {
        record.SetName("My Mac");
        record.SetServer("TarvikServer 18.0");
        record.SetLauncher(AutoLaunch::GetLauncher("TarvikServer 18.0"));
        ASSERT_NE(FPort.Port(), 0);
        record.SetPort(FPort.Port());
        record.SetScratchDir((FScratch / "a b").string());
        record.SetVerbose(true);
    }
    TempDir FScratch{"registry-e2e"};
    test_support::ReservedPort FPort;
};

TEST_F(AutoLaunchServer, StartLearnResetAndStopWithWait) {
    ASSERT_EQ(AutoLaunch::GetTarvikServers().size(), 4u);
    TAutoLaunchTarvikServer record;
    ASSERT_NO_FATAL_FAILURE(Configure(record));
    ASSERT_EQ(record.GetLauncher(), "tarvikserver_launcher");
    ASSERT_TRUE(record.Start()) << record.GetLastError();
    EXPECT_TRUE(record.GetStarted());

    EXPECT_FALSE(record.IsBusy());
    const int pid = record.GetPid();
    const int parent = Peer::TerminalPid(record);
    ASSERT_GT(pid, 0);
    const PinnedProcess server(pid);
    EXPECT_EQ(LiveParentOf(pid), parent);
    EXPECT_EQ(LiveParentOf(parent), getpid());  // the launcher is our child
    EXPECT_FALSE(record.GetVersion().empty());
    EXPECT_FALSE(record.GetIPAddress().empty());
    EXPECT_GE(Peer::PassKey(record).size(), 8u);
    EXPECT_EQ(record.GetLaunchedPort(), record.GetPort());
    EXPECT_EQ(record.GetLaunchedScratchDir(), (FScratch / "a b").string());

    // A client that knows the pass key is greeted; a reset drops its connection.
    const int client = ConnectLoopback(static_cast<uint16_t>(record.GetPort()));
    ASSERT_GE(client, 0);
    ASSERT_TRUE(SendText(client, Peer::PassKey(record) + "\n"));
    const std::optional<std::string> greeting = ReceiveLineOrClose(client);
    ASSERT_TRUE(greeting);
    EXPECT_NE(greeting->find(record.GetVersion()), std::string::npos) << *greeting;
    record.Reset();
    EXPECT_EQ(Sent, (std::vector<SentSignal>{{pid, SIGUSR1}}));
    EXPECT_TRUE(IsClosedByPeer(client));
    close(client);
    EXPECT_TRUE(record.GetStarted());

    Sent.clear();
    record.Stop(true);
    EXPECT_FALSE(std::filesystem::exists(InfoPath(record)));
    EXPECT_FALSE(record.GetStarted());
    EXPECT_EQ(record.GetPid(), -1);
    EXPECT_EQ(Peer::TerminalPid(record), parent);
    ASSERT_FALSE(Sent.empty());
    EXPECT_EQ(Sent[0], (SentSignal{pid, SIGUSR2}));
    // The launcher is gone afterwards: killed, or ended with its server just before.
    ASSERT_TRUE(
        Eventually([&] { return AutoLaunch::testing::GetChildWaitStatus(parent); }, kEndLimit))
        << "the launcher " << parent << " was not reaped";
    const int status = *AutoLaunch::testing::GetChildWaitStatus(parent);
    if (Sent.size() == 2) {
        EXPECT_EQ(Sent[1], (SentSignal{parent, SIGKILL}));
    }
    EXPECT_TRUE(WIFEXITED(status) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL));
    EXPECT_TRUE(Eventually([&] { return server.Ended(); }, kEndLimit))
        << "the stopped server " << pid << " did not end";
}

TEST_F(AutoLaunchServer, StopWithoutWaitKillsTheParentAtOnce) {
    TAutoLaunchTarvikServer record;
    ASSERT_NO_FATAL_FAILURE(Configure(record));
    record.SetVerbose(false);
    ASSERT_TRUE(record.Start()) << record.GetLastError();
    EXPECT_FALSE(record.IsBusy());
    const int pid = record.GetPid();
    ASSERT_GT(pid, 0);
    const PinnedProcess server(pid);
    const int parent = Peer::TerminalPid(record);

    record.Stop(false);
    EXPECT_EQ(Sent, (std::vector<SentSignal>{{pid, SIGUSR2}, {parent, SIGKILL}}));
    ASSERT_TRUE(
        Eventually([&] { return AutoLaunch::testing::GetChildWaitStatus(parent); }, kEndLimit))
        << "the killed launcher " << parent << " was not reaped";
    const int status = *AutoLaunch::testing::GetChildWaitStatus(parent);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // The server still honours the stop request and removes its file.
    EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(InfoPath(record)); }, kEndLimit))
        << "the stopped server did not remove its file";
    EXPECT_TRUE(Eventually([&] { return server.Ended(); }, kEndLimit))
        << "the stopped server " << pid << " did not end";
}

TEST_F(AutoLaunchServer, ServerThatCannotListenNeverStarts) {
    const int blocker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(blocker, 1), 0);
    getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);

    AutoLaunch::testing::SetWaitLimit(kShortWait);
    TAutoLaunchTarvikServer record;
    ASSERT_NO_FATAL_FAILURE(Configure(record));
    record.SetPort(ntohs(address.sin_port));
    EXPECT_FALSE(record.Start());
    EXPECT_EQ(record.GetLastError(), "Unable to start TarvikServer: My Mac");
    EXPECT_FALSE(record.GetStarted());
    // The start stops waiting, not the launch: a server that only gets to its bind after the
    // port is free again would run on, orphaned. The port stays taken until the launcher ends.
    ASSERT_TRUE(Eventually([] { return !HasChildren(); }, kEndLimit))
        << "the launcher of a server that cannot listen did not end";
    EXPECT_FALSE(std::filesystem::exists(InfoPath(record)));
    // What the server said on its way out is kept for the user.
    EXPECT_TRUE(Eventually(
        [&] {
            const std::string reason =
                "port " + std::to_string(ntohs(address.sin_port)) + " is already in use";
            return record.GetErrorOutput().find(reason) != std::string::npos;
        },
        kEndLimit))
        << "the server did not say that its port is taken: " << record.GetErrorOutput();
    close(blocker);
}

// Without a look at the menu in between: the ids and the port the server chose are known as soon
// as the start returns, so that an end of the program right then still stops the server.
TEST_F(AutoLaunchServer, AStartReadsTheInfoFileAtOnce) {
    TAutoLaunchTarvikServer record;
    ASSERT_NO_FATAL_FAILURE(Configure(record));
    record.SetPort(0);
    ASSERT_TRUE(record.Start()) << record.GetLastError();
    const int pid = record.GetPid();
    ASSERT_GT(pid, 0);
    const PinnedProcess server(pid);
    const std::string file = ReadFile(InfoPath(record));
    EXPECT_NE(file.find("\nport=" + std::to_string(record.GetLaunchedPort()) + "\n"),
              std::string::npos)
        << file;
    EXPECT_GT(record.GetLaunchedPort(), 0);
    record.Stop(true);
    EXPECT_TRUE(Eventually([&] { return server.Ended(); }, kEndLimit))
        << "the stopped server " << pid << " did not end";
}

// The scratch folder changed without a restart: the old server runs on where the record no longer
// looks. A start keeps its ids whether or not the new server comes up, and the end stops both.
TEST_F(AutoLaunchServer, AStartInANewFolderKeepsTheServerStillRunning) {
    struct Case {
        const char* Label;
        bool OtherPort;  // else the port that the old server holds: the new one cannot start
    };
    for (const Case& c : {Case{"SamePort", false}, Case{"OtherPort", true}}) {
        SCOPED_TRACE(c.Label);
        AutoLaunch::testing::SetWaitLimit(kLongWait);
        auto owned = std::make_unique<TAutoLaunchTarvikServer>();
        TAutoLaunchTarvikServer& record = *owned;
        ASSERT_NO_FATAL_FAILURE(Configure(record));
        if (c.OtherPort) {
            record.SetPort(0);  // each server on a port of its own
        }
        AutoLaunch::AddAutoLaunchTarvikServer(c.Label, std::move(owned));
        ASSERT_TRUE(record.Start()) << record.GetLastError();
        const PinnedProcess oldServer(record.GetPid());

        record.SetScratchDir((FScratch / c.Label).string());
        if (!c.OtherPort) {
            AutoLaunch::testing::SetWaitLimit(kShortWait);  // meant to run out
        }
        EXPECT_EQ(record.Start(), c.OtherPort);
        if (!c.OtherPort) {
            // Only once the new server has given up: it must not get the port when it is free.
            EXPECT_TRUE(Eventually([&] {
                return record.GetErrorOutput().find("is already in use") != std::string::npos;
            })) << "the new server did not give up on the taken port: "
                << record.GetErrorOutput();
        }
        std::unique_ptr<PinnedProcess> newServer;
        if (c.OtherPort) {
            ASSERT_NE(record.GetPid(), oldServer.Pid());
            newServer = std::make_unique<PinnedProcess>(record.GetPid());
        } else {
            EXPECT_EQ(record.GetPid(), oldServer.Pid());
        }
        EXPECT_FALSE(oldServer.Ended());

        AutoLaunch::TerminateAutoLaunchTarvikServers();
        EXPECT_TRUE(Eventually([&] { return oldServer.Ended(); }, kEndLimit))
            << "the server " << oldServer.Pid() << " of the old folder did not end";
        if (newServer) {
            EXPECT_TRUE(Eventually([&] { return newServer->Ended(); }, kEndLimit))
                << "the server " << newServer->Pid() << " of the new folder did not end";
        }
        AutoLaunch::RemoveAutoLaunchTarvikServer(c.Label);
    }
}

// A server killed outright leaves its file behind. The record is not running; a new start waits
// for the new server's file, not the dead one's; a stop sends nothing, does not wait and removes
// the file; and an end that nobody asked for is told once.
TEST_F(AutoLaunchServer, AServerKilledWithoutRemovingItsFileIsNotRunning) {
    TAutoLaunchTarvikServer record;
    ASSERT_NO_FATAL_FAILURE(Configure(record));
    record.SetPort(0);
    // Starts the record and kills its server outright, once it is verified as the server
    // that this start launched.
    const auto startAndKill = [&](int& killedPid) {
        ASSERT_TRUE(record.Start()) << record.GetLastError();
        std::unique_ptr<PinnedProcess> server;
        ASSERT_TRUE(PinServerOf(record, server));
        EXPECT_TRUE(record.GetStarted());
        server->Kill();
        ASSERT_TRUE(Eventually([&] { return server->Ended(); }, kEndLimit))
            << "the killed server " << server->Pid() << " did not end";
        EXPECT_TRUE(std::filesystem::exists(InfoPath(record)));
        killedPid = server->Pid();
    };
    int first = -1;
    ASSERT_NO_FATAL_FAILURE(startAndKill(first));
    EXPECT_FALSE(record.GetStarted());
    int second = -1;
    ASSERT_NO_FATAL_FAILURE(startAndKill(second));
    EXPECT_NE(second, first);

    Sent.clear();
    Waits.clear();
    record.Stop(true);
    EXPECT_TRUE(Sent.empty());
    EXPECT_TRUE(Waits.empty());
    EXPECT_EQ(record.GetPid(), -1);
    EXPECT_FALSE(std::filesystem::exists(InfoPath(record)));
    EXPECT_FALSE(record.GetStarted());

    EXPECT_FALSE(record.TakeUnexpectedEnd());
    int third = -1;
    ASSERT_NO_FATAL_FAILURE(startAndKill(third));
    EXPECT_TRUE(record.TakeUnexpectedEnd());
    EXPECT_FALSE(record.TakeUnexpectedEnd());
    EXPECT_FALSE(record.GetStarted());
    EXPECT_FALSE(std::filesystem::exists(InfoPath(record)));
}

}  // namespace
}  // namespace registry_test
