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

// ---- Method caches (method_cache.cpp); called with the registry's lock held ----
// The cache every class starts with; it is never written.
extern CacheTable empty_cache;
void cache_insert(Class cls, SEL sel, IMP imp);
// After a method is added: a cached superclass implementation may now be overridden.
void flush_all_caches();

// ---- Lookups through the class chain (classes.cpp) ----
Method find_method(Class cls, SEL sel);  // with the registry's lock held
Ivar find_ivar(Class cls, const char* name);

}  // namespace objcrt
