/*
 * Asks the session bus and X11 which trays run, and carries out what differs between a D-Bus tray
 * and an XEmbed one: where a menu opens, when a highlight ends, whether a menu is refreshed by
 * timer. The owner passes callbacks to the two timer-driven classes. The host watch starts its own
 * connections and calls back directly, while the refresh only supplies a timer whose timeout the
 * owner must connect to RunPeriodic. Icon matching stands apart: it reads a process-wide list of
 * drawings, which has to be set before an image is looked up.
 */
#include "QtTrayHost.h"

#include <QApplication>
#include <QColorSpace>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusServiceWatcher>
#include <QIcon>
#include <QIconEngine>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include "XEmbedTray.h"

namespace tarvik::menulet {

namespace {

constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";
constexpr std::chrono::milliseconds kTrayHostPollInterval{1000};
constexpr std::chrono::milliseconds kDefaultRefreshInterval{1000};

// This asks which Qt platform plugin runs, not which session: a program running through XWayland
// also gets true.
bool CanPlaceMenuAtPointer() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Built on first use, so that no QIcon list is set up during static initialisation, before main.
std::vector<QIcon>& IconDrawings() {
    static std::vector<QIcon> icons;
    return icons;
}

// The pixels alone, as a pixmap holds them: premultiplied, since a drawing turned into a pixmap has
// lost what its half-transparent edges held beyond that; and without the colour space named in a
// decoded PNG, which QImage's comparison would count as a difference.
QImage PixelsOf(const QImage& Image) {
    QImage pixels = Image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    pixels.setColorSpace(QColorSpace());
    return pixels;
}

// What Qt asks before it makes an icon a StatusNotifierItem: a watcher with a host behind it.
bool IsStatusNotifierHostUp() {
    // The name is checked before the proxy is built, so the property is only asked of a watcher
    // that is registered. A failed read gives an invalid QVariant, which converts to false.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr ||
        !bus.interface()->isServiceRegistered(QString::fromLatin1(kWatcherService))) {
        return false;
    }
    QDBusInterface watcher(QString::fromLatin1(kWatcherService),
                           QStringLiteral("/StatusNotifierWatcher"),
                           QString::fromLatin1(kWatcherService), bus);
    return watcher.property("IsStatusNotifierHostRegistered").toBool();
}

// Draws what the drawings hold and answers to the theme name.
class TNamedIconEngine : public QIconEngine {
  public:
    TNamedIconEngine(QString Name, QIcon Drawings)
        : FName(std::move(Name)), FDrawings(std::move(Drawings)) {}
    void paint(QPainter* Painter, const QRect& Rect, QIcon::Mode Mode,
               QIcon::State State) override {
        FDrawings.paint(Painter, Rect, Qt::AlignCenter, Mode, State);
    }
    QPixmap pixmap(const QSize& Size, QIcon::Mode Mode, QIcon::State State) override {
        return FDrawings.pixmap(Size, Mode, State);
    }
    QSize actualSize(const QSize& Size, QIcon::Mode Mode, QIcon::State State) override {
        return FDrawings.actualSize(Size, Mode, State);
    }
    QList<QSize> availableSizes(QIcon::Mode Mode, QIcon::State State) override {
        return FDrawings.availableSizes(Mode, State);
    }
    QString iconName() override { return FName; }
    bool isNull() override { return FDrawings.isNull(); }
    QString key() const override { return QStringLiteral("TNamedIconEngine"); }
    // QIcon clones its engine when a shared copy is about to be changed; the name has to go along,
    // or the copy would lose its theme icon.
    QIconEngine* clone() const override { return new TNamedIconEngine(FName, FDrawings); }

  private:
    QString FName;
    QIcon FDrawings;
};

}  // namespace

// ---- which tray Qt chose

// On a D-Bus tray Qt exports the context menu as a platform menu; an XEmbed menu has none.
bool IsOnDBusTray(const QSystemTrayIcon* Icon) {
    // An icon without a context menu gives false whichever tray it is in, so the answer can change
    // with setContextMenu.
    if (Icon == nullptr) {
        return false;
    }
    QMenu* menu = Icon->contextMenu();
    return menu != nullptr && menu->platformMenu() != nullptr;
}

// XEmbed is asked only when no D-Bus host is up, and DBus being true implies Any.
TRunningTrays RunningTrays() {
    const bool dbus = IsStatusNotifierHostUp();
    return {dbus, dbus || IsXEmbedTrayRunning()};
}

bool WaitsForTrayHost() {
    return QDBusConnection::sessionBus().isConnected() && !RunningTrays().Any;
}

void ReportNoTray() {
    std::fprintf(stderr,
                 "%s: no system tray is running. The icon appears as soon as a tray starts; "
                 "until then the program can be ended with Ctrl+C or SIGTERM.\n",
                 qPrintable(QGuiApplication::applicationDisplayName()));
}

void ReportNoTrayOnce() {
    static bool asked = false;
    if (asked) {
        return;
    }
    // Set before the check, so a tray found at the first icon also uses up the one report.
    asked = true;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        ReportNoTray();
    }
}

TTrayHostWatch::TTrayHostWatch(std::function<void(bool NewWatcher)> OnChange)
    : FOnChange(std::move(OnChange)), FPoll(std::make_unique<QTimer>()) {
    FPoll->setInterval(kTrayHostPollInterval);
    QObject::connect(FPoll.get(), &QTimer::timeout, FPoll.get(), [this] { FOnChange(false); });
}

// Defined here because the header only declares the Qt classes, and unique_ptr needs the complete
// types to delete them.
TTrayHostWatch::~TTrayHostWatch() = default;

