// Launching a server through a stand-in launcher that records how it was started.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "RegistryTestSupport.h"
#include "posix/posix.h"

namespace registry_test {
namespace {

using AutoLaunch::TAutoLaunchTarvikServer;

std::string RecordLauncherBinary() {
    return TestBinDir() + "/registry_record_launcher";
}

// What the stand-in launcher wrote about its start.
struct LaunchRecord {
    std::vector<std::string> Arguments;
    std::vector<std::string> Environment;
    std::string WorkingDir;
    int Pid = -1;
    std::vector<std::string> Descriptors;  // "<number> <what it refers to>"
};

std::string ReadField(std::istream& in) {
    size_t length = 0;
    in >> length;
    in.get();
    std::string text(length, '\0');
    in.read(text.data(), static_cast<std::streamsize>(length));
    in.get();
    return text;
}

LaunchRecord ReadLaunchRecord(const std::string& path) {
    std::istringstream in(ReadFile(path));
    LaunchRecord record;
    std::string word;
    int count = 0;
    in >> word >> count;
    for (int i = 0; i < count; ++i) {
        record.Arguments.push_back(ReadField(in));
    }
    in >> word >> count;
    for (int i = 0; i < count; ++i) {
        record.Environment.push_back(ReadField(in));
    }
    record.WorkingDir = ReadField(in);
    in >> word >> record.Pid;
    in >> word >> count;
    for (int i = 0; i < count; ++i) {
        record.Descriptors.push_back(ReadField(in));
    }
    return record;
}

// In a death-test child: takes nobody's ids when running as root, so that folder permissions and
// the process limit apply to what follows.
void DropRootPrivileges() {
    constexpr id_t kNobody = 65534;
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
        std::fprintf(stderr, "cannot drop privileges: %s\n", std::strerror(errno));
        std::_Exit(3);
    }
}

// Ends a death-test child: status 0 when the check held, else 1 with what was seen.
[[noreturn]] void ExitChild(bool held, const std::string& seen) {
    if (!held) {
        std::fprintf(stderr, "seen: %s\n", seen.c_str());
    }
    std::_Exit(held ? 0 : 1);
}

// An install folder holding launchers by name, each a link to the stand-in launcher.
class LaunchTest : public RegistryTest {
  protected:
    void SetUp() override {
        RegistryTest::SetUp();
        // A start waits for a launcher process to run; waits meant to run out shorten it.
        AutoLaunch::testing::SetWaitLimit(kLongWait);
    }
    void UseInstallDir(const std::string& folderName) {
        FInstallDir = (FRoot / folderName).string();
        std::filesystem::create_directories(FInstallDir);
        AutoLaunch::testing::SetInstallDirOverride(FInstallDir);
    }
    void AddLauncher(const std::string& name) {
        std::filesystem::create_symlink(RecordLauncherBinary(), FInstallDir + "/" + name);
    }
    void AddScript(const std::string& name, const std::string& text, mode_t mode) {
        WriteFile(FInstallDir + "/" + name, text);
        chmod((FInstallDir + "/" + name).c_str(), mode);
    }
    // Lets a child without root's privileges use the test's folders.
    void OpenFoldersToEveryone() {
        chmod(FRoot.path().c_str(), 0777);
        chmod(FInstallDir.c_str(), 0777);
    }
    LaunchRecord RecordOf(const std::string& launcher) {
        return ReadLaunchRecord(FInstallDir + "/" + launcher + ".record");
    }
    void Configure(TAutoLaunchTarvikServer& record, const std::string& launcher,
                   const std::string& scratchName) {
        record.SetName("My Mac");
        record.SetLauncher(launcher);
        record.SetScratchDir((FRoot / scratchName).string());
    }
    std::string InfoPath(TAutoLaunchTarvikServer& record) {
        return AutoLaunch::FormAutoLaunchPath(record.GetScratchDir(), record.GetAutoLaunchId());
    }
    static void AwaitReaped(int pid) {
        ASSERT_TRUE(
            Eventually([&] { return AutoLaunch::testing::GetChildWaitStatus(pid); }, kEndLimit))
            << "the launcher " << pid << " was not reaped";
    }
    // Waits for the first launcher of this name to end, so that it writes nothing afterwards.
    void AwaitFirstLauncherEnd(const std::string& launcher) {
        const std::string recordPath = FInstallDir + "/" + launcher + ".record";
        ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(recordPath); }))
            << "the launcher wrote no " << recordPath;
        AwaitReaped(RecordOf(launcher).Pid);
    }

    TempDir FRoot{"registry-launch"};
    std::string FInstallDir;
};

