// The whole program on Qt's offscreen platform: where errors that leave a handler end up, and
// what a termination signal leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "AutoLaunch.h"
#include "AutoLaunchTesting.h"
#include "InstanceLock.h"
#include "ManagerStrings.h"
#include "TarvikServerManagerProgram.h"
#include "TarvikServerPopup.h"
#include "support/Descendants.h"
#include "support/Files.h"
#include "support/OwnServer.h"
#include "support/PinnedProcess.h"
#include "support/QtWidgets.h"
#include "support/ReportingLauncher.h"
#include "support/ReservedPort.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/Wait.h"
#include "ui/ErrorReport.h"

namespace {

using tarvik::shell::TMainForm;

// An empty value counts as unset, because SetUp appends "/" and would otherwise turn it into the
// root folder. The throw comes either from building the Sysroot member or from a test's own code,
// and gtest reports it as a failure of that test.
std::string BuildFolder(const char* Variable) {
    const char* value = std::getenv(Variable);
    if (value == nullptr || *value == '\0') {
        throw std::runtime_error(std::string(Variable) + " is not set");
    }
    return value;
}

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        AutoLaunch::InitializeAutoLaunch();
        AutoLaunch::testing::SetInstallDirOverride(BuildFolder("TOOLS_BIN_DIR") + "/");
        AutoLaunch::testing::SetWaitLimit(test_support::kStartLimit);
    }
    void TearDown() override {
        AutoLaunch::testing::SetInstallDirOverride("");
        AutoLaunch::testing::RestoreDefaultWaitLimit();
    }

    // The program's run, ended with a failure when AfterStart's steps do not end it in time.
    int Run(const std::function<void(TMainForm&)>& AfterStart) {
        return tarvik::shell::RunTarvikServerManager(Argc, Argv, [&AfterStart](TMainForm& Form) {
            new test_support::EventLoopLimit("the test's steps", test_support::kEndLimit,
                                             QCoreApplication::instance());
            AfterStart(Form);
        });
    }

    // A start that ends at once if it gets as far as its event loop: its status, whether it got
    // there, and what it said on standard error.
    struct TStartAttempt {
        int Status = -1;
        bool Started = false;
        std::string Said;
    };
    TStartAttempt TryStart() {
        TStartAttempt attempt;
        ::testing::internal::CaptureStderr();
        attempt.Status = Run([&attempt](TMainForm&) {
            attempt.Started = true;
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        });
        attempt.Said = ::testing::internal::GetCapturedStderr();
        return attempt;
    }

    // First, so that it ends last.
    test_support::SubreaperScope Descendants;
    test_support::TempDir Root{"shell-program"};
    test_support::ScopedEnv Home{"HOME", Root.path().string()};
    test_support::ScopedEnv Sysroot{"TARVIK_SYSROOT", BuildFolder("TOOLS_SYSROOT_DIR")};
    // The instance lock lies here, apart from other tests and from a desktop session.
    test_support::ScopedEnv Runtime{"XDG_RUNTIME_DIR", Root.path().string()};
    // No session bus: with a DISPLAY, libdbus would otherwise try to start one for it.
    test_support::ScopedEnv Bus{"DBUS_SESSION_BUS_ADDRESS",
                                "unix:path=" + Root.path().string() + "/no-bus"};
    int Argc = 1;
    char Name[16] = "TarvikServer";
    char* Argv[2] = {Name, nullptr};
};

