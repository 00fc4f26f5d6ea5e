// Selectors, classes, methods, instance variables and the per-class method caches; protocols are
// in protocols.cpp.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "internal.h"
#include "registry.h"

namespace objcrt {

// Built on first use, so static constructors in other source files can define classes whatever
// their order, and never destroyed, so lookups still work during exit.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

namespace {

// Shared by every class that has nothing cached. Its zero mask sends each selector to the one null
// entry, which ends the probe. It is recognised by address and must never be written to or
// retired.
CacheTable empty_cache = {0, 0, {{nullptr, nullptr}}};

// The mask counts bytes, not slots: with 16-byte entries and 8 slots it is 112, and 112 / 16 + 1
// gives 8 again.
size_t capacity_of(const CacheTable* table) {
    return table->byte_mask / sizeof(CacheEntry) + 1;
}

// The selector's address is its hash. With 16-byte entries and mask 112, an address ending in 0x58
// leaves 80, which is slot 5.
size_t slot_of(const CacheTable* table, SEL sel) {
    return (reinterpret_cast<uintptr_t>(sel) & table->byte_mask) / sizeof(CacheEntry);
}

// Linear probing that wraps at the end. The table needs a free slot or the loop would not end, and
// the capacity must be a power of two for the mask to work. Only tables not yet published are
// filled here.
void put_entry(CacheTable* table, SEL sel, IMP imp) {
    size_t mask = capacity_of(table) - 1;
    size_t slot = slot_of(table, sel);
    while (table->entries[slot].sel != nullptr) {
        slot = (slot + 1) & mask;
    }
    table->entries[slot] = {sel, imp};
    ++table->occupied;
}

CacheTable* new_cache(size_t capacity) {
    size_t bytes = offsetof(CacheTable, entries) + capacity * sizeof(CacheEntry);
    // Zeroed memory matters: a null selector is what marks a slot as free.
    auto* table = static_cast<CacheTable*>(calloc(1, bytes));
    if (table == nullptr) {
        fatal("objc: out of memory for a method cache");
    }
    table->byte_mask = (capacity - 1) * sizeof(CacheEntry);
    return table;
}

void publish_cache(Class cls, CacheTable* table) {
    CacheTable* old = cls->cache;
    // The release store makes the filled entries visible before the pointer to them. The old table
    // is kept in the retired list instead of being freed, because a reader without the lock may
    // still be probing it.
    __atomic_store_n(&cls->cache, table, __ATOMIC_RELEASE);
    if (old != &empty_cache) {
        registry().retired_caches.push_back(old);
    }
}

// Copy on write keeps at least one free slot, which ends every probe of the trampoline.
void cache_insert(Class cls, SEL sel, IMP imp) {
    const CacheTable* old = cls->cache;
    size_t capacity = old == &empty_cache ? 8 : capacity_of(old);
    // Tables stay at most half full: with 8 slots the fourth entry fits (4 * 2 = 8), while the
    // fifth (10 > 8) doubles the capacity to 16.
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

// Every class is flushed, not just the changed one, because a subclass caches inherited
// implementations in its own table and could otherwise keep calling a method that is now
// overridden.
void flush_all_caches() {
    for (Class cls : registry().all_classes) {
        if (cls->cache != &empty_cache) {
            publish_cache(cls, &empty_cache);
        }
    }
}

Method own_method(Class cls, SEL sel) {
    for (Method m : cls->data->methods) {
        // Selectors are interned, so comparing addresses is enough.
        if (m->name == sel) {
            return m;
        }
    }
    return nullptr;
}

// The nearest definition wins. For a metaclass the walk ends with the root metaclass and then the
// root class.
Method find_method(Class cls, SEL sel) {
    for (; cls != Nil; cls = cls->superclass) {
        if (Method m = own_method(cls, sel)) {
            return m;
        }
    }
    return nullptr;
}

// Takes no lock itself. class_addIvar refuses registered classes, so the lists walked for a
// registered class no longer change.
Ivar find_ivar(Class cls, const char* name) {
    for (; cls != Nil; cls = cls->superclass) {
        for (Ivar ivar : cls->data->ivars) {
            if (ivar->name == name) {
                return ivar;
            }
        }
    }
    return nullptr;
}

Class new_class_object(const char* name, bool is_meta, size_t extra_bytes) {
    // The extra bytes sit directly behind the class structure, where object_getIndexedIvars finds
    // them for a class object.
    auto* cls = static_cast<Class>(calloc(1, sizeof(objc_class) + extra_bytes));
    if (cls == nullptr) {
        return Nil;
    }
    cls->cache = &empty_cache;
    cls->data = new ClassData;
    cls->data->name = name;
    cls->data->is_meta = is_meta;
    cls->data->extra_bytes = extra_bytes;
    return cls;
}

// Pending names count too, so two pairs with the same name cannot be under construction at once.
bool name_taken(std::string_view name) {
    return registry().classes.count(name) != 0 || registry().pending_classes.count(name) != 0;
}

Class allocate_pair_locked(Class superclass, const char* name, size_t extra_bytes) {
    // The superclass must be registered because its instance size is copied below; after
    // registration no more ivars can be added to change it.
    if (name == nullptr || name_taken(name) ||
        (superclass != Nil && !superclass->data->registered)) {
        return Nil;
    }
    Class cls = new_class_object(name, false, extra_bytes);
    Class meta = new_class_object(name, true, extra_bytes);
    if (cls == Nil || meta == Nil) {
        fatal("objc: out of memory for class %s", name);
    }
    cls->isa = meta;
    cls->superclass = superclass;
    cls->data->instance_size =
        superclass != Nil ? superclass->data->instance_size : sizeof(objc_object);
    // Like Apple's runtime: every metaclass's isa is the root metaclass, and the root metaclass
    // inherits from the root class, so class objects answer the root's instance methods.
    meta->isa = superclass != Nil ? superclass->isa->isa : meta;
    meta->superclass = superclass != Nil ? superclass->isa : cls;
    meta->data->instance_size = sizeof(objc_class);
    registry().pending_classes.emplace(cls->data->name, cls);
    // Both halves are listed before registration, so cache flushes reach classes still under
    // construction.
    registry().all_classes.push_back(cls);
    registry().all_classes.push_back(meta);
    return cls;
}

void register_pair_locked(Class cls) {
    auto it = registry().pending_classes.find(cls->data->name);
    // The identity check makes a repeated registration, or one given a metaclass of the same name,
    // do nothing.
    if (it == registry().pending_classes.end() || it->second != cls) {
        return;
    }
    registry().pending_classes.erase(it);
    cls->data->registered = true;
    cls->isa->data->registered = true;
    registry().classes.emplace(cls->data->name, cls);
}

bool add_method_locked(Class cls, SEL name, IMP imp, const char* types) {
    // Only the class's own methods count as duplicates, so overriding an inherited method succeeds
    // while redefining one in the same class fails. Registered classes accept new methods as well.
    if (cls == Nil || name == nullptr || imp == nullptr || own_method(cls, name) != nullptr) {
        return false;
    }
    cls->data->methods.push_back(new objc_method{name, imp, types != nullptr ? types : ""});
    flush_all_caches();
    return true;
}

const char* unknown_selector_kind(id self) {
    return is_class_object(self) ? "class" : "instance";
}

}  // namespace

void fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    fflush(stderr);
    abort();
}

// Resolves a message and caches the result in the receiver's own class, even when the method is
// inherited. The receiver must not be nil, since its isa is read at once. An unknown selector ends
// the process, so callers get a usable implementation whenever this returns.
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

Class define_builtin_class(const char* name, Class superclass, size_t instance_size) {
    Class cls = objc_allocateClassPair(superclass, name, 0);
    if (cls == Nil) {
        fatal("objc: cannot create class %s", name);
    }
    // The size has to be set before registration: subclasses can be allocated only afterwards and
    // copy it as the start of their own ivars.
    cls->data->instance_size = instance_size;
    objc_registerClassPair(cls);
    return cls;
}

void add_builtin_method(Class cls, const char* selector, IMP imp, const char* types) {
    // Adding the same selector twice to a class also fails, and so aborts here.
    if (!class_addMethod(cls, sel_registerName(selector), imp, types)) {
        fatal("objc: cannot add %s to %s", selector, class_getName(cls));
    }
}

}  // namespace objcrt

