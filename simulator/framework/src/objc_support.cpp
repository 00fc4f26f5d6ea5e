/*
 * Wraps runtime messaging so that other code can work with C++ strings, vectors and optionals.
 * Objects made here are autoreleased, so whoever keeps one must retain it, for instance with
 * Assign. Conversions back to C++ check the class first and give nullopt or an empty list for a
 * wrong type.
 */
#include "objc_support.h"

#include <cstring>

namespace simfw::objc {
namespace {

SEL Sel(const char* name) {
    return sel_registerName(name);
}

}  // namespace

id Retain(id object) {
    return object ? Send(object, Sel("retain")) : nil;
}

void Release(id object) {
    if (object) {
        Send<void>(object, Sel("release"));
    }
}

id Autorelease(id object) {
    return object ? Send(object, Sel("autorelease")) : nil;
}

void Assign(id* slot, id value) {
    // Retained before the release: if `value` is already in the slot, releasing first could
    // destroy it.
    Retain(value);
    Release(*slot);
    *slot = value;
}

bool IsKindOf(id object, const char* class_name) {
    Class wanted = objc_getClass(class_name);
    if (!object || !wanted) {
        return false;
    }
    // Foundation hands out private subclasses of NSString and the like, so the whole superclass
    // chain is compared, not just the object's own class.
    for (Class cls = object_getClass(object); cls; cls = class_getSuperclass(cls)) {
        if (cls == wanted) {
            return true;
        }
    }
    return false;
}

bool RespondsTo(id object, SEL selector) {
    return object && class_respondsToSelector(object_getClass(object), selector);
}

id NewString(const std::string& text) {
    // The text is passed as a C string, which ends at its first NUL; "a", NUL, "b" would silently
    // become "a".
    if (text.find('\0') != std::string::npos) {
        return nil;
    }
    return Send(objc_getClass("NSString"), Sel("stringWithCString:encoding:"), text.c_str(),
                static_cast<unsigned long>(NSUTF8StringEncoding));
}

id NewNumber(int value) {
    return Send(objc_getClass("NSNumber"), Sel("numberWithInt:"), value);
}

id NewError(int code, const std::string& description) {
    id key = NewString("NSLocalizedDescription");
    id value = NewString(description);
    // A dictionary cannot hold nil, so a description that NewString refuses gives way to a fixed
    // text.
    if (!value) {
        value = NewString("Unreadable error description");
    }
    id user_info = Send(objc_getClass("NSDictionary"), Sel("dictionaryWithObjects:forKeys:count:"),
                        &value, &key, static_cast<unsigned long>(1));
    return Send(objc_getClass("NSError"), Sel("errorWithDomain:code:userInfo:"),
                NewString("DTiPhoneSimulatorErrorDomain"), static_cast<long>(code), user_info);
}

id NewArray(const std::vector<id>& objects) {
    return Send(objc_getClass("NSArray"), Sel("arrayWithObjects:count:"), objects.data(),
                static_cast<unsigned long>(objects.size()));
}

std::optional<std::string> StringOf(id object) {
    if (!IsKindOf(object, "NSString")) {
        return std::nullopt;
    }
    // The buffer belongs to the Objective-C side and may vanish with the string or the autorelease
    // pool, so the text is copied below.
    const char* text = Send<const char*>(object, Sel("UTF8String"));
    if (!text) {
        return std::nullopt;
    }
    return std::string(text);
}

std::optional<int> IntOf(id number) {
    if (!IsKindOf(number, "NSNumber")) {
        return std::nullopt;
    }
    return Send<int>(number, Sel("intValue"));
}

std::vector<std::string> StringsOfArray(id array) {
    std::vector<std::string> texts;
    if (!IsKindOf(array, "NSArray")) {
        return texts;
    }
    unsigned long count = Send<unsigned long>(array, Sel("count"));
    for (unsigned long i = 0; i < count; ++i) {
        if (auto text = StringOf(Send(array, Sel("objectAtIndex:"), i))) {
            texts.push_back(*text);
        }
    }
    return texts;
}

std::vector<std::string> AssignmentsOfDictionary(id dictionary) {
    std::vector<std::string> assignments;
    if (!IsKindOf(dictionary, "NSDictionary") || !RespondsTo(dictionary, Sel("keyEnumerator"))) {
        return assignments;
    }
    id keys = Send(dictionary, Sel("keyEnumerator"));
    while (id key = Send(keys, Sel("nextObject"))) {
        auto name = StringOf(key);
        auto value = StringOf(Send(dictionary, Sel("objectForKey:"), key));
        // A name containing '=' would be split in the wrong place later: "A=B" with value "C"
        // gives "A=B=C", which reads as A set to "B=C".
        if (name && value && !name->empty() && name->find('=') == std::string::npos) {
            assignments.push_back(*name + "=" + *value);
        }
    }
    return assignments;
}

}  // namespace simfw::objc
