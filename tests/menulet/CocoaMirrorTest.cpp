// The status-bar mirror against the recording toolkit: which native items exist, with which
// titles, tags, states, key equivalents and separators.
#include <gtest/gtest.h>

#include <functional>

#include "MenuFixtures.h"
#include "menulet/MenuletMac.h"
#include "menulet/testing/RecordingToolkit.h"

namespace tarvik::menulet::testing {
namespace {

// Runs the status-bar mirror against a toolkit that records native calls instead of making them,
// then compares the recorded objects with the popup model. Each test fills a popup, hands it over
// with SetPopupMenu, and reads back the status menu, the dock entry or the status item. The dock
// entry appears only once there is text or SetDockMenuVisible supplies a title, so tests set one
// before looking at it. The last test stands apart and checks the text conversion between UTF-8
// and UTF-16.
class CocoaMirrorTest : public ::testing::Test {
  protected:
    // The mirror shares ownership of the recorder, so the fixture can go on inspecting what the
    // mirror sent. The status item has to be created here because the accessors below look it up
    // by handle.
    void SetUp() override {
        Kit = std::make_shared<TRecordingToolkit>();
        Cocoa = std::make_unique<TMenuletCocoa>(Kit);
        Cocoa->CreateStatusItem();
    }

    std::string StatusDump() const { return Kit->Dump(Cocoa->GetStatusMenu()); }
    // Looked up afresh on each call, because changes to the text or the enabled state can replace
    // the entry; a reference kept across such a call may no longer be the current one.
    const TRecMenuItem& DockEntry() const { return Kit->Item(Cocoa->GetDockMainItem()); }
    // An entry without a submenu gives an empty string rather than a null dereference.
    std::string DockDump() const {
        return DockEntry().Submenu ? Kit->Dump(Kit->MenuId(*DockEntry().Submenu)) : "";
    }
    const TRecStatusItem& StatusItem() const { return Kit->StatusItem(Cocoa->GetStatusItem()); }

