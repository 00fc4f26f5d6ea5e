/*
 * Drives a tray icon over D-Bus the way a desktop does. An item registers with the watcher, whose
 * list WaitForItem reads to fill FService and FItemPath; the property, event and layout calls
 * address the item through these, so WaitForItem has to succeed first. Queries go through Call,
 * which keeps the event loop turning, and GetLayout makes a TLayoutNode tree of the reply for Find
 * and DumpShown to walk. TReadyChild runs helper processes, and RunEventsUntil polls a condition
 * between rounds of events.
 */
#include "TrayHost.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include "support/Wait.h"

namespace tarvik::menulet::testing {

namespace {

constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";
constexpr int kWaitMs = static_cast<int>(test_support::kWaitLimit.count());
constexpr int kAttemptMs = 5000;

// Reads one (ia{sv}av) node and, by recursion, its subtree. Reading moves the argument's own
// position, so the begin, read and end calls must follow the order of the signature.
TLayoutNode ReadNode(const QDBusArgument& Argument) {
    TLayoutNode node;
    Argument.beginStructure();
    Argument >> node.Id >> node.Properties;
    Argument.beginArray();
    while (!Argument.atEnd()) {
        // Each child comes wrapped in a variant, which has to be opened before the structure
        // inside can be read.
        QDBusVariant child;
        Argument >> child;
        node.Children.push_back(ReadNode(child.variant().value<QDBusArgument>()));
    }
    Argument.endArray();
    Argument.endStructure();
    return node;
}

void DumpInto(const TLayoutNode& Node, int Depth, std::string& Out) {
    for (const TLayoutNode& child : Node.Children) {
        // A hidden item takes its whole subtree with it, even children that are visible
        // themselves.
        if (!child.IsVisible()) {
            continue;
        }
        Out += std::string(static_cast<size_t>(Depth) * 2, ' ');
        Out += child.IsSeparator() ? "-" : child.Label().toStdString();
        Out += child.IsEnabled() || child.IsSeparator() ? "" : " [disabled]";
        Out += "\n";
        DumpInto(child, Depth + 1, Out);
    }
}

}  // namespace

// ---- watcher

bool TStatusNotifierWatcher::Publish(QDBusConnection Connection, QObject& Owner) {
    new TStatusNotifierWatcher(&Owner);
    // The name is claimed only once the object is in place, so whoever finds the watcher can call
    // it at once.
    return Connection.registerObject(kWatcherPath, &Owner) &&
           Connection.registerService(kWatcherService);
}

// Qt passes its bus name; other items pass an object path on the caller's name.
void TStatusNotifierWatcher::RegisterStatusNotifierItem(const QString& Service,
                                                        const QDBusMessage& Message) {
    // For example, ":1.5" becomes ":1.5/StatusNotifierItem", while "/tray" sent by ":1.7" becomes
    // ":1.7/tray".
    const QString item =
        Service.startsWith('/') ? Message.service() + Service : Service + QLatin1String(kItemPath);
    // Registering again leaves one entry and moves it to the end, where WaitForItem looks for the
    // newest.
    FItems.removeAll(item);
    FItems.append(item);
    emit StatusNotifierItemRegistered(item);
}

void TStatusNotifierWatcher::RegisterStatusNotifierHost(const QString& /*Service*/) {
    emit StatusNotifierHostRegistered();
}

// ---- layout

QString TLayoutNode::Label() const {
    QString label = Properties.value("label").toString();
    // A doubled "_" stands for a real one, so it is parked as \x01 while the single marks are
    // removed: "a__b_c" ends as "a_bc".
    return label.replace(QLatin1String("__"), QLatin1String("\x01"))
        .remove('_')
        .replace(QLatin1Char('\x01'), QLatin1Char('_'));
}

bool TLayoutNode::IsSeparator() const {
    return Properties.value("type").toString() == "separator";
}

bool TLayoutNode::IsEnabled() const {
    // The menu protocol lets an item leave out properties that have their default value, so a
    // missing "enabled" means true, as does a missing "visible" below.
    return Properties.value("enabled", true).toBool();
}

bool TLayoutNode::IsVisible() const {
    return Properties.value("visible", true).toBool();
}

const TLayoutNode* TLayoutNode::Find(const QString& Path) const {
    // "server 1/Start" splits into "server 1" and "Start"; the rest is looked up in the matching
    // child. The first visible match decides, so a later sibling with the same label is not tried,
    // and a label that contains "/" cannot be found.
    const QString head = Path.section('/', 0, 0);
    const QString rest = Path.section('/', 1);
    for (const TLayoutNode& child : Children) {
        if (child.IsVisible() && !child.IsSeparator() && child.Label() == head) {
            return rest.isEmpty() ? &child : child.Find(rest);
        }
    }
    return nullptr;
}

std::string DumpShown(const TLayoutNode& Root) {
    std::string out;
    DumpInto(Root, 0, out);
    return out;
}

// ---- client

QDBusMessage TTrayHostClient::Call(const QString& Service, const QString& Path,
                                   const QString& Interface, const QString& Method,
                                   const QVariantList& Arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(Service, Path, Interface, Method);
    message.setArguments(Arguments);
    // Now and then, under heavy load, a reply never reaches this client although the item answers
    // a fresh call at once; every call made here may be repeated, so a lost reply costs one
    // attempt instead of the whole wait.
    const QDeadlineTimer deadline(kWaitMs);
    for (;;) {
        const QDBusPendingCall pending = FConnection.asyncCall(message, kAttemptMs);
        QDBusPendingCallWatcher watcher(pending);
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(kAttemptMs, &loop, &QEventLoop::quit);
        if (!watcher.isFinished()) {
            loop.exec();
        }
        // An error reply also counts as finished and goes back to the caller as it is. The
        // deadline is looked at only after an attempt, so the last one may run past it.
        if (watcher.isFinished() || deadline.hasExpired()) {
            return watcher.isFinished()
                       ? watcher.reply()
                       : QDBusMessage::createError(QDBusError::Timeout, "no reply in time");
        }
    }
}

// Registered, and its object answers.
bool TTrayHostClient::WaitForItem() {
    return RunEventsUntil([this] {
        const QDBusMessage reply =
            Call(kWatcherService, kWatcherPath, kPropertiesInterface, "Get",
                 {QString(kWatcherService), QString("RegisteredStatusNotifierItems")});
        // Properties.Get wraps its result in a variant, hence the two steps to reach the list. A
        // failed call gives an empty list here, and the next round asks again.
        const QStringList items =
            reply.arguments().value(0).value<QDBusVariant>().variant().toStringList();
        if (items.isEmpty()) {
            return false;
        }
        // A bus name has no "/", so the first one marks where the path starts;
        // ":1.5/StatusNotifierItem" gives ":1.5" and "/StatusNotifierItem".
        const qsizetype slash = items.last().indexOf('/');
        FService = items.last().left(slash);
        FItemPath = items.last().mid(slash);
        return ItemProperty("Id").isValid();
    });
}

QVariant TTrayHostClient::ItemProperty(const QString& Name) {
    const QDBusMessage reply =
        Call(FService, FItemPath, kPropertiesInterface, "Get", {QString(kItemInterface), Name});
    // After a failed call these conversions yield an invalid QVariant instead of stopping the
    // test, which is what WaitForItem checks for.
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

namespace {

// Reads an a(iiay) of icon images; the bytes of them all.
QByteArray ReadPixmaps(const QDBusArgument& Pixmaps) {
    QByteArray bytes;
    Pixmaps.beginArray();
    while (!Pixmaps.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray data;
        Pixmaps.beginStructure();
        Pixmaps >> width >> height >> data;
        Pixmaps.endStructure();
        bytes += data;
    }
    Pixmaps.endArray();
    return bytes;
}

}  // namespace

QByteArray TTrayHostClient::IconBytes() {
    return ReadPixmaps(ItemProperty("IconPixmap").value<QDBusArgument>());
}

// (sa(iiay)ss): icon name, images, title, text.
QString TTrayHostClient::ToolTipTitle() {
    const auto toolTip = ItemProperty("ToolTip").value<QDBusArgument>();
    QString iconName;
    QString title;
    toolTip.beginStructure();
    toolTip >> iconName;
    // The images are not wanted, but they must be read to bring the argument's position to the
    // title.
    ReadPixmaps(toolTip);
    toolTip >> title;
    toolTip.endStructure();
    return title;
}

QDBusMessage TTrayHostClient::CallItem(const QString& Method, const QVariantList& Arguments) {
    return Call(FService, FItemPath, kItemInterface, Method, Arguments);
}

QString TTrayHostClient::MenuPath() {
    return ItemProperty("Menu").value<QDBusObjectPath>().path();
}

bool TTrayHostClient::AboutToShow(int Id) {
    const QDBusMessage reply = Call(FService, MenuPath(), kMenuInterface, "AboutToShow", {Id});
    return reply.arguments().value(0).toBool();
}

// Sent without waiting for the answer, as hosts do: a click may open a modal dialog, which
// holds the answer until it closes.
void TTrayHostClient::SendEvent(int Id, const QString& EventId) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(FService, MenuPath(), kMenuInterface, "Event");
    // The types matter: the event's signature is "isvu", so the data is wrapped as a variant and
    // the timestamp is unsigned.
    message.setArguments({Id, EventId, QVariant::fromValue(QDBusVariant(QString())), 0U});
    FConnection.send(message);
    Sync();
}

// The item answers in the order it was called: once this returns, earlier calls have run.
void TTrayHostClient::Sync() {
    ItemProperty("Id");
}

std::optional<TLayoutNode> TTrayHostClient::GetLayout() {
    // Parent 0 is the root, depth -1 asks for all levels, and an empty name list asks for every
    // property. The reply holds a revision and then the tree, so the size is checked before at(1).
    const QDBusMessage reply =
        Call(FService, MenuPath(), kMenuInterface, "GetLayout", {0, -1, QStringList()});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
        return std::nullopt;
    }
    return ReadNode(reply.arguments().at(1).value<QDBusArgument>());
}