TEST_F(ProgramTest, AnErrorLeavingAHandlerIsShownAndTheProgramGoesOn) {
    std::string shown;
    // Starts at a value other than the expected one, so PlainText can only have come from the box.
    Qt::TextFormat format = Qt::AutoText;
    const int status = Run([&shown, &format](TMainForm& Form) {
        test_support::WhenModalShown<QMessageBox>([&shown, &format, &Form](QMessageBox& Box) {
            shown = Box.text().toStdString();
            format = Box.textFormat();
            Box.accept();
            // Closing is queued, not called here, so that the box's own modal loop can return
            // first.
            QTimer::singleShot(0, [&Form] { Form.Close(); });
        });
        // The watcher for the box is armed before this error is queued: the box blocks in its
        // modal loop, and only a timer already running can reach it there.
        QTimer::singleShot(0, [] {
            tarvik::ui::GuardEventHandler([] {
                throw AutoLaunch::EAutoLaunchError("Cannot read file '<b>x</b>' (Error 5)");
            });
        });
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(shown, "Cannot read file '<b>x</b>' (Error 5)");
    EXPECT_EQ(format, Qt::PlainText);  // a name is shown as typed, not as markup
}

// Opens the status menu as the tray does: its aboutToShow runs the menu's update.
void OpenStatusMenu() {
    // The menu is recognised by one of its entries, since other menus may be top-level widgets
    // too.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* menu = qobject_cast<QMenu*>(widget);
        if (menu == nullptr) {
            continue;
        }
        for (const QAction* action : menu->actions()) {
            if (action->text() == "Add Server...") {
                menu->popup(QPoint(0, 0));
                return;
            }
        }
    }
    ADD_FAILURE() << "no status menu";
}

// A socket where the info file belongs: it exists, yet nobody can open it, root included.
int SocketAt(const std::string& Path) {
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy writes no terminator; the zeroed address and the byte held back supply it. The path
    // must fit in 107 bytes on Linux, as a longer one would be cut and the socket bound under
    // another name.
    Path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << Path;
    // The caller closes the descriptor. Closing does not remove the socket's file, which has to be
    // deleted separately.
    return fd;
}

// A process id line ("pid", "ppid") of a running server's info file.
int IdInInfoFile(const std::string& Path, const std::string& Key = "pid") {
    std::istringstream lines(test_support::ReadFile(Path));
    for (std::string line; std::getline(lines, line);) {
        // Matches at position 0 only, so the key "pid" does not hit the line "ppid=12". For
        // "pid=4711" the number starts at offset 3 + 1 = 4.
        if (line.rfind(Key + "=", 0) == 0) {
            return std::atoi(line.c_str() + Key.size() + 1);
        }
    }
    return -1;
}

TEST_F(ProgramTest, AnUnreadableInfoFileIsShownWhenTheMenuOpensAndTheProgramGoesOn) {
    std::string infoPath;
    std::vector<std::string> shown;
    bool openedAgain = false;
    int socketFd = -1;
    // Its file names no process yet, so the menu's opening reads it again.
    const test_support::TempDir install("shell-program-install");
    test_support::WriteReportingLauncher(install / "tarvikserver_launcher");
    AutoLaunch::testing::SetInstallDirOverride(install.path().string() + "/");
    const int status = Run([&](TMainForm& Form) {
        auto record = std::make_unique<AutoLaunch::TAutoLaunchTarvikServer>();
        record->SetName("Unreadable");
        record->SetLauncher("tarvikserver_launcher");
        record->SetScratchDir((Root.path() / "s").string());
        // A started server whose file turns into something that cannot be read.
        ASSERT_TRUE(record->Start()) << record->GetLastError();
        // Taken while the record is still here; it is moved into the list below.
        infoPath =
            AutoLaunch::FormAutoLaunchPath(record->GetScratchDir(), record->GetAutoLaunchId());
        // bind fails on a path that exists, so the launcher's file has to go first.
        std::filesystem::remove(infoPath);
        socketFd = SocketAt(infoPath);
        AutoLaunch::AddAutoLaunchTarvikServer("Unreadable", std::move(record));
        Form.AddServerItem("Unreadable", 1);
        test_support::WhenModalShown<QMessageBox>([&](QMessageBox& Box) {
            shown.push_back(Box.text().toStdString());
            Box.accept();
            // Once the file is gone the menu opens without complaint.
            QTimer::singleShot(0, [&] {
                std::filesystem::remove(infoPath);
                OpenStatusMenu();
                // Reached only when opening the menu returns. The watcher above acts once, so a
                // second box would stay open and hold up this line.
                openedAgain = true;
                QTimer::singleShot(0, [&Form] { Form.Close(); });
            });
        });
        QTimer::singleShot(0, [] { OpenStatusMenu(); });
    });
    close(socketFd);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(openedAgain);
    ASSERT_EQ(shown.size(), 1u);
    // On Linux, opening a socket's file fails with ENXIO whatever the permissions, so the text is
    // the same for every user.
    EXPECT_EQ(shown[0], "Cannot read file '" + infoPath + "' (Error " + std::to_string(ENXIO) +
                            ": " + std::strerror(ENXIO) + ")");
}

// One instance per user and display: the second one says so and ends at once, with status 0.
TEST_F(ProgramTest, ASecondInstanceForTheSameUserAndDisplaySaysSoAndEnds) {
    const test_support::ScopedEnv display{"DISPLAY", ":97"};
    tarvik::shell::TInstanceLock first;
    std::string message;
    ASSERT_EQ(first.Acquire(tarvik::shell::InstanceLockPath(), message),
              tarvik::shell::TInstanceLock::TResult::Acquired)
        << message;
    const TStartAttempt attempt = TryStart();
    EXPECT_EQ(attempt.Status, 0);
    EXPECT_FALSE(attempt.Started);
    EXPECT_EQ(attempt.Said, std::string(ManagerStrings::SAlreadyRunning) + "\n");
}

// The lock is the kernel's: a killed instance leaves none behind, and each display has its own.
TEST_F(ProgramTest, AKilledInstanceDoesNotBlockTheNextAndDisplaysAreApart) {
    const auto lockOf = [](const char* Display) {
        const test_support::ScopedEnv display{"DISPLAY", Display};
        return tarvik::shell::InstanceLockPath();
    };
    const auto probe = [](const std::string& Path) {
        tarvik::shell::TInstanceLock lock;
        std::string message;
        return lock.Acquire(Path, message);
    };
    using TResult = tarvik::shell::TInstanceLock::TResult;
    const std::string program = BuildFolder("TOOLS_BIN_DIR") + "/TarvikServerManager";
    const test_support::ScopedEnv platform{"QT_QPA_PLATFORM", "offscreen"};
    const test_support::ScopedEnv display{"DISPLAY", ":98"};
    char* const arguments[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, arguments, environ), 0);
    const test_support::PinnedProcess instance(pid);

    const bool held = test_support::Eventually(
        [&] { return probe(lockOf(":98")) == TResult::HeldElsewhere || instance.Ended(); },
        test_support::kEndLimit);
    EXPECT_TRUE(held && !instance.Ended()) << "the instance did not take its lock";
    EXPECT_EQ(probe(lockOf(":99")), TResult::Acquired);
    EXPECT_EQ(probe(lockOf(":98.0")), TResult::HeldElsewhere) << "the same display";

    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(probe(lockOf(":98")), TResult::Acquired);
}

