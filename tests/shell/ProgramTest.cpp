// The whole program on Qt's offscreen platform: where errors that leave a handler end up, and
// what a termination signal leaves behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <QMessageBox>
#include <QTimer>
#include <memory>
#include <string>

#include "AutoLaunch.h"
#include "AutoLaunchTesting.h"
#include "TarvikServerManagerProgram.h"
#include "TarvikServerPopup.h"
#include "support/PinnedProcess.h"
#include "support/QtWidgets.h"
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
        AutoLaunch::testing::SetWaitLimit(test_support::kWaitLimit);
    }
    void TearDown() override {
        AutoLaunch::testing::SetInstallDirOverride("");
        AutoLaunch::testing::SetWaitLimit(std::chrono::seconds(10));
    }

    int Run(const std::function<void(TMainForm&)>& AfterStart) {
        return tarvik::shell::RunTarvikServerManager(Argc, Argv, AfterStart);
    }

    test_support::TempDir Root{"shell-program"};
    test_support::ScopedEnv Home{"HOME", Root.path().string()};
    test_support::ScopedEnv Sysroot{"TARVIK_SYSROOT", BuildFolder("TOOLS_SYSROOT_DIR")};
    int Argc = 1;
    char Name[16] = "TarvikServer";
    char* Argv[2] = {Name, nullptr};
};

TEST_F(ProgramTest, AnErrorLeavingAHandlerIsShownAndTheProgramGoesOn) {
    std::string shown;
    const int status = Run([&shown](TMainForm& Form) {
        test_support::WhenModalShown<QMessageBox>([&shown, &Form](QMessageBox& Box) {
            shown = Box.text().toStdString();
            Box.accept();
            QTimer::singleShot(0, [&Form] { Form.Close(); });
        });
        QTimer::singleShot(0, [] {
            tarvik::ui::GuardEventHandler(
                [] { throw AutoLaunch::EAutoLaunchError("Cannot read file 'x' (Error 5)"); });
        });
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(shown, "Cannot read file 'x' (Error 5)");
}

class ProgramSignalTest : public ProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(ProgramSignalTest, EndsTheProgramAndStopsItsServers) {
    int pid = -1;
    const test_support::ReservedPort port;
    const int status = Run([&pid, &port](TMainForm& Form) {
        auto record = std::make_unique<AutoLaunch::TAutoLaunchTarvikServer>();
        record->SetName("Signalled");
        record->SetLauncher("tarvikserver_launcher");
        record->SetPort(port.Port());
        AutoLaunch::TAutoLaunchTarvikServer& server = *record;
        AutoLaunch::AddAutoLaunchTarvikServer("Signalled", std::move(record));
        Form.AddServerItem("Signalled", 1);
        // As opening the menu does: the started server's process id becomes known.
        if (server.Start() && !server.IsBusy()) {
            pid = server.GetPid();
        }
        QTimer::singleShot(0, [] { raise(GetParam()); });
    });
    EXPECT_EQ(status, 0);
    ASSERT_GT(pid, 0);
    test_support::PinnedProcess server(pid);
    EXPECT_TRUE(test_support::Eventually([&] { return server.Ended(); }));
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& Info) { return std::string(sigabbrev_np(Info.param)); });

}  // namespace
