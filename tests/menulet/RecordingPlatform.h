#pragma once

// A platform object that records the operations the component sends it, and the factory that
// the component's tests link in place of the program's.

#include <string>
#include <vector>

#include "menulet/Menulet.h"

namespace tarvik::menulet::testing {

struct TPlatformCall {
    std::string Text;              // e.g. "SetText(abc)"
    const void* Object = nullptr;  // the bitmap or popup menu passed
    friend bool operator==(const TPlatformCall&, const TPlatformCall&) = default;
};

class TRecordingPlatformMenulet : public TCustomPlatformMenulet {
  public:
    void CreateStatusItem() override { Add("CreateStatusItem"); }
    void RemoveAllItems() override { Add("RemoveAllItems"); }
    void SetBitmap(const ui::TBitmap& Value) override { Add("SetBitmap", &Value); }
    void SetText(const std::string& Value) override { Add("SetText(" + Value + ")"); }
    void SetHint(const std::string& Value) override { Add("SetHint(" + Value + ")"); }
    void SetPopupMenu(ui::TPopupMenu* Value) override { Add("SetPopupMenu", Value); }
    void SetEnabled(bool Value) override { Add("SetEnabled(" + std::to_string(Value) + ")"); }
    bool GetIsVertical() override { return Vertical; }
    float GetThickness() override { return 22; }
    void SetIsSelected(bool Value) override { Add("SetIsSelected(" + std::to_string(Value) + ")"); }
    void SetLength(float Value) override { Add("SetLength(" + std::to_string(int(Value)) + ")"); }
    void SetSelectedBitmap(const ui::TBitmap& Value) override { Add("SetSelectedBitmap", &Value); }
    void SetMenuletVisible(bool Value) override {
        Add("SetMenuletVisible(" + std::to_string(Value) + ")");
    }
    void SetDockMenuVisible(const std::string& Title, bool Value) override {
        Add("SetDockMenuVisible(" + Title + "," + std::to_string(Value) + ")");
    }
    void UpdateMenuletItems(ui::TPopupMenu* Value) override { Add("UpdateMenuletItems", Value); }
    void UpdateDockMenuItems(const std::string& Title, ui::TPopupMenu* Value) override {
        Add("UpdateDockMenuItems(" + Title + ")", Value);
    }
    void ShowMessage(const std::string& Title, const std::string& Text) override {
        Add("ShowMessage(" + Title + "," + Text + ")");
    }

    std::vector<TPlatformCall> Calls;
    bool Vertical = false;

  private:
    void Add(std::string Text, const void* Object = nullptr) {
        Calls.push_back({std::move(Text), Object});
    }
};

// Whether the next component gets a platform object, and the last one made.
extern bool gMakePlatformMenulet;
extern TRecordingPlatformMenulet* gLastPlatformMenulet;

}  // namespace tarvik::menulet::testing
