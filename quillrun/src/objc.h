// Binding of the Objective-C runtime by name through a library handle: the 26 runtime functions,
// thin forwarding operations over them and the method signature checker.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quillrun_bound_names.h"

// Opaque runtime handles; none is the null handle.
typedef struct objc_class* Class;
typedef struct objc_object* id;
typedef const struct objc_selector* SEL;  // usable as its name text
typedef struct objc_method* Method;
typedef struct objc_protocol Protocol;
typedef void (*IMP)(void);              // cast to the implementation's own prototype
typedef signed char BOOL;               // the runtime's one-byte boolean
typedef void (*objc_msgSend_fn)(void);  // cast to each message's own prototype

enum ObjcSymIndex : int {
    kSym_class_addIvar,
    kSym_class_addMethod,
    kSym_class_addProtocol,
    kSym_class_copyMethodList,
    kSym_class_createInstance,
    kSym_class_getClassMethod,
    kSym_class_getInstanceMethod,
    kSym_class_getName,
    kSym_class_getSuperclass,
    kSym_method_copyArgumentType,
    kSym_method_getArgumentType,
    kSym_method_getName,
    kSym_method_getNumberOfArguments,
    kSym_method_getReturnType,
    kSym_method_getTypeEncoding,
    kSym_objc_allocateClassPair,
    kSym_objc_copyProtocolList,
    kSym_objc_getClass,
    kSym_objc_getMetaClass,
    kSym_objc_getProtocol,
    kSym_objc_msgSend,
    kSym_objc_registerClassPair,
    kSym_object_getInstanceVariable,
    kSym_object_setInstanceVariable,
    kSym_protocol_getName,
    kSym_sel_registerName,
    kObjcSymCount
};

// The functions' names, index for index.
inline constexpr const auto& objc_dlsym_names = quillrun_names::kRuntimeNames;
static_assert(objc_dlsym_names.size() == kObjcSymCount, "one name for every runtime function");

struct objcLib {
    void* dl_handle;               // none until loaded
    void* dl_syms[kObjcSymCount];  // index for index in the order of objc_dlsym_names
};

bool InitObjcLib(objcLib* lib, const char* path);
void FreeObjcLib(objcLib* lib);
objc_msgSend_fn GetFunc_objc_msgSend(objcLib* lib);

// Forwarding operations: the runtime function's own arguments after the binding.
const char* class_getName(objcLib* lib, Class cls);
Class class_getSuperclass(objcLib* lib, Class cls);
Method class_getInstanceMethod(objcLib* lib, Class cls, SEL sel);
SEL method_getName(objcLib* lib, Method m);
uint32_t method_getNumberOfArguments(objcLib* lib, Method m);
void method_getReturnType(objcLib* lib, Method m, char* dst, size_t dst_len);
void method_getArgumentType(objcLib* lib, Method m, uint32_t index, char* dst, size_t dst_len);
Class objc_getClass(objcLib* lib, const char* name);
Class objc_getMetaClass(objcLib* lib, const char* name);
Protocol* objc_getProtocol(objcLib* lib, const char* name);
Protocol** objc_copyProtocolList(objcLib* lib, uint32_t* out_count);
const char* protocol_getName(objcLib* lib, Protocol* proto);
SEL sel_registerName(objcLib* lib, const char* name);
Class objc_allocateClassPair(objcLib* lib, Class superclass, const char* name, size_t extra_bytes);
void objc_registerClassPair(objcLib* lib, Class cls);
// The three checked operations: a missing binding or an empty slot gives a check diagnostic.
bool class_addMethod(objcLib* lib, Class cls, SEL sel, IMP imp, const char* types);
bool class_addProtocol(objcLib* lib, Class cls, Protocol* proto);
Method* class_copyMethodList(objcLib* lib, Class cls, uint32_t* out_count);

// Writes "ret(arg0,arg1,...)" for the method found; false when it does not fit or an argument
// encoding holds ",", "(" or ")". Never touches memory outside buf[0, size).
bool GetMethodSignature(objcLib* lib, Class cls, SEL sel, char* buf, size_t size);
// True when the method found conforms to `pattern`, e.g. "q|Q(@,:)".
bool ValidateMethodSignature(objcLib* lib, Class cls, SEL sel, const char* pattern);
