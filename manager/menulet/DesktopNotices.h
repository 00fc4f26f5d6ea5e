#pragma once

// The program's passing notices (a server that ended, say) go to the desktop's notification
// service, org.freedesktop.Notifications on the session bus, wherever one runs: its
// do-not-disturb, history and look then apply, on an XEmbed tray as on a D-Bus one. Where none
// runs, the caller's own way of telling is used.

#include <QString>

#include <functional>

class QObject;

namespace tarvik::menulet {

// Who the notices come from: the program's name and the name of its icon in the icon theme.
// Unset, they are the application's display name and its window icon's name.
struct TNoticeSender {
    QString AppName;
    QString IconName;
};
void SetNoticeSender(TNoticeSender Sender);
TNoticeSender NoticeSender();

// Sends the notice without blocking; Fallback runs when no service takes it (no session bus, no
// service on it, or the call fails). The answer comes through the event loop, and nothing runs
// once Context is gone.
void ShowDesktopNotice(const QString& Title, const QString& Text, QObject& Context,
                       std::function<void()> Fallback);

}  // namespace tarvik::menulet
