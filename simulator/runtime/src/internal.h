// Object and class layout shared by the runtime's C++ files and the objc_msgSend trampolines.
#pragma once

// The public functions keep default visibility; everything else in the library is hidden.
#pragma GCC visibility push(default)
#include <objcrt/runtime.h>
#pragma GCC visibility pop

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct objc_object {
    Class isa;
};

namespace objcrt {

// One slot of a class's method cache; an empty slot has sel == nullptr.
struct CacheEntry {
    SEL sel;
    IMP imp;
};

// Caches are copied on write and published with one release store, so the trampoline reads them
// without a lock. `byte_mask` is (capacity - 1) * sizeof(CacheEntry): the trampoline masks the
// selector address with it to get the byte offset of the first slot to probe.
struct CacheTable {
    uintptr_t byte_mask;
    uintptr_t occupied;
    CacheEntry entries[1];  // capacity entries, allocated with the table
};

struct ClassData;

}  // namespace objcrt

// A class object is an object too: its isa is the metaclass.
struct objc_class {
    Class isa;
    Class superclass;
    objcrt::CacheTable* cache;  // read by the trampoline
    objcrt::ClassData* data;
};

namespace objcrt {

// Offsets the trampolines rely on (see msgsend-*.S).
static_assert(offsetof(objc_object, isa) == 0);
static_assert(offsetof(objc_class, isa) == 0);
static_assert(offsetof(objc_class, cache) == 16);
static_assert(offsetof(CacheTable, byte_mask) == 0);
static_assert(offsetof(CacheTable, entries) == 16);
static_assert(sizeof(CacheEntry) == 16);
static_assert(offsetof(CacheEntry, sel) == 0);
static_assert(offsetof(CacheEntry, imp) == 8);

struct ClassData {
    std::string name;
    bool is_meta = false;
    bool registered = false;
    size_t instance_size = 0;
    size_t extra_bytes = 0;  // indexed ivars given to objc_allocateClassPair
    std::vector<Method> methods;
    std::vector<Ivar> ivars;
    std::vector<Protocol*> protocols;
};

// Called by the trampoline on a cache miss; returns the implementation or ends the process.
extern "C" IMP objcrt_msgsend_lookup(id self, SEL sel);

// Adds a method to a class being set up by the runtime itself; ends the process on failure.
void add_builtin_method(Class cls, const char* selector, IMP imp, const char* types);
// Creates and registers a root or sub class with its instance size.
Class define_builtin_class(const char* name, Class superclass, size_t instance_size);

void autorelease_pool_add(id obj);
// Pools nest like the loop runs that drain them: a run drains only what was added after its mark,
// so that a run nested in a callback cannot free objects its caller still uses.
size_t autorelease_pool_mark();
void autorelease_pool_drain(size_t mark);

}  // namespace objcrt

struct objc_method {
    SEL name;
    IMP imp;
    std::string types;
};

struct objc_ivar {
    std::string name;
    std::string types;
    size_t offset;
    size_t size;
};

namespace objcrt {

// Every instance starts at this alignment (malloc's, behind a header of that size).
inline constexpr size_t kObjectAlignment = 16;
inline constexpr uint8_t kObjectAlignmentLog2 = 4;
static_assert(size_t{1} << kObjectAlignmentLog2 == kObjectAlignment);

inline size_t round_up(size_t size, size_t alignment) {
    return (size + alignment - 1) & ~(alignment - 1);
}

// The extra bytes of an instance follow its ivars, aligned for any type.
inline size_t indexed_ivars_offset(Class cls) {
    return round_up(cls->data->instance_size, kObjectAlignment);
}

// Every object made by class_createInstance is preceded by this header; class objects are not.
struct alignas(kObjectAlignment) ObjectHeader {
    intptr_t extra_retains;  // retain count - 1, changed with atomic builtins
};
static_assert(sizeof(ObjectHeader) == 16);

inline ObjectHeader* header_of(id obj) {
    return reinterpret_cast<ObjectHeader*>(reinterpret_cast<char*>(obj) - sizeof(ObjectHeader));
}

inline bool is_class_object(id obj) {
    return obj->isa->data->is_meta;
}

[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace objcrt
