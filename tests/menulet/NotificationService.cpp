/*
 * Stands in for the desktop's notification server: Notify, called over D-Bus, appends to a list
 * that a test reads through Received. Publish has to come before the first notice is sent, and
 * Withdraw takes the same name and path off the connection.
 */
#include "NotificationService.h"

namespace tarvik::menulet::testing {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";

}  // namespace

TNotificationService* TNotificationService::Publish(QDBusConnection Connection, QObject& Owner) {
    auto* service = new TNotificationService(&Owner);
    // The object goes on the bus before the name, so a caller that sees the name finds the object
    // behind it.
    if (!Connection.registerObject(kPath, &Owner) || !Connection.registerService(kService)) {
        return nullptr;
    }
    return service;
}

void TNotificationService::Withdraw(QDBusConnection Connection) {
    Connection.unregisterService(kService);
    Connection.unregisterObject(kPath);
}

uint TNotificationService::Notify(const QString& AppName, uint /*ReplacesId*/,
                                  const QString& AppIcon, const QString& Summary,
                                  const QString& Body, const QStringList& /*Actions*/,
                                  const QVariantMap& Hints, int /*ExpireTimeout*/) {
    FReceived.push_back({AppName, AppIcon, Summary, Body, Hints});
    // The new count serves as the id: 1 for the first notice, 2 for the second, never the 0 that
    // the protocol rules out.
    return static_cast<uint>(FReceived.size());
}

QString TNotificationService::GetServerInformation(QString& Vendor, QString& Version,
                                                   QString& SpecVersion) const {
    Vendor = QStringLiteral("tests");
    Version = QStringLiteral("1");
    SpecVersion = QStringLiteral("1.2");
    return QStringLiteral("test-notifications");
}

}  // namespace tarvik::menulet::testing
