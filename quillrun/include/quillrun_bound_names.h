// The names quillrun binds through the framework's library handle, in the order of its symbol
// tables (ObjcSymIndex in objc.h, RunLoopSym in objc_foundation.h). The runtime and
// framework tests include this header, and nothing else of quillrun, to check that each resolves.
#pragma once

#include <array>

namespace quillrun_names {

inline constexpr auto kRuntimeNames = std::to_array<const char*>({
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
});

inline constexpr auto kRunLoopNames = std::to_array<const char*>({
    "CFRunLoopGetCurrent",
    "CFRunLoopSourceCreate",
    "CFRunLoopAddSource",
    "CFRunLoopSourceSignal",
    "CFRunLoopTimerCreate",
    "CFRunLoopAddTimer",
    "CFAbsoluteTimeGetCurrent",
    "kCFRunLoopCommonModes",
    "kCFAllocatorDefault",
});

}  // namespace quillrun_names
