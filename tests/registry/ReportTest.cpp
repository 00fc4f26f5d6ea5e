// Which file is a launch's report: only one whose ppid is the launcher that this start forked and
// whose pid is a running child of it. Every other file, planted, late or left over, gives no ids,
// and nothing it names is signalled.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "RegistryTestSupport.h"
#include "posix/posix.h"

namespace registry_test {
namespace {

using AutoLaunch::TAutoLaunchTarvikServer;
using AutoLaunch::TServerState;

// The children of a process, as the kernel lists them.
std::vector<int> ChildrenOf(int pid) {
    const std::string path = "task/" + std::to_string(pid) + "/children";
    std::istringstream text(posix::ReadProcFile(pid, path.c_str()).value_or(""));
    std::vector<int> children;
    for (int child = 0; text >> child;) {
        children.push_back(child);
    }
    return children;
}

// The id the stand-in launcher recorded as its own once it runs; -1 until then.
int RecordedLauncherPid(const std::string& recordPath) {
    std::istringstream text(ReadFile(recordPath));
    std::string line;
    while (std::getline(text, line)) {
        if (line.rfind("pid ", 0) == 0) {
            return std::stoi(line.substr(4));
        }
    }
    return -1;
}

// Stand-in launchers in an install folder of their own: links to the recording launcher, which
// acts as its name says, and waits "<name>.delay" milliseconds before it reports.
class ReportTest : public RegistryTest {
  protected:
    void SetUp() override {
        RegistryTest::SetUp();
        AutoLaunch::testing::SetInstallDirOverride(FInstall.path().string());
        AutoLaunch::testing::SetWaitLimit(kLongWait);
        AutoLaunch::testing::SetLaunchEndObserver([this](int) { ++LaunchEnds; });
    }
    void TearDown() override {
        AutoLaunch::testing::SetLaunchEndObserver({});
        AutoLaunch::SetWaitProgressHandler(nullptr);
        RegistryTest::TearDown();
    }
    void AddLauncher(const std::string& name, int delayMilliseconds = 0) {
        std::filesystem::create_symlink(TestBinDir() + "/registry_record_launcher",
                                        FInstall / name);
        WriteFile((FInstall / (name + ".delay")).string(), std::to_string(delayMilliseconds));
    }
    void AddScript(const std::string& name, const std::string& text, mode_t mode) {
        WriteFile((FInstall / name).string(), text);
        chmod((FInstall / name).c_str(), mode);
    }
    std::string RecordPath(const std::string& launcher) const {
        return (FInstall / (launcher + ".record")).string();
    }
    void Configure(TAutoLaunchTarvikServer& record, const std::string& launcher) {
        record.SetName("My Mac");
        record.SetLauncher(launcher);
        record.SetScratchDir(FScratch.path().string());
    }
    static std::string InfoPath(TAutoLaunchTarvikServer& record) {
        return AutoLaunch::FormAutoLaunchPath(record.GetScratchDir(), record.GetAutoLaunchId());
    }
    // The record's server is the one child of the launcher that the start forked.
    static void ExpectServerOfItsLauncher(TAutoLaunchTarvikServer& record) {
        const int launcher = Peer::TerminalPid(record);
        EXPECT_EQ(ChildrenOf(launcher), std::vector<int>{record.GetPid()}) << launcher;
    }

