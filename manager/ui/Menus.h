#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "Components.h"

namespace tarvik::ui {

class TMenuItem;

// An ordered list of owned menu items; the popup menu and every item with children are one.
class TMenuItemList {
  public:
    TMenuItemList() = default;
    virtual ~TMenuItemList() = default;
    TMenuItemList(const TMenuItemList&) = delete;
    TMenuItemList& operator=(const TMenuItemList&) = delete;

    int GetItemsCount() const { return static_cast<int>(FItems.size()); }
    TMenuItem* GetItems(int Index) const;

    TMenuItem& AddItem(std::unique_ptr<TMenuItem> Item);
    TMenuItem& InsertItem(int Index, std::unique_ptr<TMenuItem> Item);
    // Hands the item back to the caller; null when it is not a child of this list.
    std::unique_ptr<TMenuItem> RemoveItem(TMenuItem* Item);
    int IndexOf(const TMenuItem* Item) const;

    // Bulk changes: a counter that owners can read to hold back work until EndUpdate.
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    bool IsUpdating() const { return FUpdateCount > 0; }

  protected:
    virtual TMenuItem* AsItem() { return nullptr; }

  private:
    std::vector<std::unique_ptr<TMenuItem>> FItems;
    int FUpdateCount = 0;
};

// One item of a popup menu; the exact text "-" makes it a separator.
class TMenuItem : public TMenuItemList {
  public:
    using TItemEvent = std::function<void(TMenuItem& Sender)>;

    static constexpr uint16_t scCommand = 0x1000;
    static constexpr uint16_t scShift = 0x2000;
    static constexpr uint16_t scCtrl = 0x4000;
    static constexpr uint16_t scAlt = 0x8000;

    TMenuItem() = default;
    explicit TMenuItem(std::string AText) : FText(std::move(AText)) {}

    const std::string& GetText() const { return FText; }
    void SetText(std::string Value) { FText = std::move(Value); }
    bool IsSeparator() const { return FText == "-"; }
    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool Value) { FEnabled = Value; }
    bool GetVisible() const { return FVisible; }
    void SetVisible(bool Value) { FVisible = Value; }
    bool GetIsChecked() const { return FIsChecked; }
    void SetIsChecked(bool Value) { FIsChecked = Value; }
    // Low byte: the key's character code; high bits: scCommand, scShift, scCtrl, scAlt.
    uint16_t GetShortCut() const { return FShortCut; }
    void SetShortCut(uint16_t Value) { FShortCut = Value; }
    const std::string& GetStyleName() const { return FStyleName; }
    void SetStyleName(std::string Value) { FStyleName = std::move(Value); }
    TBitmap& GetBitmap() { return FBitmap; }
    const TBitmap& GetBitmap() const { return FBitmap; }

    // The item this one is a child of; null for a top-level item.
    TMenuItem* GetOwner() const { return FOwner; }

    const TItemEvent& GetOnClick() const { return FOnClick; }
    void SetOnClick(TItemEvent Handler) { FOnClick = std::move(Handler); }
    const TItemEvent& GetOnEnter() const { return FOnEnter; }
    void SetOnEnter(TItemEvent Handler) { FOnEnter = std::move(Handler); }

  protected:
    TMenuItem* AsItem() override { return this; }

  private:
    friend class TMenuItemList;

    std::string FText;
    bool FEnabled = true;
    bool FVisible = true;
    bool FIsChecked = false;
    uint16_t FShortCut = 0;
    std::string FStyleName;
    TBitmap FBitmap;
    TMenuItem* FOwner = nullptr;
    TItemEvent FOnClick;
    TItemEvent FOnEnter;
};

// The popup menu model: its top-level items.
class TPopupMenu : public TComponent, public TMenuItemList {
  public:
    explicit TPopupMenu(TComponent* AOwner = nullptr) : TComponent(AOwner) {}
};

}  // namespace tarvik::ui
