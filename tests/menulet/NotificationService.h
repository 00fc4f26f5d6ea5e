// The desktop's notification service for tests (org.freedesktop.Notifications, written with
// QtDBus): it keeps every notice it is sent, each argument in its own field.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace tarvik::menulet::testing {

struct TReceivedNotice {
    QString AppName;
    QString AppIcon;
    QString Summary;
    QString Body;
    QVariantMap Hints;
};

class TNotificationService : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    explicit TNotificationService(QObject* Parent) : QDBusAbstractAdaptor(Parent) {}

    // Owns the service's name and object on the connection until Withdraw; false when either
    // is taken.
    static TNotificationService* Publish(QDBusConnection Connection, QObject& Owner);
    static void Withdraw(QDBusConnection Connection);

    const std::vector<TReceivedNotice>& Received() const { return FReceived; }
    // The capabilities it answers with ("body", "body-markup", ...).
    void SetCapabilities(QStringList Capabilities) { FCapabilities = std::move(Capabilities); }

  public slots:
    QStringList GetCapabilities() const { return FCapabilities; }
    uint Notify(const QString& AppName, uint ReplacesId, const QString& AppIcon,
                const QString& Summary, const QString& Body, const QStringList& Actions,
                const QVariantMap& Hints, int ExpireTimeout);
    QString GetServerInformation(QString& Vendor, QString& Version, QString& SpecVersion) const;

  private:
    std::vector<TReceivedNotice> FReceived;
    QStringList FCapabilities{QStringLiteral("body")};
};

}  // namespace tarvik::menulet::testing
