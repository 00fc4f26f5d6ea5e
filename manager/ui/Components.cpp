/*
 * Links components to their owner on construction and unlinks or frees them on destruction.
 */
#include "Components.h"

#include <algorithm>

namespace tarvik::ui {

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
    if (FOwner != nullptr) {
        FOwner->FComponents.push_back(this);
    }
}

TComponent::~TComponent() {
    while (!FComponents.empty()) {
        TComponent* owned = FComponents.back();
        FComponents.pop_back();
        // Cleared first so the child's destructor does not search this list again.
        owned->FOwner = nullptr;
        delete owned;
    }
    if (FOwner != nullptr) {
        std::erase(FOwner->FComponents, this);
    }
}

}  // namespace tarvik::ui
