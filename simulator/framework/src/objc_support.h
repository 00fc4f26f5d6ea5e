// Messaging and Foundation conversions for the framework's classes.
#pragma once

#include <objcrt/runtime.h>

#include <optional>
#include <string>
#include <vector>

namespace simfw::objc {

// A method implementation of any prototype as the runtime's IMP.
template <typename F>
IMP ToImp(F* function) {
    return reinterpret_cast<IMP>(reinterpret_cast<void (*)()>(function));
}

template <typename R = id, typename... A>
R Send(id receiver, SEL selector, A... args) {
    return reinterpret_cast<R (*)(id, SEL, A...)>(objc_msgSend)(receiver, selector, args...);
}

template <typename R = id, typename... A>
R Send(Class receiver, SEL selector, A... args) {
    return Send<R>(reinterpret_cast<id>(receiver), selector, args...);
}

id Retain(id object);
void Release(id object);
id Autorelease(id object);
// Stores `value` retained in `slot` and releases what was there.
void Assign(id* slot, id value);

bool IsKindOf(id object, const char* class_name);
bool RespondsTo(id object, SEL selector);

// Autoreleased Foundation objects; nil when the value cannot be represented.
id NewString(const std::string& text);
id NewNumber(int value);
id NewError(int code, const std::string& description);
id NewArray(const std::vector<id>& objects);

// The UTF-8 text of an NSString; nullopt for nil or any other object.
std::optional<std::string> StringOf(id object);
std::optional<int> IntOf(id number);
// The texts of an array's strings, in order; other elements are skipped.
std::vector<std::string> StringsOfArray(id array);
// NAME=value for each string key with a string value of a dictionary.
std::vector<std::string> AssignmentsOfDictionary(id dictionary);

}  // namespace simfw::objc
