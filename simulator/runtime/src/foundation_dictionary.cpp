// The Foundation subset's NSDictionary: an immutable map from keys, compared with isEqual:, to
// objects.
#include <vector>

#include "foundation.h"

namespace objcrt::foundation {

namespace {

// Stores a map as two parallel blocks of retained keys and values, where the same index in both
// belongs to one entry. Creation checks the input, folds duplicate keys together in temporary
// vectors and only then takes retained copies. Lookup and duplicate detection both use isEqual: in
// a linear scan; hash is not consulted, so creation takes quadratic time in the number of entries.
// Entries keep the order in which their keys first appeared, and the enumerators and allKeys
// follow it.
bool keys_equal(id a, id b) {
    return send<BOOL>(a, "isEqual:", b) != NO;
}

// A later duplicate key replaces the earlier entry's value.
size_t unique_entries(const id* objects, const id* keys, size_t count, id* out_keys,
                      id* out_values) {
    size_t unique = 0;
    for (size_t i = 0; i < count; ++i) {
        size_t slot = 0;
        // For keys a, b, a with values 1, 2, 3 the third key stops at slot 0 and overwrites it,
        // which leaves a=3, b=2 and a count of 2.
        while (slot < unique && !keys_equal(out_keys[slot], keys[i])) {
            ++slot;
        }
        out_keys[slot] = keys[i];
        out_values[slot] = objects[i];
        unique = slot == unique ? unique + 1 : unique;
    }
    return unique;
}

id make_dictionary(id cls, const id* objects, const id* keys, size_t count) {
    // Sized for the case of no duplicates; only the first unique slots are filled and copied.
    std::vector<id> unique_keys(count);
    std::vector<id> unique_values(count);
    size_t unique = unique_entries(objects, keys, count, unique_keys.data(), unique_values.data());
    id obj = new_instance(cls);
    id* kept_keys = obj != nil ? retained_copy(unique_keys.data(), unique) : nullptr;
    // Each step runs only if the one before succeeded, so a null kept_values covers a failure of
    // the instance or of either copy, and kept_keys tells whether there are retained keys to give
    // back.
    id* kept_values = kept_keys != nullptr ? retained_copy(unique_values.data(), unique) : nullptr;
    if (kept_values == nullptr) {
        if (kept_keys != nullptr) {
            release_all(kept_keys, unique);
        }
        object_dispose(obj);
        return nil;
    }
    *as<DictionaryObject>(obj) = {obj->isa, kept_keys, kept_values, unique};
    return autoreleased(obj);
}

id dictionary_with_objects(id self, SEL, const id* objects, const id* keys, NSUInteger count) {
    if (count > 0 && (objects == nullptr || keys == nullptr)) {
        return nil;
    }
    if (!all_set(objects, count) || !all_set(keys, count)) {
        return nil;
    }
    return make_dictionary(self, objects, keys, count);
}

id dictionary_object_for_key(id self, SEL, id key) {
    const DictionaryObject* d = as<DictionaryObject>(self);
    // nil cannot be a stored key, since creation refuses it; returning here also keeps nil out of
    // the isEqual: calls.
    if (key == nil) {
        return nil;
    }
    for (size_t i = 0; i < d->count; ++i) {
        if (keys_equal(d->keys[i], key)) {
            return d->values[i];
        }
    }
    return nil;
}

NSUInteger dictionary_count(id self, SEL) {
    return as<DictionaryObject>(self)->count;
}

id dictionary_key_enumerator(id self, SEL) {
    return make_enumerator(self, as<DictionaryObject>(self)->keys,
                           as<DictionaryObject>(self)->count);
}

id dictionary_value_enumerator(id self, SEL) {
    return make_enumerator(self, as<DictionaryObject>(self)->values,
                           as<DictionaryObject>(self)->count);
}

id dictionary_all_keys(id self, SEL) {
    return make_array(reinterpret_cast<id>(g_array), as<DictionaryObject>(self)->keys,
                      as<DictionaryObject>(self)->count);
}

void dictionary_dealloc(id self, SEL) {
    release_all(as<DictionaryObject>(self)->keys, as<DictionaryObject>(self)->count);
    release_all(as<DictionaryObject>(self)->values, as<DictionaryObject>(self)->count);
    object_dispose(self);
}

}  // namespace

void define_dictionary() {
    g_dictionary = define_builtin_class("NSDictionary", g_object, sizeof(DictionaryObject));
    Class meta = g_dictionary->isa;
    add_builtin_method(meta, "dictionaryWithObjects:forKeys:count:", imp(dictionary_with_objects),
                       "@40@0:8r^@16r^@24Q32");
    add_builtin_method(g_dictionary, "objectForKey:", imp(dictionary_object_for_key), "@24@0:8@16");
    add_builtin_method(g_dictionary, "count", imp(dictionary_count), "Q16@0:8");
    add_builtin_method(g_dictionary, "keyEnumerator", imp(dictionary_key_enumerator), "@16@0:8");
    add_builtin_method(g_dictionary, "objectEnumerator", imp(dictionary_value_enumerator),
                       "@16@0:8");
    add_builtin_method(g_dictionary, "allKeys", imp(dictionary_all_keys), "@16@0:8");
    add_builtin_method(g_dictionary, "dealloc", imp(dictionary_dealloc), "v16@0:8");
}

}  // namespace objcrt::foundation
