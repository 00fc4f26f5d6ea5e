// For tests of the notices: a private session bus that the program's side reaches as its session
// bus and the notification service on a connection of its own, with an offscreen QApplication
// made after the bus (Qt reads the bus's address once). No tray runs on it, so an icon waits.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <cstdlib>
#include <memory>

#include "NotificationService.h"
#include "TrayHost.h"
#include "support/TempDir.h"

namespace tarvik::menulet::testing {

class TNoticeBusEnvironment : public ::testing::Environment {
  public:
    // The connection on which the test publishes its notification service.
    static QDBusConnection ServiceBus() { return QDBusConnection(kServiceConnection); }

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
    static constexpr char kServiceConnection[] = "notification-service";
    int FArgc = 1;
    char FName[16] = "notice_test";
    char* FArgv[2] = {FName, nullptr};
    std::unique_ptr<test_support::TempDir> FFolder;
    std::unique_ptr<TReadyChild> FBus;
    std::unique_ptr<QApplication> FApp;
};

// The notification service on the bus for as long as the object lives.
class TPublishedService {
  public:
    TPublishedService()
        : FService(TNotificationService::Publish(TNoticeBusEnvironment::ServiceBus(), FOwner)) {
        if (FService == nullptr) {
            throw std::runtime_error("the notification service could not take its name");
        }
    }
    ~TPublishedService() { TNotificationService::Withdraw(TNoticeBusEnvironment::ServiceBus()); }
    TPublishedService(const TPublishedService&) = delete;
    TPublishedService& operator=(const TPublishedService&) = delete;

    TNotificationService& operator*() const { return *FService; }
    TNotificationService* operator->() const { return FService; }

  private:
    QObject FOwner;
    TNotificationService* FService;
};

}  // namespace tarvik::menulet::testing
