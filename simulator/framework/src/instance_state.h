// Per-instance C++ state of the framework's classes, kept in the instance's indexed ivars, and
// object-valued properties served by two shared implementations.
#pragma once

#include <array>
#include <new>

#include "objc_support.h"

namespace simfw {

// Object properties of an instance, retained; each property owns one slot.
struct PropertyStore {
    std::array<id, 8> values{};

    void ReleaseAll() {
        for (id& value : values) {
            objc::Release(value);
            value = nil;
        }
    }
};

template <typename State>
State* StateOf(id self) {
    return static_cast<State*>(object_getIndexedIvars(self));
}

// +alloc and -dealloc of a class whose instances carry a `State` (derived from PropertyStore).
template <typename State>
struct StatefulClass {
    static_assert(alignof(State) <= alignof(void*));

    static id Alloc(Class cls, SEL) {
        id self = class_createInstance(cls, sizeof(State));
        if (self) {
            new (object_getIndexedIvars(self)) State();
        }
        return self;
    }

    static void Dealloc(id self, SEL) {
        State* state = StateOf<State>(self);
        state->ReleaseAll();
        state->~State();
        object_dispose(self);
    }

    static void AddTo(Class cls) {
        class_addMethod(object_getClass(reinterpret_cast<id>(cls)), sel_registerName("alloc"),
                        objc::ToImp(&Alloc), "@16@0:8");
        class_addMethod(cls, sel_registerName("dealloc"), objc::ToImp(&Dealloc), "v16@0:8");
    }
};

struct ObjectProperty {
    const char* getter;
    const char* setter;  // null for a read-only property
    size_t slot;
};

// Adds the getter ("@16@0:8") and setter ("v24@0:8@16") of each property to `cls`.
void AddObjectProperties(Class cls, const ObjectProperty* properties, size_t count);

}  // namespace simfw
