// The component's forwarding rules, against a platform object that records what it is sent.
#include <gtest/gtest.h>

#include <functional>

#include "MenuFixtures.h"
#include "RecordingPlatform.h"
#include "menulet/Menulet.h"

namespace tarvik::menulet::testing {
namespace {

using TLocation = TCustomMenulet::TMenuletLocation;

// Each test drives a real TMenulet and reads back what the platform object recorded. Menulet is
// owned by the fixture, while Platform is a borrowed pointer to the object made for that Menulet,
// so the two have to be replaced together.
class CustomMenuletTest : public ::testing::Test {
  protected:
    // The table tests call this again for each row to start from a fresh component with default
    // values. The flag has to be set before the construction, and gLastPlatformMenulet read after
    // it. A failed ASSERT_NE skips the test body when the framework makes the call, but in a
    // direct call it returns from SetUp alone and the row goes on.
    void SetUp() override {
        gMakePlatformMenulet = true;
        Menulet = std::make_unique<TMenulet>(nullptr);
        Platform = gLastPlatformMenulet;
        ASSERT_NE(Platform, nullptr);
    }

    // Drops the object pointer of each call, which suits tests that check names, arguments and
    // order. Tests that care which bitmap or menu was passed compare Platform->Calls itself.
    std::vector<std::string> CallTexts() const {
        std::vector<std::string> texts;
        for (const auto& call : Platform->Calls) {
            texts.push_back(call.Text);
        }
        return texts;
    }

    // Makes the caller's bitmap a square of one colour and returns the same object, not a copy.
    // Different widths and colours let a test tell two bitmaps apart by their pixels.
    static ui::TBitmap& Filled(ui::TBitmap& Bitmap, int32_t Width, uint32_t Rgba) {
        Bitmap.SetSize(Width, Width);
        for (int32_t y = 0; y < Width; ++y) {
            for (int32_t x = 0; x < Width; ++x) {
                Bitmap.SetPixel(x, y, Rgba);
            }
        }
        return Bitmap;
    }

