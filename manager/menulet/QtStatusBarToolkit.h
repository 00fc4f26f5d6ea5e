#pragma once

// The status-bar toolkit seam over Qt: a status item is a QSystemTrayIcon whose context menu is
// the status menu (a QMenu); a native menu item is a QAction (or a separator) that carries its tag.
// A Linux panel has no Dock: the Dock menu is kept here and never shown. The status bar and its
// items are in QtStatusBarToolkit.cpp, the menus and their items in QtMenus.cpp.

#include <chrono>
#include <memory>
#include <vector>

#include "NativeObjectPool.h"
#include "StatusBarToolkit.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tarvik::menulet {

struct TQtMenu;
struct TQtMenuItem;
struct TQtStatusItem;
struct TQtStatusBar;
struct TQtApplication;
class TMenuRefresh;
class TTrayHostWatch;

// For tests: the toolkit that menulets made from now on use instead of Qt's (a recording one);
// null restores Qt's.
void SetToolkitOverride(std::shared_ptr<TStatusBarToolkit> Kit);

class TQtStatusBarToolkit : public TStatusBarToolkit {
  public:
    // Needs a QApplication for as long as it lives.
    TQtStatusBarToolkit();
    ~TQtStatusBarToolkit() override;

    NSApplication sharedApplication() override;
    void setDelegate(NSApplication App, IAppDelegate* Delegate) override;
    NSStatusBar systemStatusBar() override;
    NSStatusItem statusItemWithLength(NSStatusBar Bar, CGFloat Length) override;
    void removeStatusItem(NSStatusBar Bar, NSStatusItem Item) override;
    bool isVertical(NSStatusBar Bar) override;
    CGFloat thickness(NSStatusBar Bar) override;
    void setHighlightMode(NSStatusItem Item, bool Value) override;
    void setAction(NSStatusItem Item, SEL Action) override;
    void setMenu(NSStatusItem Item, NSMenu Menu) override;
    void setEnabled(NSStatusItem Item, bool Value) override;
    void setImage(NSStatusItem Item, NSImage Image) override;
    void setAlternateImage(NSStatusItem Item, NSImage Image) override;
    void setTitle(NSStatusItem Item, const NSString& Title) override;
    void setToolTip(NSStatusItem Item, const NSString& ToolTip) override;
    void setLength(NSStatusItem Item, CGFloat Length) override;
    void showMessage(NSStatusItem Item, const NSString& Title, const NSString& Text) override;
    NSMenu newMenu() override;
    NSMenu initWithTitle(NSMenu Menu, const NSString& Title) override;
    void setAutoenablesItems(NSMenu Menu, bool Value) override;
    void setDelegate(NSMenu Menu, INSMenuDelegate* Delegate) override;
    void addItem(NSMenu Menu, NSMenuItem Item) override;
    NSMenuItem addItemWithTitle(NSMenu Menu, const NSString& Title, SEL Action,
                                const NSString& KeyEquivalent) override;
    void removeItem(NSMenu Menu, NSMenuItem Item) override;
    void removeAllItems(NSMenu Menu) override;
    NSInteger numberOfItems(NSMenu Menu) override;
    NSMenuItem itemAtIndex(NSMenu Menu, NSInteger Index) override;
    NSMenuItem newMenuItem(const NSString& Title, SEL Action,
                           const NSString& KeyEquivalent) override;
    NSMenuItem separatorItem() override;
    void setTag(NSMenuItem Item, NSInteger Tag) override;
    NSInteger tag(NSMenuItem Item) override;
    void setEnabled(NSMenuItem Item, bool Value) override;
    bool isEnabled(NSMenuItem Item) override;
    void setKeyEquivalentModifierMask(NSMenuItem Item, NSUInteger Mask) override;
    void setKeyEquivalent(NSMenuItem Item, const NSString& Key) override;
    void setImage(NSMenuItem Item, NSImage Image) override;
    void setState(NSMenuItem Item, NSInteger State) override;
    void setHidden(NSMenuItem Item, bool Value) override;
    void setSubmenu(NSMenuItem Item, NSMenu Submenu) override;
    NSMenu submenu(NSMenuItem Item) override;
    bool isSeparatorItem(NSMenuItem Item) override;
    NSData newData(const void* Bytes, size_t Length) override;
    NSImage newImageWithData(NSData Data) override;
    void retain(TNativeId Object) override;
    void release(TNativeId Object) override;

    // Tray hosts that show the menu over D-Bus may skip AboutToShow, so while an icon is in a
    // D-Bus tray its menu's delegate update also runs on this period (enabled flags only). A
    // host cannot be asked whether its menu is open; the update pauses while a modal dialog is up,
    // and after an update failed until the host shows interest in the menu again.
    void SetRefreshInterval(std::chrono::milliseconds Interval);
    bool IsRefreshActive() const;
    void RunPeriodicUpdate();
    // The longest a D-Bus tray icon stays highlighted when its host never says the menu closed.
    void SetHighlightLimit(std::chrono::milliseconds Limit);
    // Whether Qt shows the item as a StatusNotifierItem rather than in an XEmbed tray.
    bool IsOnDBusTray(NSStatusItem Item) const;

    // False while the item waits for a tray to appear (no icon exists yet).
    bool IsTrayIconMade(NSStatusItem Item) const;

    QMenu* MenuOf(NSMenu Menu) const;
    QAction* ActionOf(NSMenuItem Item) const;
    // Null while the item waits for a tray.
    QSystemTrayIcon* TrayIconOf(NSStatusItem Item) const;

  private:
    void OnTriggered(TQtMenuItem& Item);
    void OnTrayActivated(TQtStatusItem& Item, int Reason);
    void ConnectHighlight(TQtStatusItem& Item);
    void UpdateShortcut(TQtMenuItem& Item);
    void UpdateRefreshTimer();
    void UpdateMenusOnDBusTrays();
    void SendDidFinishLaunchingOnce();
    IAppDelegate* AppDelegate() const;
    void CreateTrayIcon(TQtStatusItem& Item);
    void WatchForTrayHosts();
    void OnTrayHostChange(bool NewWatcher);

    TNativeObjectPool FPool;
    TQtApplication* FApplication;
    TQtStatusBar* FStatusBar;
    std::unique_ptr<TMenuRefresh> FRefresh;
    std::unique_ptr<TTrayHostWatch> FTrayHosts;
    std::chrono::milliseconds FHighlightLimit;
    bool FLaunchReported = false;
};

}  // namespace tarvik::menulet
