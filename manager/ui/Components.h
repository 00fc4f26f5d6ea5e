#pragma once

#include <vector>

namespace tarvik::ui {

// A component may own others; an owner frees what it owns when it is destroyed, and a
// component destroyed first leaves its owner's list.
class TComponent {
  public:
    explicit TComponent(TComponent* AOwner);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* GetOwner() const { return FOwner; }
    int GetComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* GetComponents(int Index) const { return FComponents.at(Index); }

  private:
    TComponent* FOwner;
    std::vector<TComponent*> FComponents;
};

}  // namespace tarvik::ui
