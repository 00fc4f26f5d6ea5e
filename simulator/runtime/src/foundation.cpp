// The Foundation subset: reference-counted runtime classes implemented in C++.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "internal.h"

namespace objcrt {
namespace {

typedef unsigned long NSUInteger;
typedef long NSInteger;
enum : NSUInteger { kASCIIStringEncoding = 1 };

struct StringObject {
    Class isa;
    char* text;  // UTF-8, terminated
    size_t bytes;
};

struct NumberObject {
    Class isa;
    long long value;
};

struct ArrayObject {
    Class isa;
    id* items;
    size_t count;
};

// Walks a borrowed list of items that its retained owner keeps alive.
struct EnumeratorObject {
    Class isa;
    id owner;
    const id* items;
    size_t count;
    size_t next;
};

struct DictionaryObject {
    Class isa;
    id* keys;
    id* values;
    size_t count;
};

struct ErrorObject {
    Class isa;
    id domain;
    NSInteger code;
    id user_info;
};

Class g_object;
Class g_string;
Class g_number;
Class g_array;
Class g_enumerator;
Class g_dictionary;
Class g_error;
Class g_run_loop;

// Implementations have their own prototypes; the runtime stores them as IMP.
template <typename F>
IMP imp(F* function) {
    return reinterpret_cast<IMP>(reinterpret_cast<void (*)()>(function));
}

template <typename T>
T* as(id obj) {
    return reinterpret_cast<T*>(obj);
}

template <typename R = id, typename... Args>
R send(id receiver, const char* selector, Args... args) {
    return reinterpret_cast<R (*)(id, SEL, Args...)>(objc_msgSend)(
        receiver, sel_registerName(selector), args...);
}

id retain_object(id obj) {
    return obj != nil ? send(obj, "retain") : nil;
}

void release_object(id obj) {
    if (obj != nil) {
        send<void>(obj, "release");
    }
}

bool is_kind_of(id obj, Class cls) {
    for (Class c = object_getClass(obj); c != Nil; c = c->superclass) {
        if (c == cls) {
            return true;
        }
    }
    return false;
}

id new_instance(id cls) {
    return class_createInstance(reinterpret_cast<Class>(cls), 0);
}

id autoreleased(id obj) {
    autorelease_pool_add(obj);
    return obj;
}

// Autoreleased objects wait here until the run loop's next pass. The pool is never destroyed,
// so objects waiting in it at exit stay reachable.
struct Pool {
    std::mutex lock;
    std::vector<id> objects;
};

Pool& pool() {
    static Pool* instance = new Pool;
    return *instance;
}

// ---- NSObject ----

id object_alloc(id self, SEL) {
    Class cls = reinterpret_cast<Class>(self);
    return class_createInstance(cls, cls->data->extra_bytes);
}

id object_self(id self, SEL) {
    return self;
}

id object_retain(id self, SEL) {
    if (!is_class_object(self)) {
        __atomic_add_fetch(&header_of(self)->extra_retains, 1, __ATOMIC_RELAXED);
    }
    return self;
}

void object_release(id self, SEL) {
    if (is_class_object(self)) {
        return;
    }
    if (__atomic_sub_fetch(&header_of(self)->extra_retains, 1, __ATOMIC_ACQ_REL) < 0) {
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
    return class_respondsToSelector(self->isa, sel);
}

BOOL object_is_kind_of(id self, SEL, Class cls) {
    return is_kind_of(self, cls) ? YES : NO;
}

void define_object() {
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

// ---- NSString ----

size_t utf8_sequence_length(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Accepts well-formed UTF-8 only: no overlong forms, surrogates or values above U+10FFFF.
bool is_valid_utf8(const unsigned char* s, size_t n) {
    for (size_t i = 0; i < n;) {
        size_t len = utf8_sequence_length(s[i]);
        if (len == 0 || i + len > n) {
            return false;
        }
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        if ((s[i] == 0xE0 && s[i + 1] < 0xA0) || (s[i] == 0xED && s[i + 1] > 0x9F) ||
            (s[i] == 0xF0 && s[i + 1] < 0x90) || (s[i] == 0xF4 && s[i + 1] > 0x8F)) {
            return false;
        }
        i += len;
    }
    return true;
}

bool is_ascii(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(s[i]) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool fits_encoding(const char* s, size_t n, NSUInteger encoding) {
    if (encoding == NSUTF8StringEncoding) {
        return is_valid_utf8(reinterpret_cast<const unsigned char*>(s), n);
    }
    return encoding == kASCIIStringEncoding && is_ascii(s, n);
}

id make_string(id cls, const char* text, size_t bytes) {
    char* copy = static_cast<char*>(malloc(bytes + 1));
    if (copy == nullptr) {
        return nil;
    }
    id obj = new_instance(cls);
    if (obj == nil) {
        free(copy);
        return nil;
    }
    memcpy(copy, text, bytes);
    copy[bytes] = '\0';
    as<StringObject>(obj)->text = copy;
    as<StringObject>(obj)->bytes = bytes;
    return obj;
}

id string_with_c_string(id self, SEL, const char* text, NSUInteger encoding) {
    if (text == nullptr) {
        return nil;
    }
    size_t bytes = strlen(text);
    if (!fits_encoding(text, bytes, encoding)) {
        return nil;
    }
    id obj = make_string(self, text, bytes);
    return obj != nil ? autoreleased(obj) : nil;
}

id string_with_utf8_string(id self, SEL sel, const char* text) {
    return string_with_c_string(self, sel, text, NSUTF8StringEncoding);
}

NSUInteger string_default_encoding(id, SEL) {
    return NSUTF8StringEncoding;
}

BOOL string_get_c_string(id self, SEL, char* buffer, NSUInteger max_length, NSUInteger encoding) {
    const StringObject* s = as<StringObject>(self);
    if (buffer == nullptr) {
        return NO;
    }
    if (!fits_encoding(s->text, s->bytes, encoding) || s->bytes + 1 > max_length) {
        if (max_length > 0) {
            buffer[0] = '\0';
        }
        return NO;
    }
    memcpy(buffer, s->text, s->bytes + 1);
    return YES;
}

const char* string_utf8(id self, SEL) {
    return as<StringObject>(self)->text;
}

// The length counts UTF-16 units, like Foundation's.
NSUInteger string_length(id self, SEL) {
    const StringObject* s = as<StringObject>(self);
    NSUInteger units = 0;
    for (size_t i = 0; i < s->bytes; ++i) {
        auto byte = static_cast<unsigned char>(s->text[i]);
        if ((byte & 0xC0) != 0x80) {
            units += byte >= 0xF0 ? 2 : 1;
        }
    }
    return units;
}

BOOL string_is_equal(id self, SEL, id other) {
    if (other == nil || !is_kind_of(other, g_string)) {
        return NO;
    }
    const StringObject* a = as<StringObject>(self);
    const StringObject* b = as<StringObject>(other);
    return a->bytes == b->bytes && memcmp(a->text, b->text, a->bytes) == 0 ? YES : NO;
}

NSUInteger string_hash(id self, SEL) {
    const StringObject* s = as<StringObject>(self);
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < s->bytes; ++i) {
        hash = (hash ^ static_cast<unsigned char>(s->text[i])) * 1099511628211ull;
    }
    return hash;
}

void string_dealloc(id self, SEL) {
    free(as<StringObject>(self)->text);
    object_dispose(self);
}

void define_string() {
    g_string = define_builtin_class("NSString", g_object, sizeof(StringObject));
    Class meta = g_string->isa;
    add_builtin_method(meta, "stringWithCString:encoding:", imp(string_with_c_string),
                       "@32@0:8r*16Q24");
    add_builtin_method(meta, "stringWithUTF8String:", imp(string_with_utf8_string), "@24@0:8r*16");
    add_builtin_method(meta, "defaultCStringEncoding", imp(string_default_encoding), "Q16@0:8");
    add_builtin_method(g_string, "getCString:maxLength:encoding:", imp(string_get_c_string),
                       "c40@0:8*16Q24Q32");
    add_builtin_method(g_string, "UTF8String", imp(string_utf8), "r*16@0:8");
    add_builtin_method(g_string, "length", imp(string_length), "Q16@0:8");
    add_builtin_method(g_string, "isEqual:", imp(string_is_equal), "c24@0:8@16");
    add_builtin_method(g_string, "isEqualToString:", imp(string_is_equal), "c24@0:8@16");
    add_builtin_method(g_string, "hash", imp(string_hash), "Q16@0:8");
    add_builtin_method(g_string, "dealloc", imp(string_dealloc), "v16@0:8");
}

// ---- NSNumber ----

id make_number(id cls, long long value) {
    id obj = new_instance(cls);
    if (obj == nil) {
        return nil;
    }
    as<NumberObject>(obj)->value = value;
    return autoreleased(obj);
}

id number_with_int(id self, SEL, int value) {
    return make_number(self, value);
}

id number_with_integer(id self, SEL, NSInteger value) {
    return make_number(self, value);
}

int number_int_value(id self, SEL) {
    return static_cast<int>(as<NumberObject>(self)->value);
}

NSInteger number_integer_value(id self, SEL) {
    return static_cast<NSInteger>(as<NumberObject>(self)->value);
}

BOOL number_is_equal(id self, SEL, id other) {
    return other != nil && is_kind_of(other, g_number) &&
                   as<NumberObject>(other)->value == as<NumberObject>(self)->value
               ? YES
               : NO;
}

NSUInteger number_hash(id self, SEL) {
    return static_cast<NSUInteger>(as<NumberObject>(self)->value);
}

void define_number() {
    g_number = define_builtin_class("NSNumber", g_object, sizeof(NumberObject));
    Class meta = g_number->isa;
    add_builtin_method(meta, "numberWithInt:", imp(number_with_int), "@20@0:8i16");
    add_builtin_method(meta, "numberWithInteger:", imp(number_with_integer), "@24@0:8q16");
    add_builtin_method(g_number, "intValue", imp(number_int_value), "i16@0:8");
    add_builtin_method(g_number, "integerValue", imp(number_integer_value), "q16@0:8");
    add_builtin_method(g_number, "isEqual:", imp(number_is_equal), "c24@0:8@16");
    add_builtin_method(g_number, "hash", imp(number_hash), "Q16@0:8");
}

// ---- NSEnumerator ----

id make_enumerator(id owner, const id* items, size_t count) {
    id obj = new_instance(reinterpret_cast<id>(g_enumerator));
    if (obj == nil) {
        return nil;
    }
    *as<EnumeratorObject>(obj) = {g_enumerator, retain_object(owner), items, count, 0};
    return autoreleased(obj);
}

id enumerator_next(id self, SEL) {
    EnumeratorObject* e = as<EnumeratorObject>(self);
    return e->next < e->count ? e->items[e->next++] : nil;
}

void enumerator_dealloc(id self, SEL) {
    release_object(as<EnumeratorObject>(self)->owner);
    object_dispose(self);
}

void define_enumerator() {
    g_enumerator = define_builtin_class("NSEnumerator", g_object, sizeof(EnumeratorObject));
    add_builtin_method(g_enumerator, "nextObject", imp(enumerator_next), "@16@0:8");
    add_builtin_method(g_enumerator, "dealloc", imp(enumerator_dealloc), "v16@0:8");
}

// ---- NSArray ----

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
    if (items == nullptr) {
        object_dispose(obj);
        return nil;
    }
    as<ArrayObject>(obj)->items = items;
    as<ArrayObject>(obj)->count = count;
    return autoreleased(obj);
}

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
    return make_enumerator(self, as<ArrayObject>(self)->items, as<ArrayObject>(self)->count);
}

void array_dealloc(id self, SEL) {
    release_all(as<ArrayObject>(self)->items, as<ArrayObject>(self)->count);
    object_dispose(self);
}

void define_array() {
    g_array = define_builtin_class("NSArray", g_object, sizeof(ArrayObject));
    Class meta = g_array->isa;
    add_builtin_method(meta, "arrayWithObjects:count:", imp(array_with_objects), "@32@0:8r^@16Q24");
    add_builtin_method(g_array, "count", imp(array_count), "Q16@0:8");
    add_builtin_method(g_array, "objectAtIndex:", imp(array_object_at), "@24@0:8Q16");
    add_builtin_method(g_array, "objectEnumerator", imp(array_enumerator), "@16@0:8");
    add_builtin_method(g_array, "dealloc", imp(array_dealloc), "v16@0:8");
}

// ---- NSDictionary ----

bool keys_equal(id a, id b) {
    return send<BOOL>(a, "isEqual:", b) != NO;
}

// A later duplicate key replaces the earlier entry's value.
size_t unique_entries(const id* objects, const id* keys, size_t count, id* out_keys,
                      id* out_values) {
    size_t unique = 0;
    for (size_t i = 0; i < count; ++i) {
        size_t slot = 0;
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
    std::vector<id> unique_keys(count);
    std::vector<id> unique_values(count);
    size_t unique = unique_entries(objects, keys, count, unique_keys.data(), unique_values.data());
    id obj = new_instance(cls);
    id* kept_keys = obj != nil ? retained_copy(unique_keys.data(), unique) : nullptr;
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

// ---- NSError ----

id error_with_domain(id self, SEL, id domain, NSInteger code, id user_info) {
    id obj = new_instance(self);
    if (obj == nil) {
        return nil;
    }
    *as<ErrorObject>(obj) = {obj->isa, retain_object(domain), code, retain_object(user_info)};
    return autoreleased(obj);
}

NSInteger error_code(id self, SEL) {
    return as<ErrorObject>(self)->code;
}

id error_domain(id self, SEL) {
    return as<ErrorObject>(self)->domain;
}

id error_user_info(id self, SEL) {
    return as<ErrorObject>(self)->user_info;
}

id error_localized_description(id self, SEL) {
    const ErrorObject* e = as<ErrorObject>(self);
    if (e->user_info != nil) {
        id key =
            send(reinterpret_cast<id>(g_string), "stringWithUTF8String:", "NSLocalizedDescription");
        if (id text = send(e->user_info, "objectForKey:", key)) {
            return text;
        }
    }
    const char* domain = e->domain != nil ? send<const char*>(e->domain, "UTF8String") : "(null)";
    std::string text = "The operation couldn\u2019t be completed. (" + std::string(domain) +
                       " error " + std::to_string(e->code) + ".)";
    return send(reinterpret_cast<id>(g_string), "stringWithUTF8String:", text.c_str());
}

void error_dealloc(id self, SEL) {
    release_object(as<ErrorObject>(self)->domain);
    release_object(as<ErrorObject>(self)->user_info);
    object_dispose(self);
}

void define_error() {
    g_error = define_builtin_class("NSError", g_object, sizeof(ErrorObject));
    add_builtin_method(g_error->isa, "errorWithDomain:code:userInfo:", imp(error_with_domain),
                       "@40@0:8@16q24@32");
    add_builtin_method(g_error, "code", imp(error_code), "q16@0:8");
    add_builtin_method(g_error, "domain", imp(error_domain), "@16@0:8");
    add_builtin_method(g_error, "userInfo", imp(error_user_info), "@16@0:8");
    add_builtin_method(g_error, "localizedDescription", imp(error_localized_description),
                       "@16@0:8");
    add_builtin_method(g_error, "dealloc", imp(error_dealloc), "v16@0:8");
}

// ---- NSRunLoop ----

// There is one loop; its object lives for the whole process.
id run_loop_current(id, SEL) {
    static id loop = class_createInstance(g_run_loop, 0);
    return loop;
}

// Like Foundation's -run: serves the loop again after a CFRunLoopStop, and returns only when
// nothing is left to serve.
void run_loop_run(id, SEL) {
    const int32_t finished = 1;
    while (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e10, false) != finished) {
    }
}

void define_run_loop() {
    g_run_loop = define_builtin_class("NSRunLoop", g_object, sizeof(objc_object));
    add_builtin_method(g_run_loop->isa, "currentRunLoop", imp(run_loop_current), "@16@0:8");
    add_builtin_method(g_run_loop->isa, "mainRunLoop", imp(run_loop_current), "@16@0:8");
    add_builtin_method(g_run_loop, "run", imp(run_loop_run), "v16@0:8");
}

struct FoundationSetup {
    FoundationSetup() {
        define_object();
        define_string();
        define_number();
        define_enumerator();
        define_array();
        define_dictionary();
        define_error();
        define_run_loop();
    }
} foundation_setup;

}  // namespace

void autorelease_pool_add(id obj) {
    std::lock_guard guard(pool().lock);
    pool().objects.push_back(obj);
}

size_t autorelease_pool_mark() {
    std::lock_guard guard(pool().lock);
    return pool().objects.size();
}

// Releasing may autorelease more objects (deallocs), so drain until nothing is left above the mark.
void autorelease_pool_drain(size_t mark) {
    for (;;) {
        std::vector<id> batch;
        {
            std::lock_guard guard(pool().lock);
            auto& objects = pool().objects;
            if (objects.size() <= mark) {
                return;
            }
            batch.assign(objects.begin() + static_cast<std::ptrdiff_t>(mark), objects.end());
            objects.resize(mark);
        }
        for (id obj : batch) {
            release_object(obj);
        }
    }
}

}  // namespace objcrt
