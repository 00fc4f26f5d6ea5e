#pragma once

// Reference-counted native objects of a toolkit seam implementation. An object freed by its last
// release first drops the references it holds (ReleaseReferences); objects still alive when the
// pool goes are deleted without that cascade.

#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "StatusBarToolkit.h"

namespace tarvik::menulet {

class TNativeObjectPool;

class TNativeObject {
  public:
    virtual ~TNativeObject() = default;
    virtual void ReleaseReferences(TNativeObjectPool& /*Pool*/) {}
    int RefCount = 1;
    int Id = 0;
};

class TNativeObjectPool {
  public:
    template <typename T, typename... Args>
    T& Make(Args&&... Arguments) {
        auto object = std::make_unique<T>(std::forward<Args>(Arguments)...);
        T& made = *object;
        made.Id = ++FLastId;
        FObjects.emplace(&made, std::move(object));
        return made;
    }

    // The object of a seam identity, checked for kind; throws on a dead or foreign object.
    template <typename T>
    T& Get(TNativeId Id) const {
        auto* object = dynamic_cast<T*>(Find(Id));
        if (object == nullptr) {
            throw std::logic_error("native object of another kind");
        }
        return *object;
    }

    TNativeObject* Find(TNativeId Id) const {
        const auto found = FObjects.find(static_cast<TNativeObject*>(Id.Get()));
        if (found == FObjects.end()) {
            throw std::logic_error("native object used after its last release");
        }
        return found->second.get();
    }

    void Retain(TNativeObject* Object) { ++Object->RefCount; }

    // Points Slot at the object of Id (none for a null Id): the new one is retained before the old
    // one is released, so that setting the same object again keeps it alive.
    template <typename T>
    T* Assign(T*& Slot, TNativeId Id) {
        T* object = Id ? &Get<T>(Id) : nullptr;
        if (object != nullptr) {
            Retain(object);
        }
        Release(Slot);
        Slot = object;
        return object;
    }

    void Release(TNativeObject* Object) {
        if (Object == nullptr || --Object->RefCount > 0) {
            return;
        }
        auto owned = std::move(FObjects.at(Object));
        FObjects.erase(Object);
        owned->ReleaseReferences(*this);
    }

    size_t GetLiveCount() const { return FObjects.size(); }
    void Clear() { FObjects.clear(); }

    template <typename Visit>
    void ForEach(Visit&& Visitor) const {
        for (const auto& [object, owned] : FObjects) {
            Visitor(*owned);
        }
    }

  private:
    std::unordered_map<TNativeObject*, std::unique_ptr<TNativeObject>> FObjects;
    int FLastId = 0;
};

// A reference held on a pool object for a scope, given back also when the scope is left by an
// exception.
class TRetained {
  public:
    TRetained(TNativeObjectPool& Pool, TNativeObject& Object) : FPool(Pool), FObject(Object) {
        FPool.Retain(&FObject);
    }
    ~TRetained() { FPool.Release(&FObject); }
    TRetained(const TRetained&) = delete;
    TRetained& operator=(const TRetained&) = delete;

  private:
    TNativeObjectPool& FPool;
    TNativeObject& FObject;
};

// The element at Index, or none when Index is out of range.
template <typename T>
T* ElementAt(const std::vector<T*>& Elements, NSInteger Index) {
    if (Index < 0 || static_cast<size_t>(Index) >= Elements.size()) {
        return nullptr;
    }
    return Elements[static_cast<size_t>(Index)];
}

}  // namespace tarvik::menulet
