/*
 * Builds native Cocoa menus from the model popup menu, once for the status bar and once for the
 * Dock, and sends clicks back to the model. Each native item made from a model item carries that
 * item's address as its tag; the delegates turn the tag back into the item and call its handler.
 * Changes to text, menu, enabled state or visibility rebuild the native items rather than patch
 * them. Only enabled flags in submenus are patched, just before the status menu opens. Native
 * objects are reference counted by hand, so a function that returns a new one leaves its release
 * to the caller.
 */
#include "MenuletMac.h"

namespace tarvik::menulet {

namespace {

constexpr std::string_view kOnMenuClicked = "onMenuClicked:";
// Marks the Dock entry, which stands for the whole menu and has no model item. No item can have
// this address, so the value cannot clash with a real tag.
constexpr NSInteger kDockEntryTag = -1;

// Where a native item goes; the variants differ in which properties they carry.
enum class TItemVariant { StatusTop, StatusSub, DockTop, DockSub };

bool IsStatusVariant(TItemVariant Variant) {
    return Variant == TItemVariant::StatusTop || Variant == TItemVariant::StatusSub;
}

NSInteger TagOf(const ui::TMenuItem& Item) {
    // The tag is a bare address that keeps nothing alive. A model item must therefore exist for as
    // long as a native item with its tag can be clicked or updated; rebuild the menus when items
    // are removed.
    return reinterpret_cast<NSInteger>(&Item);
}

// The model item a native item's tag refers to; separators (0) and the Dock entry (-1) have none.
ui::TMenuItem* ItemOfTag(NSInteger Tag) {
    if (Tag == 0 || Tag == kDockEntryTag) {
        return nullptr;
    }
    return reinterpret_cast<ui::TMenuItem*>(Tag);
}

// The low byte of ShortCut is the key and the higher bits are the modifiers. Cocoa reads a capital
// letter as including Shift, so without scShift the letter is lowered: scCommand with 'Q' gives
// the Command mask and "q", while scCommand and scShift with 'Q' keeps "Q".
void ApplyKeyEquivalent(TStatusBarToolkit& Kit, NSMenuItem Native, uint16_t ShortCut) {
    NSUInteger mask = 0;
    if ((ShortCut & ui::TMenuItem::scCommand) != 0) {
        mask += NSCommandKeyMask;
    }
    const bool shift = (ShortCut & ui::TMenuItem::scShift) != 0;
    if (shift) {
        mask += NSShiftKeyMask;
    }
    if ((ShortCut & ui::TMenuItem::scCtrl) != 0) {
        mask += NSControlKeyMask;
    }
    if ((ShortCut & ui::TMenuItem::scAlt) != 0) {
        mask += NSAlternateKeyMask;
    }
    Kit.setKeyEquivalentModifierMask(Native, mask);
    auto key = static_cast<char16_t>(ShortCut & 0xFF);
    if (!shift && key >= u'A' && key <= u'Z') {
        key = static_cast<char16_t>(key - u'A' + u'a');
    }
    Kit.setKeyEquivalent(Native, NSString(1, key));
}

// Makes one native item and, through the submenu functions, everything below it. The caller owns
// the result and releases it once a menu holds it.
NSMenuItem MakeNativeItem(TStatusBarToolkit& Kit, const ui::TMenuItem& Item, TItemVariant Variant) {
    const bool dockTop = Variant == TItemVariant::DockTop;
    // The top Dock list leaves Cocoa's automatic enabling on, which greys an item without an
    // action. So a disabled item is made by leaving the action out, not by setEnabled.
    const SEL action = dockTop && !Item.GetEnabled() ? SEL() : Kit.sel_getUid(kOnMenuClicked);
    const NSMenuItem native = Kit.newMenuItem(ToNSString(Item.GetText()), action, NSString());
    Kit.setTag(native, TagOf(Item));
    if (!dockTop) {
        Kit.setEnabled(native, Item.GetEnabled());
    }
    if (Variant == TItemVariant::StatusTop) {
        ApplyKeyEquivalent(Kit, native, Item.GetShortCut());
    }
    if (IsStatusVariant(Variant) && !Item.GetBitmap().IsEmpty()) {
        const NSImage image = BitmapToNSImage(Kit, Item.GetBitmap());
        Kit.setImage(native, image);
        // The native item holds its own reference to the image, so the one from BitmapToNSImage is
        // given back; the submenu below is handled the same way.
        Kit.release(image);
    }
    Kit.setState(native, Item.GetIsChecked() ? NSOnState : NSOffState);
    // Invisible items never get this far for the top Dock list, as UpdateDockMenuItems skips them.
    if (!dockTop) {
        Kit.setHidden(native, !Item.GetVisible());
    }
    if (Item.GetItemsCount() > 0) {
        const NSMenu submenu =
            IsStatusVariant(Variant) ? CreateSubMenulet(Kit, Item) : CreateDockSubMenu(Kit, Item);
        Kit.setSubmenu(native, submenu);
        Kit.release(submenu);
    }
    return native;
}

void AddSeparator(TStatusBarToolkit& Kit, NSMenu Menu) {
    const NSMenuItem separator = Kit.separatorItem();
    Kit.addItem(Menu, separator);
    Kit.release(separator);
}

// A separator shows only after a visible item; invisible items are added hidden but do not count.
void AddItemsWithCounterRule(TStatusBarToolkit& Kit, NSMenu Menu, const ui::TMenuItemList& Items,
                             TItemVariant Variant) {
    // The count never returns to 0, so after the first visible item each visible separator is
    // kept, also two in a row. For separator, hidden A, separator, B, separator, C the menu gets
    // hidden A, B, separator, C. Native positions can thus differ from model positions, which
    // CopyEnabledStates has to allow for.
    int visibleCount = 0;
    for (int i = 0; i < Items.GetItemsCount(); ++i) {
        const ui::TMenuItem& item = *Items.GetItems(i);
        if (item.IsSeparator()) {
            if (visibleCount != 0 && item.GetVisible()) {
                AddSeparator(Kit, Menu);
                ++visibleCount;
            }
            continue;
        }
        const NSMenuItem native = MakeNativeItem(Kit, item, Variant);
        Kit.addItem(Menu, native);
        Kit.release(native);
        if (item.GetVisible()) {
            ++visibleCount;
        }
    }
}

}  // namespace

// ---- free functions

NSImage BitmapToNSImage(TStatusBarToolkit& Kit, const ui::TBitmap& Bitmap) {
    // The picture travels as PNG data. The data object is released here, the image by the caller.
    const std::vector<uint8_t> png = Bitmap.SaveToPng();
    const NSData data = Kit.newData(png.data(), png.size());
    const NSImage image = Kit.newImageWithData(data);
    Kit.release(data);
    return image;
}

NSMenu CreateSubMenulet(TStatusBarToolkit& Kit, const ui::TMenuItem& Item) {
    const NSMenu menu = Kit.initWithTitle(Kit.newMenu(), NSString());
    // With automatic enabling on, Cocoa would work out the enabled state from the action and
    // override the flags set from the model.
    Kit.setAutoenablesItems(menu, false);
    AddItemsWithCounterRule(Kit, menu, Item, TItemVariant::StatusSub);
    return menu;
}

NSMenu CreateDockSubMenu(TStatusBarToolkit& Kit, const ui::TMenuItem& Item) {
    const NSMenu menu = Kit.initWithTitle(Kit.newMenu(), NSString());
    AddItemsWithCounterRule(Kit, menu, Item, TItemVariant::DockSub);
    return menu;
}

// ---- TAppDelegate

TAppDelegate& SharedAppDelegate(TStatusBarToolkit& Kit) {
    // The toolkit owns the delegate, made on first use, so all menulets on one toolkit share it
    // and its Dock menu. If the toolkit holds a delegate of another type, the cast below throws
    // std::bad_cast.
    if (Kit.GetSharedAppDelegate() == nullptr) {
        Kit.SetSharedAppDelegate(std::make_unique<TAppDelegate>(Kit));
    }
    return dynamic_cast<TAppDelegate&>(*Kit.GetSharedAppDelegate());
}

NSInteger TAppDelegate::applicationShouldTerminate(NSApplication /*Sender*/) {
    return NSTerminateNow;
}

void TAppDelegate::applicationWillTerminate() {}

void TAppDelegate::applicationDidFinishLaunching() {
    if (FDynamicMenu) {
        FKit.release(FDynamicMenu);
    }
}

NSMenu TAppDelegate::applicationDockMenu(NSApplication /*Sender*/) {
    // The menu is made once and the same one is returned from then on, so entries that
    // UpdateDockMenuItems adds to it show up in the Dock.
    if (!FDynamicMenu) {
        FDynamicMenu = FKit.initWithTitle(FKit.newMenu(), NSString());
        FKit.retain(FDynamicMenu);
    }
    return FDynamicMenu;
}

void TAppDelegate::onMenuClicked(NSMenuItem Sender) {
    // A click on the Dock entry itself ends here, because its tag leads to no model item.
    ui::TMenuItem* item = ItemOfTag(FKit.tag(Sender));
    if (item == nullptr || !item->GetOnClick()) {
        return;
    }
    // A copy: the handler may remove the item, and with it the handler, from the menu.
    const ui::TMenuItem::TItemEvent handler = item->GetOnClick();
    handler(*item);
}

// ---- TMenuDelegate

void TMenuDelegate::menuNeedsUpdate(NSMenu Menu) {
    // Runs before the status menu is shown. OnEnter lets the owner bring the model's children up
    // to date, and then their enabled flags are copied to the submenu that already exists. New
    // texts, check marks or items do not show until the menu is rebuilt.
    for (NSInteger i = 0; i < FKit.numberOfItems(Menu); ++i) {
        const NSMenuItem native = FKit.itemAtIndex(Menu, i);
        ui::TMenuItem* item = ItemOfTag(FKit.tag(native));
        if (item == nullptr || !item->GetOnEnter()) {
            continue;
        }
        const ui::TMenuItem::TItemEvent handler = item->GetOnEnter();
        handler(*item);
        const NSMenu submenu = FKit.submenu(native);
        if (submenu) {
            CopyEnabledStates(*item, submenu);
        }
    }
}

// Children pair with native items by position. Where a dropped separator has shifted the native
// list, the child's own tagged item is looked up instead, so no flag lands on a neighbour.
void TMenuDelegate::CopyEnabledStates(const ui::TMenuItem& Item, NSMenu Submenu) {
    for (int j = 0; j < Item.GetItemsCount(); ++j) {
        const ui::TMenuItem& child = *Item.GetItems(j);
        if (child.IsSeparator()) {
            continue;
        }
        // For separator, A, B the leading separator was dropped, so the native list is A, B. Child
        // 1 is A, but native index 1 holds B; the tags differ and FindTagged returns index 0.
        NSMenuItem native = FKit.itemAtIndex(Submenu, j);
        if (!native || FKit.tag(native) != TagOf(child)) {
            native = FindTagged(Submenu, child);
        }
        if (native && child.GetEnabled() != FKit.isEnabled(native)) {
            FKit.setEnabled(native, child.GetEnabled());
        }
    }
}

NSMenuItem TMenuDelegate::FindTagged(NSMenu Submenu, const ui::TMenuItem& Child) {
    for (NSInteger k = 0; k < FKit.numberOfItems(Submenu); ++k) {
        const NSMenuItem native = FKit.itemAtIndex(Submenu, k);
        if (FKit.tag(native) == TagOf(Child)) {
            return native;
        }
    }
    // An empty handle means that the child has no native item, and the caller then skips it.
    return NSMenuItem();
}

NSInteger TMenuDelegate::numberOfItemsInMenu(NSMenu /*Menu*/) {
    // A negative count tells Cocoa to leave the items alone: UpdateMenuletItems fills the menu,
    // not this delegate.
    return -1;
}

bool TMenuDelegate::menu_updateItem_atIndex_shouldCancel(NSMenu /*Menu*/, NSMenuItem /*Item*/,
                                                         NSInteger /*Index*/,
                                                         bool /*ShouldCancel*/) {
    return true;
}

void TMenuDelegate::menu_willHighlightItem(NSMenu /*Menu*/, NSMenuItem /*Item*/) {}

bool TMenuDelegate::menuHasKeyEquivalent_forEvent_target_action(NSMenu /*Menu*/) {
    return false;
}

void TMenuDelegate::menuWillOpen(NSMenu /*Menu*/) {}

void TMenuDelegate::menuDidClose(NSMenu /*Menu*/) {}

NSRect TMenuDelegate::confinementRectForMenu_onScreen(NSMenu /*Menu*/) {
    return NSRect{};
}

// ---- TMenuletCocoa

TMenuletCocoa::TMenuletCocoa(std::shared_ptr<TStatusBarToolkit> Kit)
    : FKit(std::move(Kit)),
      FBitmap(std::make_unique<ui::TBitmap>()),
      FSelectedBitmap(std::make_unique<ui::TBitmap>()) {
    // The shared delegate comes first because the Dock menu is fetched from it. That menu is
    // borrowed, so the destructor does not release it, unlike FMenulet, which is created here.
    FApp_delg = &SharedAppDelegate(*FKit);
    NSApp = FKit->sharedApplication();
    FKit->setDelegate(NSApp, FApp_delg);
    FStatusBar = FKit->systemStatusBar();
    FMainMenulet = FKit->newMenu();
    FMenulet = FKit->initWithTitle(FMainMenulet, NSString());
    FDockMenu = FApp_delg->applicationDockMenu(NSMenuletApp);
    FMenu_delg = std::make_unique<TMenuDelegate>(*FKit);
    FKit->setDelegate(FMenulet, FMenu_delg.get());
}

// The status item stays in the status bar and the Dock entry in the Dock menu; the menu stops
// asking the freed delegate, and this object's own references are given back.
TMenuletCocoa::~TMenuletCocoa() {
    FApp_delg = nullptr;
    FBitmap.reset();
    FSelectedBitmap.reset();
    FKit->setDelegate(FMenulet, nullptr);
    FMenu_delg.reset();
    DropStatusItem();
    FKit->release(FMenulet);
}

// Gives back only the reference taken in CreateStatusItem; taking the item out of the bar is a
// separate step in SetMenuletVisible. The cleared handle lets UpdateMenuletItems make a new item
// later.
void TMenuletCocoa::DropStatusItem() {
    if (FStatusItem) {
        FKit->release(FStatusItem);
        FStatusItem = NSStatusItem();
    }
}

void TMenuletCocoa::CreateStatusItem() {
    // The status bar hands out an item that the caller does not own, hence the retain. The handle
    // is overwritten, so no status item may be held at this point. The new item has no picture or
    // title yet; those must be sent afterwards.
    FStatusItem = FKit->statusItemWithLength(FStatusBar, NSVariableStatusItemLength);
    FKit->retain(FStatusItem);
    FKit->setHighlightMode(FStatusItem, true);
    FKit->setAction(FStatusItem, FKit->sel_getUid(kOnMenuClicked));
    FKit->setAutoenablesItems(FMenulet, false);
    FKit->setMenu(FStatusItem, FMenulet);
}

void TMenuletCocoa::RemoveAllItems() {
    FKit->removeAllItems(FMenulet);
}

void TMenuletCocoa::SetBitmap(const ui::TBitmap& Value) {
    // The copy is kept even when there is no status item to show it.
    FBitmap->Assign(Value);
    const NSImage image = BitmapToNSImage(*FKit, Value);
    if (FStatusItem) {
        FKit->setImage(FStatusItem, image);
    }
    FKit->release(image);
}

void TMenuletCocoa::SetText(const std::string& Value) {
    if (FStatusItem) {
        FKit->setTitle(FStatusItem, ToNSString(Value));
    }
    // The entry under the old title goes before FText changes. A change from "Servers" to an empty
    // text removes the Dock entry and rebuilds nothing, so the entry stays away until a later
    // update of the Dock menu.
    if (!FText.empty() && FText != Value && FDockMenu && FDockMainItem) {
        FKit->removeItem(FDockMenu, FDockMainItem);
        FDockMainItem = NSMenuItem();
    }
    FText = Value;
    if (!Value.empty() && FPopupMenu != nullptr) {
        UpdateMenuletItems(FPopupMenu);
        UpdateDockMenuItems(Value, FPopupMenu);
    }
}

void TMenuletCocoa::SetHint(const std::string& Value) {
    FHint = Value;
    if (FStatusItem) {
        FKit->setToolTip(FStatusItem, ToNSString(Value));
    }
}

void TMenuletCocoa::ShowMessage(const std::string& Title, const std::string& Text) {
    if (FStatusItem) {
        FKit->showMessage(FStatusItem, ToNSString(Title), ToNSString(Text));
    }
}

void TMenuletCocoa::SetPopupMenu(ui::TPopupMenu* Value) {
    // The menu is borrowed and must outlive its use here. Null is allowed: the status menu is
    // emptied and the Dock entry gets no list.
    FPopupMenu = Value;
    UpdateMenuletItems(Value);
    UpdateDockMenuItems(FText, Value);
}

void TMenuletCocoa::SetEnabled(bool Value) {
    FEnabled = Value;
    // Both are rebuilt because the flag takes effect there: on the status item itself, and in
    // whether the Dock entry gets an action and a list.
    UpdateMenuletItems(FPopupMenu);
    UpdateDockMenuItems(FText, FPopupMenu);
}

bool TMenuletCocoa::GetIsVertical() {
    return FStatusBar ? FKit->isVertical(FStatusBar) : false;
}

float TMenuletCocoa::GetThickness() {
    return FStatusBar ? static_cast<float>(FKit->thickness(FStatusBar)) : 0.0f;
}

void TMenuletCocoa::SetIsSelected(bool Value) {
    FIsSelected = Value;
    if (FStatusItem) {
        FKit->setHighlightMode(FStatusItem, Value);
    }
}

void TMenuletCocoa::SetLength(float Value) {
    FLength = Value;
    if (FStatusItem) {
        FKit->setLength(FStatusItem, Value);
    }
}

void TMenuletCocoa::SetSelectedBitmap(const ui::TBitmap& Value) {
    FSelectedBitmap->Assign(Value);
    const NSImage image = BitmapToNSImage(*FKit, Value);
    if (FStatusItem) {
        FKit->setAlternateImage(FStatusItem, image);
    }
    FKit->release(image);
}

void TMenuletCocoa::SetMenuletVisible(bool Value) {
    // The flag is set first because UpdateMenuletItems reads it to decide whether to create a
    // status item.
    FMenuletVisible = Value;
    if (!Value) {
        if (FStatusBar && FStatusItem) {
            // Removal needs the handle, so it comes before DropStatusItem clears it.
            FKit->removeStatusItem(FStatusBar, FStatusItem);
            DropStatusItem();
        }
        return;
    }
    if (FPopupMenu != nullptr) {
        UpdateMenuletItems(FPopupMenu);
    }
}

void TMenuletCocoa::SetDockMenuVisible(const std::string& Title, bool Value) {
    // Stored before the update, which takes the old entry out and adds a new one only if this is
    // true.
    FDockMenuVisible = Value;
    if (FPopupMenu != nullptr) {
        UpdateDockMenuItems(Title, FPopupMenu);
    }
}

// Without a popup menu the status menu is left empty.
void TMenuletCocoa::UpdateMenuletItems(ui::TPopupMenu* Value) {
    // The old native items go first, so none with an outdated tag is left in the status menu. This
    // happens also while the status item is hidden, which keeps the menu current for its return.
    RemoveAllItems();
    if (!FStatusItem && FMenuletVisible) {
        CreateStatusItem();
    }
    if (FStatusItem) {
        FKit->setEnabled(FStatusItem, FEnabled);
    }
    if (Value != nullptr) {
        AddItemsWithCounterRule(*FKit, FMenulet, *Value, TItemVariant::StatusTop);
    }
}

// Without a popup menu the Dock entry is made as for a menu without visible items.
void TMenuletCocoa::UpdateDockMenuItems(const std::string& Title, ui::TPopupMenu* Value) {
    if (!FDockMenu) {
        return;
    }
    // The old entry is removed before the checks below, so hiding or disabling never leaves it
    // behind. The Dock menu owns the entry; the handle kept here is not released.
    if (FDockMainItem) {
        FKit->removeItem(FDockMenu, FDockMainItem);
        FDockMainItem = NSMenuItem();
    }
    if (!FDockMenuVisible) {
        return;
    }
    if (!FEnabled) {
        // Without an action or a submenu the entry is only a title that opens nothing.
        FDockMainItem = FKit->addItemWithTitle(FDockMenu, ToNSString(Title), SEL(), NSString());
        return;
    }
    FDockMainItem = FKit->addItemWithTitle(FDockMenu, ToNSString(Title),
                                           FKit->sel_getUid(kOnMenuClicked), NSString());
    FKit->setTag(FDockMainItem, kDockEntryTag);
    if (Value == nullptr) {
        return;
    }
    const NSMenu list = FKit->initWithTitle(FKit->newMenu(), NSString());
    for (int i = 0; i < Value->GetItemsCount(); ++i) {
        const ui::TMenuItem& item = *Value->GetItems(i);
        // Unlike in the status menu, invisible items are left out instead of added hidden, and
        // separators are not counted: separator, hidden A, B gives separator, B.
        if (!item.GetVisible()) {
            continue;
        }
        if (item.IsSeparator()) {
            AddSeparator(*FKit, list);
        } else {
            const NSMenuItem native = MakeNativeItem(*FKit, item, TItemVariant::DockTop);
            FKit->addItem(list, native);
            FKit->release(native);
        }
        // Attached inside the loop so that the entry gets a submenu only if something visible went
        // into it; later passes set the same list again.
        FKit->setSubmenu(FDockMainItem, list);
    }
    // An attached list lives on through the Dock entry; one that stayed empty is freed here.
    FKit->release(list);
}

}  // namespace tarvik::menulet
