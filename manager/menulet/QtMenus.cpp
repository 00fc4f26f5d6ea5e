/*
 * Builds menus out of QMenu and QAction objects that live in a reference-counted pool and are
 * addressed by seam identities. Setters look their object up in the pool, store the new state and
 * then bring the Qt object into line with it. Menus hold references on their items, and items on
 * their submenu and image; the Parent and Owner pointers leading back up are not counted, so they
 * are cleared when the downward link is taken apart. Menu openings go to the menu's delegate and
 * clicks to the application delegate, both through HandleSignal, so a handler may free the objects
 * that are signalling.
 */
#include "QtMenus.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>

#include <algorithm>

#include "QtStatusBarToolkit.h"
#include "QtTrayHost.h"

namespace tarvik::menulet {

namespace {

// About forty characters of the menus' font.
constexpr int kMenuTextCharacters = 40;

void ShowEnabledState(TQtMenuItem& Item) {
    Item.Action->setEnabled(Item.Enabled && (Item.Parent == nullptr || !Item.Parent->Locked));
}

// A D-Bus tray host may still click an item of a submenu that it showed before the status item
// was disabled.
bool IsInLockedMenu(const TQtMenuItem& Item) {
    // Climbs from the item's menu to the item that owns that menu, then to that item's menu, and
    // so on. It ends at a menu that no item owns or whose owner is in no menu.
    for (const TQtMenu* menu = Item.Parent; menu != nullptr;
         menu = menu->Owner != nullptr ? menu->Owner->Parent : nullptr) {
        if (menu->Locked) {
            return true;
        }
    }
    return false;
}

}  // namespace

int MenuTextWidthLimit() {
    return QFontMetrics(QApplication::font("QMenu")).averageCharWidth() * kMenuTextCharacters;
}

// A text that fits comes back unchanged, and newMenuItem relies on this to tell whether anything
// was cut.
QString ShortenedMenuText(const QString& Text) {
    const QFontMetrics metrics(QApplication::font("QMenu"));
    return metrics.elidedText(Text, Qt::ElideMiddle, MenuTextWidthLimit());
}

// Shortened before "&" is doubled, so that an ellipsis never splits the pair.
QString ShownMenuText(const QString& Text) {
    return ShortenedMenuText(Text).replace(QLatin1Char('&'), QLatin1String("&&"));
}

void SetLocked(TQtMenu& Menu, bool Locked) {
    Menu.Locked = Locked;
    // Only the direct items are greyed. Items in deeper submenus keep their look, and
    // IsInLockedMenu stops their clicks.
    for (TQtMenuItem* item : Menu.Items) {
        ShowEnabledState(*item);
    }
}

TQtMenu::TQtMenu() {
    Menu->setSeparatorsCollapsible(false);
    // An item whose text is shortened carries the whole text as its tool tip.
    Menu->setToolTipsVisible(true);
}

// Runs on the last release and also from removeAllItems, where the menu lives on, so it must leave
// the menu empty and reusable.
void TQtMenu::ReleaseReferences(TNativeObjectPool& Pool) {
    for (TQtMenuItem* item : Items) {
        // The action is taken out explicitly because, inside a signal, its deletion waits for the
        // event loop and it would stay in the menu until then.
        Menu->removeAction(item->Action.get());
        // Somebody else may still hold the item, which must not keep a pointer to this menu.
        item->Parent = nullptr;
        Pool.Release(item);
    }
    Items.clear();
}

void TQtMenuItem::ReleaseReferences(TNativeObjectPool& Pool) {
    Pool.Release(Image);
    // The submenu can outlive this item if it is referenced elsewhere, so its way back is cut
    // before the release.
    if (Submenu != nullptr) {
        Submenu->Owner = nullptr;
    }
    Pool.Release(Submenu);
}

// ---- NSMenu

NSMenu TQtStatusBarToolkit::newMenu() {
    return NSMenu(&FPool.Make<TQtMenu>());
}

NSMenu TQtStatusBarToolkit::initWithTitle(NSMenu Menu, const NSString& Title) {
    FPool.Get<TQtMenu>(Menu).Menu->setTitle(ShownMenuText(ToQString(Title)));
    return Menu;
}

void TQtStatusBarToolkit::setAutoenablesItems(NSMenu Menu, bool Value) {
    FPool.Get<TQtMenu>(Menu).AutoenablesItems = Value;
}

void TQtStatusBarToolkit::setDelegate(NSMenu Menu, INSMenuDelegate* Delegate) {
    auto& menu = FPool.Get<TQtMenu>(Menu);
    QMenu* qmenu = menu.Menu.get();
    // Without this a replaced delegate would go on being called, and setting one twice would
    // notify it twice.
    DisconnectAll(menu.DelegateConnections);
    menu.Delegate = Delegate;
    if (Delegate != nullptr) {
        // The connections capture the raw delegate pointer, so a delegate that goes before the
        // menu must first be replaced or set to null here.
        menu.DelegateConnections.push_back(
            QObject::connect(qmenu, &QMenu::aboutToShow, qmenu, [this, Delegate, Menu] {
                HandleSignal([&] {
                    if (!IsModalDialogUp()) {
                        FRefresh->Run([&] {
                            // The update comes first so that the delegate has refreshed the items
                            // by the time it is told of the opening.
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
    // The menu takes its own reference; the caller still has to release the one it got on
    // creation.
    FPool.Retain(&item);
    menu.Items.push_back(&item);
    item.Parent = &menu;
    // Needs Parent to be set already, so that an item added to a locked menu shows disabled at
    // once.
    ShowEnabledState(item);
    menu.Menu->addAction(item.Action.get());
}

NSMenuItem TQtStatusBarToolkit::addItemWithTitle(NSMenu Menu, const NSString& Title, SEL Action,
                                                 const NSString& KeyEquivalent) {
    const NSMenuItem item = newMenuItem(Title, Action, KeyEquivalent);
    // An item without a selector starts disabled. This is set before addItem, which derives the
    // shown state from it.
    FPool.Get<TQtMenuItem>(item).Enabled = static_cast<bool>(Action);
    addItem(Menu, item);
    // The count goes from 1 on creation to 2 in addItem and back to 1 here, which leaves the menu
    // as the only holder. The returned identity is therefore good only while the item stays in the
    // menu, unless the caller retains it.
    FPool.Release(FPool.Find(item));
    return item;
}

void TQtStatusBarToolkit::removeItem(NSMenu Menu, NSMenuItem Item) {
    auto& menu = FPool.Get<TQtMenu>(Menu);
    auto& item = FPool.Get<TQtMenuItem>(Item);
    // An item that is not in this menu is left alone, since releasing it would give back a
    // reference the menu never took.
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
    // An index out of range gives a null identity.
    return NSMenuItem(ElementAt(FPool.Get<TQtMenu>(Menu).Items, Index));
}

// ---- NSMenuItem

void TQtStatusBarToolkit::OnTriggered(TQtMenuItem& Item) {
    // Qt toggles a checkable action by itself; the check shows the model's state only.
    Item.Action->setChecked(Item.State == NSOnState);
    FRefresh->NoteHostInterest();
    IAppDelegate* delegate = AppDelegate();
    // RaiseModalDialog stands first so that it is called on every click, even on an item that has
    // no selector.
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
    const QString whole = ToQString(Title);
    item.Action->setText(ShownMenuText(whole));
    // Compares the text before "&" is doubled; otherwise a short title such as "A&B", shown as
    // "A&&B", would count as shortened and get a tool tip.
    if (ShortenedMenuText(whole) != whole) {
        item.Action->setToolTip(whole);
    }
    item.Action->setShortcutVisibleInContextMenu(true);
    item.ActionSelector = Action;
    item.KeyEquivalent = KeyEquivalent;
    // The raw pointer is good for as long as the connection can fire: the item owns the action,
    // and an action whose deletion is deferred has its signals blocked.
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
    // Reports the item's own state, which can be true while a locked menu shows it disabled.
    return FPool.Get<TQtMenuItem>(Item).Enabled;
}

// Command shows as Ctrl, the Mac's Control as Meta, Option as Alt.
void TQtStatusBarToolkit::UpdateShortcut(TQtMenuItem& Item) {
    // An empty key, or one starting with a zero character, removes the shortcut whatever the
    // modifiers.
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
    // Qt's key codes for letters are those of the capitals, so "q" with NSCommandKeyMask becomes
    // Ctrl+Q. A capital "Q" gives the same result, as Shift comes from the mask alone. Only the
    // first character counts.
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
    // A state that is neither on nor off gives a checkable item without a check mark.
    item.Action->setCheckable(State != NSOffState);
    item.Action->setChecked(State == NSOnState);
}

void TQtStatusBarToolkit::setHidden(NSMenuItem Item, bool Value) {
    FPool.Get<TQtMenuItem>(Item).Action->setVisible(!Value);
}

void TQtStatusBarToolkit::setSubmenu(NSMenuItem Item, NSMenu Submenu) {
    auto& item = FPool.Get<TQtMenuItem>(Item);
    // Done before Assign, which may free the old submenu. Setting the same submenu again also
    // works, because its Owner is restored below.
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
    // QByteArray copies the bytes, so the caller's buffer may go after this call.
    data.Bytes = QByteArray(static_cast<const char*>(Bytes), static_cast<qsizetype>(Length));
    return NSData(&data);
}

NSImage TQtStatusBarToolkit::newImageWithData(NSData Data) {
    auto& image = FPool.Make<TQtImage>();
    const QImage decoded = QImage::fromData(FPool.Get<TQtData>(Data).Bytes, "PNG");
    // Data that does not decode as PNG still yields a valid image object, with an empty icon,
    // which the caller releases as usual.
    if (!decoded.isNull()) {
        image.Icon = IconWithEverySize(decoded);
    }
    return NSImage(&image);
}

}  // namespace tarvik::menulet
