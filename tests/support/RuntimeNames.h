// The 26 runtime functions quillrun binds by name, in its order; the runtime and the framework
// tests check that each resolves. Kept apart from quillrun so that those tests do not depend on it.
#pragma once

#include <array>

namespace test_support {

inline constexpr std::array<const char*, 26> kRuntimeNames = {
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

}  // namespace test_support
