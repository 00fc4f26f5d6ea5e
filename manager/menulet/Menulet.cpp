/*
 * Keeps the settings of a status-bar item and passes them on to a platform object that shows them.
 * A setter stores its value before forwarding it, so the stored copies can be sent again when the
 * status-bar item has been taken away and comes back. Without a platform object the settings are
 * still kept and nothing is shown. A held bitmap that is changed in place reaches the platform
 * through its change handler. The popup menu is only borrowed and not watched, so RefreshItems
 * must follow a change to its items.
 */
#include "Menulet.h"

namespace tarvik::menulet {

std::unique_ptr<TCustomPlatformMenulet> TCustomPlatformMenulet::CreateInstance() {
    return CreateMenuletClass();
}

TCustomMenulet::TCustomMenulet(ui::TComponent* AOwner) : ui::TComponent(AOwner) {
    FMenulet = TCustomPlatformMenulet::CreateInstance();
    FBitmap = std::make_unique<ui::TBitmap>();
    FBitmap->SetOnChange([this](ui::TBitmap& Sender) { DoBitmapChanged(Sender); });
    FSelectedBitmap = std::make_unique<ui::TBitmap>();
    FSelectedBitmap->SetOnChange([this](ui::TBitmap& Sender) { DoSelectedBitmapChanged(Sender); });
    if (FMenulet) {
        FMenulet->CreateStatusItem();
    }
}

TCustomMenulet::~TCustomMenulet() {
    // The bitmaps go while the platform object still exists. reset() clears the pointer before it
    // destroys the bitmap, so a change event raised that late finds null in the handlers and stops
    // there.
    FBitmap.reset();
    FSelectedBitmap.reset();
    FMenulet.reset();
}

void TCustomMenulet::ShowMessage(const std::string& Title, const std::string& Text) {
    if (FMenulet) {
        FMenulet->ShowMessage(Title, Text);
    }
}

void TCustomMenulet::SetText(const std::string& Value) {
    FText = Value;
    if (FMenulet) {
        FMenulet->SetText(FText);
    }
}

void TCustomMenulet::SetHint(const std::string& Value) {
    FHint = Value;
    if (FMenulet) {
        FMenulet->SetHint(FHint);
    }
}

void TCustomMenulet::SetBitmap(const ui::TBitmap* Value) {
    // A null or zero-width bitmap is ignored and the previous picture stays.
    if (Value == nullptr || Value->GetWidth() <= 0) {
        return;
    }
    FBitmap->Assign(*Value);
    if (FMenulet) {
        FMenulet->SetBitmap(*Value);
    }
}

void TCustomMenulet::SetSelectedBitmap(const ui::TBitmap* Value) {
    if (Value == nullptr || Value->GetWidth() <= 0) {
        return;
    }
    FSelectedBitmap->Assign(*Value);
    if (FMenulet) {
        FMenulet->SetSelectedBitmap(*Value);
    }
}

void TCustomMenulet::SetPopupMenu(ui::TPopupMenu* Value) {
    FPopupMenu = Value;
    if (FMenulet) {
        FMenulet->SetPopupMenu(FPopupMenu);
    }
}

void TCustomMenulet::SetEnabled(bool Value) {
    if (Value == FEnabled) {
        return;
    }
    FEnabled = Value;
    if (FMenulet) {
        FMenulet->SetEnabled(FEnabled);
    }
}

TCustomMenulet::TOrientation TCustomMenulet::GetIsVertical() const {
    if (FMenulet && !FMenulet->GetIsVertical()) {
        return TOrientation::Horizontal;
    }
    return TOrientation::Vertical;
}

float TCustomMenulet::GetThickness() const {
    return FMenulet ? FMenulet->GetThickness() : 0.0f;
}

void TCustomMenulet::SetIsSelected(bool Value) {
    // The field starts as true, so a first call with true forwards nothing.
    if (Value == FIsSelected) {
        return;
    }
    FIsSelected = Value;
    if (FMenulet) {
        FMenulet->SetIsSelected(FIsSelected);
    }
}

void TCustomMenulet::SetFixedLength(float Value) {
    if (Value == FFixedLength) {
        return;
    }
    FFixedLength = Value;
    if (FMenulet) {
        FMenulet->SetLength(FFixedLength);
    }
}

void TCustomMenulet::SetLocations(TMenuletLocations Value) {
    // Going from status bar and Dock to Dock alone counts as a change here; dropping only the Dock
    // does not, and then the status item is left untouched.
    const bool statusBarChanged = FLocations.Contains(TMenuletLocation::StatusBar) !=
                                  Value.Contains(TMenuletLocation::StatusBar);
    FLocations = Value;
    if (!FMenulet) {
        return;
    }
    if (statusBarChanged) {
        const bool statusBarOn = FLocations.Contains(TMenuletLocation::StatusBar);
        FMenulet->SetMenuletVisible(statusBarOn);
        if (statusBarOn) {
            // The order matters: a status item that was hidden is made anew by the time
            // SetPopupMenu returns, and bitmaps and text can only be put on an item that exists.
            SetPopupMenu(FPopupMenu);
            SetBitmap(FBitmap.get());
            SetSelectedBitmap(FSelectedBitmap.get());
            SetText(FText);
        }
    }
    FMenulet->SetDockMenuVisible(FText, FLocations.Contains(TMenuletLocation::DockMenu));
}

void TCustomMenulet::RefreshItems() {
    if (FMenulet && FPopupMenu != nullptr) {
        FMenulet->UpdateDockMenuItems(FText, FPopupMenu);
        FMenulet->UpdateMenuletItems(FPopupMenu);
    }
}

void TCustomMenulet::DoBitmapChanged(ui::TBitmap& /*Sender*/) {
    if (FMenulet && FBitmap && !FBitmap->IsEmpty()) {
        FMenulet->SetBitmap(*FBitmap);
    }
}

void TCustomMenulet::DoSelectedBitmapChanged(ui::TBitmap& /*Sender*/) {
    if (FMenulet && FSelectedBitmap && !FSelectedBitmap->IsEmpty()) {
        FMenulet->SetSelectedBitmap(*FSelectedBitmap);
    }
}

}  // namespace tarvik::menulet
