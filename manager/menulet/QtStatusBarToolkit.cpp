#include "QtStatusBarToolkit.h"

#include <QApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include "DesktopNotices.h"
#include "QtMenus.h"
#include "QtTrayHost.h"

namespace tarvik::menulet {

namespace {

constexpr std::chrono::milliseconds kDefaultHighlightLimit{10000};
constexpr CGFloat kDefaultThickness = 22;

}  // namespace

struct TQtStatusItem : TNativeObject {
    // Made once a tray can take it (see WaitsForTrayHost), and made anew for a new D-Bus tray.
    std::unique_ptr<QSystemTrayIcon, TQtObjectDeleter> Icon;
    // Ends the highlight on a D-Bus tray whose host never says that the menu closed.
    std::unique_ptr<QTimer, TQtObjectDeleter> HighlightLimit{new QTimer()};
    TQtMenu* Menu = nullptr;
    TQtImage* Image = nullptr;
    TQtImage* AlternateImage = nullptr;
    bool HighlightMode = false;
    bool Enabled = true;
    bool InBar = true;
    SEL ActionSelector;
    std::string Title;
    QString ToolTip;
    CGFloat Length = NSVariableStatusItemLength;
    std::vector<QMetaObject::Connection> MenuConnections;
    // The menu's signals would otherwise still reach this item while a deferred delete keeps
    // the icon, their context, alive.
    ~TQtStatusItem() override { DisconnectAll(MenuConnections); }
    void ReleaseReferences(TNativeObjectPool& Pool) override {
        Pool.Release(Menu);
        Pool.Release(Image);
        Pool.Release(AlternateImage);
    }
};

struct TQtStatusBar : TNativeObject {
    std::vector<TQtStatusItem*> Items;
};

struct TQtApplication : TNativeObject {
    IAppDelegate* Delegate = nullptr;
};

namespace {

bool ShownOnDBusTray(const TQtStatusItem& Item) {
    return IsOnDBusTray(Item.Icon.get());
}

void ShowHighlight(TQtStatusItem& Item) {
    if (Item.Icon && Item.HighlightMode && Item.AlternateImage != nullptr) {
        menulet::ShowHighlight(*Item.Icon, Item.AlternateImage->Icon, *Item.HighlightLimit);
    }
}

void EndHighlight(TQtStatusItem& Item) {
    menulet::EndHighlight(Item.Icon.get(), Item.Image != nullptr ? &Item.Image->Icon : nullptr,
                          *Item.HighlightLimit);
}

}  // namespace

TQtStatusBarToolkit::TQtStatusBarToolkit()
    : FApplication(&FPool.Make<TQtApplication>()),
      FStatusBar(&FPool.Make<TQtStatusBar>()),
      FRefresh(std::make_unique<TMenuRefresh>([this] { UpdateMenusOnDBusTrays(); })),
      FTrayHosts(std::make_unique<TTrayHostWatch>([this](bool NewWatcher) {
          HandleSignal([this, NewWatcher] { OnTrayHostChange(NewWatcher); });
      })),
      FHighlightLimit(kDefaultHighlightLimit) {
    QObject::connect(&FRefresh->Timer(), &QTimer::timeout,
                     [this] { HandleSignal([this] { RunPeriodicUpdate(); }); });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &FRefresh->Timer(), [this] {
        HandleSignal([this] {
            if (FApplication->Delegate != nullptr) {
                FApplication->Delegate->applicationWillTerminate();
            }
        });
    });
}

