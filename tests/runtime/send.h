// Typed message sends for the runtime tests.
#pragma once

#include <objcrt/runtime.h>

namespace objcrt_test {

template <typename F>
IMP as_imp(F* function) {
    return reinterpret_cast<IMP>(reinterpret_cast<void (*)()>(function));
}

template <typename R = id, typename... Args>
R send(id receiver, const char* selector, Args... args) {
    return reinterpret_cast<R (*)(id, SEL, Args...)>(objc_msgSend)(
        receiver, sel_registerName(selector), args...);
}

template <typename R = id, typename... Args>
R send_class(const char* class_name, const char* selector, Args... args) {
    return send<R>(reinterpret_cast<id>(objc_getClass(class_name)), selector, args...);
}

inline id ns_string(const char* text) {
    return send_class("NSString", "stringWithCString:encoding:", text,
                      static_cast<unsigned long>(NSUTF8StringEncoding));
}

inline const char* utf8(id string) {
    return send<const char*>(string, "UTF8String");
}

// Releases the autoreleased objects of the test (one pass of the run loop drains the pool).
inline void drain_pool() {
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
}

}  // namespace objcrt_test
