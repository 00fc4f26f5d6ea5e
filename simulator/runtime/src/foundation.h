// The Foundation subset: reference-counted runtime classes implemented in C++. Shared by the
// class files (foundation_*.cpp): instance layouts, the class objects and the helpers they use.
#pragma once

#include <cstddef>

#include "internal.h"

namespace objcrt::foundation {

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

inline Class g_object;
inline Class g_string;
inline Class g_number;
inline Class g_array;
inline Class g_enumerator;
inline Class g_dictionary;
inline Class g_error;
inline Class g_run_loop;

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

inline id retain_object(id obj) {
    return obj != nil ? send(obj, "retain") : nil;
}

inline void release_object(id obj) {
    if (obj != nil) {
        send<void>(obj, "release");
    }
}

inline bool is_kind_of(id obj, Class cls) {
    for (Class c = object_getClass(obj); c != Nil; c = c->superclass) {
        if (c == cls) {
            return true;
        }
    }
    return false;
}

inline id new_instance(id cls) {
    return class_createInstance(reinterpret_cast<Class>(cls), 0);
}

inline id autoreleased(id obj) {
    autorelease_pool_add(obj);
    return obj;
}

// Each class file defines its class with the runtime; foundation.cpp calls them in this order.
void define_object();
void define_string();
void define_number();
void define_enumerator();
void define_array();
void define_dictionary();
void define_error();
void define_run_loop();

// Shared between the collection classes.
id make_enumerator(id owner, const id* items, size_t count);
bool all_set(const id* objects, size_t count);
id* retained_copy(const id* objects, size_t count);
void release_all(id* items, size_t count);
id make_array(id cls, const id* objects, size_t count);

}  // namespace objcrt::foundation
