#pragma once

// The status-bar toolkit seam: the AppKit operations the menulet uses, reached through one
// abstract class so that the same mirror logic runs against Qt or against a recording stand-in.
//
// Object lifetime follows reference counting: operations named new... and separatorItem return
// an object the caller owns and must release; statusItemWithLength and addItemWithTitle return an
// object owned by the status bar or the menu. addItem, setMenu, setSubmenu and setImage retain
// their argument; removeItem, removeAllItems and removeStatusItem release what they held.
// Whatever is still alive when the toolkit is destroyed is freed with it.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace tarvik::menulet {

using NSInteger = intptr_t;
using NSUInteger = uintptr_t;
using CGFloat = double;
using NSString = std::u16string;  // texts cross the seam as UTF-16 code units

// Identity of a native object; null means none.
class TNativeId {
  public:
    TNativeId() = default;
    explicit TNativeId(void* Object) : FObject(Object) {}
    void* Get() const { return FObject; }
    explicit operator bool() const { return FObject != nullptr; }
    friend bool operator==(TNativeId, TNativeId) = default;

  private:
    void* FObject = nullptr;
};

template <typename Kind>
class TNative : public TNativeId {
  public:
    using TNativeId::TNativeId;
};

using NSApplication = TNative<struct NSApplicationKind>;
using NSStatusBar = TNative<struct NSStatusBarKind>;
using NSStatusItem = TNative<struct NSStatusItemKind>;
using NSMenu = TNative<struct NSMenuKind>;
using NSMenuItem = TNative<struct NSMenuItemKind>;
using NSImage = TNative<struct NSImageKind>;
using NSData = TNative<struct NSDataKind>;
using SEL = TNative<struct SelectorKind>;

constexpr NSInteger NSTerminateNow = 1;
constexpr NSInteger NSOnState = 1;
constexpr NSInteger NSOffState = 0;
constexpr CGFloat NSVariableStatusItemLength = -1.0;
constexpr NSUInteger NSShiftKeyMask = 0x20000;
constexpr NSUInteger NSControlKeyMask = 0x40000;
constexpr NSUInteger NSAlternateKeyMask = 0x80000;
constexpr NSUInteger NSCommandKeyMask = 0x100000;

struct NSRect {
    CGFloat X = 0, Y = 0, Width = 0, Height = 0;
    friend bool operator==(const NSRect&, const NSRect&) = default;
};

// The application delegate protocol plus the action method of the native menu items.
class IAppDelegate {
  public:
    virtual ~IAppDelegate() = default;
    virtual NSInteger applicationShouldTerminate(NSApplication Sender) = 0;
    virtual void applicationWillTerminate() = 0;
    virtual void applicationDidFinishLaunching() = 0;
    virtual NSMenu applicationDockMenu(NSApplication Sender) = 0;
    virtual void onMenuClicked(NSMenuItem Sender) = 0;
};

class INSMenuDelegate {
  public:
    virtual ~INSMenuDelegate() = default;
    virtual void menuNeedsUpdate(NSMenu Menu) = 0;
    virtual NSInteger numberOfItemsInMenu(NSMenu Menu) = 0;
    virtual bool menu_updateItem_atIndex_shouldCancel(NSMenu Menu, NSMenuItem Item, NSInteger Index,
                                                      bool ShouldCancel) = 0;
    virtual void menu_willHighlightItem(NSMenu Menu, NSMenuItem Item) = 0;
    virtual bool menuHasKeyEquivalent_forEvent_target_action(NSMenu Menu) = 0;
    virtual void menuWillOpen(NSMenu Menu) = 0;
    virtual void menuDidClose(NSMenu Menu) = 0;
    virtual NSRect confinementRectForMenu_onScreen(NSMenu Menu) = 0;
};

class TStatusBarToolkit {
  public:
    TStatusBarToolkit() = default;
    virtual ~TStatusBarToolkit();
    TStatusBarToolkit(const TStatusBarToolkit&) = delete;
    TStatusBarToolkit& operator=(const TStatusBarToolkit&) = delete;

    // NSApplication
    virtual NSApplication sharedApplication() = 0;
    virtual void setDelegate(NSApplication App, IAppDelegate* Delegate) = 0;

    // NSStatusBar
    virtual NSStatusBar systemStatusBar() = 0;
    virtual NSStatusItem statusItemWithLength(NSStatusBar Bar, CGFloat Length) = 0;
    virtual void removeStatusItem(NSStatusBar Bar, NSStatusItem Item) = 0;
    virtual bool isVertical(NSStatusBar Bar) = 0;
    virtual CGFloat thickness(NSStatusBar Bar) = 0;