struct ArgumentCase {
    const char* Label;
    std::string Name;
    bool Verbose;
    std::string ScratchName;
    std::string InstallName;
    friend void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.Label; }
};

const ArgumentCase kArgumentCases[] = {
    {"Plain", "My Mac", false, "scratch-dir", "install"},
    {"Verbose", "My Mac", true, "scratch-dir", "install"},
    {"SpacesEverywhere", "A  name with spaces ", false, "scratch dir", "install dir"},
    {"Quotes", "Bob's \"Mac\"", false, "dir \"q\" 'x'", "inst \"a\" 'b'"},
    {"UnbalancedQuotesAndLineBreak", "\" -verbose '\nnext", true, "a\"b", "c'd"},
    {"EmptyName", "", false, "scratch-dir", "install"},
};

class AutoLaunchArguments : public LaunchTest,
                            public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(AutoLaunchArguments, LauncherGetsSixArgumentsAnEmptyEnvironmentAndTheInstallFolder) {
    const ArgumentCase& c = GetParam();
    UseInstallDir(c.InstallName);
    AddLauncher("tarvikserver_launcher");
    TAutoLaunchTarvikServer record;
    Configure(record, "tarvikserver_launcher", c.ScratchName);
    record.SetName(c.Name);
    record.SetVerbose(c.Verbose);
    const std::string workingDirBefore = std::filesystem::current_path();

    ASSERT_TRUE(record.Start()) << record.GetLastError();
    EXPECT_TRUE(record.GetStarted());
    EXPECT_EQ(std::filesystem::current_path(), workingDirBefore);

    const LaunchRecord launched = RecordOf("tarvikserver_launcher");
    const std::vector<std::string> expected = {
        FInstallDir + "/tarvikserver_launcher",
        "-port=64211",
        "-autolaunchid=" + record.GetAutoLaunchId(),
        "-scratchdir=\"" + (FRoot / c.ScratchName).string() + "\"",
        c.Verbose ? "-verbose" : "-nooption",
        c.Name,
    };
    EXPECT_EQ(launched.Arguments, expected);
    EXPECT_TRUE(launched.Environment.empty());
    EXPECT_EQ(launched.WorkingDir, std::filesystem::canonical(FInstallDir).string());
}

using AutoLaunchStart = LaunchTest;

// Nothing of the program reaches the launch but its error pipe: standard input and output are
// /dev/null, and no other descriptor is open.
TEST_F(AutoLaunchStart, LauncherHoldsOnlyNullInputAndOutputAndItsErrorPipe) {
    UseInstallDir("install");
    AddLauncher("tarvikserver_launcher");
    const posix::UniqueFd extra(open("/dev/zero", O_RDONLY));  // not close-on-exec
    ASSERT_TRUE(extra.IsOpen());
    TAutoLaunchTarvikServer record;
    Configure(record, "tarvikserver_launcher", "scratch");
    ASSERT_TRUE(record.Start()) << record.GetLastError();
    const std::vector<std::string> descriptors = RecordOf("tarvikserver_launcher").Descriptors;
    ASSERT_EQ(descriptors.size(), 3u) << ::testing::PrintToString(descriptors);
    EXPECT_EQ(descriptors[0], "0 /dev/null");
    EXPECT_EQ(descriptors[1], "1 /dev/null");
    EXPECT_TRUE(descriptors[2].starts_with("2 pipe:")) << descriptors[2];
    AwaitFirstLauncherEnd("tarvikserver_launcher");
    std::filesystem::remove(InfoPath(record));
}

INSTANTIATE_TEST_SUITE_P(Cases, AutoLaunchArguments, ::testing::ValuesIn(kArgumentCases),
                         [](const auto& info) { return std::string(info.param.Label); });

