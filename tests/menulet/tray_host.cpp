// The test tray host as a program, for scripts that drive a tray program over D-Bus:
//   tray_host watch            owns the watcher on the session bus until it is ended
//   tray_host layout           prints the registered item's menu as a user sees it
//   tray_host click PATH       clicks the item at PATH ("server 1/Start")
//   tray_host property NAME    prints a property of the item
// The client commands wait for an item to be registered first; exit status 1 on a failure.
#include <QCoreApplication>
#include <QDBusConnection>

#include <cstdio>
#include <optional>

#include "TrayHost.h"

namespace {

using tarvik::menulet::testing::DumpShown;
using tarvik::menulet::testing::TLayoutNode;
using tarvik::menulet::testing::TStatusNotifierWatcher;
using tarvik::menulet::testing::TTrayHostClient;

int Fail(const char* What) {
    std::fprintf(stderr, "tray_host: %s\n", What);
    return 1;
}

int Watch() {
    QObject watcher;
    if (!TStatusNotifierWatcher::Publish(QDBusConnection::sessionBus(), watcher)) {
        return Fail("cannot own org.kde.StatusNotifierWatcher");
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

int RunClient(const QString& Command, const QString& Argument) {
    TTrayHostClient client(QDBusConnection::sessionBus());
    if (!client.WaitForItem()) {
        return Fail("no item registered");
    }
    if (Command == "property") {
        std::printf("%s\n", client.ItemProperty(Argument).toString().toUtf8().constData());
        return 0;
    }
    client.AboutToShow(0);
    const std::optional<TLayoutNode> layout = client.GetLayout();
    if (!layout) {
        return Fail("GetLayout failed");
    }
    if (Command == "layout") {
        std::printf("%s", DumpShown(*layout).c_str());
        return 0;
    }
    const TLayoutNode* item = layout->Find(Argument);
    if (item == nullptr) {
        return Fail("no such menu item");
    }
    client.SendEvent(item->Id, "clicked");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QString command = arguments.value(1);
    if (command == "watch" && arguments.size() == 2) {
        return Watch();
    }
    if ((command == "layout" && arguments.size() == 2) ||
        ((command == "click" || command == "property") && arguments.size() == 3)) {
        return RunClient(command, arguments.value(2));
    }
    return Fail("usage: tray_host watch | layout | click PATH | property NAME");
}
