// A tray icon with a two-server menu, for trying the status-bar component on a real desktop.
// Prints one line per chosen item ("clicked: server/item") and ends on "Quit".
//   menulet_demo [--quit-after-ms N]
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>

#include "menulet/Menulet.h"
#include "ui/Menus.h"

namespace {

using tarvik::ui::TBitmap;
using tarvik::ui::TMenuItem;
using tarvik::ui::TPopupMenu;

// A filled disc on a transparent 22 x 22 square.
void DrawDisc(TBitmap& Bitmap, uint32_t Rgba) {
    // Coordinates are doubled because the centre of an even-sided square falls between two pixels.
    // The disc has radius 10, so the doubled limit is 20 * 20 = 400: in row 10, x = 1 gives 361 +
    // 1 and is filled, while x = 0 gives 441 + 1 and stays clear, which leaves a one-pixel margin.
    constexpr int32_t kSize = 22;
    Bitmap.SetSize(kSize, kSize);
    for (int32_t y = 0; y < kSize; ++y) {
        for (int32_t x = 0; x < kSize; ++x) {
            const int32_t dx = 2 * x - kSize + 1;
            const int32_t dy = 2 * y - kSize + 1;
            if (dx * dx + dy * dy <= (kSize - 2) * (kSize - 2)) {
                Bitmap.SetPixel(x, y, Rgba);
            }
        }
    }
}

void Report(const TMenuItem& Item) {
    const TMenuItem* owner = Item.GetOwner();
    std::printf("clicked: %s%s%s\n", owner != nullptr ? owner->GetText().c_str() : "",
                owner != nullptr ? "/" : "", Item.GetText().c_str());
    // stdout is buffered in blocks when it is a pipe; the flush lets a reader see each click as it
    // happens.
    std::fflush(stdout);
}

// The handlers keep a reference to Started, so the flag must live as long as the items can still
// be clicked or entered.
void AddServer(TPopupMenu& Popup, const std::string& Name, bool& Started) {
    auto server = std::make_unique<TMenuItem>(Name);
    server->BeginUpdate();
    for (const char* text :
         {"Start", "Stop", "Reset", "-", "Get Info", "Edit...", "Remove Server"}) {
        TMenuItem& child = server->AddItem(std::make_unique<TMenuItem>(text));
        if (!child.IsSeparator()) {
            child.SetOnClick(Report);
        }
    }
    server->EndUpdate();
    // Set over the plain Report from the loop, so it has to call Report itself.
    server->GetItems(0)->SetOnClick([&Started](TMenuItem& Sender) {
        Started = true;
        Report(Sender);
    });
    server->GetItems(1)->SetOnClick([&Started](TMenuItem& Sender) {
        Started = false;
        Report(Sender);
    });
    // Children 1, 2 and 4 are Stop, Reset and Get Info; 3 is the separator. Edit... and Remove
    // Server stay enabled in both states.
    server->SetOnEnter([&Started](TMenuItem& Sender) {
        Sender.GetItems(0)->SetEnabled(!Started);
        for (int child : {1, 2, 4}) {
            Sender.GetItems(child)->SetEnabled(Started);
        }
    });
    // The four fixed items stay last: the first server goes in at 4 - 4 = 0, the second at 5 - 4 =
    // 1, so servers keep the order they were added in.
    Popup.InsertItem(Popup.GetItemsCount() - 4, std::move(server));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc == 3 && std::strcmp(argv[1], "--quit-after-ms") == 0) {
        QTimer::singleShot(std::atoi(argv[2]), &app, &QCoreApplication::quit);
    }

    TPopupMenu popup;
    for (const char* text : {"-", "Add Server...", "-", "Quit TarvikServer Manager"}) {
        popup.AddItem(std::make_unique<TMenuItem>(text));
    }
    popup.GetItems(1)->SetOnClick(Report);
    popup.GetItems(3)->SetOnClick([](TMenuItem& Sender) {
        Report(Sender);
        QCoreApplication::quit();
    });
    bool started1 = false;
    bool started2 = false;
    AddServer(popup, "Demo Server 1", started1);
    AddServer(popup, "Demo Server 2", started2);

    {
        // The inner block ends the component before popup and the two flags, which are declared
        // outside it.
        tarvik::menulet::TMenulet menulet(nullptr);
        TBitmap icon;
        DrawDisc(icon, 0x2E7D32FF);
        TBitmap selected;
        DrawDisc(selected, 0xF9A825FF);
        menulet.SetHint("TarvikServer Manager");
        menulet.SetBitmap(&icon);
        menulet.SetSelectedBitmap(&selected);
        menulet.SetLocations({tarvik::menulet::TCustomMenulet::TMenuletLocation::StatusBar});
        menulet.SetPopupMenu(&popup);
        std::printf("ready\n");
        std::fflush(stdout);
        return QApplication::exec();
    }
}
