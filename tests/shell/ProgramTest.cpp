// The whole program on Qt's offscreen platform: where errors that leave a handler end up, and
// what a termination signal leaves behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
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
#include <memory>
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
        AutoLaunch::testing::SetWaitLimit(std::chrono::seconds(10));
    }

    // The program's run, ended with a failure when AfterStart's steps do not end it in time.
    int Run(const std::function<void(TMainForm&)>& AfterStart) {
        return tarvik::shell::RunTarvikServerManager(Argc, Argv, [&AfterStart](TMainForm& Form) {
            new test_support::EventLoopLimit("the test's steps", test_support::kEndLimit,
                                             QCoreApplication::instance());
            AfterStart(Form);
        });
    }

    // First, so that it ends last.
    test_support::SubreaperScope Descendants;
    test_support::TempDir Root{"shell-program"};
    test_support::ScopedEnv Home{"HOME", Root.path().string()};
    test_support::ScopedEnv Sysroot{"TARVIK_SYSROOT", BuildFolder("TOOLS_SYSROOT_DIR")};
    // The instance lock lies here, apart from other tests and from a desktop session.
    test_support::ScopedEnv Runtime{"XDG_RUNTIME_DIR", Root.path().string()};
    int Argc = 1;
    char Name[16] = "TarvikServer";
    char* Argv[2] = {Name, nullptr};
};

TEST_F(ProgramTest, AnErrorLeavingAHandlerIsShownAndTheProgramGoesOn) {
    std::string shown;
    Qt::TextFormat format = Qt::AutoText;
    const int status = Run([&shown, &format](TMainForm& Form) {
        test_support::WhenModalShown<QMessageBox>([&shown, &format, &Form](QMessageBox& Box) {
            shown = Box.text().toStdString();
            format = Box.textFormat();
            Box.accept();
            QTimer::singleShot(0, [&Form] { Form.Close(); });
        });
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
    Path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << Path;
    return fd;
}

// A process id line ("pid", "ppid") of a running server's info file.
int IdInInfoFile(const std::string& Path, const std::string& Key = "pid") {
    std::istringstream lines(test_support::ReadFile(Path));
    for (std::string line; std::getline(lines, line);) {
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
        infoPath =
            AutoLaunch::FormAutoLaunchPath(record->GetScratchDir(), record->GetAutoLaunchId());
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
    bool started = false;

    ::testing::internal::CaptureStderr();
    const int status = Run([&started](TMainForm&) {
        started = true;
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    });
    const std::string said = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(status, 0);
    EXPECT_FALSE(started);
    EXPECT_EQ(said, std::string(ManagerStrings::SAlreadyRunning) + "\n");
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

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& Info) { return std::string(sigabbrev_np(Info.param)); });

}  // namespace
