// The Foundation subset's NSObject: the root class, reference counting and identity.
#include "foundation.h"

namespace objcrt::foundation {

namespace {

// Gives objects their basic life cycle and identity. The header in front of an instance stores the
// number of extra retains, and release sends dealloc when that number falls below zero. Class
// objects have no such header, so the counting methods test for them first and leave them alone.
// Equality and hash go by address unless a class replaces both, as NSString and NSNumber do.
id object_alloc(id self, SEL) {
    Class cls = reinterpret_cast<Class>(self);
    return class_createInstance(cls, cls->data->extra_bytes);
}

id object_self(id self, SEL) {
    return self;
}

id object_retain(id self, SEL) {
    if (!is_class_object(self)) {
        // Relaxed order is enough for adding, because the caller already holds a reference that
        // keeps the object alive.
        __atomic_add_fetch(&header_of(self)->extra_retains, 1, __ATOMIC_RELAXED);
    }
    return self;
}

void object_release(id self, SEL) {
    if (is_class_object(self)) {
        return;
    }
    // With one extra retain the first release goes from 1 to 0 and the second from 0 to -1, which
    // triggers dealloc. Acquire-release order makes writes done by other threads before their
    // releases visible to the thread that tears the object down.
    if (__atomic_sub_fetch(&header_of(self)->extra_retains, 1, __ATOMIC_ACQ_REL) < 0) {
        // Sent as a message so that the class's own dealloc runs, such as the one that releases an
        // array's elements.
        send<void>(self, "dealloc");
    }
}

NSUInteger object_retain_count(id self, SEL) {
    if (is_class_object(self)) {
        return ~NSUInteger{0};
    }
    return static_cast<NSUInteger>(
               __atomic_load_n(&header_of(self)->extra_retains, __ATOMIC_RELAXED)) +
           1;
}

id object_autorelease(id self, SEL) {
    if (!is_class_object(self)) {
        autorelease_pool_add(self);
    }
    return self;
}

void object_dealloc(id self, SEL) {
    object_dispose(self);
}

Class object_class(id self, SEL) {
    return is_class_object(self) ? reinterpret_cast<Class>(self) : self->isa;
}

BOOL object_is_equal(id self, SEL, id other) {
    return self == other ? YES : NO;
}

NSUInteger object_hash(id self, SEL) {
    return reinterpret_cast<uintptr_t>(self);
}

BOOL object_responds_to(id self, SEL, SEL sel) {
    // For a class object isa is the metaclass, so there this answers for class methods.
    return class_respondsToSelector(self->isa, sel);
}

BOOL object_is_kind_of(id self, SEL, Class cls) {
    return is_kind_of(self, cls) ? YES : NO;
}

}  // namespace

void define_object() {
    // g_object must be set before the other define functions run, because they pass it as the
    // superclass.
    g_object = define_builtin_class("NSObject", Nil, sizeof(objc_object));
    Class meta = g_object->isa;
    add_builtin_method(meta, "alloc", imp(object_alloc), "@16@0:8");
    add_builtin_method(g_object, "init", imp(object_self), "@16@0:8");
    add_builtin_method(g_object, "self", imp(object_self), "@16@0:8");
    add_builtin_method(g_object, "retain", imp(object_retain), "@16@0:8");
    add_builtin_method(g_object, "release", imp(object_release), "v16@0:8");
    add_builtin_method(g_object, "retainCount", imp(object_retain_count), "Q16@0:8");
    add_builtin_method(g_object, "autorelease", imp(object_autorelease), "@16@0:8");
    add_builtin_method(g_object, "dealloc", imp(object_dealloc), "v16@0:8");
    add_builtin_method(g_object, "class", imp(object_class), "#16@0:8");
    add_builtin_method(g_object, "isEqual:", imp(object_is_equal), "c24@0:8@16");
    add_builtin_method(g_object, "hash", imp(object_hash), "Q16@0:8");
    add_builtin_method(g_object, "respondsToSelector:", imp(object_responds_to), "c24@0:8:16");
    add_builtin_method(g_object, "isKindOfClass:", imp(object_is_kind_of), "c24@0:8#16");
}

}  // namespace objcrt::foundation