    TempDir FInstall{"registry-report-install"};
    TempDir FScratch{"registry-report-scratch"};
    int LaunchEnds = 0;
};

using AutoLaunchReport = ReportTest;

// Files planted while the start waits for its slow server: their ids are never taken, the
// start waits for the real report, and a stop signals only the real server and its launcher.
TEST_F(AutoLaunchReport, PlantedFilesAreNotAdopted) {
    const WaitingProcess stranger;
    const WaitingProcess strangersParent;
    enum class Plant { ForeignIds, ForeignServerOfTheLauncher, NotTheUsers, SymbolicLink };
    struct Case {
        const char* Label;
        Plant Kind;
    };
    const Case cases[] = {{"ForeignIds", Plant::ForeignIds},
                          {"ForeignServerOfTheLauncher", Plant::ForeignServerOfTheLauncher},
                          {"NotTheUsers", Plant::NotTheUsers},
                          {"SymbolicLink", Plant::SymbolicLink}};
    AddLauncher("tarvikserver_launcher_linger", 700);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        if (c.Kind == Plant::NotTheUsers && geteuid() != 0) {
            continue;  // only root can give a file to another user
        }
        std::filesystem::remove(RecordPath("tarvikserver_launcher_linger"));
        TAutoLaunchTarvikServer record;
        Configure(record, "tarvikserver_launcher_linger");
        record.SetScratchDir((FScratch / c.Label).string());
        std::filesystem::create_directories(record.GetScratchDir());
        const std::string path = InfoPath(record);
        bool planted = false;
        // Planted from the waiting thread once the launcher and its server run.
        AutoLaunch::SetWaitProgressHandler([&] {
            const int launcher = RecordedLauncherPid(RecordPath("tarvikserver_launcher_linger"));
            const std::vector<int> servers =
                launcher > 0 ? ChildrenOf(launcher) : std::vector<int>{};
            if (planted || servers.empty() || std::filesystem::exists(path)) {
                return;
            }
            planted = true;
            const std::string launcherText = std::to_string(launcher);
            if (c.Kind == Plant::ForeignIds) {
                WriteFile(path, "pid=" + std::to_string(stranger.Pid()) + "\nppid=" +
                                    std::to_string(strangersParent.Pid()) + "\nversion=forged\n");
            } else if (c.Kind == Plant::ForeignServerOfTheLauncher) {
                WriteFile(path, "pid=" + std::to_string(stranger.Pid()) + "\nppid=" + launcherText +
                                    "\nversion=forged\n");
            } else {
                // The true ids: only who owns the file, or what it is, tells it from the report.
                const std::string forged = "pid=" + std::to_string(servers.front()) +
                                           "\nppid=" + launcherText + "\nversion=forged\n";
                if (c.Kind == Plant::NotTheUsers) {
                    WriteFile(path, forged);
                    EXPECT_EQ(chown(path.c_str(), 65534, 65534), 0);
                } else {
                    WriteFile(path + ".target", forged);
                    std::filesystem::create_symlink(path + ".target", path);
                }
            }
        });
        ASSERT_TRUE(record.Start()) << record.GetLastError();
        AutoLaunch::SetWaitProgressHandler(nullptr);
        EXPECT_TRUE(planted);
        EXPECT_EQ(record.GetVersion(), "record");
        ASSERT_GT(record.GetPid(), 0);
        ExpectServerOfItsLauncher(record);
        const int server = record.GetPid();
        const int launcher = Peer::TerminalPid(record);
        Sent.clear();
        record.Stop(false);
        EXPECT_EQ(Sent, (std::vector<SentSignal>{{server, SIGUSR2}, {launcher, SIGKILL}}));
        std::filesystem::remove(path);
        std::filesystem::remove(path + ".target");
    }
}

// A file left at the path before the start, without ids, would end the wait at once: it is
// removed, and the start waits for its own server's report.
TEST_F(AutoLaunchReport, AFileLeftBeforeTheStartIsNoReport) {
    AddLauncher("tarvikserver_launcher_linger", 400);
    TAutoLaunchTarvikServer record;
    Configure(record, "tarvikserver_launcher_linger");
    std::filesystem::create_directories(record.GetScratchDir());
    WriteFile(InfoPath(record), "version=left over\n");
    ASSERT_TRUE(record.Start()) << record.GetLastError();
    EXPECT_EQ(record.GetVersion(), "record");
    EXPECT_FALSE(record.IsBusy());
    ExpectServerOfItsLauncher(record);
    record.Stop(false);
    std::filesystem::remove(InfoPath(record));
}

// A server that takes two seconds to report starts within the wait limit that the program uses.
TEST_F(AutoLaunchReport, AServerReportingAfterTwoSecondsStartsWithTheDefaultLimit) {
    AutoLaunch::testing::RestoreDefaultWaitLimit();
    AddLauncher("tarvikserver_launcher_linger", 2000);
    TAutoLaunchTarvikServer record;
    Configure(record, "tarvikserver_launcher_linger");
    ASSERT_TRUE(record.Start()) << record.GetLastError();
    EXPECT_FALSE(record.IsBusy());
    ExpectServerOfItsLauncher(record);
    record.Stop(false);
    std::filesystem::remove(InfoPath(record));
}

// The first launch reports after its start gave up; the second launch, still starting then,
// never takes the first one's file, and the end reaches both launches.
TEST_F(AutoLaunchReport, ALateFileIsNeverAdoptedByALaterStart) {
    AddLauncher("late_linger", 1000);
    AddLauncher("slow_linger", 3000);
    auto owned = std::make_unique<TAutoLaunchTarvikServer>();
    TAutoLaunchTarvikServer& record = *owned;
    Configure(record, "late_linger");
    AutoLaunch::testing::SetWaitLimit(kShortWait);
    EXPECT_FALSE(record.Start());
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(RecordPath("late_linger")); }));
    const int lateLauncher = RecordedLauncherPid(RecordPath("late_linger"));
    EXPECT_EQ(LaunchEnds, 0);  // the limit passed, not the launcher

    AutoLaunch::testing::SetWaitLimit(kLongWait);
    record.SetLauncher("slow_linger");
    bool lateFileSeen = false;
    AutoLaunch::SetWaitProgressHandler([&] {
        lateFileSeen = lateFileSeen ||
                       ReadFile(InfoPath(record)).find("ppid=" + std::to_string(lateLauncher)) !=
                           std::string::npos;
    });
    ASSERT_TRUE(record.Start()) << record.GetLastError();
    AutoLaunch::SetWaitProgressHandler(nullptr);
    EXPECT_TRUE(lateFileSeen);
    const int slowLauncher = RecordedLauncherPid(RecordPath("slow_linger"));
    EXPECT_EQ(Peer::TerminalPid(record), slowLauncher);
    ExpectServerOfItsLauncher(record);

    const int server = record.GetPid();
    Sent.clear();
    AutoLaunch::AddAutoLaunchTarvikServer("My Mac", std::move(owned));
    AutoLaunch::TerminateAutoLaunchTarvikServers();
    EXPECT_EQ(Sent, (std::vector<SentSignal>{
                        {lateLauncher, SIGTERM}, {server, SIGUSR2}, {slowLauncher, SIGKILL}}));
    std::filesystem::remove(InfoPath(record));
}

