// The Foundation subset's NSArray: an immutable list of retained objects.
#include <cstdlib>

#include "foundation.h"

namespace objcrt::foundation {

// Builds and serves immutable lists whose elements are retained once each on creation and released
// once each in dealloc. The factory checks its input with all_set, make_array then copies and
// retains the elements, and the accessors read the stored block as it is. The list helpers and
// make_array sit outside the unnamed namespace because the dictionary code builds on them too.
bool all_set(const id* objects, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (objects[i] == nil) {
            return false;
        }
    }
    return true;
}

// Returns a retained copy of the list, or nullptr when memory runs out.
id* retained_copy(const id* objects, size_t count) {
    // An empty list still gets one slot, since malloc(0) may return nullptr and that would look
    // like running out of memory.
    auto* items = static_cast<id*>(malloc((count > 0 ? count : 1) * sizeof(id)));
    if (items == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < count; ++i) {
        items[i] = retain_object(objects[i]);
    }
    return items;
}

void release_all(id* items, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        release_object(items[i]);
    }
    free(items);
}

id make_array(id cls, const id* objects, size_t count) {
    id obj = new_instance(cls);
    id* items = obj != nil ? retained_copy(objects, count) : nullptr;
    // A null block means that either the instance or the copy failed; no element is retained at
    // this point, so only the instance is left to dispose of.
    if (items == nullptr) {
        object_dispose(obj);
        return nil;
    }
    as<ArrayObject>(obj)->items = items;
    as<ArrayObject>(obj)->count = count;
    return autoreleased(obj);
}

namespace {

// A nil element or a missing list is refused with nil rather than an exception.
id array_with_objects(id self, SEL, const id* objects, NSUInteger count) {
    if ((count > 0 && objects == nullptr) || !all_set(objects, count)) {
        return nil;
    }
    return make_array(self, objects, count);
}

NSUInteger array_count(id self, SEL) {
    return as<ArrayObject>(self)->count;
}

id array_object_at(id self, SEL, NSUInteger index) {
    const ArrayObject* a = as<ArrayObject>(self);
    if (index >= a->count) {
        fatal("objc: -[NSArray objectAtIndex:]: index %lu beyond bounds (count %zu)", index,
              a->count);
    }
    return a->items[index];
}

id array_enumerator(id self, SEL) {
    // The enumerator borrows this block rather than copying it, and stays valid because it retains
    // the array.
    return make_enumerator(self, as<ArrayObject>(self)->items, as<ArrayObject>(self)->count);
}

void array_dealloc(id self, SEL) {
    // The elements go first, because items and count are read from the object that object_dispose
    // ends.
    release_all(as<ArrayObject>(self)->items, as<ArrayObject>(self)->count);
    object_dispose(self);
}

}  // namespace

void define_array() {
    g_array = define_builtin_class("NSArray", g_object, sizeof(ArrayObject));
    Class meta = g_array->isa;
    add_builtin_method(meta, "arrayWithObjects:count:", imp(array_with_objects), "@32@0:8r^@16Q24");
    add_builtin_method(g_array, "count", imp(array_count), "Q16@0:8");
    add_builtin_method(g_array, "objectAtIndex:", imp(array_object_at), "@24@0:8Q16");
    add_builtin_method(g_array, "objectEnumerator", imp(array_enumerator), "@16@0:8");
    add_builtin_method(g_array, "dealloc", imp(array_dealloc), "v16@0:8");
}

}  // namespace objcrt::foundation
