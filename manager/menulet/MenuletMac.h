#pragma once

// The status-bar platform object written against the status-bar toolkit seam, with the
// application and menu delegates that bring clicks and menu openings back to the menu model.

#include <memory>
#include <string>

#include "Menulet.h"
#include "StatusBarToolkit.h"

namespace tarvik::menulet {

// The one application delegate of the process (one per toolkit, which stands for the platform).
class TAppDelegate : public IAppDelegate {
  public:
    explicit TAppDelegate(TStatusBarToolkit& Kit) : FKit(Kit) {}

    NSInteger applicationShouldTerminate(NSApplication Sender) override;
    void applicationWillTerminate() override;
    void applicationDidFinishLaunching() override;
    NSMenu applicationDockMenu(NSApplication Sender) override;
    void onMenuClicked(NSMenuItem Sender) override;

  private:
    TStatusBarToolkit& FKit;
    NSMenu FDynamicMenu;
};

// The toolkit's shared application delegate, made on first use.
TAppDelegate& SharedAppDelegate(TStatusBarToolkit& Kit);

// Delegate of the status menu: before the menu opens, fires each top-level item's OnEnter and
// copies its children's enabled states into the native submenu.
class TMenuDelegate : public INSMenuDelegate {
  public:
    explicit TMenuDelegate(TStatusBarToolkit& Kit) : FKit(Kit) {}

    void menuNeedsUpdate(NSMenu Menu) override;
    NSInteger numberOfItemsInMenu(NSMenu Menu) override;
    bool menu_updateItem_atIndex_shouldCancel(NSMenu Menu, NSMenuItem Item, NSInteger Index,
                                              bool ShouldCancel) override;
    void menu_willHighlightItem(NSMenu Menu, NSMenuItem Item) override;
    bool menuHasKeyEquivalent_forEvent_target_action(NSMenu Menu) override;
    void menuWillOpen(NSMenu Menu) override;
    void menuDidClose(NSMenu Menu) override;
    NSRect confinementRectForMenu_onScreen(NSMenu Menu) override;

  private:
    void CopyEnabledStates(const ui::TMenuItem& Item, NSMenu Submenu);
    NSMenuItem FindTagged(NSMenu Submenu, const ui::TMenuItem& Child);

    TStatusBarToolkit& FKit;
};

class TMenuletCocoa : public TCustomPlatformMenulet {
  public:
    explicit TMenuletCocoa(std::shared_ptr<TStatusBarToolkit> Kit);
    ~TMenuletCocoa() override;

    void CreateStatusItem() override;
    void RemoveAllItems() override;
    void SetBitmap(const ui::TBitmap& Value) override;
    void SetText(const std::string& Value) override;
    void SetHint(const std::string& Value) override;
    void SetPopupMenu(ui::TPopupMenu* Value) override;
    void SetEnabled(bool Value) override;
    bool GetIsVertical() override;
    float GetThickness() override;
    void SetIsSelected(bool Value) override;
    void SetLength(float Value) override;
    void SetSelectedBitmap(const ui::TBitmap& Value) override;
    void SetMenuletVisible(bool Value) override;
    void SetDockMenuVisible(const std::string& Title, bool Value) override;
    void UpdateMenuletItems(ui::TPopupMenu* Value) override;
    void UpdateDockMenuItems(const std::string& Title, ui::TPopupMenu* Value) override;
    void ShowMessage(const std::string& Title, const std::string& Text) override;

    TStatusBarToolkit& GetToolkit() const { return *FKit; }
    NSStatusItem GetStatusItem() const { return FStatusItem; }
    NSMenu GetStatusMenu() const { return FMenulet; }
    NSMenu GetDockMenu() const { return FDockMenu; }
    NSMenuItem GetDockMainItem() const { return FDockMainItem; }

  private:
    void DropStatusItem();

    std::shared_ptr<TStatusBarToolkit> FKit;
    ui::TPopupMenu* FPopupMenu = nullptr;
    std::string FText;
    std::string FHint;
    std::unique_ptr<ui::TBitmap> FBitmap;
    std::unique_ptr<ui::TBitmap> FSelectedBitmap;
    bool FEnabled = true;
    bool FIsSelected = true;
    float FLength = 0;
    bool FMenuletVisible = true;
    bool FDockMenuVisible = true;
    NSApplication NSApp;
    NSStatusBar FStatusBar;
    NSStatusItem FStatusItem;
    NSMenu FMenulet;
    NSMenu FMainMenulet;
    std::unique_ptr<TMenuDelegate> FMenu_delg;
    IAppDelegate* FApp_delg = nullptr;
    NSApplication NSMenuletApp;
    NSMenu FDockMenu;
    NSMenuItem FDockMainItem;
};

// An image made from the bitmap's PNG encoding; the caller releases it.
NSImage BitmapToNSImage(TStatusBarToolkit& Kit, const ui::TBitmap& Bitmap);
// The submenu of a status-menu item and of a Dock item; the caller releases it.
NSMenu CreateSubMenulet(TStatusBarToolkit& Kit, const ui::TMenuItem& Item);
NSMenu CreateDockSubMenu(TStatusBarToolkit& Kit, const ui::TMenuItem& Item);

}  // namespace tarvik::menulet
