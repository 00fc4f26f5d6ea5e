// The component as the program makes it: the real factory, the Qt toolkit, a two-server menu, a
// tooltip and both icons (the highlighted one has a red top-left pixel).
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <memory>

#include "MenuFixtures.h"
#include "menulet/Menulet.h"
#include "menulet/MenuletMac.h"
#include "menulet/QtStatusBarToolkit.h"

namespace tarvik::menulet::testing {

// Red is the top byte and alpha the lowest, so tests read this pixel back as qRgba(0xFF, 0, 0,
// 0xFF).
inline constexpr uint32_t kHighlightPixel = 0xFF0000FF;

// Popup is declared before Menulet, so the component is destroyed first, while its model still
// exists. The raw pointers are borrowed: the servers belong to Popup, and the rest is reached
// through Menulet.
class QtTrayFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        AddStaticItems(Popup);
        // The servers go in front of the static items, which puts the separators at 2 and 4, Add
        // Server... at 3 and Quit at 5. Tests use these indexes directly.
        Server1 = &InsertServer(Popup, 0, "server 1");
        Server2 = &InsertServer(Popup, 1, "server 2");
        Menulet = std::make_unique<TMenulet>(nullptr);
        Menulet->SetHint("TarvikServer Manager");
        ui::TBitmap normal(22, 22);
        ui::TBitmap selected(22, 22);
        selected.SetPixel(0, 0, kHighlightPixel);
        Menulet->SetBitmap(&normal);
        Menulet->SetSelectedBitmap(&selected);
        Menulet->SetLocations({TCustomMenulet::TMenuletLocation::StatusBar});
        Menulet->SetPopupMenu(&Popup);
        Cocoa = dynamic_cast<TMenuletCocoa*>(Menulet->GetPlatformMenulet());
        // A failed ASSERT leaves this function, and gtest then skips the test body, so tests can
        // use the pointers unchecked.
        ASSERT_NE(Cocoa, nullptr);
        Kit = dynamic_cast<TQtStatusBarToolkit*>(&Cocoa->GetToolkit());
        ASSERT_NE(Kit, nullptr);
        Menu = Kit->MenuOf(Cocoa->GetStatusMenu());
    }

    // Separators count in both indexes, and Top must name an item that has a submenu.
    QAction* ChildAction(int Top, int Child) const {
        return Menu->actions().at(Top)->menu()->actions().at(Child);
    }

    ui::TPopupMenu Popup;
    ui::TMenuItem* Server1 = nullptr;
    ui::TMenuItem* Server2 = nullptr;
    std::unique_ptr<TMenulet> Menulet;
    TMenuletCocoa* Cocoa = nullptr;
    TQtStatusBarToolkit* Kit = nullptr;
    QMenu* Menu = nullptr;
};

}  // namespace tarvik::menulet::testing