using objcrt::registry;

extern "C" {

SEL sel_registerName(const char* str) {
    if (str == nullptr) {
        return nullptr;
    }
    std::lock_guard guard(registry().lock);
    auto it = registry().selectors.find(str);
    if (it == registry().selectors.end()) {
        // The set refers to this private copy, which is not freed, so a selector outlives the
        // caller's string and equal names give the same address.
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

Class objc_allocateClassPair(Class superclass, const char* name, size_t extraBytes) {
    std::lock_guard guard(registry().lock);
    return objcrt::allocate_pair_locked(superclass, name, extraBytes);
}

void objc_registerClassPair(Class cls) {
    if (cls == Nil) {
        return;
    }
    std::lock_guard guard(registry().lock);
    objcrt::register_pair_locked(cls);
}

Class objc_getClass(const char* name) {
    if (name == nullptr) {
        return Nil;
    }
    std::lock_guard guard(registry().lock);
    // A class that is allocated but not yet registered is not found.
    auto it = registry().classes.find(name);
    return it != registry().classes.end() ? it->second : Nil;
}

Class objc_getMetaClass(const char* name) {
    Class cls = objc_getClass(name);
    return cls != Nil ? cls->isa : Nil;
}

const char* class_getName(Class cls) {
    return cls != Nil ? cls->data->name.c_str() : "nil";
}

Class class_getSuperclass(Class cls) {
    return cls != Nil ? cls->superclass : Nil;
}

BOOL class_isMetaClass(Class cls) {
    return cls != Nil && cls->data->is_meta ? YES : NO;
}

BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types) {
    std::lock_guard guard(registry().lock);
    return objcrt::add_method_locked(cls, name, imp, types) ? YES : NO;
}

Method class_getInstanceMethod(Class cls, SEL name) {
    if (cls == Nil || name == nullptr) {
        return nullptr;
    }
    std::lock_guard guard(registry().lock);
    return objcrt::find_method(cls, name);
}

Method class_getClassMethod(Class cls, SEL name) {
    if (cls == Nil) {
        return nullptr;
    }
    // Class methods are instance methods of the metaclass; a metaclass passed in is used as it is.
    return class_getInstanceMethod(cls->data->is_meta ? cls : cls->isa, name);
}

BOOL class_respondsToSelector(Class cls, SEL sel) {
    return class_getInstanceMethod(cls, sel) != nullptr ? YES : NO;
}

IMP class_getMethodImplementation(Class cls, SEL name) {
    Method m = class_getInstanceMethod(cls, name);
    return m != nullptr ? m->imp : nullptr;
}

size_t class_getInstanceSize(Class cls) {
    return cls != Nil ? cls->data->instance_size : 0;
}

// Lists only the class's own methods, not inherited ones. A class without any gives null and a
// count of 0.
Method* class_copyMethodList(Class cls, unsigned int* outCount) {
    if (outCount != nullptr) {
        *outCount = 0;
    }
    if (cls == Nil) {
        return nullptr;
    }
    std::lock_guard guard(registry().lock);
    const std::vector<Method>& methods = cls->data->methods;
    if (methods.empty()) {
        return nullptr;
    }
    // The spare zeroed element ends the list with a null, for callers that ignore the count.
    auto* list = static_cast<Method*>(calloc(methods.size() + 1, sizeof(Method)));
    if (list == nullptr) {
        return nullptr;
    }
    std::copy(methods.begin(), methods.end(), list);
    if (outCount != nullptr) {
        *outCount = static_cast<unsigned int>(methods.size());
    }
    return list;
}

BOOL class_addIvar(Class cls, const char* name, size_t size, uint8_t alignment, const char* types) {
    // Instances start aligned to kObjectAlignment: no ivar can be given more.
    if (cls == Nil || name == nullptr || alignment > objcrt::kObjectAlignmentLog2) {
        return NO;
    }
    std::lock_guard guard(registry().lock);
    objcrt::ClassData& data = *cls->data;
    // The name is looked up through the superclasses too, so an ivar cannot shadow an inherited
    // one.
    if (data.registered || data.is_meta || objcrt::find_ivar(cls, name) != nullptr) {
        return NO;
    }
    // The alignment is a power-of-two exponent: with 9 bytes used and alignment 3, the offset
    // becomes 16, and an 8-byte ivar then brings the instance size to 24.
    size_t offset = objcrt::round_up(data.instance_size, size_t{1} << alignment);
    // Comparing by subtraction avoids computing a sum that could wrap around.
    if (size > SIZE_MAX / 2 - offset) {
        return NO;
    }
    data.ivars.push_back(new objc_ivar{name, types != nullptr ? types : "", offset, size});
    data.instance_size = offset + size;
    return YES;
}

id class_createInstance(Class cls, size_t extraBytes) {
    if (cls == Nil) {
        return nil;
    }
    const size_t ivars_end = objcrt::indexed_ivars_offset(cls);
    if (extraBytes > SIZE_MAX - sizeof(objcrt::ObjectHeader) - ivars_end) {
        return nil;
    }
    // The header lies in front of the returned pointer and the extra bytes behind the ivars.
    // calloc makes all of them start as zero.
    size_t size = sizeof(objcrt::ObjectHeader) + ivars_end + extraBytes;
    char* base = static_cast<char*>(calloc(1, size));
    if (base == nullptr) {
        return nil;
    }
    auto* obj = reinterpret_cast<id>(base + sizeof(objcrt::ObjectHeader));
    obj->isa = cls;
    return obj;
}

id object_dispose(id obj) {
    // Class objects are allocated without a header in front, so freeing from header_of would pass
    // free a pointer it never returned.
    if (obj != nil && !objcrt::is_class_object(obj)) {
        free(objcrt::header_of(obj));
    }
    return nil;
}

Class object_getClass(id obj) {
    return obj != nil ? obj->isa : Nil;
}

void* object_getIndexedIvars(id obj) {
    if (obj == nil) {
        return nullptr;
    }
    size_t size =
        objcrt::is_class_object(obj) ? sizeof(objc_class) : objcrt::indexed_ivars_offset(obj->isa);
    return reinterpret_cast<char*>(obj) + size;
}

Ivar object_getInstanceVariable(id obj, const char* name, void** outValue) {
    if (obj == nil || name == nullptr) {
        return nullptr;
    }
    Ivar ivar = objcrt::find_ivar(obj->isa, name);
    if (ivar != nullptr && outValue != nullptr) {
        *outValue = nullptr;
        // At most a pointer's worth is copied over a cleared value: on x86-64 a 4-byte ivar fills
        // the low half and the upper half stays zero. When no ivar matches, outValue is left
        // untouched.
        memcpy(outValue, reinterpret_cast<char*>(obj) + ivar->offset,
               std::min(ivar->size, sizeof(void*)));
    }
    return ivar;
}

Ivar object_setInstanceVariable(id obj, const char* name, void* value) {
    if (obj == nil || name == nullptr) {
        return nullptr;
    }
    Ivar ivar = objcrt::find_ivar(obj->isa, name);
    if (ivar != nullptr) {
        // Stores the bytes of the pointer argument itself, without retaining an object. A smaller
        // ivar takes only its own size, so its neighbours are not overwritten; a larger one
        // changes only in its first bytes.
        memcpy(reinterpret_cast<char*>(obj) + ivar->offset, &value,
               std::min(ivar->size, sizeof(void*)));
    }
    return ivar;
}

}  // extern "C"
