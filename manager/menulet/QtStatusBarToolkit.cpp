#include "QtStatusBarToolkit.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>

#include "QtTrayHost.h"
#include "ui/ErrorReport.h"

namespace tarvik::menulet {

namespace {

constexpr std::chrono::milliseconds kDefaultHighlightLimit{10000};
constexpr CGFloat kDefaultThickness = 22;

// Depth of the Qt signals this toolkit is handling. A handler may rebuild the menu whose action
// or popup is still on the stack; objects freed then are deleted by the event loop, and at once
// otherwise, which keeps a rebuild cheap.
int gSignalDepth = 0;

class TSignalScope {
  public:
    TSignalScope() { ++gSignalDepth; }
    ~TSignalScope() { --gSignalDepth; }
    TSignalScope(const TSignalScope&) = delete;
    TSignalScope& operator=(const TSignalScope&) = delete;
};

// Every Qt signal this toolkit handles runs through here: nothing it throws leaves the event loop.
template <typename Work>
void HandleSignal(Work&& Handler) {
    const TSignalScope scope;
    ui::GuardEventHandler(std::forward<Work>(Handler));
}

struct TQtObjectDeleter {
    void operator()(QObject* Object) const {
        if (gSignalDepth > 0) {
            Object->blockSignals(true);
            Object->deleteLater();
        } else {
            delete Object;
        }
    }
};

QString ToQString(const NSString& Text) {
    return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size()));
}

void DisconnectAll(std::vector<QMetaObject::Connection>& Connections) {
    for (const auto& connection : Connections) {
        QObject::disconnect(connection);
    }
    Connections.clear();
}

// A title is plain text; "&" would otherwise mark a mnemonic.
QString MenuText(const NSString& Text) {
    return ToQString(Text).replace(QLatin1Char('&'), QLatin1String("&&"));
}

}  // namespace

struct TQtImage : TNativeObject {
    QIcon Icon;
};

struct TQtData : TNativeObject {
    QByteArray Bytes;
};

struct TQtMenu : TNativeObject {
    // The mirror decides which separators exist; the menu shows each one, also a doubled or a
    // trailing one, as a D-Bus tray host does.
    TQtMenu() { Menu->setSeparatorsCollapsible(false); }
    std::unique_ptr<QMenu, TQtObjectDeleter> Menu{new QMenu()};
    std::vector<TQtMenuItem*> Items;
    INSMenuDelegate* Delegate = nullptr;
    std::vector<QMetaObject::Connection> DelegateConnections;
    bool AutoenablesItems = true;
    // The menu of a disabled status item: its items show disabled whatever their own state.
    bool Locked = false;
    TQtMenuItem* Owner = nullptr;  // the item whose submenu this is
    void ReleaseReferences(TNativeObjectPool& Pool) override;
};

struct TQtMenuItem : TNativeObject {
    std::unique_ptr<QAction, TQtObjectDeleter> Action{new QAction()};
    NSInteger Tag = 0;
    SEL ActionSelector;
    NSString KeyEquivalent;
    NSUInteger ModifierMask = 0;
    NSInteger State = NSOffState;
    bool Enabled = true;
    TQtMenu* Parent = nullptr;
    TQtImage* Image = nullptr;
    TQtMenu* Submenu = nullptr;
    void ReleaseReferences(TNativeObjectPool& Pool) override {
        Pool.Release(Image);
        if (Submenu != nullptr) {
            Submenu->Owner = nullptr;
        }
        Pool.Release(Submenu);
    }
};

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

void TQtMenu::ReleaseReferences(TNativeObjectPool& Pool) {
    for (TQtMenuItem* item : Items) {
        Menu->removeAction(item->Action.get());
        item->Parent = nullptr;
        Pool.Release(item);
    }
    Items.clear();
}