// A launcher that cannot be executed, or that ends at once, ends the start's wait when it ends,
// and an exec failure says why in the details.
TEST_F(AutoLaunchReport, ALaunchThatEndsAtOnceEndsTheWaitAndSaysWhy) {
    struct Case {
        const char* Name;
        const char* Text;
        mode_t Mode;
        const char* Reason;  // after "<launcher path>: "; none for a launcher that ran
    };
    const Case cases[] = {
        {"not-executable", "#!/bin/sh\nexit 0\n", 0644, "Permission denied"},
        {"missing-interpreter", "#!/no/such/shell\nexit 0\n", 0755, "No such file or directory"},
        {"quits", "#!/bin/sh\necho giving up >&2\nexit 3\n", 0755, nullptr},
    };
    // Generous: each launch ends long before, and a wait that ran out fails the test below.
    AutoLaunch::testing::SetWaitLimit(std::chrono::seconds(10));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        AddScript(c.Name, c.Text, c.Mode);
        TAutoLaunchTarvikServer record;
        Configure(record, c.Name);
        LaunchEnds = 0;
        Waits.clear();
        EXPECT_FALSE(record.Start());
        EXPECT_EQ(record.GetLastError(), "Unable to start TarvikServer: My Mac");
        EXPECT_EQ(LaunchEnds, 1);
        EXPECT_EQ(Waits, (std::vector<EndedWait>{{true, false}}));
        const std::string expected = c.Reason != nullptr
                                         ? (FInstall / c.Name).string() + ": " + c.Reason
                                         : std::string("giving up");
        EXPECT_EQ(record.GetErrorOutput(), expected);
        EXPECT_EQ(record.State(), TServerState::NeverStarted);
    }
}

