/*
 * Converts text to UTF-8. XmlTextAsUtf8 looks at the first bytes to pick the encoding and passes
 * UTF-16 on to Utf16ToUtf8, which joins surrogate pairs into code points and has AppendUtf8 encode
 * each one.
 */
#include "posix/posix.h"

namespace posix {

void AppendUtf8(uint32_t code, std::string* out) {
    if (code < 0x80) {
        *out += static_cast<char>(code);
        return;
    }
    // The number of continuation bytes, each carrying six bits. U+20AC has two: the lead byte is
    // 0xE0 | 0x2 = 0xE2, then 0x82 and 0xAC follow.
    const int tail = code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
    static constexpr unsigned char kLead[] = {0, 0xC0, 0xE0, 0xF0};
    *out += static_cast<char>(kLead[tail] | (code >> (6 * tail)));
    for (int shift = 6 * (tail - 1); shift >= 0; shift -= 6) {
        *out += static_cast<char>(0x80 | ((code >> shift) & 0x3F));
    }
}

std::optional<std::string> Utf16ToUtf8(std::string_view bytes, bool big_endian, BadUtf16 bad) {
    constexpr uint32_t kReplacement = 0xFFFD;
    const bool refuse = bad == BadUtf16::kRefuse;
    if (refuse && bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    auto unit_at = [&](size_t i) -> uint32_t {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        return big_endian ? (first << 8 | second) : (second << 8 | first);
    };
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i + 1 < bytes.size()) {
        uint32_t code = unit_at(i);
        i += 2;
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < bytes.size()) {
            const uint32_t low = unit_at(i);
            // A unit that is no low surrogate is not consumed here, so the next pass decodes it as
            // a character of its own.
            if (low >= 0xDC00 && low < 0xE000) {
                i += 2;
                // For 0xD83D 0xDE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600.
                AppendUtf8(0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00), &out);
                continue;
            }
        }
        if (code >= 0xD800 && code < 0xE000) {
            if (refuse) {
                return std::nullopt;
            }
            code = kReplacement;
        }
        AppendUtf8(code, &out);
    }
    // A last odd byte gets this far only in replace mode.
    if (i < bytes.size()) {
        AppendUtf8(kReplacement, &out);
    }
    return out;
}

std::optional<std::string> XmlTextAsUtf8(std::string data) {
    if (data.starts_with("\xEF\xBB\xBF")) {
        return data.substr(3);
    }
    // The explicit length keeps the zero byte in the prefix. A byte-order mark is cut off, but a
    // leading "<" is text and stays.
    if (data.starts_with("\xFF\xFE") || data.starts_with(std::string("<\0", 2))) {
        return Utf16ToUtf8(std::string_view(data).substr(data[0] == '<' ? 0 : 2), false,
                           BadUtf16::kRefuse);
    }
    if (data.starts_with("\xFE\xFF") || data.starts_with(std::string("\0<", 2))) {
        return Utf16ToUtf8(std::string_view(data).substr(data[0] == '\0' ? 0 : 2), true,
                           BadUtf16::kRefuse);
    }
    return data;
}

}  // namespace posix