namespace {

void ShowEnabledState(TQtMenuItem& Item) {
    Item.Action->setEnabled(Item.Enabled && (Item.Parent == nullptr || !Item.Parent->Locked));
}

// A D-Bus tray host may still click an item of a submenu that it showed before the status item
// was disabled.
bool IsInLockedMenu(const TQtMenuItem& Item) {
    for (const TQtMenu* menu = Item.Parent; menu != nullptr;
         menu = menu->Owner != nullptr ? menu->Owner->Parent : nullptr) {
        if (menu->Locked) {
            return true;
        }
    }
    return false;
}

void SetLocked(TQtMenu& Menu, bool Locked) {
    Menu.Locked = Locked;
    for (TQtMenuItem* item : Menu.Items) {
        ShowEnabledState(*item);
    }
}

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

void TQtStatusBarToolkit::showMessage(NSStatusItem Item, const NSString& Title,
                                      const NSString& Text) {
    FPool.Get<TQtStatusItem>(Item).Icon->showMessage(ToQString(Title), ToQString(Text));
}

void TQtStatusBarToolkit::setLength(NSStatusItem Item, CGFloat Length) {
    FPool.Get<TQtStatusItem>(Item).Length = Length;
}

// ---- NSMenu

NSMenu TQtStatusBarToolkit::newMenu() {
    return NSMenu(&FPool.Make<TQtMenu>());
}

NSMenu TQtStatusBarToolkit::initWithTitle(NSMenu Menu, const NSString& Title) {
    FPool.Get<TQtMenu>(Menu).Menu->setTitle(MenuText(Title));
    return Menu;
}

void TQtStatusBarToolkit::setAutoenablesItems(NSMenu Menu, bool Value) {
    FPool.Get<TQtMenu>(Menu).AutoenablesItems = Value;
}

void TQtStatusBarToolkit::setDelegate(NSMenu Menu, INSMenuDelegate* Delegate) {
    auto& menu = FPool.Get<TQtMenu>(Menu);
    QMenu* qmenu = menu.Menu.get();
    DisconnectAll(menu.DelegateConnections);
    menu.Delegate = Delegate;
    if (Delegate != nullptr) {
        menu.DelegateConnections.push_back(
            QObject::connect(qmenu, &QMenu::aboutToShow, qmenu, [this, Delegate, Menu] {
                HandleSignal([&] {
                    if (!IsModalDialogUp()) {
                        FRefresh->Run([&] {
                            Delegate->menuNeedsUpdate(Menu);
                            Delegate->menuWillOpen(Menu);
                        });
                    }
                });
            }));
        menu.DelegateConnections.push_back(QObject::connect(
            qmenu, &QMenu::aboutToHide, qmenu,
            [Delegate, Menu] { HandleSignal([&] { Delegate->menuDidClose(Menu); }); }));
    }
}

void TQtStatusBarToolkit::addItem(NSMenu Menu, NSMenuItem Item) {
    auto& menu = FPool.Get<TQtMenu>(Menu);
    auto& item = FPool.Get<TQtMenuItem>(Item);
    FPool.Retain(&item);
    menu.Items.push_back(&item);
    item.Parent = &menu;
    ShowEnabledState(item);
    menu.Menu->addAction(item.Action.get());
}

NSMenuItem TQtStatusBarToolkit::addItemWithTitle(NSMenu Menu, const NSString& Title, SEL Action,
                                                 const NSString& KeyEquivalent) {
    const NSMenuItem item = newMenuItem(Title, Action, KeyEquivalent);
    FPool.Get<TQtMenuItem>(item).Enabled = static_cast<bool>(Action);
    addItem(Menu, item);
    FPool.Release(FPool.Find(item));
    return item;
}

void TQtStatusBarToolkit::removeItem(NSMenu Menu, NSMenuItem Item) {
    auto& menu = FPool.Get<TQtMenu>(Menu);
    auto& item = FPool.Get<TQtMenuItem>(Item);
    if (std::erase(menu.Items, &item) > 0) {
        menu.Menu->removeAction(item.Action.get());
        item.Parent = nullptr;
        FPool.Release(&item);
    }
}

void TQtStatusBarToolkit::removeAllItems(NSMenu Menu) {
    FPool.Get<TQtMenu>(Menu).ReleaseReferences(FPool);
}

NSInteger TQtStatusBarToolkit::numberOfItems(NSMenu Menu) {
    return static_cast<NSInteger>(FPool.Get<TQtMenu>(Menu).Items.size());
}

NSMenuItem TQtStatusBarToolkit::itemAtIndex(NSMenu Menu, NSInteger Index) {
    return NSMenuItem(ElementAt(FPool.Get<TQtMenu>(Menu).Items, Index));
}

// ---- NSMenuItem

void TQtStatusBarToolkit::OnTriggered(TQtMenuItem& Item) {
    // Qt toggles a checkable action by itself; the check shows the model's state only.
    Item.Action->setChecked(Item.State == NSOnState);
    FRefresh->NoteHostInterest();
    IAppDelegate* delegate = FApplication->Delegate;
    if (RaiseModalDialog() || !Item.ActionSelector || delegate == nullptr || IsInLockedMenu(Item)) {
        return;
    }
    // The click handler may rebuild the menu; the item stays alive until the action is sent.
    const TRetained keep(FPool, Item);
    delegate->onMenuClicked(NSMenuItem(&Item));
}

NSMenuItem TQtStatusBarToolkit::newMenuItem(const NSString& Title, SEL Action,
                                            const NSString& KeyEquivalent) {
    auto& item = FPool.Make<TQtMenuItem>();
    item.Action->setText(MenuText(Title));
    item.Action->setShortcutVisibleInContextMenu(true);
    item.ActionSelector = Action;
    item.KeyEquivalent = KeyEquivalent;
    TQtMenuItem* itemPtr = &item;
    QObject::connect(item.Action.get(), &QAction::triggered, item.Action.get(),
                     [this, itemPtr] { HandleSignal([&] { OnTriggered(*itemPtr); }); });
    QObject::connect(item.Action.get(), &QAction::hovered, item.Action.get(),
                     [this] { HandleSignal([this] { FRefresh->NoteHostInterest(); }); });
    UpdateShortcut(item);
    return NSMenuItem(&item);
}

NSMenuItem TQtStatusBarToolkit::separatorItem() {
    auto& item = FPool.Make<TQtMenuItem>();
    item.Action->setSeparator(true);
    return NSMenuItem(&item);
}

void TQtStatusBarToolkit::setTag(NSMenuItem Item, NSInteger Tag) {
    auto& item = FPool.Get<TQtMenuItem>(Item);
    item.Tag = Tag;
    item.Action->setData(QVariant::fromValue<qlonglong>(Tag));
}

NSInteger TQtStatusBarToolkit::tag(NSMenuItem Item) {
    return FPool.Get<TQtMenuItem>(Item).Tag;
}

void TQtStatusBarToolkit::setEnabled(NSMenuItem Item, bool Value) {
    auto& item = FPool.Get<TQtMenuItem>(Item);
    item.Enabled = Value;
    ShowEnabledState(item);
}

bool TQtStatusBarToolkit::isEnabled(NSMenuItem Item) {
    return FPool.Get<TQtMenuItem>(Item).Enabled;
}

// Command shows as Ctrl, the Mac's Control as Meta, Option as Alt.
void TQtStatusBarToolkit::UpdateShortcut(TQtMenuItem& Item) {
    if (Item.KeyEquivalent.empty() || Item.KeyEquivalent[0] == 0) {
        Item.Action->setShortcut(QKeySequence());
        return;
    }
    Qt::KeyboardModifiers modifiers;
    if ((Item.ModifierMask & NSCommandKeyMask) != 0) {
        modifiers |= Qt::ControlModifier;
    }
    if ((Item.ModifierMask & NSShiftKeyMask) != 0) {
        modifiers |= Qt::ShiftModifier;
    }
    if ((Item.ModifierMask & NSControlKeyMask) != 0) {
        modifiers |= Qt::MetaModifier;
    }
    if ((Item.ModifierMask & NSAlternateKeyMask) != 0) {
        modifiers |= Qt::AltModifier;
    }
    const auto key = static_cast<Qt::Key>(QChar(Item.KeyEquivalent[0]).toUpper().unicode());
    Item.Action->setShortcut(QKeySequence(QKeyCombination(modifiers, key)));
}

void TQtStatusBarToolkit::setKeyEquivalentModifierMask(NSMenuItem Item, NSUInteger Mask) {
    auto& item = FPool.Get<TQtMenuItem>(Item);
    item.ModifierMask = Mask;
    UpdateShortcut(item);
}

void TQtStatusBarToolkit::setKeyEquivalent(NSMenuItem Item, const NSString& Key) {
    auto& item = FPool.Get<TQtMenuItem>(Item);
    item.KeyEquivalent = Key;
    UpdateShortcut(item);
}

void TQtStatusBarToolkit::setImage(NSMenuItem Item, NSImage Image) {
    auto& item = FPool.Get<TQtMenuItem>(Item);
    auto* image = FPool.Assign(item.Image, Image);
    item.Action->setIcon(image != nullptr ? image->Icon : QIcon());
}

void TQtStatusBarToolkit::setState(NSMenuItem Item, NSInteger State) {
    auto& item = FPool.Get<TQtMenuItem>(Item);
    item.State = State;
    item.Action->setCheckable(State != NSOffState);
    item.Action->setChecked(State == NSOnState);
}

void TQtStatusBarToolkit::setHidden(NSMenuItem Item, bool Value) {
    FPool.Get<TQtMenuItem>(Item).Action->setVisible(!Value);
}

void TQtStatusBarToolkit::setSubmenu(NSMenuItem Item, NSMenu Submenu) {
    auto& item = FPool.Get<TQtMenuItem>(Item);
    if (item.Submenu != nullptr) {
        item.Submenu->Owner = nullptr;
    }
    auto* submenu = FPool.Assign(item.Submenu, Submenu);
    if (submenu != nullptr) {
        submenu->Owner = &item;
    }
    item.Action->setMenu(submenu != nullptr ? submenu->Menu.get() : nullptr);
}

NSMenu TQtStatusBarToolkit::submenu(NSMenuItem Item) {
    return NSMenu(FPool.Get<TQtMenuItem>(Item).Submenu);
}

bool TQtStatusBarToolkit::isSeparatorItem(NSMenuItem Item) {
    return FPool.Get<TQtMenuItem>(Item).Action->isSeparator();
}

// ---- NSData, NSImage, reference counts

NSData TQtStatusBarToolkit::newData(const void* Bytes, size_t Length) {
    auto& data = FPool.Make<TQtData>();
    data.Bytes = QByteArray(static_cast<const char*>(Bytes), static_cast<qsizetype>(Length));
    return NSData(&data);
}

NSImage TQtStatusBarToolkit::newImageWithData(NSData Data) {
    auto& image = FPool.Make<TQtImage>();
    const QImage decoded = QImage::fromData(FPool.Get<TQtData>(Data).Bytes, "PNG");
    if (!decoded.isNull()) {
        image.Icon = IconWithEverySize(decoded);
    }
    return NSImage(&image);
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
