// The UI layer's model pieces: bitmaps with PNG coding, the popup menu model, scripted dialogs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/TempDir.h"
#include "ui/Bitmap.h"
#include "ui/Menus.h"
#include "ui/MessageDialogs.h"

namespace tarvik::ui {
namespace {

// Fills a 5 by 3 bitmap in which all 15 pixels differ, since x sets the top byte and y the next
// one, so swapped rows, columns or bytes show up in a comparison. The low byte peaks at 40*4 +
// 30*2 + 10 = 230 and never carries into its neighbour; pixel (4, 2) is 0xC80280E6. A larger size
// or steeper factors could break that. The casts come before the shifts because 200 << 24 does not
// fit a signed 32-bit int.
TBitmap& Gradient(TBitmap& Bitmap) {
    Bitmap.SetSize(5, 3);
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 5; ++x) {
            Bitmap.SetPixel(x, y,
                            static_cast<uint32_t>(x * 50) << 24 | static_cast<uint32_t>(y) << 16 |
                                0x8000u | static_cast<uint32_t>(40 * x + 30 * y + 10));
        }
    }
    return Bitmap;
}

TEST(BitmapTest, PngKeepsSizeAndEveryRgbaPixel) {
    TBitmap source;
    Gradient(source);
    const std::vector<uint8_t> png = source.SaveToPng();
    // Stops the test before png[1] could read past the end; a PNG signature is 8 bytes long, with
    // 'P' second.
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(png[1], 'P');

    TBitmap loaded;
    int notifications = 0;
    loaded.SetOnChange([&](TBitmap&) { ++notifications; });
    std::string error;
    ASSERT_TRUE(loaded.LoadFromPng(png, error)) << error;
    EXPECT_EQ(loaded.GetWidth(), 5);
    EXPECT_EQ(loaded.GetHeight(), 3);
    EXPECT_EQ(loaded.GetPixels(), source.GetPixels());
    // One load means one notification, however many pixels it sets.
    EXPECT_EQ(notifications, 1);
}

TEST(BitmapTest, FileRoundTripAndBadData) {
    const test_support::TempDir scratch{"ui-test"};
    const std::filesystem::path& dir = scratch.path();
    const std::string path = (dir / "icon.png").string();
    TBitmap source;
    Gradient(source);
    std::string error;
    ASSERT_TRUE(source.SaveToFile(path, error)) << error;
    // A successful save must leave no ".tmp" sibling beside the target.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    TBitmap loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path, error)) << error;
    EXPECT_EQ(loaded.GetPixels(), source.GetPixels());

    // Hooked up only after the good load, so the count covers just the two failing loads and must
    // stay 0.
    int notifications = 0;
    loaded.SetOnChange([&](TBitmap&) { ++notifications; });
    // Three bytes are too few even for the PNG signature.
    EXPECT_FALSE(loaded.LoadFromPng({'n', 'o', 't'}, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(loaded.LoadFromFile((dir / "missing.png").string(), error));
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(loaded.GetWidth(), 5) << "a failed load leaves the bitmap as it was";
}

TEST(BitmapTest, AssignCopiesAndNotifiesAlsoOntoItself) {
    TBitmap source;
    Gradient(source);
    TBitmap target;
    int notifications = 0;
    target.SetOnChange([&](TBitmap&) { ++notifications; });

    target.Assign(source);
    EXPECT_EQ(target.GetPixels(), source.GetPixels());
    // Self-assignment must keep the pixels and still notify, which brings the count to 2.
    target.Assign(target);
    EXPECT_EQ(target.GetPixels(), source.GetPixels());
    EXPECT_EQ(notifications, 2);
}

TEST(MenuModelTest, ItemsKnowTheirOwnerAndMoveOut) {
    TPopupMenu popup;
    TMenuItem& server = popup.AddItem(std::make_unique<TMenuItem>("server"));
    TMenuItem& start = server.AddItem(std::make_unique<TMenuItem>("Start"));
    // Inserting at 0 pushes "Start" to index 1, just as "first" then pushes "server" to 1 in the
    // popup.
    server.InsertItem(0, std::make_unique<TMenuItem>("-"));
    popup.InsertItem(0, std::make_unique<TMenuItem>("first"));

    // A top-level item reports a null owner even though the popup holds it; only nesting under
    // another item sets one.
    EXPECT_EQ(server.GetOwner(), nullptr);
    EXPECT_EQ(start.GetOwner(), &server);
    EXPECT_TRUE(server.GetItems(0)->IsSeparator());
    EXPECT_EQ(server.GetItems(1), &start);
    EXPECT_EQ(popup.IndexOf(&server), 1);
    EXPECT_THROW(popup.GetItems(2), std::out_of_range);

    // Ownership passes to the caller, so the start reference stays valid only while removed lives.
    std::unique_ptr<TMenuItem> removed = server.RemoveItem(&start);
    EXPECT_EQ(removed.get(), &start);
    EXPECT_EQ(removed->GetOwner(), nullptr);
    EXPECT_EQ(server.GetItemsCount(), 1);
    // An item that is not a direct entry yields null, not an exception.
    EXPECT_EQ(popup.RemoveItem(&start), nullptr);
}

TEST(MenuModelTest, DefaultsOfANewItem) {
    const TMenuItem item("x");
    EXPECT_TRUE(item.GetEnabled());
    EXPECT_TRUE(item.GetVisible());
    EXPECT_FALSE(item.GetIsChecked());
    EXPECT_EQ(item.GetShortCut(), 0);
    EXPECT_TRUE(item.GetBitmap().IsEmpty());
    EXPECT_FALSE(item.GetOnClick());
    EXPECT_FALSE(item.GetOnEnter());
}

TEST(ScriptedMessageDialogsTest, AnswersFromQueuesAndLogsEveryQuestion) {
    TScriptedMessageDialogs dialogs;
    dialogs.QueueYesNo(true);
    dialogs.QueueDirectory("/tmp/scratch");
    std::string directory = "/start";

    dialogs.ShowError("Could not find program, 'x'");
    EXPECT_TRUE(dialogs.AskYesNo("Save?"));
    // The single queued answer is used up, and an empty queue answers false.
    EXPECT_FALSE(dialogs.AskYesNo("Restart?"));
    EXPECT_TRUE(dialogs.SelectDirectory("Scratch", directory));
    EXPECT_EQ(directory, "/tmp/scratch");
    // With no folder queued the call fails and leaves directory untouched.
    EXPECT_FALSE(dialogs.SelectDirectory("Scratch", directory));
    EXPECT_EQ(directory, "/tmp/scratch");

    // Questions are logged even when no answer was queued, in call order, while queueing itself
    // logs nothing.
    EXPECT_EQ(dialogs.GetLog(), (std::vector<std::string>{"error: Could not find program, 'x'",
                                                          "question: Save?", "question: Restart?",
                                                          "folder: Scratch", "folder: Scratch"}));
}

}  // namespace
}  // namespace tarvik::ui
