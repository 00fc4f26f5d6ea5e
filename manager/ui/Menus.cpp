/*
 * Keeps ordered menu items that their list owns through unique_ptr, with a raw back pointer from
 * each child to its parent item. AddItem goes through InsertItem, which sets that pointer, and
 * RemoveItem clears it while handing ownership back.
 */
#include "Menus.h"

#include <algorithm>
#include <stdexcept>

namespace tarvik::ui {

TMenuItem* TMenuItemList::GetItems(int Index) const {
    if (Index < 0 || Index >= GetItemsCount()) {
        throw std::out_of_range("menu item index out of range");
    }
    return FItems[static_cast<size_t>(Index)].get();
}

TMenuItem& TMenuItemList::AddItem(std::unique_ptr<TMenuItem> Item) {
    return InsertItem(GetItemsCount(), std::move(Item));
}

TMenuItem& TMenuItemList::InsertItem(int Index, std::unique_ptr<TMenuItem> Item) {
    // An index equal to the count is allowed and appends.
    if (Index < 0 || Index > GetItemsCount()) {
        throw std::out_of_range("menu item insert position out of range");
    }
    // Null when this list is the popup menu itself, so top-level items have no owner.
    Item->FOwner = AsItem();
    TMenuItem& inserted = *Item;
    FItems.insert(FItems.begin() + Index, std::move(Item));
    return inserted;
}

std::unique_ptr<TMenuItem> TMenuItemList::RemoveItem(TMenuItem* Item) {
    const int index = IndexOf(Item);
    if (index < 0) {
        return nullptr;
    }
    std::unique_ptr<TMenuItem> removed = std::move(FItems[static_cast<size_t>(index)]);
    FItems.erase(FItems.begin() + index);
    removed->FOwner = nullptr;
    return removed;
}

int TMenuItemList::IndexOf(const TMenuItem* Item) const {
    const auto found = std::find_if(FItems.begin(), FItems.end(),
                                    [Item](const auto& owned) { return owned.get() == Item; });
    return found == FItems.end() ? -1 : static_cast<int>(found - FItems.begin());
}

void TMenuItemList::EndUpdate() {
    // A surplus EndUpdate is ignored, so the count never goes negative.
    if (FUpdateCount > 0) {
        --FUpdateCount;
    }
}

}  // namespace tarvik::ui
