// libFuzzer target for the signature text builder and the pattern matcher. The runtime is a
// stand-in in this file: the input describes one method (return type and argument encodings),
// a pattern and a buffer size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "objc.h"

namespace {

struct FuzzMethod {
    std::string return_type;
    std::vector<std::string> arguments;
};

FuzzMethod g_method;

void CopyType(const std::string& type, char* dst, size_t dst_len) {
    if (dst_len > 0) {
        std::strncpy(dst, type.c_str(), dst_len);  // not terminated when it does not fit
    }
}

// Any non-null class will do, which is why the checks can pass the made-up address 1: it is
// compared here, never dereferenced.
Method GetInstanceMethod(Class cls, SEL) {
    return cls != nullptr ? reinterpret_cast<Method>(&g_method) : nullptr;
}
unsigned NumberOfArguments(Method) {
    return static_cast<unsigned>(g_method.arguments.size());
}
void ReturnType(Method, char* dst, size_t dst_len) {
    CopyType(g_method.return_type, dst, dst_len);
}
void ArgumentType(Method, unsigned index, char* dst, size_t dst_len) {
    // An index past the last argument reads as an empty type.
    CopyType(index < g_method.arguments.size() ? g_method.arguments[index] : "", dst, dst_len);
}

objcLib FakeBinding() {
    objcLib lib{};
    lib.dl_handle = &g_method;
    lib.dl_syms[kSym_class_getInstanceMethod] = reinterpret_cast<void*>(&GetInstanceMethod);
    lib.dl_syms[kSym_method_getNumberOfArguments] = reinterpret_cast<void*>(&NumberOfArguments);
    lib.dl_syms[kSym_method_getReturnType] = reinterpret_cast<void*>(&ReturnType);
    lib.dl_syms[kSym_method_getArgumentType] = reinterpret_cast<void*>(&ArgumentType);
    return lib;
}

// The text built independently of the code under test: return type "v" with arguments "@" and ":"
// gives "v(@,:)".
std::string ExpectedText() {
    std::string text = g_method.return_type + "(";
    for (size_t i = 0; i < g_method.arguments.size(); ++i) {
        text += (i > 0 ? "," : "") + g_method.arguments[i];
    }
    return text + ")";
}

// An argument holding a separator would make the text ambiguous: "a,b" would look like two
// arguments. The return type is not examined.
bool ArgumentsPrintable() {
    for (const std::string& a : g_method.arguments) {
        if (a.find_first_of(",()") != std::string::npos) {
            return false;
        }
    }
    return true;
}

bool HasNul(const std::string& s) {
    return s.find('\0') != std::string::npos;
}

void CheckSignature(objcLib* lib, size_t size) {
    // Allocated at exactly the tested size, so that AddressSanitizer can notice a write even one
    // byte past it; size 0 still gets one byte.
    std::unique_ptr<char[]> buf(new char[size > 0 ? size : 1]);
    const bool ok = GetMethodSignature(lib, reinterpret_cast<Class>(1), nullptr, buf.get(), size);
    const std::string expected = ExpectedText();
    // The terminator counts: "v(@,:)" has 6 characters, so size 7 must succeed and size 6 must be
    // refused.
    const bool should_fit = ArgumentsPrintable() && expected.size() + 1 <= size;
    if (ok != should_fit || (ok && expected != buf.get())) {
        std::abort();
    }
}

// Without alternatives, a conforming method has exactly the pattern as its signature text.
void CheckValidation(objcLib* lib, const std::string& pattern) {
    const bool valid =
        ValidateMethodSignature(lib, reinterpret_cast<Class>(1), nullptr, pattern.c_str());
    // Only acceptance is checked, since a refusal proves nothing here. A pattern with "|" is left
    // out because it can accept a text other than itself.
    if (valid && pattern.find('|') == std::string::npos && ArgumentsPrintable() &&
        ExpectedText() != pattern) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // Sizes 0 to 63, so that both fitting and too short buffers come up.
    const size_t buffer_size = data[0] % 64;
    std::vector<std::string> parts = fuzz::Split(data + 1, size - 1, '\n');
    // The pattern and the return type are required, which leaves room for at most ten arguments.
    if (parts.size() < 2 || parts.size() > 12) {
        return 0;
    }
    for (const std::string& part : parts) {
        if (HasNul(part) || part.size() > 200) {
            return 0;  // encodings are C strings that fit the matcher's work buffer
        }
    }
    const std::string pattern = parts[0];
    g_method.return_type = parts[1];
    g_method.arguments.assign(parts.begin() + 2, parts.end());
    objcLib lib = FakeBinding();
    CheckSignature(&lib, buffer_size);
    CheckValidation(&lib, pattern);
    return 0;
}
