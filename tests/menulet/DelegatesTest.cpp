// Clicks and menu openings travel from the native items back to the model's events.
#include <gtest/gtest.h>

#include "MenuFixtures.h"
#include "menulet/MenuletMac.h"
#include "menulet/testing/RecordingToolkit.h"

namespace tarvik::menulet::testing {
namespace {

// Joins a real model and a real TMenuletCocoa to a toolkit that records native menus in memory.
// Cocoa is declared last and so destroyed first, while the popup it was given and the toolkit
// still exist.
class DelegatesTest : public ::testing::Test {
  protected:
    // The servers go in before SetPopupMenu, which builds the native menu from the model. Its top
    // level is then server 1, server 2, "-", "Add Server...", "-", Quit, and the tests rely on
    // these positions.
    void SetUp() override {
        AddStaticItems(Popup);
        Server1 = &InsertServer(Popup, 0, "server 1");
        Server2 = &InsertServer(Popup, 1, "server 2");
        Kit = std::make_shared<TRecordingToolkit>();
        Cocoa = std::make_unique<TMenuletCocoa>(Kit);
        Cocoa->CreateStatusItem();
        Cocoa->SetPopupMenu(&Popup);
    }

    const TRecMenu& StatusMenu() const { return Kit->Menu(Cocoa->GetStatusMenu()); }
    // Looks the item up in the current native menu on each call. Both indices count native items,
    // so they match the model's just where no item was hidden or dropped. The top item must have a
    // submenu.
    NSMenuItem NativeChild(int Top, int Child) const {
        return Kit->ItemId(*StatusMenu().Items.at(Top)->Submenu->Items.at(Child));
    }
    void OpenStatusMenu() { Kit->OpenMenu(Cocoa->GetStatusMenu()); }