    std::shared_ptr<TRecordingToolkit> Kit;
    std::unique_ptr<TMenuletCocoa> Cocoa;
    ui::TPopupMenu Popup;
};

TEST_F(CocoaMirrorTest, CreateMakesAnEmptyVariableLengthItemWithTheStatusMenu) {
    ASSERT_TRUE(Cocoa->GetStatusItem());
    EXPECT_EQ(StatusItem().Length, NSVariableStatusItemLength);
    EXPECT_TRUE(StatusItem().HighlightMode);
    EXPECT_EQ(StatusItem().Action, "onMenuClicked:");
    // Compares addresses: the item must hold the very menu that later rebuilds fill, not an equal
    // one.
    EXPECT_EQ(StatusItem().Menu, &Kit->Menu(Cocoa->GetStatusMenu()));
    EXPECT_FALSE(Kit->Menu(Cocoa->GetStatusMenu()).AutoenablesItems);
    EXPECT_NE(Kit->Menu(Cocoa->GetStatusMenu()).Delegate, nullptr);
    EXPECT_EQ(Kit->AppDelegate(), &SharedAppDelegate(*Kit));
    EXPECT_EQ(Kit->StatusBar().Items.size(), 1u);
}

// A separator reaches the status menu only if a visible item came before it in the same list.
// Later separators are kept even when doubled or trailing, so "A", "-", "-", "B" passes through
// whole, while a separator behind nothing but hidden items is dropped.
TEST_F(CocoaMirrorTest, StatusMenuFollowsTheSeparatorRule) {
    struct TCase {
        const char* Name;
        std::function<void(ui::TPopupMenu&)> Build;
        std::string Expected;
    };
    const std::vector<TCase> cases = {
        {"static items: leading separator dropped", AddStaticItems,
         "Add Server...\n-\nQuit TarvikServer Manager\n"},
        {"two servers above the static items",
         [](ui::TPopupMenu& m) {
             // The static items begin with a separator. Inserting the servers at 0 and 1 puts them
             // ahead of it, so the separator now follows visible items and shows up in the dump.
             AddStaticItems(m);
             InsertServer(m, 0, "server 1");
             InsertServer(m, 1, "server 2");
         },
         std::string("server 1\n") + kServerChildrenDump + "server 2\n" + kServerChildrenDump +
             "-\nAdd Server...\n-\nQuit TarvikServer Manager\n"},
        {"doubled separator after a visible item",
         [](ui::TPopupMenu& m) {
             for (const char* text : {"A", "-", "-", "B"})
                 AddItem(m, text);
         },
         "A\n-\n-\nB\n"},
        {"separator after only invisible items; invisible item still added",
         [](ui::TPopupMenu& m) {
             AddItem(m, "A").SetVisible(false);
             AddItem(m, "-");
             AddItem(m, "B");
         },
         "A [hidden]\nB\n"},
        {"trailing separator", [](ui::TPopupMenu& m) { AddItem(m, "A"), AddItem(m, "-"); },
         "A\n-\n"},
        {"invisible separator",
         [](ui::TPopupMenu& m) {
             AddItem(m, "A");
             AddItem(m, "-").SetVisible(false);
             AddItem(m, "B");
         },
         "A\nB\n"},
        {"disabled and checked items",
         [](ui::TPopupMenu& m) {
             AddItem(m, "A").SetEnabled(false);
             AddItem(m, "B").SetIsChecked(true);
         },
         "A [disabled]\nB [on]\n"},
        {"separator rule inside a submenu",
         [](ui::TPopupMenu& m) {
             // The count starts again for each submenu: P is visible one level up, yet the first
             // separator under it is still dropped.
             ui::TMenuItem& parent = AddItem(m, "P");
             for (const char* text : {"-", "x", "-", "-"})
                 AddItem(parent, text);
         },
         "P\n  x\n  -\n  -\n"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.Name);
        ui::TPopupMenu popup;
        testCase.Build(popup);
        // The same mirror serves all cases, so each dump also proves that the items of the
        // previous popup were cleared.
        Cocoa->SetPopupMenu(&popup);
        EXPECT_EQ(StatusDump(), testCase.Expected);
    }
    Cocoa->SetPopupMenu(nullptr);
}

// Walks the native menu and the model side by side and recurses into submenus. An ordinary item
// must carry the address of its model item as its tag, and a separator must carry 0.
void ExpectTagged(TRecordingToolkit& Kit, const TRecMenu& Native, const ui::TMenuItemList& Model) {
    int modelIndex = 0;
    for (const TRecMenuItem* native : Native.Items) {
        // With the static items alone, the first native item is "Add Server..." while model index
        // 0 is a separator, so the index moves to 1 before the two are compared.
        while (Model.GetItems(modelIndex)->IsSeparator() != native->Separator) {
            ++modelIndex;  // separators the counter rule dropped
        }
        const ui::TMenuItem& item = *Model.GetItems(modelIndex++);
        EXPECT_EQ(native->Tag, native->Separator ? 0 : reinterpret_cast<NSInteger>(&item))
            << native->Title;
        if (native->Submenu != nullptr) {
            ExpectTagged(Kit, *native->Submenu, item);
        }
    }
}

TEST_F(CocoaMirrorTest, EveryNativeItemIsTaggedWithItsModelItem) {
    AddStaticItems(Popup);
    InsertServer(Popup, 0, "server 1");
    InsertServer(Popup, 1, "server 2");
    Cocoa->SetPopupMenu(&Popup);
    ExpectTagged(*Kit, Kit->Menu(Cocoa->GetStatusMenu()), Popup);

    Cocoa->SetText("Tarvik");
    // The dock entry stands for the whole popup and has no model item, hence a tag that is neither
    // an address nor the separators' 0.
    EXPECT_EQ(DockEntry().Tag, -1);
    ExpectTagged(*Kit, *DockEntry().Submenu, Popup);
}

// Without Shift the letter is sent in lower case, with Shift in upper case. The masks add up from
// single bits: 0x100000 for Command plus 0x20000 for Shift gives 0x120000, and 0x40000 for Control
// plus 0x80000 for Alt gives 0xC0000. No shortcut is sent as a one-character string holding NUL,
// which differs from an empty string.
TEST_F(CocoaMirrorTest, KeyEquivalentsOfTopLevelItems) {
    struct TCase {
        uint16_t ShortCut;
        NSString Key;
        NSUInteger Mask;
    };
    using I = ui::TMenuItem;
    const std::vector<TCase> cases = {
        {I::scCommand | 'Q', NSString(u"q"), 0x100000},
        {I::scShift | I::scCommand | 'Q', NSString(u"Q"), 0x120000},
        {0, NSString(1, u'\0'), 0},
        {I::scCtrl | I::scAlt | '1', NSString(u"1"), 0xC0000},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.ShortCut);
        ui::TPopupMenu popup;
        ui::TMenuItem& item = AddItem(popup, "Quit");
        item.SetShortCut(testCase.ShortCut);
        AddItem(item, "child").SetShortCut(I::scCommand | 'C');
        Cocoa->SetPopupMenu(&popup);

        const TRecMenuItem& native = *Kit->Menu(Cocoa->GetStatusMenu()).Items.at(0);
        EXPECT_EQ(native.KeyEquivalent, testCase.Key);
        EXPECT_EQ(native.ModifierMask, testCase.Mask);
        const TRecMenuItem& child = *native.Submenu->Items.at(0);
        EXPECT_TRUE(child.KeyEquivalent.empty()) << "submenu items get no key equivalent";
        // The popup is local to this pass, so the mirror lets go of it before it is destroyed.
        Cocoa->SetPopupMenu(nullptr);
    }
}

// The dock's top level differs from the status menu: hidden items are left out and leading
// separators stay. Below it the status rules apply again, so the separator under B is dropped and
// b1 is listed as hidden.
TEST_F(CocoaMirrorTest, DockEntryListsVisibleItemsWithEverySeparator) {
    AddItem(Popup, "-");
    AddItem(Popup, "A").SetVisible(false);
    AddItem(Popup, "-");
    ui::TMenuItem& b = AddItem(Popup, "B");
    b.SetEnabled(false);
    AddItem(b, "-");
    AddItem(b, "b1").SetVisible(false);
    Cocoa->SetPopupMenu(&Popup);
    Cocoa->SetText("Tarvik");

    EXPECT_EQ(DockEntry().Title, "Tarvik");
    EXPECT_EQ(DockEntry().Action, "onMenuClicked:");
    // Top level: no enabled state and no hidden flag sent; the disabled B has no action.
    EXPECT_EQ(DockDump(), "-\n-\nB\n  b1 [hidden]\n");
    // Index 2, because both separators precede B and the hidden A has no native item.
    const TRecMenuItem& dockB = *DockEntry().Submenu->Items.at(2);
    EXPECT_EQ(dockB.Action, "");
    // With auto-enabling on, AppKit greys out an item that has no action, which is how the
    // disabled B appears disabled.
    EXPECT_TRUE(DockEntry().Submenu->AutoenablesItems);
    EXPECT_EQ(Kit->Menu(Cocoa->GetDockMenu()).Items.size(), 1u);
}

TEST_F(CocoaMirrorTest, DockEntryWithoutVisibleItemsHasNoSubmenu) {
    AddItem(Popup, "A").SetVisible(false);
    Cocoa->SetPopupMenu(&Popup);
    Cocoa->SetText("Tarvik");
    EXPECT_EQ(DockEntry().Submenu, nullptr);
}

TEST_F(CocoaMirrorTest, DisabledComponentStillRebuildsTheStatusMenu) {
    AddStaticItems(Popup);
    Cocoa->SetPopupMenu(&Popup);
    Cocoa->SetText("Tarvik");
    // Clearing the log limits the count below to calls made by SetEnabled.
    Kit->ClearLog();

    Cocoa->SetEnabled(false);

    EXPECT_FALSE(StatusItem().Enabled);
    EXPECT_EQ(Kit->CountCalls("removeAllItems"), 1u);
    EXPECT_EQ(StatusDump(), "Add Server...\n-\nQuit TarvikServer Manager\n");
    EXPECT_EQ(DockEntry().Title, "Tarvik");
    EXPECT_EQ(DockEntry().Action, "");
    EXPECT_EQ(DockEntry().Submenu, nullptr);
    EXPECT_EQ(Kit->Menu(Cocoa->GetDockMenu()).Items.size(), 1u);
}

TEST_F(CocoaMirrorTest, SetTextRetitlesAndRebuildsOrDropsTheDockEntry) {
    AddStaticItems(Popup);
    Cocoa->SetPopupMenu(&Popup);
    Kit->ClearLog();

    Cocoa->SetText("One");
    EXPECT_EQ(StatusItem().Title, "One");
    EXPECT_EQ(DockEntry().Title, "One");
    EXPECT_EQ(Kit->CountCalls("removeAllItems"), 1u);

    Cocoa->SetText("Two");
    EXPECT_EQ(DockEntry().Title, "Two");
    // Still one item: the new entry takes the place of the old one instead of joining it.
    EXPECT_EQ(Kit->Menu(Cocoa->GetDockMenu()).Items.size(), 1u);

    Kit->ClearLog();
    Cocoa->SetText("");
    EXPECT_EQ(StatusItem().Title, "");
    EXPECT_FALSE(Cocoa->GetDockMainItem());
    EXPECT_TRUE(Kit->Menu(Cocoa->GetDockMenu()).Items.empty());
    // Empty text removes the dock entry but leaves the status menu as it was, so nothing is
    // emptied and refilled.
    EXPECT_EQ(Kit->CountCalls("removeAllItems"), 0u);
}

// The status menu outlives the status item. It can be rebuilt while the item is gone, and the item
// created later is given that same menu.
TEST_F(CocoaMirrorTest, MenuletVisibility) {
    AddStaticItems(Popup);
    Cocoa->SetPopupMenu(&Popup);

    Cocoa->SetMenuletVisible(false);
    EXPECT_FALSE(Cocoa->GetStatusItem());
    EXPECT_TRUE(Kit->StatusBar().Items.empty());

    Cocoa->UpdateMenuletItems(&Popup);
    EXPECT_FALSE(Cocoa->GetStatusItem()) << "a rebuild does not bring the item back";
    EXPECT_EQ(StatusDump(), "Add Server...\n-\nQuit TarvikServer Manager\n");

    Cocoa->SetMenuletVisible(true);
    ASSERT_TRUE(Cocoa->GetStatusItem());
    EXPECT_EQ(Kit->StatusBar().Items.size(), 1u);
    EXPECT_EQ(StatusItem().ToolTip, "");
    EXPECT_EQ(StatusItem().Length, NSVariableStatusItemLength);
    EXPECT_EQ(StatusItem().Menu, &Kit->Menu(Cocoa->GetStatusMenu()));
}

TEST_F(CocoaMirrorTest, DockMenuVisibility) {
    AddStaticItems(Popup);
    Cocoa->SetPopupMenu(&Popup);

    Cocoa->SetDockMenuVisible("Tarvik", false);
    EXPECT_FALSE(Cocoa->GetDockMainItem());
    EXPECT_TRUE(Kit->Menu(Cocoa->GetDockMenu()).Items.empty());

    // The title comes with the call, so the entry appears although SetText was never used.
    Cocoa->SetDockMenuVisible("Tarvik", true);
    EXPECT_EQ(DockEntry().Title, "Tarvik");
    EXPECT_EQ(DockDump(), "-\nAdd Server...\n-\nQuit TarvikServer Manager\n");
}

TEST_F(CocoaMirrorTest, ZeroLengthIsSentAsIs) {
    // A different length first makes 0 a real change. The variable length constant is negative, so
    // 0 must not be taken for "unset".
    Cocoa->SetLength(40);
    Kit->ClearLog();
    Cocoa->SetLength(0);
    EXPECT_EQ(Kit->CountCalls("setLength:"), 1u);
    EXPECT_EQ(StatusItem().Length, 0);
}

TEST_F(CocoaMirrorTest, ImagesAndHintReachTheStatusItem) {
    ui::TBitmap icon(22, 22);
    Cocoa->SetBitmap(icon);
    Cocoa->SetSelectedBitmap(icon);
    Cocoa->SetHint("TarvikServer Manager");
    Cocoa->SetIsSelected(false);

    ASSERT_NE(StatusItem().Image, nullptr);
    ASSERT_NE(StatusItem().AlternateImage, nullptr);
    ui::TBitmap decoded;
    std::string error;
    // Images cross as PNG data, so decoding the recorded bytes shows that the picture survived,
    // not merely that some image was set.
    ASSERT_TRUE(decoded.LoadFromPng(StatusItem().Image->Png, error)) << error;
    EXPECT_EQ(decoded.GetWidth(), 22);
    EXPECT_EQ(StatusItem().ToolTip, "TarvikServer Manager");
    EXPECT_FALSE(StatusItem().HighlightMode);
}

TEST(NSStringTest, TextsCrossAsUtf16CodeUnits) {
    struct TCase {
        std::string Utf8;
        NSString Utf16;
    };
    // U+1F600 becomes the two units D83D DE00. The byte FF is not valid UTF-8 and turns into
    // U+FFFD, and the explicit lengths keep a NUL from ending the string early.
    const std::vector<TCase> cases = {
        {"Start", u"Start"},
        {"Caf\u00e9 \u2713", u"Caf\u00e9 \u2713"},
        {"\U0001F600", u"\U0001F600"},  // a surrogate pair
        {std::string("a\xff", 2), u"a\uFFFD"},
        {std::string(1, '\0'), NSString(1, u'\0')},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(ToNSString(testCase.Utf8), testCase.Utf16) << testCase.Utf8;
    }
    EXPECT_EQ(FromNSString(u"Caf\u00e9 \U0001F600"), "Caf\u00e9 \U0001F600");
}

}  // namespace
}  // namespace tarvik::menulet::testing
