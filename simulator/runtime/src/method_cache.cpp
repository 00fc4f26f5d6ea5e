// The per-class method caches the objc_msgSend trampolines read without a lock, and the lookup
// that fills them on a miss.
#include <cstdlib>
#include <mutex>

#include "internal.h"
#include "registry.h"

namespace objcrt {

// Keeps one open-addressed hash table per class, keyed by the selector's address. On a miss,
// objcrt_msgsend_lookup takes the registry's lock, finds the method and calls cache_insert, which
// copies the class's table, adds the entry and publishes the copy with one atomic store. A
// published table is thus replaced, not changed, and the old one goes to the registry's retired
// list.
CacheTable empty_cache = {0, 0, {{nullptr, nullptr}}};

namespace {

size_t capacity_of(const CacheTable* table) {
    // byte_mask is the byte offset of the last slot: with 16-byte entries, 8 slots give 112, and
    // 112 / 16 + 1 is 8 again.
    return table->byte_mask / sizeof(CacheEntry) + 1;
}

size_t slot_of(const CacheTable* table, SEL sel) {
    return (reinterpret_cast<uintptr_t>(sel) & table->byte_mask) / sizeof(CacheEntry);
}

void put_entry(CacheTable* table, SEL sel, IMP imp) {
    size_t mask = capacity_of(table) - 1;
    size_t slot = slot_of(table, sel);
    // A collision moves on to the next slot and wraps at the end; a free slot is found because
    // cache_insert sizes the table first.
    while (table->entries[slot].sel != nullptr) {
        slot = (slot + 1) & mask;
    }
    table->entries[slot] = {sel, imp};
    ++table->occupied;
}

CacheTable* new_cache(size_t capacity) {
    size_t bytes = offsetof(CacheTable, entries) + capacity * sizeof(CacheEntry);
    auto* table = static_cast<CacheTable*>(calloc(1, bytes));
    if (table == nullptr) {
        fatal("objc: out of memory for a method cache");
    }
    table->byte_mask = (capacity - 1) * sizeof(CacheEntry);
    return table;
}

void publish_cache(Class cls, CacheTable* table) {
    CacheTable* old = cls->cache;
    // Release order makes the filled entries visible to a reader that follows the new pointer.
    __atomic_store_n(&cls->cache, table, __ATOMIC_RELEASE);
    if (old != &empty_cache) {
        registry().retired_caches.push_back(old);
    }
}

const char* unknown_selector_kind(id self) {
    return is_class_object(self) ? "class" : "instance";
}

}  // namespace

// Copy on write keeps at least one free slot, which ends every probe of the trampoline.
void cache_insert(Class cls, SEL sel, IMP imp) {
    const CacheTable* old = cls->cache;
    size_t capacity = old == &empty_cache ? 8 : capacity_of(old);
    // Tables stay at most half full: a fourth entry fits 8 slots (4 * 2 = 8), a fifth doubles them
    // to 16.
    while ((old->occupied + 1) * 2 > capacity) {
        capacity *= 2;
    }
    CacheTable* table = new_cache(capacity);
    if (old != &empty_cache) {
        for (size_t i = 0; i < capacity_of(old); ++i) {
            if (old->entries[i].sel != nullptr) {
                put_entry(table, old->entries[i].sel, old->entries[i].imp);
            }
        }
    }
    put_entry(table, sel, imp);
    publish_cache(cls, table);
}

void flush_all_caches() {
    for (Class cls : registry().all_classes) {
        if (cls->cache != &empty_cache) {
            publish_cache(cls, &empty_cache);
        }
    }
}

IMP objcrt_msgsend_lookup(id self, SEL sel) {
    Class cls = self->isa;
    std::lock_guard guard(registry().lock);
    Method m = find_method(cls, sel);
    if (m == nullptr) {
        const char* kind = unknown_selector_kind(self);
        fatal("objc: %c[%s %s]: unrecognized selector sent to %s %p", kind[0] == 'c' ? '+' : '-',
              cls->data->name.c_str(), sel_getName(sel), kind, static_cast<void*>(self));
    }
    cache_insert(cls, sel, m->imp);
    return m->imp;
}

}  // namespace objcrt