    ui::TPopupMenu Popup;
    ui::TMenuItem* Server1 = nullptr;
    ui::TMenuItem* Server2 = nullptr;
    std::shared_ptr<TRecordingToolkit> Kit;
    std::unique_ptr<TMenuletCocoa> Cocoa;
};

// NativeChild(1, 0) is Start of server 2. Comparing the whole list of senders checks the number of
// calls and the identity of the item together.
TEST_F(DelegatesTest, ClickReachesOnClickOnceWithTheItem) {
    std::vector<ui::TMenuItem*> senders;
    Server2->GetItems(0)->SetOnClick([&](ui::TMenuItem& Sender) { senders.push_back(&Sender); });

    Kit->SendAction(NativeChild(1, 0));

    EXPECT_EQ(senders, std::vector<ui::TMenuItem*>{Server2->GetItems(0)});
}

TEST_F(DelegatesTest, ItemsWithoutHandlerAndTheDockEntryAreIgnored) {
    int clicks = 0;
    // These handlers are traps: a click routed to the wrong model item would be counted.
    for (ui::TMenuItem* server : {Server1, Server2}) {
        server->SetOnClick([&](ui::TMenuItem&) { ++clicks; });
    }
    Kit->SendAction(Kit->ItemId(*StatusMenu().Items.at(3)));  // "Add Server...", no handler

    // A popup without visible items leaves the Dock entry without a submenu, so the entry itself
    // can receive the action.
    ui::TPopupMenu hiddenOnly;
    AddItem(hiddenOnly, "hidden").SetVisible(false);
    Cocoa->SetPopupMenu(&hiddenOnly);
    Cocoa->SetText("Tarvik");
    ASSERT_EQ(Kit->Item(Cocoa->GetDockMainItem()).Submenu, nullptr);
    Kit->SendAction(Cocoa->GetDockMainItem());  // tag -1 names no item

    EXPECT_EQ(clicks, 0);
}

// The handler removes the very item it runs for. The local pointer keeps server 1 alive during
// both rebuilds and deletes it, Sender and the handler included, when the lambda returns. The code
// that dispatches the click must not touch the item after that.
TEST_F(DelegatesTest, HandlerMayRemoveItsServerAndRebuild) {
    Server1->GetItems(6)->SetOnClick([&](ui::TMenuItem& Sender) {
        std::unique_ptr<ui::TMenuItem> removed = Popup.RemoveItem(Sender.GetOwner());
        Cocoa->UpdateDockMenuItems("", &Popup);
        Cocoa->UpdateMenuletItems(&Popup);
    });

    Kit->SendAction(NativeChild(0, 6));

    EXPECT_EQ(Kit->Dump(Cocoa->GetStatusMenu()),
              std::string("server 2\n") + kServerChildrenDump +
                  "-\nAdd Server...\n-\nQuit TarvikServer Manager\n");
}

TEST_F(DelegatesTest, OpeningFiresOnEnterOfTopLevelItemsInMenuOrder) {
    std::vector<std::string> entered;
    // Handlers are set on server 2 first, so the expected order can come from the menu alone. The
    // handler on a child must stay silent, as opening the status menu enters top-level items.
    for (ui::TMenuItem* server : {Server2, Server1}) {
        server->SetOnEnter([&](ui::TMenuItem& Sender) { entered.push_back(Sender.GetText()); });
    }
    Server1->GetItems(0)->SetOnEnter([&](ui::TMenuItem&) { entered.push_back("child"); });

    OpenStatusMenu();

    EXPECT_EQ(entered, (std::vector<std::string>{"server 1", "server 2"}));
}

// Start goes from enabled to disabled and gives the one native call; Stop already has the value it
// is given. On the second opening the handler sets the same values again, the native items agree,
// and no call follows.
TEST_F(DelegatesTest, EnabledStatesAreCopiedOnlyWhereTheyDiffer) {
    Server1->SetOnEnter([](ui::TMenuItem& Sender) {
        Sender.GetItems(0)->SetEnabled(false);  // Start
        Sender.GetItems(1)->SetEnabled(true);   // Stop, unchanged
    });
    Server2->SetOnEnter([](ui::TMenuItem&) {});
    Kit->ClearLog();

    OpenStatusMenu();

    EXPECT_EQ(Kit->CountCalls("setEnabled:"), 1u) << "separators and unchanged items get none";
    EXPECT_FALSE(Kit->Item(NativeChild(0, 0)).Enabled);
    EXPECT_TRUE(Kit->Item(NativeChild(0, 1)).Enabled);

    Kit->ClearLog();
    OpenStatusMenu();
    EXPECT_EQ(Kit->CountCalls("setEnabled:"), 0u);
}

// The model now has 8 children but the native submenu still has the 7 it was built with. Opening
// copies states without adding items, and must not look for a native item for the eighth.
TEST_F(DelegatesTest, ChildrenBeyondTheNativeSubmenuAreHarmless) {
    AddItem(*Server1, "added after the rebuild").SetEnabled(false);
    Server1->SetOnEnter([](ui::TMenuItem& Sender) { Sender.GetItems(2)->SetEnabled(false); });

    OpenStatusMenu();

    EXPECT_FALSE(Kit->Item(NativeChild(0, 2)).Enabled);
    EXPECT_EQ(Kit->Menu(Kit->MenuId(*StatusMenu().Items.at(0)->Submenu)).Items.size(), 7u);
}

// The model's children are "-", x, y at 0, 1, 2, but the native ones are x, y at 0, 1. Disabling
// model child 2 must reach native child 1, so matching by position would fail here.
TEST_F(DelegatesTest, DroppedSeparatorDoesNotShiftTheEnabledStates) {
    ui::TPopupMenu popup;
    ui::TMenuItem& parent = AddItem(popup, "P");
    AddItem(parent, "-");  // dropped: nothing visible above it
    AddItem(parent, "x");
    AddItem(parent, "y");
    parent.SetOnEnter([](ui::TMenuItem& Sender) { Sender.GetItems(2)->SetEnabled(false); });
    Cocoa->SetPopupMenu(&popup);

    OpenStatusMenu();

    EXPECT_EQ(Kit->Dump(Cocoa->GetStatusMenu()), "P\n  x\n  y [disabled]\n");
}

// The Dock menu is requested twice because answering must neither replace it nor give it up. It
// has to remain known to the toolkit after launching has finished too.
TEST_F(DelegatesTest, ApplicationDelegateAnswers) {
    TAppDelegate& delegate = SharedAppDelegate(*Kit);
    EXPECT_EQ(delegate.applicationDockMenu(NSApplication()), Cocoa->GetDockMenu());
    EXPECT_EQ(delegate.applicationDockMenu(NSApplication()), Cocoa->GetDockMenu());
    EXPECT_EQ(delegate.applicationShouldTerminate(NSApplication()), NSTerminateNow);
    delegate.applicationDidFinishLaunching();
    EXPECT_NO_THROW(Kit->Menu(Cocoa->GetDockMenu())) << "the delegate keeps the Dock menu";
    TMenuDelegate& menuDelegate = *static_cast<TMenuDelegate*>(StatusMenu().Delegate);
    EXPECT_EQ(menuDelegate.numberOfItemsInMenu(Cocoa->GetStatusMenu()), -1);
    EXPECT_EQ(menuDelegate.confinementRectForMenu_onScreen(Cocoa->GetStatusMenu()), NSRect{});
}

}  // namespace
}  // namespace tarvik::menulet::testing