long OpenDescriptorCount() {
    long count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        count += entry.path().empty() ? 0 : 1;
    }
    return count;
}

// Out of descriptors, a start fails with the reason and leaves the program the descriptors it
// needs to go on. In a child, whose lowered limit touches nothing else.
TEST_F(AutoLaunchReport, AStartWithoutDescriptorsFailsAndLeavesTheProgramSome) {
    AddLauncher("tarvikserver_launcher_linger");
    const auto startUntilRefused = [&] {
        const auto allowed = static_cast<rlim_t>(OpenDescriptorCount() + 60);
        const rlimit few{allowed, allowed};
        setrlimit(RLIMIT_NOFILE, &few);
        std::vector<std::unique_ptr<TAutoLaunchTarvikServer>> records;
        std::string message;
        bool allStarted = true;
        while (message.empty() && records.size() < 60) {
            records.push_back(std::make_unique<TAutoLaunchTarvikServer>());
            Configure(*records.back(), "tarvikserver_launcher_linger");
            message = RaisedMessage([&] { allStarted = records.back()->Start() && allStarted; });
        }
        std::vector<posix::UniqueFd> spare;
        for (int i = 0; i < 16; ++i) {
            spare.emplace_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
        }
        const bool spareLeft = std::all_of(spare.begin(), spare.end(),
                                           [](const posix::UniqueFd& fd) { return fd.IsOpen(); });
        const std::string reason =
            "(Error " + std::to_string(EMFILE) + ": " + std::strerror(EMFILE) + ")";
        const bool held = allStarted && records.size() > 2 && spareLeft &&
                          message.find(reason) != std::string::npos;
        std::fprintf(stderr, "%zu starts, spare left %d: %s\n", records.size(), spareLeft,
                     message.c_str());
        std::_Exit(held ? 0 : 1);  // the launchers end with this process
    };
    EXPECT_EXIT(startUntilRefused(), ::testing::ExitedWithCode(0), "");
}

// Real servers: launched by the build's launchers and checked through their command lines.
class AutoLaunchReportServer : public ServerTest {
  protected:
    void Configure(TAutoLaunchTarvikServer& record) {
        record.SetName("My Mac");
        record.SetLauncher("tarvikserver_launcher");
        record.SetPort(0);
        record.SetScratchDir(FScratch.path().string());
    }
    TempDir FScratch{"registry-report-server"};
};

// Killed outright and started again at once, before anything reaped it: each start learns its
// own new server, never the killed one named by the file it left.
TEST_F(AutoLaunchReportServer, AKilledServerStartedAgainAtOnceIsReplacedByTheNewOne) {
    TAutoLaunchTarvikServer record;
    Configure(record);
    ASSERT_TRUE(record.Start()) << record.GetLastError();
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        std::unique_ptr<PinnedProcess> killed;
        ASSERT_TRUE(PinServerOf(record, killed));
        killed->Kill();
        ASSERT_TRUE(record.Start()) << record.GetLastError();
        ASSERT_NE(record.GetPid(), killed->Pid());
        EXPECT_EQ(ChildrenOf(Peer::TerminalPid(record)), std::vector<int>{record.GetPid()});
        EXPECT_EQ(record.State(), TServerState::Running);
    }
    const PinnedProcess last(record.GetPid());
    record.Stop(true);
    EXPECT_TRUE(Eventually([&] { return last.Ended(); }, kEndLimit))
        << "the stopped server " << last.Pid() << " did not end";
}

