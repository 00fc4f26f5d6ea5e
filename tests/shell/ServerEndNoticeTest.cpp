// The whole way of a server's end to the desktop: the main form on the Qt toolkit, a private
// session bus with the suite's own notification service, offscreen and with no tray. A server
// that ends without a Stop reaches the service as the program's notice; without the service
// the notice is still seen, on standard error (no tray runs to show its own message).
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <memory>
#include <string>

#include "AutoLaunch.h"
#include "ManagerStrings.h"
#include "TarvikServerPopup.h"
#include "menulet/NoticeBus.h"
#include "support/Descendants.h"
#include "support/Files.h"
#include "support/OwnServer.h"
#include "support/PinnedProcess.h"
#include "support/ReportingLauncher.h"
#include "support/ScopedEnv.h"
#include "support/ScopedRegistry.h"
#include "support/StderrFile.h"
#include "support/TempDir.h"
#include "support/Wait.h"
#include "ui/MessageDialogs.h"

namespace {

using AutoLaunch::TAutoLaunchTarvikServer;
using tarvik::menulet::testing::TNoticeBusEnvironment;
using tarvik::menulet::testing::TPublishedService;
using tarvik::shell::TMainForm;

[[maybe_unused]] auto* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new TNoticeBusEnvironment);

class ServerEndNoticeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test_support::WriteLauncher(Install / "tarvikserver_launcher",
                                    test_support::kThreeErrorLinesLauncher);
    }

    // Started through its menu, then killed: the form's check finds it ended.
    void StartAndKill(const std::string& Name) {
        auto record = std::make_unique<TAutoLaunchTarvikServer>();
        record->SetName(Name);
        record->SetLauncher("tarvikserver_launcher");
        record->SetScratchDir((Root.path() / Name).string());
        TAutoLaunchTarvikServer& server = *record;
        AutoLaunch::AddAutoLaunchTarvikServer(Name, std::move(record));
        Form.AddServerItem(Name, AutoLaunch::GetAutoLaunchTarvikServerCount());
        TMenuItemOf(Name)
            .GetItems(TMainForm::siStart)
            ->GetOnClick()(*TMenuItemOf(Name).GetItems(TMainForm::siStart));
        ASSERT_GT(server.GetPid(), 0) << "the stand-in server did not start";
        ASSERT_TRUE(test_support::Eventually(
            [&] { return server.GetErrorOutput() == "one\ntwo\nthree"; }, test_support::kEndLimit))
            << "the launch's error output: " << server.GetErrorOutput();
        std::unique_ptr<test_support::PinnedProcess> pinned;
        ASSERT_TRUE(test_support::PinServerOf(server, pinned));
        pinned->Kill();
    }

    tarvik::ui::TMenuItem& TMenuItemOf(const std::string& Name) {
        tarvik::ui::TPopupMenu& popup = Form.GetTarvikServerPopup();
        for (int i = 0; i < popup.GetItemsCount(); ++i) {
            if (popup.GetItems(i)->GetText() == Name) {
                return *popup.GetItems(i);
            }
        }
        throw std::runtime_error("no menu item " + Name);
    }

    // First, so that it ends last.
    test_support::SubreaperScope Descendants;
    test_support::TempDir Root{"server-end-notice"};
    test_support::TempDir Install{"server-end-launcher"};
    test_support::ScopedRegistry Registry{Install.path().string()};
    test_support::ScopedEnv Home{"HOME", Root.path().string()};
    tarvik::ui::TScriptedMessageDialogs Dialogs;
    TMainForm Form{Dialogs};
};

TEST_F(ServerEndNoticeTest, AServerEndReachesTheNotificationServiceElseStandardError) {
    {
        const TPublishedService service;
        StartAndKill("Died");
        ASSERT_TRUE(tarvik::menulet::testing::RunEventsUntil([&] {
            return !service->Received().empty();
        })) << "no notice reached the notification service";
        const auto& notice = service->Received().front();
        EXPECT_EQ(notice.AppName, "TarvikServer Manager");
        EXPECT_EQ(notice.AppIcon, ManagerStrings::SApplicationId);
        EXPECT_EQ(notice.Summary, "TarvikServer Died has ended");
        EXPECT_EQ(notice.Body, "three");
    }

    const std::string expected = "TarvikServer Died again has ended: three\n";
    std::string said;
    {
        const test_support::StderrFile errors(Root.path() / "stderr");
        StartAndKill("Died again");
        tarvik::menulet::testing::RunEventsUntil([&] {
            said = errors.Text();
            return said.find(expected) != std::string::npos;
        });
    }
    EXPECT_NE(said.find(expected), std::string::npos) << "not on standard error: " << said;
}

}  // namespace
