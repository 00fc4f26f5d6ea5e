// The substitute runtime's method type-encoding reader. The first input byte sizes a copy
// buffer; the rest is a method's type encoding, read back type by type as quillrun reads it.
// The method record is made here rather than added to a class, so inputs do not pile up.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "internal.h"

namespace {

// Well above any real encoding; reading back is quadratic in the length, so the copies and
// the short buffers are checked for the first arguments only.
constexpr size_t kMaxEncodingBytes = 128;
constexpr unsigned kCopiesChecked = 16;

std::string ReturnType(Method m, size_t size) {
    std::vector<char> buffer(size + 1, 'x');
    method_getReturnType(m, buffer.data(), size);
    FUZZ_CHECK(buffer[size] == 'x');
    return size == 0 ? std::string() : buffer.data();
}

std::string ArgumentType(Method m, unsigned index, size_t size) {
    std::vector<char> buffer(size + 1, 'x');
    method_getArgumentType(m, index, buffer.data(), size);
    FUZZ_CHECK(buffer[size] == 'x');  // nothing written past the given size
    return size == 0 ? std::string() : buffer.data();
}

// What a buffer of `size` bytes holds of a type: its start, terminated.
std::string Prefix(const std::string& type, size_t size) {
    return type.substr(0, size == 0 ? 0 : size - 1);
}

// The types read back, with the offset digits between them, make up the whole encoding.
void CheckTypesCoverTheEncoding(const std::string& types, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& part : parts) {
        FUZZ_CHECK(!part.empty());
        FUZZ_CHECK(types.compare(at, part.size(), part) == 0);
        at += part.size();
        if (at < types.size() && (types[at] == '+' || types[at] == '-')) {
            ++at;
        }
        while (at < types.size() && types[at] >= '0' && types[at] <= '9') {
            ++at;
        }
    }
    FUZZ_CHECK(at == types.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxEncodingBytes) {
        return 0;
    }
    const size_t small = data[0] % 16;
    const std::string types(reinterpret_cast<const char*>(data + 1),
                            strnlen(reinterpret_cast<const char*>(data + 1), size - 1));
    objc_method method{nullptr, nullptr, types};
    Method m = &method;

    const unsigned count = method_getNumberOfArguments(m);
    const size_t whole = types.size() + 1;
    std::vector<std::string> parts;
    if (!types.empty()) {
        parts.push_back(ReturnType(m, whole));
    }
    for (unsigned i = 0; i < count; ++i) {
        const std::string type = ArgumentType(m, i, whole);
        if (i < kCopiesChecked) {
            std::unique_ptr<char, decltype(&std::free)> copy(method_copyArgumentType(m, i),
                                                             std::free);
            FUZZ_CHECK(copy != nullptr && type == copy.get());
            FUZZ_CHECK(ArgumentType(m, i, small) == Prefix(type, small));
        }
        parts.push_back(type);
    }
    CheckTypesCoverTheEncoding(types, parts);
    FUZZ_CHECK(ArgumentType(m, count, whole).empty());
    FUZZ_CHECK(method_copyArgumentType(m, count) == nullptr);
    const std::string returnType = parts.empty() ? std::string() : parts[0];
    FUZZ_CHECK(ReturnType(m, small) == Prefix(returnType, small));
    return 0;
}