// What a run of the built program wrote and how it ended.
struct TProgramRun {
    int Status = -1;  // -1: it did not end in time and was killed
    std::string Out;
    std::string Err;
};

// Runs the built program with Arguments in the test's environment, its output in Folder; bounded
// by the wait limit.
TProgramRun RunProgram(const std::vector<std::string>& Arguments,
                       const std::filesystem::path& Folder) {
    const std::string program = BuildFolder("TOOLS_BIN_DIR") + "/TarvikServerManager";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : Arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const std::string out = (Folder / "out").string();
    const std::string err = (Folder / "err").string();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    TProgramRun run;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot run " << program;
        return run;
    }
    int status = 0;
    const bool ended =
        test_support::Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program did not end";
    } else {
        run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    run.Out = test_support::ReadFile(out);
    run.Err = test_support::ReadFile(err);
    return run;
}

// The program takes no settings from its command line; it answers two questions, refuses the
// rest, and without a display says so in one line instead of aborting.
TEST_F(ProgramTest, TheCommandLineAnswersAndRefusesWithTheirStatuses) {
    const std::string usage = std::string(ManagerStrings::SUsage) + "\n";
    const std::string noDisplay =
        "TarvikServer Manager needs a graphical display and cannot open one";
    const struct {
        const char* Name;
        std::vector<std::string> Arguments;
        std::optional<std::string> Display;
        int Status;
        std::string Out;
        std::string Err;  // what standard error begins with
    } cases[] = {
        {"help", {"--help"}, ":1", 0, usage + "\n" + ManagerStrings::SHelp, ""},
        {"version", {"--version"}, ":1", 0, std::string(ManagerStrings::SVersion) + "\n", ""},
        {"unknown",
         {"--verbose"},
         ":1",
         2,
         "",
         "TarvikServerManager: unknown argument '--verbose'\n" + usage},
        {"extra",
         {"--help", "me"},
         ":1",
         2,
         "",
         "TarvikServerManager: unknown argument 'me'\n" + usage},
        {"qt's own",
         {"-platform", "offscreen"},
         ":1",
         2,
         "",
         "TarvikServerManager: unknown argument '-platform'\n" + usage},
        {"no display",
         {},
         std::nullopt,
         1,
         "",
         noDisplay + " (DISPLAY=\"\", WAYLAND_DISPLAY=\"\")\n"},
        {"no such display",
         {},
         ":93",
         1,
         "",
         noDisplay + " (DISPLAY=\":93\", WAYLAND_DISPLAY=\"\")\n"},
    };
    const test_support::ScopedEnv platform{"QT_QPA_PLATFORM", std::nullopt};
    const test_support::ScopedEnv wayland{"WAYLAND_DISPLAY", std::nullopt};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name);
        const test_support::ScopedEnv display{"DISPLAY", test.Display};
        const TProgramRun run = RunProgram(test.Arguments, Root.path());
        EXPECT_EQ(run.Status, test.Status);
        EXPECT_EQ(run.Out, test.Out);
        EXPECT_EQ(run.Err, test.Err);
    }
}

