/*
 * Builds the menus that the tests feed to the component, together with the text expected for each.
 * The helpers work on the model alone, so the same shapes serve different kinds of tray. A server
 * is filled with its seven children before it is inserted, and a shape pairs such a build with its
 * dump. Builders and expected strings must be changed together.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/Menus.h"

namespace tarvik::menulet::testing {

// The list owns the new item; the reference is good for as long as the item stays in it. Submenus
// are filled the same way, by passing an item as the list.
inline ui::TMenuItem& AddItem(ui::TMenuItemList& List, std::string Text) {
    return List.AddItem(std::make_unique<ui::TMenuItem>(std::move(Text)));
}

// The manager's static items.
inline void AddStaticItems(ui::TPopupMenu& Menu) {
    AddItem(Menu, "-");
    AddItem(Menu, "Add Server...");
    AddItem(Menu, "-");
    AddItem(Menu, "Quit TarvikServer Manager");
}

// A server item as the manager builds it, inserted at Index.
inline ui::TMenuItem& InsertServer(ui::TPopupMenu& Menu, int Index, std::string Name) {
    auto server = std::make_unique<ui::TMenuItem>(std::move(Name));
    server->BeginUpdate();
    // Tests address these children by index: Start is 0, Stop 1, the separator 3 and Remove Server
    // 6.
    for (const char* text :
         {"Start", "Stop", "Reset", "-", "Get Info", "Edit...", "Remove Server"}) {
        AddItem(*server, text);
    }
    server->GetItems(3)->SetStyleName("menuseparatorstyle");
    server->EndUpdate();
    return Menu.InsertItem(Index, std::move(server));
}

// Matches the children from InsertServer while all are enabled, indented as a submenu.
inline constexpr const char* kServerChildrenDump =
    "  Start\n  Stop\n  Reset\n  -\n  Get Info\n  Edit...\n  Remove Server\n";

// Menu shapes and what a user sees of each on either kind of tray: one line per shown item, "-"
// for a separator, then " [disabled]"; submenus indented by two blanks.
struct TMenuShape {
    const char* Name;
    // A plain function pointer, so builder lambdas cannot capture. Builders expect an empty menu.
    void (*Build)(ui::TPopupMenu&);
    std::string Shown;
};

// A separator with nothing visible above it is not shown, which is why "no servers" starts with
// "Add Server...". Doubled and trailing separators stay.
inline std::vector<TMenuShape> ShownMenuShapes() {
    return {
        {"no servers", AddStaticItems, "Add Server...\n-\nQuit TarvikServer Manager\n"},
        {"two servers, one stopped",
         [](ui::TPopupMenu& m) {
             AddStaticItems(m);
             InsertServer(m, 0, "server 1").GetItems(1)->SetEnabled(false);
             InsertServer(m, 1, "server 2");
         },
         "server 1\n  Start\n  Stop [disabled]\n  Reset\n  -\n  Get Info\n  Edit...\n"
         "  Remove Server\nserver 2\n" +
             std::string(kServerChildrenDump) + "-\nAdd Server...\n-\nQuit TarvikServer Manager\n"},
        {"doubled and trailing separators",
         [](ui::TPopupMenu& m) {
             for (const char* text : {"A", "-", "-", "B", "-"}) {
                 AddItem(m, text);
             }
             // Index 3 is B, after A and two separators.
             m.GetItems(3)->SetEnabled(false);
         },
         "A\n-\n-\nB [disabled]\n-\n"},
        {"hidden items",
         [](ui::TPopupMenu& m) {
             // With A hidden, the separator below it becomes the first candidate and is dropped.
             AddItem(m, "A").SetVisible(false);
             AddItem(m, "-");
             ui::TMenuItem& b = AddItem(m, "B");
             AddItem(b, "x").SetVisible(false);
             AddItem(b, "y");
             AddItem(m, "-").SetVisible(false);
             AddItem(m, "C");
             AddItem(m, "D").SetVisible(false);
             AddItem(m, "-");
         },
         "B\n  y\nC\n-\n"},
    };
}

}  // namespace tarvik::menulet::testing