// A cleaner deleted the running server's file: the record holds the server, which still runs
// and is stopped by Stop.
TEST_F(AutoLaunchReportServer, AServerWhoseFileWasDeletedRunsAndIsStopped) {
    TAutoLaunchTarvikServer record;
    Configure(record);
    ASSERT_TRUE(record.Start()) << record.GetLastError();
    const PinnedProcess server(record.GetPid());
    const int launcher = Peer::TerminalPid(record);
    std::filesystem::remove(InfoPath(record));
    EXPECT_EQ(record.State(), TServerState::Running);
    EXPECT_TRUE(record.GetStarted());
    record.Stop(true);
    // The launcher is killed unless it has ended with its server already.
    ASSERT_FALSE(Sent.empty());
    EXPECT_EQ(Sent.front(), (SentSignal{server.Pid(), SIGUSR2}));
    const std::vector<SentSignal> killed{{launcher, SIGKILL}};
    EXPECT_EQ(std::vector<SentSignal>(Sent.begin() + 1, Sent.end()),
              Sent.size() == 1 ? std::vector<SentSignal>{} : killed);
    EXPECT_TRUE(server.Ended());
    EXPECT_EQ(record.State(), TServerState::NotRunning);
}

// The program killed outright: its launcher is told to end and ends its server. The program
// here is a child of the test that starts a server and then waits to be killed.
TEST_F(AutoLaunchReportServer, NoServerOutlivesTheProgramThatStartedIt) {
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    TAutoLaunchTarvikServer record;
    Configure(record);
    const std::string id = record.GetAutoLaunchId();
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        const int pid = record.Start() ? record.GetPid() : -1;
        (void)!write(report[1], &pid, sizeof pid);
        for (;;) {
            pause();
        }
    }
    close(report[1]);
    int pid = -1;
    // Bounded: a start that hangs in the program fails the test instead of holding it.
    pollfd answer{report[0], POLLIN, 0};
    const bool reported = poll(&answer, 1, static_cast<int>((kLongWait + kEndLimit).count())) > 0 &&
                          read(report[0], &pid, sizeof pid) == sizeof pid;
    close(report[0]);
    std::unique_ptr<PinnedProcess> server;
    if (reported && pid > 0) {
        server = std::make_unique<PinnedProcess>(pid);
    }
    // Our own: its command line names the record's id.
    const std::string command = posix::ReadProcFile(pid, "cmdline").value_or("");
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    ASSERT_TRUE(server) << "the program reported no started server within "
                        << (kLongWait + kEndLimit).count() << " ms";
    ASSERT_NE(command.find("-autolaunchid=" + id), std::string::npos) << command;
    EXPECT_TRUE(Eventually([&] { return server->Ended(); }, std::chrono::seconds(10)))
        << "the server " << pid << " still runs";
    server->Signal(SIGTERM);  // should it have outlived the program, it does not outlive the test
}

// The killed server's id given to another process before the start: the start learns its new
// server, and neither it nor Stop signals the holder of the old id.
TEST_F(AutoLaunchReportServer, AProcessGivenTheKilledServersIdIsNeverSignalled) {
    if (!test_support::InPrivatePidNamespace()) {
        test_support::RerunInPrivatePidNamespace();  // where the id can be given again
        return;
    }
    TAutoLaunchTarvikServer record;
    Configure(record);
    ASSERT_TRUE(record.Start()) << record.GetLastError();
    std::unique_ptr<PinnedProcess> killed;
    ASSERT_TRUE(PinServerOf(record, killed));
    const PinnedProcess launcher(Peer::TerminalPid(record));
    killed->Kill();
    // The launcher reaps its server and ends: the id is free.
    ASSERT_TRUE(Eventually([&] { return launcher.Ended(); }, kEndLimit))
        << "the launcher " << launcher.Pid() << " did not end with its server";
    const std::unique_ptr<WaitingProcess> holder = WaitingProcessWithPid(killed->Pid());
    ASSERT_TRUE(holder) << "no new process was given the id " << killed->Pid();

    Sent.clear();
    ASSERT_TRUE(record.Start()) << record.GetLastError();
    const int server = record.GetPid();
    record.Stop(true);
    EXPECT_GT(server, 0);
    EXPECT_NE(server, killed->Pid());
    for (const SentSignal& sent : Sent) {
        EXPECT_NE(sent.Pid, holder->Pid())
            << "the holder of the killed server's id got " << sent.Signal;
    }
}

}  // namespace
}  // namespace registry_test