// Without XDG_RUNTIME_DIR the lock lies in the user's private folder under TMPDIR. Whatever
// another user put in its place (the folder, or a file, a link or a FIFO where the lock goes)
// is reported, and the program does not start: a lock there says nothing of another instance.
TEST_F(ProgramTest, ALockPlantedByAnotherUserDoesNotGiveASecondInstance) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "planting files of another user needs root";
    }
    constexpr uid_t kOtherUser = 4242;
    const test_support::TempDir temporary("shell-tmp");
    const test_support::ScopedEnv runtime{"XDG_RUNTIME_DIR", std::nullopt};
    const test_support::ScopedEnv tmpdir{"TMPDIR", temporary.path().string()};
    const test_support::ScopedEnv display{"DISPLAY", ":96"};
    const std::filesystem::path folder =
        temporary.path() / ("TarvikServerManager-" + std::to_string(getuid()));
    const std::string lock = tarvik::shell::InstanceLockPath();
    ASSERT_EQ(std::filesystem::path(lock).parent_path(), folder);
    const auto ownFolder = [&] { ASSERT_EQ(mkdir(folder.c_str(), 0700), 0); };
    const struct {
        const char* Name;
        std::function<void()> Plant;
        std::string Said;
    } cases[] = {
        {"the folder",
         [&] {
             ownFolder();
             ASSERT_EQ(chown(folder.c_str(), kOtherUser, kOtherUser), 0);
         },
         "belongs to user 4242"},
        {"a folder others may write",
         [&] {
             ownFolder();
             ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
         },
         "others may use the folder"},
        {"a link as the folder",
         [&] {
             std::filesystem::create_directory(temporary.path() / "elsewhere");
             std::filesystem::create_directory_symlink(temporary.path() / "elsewhere", folder);
         },
         "is a link or no folder"},
        {"the lock file",
         [&] {
             ownFolder();
             test_support::WriteFile(lock, "");
             ASSERT_EQ(chown(lock.c_str(), kOtherUser, kOtherUser), 0);
         },
         "is not a file of this user"},
        {"a link as the lock file",
         [&] {
             ownFolder();
             std::filesystem::create_symlink(temporary.path() / "target", lock);
         },
         "is a link"},
        {"a FIFO as the lock file",
         [&] {
             ownFolder();
             ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0);
         },
         "is not a file of this user"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name);
        std::filesystem::remove_all(folder);
        test.Plant();
        const TStartAttempt attempt = TryStart();
        EXPECT_EQ(attempt.Status, 1);
        EXPECT_FALSE(attempt.Started);
        const std::string& said = attempt.Said;
        EXPECT_EQ(said.rfind(ManagerStrings::Format(ManagerStrings::SNoInstanceLock, {""}), 0), 0u)
            << said;
        EXPECT_NE(said.find(test.Said), std::string::npos) << said;
    }

    // Nothing planted: the program makes the folder for the user alone and takes its lock.
    std::filesystem::remove_all(folder);
    tarvik::shell::TInstanceLock probe;
    std::string message;
    bool heldWhileRunning = false;
    const int status = Run([&](TMainForm&) {
        heldWhileRunning =
            probe.Acquire(lock, message) == tarvik::shell::TInstanceLock::TResult::HeldElsewhere;
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(heldWhileRunning) << message;
    struct stat info {};
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// A stand-in launcher that leaves a process of its own running (its pid in the scratch folder),
// which the program knows nothing of, beside the server it reports.
constexpr char kStrayLauncher[] =
    "/bin/sleep 30 </dev/null >/dev/null 2>&1 &\n"
    "printf '%s\\n' $! > \"$folder/stray.pid\"\n" TEST_SUPPORT_CHILD_SERVER;

// The programs the manager starts do not inherit its lock: with a process that its server left
// running after the program ended, the next start still gets the lock.
TEST_F(ProgramTest, AProcessLeftByAServerDoesNotHoldTheLockAfterTheProgramEnds) {
    const test_support::ScopedEnv display{"DISPLAY", ":95"};
    const test_support::TempDir install("shell-program-stray");
    test_support::WriteLauncher(install / "tarvikserver_launcher", kStrayLauncher);
    AutoLaunch::testing::SetInstallDirOverride(install.path().string() + "/");
    const std::filesystem::path scratch = Root.path() / "stray";
    const int status = Run([&](TMainForm& Form) {
        auto record = std::make_unique<AutoLaunch::TAutoLaunchTarvikServer>();
        record->SetName("Stray");
        record->SetLauncher("tarvikserver_launcher");
        record->SetScratchDir(scratch.string());
        AutoLaunch::AddAutoLaunchTarvikServer("Stray", std::move(record));
        Form.AddServerItem("Stray", 1);
        Form.StartClick(*Form.GetTarvikServerPopup().GetItems(0)->GetItems(TMainForm::siStart));
        QTimer::singleShot(0, [&Form] { Form.Close(); });
    });
    EXPECT_EQ(status, 0);
    const int strayPid = std::atoi(test_support::ReadFile(scratch / "stray.pid").c_str());
    ASSERT_GT(strayPid, 0) << "the launcher did not run";
    const test_support::PinnedProcess stray(strayPid);
    // Its id is only what a file says: signalled only as a process below this one.
    ASSERT_TRUE(test_support::Descendants().count(strayPid) == 1 && !stray.Ended())
        << "process " << strayPid << " is no running stray of this test's launch";

    tarvik::shell::TInstanceLock next;
    std::string message;
    EXPECT_EQ(next.Acquire(tarvik::shell::InstanceLockPath(), message),
              tarvik::shell::TInstanceLock::TResult::Acquired)
        << "the server's stray process holds the lock " << message;
    stray.Kill();
    EXPECT_TRUE(test_support::Eventually([&] { return stray.Ended(); }, test_support::kEndLimit))
        << "the killed stray " << strayPid << " did not end";
}

class ProgramSignalTest : public ProgramTest, public ::testing::WithParamInterface<int> {};

// Right after a start, before the menu opens again: the server and its launcher still end.
TEST_P(ProgramSignalTest, EndsTheProgramAndStopsItsServers) {
    std::unique_ptr<test_support::PinnedProcess> serverProcess;
    std::unique_ptr<test_support::PinnedProcess> launcher;
    const test_support::ReservedPort port;
    const int status = Run([&](TMainForm& Form) {
        auto record = std::make_unique<AutoLaunch::TAutoLaunchTarvikServer>();
        record->SetName("Signalled");
        record->SetLauncher("tarvikserver_launcher");
        record->SetPort(port.Port());
        AutoLaunch::TAutoLaunchTarvikServer& server = *record;
        AutoLaunch::AddAutoLaunchTarvikServer("Signalled", std::move(record));
        Form.AddServerItem("Signalled", 1);
        Form.StartClick(*Form.GetTarvikServerPopup().GetItems(0)->GetItems(TMainForm::siStart));
        const std::string infoPath =
            AutoLaunch::FormAutoLaunchPath(server.GetScratchDir(), server.GetAutoLaunchId());
        if (std::filesystem::exists(infoPath)) {
            EXPECT_TRUE(test_support::PinOwnServer(IdInInfoFile(infoPath), server.GetAutoLaunchId(),
                                                   server.GetScratchDir(), serverProcess));
            launcher =
                std::make_unique<test_support::PinnedProcess>(IdInInfoFile(infoPath, "ppid"));
        }
        QTimer::singleShot(0, [] { raise(GetParam()); });
    });
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(serverProcess && launcher);
    EXPECT_TRUE(test_support::Eventually(
        [&] { return serverProcess->Ended() && launcher->Ended(); }, test_support::kEndLimit))
        << "the server " << serverProcess->Pid() << " and its launcher " << launcher->Pid()
        << " did not both end";
}

// The suffix is the signal's short name, so SIGTERM gives a test ending in "/TERM".
INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& Info) { return std::string(sigabbrev_np(Info.param)); });

}  // namespace