void TTrayHostWatch::Start() {
    // Without a bus FWatch stays null, so a later call checks again.
    if (FWatch || !QDBusConnection::sessionBus().isConnected()) {
        return;
    }
    // Only registration is watched: a watcher that leaves the bus triggers no callback.
    FWatch = std::make_unique<QDBusServiceWatcher>(QString::fromLatin1(kWatcherService),
                                                   QDBusConnection::sessionBus(),
                                                   QDBusServiceWatcher::WatchForRegistration);
    QObject::connect(FWatch.get(), &QDBusServiceWatcher::serviceRegistered, FWatch.get(),
                     [this] { FOnChange(true); });
}

void TTrayHostWatch::SetPolling(bool Poll) {
    if (!Poll) {
        // Starting a running QTimer restarts its period, so an active poll is left alone.
        FPoll->stop();
    } else if (!FPoll->isActive()) {
        FPoll->start();
    }
}

// ---- the menu and its highlight

bool IsModalDialogUp() {
    return QApplication::activeModalWidget() != nullptr;
}

bool RaiseModalDialog() {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr) {
        return false;
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return true;
}

QPoint MenuPositionForIcon(const QRect& Icon, const QSize& Menu, const QRect& Screen) {
    // QRect::bottom() is the last row inside. An icon on rows 0 to 23 with a menu 200 high on a
    // 1080-row screen gives 223 <= 1079, so y is 24. On rows 1056 to 1079 it does not fit, and y
    // is 1056 - 200 = 856.
    const bool fitsBelow = Icon.bottom() + Menu.height() <= Screen.bottom();
    const int y = fitsBelow ? Icon.bottom() + 1 : Icon.top() - Menu.height();
    // On a 1920-wide screen a menu 300 wide under an icon at 1800 moves to 1620. The outer max
    // comes last, so a menu wider than the screen starts at its left edge.
    const int x = std::max(Screen.left(), std::min(Icon.left(), Screen.right() + 1 - Menu.width()));
    return {x, y};
}

void PopupTrayMenu(QMenu& Menu, const QSystemTrayIcon& Icon) {
    if (IsOnDBusTray(&Icon)) {
        if (CanPlaceMenuAtPointer()) {
            Menu.popup(QCursor::pos());
        }
        return;
    }
    const QRect icon = Icon.geometry();
    // With no known icon rectangle there is nothing to align to, so the pointer serves instead.
    if (icon.isEmpty()) {
        Menu.popup(QCursor::pos());
        return;
    }
    const QScreen* screen = QGuiApplication::screenAt(icon.center());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    // The menu may not have been laid out yet, so its size comes from sizeHint.
    Menu.popup(MenuPositionForIcon(icon, Menu.sizeHint(), screen->geometry()));
}

void ShowHighlight(QSystemTrayIcon& Icon, const QIcon& Highlighted, QTimer& Limit) {
    Icon.setIcon(Highlighted);
    if (IsOnDBusTray(&Icon)) {
        // A repeated opening restarts the countdown. On XEmbed the menu's own aboutToHide ends the
        // highlight.
        Limit.start();
    }
}

void EndHighlight(QSystemTrayIcon* Icon, const QIcon* Normal, QTimer& Limit) {
    // The timer stops even when there is no icon or no normal image to put back.
    Limit.stop();
    if (Icon != nullptr && Normal != nullptr) {
        Icon->setIcon(*Normal);
    }
}

TMenuRefresh::TMenuRefresh(std::function<void()> Update)
    : FUpdate(std::move(Update)), FTimer(std::make_unique<QTimer>()) {
    FTimer->setTimerType(Qt::VeryCoarseTimer);
    FTimer->setInterval(kDefaultRefreshInterval);
}

TMenuRefresh::~TMenuRefresh() = default;

void TMenuRefresh::SetInterval(std::chrono::milliseconds Interval) {
    FTimer->setInterval(Interval);
}

// Called again whenever items or menus change; restarting an active timer each time would keep
// pushing the next update back.
void TMenuRefresh::SetNeeded(bool Needed) {
    if (!Needed) {
        FTimer->stop();
    } else if (!FTimer->isActive()) {
        FTimer->start();
    }
}

bool TMenuRefresh::IsActive() const {
    return FTimer->isActive();
}

// The toolkit calls this before it raises a dialog, so a click that only brings up the error box
// does not lift the pause.
void TMenuRefresh::NoteHostInterest() {
    if (!IsModalDialogUp()) {
        FPausedByError = false;
    }
}

void TMenuRefresh::RunPeriodic() {
    // The timer keeps ticking through a pause. Run holds the flag up during an update, so a tick
    // from a nested event loop returns here too, unless NoteHostInterest has cleared it.
    if (FPausedByError || IsModalDialogUp()) {
        return;
    }
    Run(FUpdate);
}

// ---- icon sizes

void SetIconDrawings(std::vector<QIcon> Icons) {
    IconDrawings() = std::move(Icons);
}

QIcon IconWithEverySize(const QImage& Image) {
    const QImage wanted = PixelsOf(Image);
    for (const QIcon& icon : IconDrawings()) {
        // Only sizes the icon really has are compared, since pixmap() could otherwise return a
        // scaled drawing. The first match wins.
        if (!icon.availableSizes().contains(Image.size())) {
            continue;
        }
        if (PixelsOf(icon.pixmap(Image.size()).toImage()) == wanted) {
            return icon;
        }
    }
    return QIcon(QPixmap::fromImage(Image));
}

QIcon NamedIcon(const QString& ThemeName, const QIcon& Drawings) {
    // The QIcon takes ownership of the engine.
    return QIcon(new TNamedIconEngine(ThemeName, Drawings));
}

}  // namespace tarvik::menulet
