// Instances: their memory behind the object header, their class and their instance variables.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "registry.h"

extern "C" {

id class_createInstance(Class cls, size_t extraBytes) {
    if (cls == Nil) {
        return nil;
    }
    const size_t ivars_end = objcrt::indexed_ivars_offset(cls);
    if (extraBytes > SIZE_MAX - sizeof(objcrt::ObjectHeader) - ivars_end) {
        return nil;
    }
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
        memcpy(reinterpret_cast<char*>(obj) + ivar->offset, &value,
               std::min(ivar->size, sizeof(void*)));
    }
    return ivar;
}

}  // extern "C"
