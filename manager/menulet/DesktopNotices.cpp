#include "DesktopNotices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QIcon>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <utility>

#include "QtSignals.h"

namespace tarvik::menulet {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
// The service's own choice of how long a notice stays.
constexpr int kDefaultExpiry = -1;

TNoticeSender& StoredSender() {
    static TNoticeSender sender;
    return sender;
}

QDBusMessage ServiceCall(const char* Method) {
    return QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                          QString::fromLatin1(kService),
                                          QString::fromLatin1(Method));
}

// Runs Then with the reply once it comes; Fallback when the call failed.
void WhenAnswered(const QDBusMessage& Call, QObject& Context,
                  std::function<void(const QDBusMessage&)> Then,
                  const std::function<void()>& Fallback) {
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(Call), &Context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, Then = std::move(Then), Fallback] {
                         watcher->deleteLater();
                         HandleSignal([&] {
                             if (watcher->isError()) {
                                 Fallback();
                             } else {
                                 Then(watcher->reply());
                             }
                         });
                     });
}

// A service that reads markup in the body would take "<" and "&" of an error line for it.
QString Body(const QString& Text, const QDBusMessage& Capabilities) {
    const QStringList offered = Capabilities.arguments().value(0).toStringList();
    return offered.contains(QStringLiteral("body-markup")) ? Text.toHtmlEscaped() : Text;
}

}  // namespace

void SetNoticeSender(TNoticeSender Sender) {
    StoredSender() = std::move(Sender);
}

TNoticeSender NoticeSender() {
    TNoticeSender sender = StoredSender();
    if (sender.AppName.isEmpty()) {
        sender.AppName = QGuiApplication::applicationDisplayName();
    }
    if (sender.IconName.isEmpty()) {
        sender.IconName = QGuiApplication::windowIcon().name();
    }
    return sender;
}

// The service's capabilities first: they say how the body is to be written.
void ShowDesktopNotice(const QString& Title, const QString& Text, QObject& Context,
                       std::function<void()> Fallback) {
    if (!QDBusConnection::sessionBus().isConnected()) {
        Fallback();
        return;
    }
    QObject* context = &Context;
    WhenAnswered(
        ServiceCall("GetCapabilities"), Context,
        [Title, Text, context, Fallback](const QDBusMessage& Capabilities) {
            const TNoticeSender sender = NoticeSender();
            QVariantMap hints;
            if (!QGuiApplication::desktopFileName().isEmpty()) {
                hints.insert(QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName());
            }
            QDBusMessage notify = ServiceCall("Notify");
            notify << sender.AppName << 0U << sender.IconName << Title << Body(Text, Capabilities)
                   << QStringList() << hints << kDefaultExpiry;
            WhenAnswered(
                notify, *context, [](const QDBusMessage&) {}, Fallback);
        },
        Fallback);
}

}  // namespace tarvik::menulet
