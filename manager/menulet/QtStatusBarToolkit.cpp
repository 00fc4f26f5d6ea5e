#include "QtStatusBarToolkit.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>

namespace tarvik::menulet {

namespace {

constexpr std::chrono::milliseconds kDefaultRefreshInterval{1000};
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
    std::unique_ptr<QMenu, TQtObjectDeleter> Menu{new QMenu()};
    std::vector<TQtMenuItem*> Items;
    INSMenuDelegate* Delegate = nullptr;
    std::vector<QMetaObject::Connection> DelegateConnections;
    bool AutoenablesItems = true;
    void ReleaseReferences(TNativeObjectPool& Pool) override;
};

struct TQtMenuItem : TNativeObject {
    std::unique_ptr<QAction, TQtObjectDeleter> Action{new QAction()};
    NSInteger Tag = 0;
    SEL ActionSelector;
    NSString KeyEquivalent;
    NSUInteger ModifierMask = 0;
    NSInteger State = NSOffState;
    TQtImage* Image = nullptr;
    TQtMenu* Submenu = nullptr;
    void ReleaseReferences(TNativeObjectPool& Pool) override {
        Pool.Release(Image);
        Pool.Release(Submenu);
    }
};

struct TQtStatusItem : TNativeObject {
    std::unique_ptr<QSystemTrayIcon, TQtObjectDeleter> Icon{new QSystemTrayIcon()};
    TQtMenu* Menu = nullptr;
    TQtImage* Image = nullptr;
    TQtImage* AlternateImage = nullptr;
    bool HighlightMode = false;
    bool Enabled = true;
    bool InBar = true;
    SEL ActionSelector;
    std::string Title;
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
        Pool.Release(item);
    }
    Items.clear();
}

TQtStatusBarToolkit::TQtStatusBarToolkit()
    : FApplication(&FPool.Make<TQtApplication>()),
      FStatusBar(&FPool.Make<TQtStatusBar>()),
      FRefreshTimer(std::make_unique<QTimer>()) {
    FRefreshTimer->setTimerType(Qt::VeryCoarseTimer);
    FRefreshTimer->setInterval(kDefaultRefreshInterval);
    QObject::connect(FRefreshTimer.get(), &QTimer::timeout, [this] {
        const TSignalScope scope;
        RunPeriodicUpdate();
    });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, FRefreshTimer.get(), [this] {
        const TSignalScope scope;
        if (FApplication->Delegate != nullptr) {
            FApplication->Delegate->applicationWillTerminate();
        }
    });
}