    std::unique_ptr<TMenulet> Menulet;
    TRecordingPlatformMenulet* Platform = nullptr;
};

// Creation sends a single call: the defaults can be read from the component, but they are not
// pushed to the platform one by one.
TEST_F(CustomMenuletTest, CreateShowsTheStatusItemWithDefaults) {
    EXPECT_EQ(CallTexts(), std::vector<std::string>{"CreateStatusItem"});
    EXPECT_TRUE(Menulet->GetEnabled());
    EXPECT_TRUE(Menulet->GetIsSelected());
    EXPECT_EQ(Menulet->GetFixedLength(), 0);
    EXPECT_EQ(Menulet->GetLocations(),
              (TCustomMenulet::TMenuletLocations{TLocation::StatusBar, TLocation::DockMenu}));
    EXPECT_TRUE(Menulet->GetBitmap().IsEmpty());
    EXPECT_EQ(Menulet->GetPopupMenu(), nullptr);
}

// Enabled, IsSelected and FixedLength are compared with the stored value first, so a repeat sends
// nothing. Text, Hint and PopupMenu are forwarded even when unchanged. The "same" rows repeat the
// default value, which is why each row needs a new component.
TEST_F(CustomMenuletTest, ForwardsChangesAndOnlySomeRepeats) {
    struct TCase {
        const char* Name;
        std::function<void(TMenulet&)> Change;
        std::vector<std::string> Expected;
    };
    const std::vector<TCase> cases = {
        {"same Enabled", [](TMenulet& m) { m.SetEnabled(true); }, {}},
        {"new Enabled", [](TMenulet& m) { m.SetEnabled(false); }, {"SetEnabled(0)"}},
        {"same IsSelected", [](TMenulet& m) { m.SetIsSelected(true); }, {}},
        {"new IsSelected", [](TMenulet& m) { m.SetIsSelected(false); }, {"SetIsSelected(0)"}},
        {"same FixedLength", [](TMenulet& m) { m.SetFixedLength(0); }, {}},
        {"new FixedLength", [](TMenulet& m) { m.SetFixedLength(30); }, {"SetLength(30)"}},
        {"same Text", [](TMenulet& m) { m.SetText(""); }, {"SetText()"}},
        {"same Hint", [](TMenulet& m) { m.SetHint(""); }, {"SetHint()"}},
        {"new Hint",
         [](TMenulet& m) { m.SetHint("TarvikServer Manager"); },
         {"SetHint(TarvikServer Manager)"}},
        {"same PopupMenu (none)", [](TMenulet& m) { m.SetPopupMenu(nullptr); }, {"SetPopupMenu"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.Name);
        SetUp();
        // Removes the CreateStatusItem that the construction recorded, leaving just the calls of
        // the change under test.
        Platform->Calls.clear();
        testCase.Change(*Menulet);
        EXPECT_EQ(CallTexts(), testCase.Expected);
    }
}

// Each setter makes two calls with the same text, told apart by the pointer: first the component's
// own bitmap, then the caller's. The pixel checks show that the own bitmap holds a copy; with
// widths 2 and 3, a mix-up of the normal and selected icon would fail them.
TEST_F(CustomMenuletTest, BitmapIsForwardedTwiceOwnedCopyFirst) {
    ui::TBitmap icon;
    Filled(icon, 2, 0x11223344);
    ui::TBitmap selected;
    Filled(selected, 3, 0x55667788);
    Platform->Calls.clear();

    Menulet->SetBitmap(&icon);
    Menulet->SetSelectedBitmap(&selected);

    const std::vector<TPlatformCall> expected = {
        {"SetBitmap", &Menulet->GetBitmap()},
        {"SetBitmap", &icon},
        {"SetSelectedBitmap", &Menulet->GetSelectedBitmap()},
        {"SetSelectedBitmap", &selected},
    };
    EXPECT_EQ(Platform->Calls, expected);
    EXPECT_EQ(Menulet->GetBitmap().GetPixels(), icon.GetPixels());
    EXPECT_EQ(Menulet->GetSelectedBitmap().GetPixels(), selected.GetPixels());
}

// A null pointer and a bitmap without pixels are treated alike: nothing is sent and the stored
// icon stays. The 2 pixel icon is set first so that the width check at the end can show it was not
// erased.
TEST_F(CustomMenuletTest, EmptyBitmapsAreIgnored) {
    ui::TBitmap icon;
    Filled(icon, 2, 0xFF0000FF);
    Menulet->SetBitmap(&icon);
    Platform->Calls.clear();

    ui::TBitmap zeroWidth;
    Menulet->SetBitmap(nullptr);
    Menulet->SetBitmap(&zeroWidth);
    Menulet->SetSelectedBitmap(nullptr);
    Menulet->SetSelectedBitmap(&zeroWidth);
    // A change notice from an owned bitmap normally leads to a platform call, so this covers the
    // path that does not go through a setter.
    Menulet->GetSelectedBitmap().Changed();  // the owned one is still empty

    EXPECT_TRUE(Platform->Calls.empty());
    EXPECT_EQ(Menulet->GetBitmap().GetWidth(), 2);
}

// Changing the bitmap behind the getter is enough to update the platform, without SetBitmap. There
// is one call here and not two, because no caller's bitmap is involved.
TEST_F(CustomMenuletTest, ImageLoadedIntoTheOwnedBitmapReachesThePlatform) {
    ui::TBitmap source;
    Filled(source, 4, 0x10203040);
    std::string error;
    Platform->Calls.clear();

    ASSERT_TRUE(Menulet->GetBitmap().LoadFromPng(source.SaveToPng(), error)) << error;

    const std::vector<TPlatformCall> expected = {{"SetBitmap", &Menulet->GetBitmap()}};
    EXPECT_EQ(Platform->Calls, expected);
}

TEST_F(CustomMenuletTest, RefreshItemsRebuildsDockBeforeStatusMenu) {
    // No popup menu is set yet, so there is nothing to rebuild and the creation call stays the
    // sole entry.
    Menulet->RefreshItems();
    EXPECT_EQ(CallTexts(), std::vector<std::string>{"CreateStatusItem"});

    ui::TPopupMenu popup;
    Menulet->SetPopupMenu(&popup);
    // The text is set before the log is cleared because the Dock update carries it as an argument:
    // "T" comes back as UpdateDockMenuItems(T). Both updates must receive the same popup.
    Menulet->SetText("T");
    Platform->Calls.clear();
    Menulet->RefreshItems();

    const std::vector<TPlatformCall> expected = {{"UpdateDockMenuItems(T)", &popup},
                                                 {"UpdateMenuletItems", &popup}};
    EXPECT_EQ(Platform->Calls, expected);
}

// SetMenuletVisible is sent when StatusBar enters or leaves the set, whereas SetDockMenuVisible
// follows each assignment, even one that changes nothing. Going from {StatusBar, DockMenu} to
// {StatusBar} therefore gives just SetDockMenuVisible(T,0). Turning the status bar on again also
// re-sends the menu, both icons and the text, but not the hint "H" set below.
TEST_F(CustomMenuletTest, SetLocations) {
    using TLocations = TCustomMenulet::TMenuletLocations;
    ui::TPopupMenu popup;
    ui::TBitmap icon;
    Filled(icon, 2, 0xFFFFFFFF);

    struct TCase {
        const char* Name;
        TLocations Before;
        TLocations After;
        std::vector<std::string> Expected;
    };
    const std::vector<TCase> cases = {
        {"status bar kept, dock dropped",
         {TLocation::StatusBar, TLocation::DockMenu},
         {TLocation::StatusBar},
         {"SetDockMenuVisible(T,0)"}},
        {"nothing changes",
         {TLocation::StatusBar},
         {TLocation::StatusBar},
         {"SetDockMenuVisible(T,0)"}},
        {"status bar off",
         {TLocation::StatusBar},
         {},
         {"SetMenuletVisible(0)", "SetDockMenuVisible(T,0)"}},
        {"status bar on again re-applies menu, icons and text",
         {},
         {TLocation::StatusBar, TLocation::DockMenu},
         {"SetMenuletVisible(1)", "SetPopupMenu", "SetBitmap", "SetBitmap", "SetSelectedBitmap",
          "SetSelectedBitmap", "SetText(T)", "SetDockMenuVisible(T,1)"}},
    };
    // The row that turns the status bar on again has to stay last: the pixel check after the loop
    // looks at the component of the final row, and that one has had its icon re-applied.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.Name);
        SetUp();
        Menulet->SetPopupMenu(&popup);
        Menulet->SetBitmap(&icon);
        Menulet->SetSelectedBitmap(&icon);
        Menulet->SetText("T");
        Menulet->SetHint("H");
        // Brings the component from its default of both locations to the row's starting set; the
        // calls this causes are cleared before the step being tested.
        Menulet->SetLocations(testCase.Before);
        Platform->Calls.clear();

        Menulet->SetLocations(testCase.After);

        EXPECT_EQ(CallTexts(), testCase.Expected);
        EXPECT_EQ(Menulet->GetLocations(), testCase.After);
    }
    // Re-applying the owned icon copies it onto itself unchanged.
    EXPECT_EQ(Menulet->GetBitmap().GetPixels(), icon.GetPixels());
}

// Platform->Vertical changes between two reads of the same component, so the orientation must be
// asked for each time and not remembered.
TEST_F(CustomMenuletTest, Orientation) {
    Platform->Vertical = true;
    EXPECT_EQ(Menulet->GetIsVertical(), TCustomMenulet::TOrientation::Vertical);
    Platform->Vertical = false;
    EXPECT_EQ(Menulet->GetIsVertical(), TCustomMenulet::TOrientation::Horizontal);
    EXPECT_EQ(Menulet->GetThickness(), 22);
}

// Uses no fixture, since its SetUp insists on a platform object. Setters must still store their
// values, and the getters that would ask the platform fall back to Vertical and a thickness of 0.
TEST(CustomMenuletWithoutPlatform, StoresEverythingAndForwardsNothing) {
    gMakePlatformMenulet = false;
    TMenulet menulet(nullptr);
    // The flag is global and matters during the construction above; it is restored at once so that
    // later tests get a platform again.
    gMakePlatformMenulet = true;
    ui::TPopupMenu popup;
    ui::TBitmap icon(2, 2);

    // With a menu set, RefreshItems below is not stopped by the missing menu and has to cope with
    // the missing platform itself.
    menulet.SetPopupMenu(&popup);
    menulet.SetText("T");
    menulet.SetEnabled(false);
    menulet.SetBitmap(&icon);
    menulet.SetFixedLength(12);
    menulet.SetLocations({});
    menulet.RefreshItems();

    EXPECT_EQ(menulet.GetPlatformMenulet(), nullptr);
    EXPECT_EQ(menulet.GetPopupMenu(), &popup);
    EXPECT_EQ(menulet.GetText(), "T");
    EXPECT_FALSE(menulet.GetEnabled());
    EXPECT_EQ(menulet.GetBitmap().GetWidth(), 2);
    EXPECT_EQ(menulet.GetFixedLength(), 12);
    EXPECT_EQ(menulet.GetIsVertical(), TCustomMenulet::TOrientation::Vertical);
    EXPECT_EQ(menulet.GetThickness(), 0);
}

TEST(CustomMenuletOwnership, OwnerFreesTheComponent) {
    auto owner = std::make_unique<ui::TComponent>(nullptr);
    // The pointer is dropped on purpose: the constructor registers the component with its owner,
    // which from then on is responsible for deleting it.
    new TMenulet(owner.get());
    EXPECT_EQ(owner->GetComponentCount(), 1);
    owner.reset();  // LeakSanitizer reports the component if the owner did not free it
}

}  // namespace
}  // namespace tarvik::menulet::testing