TEST_F(AutoLaunchStart, DefaultScratchFolderIsPassedAbsolute) {
    TempDir home{"registry-test"};
    const ScopedEnv env("HOME", home.path().string());
    UseInstallDir("install");
    AddLauncher("tarvikserver_launcher");
    TAutoLaunchTarvikServer record;
    record.SetName("My Mac");
    record.SetLauncher("tarvikserver_launcher");
    ASSERT_TRUE(record.Start()) << record.GetLastError();
    EXPECT_EQ(RecordOf("tarvikserver_launcher").Arguments.at(3),
              "-scratchdir=\"" + (home / "TarvikServer/scratch-dir").string() + "\"");
    std::filesystem::remove(InfoPath(record));
}

TEST_F(AutoLaunchStart, MissingLauncherFailsWithoutDrawingAnId) {
    UseInstallDir("install");
    TAutoLaunchTarvikServer record;
    Configure(record, "tarvikserver_17.0_launcher", "scratch");
    EXPECT_FALSE(record.Start());
    EXPECT_EQ(record.GetLastError(),
              "Could not find program, '" + FInstallDir + "/tarvikserver_17.0_launcher'");
    EXPECT_FALSE(record.GetStarted());
    EXPECT_EQ(Peer::RawAutoLaunchId(record), "");

    record.SetLauncher("");  // the install folder itself is no program
    EXPECT_FALSE(record.Start());
    EXPECT_EQ(record.GetLastError(), "Could not find program, '" + FInstallDir + "/'");
}

