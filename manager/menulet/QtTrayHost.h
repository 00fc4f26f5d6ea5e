#pragma once

// What the tray hosts of Linux desktops differ in, kept apart from the toolkit's mapping of menus
// and items onto Qt. Qt shows a tray icon over D-Bus (a StatusNotifierItem, whose menu the host
// draws from an exported copy) or embeds it in an XEmbed tray (whose menu draws itself); the two
// differ in what they tell the program and in what the program may do.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <QPoint>
#include <QRect>

class QDBusServiceWatcher;
class QIcon;
class QImage;
class QString;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace tarvik::menulet {

// ---- which tray Qt chose

// Whether Qt shows this icon over D-Bus rather than in an XEmbed tray. Qt picks the kind when the
// first icon of the process is made (D-Bus when a StatusNotifierWatcher with a host is on the
// session bus) and never again.
bool IsOnDBusTray(const QSystemTrayIcon* Icon);

// The trays that run now: a D-Bus one (a StatusNotifierWatcher with a host), or any, an XEmbed
// tray on X11 included.
struct TRunningTrays {
    bool DBus = false;
    bool Any = false;
};
TRunningTrays RunningTrays();

// An icon made while no tray runs would never reach a D-Bus tray that starts later (and on
// Wayland there is no XEmbed to fall back on), so it waits until a tray runs: a watcher with a
// host, or on X11 an XEmbed tray. Without a session bus it is made at once.
bool WaitsForTrayHost();

// Says on standard error that no tray runs and how the program can be ended meanwhile.
void ReportNoTray();
// The same, once, at the first icon, when Qt sees no tray: what counts is whether the program can
// be reached at its start.
void ReportNoTrayOnce();

// Calls back when a StatusNotifierWatcher registers on the session bus (NewWatcher true) and, while
// polling, once a second (false): a watcher registers its host a moment after it appears.
class TTrayHostWatch {
  public:
    explicit TTrayHostWatch(std::function<void(bool NewWatcher)> OnChange);
    ~TTrayHostWatch();
    TTrayHostWatch(const TTrayHostWatch&) = delete;
    TTrayHostWatch& operator=(const TTrayHostWatch&) = delete;

    // Starts watching the bus, when there is one; repeated calls do nothing.
    void Start();
    // Polls while an icon waits for a tray.
    void SetPolling(bool Poll);

  private:
    std::function<void(bool)> FOnChange;
    std::unique_ptr<QTimer> FPoll;
    std::unique_ptr<QDBusServiceWatcher> FWatch;
};

// ---- the menu and its highlight

// While a modal dialog is up the menu acts on nothing: a D-Bus host draws the menu itself and
// sends clicks that Qt's modality never sees.
bool IsModalDialogUp();
// While a modal dialog is up, the tray's commands are ignored; a click or a menu choice brings
// that dialog to the front with the focus instead, so that a covered dialog can be found.
// False when no modal dialog is up.
bool RaiseModalDialog();

// Where a menu opened from a tray icon goes: right under the icon, or above it when it does not
// fit below on the screen, and moved sideways to stay on the screen.
QPoint MenuPositionForIcon(const QRect& Icon, const QSize& Menu, const QRect& Screen);
// Opens the menu for a left click. A D-Bus host that sends Activate (Plasma, waybar) shows no
// menu itself: it opens at the pointer where the program may place it (X11 only; Wayland places
// popups only beside a window of the program's own, and there is none). An XEmbed icon gets it
// at the icon, so that it also lands right when no mouse was involved.
void PopupTrayMenu(QMenu& Menu, const QSystemTrayIcon& Icon);

// While the menu is open the highlighted drawing stands in for the icon. A D-Bus host may never
// say that the menu closed, so there the highlight ends at the latest when Limit runs out.
void ShowHighlight(QSystemTrayIcon& Icon, const QIcon& Highlighted, QTimer& Limit);
void EndHighlight(QSystemTrayIcon* Icon, const QIcon* Normal, QTimer& Limit);

// Hosts that show the menu over D-Bus may skip the menu's AboutToShow, so while an icon is on a
// D-Bus tray the menu's update also runs periodically. A host cannot be asked whether its menu is
// open; the update pauses while a modal dialog is up, and after an update failed until the host
// shows interest in the menu again (else the same error box would come back every period).
class TMenuRefresh {
  public:
    explicit TMenuRefresh(std::function<void()> Update);
    ~TMenuRefresh();
    TMenuRefresh(const TMenuRefresh&) = delete;
    TMenuRefresh& operator=(const TMenuRefresh&) = delete;

    void SetInterval(std::chrono::milliseconds Interval);
    // Runs periodically only while some icon is on a D-Bus tray.
    void SetNeeded(bool Needed);
    bool IsActive() const;
    // Its timeout is for the owner to connect to RunPeriodic, inside the owner's guard of the
    // event loop, so that an update that throws leaves the refresh paused.
    QTimer& Timer() const { return *FTimer; }

    // Runs an update; one that throws leaves the refresh paused.
    template <typename Work>
    void Run(Work&& Update) {
        FPausedByError = true;
        Update();
        FPausedByError = false;
    }
    // An opening, a click, a hover or an activation resumes a paused refresh, unless a modal
    // dialog (the error box among them) is up: those events are ignored then.
    void NoteHostInterest();
    void RunPeriodic();

  private:
    std::function<void()> FUpdate;
    std::unique_ptr<QTimer> FTimer;
    bool FPausedByError = false;
};

// ---- icon sizes

// Icons drawn in several sizes. An image whose pixels equal one size of such an icon is shown
// with every size of it, so that a tray wider than the image gets a sharp drawing. Replaces the
// icons given before.
void SetIconDrawings(std::vector<QIcon> Icons);
// The icon for a decoded image: a drawn icon it belongs to, else the image alone.
QIcon IconWithEverySize(const QImage& Image);
// The drawings under a name of the icon theme: a D-Bus tray then gets both, the name for a panel
// that draws the theme's icon at its own size and style, the pixels for one that has no such icon.
QIcon NamedIcon(const QString& ThemeName, const QIcon& Drawings);

}  // namespace tarvik::menulet
