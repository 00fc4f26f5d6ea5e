// The manager's info-file reader over arbitrary bytes: the first byte says whether the read was
// cut at its limit, the rest is the file.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "internal/InfoFile.h"

namespace {

bool IsTrimmed(std::string_view text) {
    auto isControlOrSpace = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    return text.empty() || (!isControlOrSpace(text.front()) && !isControlOrSpace(text.back()));
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// A value is what stood on one line after the "=", trimmed.
void CheckText(const std::optional<std::string>& value) {
    if (value) {
        FUZZ_CHECK(IsTrimmed(*value));
        FUZZ_CHECK(!HasLineBreak(*value));
    }
}

// An id is a number that stood in the file (perhaps after a sign and leading zeros); anything
// that did not parse whole is -1.
void CheckId(const std::optional<int32_t>& id, const std::string& text) {
    if (id && *id != -1) {
        const int64_t magnitude = std::abs(static_cast<int64_t>(*id));
        FUZZ_CHECK(text.find(std::to_string(magnitude)) != std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    AutoLaunch::detail::TInfoFileBytes file;
    file.Truncated = (data[0] & 1) != 0;
    file.Bytes.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    const AutoLaunch::detail::TInfoFileValues values = AutoLaunch::detail::ParseInfoFile(file);

    CheckText(values.Version);
    CheckText(values.PassKey);
    if (values.IPAddress) {
        // Every comma became a line feed; turned back, it is a value like the others.
        FUZZ_CHECK(values.IPAddress->find(',') == std::string::npos);
        std::string asWritten = *values.IPAddress;
        std::replace(asWritten.begin(), asWritten.end(), '\n', ',');
        CheckText(asWritten);
    }
    // Ids are written in ASCII, so their digits appear as they are unless the text is UTF-16.
    const bool utf16 = file.Bytes.starts_with("\xFF\xFE") || file.Bytes.starts_with("\xFE\xFF");
    if (!utf16) {
        CheckId(values.Pid, file.Bytes);
        CheckId(values.TerminalPid, file.Bytes);
    }
    return 0;
}
