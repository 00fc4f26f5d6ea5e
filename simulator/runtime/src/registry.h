// The runtime's registries of selectors, classes and protocols, behind one lock.
#pragma once

#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal.h"

namespace objcrt {

// The registries live for the whole process (the library is never unloaded), so they are
// allocated once and never destroyed: nothing depends on static destruction order.
struct Registry {
    std::mutex lock;
    std::unordered_set<std::string_view> selectors;  // texts owned by the registry
    std::unordered_map<std::string_view, Class> classes;
    std::unordered_map<std::string_view, Class> pending_classes;
    std::vector<Class> all_classes;  // classes and metaclasses, for cache flushes
    std::unordered_map<std::string_view, Protocol*> protocols;
    std::vector<Protocol*> protocol_order;
    std::vector<CacheTable*> retired_caches;  // a trampoline may still be reading them
};

Registry& registry();

}  // namespace objcrt
