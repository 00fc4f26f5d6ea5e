#pragma once

// The native menus of the Qt toolkit: a menu is a QMenu, a menu item a QAction (or a separator)
// that carries its tag. The status item that shows them lives in QtStatusBarToolkit.

#include <QAction>
#include <QIcon>
#include <QMenu>

#include <memory>
#include <vector>

#include "NativeObjectPool.h"
#include "QtSignals.h"

namespace tarvik::menulet {

struct TQtImage : TNativeObject {
    QIcon Icon;
};

struct TQtData : TNativeObject {
    QByteArray Bytes;
};

struct TQtMenuItem;

struct TQtMenu : TNativeObject {
    // The mirror decides which separators exist; the menu shows each one, also a doubled or a
    // trailing one, as a D-Bus tray host does.
    TQtMenu();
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
    void ReleaseReferences(TNativeObjectPool& Pool) override;
};

// Shows the menu's items disabled while it is locked, and as they are otherwise.
void SetLocked(TQtMenu& Menu, bool Locked);

// The widest an item's text is shown, in pixels of the menus' font: a long server name would
// make the menu as wide as the screen and push every submenu off it.
int MenuTextWidthLimit();
// A text shortened in the middle with an ellipsis to MenuTextWidthLimit.
QString ShortenedMenuText(const QString& Text);
// An item's title as the menu shows it: shortened, and plain text ("&" is no mnemonic).
QString ShownMenuText(const QString& Text);

}  // namespace tarvik::menulet
