#pragma once

// The platform-neutral status-bar item component: it keeps the settings and forwards each change
// to a platform object that mirrors the popup menu into the status bar (and the Dock menu).

#include <cstdint>
#include <memory>
#include <string>

#include "ui/Bitmap.h"
#include "ui/Components.h"
#include "ui/Menus.h"

namespace tarvik::menulet {

class TCustomPlatformMenulet {
  public:
    virtual ~TCustomPlatformMenulet() = default;

    virtual void CreateStatusItem() = 0;
    virtual void RemoveAllItems() = 0;
    virtual void SetBitmap(const ui::TBitmap& Value) = 0;
    virtual void SetText(const std::string& Value) = 0;
    virtual void SetHint(const std::string& Value) = 0;
    virtual void SetPopupMenu(ui::TPopupMenu* Value) = 0;
    virtual void SetEnabled(bool Value) = 0;
    virtual bool GetIsVertical() = 0;
    virtual float GetThickness() = 0;
    virtual void SetIsSelected(bool Value) = 0;
    virtual void SetLength(float Value) = 0;
    virtual void SetSelectedBitmap(const ui::TBitmap& Value) = 0;
    virtual void SetMenuletVisible(bool Value) = 0;
    virtual void SetDockMenuVisible(const std::string& Title, bool Value) = 0;
    virtual void UpdateMenuletItems(ui::TPopupMenu* Value) = 0;
    virtual void UpdateDockMenuItems(const std::string& Title, ui::TPopupMenu* Value) = 0;
    virtual void ShowMessage(const std::string& Title, const std::string& Text) = 0;

    // A new platform object for the running platform; null when there is none.
    static std::unique_ptr<TCustomPlatformMenulet> CreateInstance();
};

// Made by the platform backend linked into the program (Qt) or into a test.
std::unique_ptr<TCustomPlatformMenulet> CreateMenuletClass();

class TCustomMenulet : public ui::TComponent {
  public:
    enum class TOrientation : uint8_t { Vertical, Horizontal };
    enum class TMenuletLocation : uint8_t { StatusBar, DockMenu };

    class TMenuletLocations {
      public:
        constexpr TMenuletLocations() = default;
        constexpr TMenuletLocations(std::initializer_list<TMenuletLocation> Members) {
            for (TMenuletLocation member : Members) {
                FBits |= Bit(member);
            }
        }
        constexpr bool Contains(TMenuletLocation Member) const {
            return (FBits & Bit(Member)) != 0;
        }
        constexpr uint8_t GetBits() const { return FBits; }
        friend constexpr bool operator==(TMenuletLocations, TMenuletLocations) = default;

      private:
        static constexpr uint8_t Bit(TMenuletLocation Member) {
            return static_cast<uint8_t>(1u << static_cast<unsigned>(Member));
        }
        uint8_t FBits = 0;
    };

    explicit TCustomMenulet(ui::TComponent* AOwner);
    ~TCustomMenulet() override;

    const std::string& GetText() const { return FText; }
    void SetText(const std::string& Value);
    const std::string& GetHint() const { return FHint; }
    void SetHint(const std::string& Value);
    ui::TBitmap& GetBitmap() { return *FBitmap; }
    void SetBitmap(const ui::TBitmap* Value);
    ui::TBitmap& GetSelectedBitmap() { return *FSelectedBitmap; }
    void SetSelectedBitmap(const ui::TBitmap* Value);
    ui::TPopupMenu* GetPopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(ui::TPopupMenu* Value);
    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    TOrientation GetIsVertical() const;
    float GetThickness() const;
    bool GetIsSelected() const { return FIsSelected; }
    void SetIsSelected(bool Value);
    float GetFixedLength() const { return FFixedLength; }
    void SetFixedLength(float Value);
    TMenuletLocations GetLocations() const { return FLocations; }
    void SetLocations(TMenuletLocations Value);

    // Owners call this after changing the popup menu's items.
    void RefreshItems();
    // A passing notification from the status-bar item; nothing without a platform object.
    void ShowMessage(const std::string& Title, const std::string& Text);

    TCustomPlatformMenulet* GetPlatformMenulet() const { return FMenulet.get(); }

  protected:
    virtual void DoBitmapChanged(ui::TBitmap& Sender);
    virtual void DoSelectedBitmapChanged(ui::TBitmap& Sender);

  private:
    std::unique_ptr<TCustomPlatformMenulet> FMenulet;
    ui::TPopupMenu* FPopupMenu = nullptr;
    std::string FText;
    std::string FHint;
    std::unique_ptr<ui::TBitmap> FBitmap;
    std::unique_ptr<ui::TBitmap> FSelectedBitmap;
    bool FEnabled = true;
    bool FIsSelected = true;
    float FFixedLength = 0;
    TMenuletLocations FLocations{TMenuletLocation::StatusBar, TMenuletLocation::DockMenu};
};

// The component as the main form uses it: set Text, Hint, Bitmap, SelectedBitmap, Enabled,
// IsSelected, FixedLength, Locations in that order and PopupMenu last.
class TMenulet : public TCustomMenulet {
  public:
    using TCustomMenulet::TCustomMenulet;
};

}  // namespace tarvik::menulet
