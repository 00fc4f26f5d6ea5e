#pragma once

#include <memory>
#include <string>

#include "ui/Menus.h"

namespace tarvik::menulet::testing {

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
    for (const char* text :
         {"Start", "Stop", "Reset", "-", "Get Info", "Edit...", "Remove Server"}) {
        AddItem(*server, text);
    }
    server->GetItems(3)->SetStyleName("menuseparatorstyle");
    server->EndUpdate();
    return Menu.InsertItem(Index, std::move(server));
}

inline constexpr const char* kServerChildrenDump =
    "  Start\n  Stop\n  Reset\n  -\n  Get Info\n  Edit...\n  Remove Server\n";

}  // namespace tarvik::menulet::testing