// The Qt objects are unlinked first so that they can go in any order.
TQtStatusBarToolkit::~TQtStatusBarToolkit() {
    SetSharedAppDelegate(nullptr);
    FRefreshTimer.reset();
    FPool.ForEach([](TNativeObject& Object) {
        if (auto* status = dynamic_cast<TQtStatusItem*>(&Object)) {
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
        QTimer::singleShot(0, FRefreshTimer.get(), [this] {
            const TSignalScope scope;
            SendDidFinishLaunchingOnce();
        });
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
    TQtStatusItem* itemPtr = &item;
    QObject::connect(item.Icon.get(), &QSystemTrayIcon::activated, item.Icon.get(),
                     [this, itemPtr](QSystemTrayIcon::ActivationReason Reason) {
                         const TSignalScope scope;
                         OnTrayActivated(*itemPtr, Reason);
                     });
    bar.Items.push_back(&item);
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
    item.Icon->hide();
    UpdateRefreshTimer();
    FPool.Release(&item);
}

bool TQtStatusBarToolkit::isVertical(NSStatusBar /*Bar*/) {
    return false;
}

CGFloat TQtStatusBarToolkit::thickness(NSStatusBar Bar) {
    const auto& bar = FPool.Get<TQtStatusBar>(Bar);
    for (const TQtStatusItem* item : bar.Items) {
        const int height = item->Icon->geometry().height();
        if (height > 0) {
            return height;
        }
    }
    return kDefaultThickness;
}

// ---- NSStatusItem

void TQtStatusBarToolkit::OnTrayActivated(TQtStatusItem& Item, int Reason) {
    // A left click opens the menu as the right click does.
    if (Reason == QSystemTrayIcon::Trigger && Item.Enabled && Item.Menu != nullptr) {
        Item.Menu->Menu->popup(QCursor::pos());
    }
}

void TQtStatusBarToolkit::UpdateContextMenu(TQtStatusItem& Item) {
    QMenu* menu = Item.Enabled && Item.Menu != nullptr ? Item.Menu->Menu.get() : nullptr;
    if (Item.Icon->contextMenu() != menu) {
        Item.Icon->setContextMenu(menu);
    }
}

// While the menu is open the highlighted image stands in for the icon.
void TQtStatusBarToolkit::ConnectHighlight(TQtStatusItem& Item) {
    DisconnectAll(Item.MenuConnections);
    if (Item.Menu == nullptr) {
        return;
    }
    TQtStatusItem* itemPtr = &Item;
    QMenu* menu = Item.Menu->Menu.get();
    Item.MenuConnections.push_back(
        QObject::connect(menu, &QMenu::aboutToShow, Item.Icon.get(), [itemPtr] {
            if (itemPtr->HighlightMode && itemPtr->AlternateImage != nullptr) {
                itemPtr->Icon->setIcon(itemPtr->AlternateImage->Icon);
            }
        }));
    Item.MenuConnections.push_back(
        QObject::connect(menu, &QMenu::aboutToHide, Item.Icon.get(), [itemPtr] {
            if (itemPtr->Image != nullptr) {
                itemPtr->Icon->setIcon(itemPtr->Image->Icon);
            }
        }));
}

void TQtStatusBarToolkit::setHighlightMode(NSStatusItem Item, bool Value) {
    FPool.Get<TQtStatusItem>(Item).HighlightMode = Value;
}

void TQtStatusBarToolkit::setAction(NSStatusItem Item, SEL Action) {
    FPool.Get<TQtStatusItem>(Item).ActionSelector = Action;
}

void TQtStatusBarToolkit::setMenu(NSStatusItem Item, NSMenu Menu) {
    auto& item = FPool.Get<TQtStatusItem>(Item);
    FPool.Assign(item.Menu, Menu);
    UpdateContextMenu(item);
    ConnectHighlight(item);
}

void TQtStatusBarToolkit::setEnabled(NSStatusItem Item, bool Value) {
    auto& item = FPool.Get<TQtStatusItem>(Item);
    item.Enabled = Value;
    UpdateContextMenu(item);
}

void TQtStatusBarToolkit::setImage(NSStatusItem Item, NSImage Image) {
    auto& item = FPool.Get<TQtStatusItem>(Item);
    auto* image = FPool.Assign(item.Image, Image);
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

void TQtStatusBarToolkit::setTitle(NSStatusItem Item, const NSString& Title) {
    FPool.Get<TQtStatusItem>(Item).Title = FromNSString(Title);
}

void TQtStatusBarToolkit::setToolTip(NSStatusItem Item, const NSString& ToolTip) {
    FPool.Get<TQtStatusItem>(Item).Icon->setToolTip(ToQString(ToolTip));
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
            QObject::connect(qmenu, &QMenu::aboutToShow, qmenu, [Delegate, Menu] {
                const TSignalScope scope;
                Delegate->menuNeedsUpdate(Menu);
                Delegate->menuWillOpen(Menu);
            }));
        menu.DelegateConnections.push_back(
            QObject::connect(qmenu, &QMenu::aboutToHide, qmenu, [Delegate, Menu] {
                const TSignalScope scope;
                Delegate->menuDidClose(Menu);
            }));
    }
}

void TQtStatusBarToolkit::addItem(NSMenu Menu, NSMenuItem Item) {
    auto& menu = FPool.Get<TQtMenu>(Menu);
    auto& item = FPool.Get<TQtMenuItem>(Item);
    FPool.Retain(&item);
    menu.Items.push_back(&item);
    menu.Menu->addAction(item.Action.get());
}

NSMenuItem TQtStatusBarToolkit::addItemWithTitle(NSMenu Menu, const NSString& Title, SEL Action,
                                                 const NSString& KeyEquivalent) {
    const NSMenuItem item = newMenuItem(Title, Action, KeyEquivalent);
    FPool.Get<TQtMenuItem>(item).Action->setEnabled(static_cast<bool>(Action));
    addItem(Menu, item);
    FPool.Release(FPool.Find(item));
    return item;
}

void TQtStatusBarToolkit::removeItem(NSMenu Menu, NSMenuItem Item) {
    auto& menu = FPool.Get<TQtMenu>(Menu);
    auto& item = FPool.Get<TQtMenuItem>(Item);
    if (std::erase(menu.Items, &item) > 0) {
        menu.Menu->removeAction(item.Action.get());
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
    IAppDelegate* delegate = FApplication->Delegate;
    if (!Item.ActionSelector || delegate == nullptr) {
        return;
    }
    // The click handler may rebuild the menu; the item stays alive until the action is sent.
    FPool.Retain(&Item);
    delegate->onMenuClicked(NSMenuItem(&Item));
    FPool.Release(&Item);
}

NSMenuItem TQtStatusBarToolkit::newMenuItem(const NSString& Title, SEL Action,
                                            const NSString& KeyEquivalent) {
    auto& item = FPool.Make<TQtMenuItem>();
    item.Action->setText(MenuText(Title));
    item.Action->setShortcutVisibleInContextMenu(true);
    item.ActionSelector = Action;
    item.KeyEquivalent = KeyEquivalent;
    TQtMenuItem* itemPtr = &item;
    QObject::connect(item.Action.get(), &QAction::triggered, item.Action.get(), [this, itemPtr] {
        const TSignalScope scope;
        OnTriggered(*itemPtr);
    });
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
    FPool.Get<TQtMenuItem>(Item).Action->setEnabled(Value);
}

bool TQtStatusBarToolkit::isEnabled(NSMenuItem Item) {
    return FPool.Get<TQtMenuItem>(Item).Action->isEnabled();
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
    auto* submenu = FPool.Assign(item.Submenu, Submenu);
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
        image.Icon = QIcon(QPixmap::fromImage(decoded));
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
    FRefreshTimer->setInterval(Interval);
}

bool TQtStatusBarToolkit::IsRefreshActive() const {
    return FRefreshTimer->isActive();
}

void TQtStatusBarToolkit::UpdateRefreshTimer() {
    if (FStatusBar->Items.empty()) {
        FRefreshTimer->stop();
    } else if (!FRefreshTimer->isActive()) {
        FRefreshTimer->start();
    }
}

void TQtStatusBarToolkit::RunPeriodicUpdate() {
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
