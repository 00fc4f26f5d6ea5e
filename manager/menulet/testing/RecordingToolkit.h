#pragma once

// A toolkit seam that keeps the native objects it is asked to make and logs every call, so that
// tests can read the native menus back and see what was sent.

#include <string>
#include <type_traits>
#include <vector>

#include "menulet/NativeObjectPool.h"
#include "menulet/StatusBarToolkit.h"

namespace tarvik::menulet {

struct TRecImage : TNativeObject {
    std::vector<uint8_t> Png;
};

struct TRecData : TNativeObject {
    std::vector<uint8_t> Bytes;
};

struct TRecMenuItem;

struct TRecMenu : TNativeObject {
    std::string Title;
    bool AutoenablesItems = true;
    INSMenuDelegate* Delegate = nullptr;
    std::vector<TRecMenuItem*> Items;
    void ReleaseReferences(TNativeObjectPool& Pool) override;
};

struct TRecMenuItem : TNativeObject {
    std::string Title;
    std::string Action;  // selector name, empty for none
    NSString KeyEquivalent;
    NSUInteger ModifierMask = 0;
    NSInteger Tag = 0;
    bool Enabled = true;
    bool Hidden = false;
    bool Separator = false;
    NSInteger State = NSOffState;
    TRecImage* Image = nullptr;
    TRecMenu* Submenu = nullptr;
    void ReleaseReferences(TNativeObjectPool& Pool) override;
};

struct TRecStatusItem : TNativeObject {
    CGFloat Length = 0;
    bool HighlightMode = false;
    std::string Action;
    bool Enabled = true;
    TRecMenu* Menu = nullptr;
    TRecImage* Image = nullptr;
    TRecImage* AlternateImage = nullptr;
    std::string Title;
    std::string ToolTip;
    void ReleaseReferences(TNativeObjectPool& Pool) override;
};

struct TRecStatusBar : TNativeObject {
    std::vector<TRecStatusItem*> Items;
    bool Vertical = false;
    CGFloat Thickness = 22;
};

struct TRecApplication : TNativeObject {
    IAppDelegate* Delegate = nullptr;
};

class TRecordingToolkit : public TStatusBarToolkit {
  public:
    TRecordingToolkit();
    ~TRecordingToolkit() override;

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

    // Reading the native objects back.
    const TRecMenu& Menu(NSMenu Menu) const { return FPool.Get<TRecMenu>(Menu); }
    const TRecMenuItem& Item(NSMenuItem Item) const { return FPool.Get<TRecMenuItem>(Item); }
    const TRecStatusItem& StatusItem(NSStatusItem Item) const;
    NSMenuItem ItemId(const TRecMenuItem& Item) const {
        return NSMenuItem(const_cast<TRecMenuItem*>(&Item));
    }
    NSMenu MenuId(const TRecMenu& Menu) const { return NSMenu(const_cast<TRecMenu*>(&Menu)); }
    TRecStatusBar& StatusBar() { return *FStatusBar; }
    IAppDelegate* AppDelegate() const { return FApplication->Delegate; }
    size_t LiveObjectCount() const { return FPool.GetLiveCount(); }
    // One line per item, submenus indented by two blanks: the title (or "-" for a separator)
    // followed by " [disabled]", " [hidden]", " [on]" as they apply.
    std::string Dump(NSMenu Menu) const;

    // What AppKit would do: send an item's action to the application delegate, and ask the
    // menu's delegate to update the menu before it opens.
    void SendAction(NSMenuItem Item);
    void OpenMenu(NSMenu Menu);

    // The notices shown, each as the title and the text it was given.
    struct TMessage {
        std::string Title;
        std::string Text;
        friend bool operator==(const TMessage&, const TMessage&) = default;
    };
    const std::vector<TMessage>& Messages() const { return FMessages; }

    // The call log: one line per call, e.g. "setEnabled: item#7 0".
    const std::vector<std::string>& Log() const { return FLog; }
    size_t CountCalls(std::string_view Prefix) const;
    void ClearLog() { FLog.clear(); }
    void SetLogging(bool Value) { FLogging = Value; }

  private:
    void Record(std::string_view Call, const TNativeObject* Object, std::string Arguments = {});
    static std::string Name(const TNativeObject* Object);
    // Logs Call with Value and stores it in Field of the object of Id.
    template <typename T, typename V>
    void SetField(std::string_view Call, TNativeId Id, V T::*Field, std::type_identity_t<V> Value);
    void DumpInto(const TRecMenu& Menu, int Depth, std::string& Out) const;

    TNativeObjectPool FPool;
    TRecApplication* FApplication;
    TRecStatusBar* FStatusBar;
    std::vector<std::string> FLog;
    std::vector<TMessage> FMessages;
    bool FLogging = true;
};

}  // namespace tarvik::menulet
