/*
 * Stands in for AppKit in tests: native objects become plain structs in one pool, and a native id
 * is simply the address of such a struct. A mutating call resolves its id through the pool,
 * changes the struct's fields and, while logging is on, adds a text line to the log. Menus, menu
 * items and status items hold counted references to what they contain, so releases follow the
 * ownership rules of the seam. SendAction and OpenMenu drive the opposite direction, calling the
 * stored delegates as a user's click or menu opening would, and Dump renders the resulting menu
 * tree as text for comparison.
 */
#include "menulet/testing/RecordingToolkit.h"

#include <algorithm>
#include <typeinfo>

namespace tarvik::menulet {

namespace {

// Converts to UTF-8 and adds the quotes without escaping inner ones. An empty text still shows up
// in the log as a pair of quotes.
std::string Quote(const NSString& Text) {
    std::string quoted(1, '"');
    quoted.append(FromNSString(Text)).push_back('"');
    return quoted;
}

}  // namespace

// Gives back the references the menu took in addItem or received in addItemWithTitle. It also
// serves removeAllItems, where the menu itself stays in use.
void TRecMenu::ReleaseReferences(TNativeObjectPool& Pool) {
    for (TRecMenuItem* item : Items) {
        Pool.Release(item);
    }
    // After removeAllItems the menu can be filled, counted and dumped again, so no pointer to a
    // released item may stay in the list.
    Items.clear();
}

// The two references come from setImage and setSubmenu; a pointer that was never set is still null
// here. The fields are not reset, so unlike the menu's variant this one does not suit an item that
// stays in use.
void TRecMenuItem::ReleaseReferences(TNativeObjectPool& Pool) {
    Pool.Release(Image);
    Pool.Release(Submenu);
}

void TRecStatusItem::ReleaseReferences(TNativeObjectPool& Pool) {
    Pool.Release(Menu);
    Pool.Release(Image);
    Pool.Release(AlternateImage);
}

// FPool is declared before both pointers in the class, so it is already constructed when these
// initializers create objects in it. Moving the pointers above it would break that order.
TRecordingToolkit::TRecordingToolkit()
    : FApplication(&FPool.Make<TRecApplication>()), FStatusBar(&FPool.Make<TRecStatusBar>()) {}

// The delegate is stored in the base class, whose members are destroyed after those of this class.
// Without the explicit reset it would therefore outlive FPool.
TRecordingToolkit::~TRecordingToolkit() {
    // The shared application delegate may hold native objects; it goes before they do.
    SetSharedAppDelegate(nullptr);
}

// Builds the label used in the log from the dynamic type and the id: a menu item with Id 7 becomes
// item#7. The application and the status bar have no kind of their own here and appear as object.
std::string TRecordingToolkit::Name(const TNativeObject* Object) {
    if (Object == nullptr) {
        return "nil";
    }
    const char* kind = dynamic_cast<const TRecMenuItem*>(Object)     ? "item"
                       : dynamic_cast<const TRecMenu*>(Object)       ? "menu"
                       : dynamic_cast<const TRecStatusItem*>(Object) ? "status"
                       : dynamic_cast<const TRecImage*>(Object)      ? "image"
                       : dynamic_cast<const TRecData*>(Object)       ? "data"
                                                                     : "object";
    return std::string(kind) + "#" + std::to_string(Object->Id);
}

// Reads the object's type and id, so callers that release something must record first. Switching
// logging off drops only the line; the state changes in the callers still happen.
void TRecordingToolkit::Record(std::string_view Call, const TNativeObject* Object,
                               std::string Arguments) {
    if (!FLogging) {
        return;
    }
    std::string line(Call);
    line.append(1, ' ').append(Name(Object));
    if (!Arguments.empty()) {
        line.append(1, ' ').append(Arguments);
    }
    FLog.push_back(std::move(line));
}

// V is deduced from Field alone, because type_identity_t keeps Value out of deduction; the
// argument then converts to the field's type. Numbers are logged through std::to_string, so a bool
// appears as 0 or 1 and a length of 22 as 22.000000.
template <typename T, typename V>
void TRecordingToolkit::SetField(std::string_view Call, TNativeId Id, V T::*Field,
                                 std::type_identity_t<V> Value) {
    auto& object = FPool.Get<T>(Id);
    Record(Call, &object, std::to_string(Value));
    object.*Field = Value;
}

// Matches the start of the line, not whole words: "setEnabled:" counts calls on status items and
// menu items alike, and "setEnabled: item#1" also counts lines for item#10. Calls made while
// logging was off or before ClearLog are not included.
size_t TRecordingToolkit::CountCalls(std::string_view Prefix) const {
    return static_cast<size_t>(std::count_if(FLog.begin(), FLog.end(), [Prefix](const auto& line) {
        return std::string_view(line).starts_with(Prefix);
    }));
}

const TRecStatusItem& TRecordingToolkit::StatusItem(NSStatusItem Item) const {
    return FPool.Get<TRecStatusItem>(Item);
}

NSApplication TRecordingToolkit::sharedApplication() {
    Record("sharedApplication", FApplication);
    return NSApplication(FApplication);
}

// The delegate is only borrowed, as a raw pointer that SendAction later calls through, so it must
// stay alive until it is replaced or set to null.
void TRecordingToolkit::setDelegate(NSApplication App, IAppDelegate* Delegate) {
    auto& app = FPool.Get<TRecApplication>(App);
    Record("setDelegate:", &app, Delegate != nullptr ? "delegate" : "nil");
    app.Delegate = Delegate;
}

NSStatusBar TRecordingToolkit::systemStatusBar() {
    Record("systemStatusBar", FStatusBar);
    return NSStatusBar(FStatusBar);
}

// The reference that comes with creation passes to the bar's list, so there is no extra Retain and
// the caller has nothing to release.
NSStatusItem TRecordingToolkit::statusItemWithLength(NSStatusBar Bar, CGFloat Length) {
    auto& bar = FPool.Get<TRecStatusBar>(Bar);
    auto& item = FPool.Make<TRecStatusItem>();
    item.Length = Length;
    bar.Items.push_back(&item);
    Record("statusItemWithLength:", &item, std::to_string(Length));
    return NSStatusItem(&item);
}

void TRecordingToolkit::removeStatusItem(NSStatusBar Bar, NSStatusItem Item) {
    auto& bar = FPool.Get<TRecStatusBar>(Bar);
    auto& item = FPool.Get<TRecStatusItem>(Item);
    Record("removeStatusItem:", &item);
    // The bar gives up its reference only if the item was really in its list; an item it does not
    // hold is left untouched.
    if (std::erase(bar.Items, &item) > 0) {
        FPool.Release(&item);
    }
}

bool TRecordingToolkit::isVertical(NSStatusBar Bar) {
    Record("isVertical", FStatusBar);
    // No toolkit operation changes this value or Thickness; a test sets them through StatusBar().
    return FPool.Get<TRecStatusBar>(Bar).Vertical;
}

CGFloat TRecordingToolkit::thickness(NSStatusBar Bar) {
    Record("thickness", FStatusBar);
    return FPool.Get<TRecStatusBar>(Bar).Thickness;
}

void TRecordingToolkit::setHighlightMode(NSStatusItem Item, bool Value) {
    SetField("setHighlightMode:", Item, &TRecStatusItem::HighlightMode, Value);
}

void TRecordingToolkit::setAction(NSStatusItem Item, SEL Action) {
    auto& item = FPool.Get<TRecStatusItem>(Item);
    item.Action = sel_getName(Action);
    Record("setAction:", &item, item.Action);
}

void TRecordingToolkit::setMenu(NSStatusItem Item, NSMenu Menu) {
    auto& item = FPool.Get<TRecStatusItem>(Item);
    // Assign runs while the log argument is being built, so the field has already changed when the
    // line is written, and it changes with logging off too. Making the whole statement depend on
    // FLogging would lose the assignment. The image and submenu setters work the same way.
    Record("setMenu:", &item, Name(FPool.Assign(item.Menu, Menu)));
}

void TRecordingToolkit::setEnabled(NSStatusItem Item, bool Value) {
    SetField("setEnabled:", Item, &TRecStatusItem::Enabled, Value);
}

void TRecordingToolkit::setImage(NSStatusItem Item, NSImage Image) {
    auto& item = FPool.Get<TRecStatusItem>(Item);
    Record("setImage:", &item, Name(FPool.Assign(item.Image, Image)));
}

void TRecordingToolkit::setAlternateImage(NSStatusItem Item, NSImage Image) {
    auto& item = FPool.Get<TRecStatusItem>(Item);
    Record("setAlternateImage:", &item, Name(FPool.Assign(item.AlternateImage, Image)));
}

void TRecordingToolkit::setTitle(NSStatusItem Item, const NSString& Title) {
    auto& item = FPool.Get<TRecStatusItem>(Item);
    Record("setTitle:", &item, Quote(Title));
    item.Title = FromNSString(Title);
}

void TRecordingToolkit::setToolTip(NSStatusItem Item, const NSString& ToolTip) {
    auto& item = FPool.Get<TRecStatusItem>(Item);
    Record("setToolTip:", &item, Quote(ToolTip));
    item.ToolTip = FromNSString(ToolTip);
}

void TRecordingToolkit::showMessage(NSStatusItem Item, const NSString& Title,
                                    const NSString& Text) {
    Record("showMessage:", &FPool.Get<TRecStatusItem>(Item), Quote(Title) + " " + Quote(Text));
    // Kept apart from the log, so messages are collected with logging off and survive ClearLog.
    FMessages.push_back({FromNSString(Title), FromNSString(Text)});
}

void TRecordingToolkit::setLength(NSStatusItem Item, CGFloat Length) {
    SetField("setLength:", Item, &TRecStatusItem::Length, Length);
}

NSMenu TRecordingToolkit::newMenu() {
    auto& menu = FPool.Make<TRecMenu>();
    Record("newMenu", &menu);
    return NSMenu(&menu);
}

NSMenu TRecordingToolkit::initWithTitle(NSMenu Menu, const NSString& Title) {
    auto& menu = FPool.Get<TRecMenu>(Menu);
    Record("initWithTitle:", &menu, Quote(Title));
    menu.Title = FromNSString(Title);
    return Menu;
}

void TRecordingToolkit::setAutoenablesItems(NSMenu Menu, bool Value) {
    SetField("setAutoenablesItems:", Menu, &TRecMenu::AutoenablesItems, Value);
}

void TRecordingToolkit::setDelegate(NSMenu Menu, INSMenuDelegate* Delegate) {
    auto& menu = FPool.Get<TRecMenu>(Menu);
    Record("setDelegate:", &menu, Delegate != nullptr ? "delegate" : "nil");
    menu.Delegate = Delegate;
}

void TRecordingToolkit::addItem(NSMenu Menu, NSMenuItem Item) {
    auto& menu = FPool.Get<TRecMenu>(Menu);
    auto& item = FPool.Get<TRecMenuItem>(Item);
    Record("addItem:", &menu, Name(&item));
    // The menu takes a reference of its own; the caller still has to release the one it got from
    // newMenuItem or separatorItem.
    FPool.Retain(&item);
    menu.Items.push_back(&item);
}

// Unlike addItem, this does not retain: the new item's first reference belongs to the menu. The
// log line names the menu first and the new item last, as in: menu#3 "Quit" nil -> item#4.
NSMenuItem TRecordingToolkit::addItemWithTitle(NSMenu Menu, const NSString& Title, SEL Action,
                                               const NSString& KeyEquivalent) {
    auto& menu = FPool.Get<TRecMenu>(Menu);
    auto& item = FPool.Make<TRecMenuItem>();
    item.Title = FromNSString(Title);
    item.Action = sel_getName(Action);
    item.KeyEquivalent = KeyEquivalent;
    // An item without an action starts disabled here, whereas newMenuItem leaves Enabled at its
    // default of true whatever the action is.
    item.Enabled = !item.Action.empty();
    menu.Items.push_back(&item);
    Record("addItemWithTitle:action:keyEquivalent:", &menu,
           Quote(Title) + " " + (Action ? item.Action : "nil") + " -> " + Name(&item));
    return NSMenuItem(&item);
}

void TRecordingToolkit::removeItem(NSMenu Menu, NSMenuItem Item) {
    auto& menu = FPool.Get<TRecMenu>(Menu);
    auto& item = FPool.Get<TRecMenuItem>(Item);
    Record("removeItem:", &menu, Name(&item));
    if (std::erase(menu.Items, &item) > 0) {
        FPool.Release(&item);
    }
}

void TRecordingToolkit::removeAllItems(NSMenu Menu) {
    auto& menu = FPool.Get<TRecMenu>(Menu);
    Record("removeAllItems", &menu);
    // The items are the only references a menu holds, so this empties it while its title, delegate
    // and settings remain.
    menu.ReleaseReferences(FPool);
}

// Reads of menus and menu items, such as this one, tag or isEnabled, leave no log line, so they do
// not disturb a test's call counts.
NSInteger TRecordingToolkit::numberOfItems(NSMenu Menu) {
    return static_cast<NSInteger>(FPool.Get<TRecMenu>(Menu).Items.size());
}

NSMenuItem TRecordingToolkit::itemAtIndex(NSMenu Menu, NSInteger Index) {
    return NSMenuItem(ElementAt(FPool.Get<TRecMenu>(Menu).Items, Index));
}

NSMenuItem TRecordingToolkit::newMenuItem(const NSString& Title, SEL Action,
                                          const NSString& KeyEquivalent) {
    auto& item = FPool.Make<TRecMenuItem>();
    item.Title = FromNSString(Title);
    item.Action = sel_getName(Action);
    item.KeyEquivalent = KeyEquivalent;
    Record("newMenuItem", &item, Quote(Title) + " " + (Action ? item.Action : "nil"));
    return NSMenuItem(&item);
}

NSMenuItem TRecordingToolkit::separatorItem() {
    auto& item = FPool.Make<TRecMenuItem>();
    item.Separator = true;
    item.Enabled = false;
    Record("separatorItem", &item);
    return NSMenuItem(&item);
}

void TRecordingToolkit::setTag(NSMenuItem Item, NSInteger Tag) {
    SetField("setTag:", Item, &TRecMenuItem::Tag, Tag);
}

NSInteger TRecordingToolkit::tag(NSMenuItem Item) {
    return FPool.Get<TRecMenuItem>(Item).Tag;
}

void TRecordingToolkit::setEnabled(NSMenuItem Item, bool Value) {
    SetField("setEnabled:", Item, &TRecMenuItem::Enabled, Value);
}

bool TRecordingToolkit::isEnabled(NSMenuItem Item) {
    return FPool.Get<TRecMenuItem>(Item).Enabled;
}

void TRecordingToolkit::setKeyEquivalentModifierMask(NSMenuItem Item, NSUInteger Mask) {
    SetField("setKeyEquivalentModifierMask:", Item, &TRecMenuItem::ModifierMask, Mask);
}

void TRecordingToolkit::setKeyEquivalent(NSMenuItem Item, const NSString& Key) {
    auto& item = FPool.Get<TRecMenuItem>(Item);
    Record("setKeyEquivalent:", &item, Quote(Key));
    item.KeyEquivalent = Key;
}

void TRecordingToolkit::setImage(NSMenuItem Item, NSImage Image) {
    auto& item = FPool.Get<TRecMenuItem>(Item);
    Record("setImage:", &item, Name(FPool.Assign(item.Image, Image)));
}

void TRecordingToolkit::setState(NSMenuItem Item, NSInteger State) {
    SetField("setState:", Item, &TRecMenuItem::State, State);
}

void TRecordingToolkit::setHidden(NSMenuItem Item, bool Value) {
    SetField("setHidden:", Item, &TRecMenuItem::Hidden, Value);
}

void TRecordingToolkit::setSubmenu(NSMenuItem Item, NSMenu Submenu) {
    auto& item = FPool.Get<TRecMenuItem>(Item);
    Record("setSubmenu:", &item, Name(FPool.Assign(item.Submenu, Submenu)));
}

NSMenu TRecordingToolkit::submenu(NSMenuItem Item) {
    return NSMenu(FPool.Get<TRecMenuItem>(Item).Submenu);
}

bool TRecordingToolkit::isSeparatorItem(NSMenuItem Item) {
    return FPool.Get<TRecMenuItem>(Item).Separator;
}

NSData TRecordingToolkit::newData(const void* Bytes, size_t Length) {
    auto& data = FPool.Make<TRecData>();
    const auto* first = static_cast<const uint8_t*>(Bytes);
    // The bytes are copied, so the caller's buffer need not outlive the call. A null pointer with
    // length 0 gives empty data.
    data.Bytes.assign(first, first + Length);
    Record("newData", &data, std::to_string(Length));
    return NSData(&data);
}

NSImage TRecordingToolkit::newImageWithData(NSData Data) {
    auto& image = FPool.Make<TRecImage>();
    // Copies the bytes without decoding them. The image keeps no reference to Data, which the
    // caller can release straight afterwards.
    image.Png = FPool.Get<TRecData>(Data).Bytes;
    Record("newImageWithData:", &image, Name(FPool.Find(Data)));
    return NSImage(&image);
}

void TRecordingToolkit::retain(TNativeId Object) {
    TNativeObject* object = FPool.Find(Object);
    Record("retain", object);
    FPool.Retain(object);
}

void TRecordingToolkit::release(TNativeId Object) {
    // Releasing none does nothing and is not logged.
    if (!Object) {
        return;
    }
    TNativeObject* object = FPool.Find(Object);
    // Must come before the release, which may end the object whose type and id the line needs.
    Record("release", object);
    FPool.Release(object);
}

// Passes the item to the application delegate if it has an action, whatever the selector's name.
// Enabled and Hidden are not consulted, so a disabled item with an action still reaches
// onMenuClicked.
void TRecordingToolkit::SendAction(NSMenuItem Item) {
    const auto& item = FPool.Get<TRecMenuItem>(Item);
    if (!item.Action.empty() && FApplication->Delegate != nullptr) {
        FApplication->Delegate->onMenuClicked(Item);
    }
}

// Only menuNeedsUpdate is sent, and only to this menu's delegate; a submenu that is filled on
// demand needs its own OpenMenu call before Dump shows its items.
void TRecordingToolkit::OpenMenu(NSMenu Menu) {
    const auto& menu = FPool.Get<TRecMenu>(Menu);
    if (menu.Delegate != nullptr) {
        menu.Delegate->menuNeedsUpdate(Menu);
    }
}

std::string TRecordingToolkit::Dump(NSMenu Menu) const {
    std::string out;
    DumpInto(FPool.Get<TRecMenu>(Menu), 0, out);
    return out;
}

// Writes an item's line and then its submenu one level deeper, so entries at Depth 2 start with
// four blanks. Submenus of disabled or hidden items are written as well.
void TRecordingToolkit::DumpInto(const TRecMenu& Menu, int Depth, std::string& Out) const {
    for (const TRecMenuItem* item : Menu.Items) {
        Out += std::string(static_cast<size_t>(Depth) * 2, ' ');
        Out += item->Separator ? "-" : item->Title;
        // Separators are created disabled, so marking them would add the same note to nearly every
        // separator line.
        if (!item->Separator && !item->Enabled) {
            Out += " [disabled]";
        }
        if (item->Hidden) {
            Out += " [hidden]";
        }
        // Any state other than NSOnState prints nothing.
        if (item->State == NSOnState) {
            Out += " [on]";
        }
        Out += "\n";
        if (item->Submenu != nullptr) {
            DumpInto(*item->Submenu, Depth + 1, Out);
        }
    }
}

}  // namespace tarvik::menulet