    // NSStatusItem
    virtual void setHighlightMode(NSStatusItem Item, bool Value) = 0;
    virtual void setAction(NSStatusItem Item, SEL Action) = 0;
    virtual void setMenu(NSStatusItem Item, NSMenu Menu) = 0;
    virtual void setEnabled(NSStatusItem Item, bool Value) = 0;
    virtual void setImage(NSStatusItem Item, NSImage Image) = 0;
    virtual void setAlternateImage(NSStatusItem Item, NSImage Image) = 0;
    virtual void setTitle(NSStatusItem Item, const NSString& Title) = 0;
    virtual void setToolTip(NSStatusItem Item, const NSString& ToolTip) = 0;
    virtual void setLength(NSStatusItem Item, CGFloat Length) = 0;
    // A passing notification from the item (a user notification on macOS, the tray's message
    // bubble or the desktop's notification service elsewhere).
    virtual void showMessage(NSStatusItem Item, const NSString& Title, const NSString& Text) = 0;

    // NSMenu: newMenu is alloc + init; initWithTitle returns the same menu.
    virtual NSMenu newMenu() = 0;
    virtual NSMenu initWithTitle(NSMenu Menu, const NSString& Title) = 0;
    virtual void setAutoenablesItems(NSMenu Menu, bool Value) = 0;
    virtual void setDelegate(NSMenu Menu, INSMenuDelegate* Delegate) = 0;
    virtual void addItem(NSMenu Menu, NSMenuItem Item) = 0;
    virtual NSMenuItem addItemWithTitle(NSMenu Menu, const NSString& Title, SEL Action,
                                        const NSString& KeyEquivalent) = 0;
    virtual void removeItem(NSMenu Menu, NSMenuItem Item) = 0;
    virtual void removeAllItems(NSMenu Menu) = 0;
    virtual NSInteger numberOfItems(NSMenu Menu) = 0;
    // None when Index is outside the menu.
    virtual NSMenuItem itemAtIndex(NSMenu Menu, NSInteger Index) = 0;

    // NSMenuItem: newMenuItem is alloc + initWithTitle:action:keyEquivalent:.
    virtual NSMenuItem newMenuItem(const NSString& Title, SEL Action,
                                   const NSString& KeyEquivalent) = 0;
    virtual NSMenuItem separatorItem() = 0;
    virtual void setTag(NSMenuItem Item, NSInteger Tag) = 0;
    virtual NSInteger tag(NSMenuItem Item) = 0;
    virtual void setEnabled(NSMenuItem Item, bool Value) = 0;
    virtual bool isEnabled(NSMenuItem Item) = 0;
    virtual void setKeyEquivalentModifierMask(NSMenuItem Item, NSUInteger Mask) = 0;
    virtual void setKeyEquivalent(NSMenuItem Item, const NSString& Key) = 0;
    virtual void setImage(NSMenuItem Item, NSImage Image) = 0;
    virtual void setState(NSMenuItem Item, NSInteger State) = 0;
    virtual void setHidden(NSMenuItem Item, bool Value) = 0;
    virtual void setSubmenu(NSMenuItem Item, NSMenu Submenu) = 0;
    virtual NSMenu submenu(NSMenuItem Item) = 0;
    virtual bool isSeparatorItem(NSMenuItem Item) = 0;

    // NSData and NSImage: alloc + initWithBytes:length: / initWithData:.
    virtual NSData newData(const void* Bytes, size_t Length) = 0;
    virtual NSImage newImageWithData(NSData Data) = 0;

    virtual void retain(TNativeId Object) = 0;
    virtual void release(TNativeId Object) = 0;

    // Runtime: selectors are interned names.
    SEL sel_getUid(std::string_view Name);
    static std::string sel_getName(SEL Selector);

    // The process-wide application delegate lives with the toolkit that stands for the platform.
    IAppDelegate* GetSharedAppDelegate() const { return FSharedAppDelegate.get(); }
    void SetSharedAppDelegate(std::unique_ptr<IAppDelegate> Delegate) {
        FSharedAppDelegate = std::move(Delegate);
    }

  private:
    std::set<std::string, std::less<>> FSelectors;
    std::unique_ptr<IAppDelegate> FSharedAppDelegate;
};

// stringWithCharacters:length: for UTF-8 texts, and back.
NSString ToNSString(std::string_view Utf8);
std::string FromNSString(const NSString& Utf16);

}  // namespace tarvik::menulet
