// A StatusNotifierItem tray host for tests, written with QtDBus: the watcher that a tray icon
// registers with, a client that reads and drives a registered item and its dbusmenu the way a
// desktop's tray does, and the private session bus they meet on.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::menulet::testing {

// org.kde.StatusNotifierWatcher with a host registered, so that Qt takes the D-Bus tray path.
class TStatusNotifierWatcher : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)

  public:
    explicit TStatusNotifierWatcher(QObject* Parent) : QDBusAbstractAdaptor(Parent) {}

    // Owns the watcher's name and object on the connection; false when either is taken.
    static bool Publish(QDBusConnection Connection, QObject& Owner);

    QStringList RegisteredStatusNotifierItems() const { return FItems; }
    bool IsStatusNotifierHostRegistered() const { return true; }
    int ProtocolVersion() const { return 0; }

  public slots:
    void RegisterStatusNotifierItem(const QString& Service, const QDBusMessage& Message);
    void RegisterStatusNotifierHost(const QString& Service);

  signals:
    void StatusNotifierItemRegistered(const QString& Item);
    void StatusNotifierItemUnregistered(const QString& Item);
    void StatusNotifierHostRegistered();

  private:
    QStringList FItems;  // "service/path"
};

// One node of a dbusmenu layout.
struct TLayoutNode {
    int Id = 0;
    QVariantMap Properties;
    std::vector<TLayoutNode> Children;

    QString Label() const;  // the label with the "_" mnemonic marks taken out
    bool IsSeparator() const;
    bool IsEnabled() const;
    bool IsVisible() const;
    // The visible child whose label path ("server 1/Start") this is; none when there is none.
    const TLayoutNode* Find(const QString& Path) const;
};

// What a user sees of a layout: one line per visible item ("-" for a separator, then
// " [disabled]"), children indented by two blanks.
std::string DumpShown(const TLayoutNode& Root);

// A tray host's view of the items registered with the watcher. Every call waits for its answer
// with the event loop running, so the item may live in the calling process.
class TTrayHostClient {
  public:
    explicit TTrayHostClient(QDBusConnection Connection) : FConnection(std::move(Connection)) {}

    // Waits for an item to be registered and takes the newest one; false when none comes.
    bool WaitForItem();
    const QString& Service() const { return FService; }

    QVariant ItemProperty(const QString& Name);
    // The bytes of every image of the item's icon, for telling two icons apart.
    QByteArray IconBytes();
    QString ToolTipTitle();
    QDBusMessage CallItem(const QString& Method, const QVariantList& Arguments);
    // Asks the item's menu to prepare the submenu (0: the root); the reply says whether the
    // layout needs fetching again.
    bool AboutToShow(int Id);
    // Sends a menu event ("clicked", "opened", "closed") and waits until the item has taken it;
    // what the event starts may still be running.
    void SendEvent(int Id, const QString& EventId);
    void Sync();
    // The whole menu tree with every property; none when the call failed.
    std::optional<TLayoutNode> GetLayout();

  private:
    QDBusMessage Call(const QString& Service, const QString& Path, const QString& Interface,
                      const QString& Method, const QVariantList& Arguments);
    QString MenuPath();

    QDBusConnection FConnection;
    QString FService;
    QString FItemPath;
};

// A child process that says on its first line of output that it is ready (dbus-daemon its
// address, Xvfb its display number, the watcher "ready"); ended and reaped with the object.
class TReadyChild {
  public:
    TReadyChild(const QString& Program, const QStringList& Arguments);
    ~TReadyChild();
    TReadyChild(const TReadyChild&) = delete;
    TReadyChild& operator=(const TReadyChild&) = delete;

    // Empty when the child did not start or said nothing in time.
    const QString& FirstLine() const { return FFirstLine; }

  private:
    QProcess FProcess;
    QString FFirstLine;
};

// A private session bus (dbus-daemon) with its socket in Folder; its first line is the bus's
// address, empty when it did not start.
std::unique_ptr<TReadyChild> StartSessionBus(const std::string& Folder);

// Runs the event loop until Condition holds; false when it still does not after the wait limit.
bool RunEventsUntil(const std::function<bool()>& Condition);

}  // namespace tarvik::menulet::testing
