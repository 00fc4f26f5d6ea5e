// The program's notices on a private session bus with the test suite's own notification
// service: what reaches the service, field by field, and what happens where none runs. Qt runs
// offscreen and no tray runs, so the icon waits for one: a notice still reaches the desktop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QObject>
#include <memory>

#include "NotificationService.h"
#include "QtTrayFixture.h"
#include "TrayHost.h"
#include "menulet/DesktopNotices.h"
#include "support/TempDir.h"

namespace tarvik::menulet::testing {
namespace {

constexpr char kServiceConnection[] = "notification-service";

class NoticeEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        FFolder = std::make_unique<test_support::TempDir>("notices");
        FBus = StartSessionBus(FFolder->path().string());
        ASSERT_FALSE(FBus->FirstLine().isEmpty()) << "dbus-daemon did not start";
        setenv("DBUS_SESSION_BUS_ADDRESS", FBus->FirstLine().toUtf8().constData(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        FApp = std::make_unique<QApplication>(FArgc, FArgv);
        QDBusConnection::connectToBus(FBus->FirstLine(), kServiceConnection);
    }

    void TearDown() override {
        QDBusConnection::disconnectFromBus(kServiceConnection);
        FApp.reset();
        FBus.reset();
        FFolder.reset();
    }

  private:
    int FArgc = 1;
    char FName[16] = "notice_test";
    char* FArgv[2] = {FName, nullptr};
    std::unique_ptr<test_support::TempDir> FFolder;
    std::unique_ptr<TReadyChild> FBus;
    std::unique_ptr<QApplication> FApp;
};

[[maybe_unused]] auto* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new NoticeEnvironment);

QDBusConnection ServiceBus() {
    return QDBusConnection(kServiceConnection);
}

class NoticeTest : public QtTrayFixture {
  protected:
    void SetUp() override {
        QtTrayFixture::SetUp();
        SetNoticeSender({"TarvikServer Manager", "org.example.test-icon"});
    }
    void TearDown() override {
        TNotificationService::Withdraw(ServiceBus());
        SetNoticeSender({});
    }

    // The service on the bus until the test ends.
    TNotificationService& Publish() {
        TNotificationService* service = TNotificationService::Publish(ServiceBus(), ServiceOwner);
        if (service == nullptr) {
            throw std::runtime_error("the notification service could not take its name");
        }
        return *service;
    }

    QObject ServiceOwner;
    QObject Context;
};

// A service that reads markup must get the error line's "<" and "&" as text.
TEST_F(NoticeTest, ANoticeReachesTheServiceWithTheSenderTitleAndTextEachInItsField) {
    struct TCase {
        QStringList Capabilities;
        QString Body;
    };
    const TCase cases[] = {
        {{"body"}, "port 5450 <in use> & more"},
        {{"body", "body-markup"}, "port 5450 &lt;in use&gt; &amp; more"},
    };
    TNotificationService& service = Publish();
    QGuiApplication::setDesktopFileName("org.example.test-entry");
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Capabilities.join(',').toStdString());
        service.SetCapabilities(test.Capabilities);
        const size_t before = service.Received().size();
        Menulet->ShowMessage("TarvikServer My Mac has ended", "port 5450 <in use> & more");
        ASSERT_TRUE(RunEventsUntil([&] { return service.Received().size() > before; }))
            << "no notice reached the service";
        const TReceivedNotice& notice = service.Received().back();
        EXPECT_EQ(notice.AppName, "TarvikServer Manager");
        EXPECT_EQ(notice.AppIcon, "org.example.test-icon");
        EXPECT_EQ(notice.Summary, "TarvikServer My Mac has ended");
        EXPECT_EQ(notice.Body, test.Body);
        EXPECT_EQ(notice.Hints.value("desktop-entry").toString(), "org.example.test-entry");
    }
    QGuiApplication::setDesktopFileName({});
    EXPECT_EQ(service.Received().size(), std::size(cases));
}

// Sent to the service, the notice is not also shown another way; without one it is.
TEST_F(NoticeTest, TheFallbackRunsOnlyWhereNoServiceTakesTheNotice) {
    int fallbacks = 0;
    const auto notice = [&] {
        ShowDesktopNotice("Title", "Text", Context, [&fallbacks] { ++fallbacks; });
    };
    notice();
    ASSERT_TRUE(RunEventsUntil([&] { return fallbacks == 1; })) << "no fallback without a service";

    TNotificationService& service = Publish();
    notice();
    ASSERT_TRUE(RunEventsUntil([&] { return service.Received().size() == 1; }))
        << "no notice reached the service";
    int rounds = 0;
    RunEventsUntil([&rounds] { return ++rounds > 10; });
    EXPECT_EQ(fallbacks, 1);
}

// Without a tray and without a service the notice is still seen, on standard error.
TEST_F(NoticeTest, WithoutTrayAndServiceTheNoticeGoesToStandardError) {
    ASSERT_FALSE(Kit->IsTrayIconMade(Cocoa->GetStatusItem()));
    ::testing::internal::CaptureStderr();
    Menulet->ShowMessage("TarvikServer My Mac has ended", "three");
    int rounds = 0;
    RunEventsUntil([&rounds] { return ++rounds > 20; });
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("TarvikServer My Mac has ended: three\n"), std::string::npos) << said;
}

}  // namespace
}  // namespace tarvik::menulet::testing
