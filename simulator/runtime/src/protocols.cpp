// Protocols: made, registered and adopted by classes; the registry keeps them by name.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal.h"
#include "registry.h"

using objcrt::registry;

// Keeps protocols in two stages: an allocated protocol occupies its name and accepts method
// descriptions, and registering it closes it to further descriptions and makes it visible to
// lookup and listing. Listing follows the order of registration. The functions that touch the
// registry or a class's protocol list hold the one registry lock; it is not recursive, so none of
// them may call another while holding it.
struct objc_protocol {
    struct MethodDescription {
        SEL name;
        std::string types;
        bool required;
        bool instance;
    };
    std::string name;
    bool registered = false;
    std::vector<MethodDescription> methods;
};

extern "C" {

Protocol* objc_allocateProtocol(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    std::lock_guard guard(registry().lock);
    // A name is taken from allocation on, even while its protocol is still unregistered.
    if (registry().protocols.count(name) != 0) {
        return nullptr;
    }
    auto* proto = new objc_protocol{name, false, {}};
    // The map key is a string_view, so it must view the protocol's own copy of the name; the
    // caller's text may go away.
    registry().protocols.emplace(proto->name, proto);
    return proto;
}

void protocol_addMethodDescription(Protocol* proto, SEL name, const char* types,
                                   BOOL isRequiredMethod, BOOL isInstanceMethod) {
    if (proto == nullptr || name == nullptr) {
        return;
    }
    std::lock_guard guard(registry().lock);
    if (!proto->registered) {
        proto->methods.push_back(
            {name, types != nullptr ? types : "", isRequiredMethod != NO, isInstanceMethod != NO});
    }
}

void objc_registerProtocol(Protocol* proto) {
    if (proto == nullptr) {
        return;
    }
    std::lock_guard guard(registry().lock);
    if (!proto->registered) {
        proto->registered = true;
        registry().protocol_order.push_back(proto);
    }
}

Protocol* objc_getProtocol(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    std::lock_guard guard(registry().lock);
    auto it = registry().protocols.find(name);
    return it != registry().protocols.end() && it->second->registered ? it->second : nullptr;
}

Protocol** objc_copyProtocolList(unsigned int* outCount) {
    std::lock_guard guard(registry().lock);
    const std::vector<Protocol*>& order = registry().protocol_order;
    // Set first so that the empty and out-of-memory returns also report zero.
    if (outCount != nullptr) {
        *outCount = 0;
    }
    if (order.empty()) {
        return nullptr;
    }
    // One zeroed slot more than needed ends the list with a null pointer. The caller frees the
    // block with free, but not the protocols it points to.
    auto* list = static_cast<Protocol**>(calloc(order.size() + 1, sizeof(Protocol*)));
    if (list == nullptr) {
        return nullptr;
    }
    std::copy(order.begin(), order.end(), list);
    if (outCount != nullptr) {
        *outCount = static_cast<unsigned int>(order.size());
    }
    return list;
}

const char* protocol_getName(Protocol* proto) {
    return proto != nullptr ? proto->name.c_str() : "nil";
}

BOOL class_addProtocol(Class cls, Protocol* protocol) {
    if (cls == Nil || protocol == nullptr) {
        return NO;
    }
    std::lock_guard guard(registry().lock);
    std::vector<Protocol*>& protocols = cls->data->protocols;
    // A second adoption of the same protocol is refused with NO, so each appears once in the list.
    if (std::find(protocols.begin(), protocols.end(), protocol) != protocols.end()) {
        return NO;
    }
    protocols.push_back(protocol);
    return YES;
}

// Like Apple's runtime, only the class's own list counts, not its superclasses'.
BOOL class_conformsToProtocol(Class cls, Protocol* protocol) {
    if (cls == Nil || protocol == nullptr) {
        return NO;
    }
    std::lock_guard guard(registry().lock);
    const std::vector<Protocol*>& protocols = cls->data->protocols;
    return std::find(protocols.begin(), protocols.end(), protocol) != protocols.end() ? YES : NO;
}

}  // extern "C"
