// Selectors: each name registered once, its text owned by the registry and its address the
// selector.
#include <cstring>
#include <mutex>

#include "internal.h"
#include "registry.h"

using objcrt::registry;

extern "C" {

SEL sel_registerName(const char* str) {
    if (str == nullptr) {
        return nullptr;
    }
    std::lock_guard guard(registry().lock);
    auto it = registry().selectors.find(str);
    if (it == registry().selectors.end()) {
        char* copy = strdup(str);
        if (copy == nullptr) {
            return nullptr;
        }
        it = registry().selectors.emplace(copy).first;
    }
    return reinterpret_cast<SEL>(it->data());
}

const char* sel_getName(SEL sel) {
    return sel != nullptr ? reinterpret_cast<const char*>(sel) : "<null selector>";
}

}  // extern "C"
