/*
 * Serves object properties of different classes with one getter and one setter, which use the
 * called selector to find the slot. AddObjectProperties fills the shared map and must do so before
 * an accessor is called.
 */
#include "instance_state.h"

#include <unordered_map>

namespace simfw {
namespace {

// Selector -> slot; selectors of different classes never share a name.
std::unordered_map<SEL, size_t>& SlotOfSelector() {
    static auto* slots = new std::unordered_map<SEL, size_t>;
    return *slots;
}

id GetProperty(id self, SEL selector) {
    return StateOf<PropertyStore>(self)->values[SlotOfSelector().at(selector)];
}

void SetProperty(id self, SEL selector, id value) {
    objc::Assign(&StateOf<PropertyStore>(self)->values[SlotOfSelector().at(selector)], value);
}

}  // namespace

void AddObjectProperties(Class cls, const ObjectProperty* properties, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        SEL getter = sel_registerName(properties[i].getter);
        // Getter and setter share a slot: simulatedSystemRoot and setSimulatedSystemRoot: both
        // lead to kConfigSystemRoot, slot 7.
        SlotOfSelector()[getter] = properties[i].slot;
        class_addMethod(cls, getter, objc::ToImp(&GetProperty), "@16@0:8");
        if (properties[i].setter) {
            SEL setter = sel_registerName(properties[i].setter);
            SlotOfSelector()[setter] = properties[i].slot;
            class_addMethod(cls, setter, objc::ToImp(&SetProperty), "v24@0:8@16");
        }
    }
}

}  // namespace simfw