TEST_F(AutoLaunchStart, LauncherThatEndsAtOnceFailsAndIsReaped) {
    UseInstallDir("install");
    AddScript("quits", "#!/bin/sh\necho $$ > \"$0.pid\"\nexit 3\n", 0755);
    AddScript("not-executable", "#!/bin/sh\nexit 0\n", 0644);
    AddLauncher("tarvikserver_launcher");
    TAutoLaunchTarvikServer record;
    Configure(record, "quits", "scratch");

    AutoLaunch::testing::SetWaitLimit(kShortWait);
    EXPECT_FALSE(record.Start());
    EXPECT_EQ(record.GetLastError(), "Unable to start TarvikServer: My Mac");
    EXPECT_FALSE(record.GetStarted());
    // The start gives up after its wait, which a slow script may not even have begun by then.
    const std::string pidPath = FInstallDir + "/quits.pid";
    ASSERT_TRUE(Eventually([&] { return ReadFile(pidPath).ends_with('\n'); }))
        << "the launcher wrote no " << pidPath;
    const int pid = std::stoi(ReadFile(pidPath));
    AwaitReaped(pid);
    const int status = *AutoLaunch::testing::GetChildWaitStatus(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    // No zombie left; asked by wait, since the freed id may already name another process.
    const pid_t waited = waitpid(pid, nullptr, WNOHANG);
    const int waitError = errno;
    EXPECT_TRUE(waited == -1 && waitError == ECHILD) << waited;

    record.SetName("%s %d %% Mac");  // the name is text, never a pattern
    record.SetLauncher("not-executable");
    EXPECT_FALSE(record.Start());
    EXPECT_EQ(record.GetLastError(), "Unable to start TarvikServer: %s %d %% Mac");

    // A later success keeps the message of the failure before it.
    AutoLaunch::testing::SetWaitLimit(kLongWait);
    record.SetLauncher("tarvikserver_launcher");
    EXPECT_TRUE(record.Start());
    EXPECT_TRUE(record.GetStarted());
    EXPECT_EQ(record.GetLastError(), "Unable to start TarvikServer: %s %d %% Mac");
    std::filesystem::remove(InfoPath(record));
}

// A program that runs for weeks launches without end: what it remembers of ended launchers
// stays bounded.
TEST_F(AutoLaunchStart, OnlyTheNewestReapedLaunchersAreRemembered) {
    UseInstallDir("install");
    AddScript("quits", "#!/bin/sh\nexit 0\n", 0755);
    TAutoLaunchTarvikServer record;
    Configure(record, "quits", "scratch");
    AutoLaunch::testing::SetWaitLimit(std::chrono::milliseconds(1));

    constexpr size_t kLaunches = 200;
    for (size_t i = 0; i < kLaunches; ++i) {
        ASSERT_FALSE(record.Start());
    }
    EXPECT_TRUE(Eventually([] { return AutoLaunch::testing::GetRememberedChildCount() <= 150; }))
        << "launchers still remembered: " << AutoLaunch::testing::GetRememberedChildCount();
}

TEST_F(AutoLaunchStart, FailedForkRaisesWithTheCommandTextAndChangesNothing) {
    UseInstallDir("install dir");
    AddLauncher("tarvikserver_launcher");
    OpenFoldersToEveryone();
    TAutoLaunchTarvikServer record;
    Configure(record, "tarvikserver_launcher", "scratch dir");
    record.SetVerbose(true);
    const std::string expected =
        "Unable to execute '\"" + FInstallDir +
        "/tarvikserver_launcher\" -port=64211 -autolaunchid=" + record.GetAutoLaunchId() +
        " -scratchdir=\"" + (FRoot / "scratch dir").string() + "\" -verbose' (Error " +
        std::to_string(EAGAIN) + ")";
    const std::string folder = std::filesystem::current_path();
    const auto startWithoutProcesses = [&] {
        DropRootPrivileges();
        const rlimit noProcesses{0, 0};
        setrlimit(RLIMIT_NPROC, &noProcesses);  // every fork now fails
        std::string message;
        try {
            record.Start();
        } catch (const AutoLaunch::EAutoLaunchError& error) {
            message = error.what();
        }
        ExitChild(message == expected && record.GetLastError().empty() &&
                      !Peer::StartedFlag(record) && std::filesystem::current_path() == folder,
                  message);
    };
    EXPECT_EXIT(startWithoutProcesses(), ::testing::ExitedWithCode(0), "");
}

TEST_F(AutoLaunchStart, LauncherRunsInTheInstallFolderWhenTheManagersFolderIsUnreadable) {
    UseInstallDir("install");
    AddLauncher("tarvikserver_launcher");
    const std::string unreadable = (FRoot / "unreadable").string();
    std::filesystem::create_directory(unreadable);
    chmod(unreadable.c_str(), 0311);
    OpenFoldersToEveryone();
    TAutoLaunchTarvikServer record;
    Configure(record, "tarvikserver_launcher", "scratch");
    const std::string installDir = std::filesystem::canonical(FInstallDir);
    const auto startFromUnreadableFolder = [&] {
        if (chdir(unreadable.c_str()) != 0) {
            ExitChild(false, "no change into " + unreadable);
        }
        DropRootPrivileges();
        const bool started = record.Start();
        const std::string launchedIn = RecordOf("tarvikserver_launcher").WorkingDir;
        ExitChild(
            started && launchedIn == installDir && std::filesystem::current_path() == unreadable,
            launchedIn + " " + record.GetLastError());
    };
    EXPECT_EXIT(startFromUnreadableFolder(), ::testing::ExitedWithCode(0), "");
}

TEST_F(AutoLaunchStart, WaitsSeeTheFileComeAndGo) {
    AutoLaunch::testing::SetWaitLimit(kShortWait);
    TAutoLaunchTarvikServer record;
    record.SetScratchDir((FRoot / "scratch").string());
    EXPECT_FALSE(Peer::WaitUntilStarted(record));
    EXPECT_TRUE(Peer::WaitUntilTerminated(record));
    WriteFile(InfoPath(record), "");
    EXPECT_TRUE(Peer::WaitUntilStarted(record));
    EXPECT_FALSE(Peer::WaitUntilTerminated(record));
    EXPECT_FALSE(record.GetStarted());  // the file alone does not make a start
    std::filesystem::remove(InfoPath(record));
}

TEST_F(AutoLaunchStart, StopAndResetOfANeverStartedRecordSendNothing) {
    TAutoLaunchTarvikServer record;
    record.Reset();
    record.Stop(false);
    record.Stop(true);
    EXPECT_EQ(record.GetPid(), -1);
    EXPECT_TRUE(Sent.empty());
}

// The launcher names itself as its server: no child of the launcher, so no report of the launch.
// The start ends when the launcher does, and nothing is signalled.
TEST_F(AutoLaunchStart, ALauncherNamingItselfAsServerIsNoReport) {
    UseInstallDir("install");
    AddLauncher("tarvikserver_launcher_selfpid");
    TAutoLaunchTarvikServer record;
    Configure(record, "tarvikserver_launcher_selfpid", "scratch");
    EXPECT_FALSE(record.Start());
    EXPECT_EQ(record.GetLastError(), "Unable to start TarvikServer: My Mac");
    EXPECT_TRUE(std::filesystem::exists(InfoPath(record)));
    EXPECT_FALSE(record.IsBusy());
    EXPECT_EQ(record.GetPid(), -1);
    record.Reset();
    record.Stop(false);
    EXPECT_TRUE(Sent.empty());
    std::filesystem::remove(InfoPath(record));
}

// A file of the launch without a usable server id (none, 0 and below, the program's own) keeps
// the record busy and names nothing to signal; the program's end asks the launcher, its own
// child, to end.
TEST_F(AutoLaunchStart, AReportWithoutUsableIdsIsBusyAndTheEndTerminatesItsLauncher) {
    const std::string own = std::to_string(getpid());
    const std::pair<const char*, std::string> cases[] = {
        {"Zero", "pid=0\nppid=" + own + "\n"},
        {"TheProgramsOwn", "pid=" + own + "\nppid=" + own + "\n"},
        {"Negative", "pid=-5\nppid=-1\n"},
        {"Garbage", "pid=12abc\n"},
        {"OutOfRange", "pid=99999999999\n"},
        {"None", "version=record\n"},
    };
    UseInstallDir("install");
    AddLauncher("tarvikserver_launcher_busy");
    for (const auto& [label, ids] : cases) {
        SCOPED_TRACE(label);
        WriteFile(FInstallDir + "/tarvikserver_launcher_busy.ids", ids);
        auto owned = std::make_unique<TAutoLaunchTarvikServer>();
        TAutoLaunchTarvikServer& record = *owned;
        Configure(record, "tarvikserver_launcher_busy", label);
        ASSERT_TRUE(record.Start()) << record.GetLastError();
        EXPECT_TRUE(record.IsBusy());
        EXPECT_EQ(record.State(), AutoLaunch::TServerState::Busy);
        EXPECT_EQ(record.GetPid(), -1);
        const int launcher = RecordOf("tarvikserver_launcher_busy").Pid;
        record.Reset();
        EXPECT_TRUE(Sent.empty());

        AutoLaunch::AddAutoLaunchTarvikServer(label, std::move(owned));
        AutoLaunch::TerminateAutoLaunchTarvikServers();
        ASSERT_EQ(Sent, (std::vector<SentSignal>{{launcher, SIGTERM}}));
        ASSERT_TRUE(Eventually([&] { return AutoLaunch::testing::GetChildWaitStatus(launcher); },
                               std::chrono::seconds(10)))
            << "the launcher " << launcher << " did not end on SIGTERM";
        const int status = *AutoLaunch::testing::GetChildWaitStatus(launcher);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        std::filesystem::remove(InfoPath(record));
        AutoLaunch::RemoveAutoLaunchTarvikServer(label);
        Sent.clear();
    }
}

TEST_F(AutoLaunchStart, StopWithWaitKillsTheParentOnceTheWaitLimitHasPassed) {
    UseInstallDir("install");
    AddLauncher("tarvikserver_launcher_linger");
    TAutoLaunchTarvikServer record;
    Configure(record, "tarvikserver_launcher_linger", "scratch");
    ASSERT_TRUE(record.Start()) << record.GetLastError();
    EXPECT_FALSE(record.IsBusy());
    const int server = record.GetPid();
    std::unique_ptr<PinnedProcess> serverProcess;  // runs until killed below, or for 20 seconds
    ASSERT_TRUE(PinServerOf(record, serverProcess));
    const int launcher = RecordOf("tarvikserver_launcher_linger").Pid;
    ASSERT_EQ(Peer::TerminalPid(record), launcher);

    AutoLaunch::testing::SetWaitLimit(kShortWait);
    Steps.clear();
    const auto stopBegan = std::chrono::steady_clock::now();
    record.Stop(true);  // the server ignores the request and keeps its file
    EXPECT_GE(std::chrono::steady_clock::now() - stopBegan, kShortWait);
    // The kill comes only once the wait has ended.
    EXPECT_EQ(Steps, (std::vector<std::string>{SignalStep(server, SIGUSR2), WaitStep(false, false),
                                               SignalStep(launcher, SIGKILL)}));
    AwaitReaped(launcher);
    const int status = *AutoLaunch::testing::GetChildWaitStatus(launcher);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // The stand-in server ends with its launcher; its file stays, but the record follows it.
    EXPECT_TRUE(Eventually([&] { return serverProcess->Ended(); }, kEndLimit))
        << "the server " << server << " did not end with its launcher";
    EXPECT_TRUE(std::filesystem::exists(InfoPath(record)));
    EXPECT_FALSE(record.GetStarted());
    std::filesystem::remove(InfoPath(record));
}

TEST_F(AutoLaunchStart, NewStartForgetsAnEndedServerAndItsFile) {
    UseInstallDir("install");
    AddLauncher("tarvikserver_launcher_linger");
    AddLauncher("tarvikserver_launcher");
    TAutoLaunchTarvikServer record;
    Configure(record, "missing", "scratch");
    EXPECT_FALSE(record.Start());
    const std::string failure = record.GetLastError();

    // The start reads the ids at once; the server that they name then ends, leaving its file.
    record.SetLauncher("tarvikserver_launcher_linger");
    ASSERT_TRUE(record.Start());
    const int pid = record.GetPid();
    const int launcher = RecordOf("tarvikserver_launcher_linger").Pid;
    ASSERT_GT(pid, 0);
    ASSERT_EQ(Peer::TerminalPid(record), launcher);
    std::unique_ptr<PinnedProcess> server;
    ASSERT_TRUE(PinServerOf(record, server));
    server->Kill();
    AwaitReaped(launcher);  // the launcher ends with its server
    Peer::SetReportedTexts(record, "1.0", "10.0.0.5", "key");
    EXPECT_FALSE(record.GetStarted());

    // A start that cannot find its launcher changes nothing but the message.
    record.SetLauncher("missing");
    EXPECT_FALSE(record.Start());
    EXPECT_EQ(record.GetLastError(), "Could not find program, '" + FInstallDir + "/missing'");
    EXPECT_EQ(record.GetPid(), pid);
    EXPECT_EQ(Peer::TerminalPid(record), launcher);
    EXPECT_EQ(record.GetVersion(), "1.0");
    EXPECT_EQ(Peer::PassKey(record), "key");

    // A start that launches forgets the ended server's ids and removes its file, so it waits for
    // the new launcher's file (a version line only). What that one does not report stays.
    record.SetLauncher("tarvikserver_launcher");
    ASSERT_TRUE(record.Start());
    EXPECT_EQ(record.GetPid(), -1);
    EXPECT_EQ(Peer::TerminalPid(record), -1);
    EXPECT_EQ(record.GetVersion(), "record");
    EXPECT_EQ(record.GetIPAddress(), "10.0.0.5");
    EXPECT_EQ(Peer::PassKey(record), "key");
    EXPECT_TRUE(record.IsBusy());
    EXPECT_EQ(record.GetLastError(), failure);
    AwaitFirstLauncherEnd("tarvikserver_launcher");
    std::filesystem::remove(InfoPath(record));
}

// A launch's standard error is kept bounded, and the last lines are what a failure shows.
TEST_F(AutoLaunchStart, TheLastLinesOfTheLaunchsStandardErrorAreKept) {
    UseInstallDir("install");
    AddScript("chatty_launcher",
              "#!/bin/sh\ni=0\nwhile [ $i -lt 3000 ]; do echo \"line $i\" >&2; i=$((i+1)); done\n",
              0755);
    AutoLaunch::testing::SetWaitLimit(kShortWait);
    TAutoLaunchTarvikServer record;
    Configure(record, "chatty_launcher", "scratch");
    EXPECT_FALSE(record.Start());
    std::string expected;
    for (int i = 2990; i < 3000; ++i) {
        expected += (expected.empty() ? "" : "\n") + std::string("line ") + std::to_string(i);
    }
    EXPECT_TRUE(Eventually([&] { return record.GetErrorOutput() == expected; }, kEndLimit))
        << "the launcher's last lines did not arrive: " << record.GetErrorOutput();
}

}  // namespace
}  // namespace registry_test