// The Qt objects are unlinked first so that they can go in any order.
TQtStatusBarToolkit::~TQtStatusBarToolkit() {
    SetSharedAppDelegate(nullptr);
    FRefresh.reset();
    FTrayHosts.reset();
    FPool.ForEach([](TNativeObject& Object) {
        if (auto* status = dynamic_cast<TQtStatusItem*>(&Object); status && status->Icon) {
            status->Icon->setContextMenu(nullptr);
        } else if (auto* item = dynamic_cast<TQtMenuItem*>(&Object)) {
            item->Action->setMenu(nullptr);
        } else if (auto* menu = dynamic_cast<TQtMenu*>(&Object)) {
            menu->Menu->clear();
        }
    });
    FPool.Clear();
    if (gSignalDepth == 0) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// ---- NSApplication

NSApplication TQtStatusBarToolkit::sharedApplication() {
    return NSApplication(FApplication);
}

void TQtStatusBarToolkit::setDelegate(NSApplication App, IAppDelegate* Delegate) {
    FPool.Get<TQtApplication>(App).Delegate = Delegate;
    if (Delegate != nullptr && !FLaunchReported) {
        FLaunchReported = true;
        QTimer::singleShot(0, &FRefresh->Timer(),
                           [this] { HandleSignal([this] { SendDidFinishLaunchingOnce(); }); });
    }
}

IAppDelegate* TQtStatusBarToolkit::AppDelegate() const {
    return FApplication->Delegate;
}

void TQtStatusBarToolkit::SendDidFinishLaunchingOnce() {
    if (FApplication->Delegate != nullptr) {
        FApplication->Delegate->applicationDidFinishLaunching();
    }
}

// ---- NSStatusBar

NSStatusBar TQtStatusBarToolkit::systemStatusBar() {
    return NSStatusBar(FStatusBar);
}

NSStatusItem TQtStatusBarToolkit::statusItemWithLength(NSStatusBar Bar, CGFloat Length) {
    auto& bar = FPool.Get<TQtStatusBar>(Bar);
    auto& item = FPool.Make<TQtStatusItem>();
    item.Length = Length;
    item.HighlightLimit->setSingleShot(true);
    item.HighlightLimit->setInterval(FHighlightLimit);
    TQtStatusItem* itemPtr = &item;
    QObject::connect(item.HighlightLimit.get(), &QTimer::timeout, item.HighlightLimit.get(),
                     [itemPtr] { HandleSignal([&] { EndHighlight(*itemPtr); }); });
    bar.Items.push_back(&item);
    if (WaitsForTrayHost()) {
        ReportNoTray();
    } else {
        CreateTrayIcon(item);
        ReportNoTrayOnce();
    }
    WatchForTrayHosts();
    UpdateRefreshTimer();
    return NSStatusItem(&item);
}

void TQtStatusBarToolkit::removeStatusItem(NSStatusBar Bar, NSStatusItem Item) {
    auto& bar = FPool.Get<TQtStatusBar>(Bar);
    auto& item = FPool.Get<TQtStatusItem>(Item);
    if (std::erase(bar.Items, &item) == 0) {
        return;
    }
    item.InBar = false;
    if (item.Icon) {
        item.Icon->hide();
    }
    UpdateRefreshTimer();
    FPool.Release(&item);
}

// ---- tray hosts: when the icon is made, and made anew

// The icon made from the item's state. Qt picks the tray kind when the first icon of the process
// is made (a D-Bus tray when a StatusNotifierWatcher with a host is on the session bus, XEmbed
// otherwise) and never again; an icon made again for a new watcher registers with it.
void TQtStatusBarToolkit::CreateTrayIcon(TQtStatusItem& Item) {
    if (Item.Icon) {
        // Leaves the old tray before the new icon registers.
        Item.Icon->hide();
        Item.Icon->setContextMenu(nullptr);
    }
    DisconnectAll(Item.MenuConnections);
    Item.Icon.reset(new QSystemTrayIcon());
    TQtStatusItem* itemPtr = &Item;
    QObject::connect(Item.Icon.get(), &QSystemTrayIcon::activated, Item.Icon.get(),
                     [this, itemPtr](QSystemTrayIcon::ActivationReason Reason) {
                         HandleSignal([&] { OnTrayActivated(*itemPtr, Reason); });
                     });
    Item.Icon->setToolTip(Item.ToolTip);
    if (Item.Menu != nullptr) {
        Item.Icon->setContextMenu(Item.Menu->Menu.get());
    }
    ConnectHighlight(Item);
    if (Item.Image != nullptr) {
        Item.Icon->setIcon(Item.Image->Icon);
        if (Item.InBar) {
            Item.Icon->show();
        }
    }
}

// A StatusNotifierWatcher appeared on the session bus (first or again), or the poll while an icon
// waits: icons still waiting are made once a tray runs, and icons on a D-Bus tray register anew
// with a new watcher. XEmbed icons stay as they are: Qt does not switch kinds.
void TQtStatusBarToolkit::OnTrayHostChange(bool NewWatcher) {
    const TRunningTrays trays = RunningTrays();
    bool waiting = false;
    for (TQtStatusItem* item : FStatusBar->Items) {
        if (!item->Icon ? trays.Any : NewWatcher && trays.DBus && ShownOnDBusTray(*item)) {
            CreateTrayIcon(*item);
        }
        waiting = waiting || !item->Icon;
    }
    FTrayHosts->SetPolling(waiting);
    UpdateRefreshTimer();
}

void TQtStatusBarToolkit::WatchForTrayHosts() {
    FTrayHosts->Start();
    FTrayHosts->SetPolling(std::any_of(FStatusBar->Items.begin(), FStatusBar->Items.end(),
                                       [](const TQtStatusItem* Item) { return !Item->Icon; }));
}

bool TQtStatusBarToolkit::IsTrayIconMade(NSStatusItem Item) const {
    return static_cast<bool>(FPool.Get<TQtStatusItem>(Item).Icon);
}

bool TQtStatusBarToolkit::isVertical(NSStatusBar /*Bar*/) {
    return false;
}

CGFloat TQtStatusBarToolkit::thickness(NSStatusBar Bar) {
    const auto& bar = FPool.Get<TQtStatusBar>(Bar);
    for (const TQtStatusItem* item : bar.Items) {
        const int height = item->Icon ? item->Icon->geometry().height() : 0;
        if (height > 0) {
            return height;
        }
    }
    return kDefaultThickness;
}

// ---- NSStatusItem

// A D-Bus tray host opens the menu itself on a right click; the left click is the program's.
// While a dialog is open, any click brings it to the front instead.
void TQtStatusBarToolkit::OnTrayActivated(TQtStatusItem& Item, int Reason) {
    FRefresh->NoteHostInterest();
    if (RaiseModalDialog()) {
        return;
    }
    if (Reason == QSystemTrayIcon::Trigger && Item.Enabled && Item.Menu != nullptr) {
        PopupTrayMenu(*Item.Menu->Menu, *Item.Icon);
    }
}

// While the menu is open the highlighted image stands in for the icon.
void TQtStatusBarToolkit::ConnectHighlight(TQtStatusItem& Item) {
    DisconnectAll(Item.MenuConnections);
    if (Item.Menu == nullptr || !Item.Icon) {
        return;
    }
    TQtStatusItem* itemPtr = &Item;
    QMenu* menu = Item.Menu->Menu.get();
    Item.MenuConnections.push_back(
        QObject::connect(menu, &QMenu::aboutToShow, Item.Icon.get(),
                         [itemPtr] { HandleSignal([itemPtr] { ShowHighlight(*itemPtr); }); }));
    Item.MenuConnections.push_back(
        QObject::connect(menu, &QMenu::aboutToHide, Item.Icon.get(),
                         [itemPtr] { HandleSignal([itemPtr] { EndHighlight(*itemPtr); }); }));
}

void TQtStatusBarToolkit::setHighlightMode(NSStatusItem Item, bool Value) {
    FPool.Get<TQtStatusItem>(Item).HighlightMode = Value;
}

void TQtStatusBarToolkit::setAction(NSStatusItem Item, SEL Action) {
    FPool.Get<TQtStatusItem>(Item).ActionSelector = Action;
}

// The menu stays the icon's context menu also while the item is disabled: a D-Bus tray keeps
// showing the last menu it was given, so a disabled item shows its menu's items disabled instead,
// which both kinds of tray honour.
void TQtStatusBarToolkit::setMenu(NSStatusItem Item, NSMenu Menu) {
    auto& item = FPool.Get<TQtStatusItem>(Item);
    if (item.Menu != nullptr) {
        SetLocked(*item.Menu, false);
    }
    auto* menu = FPool.Assign(item.Menu, Menu);
    if (menu != nullptr) {
        SetLocked(*menu, !item.Enabled);
    }
    if (item.Icon) {
        item.Icon->setContextMenu(menu != nullptr ? menu->Menu.get() : nullptr);
    }
    ConnectHighlight(item);
    UpdateRefreshTimer();
}

void TQtStatusBarToolkit::setEnabled(NSStatusItem Item, bool Value) {
    auto& item = FPool.Get<TQtStatusItem>(Item);
    item.Enabled = Value;
    if (item.Menu != nullptr) {
        SetLocked(*item.Menu, !Value);
    }
}

void TQtStatusBarToolkit::setImage(NSStatusItem Item, NSImage Image) {
    auto& item = FPool.Get<TQtStatusItem>(Item);
    auto* image = FPool.Assign(item.Image, Image);
    if (!item.Icon) {
        return;
    }
    item.Icon->setIcon(image != nullptr ? image->Icon : QIcon());
    // A tray shows nothing for an icon without an image, so the icon appears with its first one.
    if (item.InBar && image != nullptr && !item.Icon->isVisible()) {
        item.Icon->show();
    }
}

void TQtStatusBarToolkit::setAlternateImage(NSStatusItem Item, NSImage Image) {
    auto& item = FPool.Get<TQtStatusItem>(Item);
    FPool.Assign(item.AlternateImage, Image);
}

// Kept, not shown: Qt's tray icon has no text of its own. A D-Bus tray shows the application's
// name as the item's title; an XEmbed tray has no place for text beside the icon.
void TQtStatusBarToolkit::setTitle(NSStatusItem Item, const NSString& Title) {
    FPool.Get<TQtStatusItem>(Item).Title = FromNSString(Title);
}

void TQtStatusBarToolkit::setToolTip(NSStatusItem Item, const NSString& ToolTip) {
    auto& item = FPool.Get<TQtStatusItem>(Item);
    item.ToolTip = ToQString(ToolTip);
    if (item.Icon) {
        item.Icon->setToolTip(item.ToolTip);
    }
}

// The desktop's notification service, else the tray's own message; while the item waits for a
// tray there is none, and standard error is where the notice is still seen.
void TQtStatusBarToolkit::showMessage(NSStatusItem Item, const NSString& Title,
                                      const NSString& Text) {
    const QString title = ToQString(Title);
    const QString text = ToQString(Text);
    const QPointer<QSystemTrayIcon> icon(FPool.Get<TQtStatusItem>(Item).Icon.get());
    ShowDesktopNotice(title, text, FRefresh->Timer(), [icon, title, text] {
        if (icon) {
            icon->showMessage(title, text);
        } else {
            std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
        }
    });
}

void TQtStatusBarToolkit::setLength(NSStatusItem Item, CGFloat Length) {
    FPool.Get<TQtStatusItem>(Item).Length = Length;
}

void TQtStatusBarToolkit::retain(TNativeId Object) {
    FPool.Retain(FPool.Find(Object));
}

void TQtStatusBarToolkit::release(TNativeId Object) {
    if (Object) {
        FPool.Release(FPool.Find(Object));
    }
}

// ---- periodic update and access for tests

void TQtStatusBarToolkit::SetRefreshInterval(std::chrono::milliseconds Interval) {
    FRefresh->SetInterval(Interval);
}

bool TQtStatusBarToolkit::IsRefreshActive() const {
    return FRefresh->IsActive();
}

void TQtStatusBarToolkit::SetHighlightLimit(std::chrono::milliseconds Limit) {
    FHighlightLimit = Limit;
    for (TQtStatusItem* item : FStatusBar->Items) {
        item->HighlightLimit->setInterval(Limit);
    }
}

bool TQtStatusBarToolkit::IsOnDBusTray(NSStatusItem Item) const {
    return ShownOnDBusTray(FPool.Get<TQtStatusItem>(Item));
}

// Only a D-Bus tray needs the periodic update: an XEmbed menu draws itself and always sends
// aboutToShow, which runs the same update when it is needed and not once a second.
void TQtStatusBarToolkit::UpdateRefreshTimer() {
    const bool needed =
        std::any_of(FStatusBar->Items.begin(), FStatusBar->Items.end(),
                    [](const TQtStatusItem* Item) { return ShownOnDBusTray(*Item); });
    FRefresh->SetNeeded(needed);
}

void TQtStatusBarToolkit::RunPeriodicUpdate() {
    FRefresh->RunPeriodic();
}

// The delegate's update (enabled flags only) of every menu of an item in the status bar.
void TQtStatusBarToolkit::UpdateMenusOnDBusTrays() {
    // A copy: an update handler may take an item out of the status bar.
    const std::vector<TQtStatusItem*> items = FStatusBar->Items;
    for (TQtStatusItem* item : items) {
        if (std::find(FStatusBar->Items.begin(), FStatusBar->Items.end(), item) ==
            FStatusBar->Items.end()) {
            continue;
        }
        if (item->Menu != nullptr && item->Menu->Delegate != nullptr) {
            item->Menu->Delegate->menuNeedsUpdate(NSMenu(item->Menu));
        }
    }
}

QMenu* TQtStatusBarToolkit::MenuOf(NSMenu Menu) const {
    return FPool.Get<TQtMenu>(Menu).Menu.get();
}

QAction* TQtStatusBarToolkit::ActionOf(NSMenuItem Item) const {
    return FPool.Get<TQtMenuItem>(Item).Action.get();
}

QSystemTrayIcon* TQtStatusBarToolkit::TrayIconOf(NSStatusItem Item) const {
    return FPool.Get<TQtStatusItem>(Item).Icon.get();
}

}  // namespace tarvik::menulet
