// The Foundation subset's NSEnumerator: walks a list of items its retained owner keeps alive.
#include "foundation.h"

namespace objcrt::foundation {

// Hands out the items of a borrowed block one by one, tracking its place with an index and
// returning nil once the end is reached and on each later call. The owner is retained on creation
// and released in dealloc, so the block must belong to the owner and stay unchanged while the
// owner lives.
id make_enumerator(id owner, const id* items, size_t count) {
    id obj = new_instance(reinterpret_cast<id>(g_enumerator));
    if (obj == nil) {
        return nil;
    }
    *as<EnumeratorObject>(obj) = {g_enumerator, retain_object(owner), items, count, 0};
    return autoreleased(obj);
}

namespace {

id enumerator_next(id self, SEL) {
    EnumeratorObject* e = as<EnumeratorObject>(self);
    return e->next < e->count ? e->items[e->next++] : nil;
}

void enumerator_dealloc(id self, SEL) {
    release_object(as<EnumeratorObject>(self)->owner);
    object_dispose(self);
}

}  // namespace

void define_enumerator() {
    g_enumerator = define_builtin_class("NSEnumerator", g_object, sizeof(EnumeratorObject));
    add_builtin_method(g_enumerator, "nextObject", imp(enumerator_next), "@16@0:8");
    add_builtin_method(g_enumerator, "dealloc", imp(enumerator_dealloc), "v16@0:8");
}

}  // namespace objcrt::foundation
