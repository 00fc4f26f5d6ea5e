/*
 * Loads the Objective-C runtime library dynamically and calls its functions through a table of
 * addresses filled by dlsym. InitObjcLib has to succeed before any wrapper is used; each wrapper
 * casts its table slot to the function's real type and calls it. On top of these,
 * GetMethodSignature writes a method's type encodings as text, and ValidateMethodSignature checks
 * them against a pattern that may list alternatives. After FreeObjcLib the table still holds the
 * old addresses, which must no longer be called.
 */
#include "objc.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "check.h"
#include "quillrun_text.h"

namespace {

constexpr char kSourceTag[] = "src/objc.cpp";

// Room for one encoding while validating; longer encodings are compared as far as it holds them.
constexpr size_t kWorkBufferSize = 256;

// The compiler cannot check Fn against the symbol, so each caller has to spell out the exact C
// signature; a mismatch is undefined behaviour.
template <typename Fn>
Fn Sym(objcLib* lib, ObjcSymIndex index) {
    return reinterpret_cast<Fn>(lib->dl_syms[index]);
}

// Leaves dl_handle set; both callers clear it straight afterwards, even if closing failed.
void CloseHandle(objcLib* lib) {
    QR_CHECK(0 == dlclose(lib->dl_handle), "0==dlclose(lib->dl_handle)");
}

// Appends one character, keeping room for the terminator.
bool AppendChar(char* buf, size_t size, size_t* pos, char c) {
    // With size 4, a character at position 2 still fits, with its terminator at 3; position 3 is
    // refused.
    if (*pos + 1 >= size) {
        return false;
    }
    buf[(*pos)++] = c;
    buf[*pos] = '\0';
    return true;
}

// Copies argument `index`'s encoding to buf + *pos; false when it may not fit or holds a
// character that the signature text uses as punctuation.
bool AppendArgumentType(objcLib* lib, Method m, uint32_t index, char* buf, size_t size,
                        size_t* pos) {
    if (*pos + 1 >= size) {
        return false;
    }
    method_getArgumentType(lib, m, index, buf + *pos, size - *pos);
    // The runtime copies like strncpy and writes no terminator when the encoding fills the room,
    // so strlen needs this one.
    buf[size - 1] = '\0';
    const size_t len = std::strlen(buf + *pos);
    // A union, for example, is encoded as "(name=...)", which could not be told apart from the
    // argument list.
    if (std::strpbrk(buf + *pos, ",()") != nullptr) {
        return false;
    }
    *pos += len;
    // A text that filled the room may have been cut short, and ")" would not fit after it.
    return *pos + 1 < size;
}

// The terminator counts as an end too, which keeps the scan inside a pattern that stops early.
bool IsAlternativeEnd(char c) {
    return c == '\0' || c == '|' || c == ',' || c == '(' || c == ')';
}

// Matches `encoding` against the element at *ps and leaves *ps after its last alternative.
bool MatchElement(const char** ps, const char* encoding) {
    // For the pattern "c|B(@,:)" and the encoding "B", the first alternative fails, the second
    // matches, and *ps ends at "(".
    const size_t encoding_len = std::strlen(encoding);
    const char* p = *ps;
    bool matched = false;
    for (;;) {
        const char* alternative = p;
        while (!IsAlternativeEnd(*p)) {
            ++p;
        }
        const size_t len = static_cast<size_t>(p - alternative);
        // Comparing lengths first keeps "@" from matching the longer "@?".
        if (len == encoding_len && std::memcmp(alternative, encoding, len) == 0) {
            // The loop goes on after a match, because *ps has to get past the remaining
            // alternatives before the caller reads the next punctuation.
            matched = true;
        }
        if (*p != '|') {
            break;
        }
        ++p;
    }
    *ps = p;
    return matched;
}

bool MatchReturnType(objcLib* lib, Method m, const char** ps) {
    char work[kWorkBufferSize];
    method_getReturnType(lib, m, work, sizeof work);
    work[sizeof work - 1] = '\0';
    return MatchElement(ps, work);
}

bool MatchArgumentType(objcLib* lib, Method m, uint32_t index, const char** ps) {
    char work[kWorkBufferSize];
    method_getArgumentType(lib, m, index, work, sizeof work);
    work[sizeof work - 1] = '\0';
    return MatchElement(ps, work);
}

// Consumes the commas between arguments but leaves the closing parenthesis to the caller. The
// count includes the implicit receiver and selector, so patterns start their list with "@,:".
bool MatchArguments(objcLib* lib, Method m, uint32_t count, const char** ps) {
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0) {
            // A pattern with too few arguments fails here, standing at ")" where a comma is
            // needed.
            if (**ps != ',') {
                return false;
            }
            ++*ps;
        }
        if (!MatchArgumentType(lib, m, i, ps)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Entry i fills slot i of dl_syms, so the order has to be that of ObjcSymIndex. Two swapped names
// would load without complaint and then be called through the wrong function types.
const char* const objc_dlsym_names[kObjcSymCount] = {
    "class_addIvar",
    "class_addMethod",
    "class_addProtocol",
    "class_copyMethodList",
    "class_createInstance",
    "class_getClassMethod",
    "class_getInstanceMethod",
    "class_getName",
    "class_getSuperclass",
    "method_copyArgumentType",
    "method_getArgumentType",
    "method_getName",
    "method_getNumberOfArguments",
    "method_getReturnType",
    "method_getTypeEncoding",
    "objc_allocateClassPair",
    "objc_copyProtocolList",
    "objc_getClass",
    "objc_getMetaClass",
    "objc_getProtocol",
    "objc_msgSend",
    "objc_registerClassPair",
    "object_getInstanceVariable",
    "object_setInstanceVariable",
    "protocol_getName",
    "sel_registerName",
};

bool InitObjcLib(objcLib* lib, const char* path) {
    lib->dl_handle = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
    if (!QR_CHECK(lib->dl_handle != nullptr, "lib->dl_handle=dlopen(path,RTLD_LAZY|RTLD_LOCAL)")) {
        // dlerror describes the latest failure and clears it, so it is read before any other dl
        // call. It may return null.
        const char* reason = dlerror();
        std::printf("err=%s\n", quillrun::Printable(reason ? reason : "").c_str());
        std::fflush(stdout);
        return false;
    }
    // The loop does not stop at the first missing symbol, so one run reports them all.
    bool valid = true;
    for (int i = 0; i < kObjcSymCount; ++i) {
        lib->dl_syms[i] = dlsym(lib->dl_handle, objc_dlsym_names[i]);
        if (!QR_CHECK(lib->dl_syms[i] != nullptr,
                      "lib->dl_syms[i]=dlsym(lib->dl_handle,objc_dlsym_names[i])")) {
            valid = false;
        }
    }
    if (!QR_CHECK(valid, "valid")) {
        CloseHandle(lib);
        // Lets a later FreeObjcLib return early instead of closing the handle twice.
        lib->dl_handle = nullptr;
        return false;
    }
    return true;
}

void FreeObjcLib(objcLib* lib) {
    if (!QR_CHECK(lib != nullptr, "0!=lib")) {
        return;
    }
    // Nothing to close after a failed load or an earlier free.
    if (lib->dl_handle == nullptr) {
        return;
    }
    CloseHandle(lib);
    lib->dl_handle = nullptr;
}

// objc_msgSend passes arguments on as they were placed, so the pointer has to be called through a
// type that matches the target method.
objc_msgSend_fn GetFunc_objc_msgSend(objcLib* lib) {
    return Sym<objc_msgSend_fn>(lib, kSym_objc_msgSend);
}

const char* class_getName(objcLib* lib, Class cls) {
    return Sym<const char* (*)(Class)>(lib, kSym_class_getName)(cls);
}

Class class_getSuperclass(objcLib* lib, Class cls) {
    return Sym<Class (*)(Class)>(lib, kSym_class_getSuperclass)(cls);
}

// Searches superclasses as well, and finds class methods when given a metaclass. Null means no
// such method.
Method class_getInstanceMethod(objcLib* lib, Class cls, SEL sel) {
    return Sym<Method (*)(Class, SEL)>(lib, kSym_class_getInstanceMethod)(cls, sel);
}

SEL method_getName(objcLib* lib, Method m) {
    return Sym<SEL (*)(Method)>(lib, kSym_method_getName)(m);
}

uint32_t method_getNumberOfArguments(objcLib* lib, Method m) {
    return Sym<unsigned (*)(Method)>(lib, kSym_method_getNumberOfArguments)(m);
}

void method_getReturnType(objcLib* lib, Method m, char* dst, size_t dst_len) {
    Sym<void (*)(Method, char*, size_t)>(lib, kSym_method_getReturnType)(m, dst, dst_len);
}

void method_getArgumentType(objcLib* lib, Method m, uint32_t index, char* dst, size_t dst_len) {
    Sym<void (*)(Method, unsigned, char*, size_t)>(lib, kSym_method_getArgumentType)(m, index, dst,
                                                                                     dst_len);
}

Class objc_getClass(objcLib* lib, const char* name) {
    return Sym<Class (*)(const char*)>(lib, kSym_objc_getClass)(name);
}

Class objc_getMetaClass(objcLib* lib, const char* name) {
    return Sym<Class (*)(const char*)>(lib, kSym_objc_getMetaClass)(name);
}

Protocol* objc_getProtocol(objcLib* lib, const char* name) {
    return Sym<Protocol* (*)(const char*)>(lib, kSym_objc_getProtocol)(name);
}

// The caller releases the returned array with free(); the protocols in it are not the caller's to
// release.
Protocol** objc_copyProtocolList(objcLib* lib, uint32_t* out_count) {
    return Sym<Protocol** (*)(unsigned*)>(lib, kSym_objc_copyProtocolList)(out_count);
}

const char* protocol_getName(objcLib* lib, Protocol* proto) {
    return Sym<const char* (*)(Protocol*)>(lib, kSym_protocol_getName)(proto);
}

// Equal names give the same selector, so selectors can be compared as pointers.
SEL sel_registerName(objcLib* lib, const char* name) {
    return Sym<SEL (*)(const char*)>(lib, kSym_sel_registerName)(name);
}

// Returns null if the name is already taken. Instance variables have to be added before
// objc_registerClassPair, while methods may also follow later.
Class objc_allocateClassPair(objcLib* lib, Class superclass, const char* name, size_t extra_bytes) {
    return Sym<Class (*)(Class, const char*, size_t)>(lib, kSym_objc_allocateClassPair)(
        superclass, name, extra_bytes);
}

void objc_registerClassPair(objcLib* lib, Class cls) {
    Sym<void (*)(Class)>(lib, kSym_objc_registerClassPair)(cls);
}

// Returns false if the class itself already implements sel; an inherited method is simply
// overridden.
bool class_addMethod(objcLib* lib, Class cls, SEL sel, IMP imp, const char* types) {
    if (!QR_CHECK(lib != nullptr, "0!=lib")) {
        return false;
    }
    auto func = Sym<BOOL (*)(Class, SEL, IMP, const char*)>(lib, kSym_class_addMethod);
    if (!QR_CHECK(func != nullptr, "0!=func")) {
        return false;
    }
    return func(cls, sel, imp, types) != 0;
}

bool class_addProtocol(objcLib* lib, Class cls, Protocol* proto) {
    if (!QR_CHECK(lib != nullptr, "0!=lib")) {
        return false;
    }
    auto func = Sym<BOOL (*)(Class, Protocol*)>(lib, kSym_class_addProtocol);
    if (!QR_CHECK(func != nullptr, "0!=func")) {
        return false;
    }
    return func(cls, proto) != 0;
}

// Lists only the methods the class itself defines, without inherited ones. The caller frees the
// array, which is null when there are none.
Method* class_copyMethodList(objcLib* lib, Class cls, uint32_t* out_count) {
    if (!QR_CHECK(lib != nullptr && out_count != nullptr, "0!=lib&&0!=outCount")) {
        return nullptr;
    }
    auto func = Sym<Method* (*)(Class, unsigned*)>(lib, kSym_class_copyMethodList);
    if (!QR_CHECK(func != nullptr, "0!=func")) {
        return nullptr;
    }
    return func(cls, out_count);
}

// Writes the return type, then the arguments in parentheses: a void method with one object
// argument gives "v(@,:,@)", which needs 9 bytes with the terminator. After a false result buf may
// hold a partial text.
bool GetMethodSignature(objcLib* lib, Class cls, SEL sel, char* buf, size_t size) {
    Method m = class_getInstanceMethod(lib, cls, sel);
    if (m == nullptr || buf == nullptr || size == 0) {
        return false;
    }
    const uint32_t count = method_getNumberOfArguments(lib, m);
    method_getReturnType(lib, m, buf, size);
    buf[size - 1] = '\0';
    size_t pos = std::strlen(buf);
    // This also catches a return type that filled buf: pos is then size - 1, so no room is left
    // and a cut-off type is not accepted.
    if (!AppendChar(buf, size, &pos, '(')) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0 && !AppendChar(buf, size, &pos, ',')) {
            return false;
        }
        if (!AppendArgumentType(lib, m, i, buf, size, &pos)) {
            return false;
        }
    }
    return AppendChar(buf, size, &pos, ')');
}

// One cursor moves through the pattern, and each helper leaves it at the punctuation that the next
// step expects.
bool ValidateMethodSignature(objcLib* lib, Class cls, SEL sel, const char* pattern) {
    Method m = class_getInstanceMethod(lib, cls, sel);
    if (m == nullptr || pattern == nullptr) {
        return false;
    }
    const uint32_t count = method_getNumberOfArguments(lib, m);
    const char* ps = pattern;
    if (!MatchReturnType(lib, m, &ps)) {
        return false;
    }
    if (*ps != '(') {
        return false;
    }
    ++ps;
    if (!MatchArguments(lib, m, count, &ps)) {
        return false;
    }
    // A pattern with more arguments than the method stops at a comma here: "v(@,:,@)" fails
    // against a method that has only the two implicit ones.
    if (!QR_CHECK(*ps == ')', "*(ps++)==')'")) {
        return false;
    }
    ++ps;
    // Text after the closing parenthesis makes the pattern invalid, even though all types matched.
    return QR_CHECK(*ps == '\0', "*ps=='\\\\0'");
}