// ---- children and waits

TReadyChild::TReadyChild(const QString& Program, const QStringList& Arguments) {
    FProcess.setProgram(Program);
    FProcess.setArguments(Arguments);
    FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FProcess.start();
    // Starting and waiting for the first line share this one limit.
    const QDeadlineTimer deadline(kWaitMs);
    if (!FProcess.waitForStarted(kWaitMs)) {
        return;
    }
    // Output may arrive in pieces, so it waits for a full line; the wait also ends when the child
    // exits or time runs out.
    while (!FProcess.canReadLine() && FProcess.waitForReadyRead(deadline.remainingTime())) {
    }
    FFirstLine = QString::fromUtf8(FProcess.readLine()).trimmed();
}

TReadyChild::~TReadyChild() {
    if (FProcess.state() != QProcess::NotRunning) {
        FProcess.terminate();
        // A child that ignores the polite request is killed, and the second wait reaps it.
        if (!FProcess.waitForFinished(kWaitMs)) {
            FProcess.kill();
            FProcess.waitForFinished(kWaitMs);
        }
    }
}

std::unique_ptr<TReadyChild> StartSessionBus(const std::string& Folder) {
    return std::make_unique<TReadyChild>(
        "dbus-daemon",
        QStringList{"--session", "--nofork", "--nopidfile", "--print-address=1",
                    QString::fromStdString("--address=unix:path=" + Folder + "/bus")});
}

bool RunEventsUntil(const std::function<bool()>& Condition) {
    return test_support::Eventually([&] {
        // Events run before each check, for at most about 20 ms, so that a steady stream of them
        // cannot keep Condition from being tried.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return Condition();
    });
}

}  // namespace tarvik::menulet::testing
