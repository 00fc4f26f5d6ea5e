/*
 * Escapes text so that a value stays on one printed line, and checks text for well-formed UTF-8.
 * The two jobs share no state: Printable relies on NeedsEscape, while IsUtf8 takes each sequence's
 * length from its lead byte and then tests the bytes after it.
 */
#include "quillrun_text.h"

#include <algorithm>
#include <cstdio>

namespace quillrun {
namespace {

bool NeedsEscape(char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass as below 0x20
    // without the cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || c == '\\';
}

// Length of the UTF-8 sequence led by `lead`, 0 when it leads none.
size_t Utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    // Continuation bytes (0x80 to 0xBF), 0xC0, 0xC1 and everything from 0xF5 up end here.
    return 0;
}

// Whether the byte after `lead` keeps the sequence well-formed: no overlong form, no surrogate,
// nothing above U+10FFFF.
bool SecondByteFits(unsigned char lead, unsigned char second) {
    // For example, ED A0 80 would decode to the surrogate U+D800, and F4 90 80 80 to U+110000.
    switch (lead) {
        case 0xE0:
            return second >= 0xA0;
        case 0xED:
            return second <= 0x9F;
        case 0xF0:
            return second >= 0x90;
        case 0xF4:
            return second <= 0x8F;
        default:
            return true;
    }
}

}  // namespace

bool IsUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8SequenceLength(static_cast<unsigned char>(text[i]));
        // A length of 0 would never advance `i`; the bounds test keeps text[i + k] inside a
        // cut-off sequence.
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        if (length > 1 && !SecondByteFits(static_cast<unsigned char>(text[i]),
                                          static_cast<unsigned char>(text[i + 1]))) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string Printable(std::string_view text) {
    // Most values have nothing to escape: one scan, one copy.
    const auto first = std::find_if(text.begin(), text.end(), NeedsEscape);
    std::string shown(text.begin(), first);
    text.remove_prefix(shown.size());
    shown.reserve(shown.size() + text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\n':
                shown += "\\n";
                break;
            case '\r':
                shown += "\\r";
                break;
            case '\t':
                shown += "\\t";
                break;
            case '\\':
                shown += "\\\\";
                break;
            default:
                if (NeedsEscape(c)) {
                    // Backslash, x, two hex digits and the terminator: 0x1B becomes \x1B.
                    char escape[5];
                    std::snprintf(escape, sizeof escape, "\\x%02X", byte);
                    shown += escape;
                } else {
                    shown += c;
                }
        }
    }
    return shown;
}

std::string Printable(const char* text) {
    // The explicit string_view selects the other overload; passing `text` itself would recurse.
    return text != nullptr ? Printable(std::string_view(text)) : "(null)";
}

}  // namespace quillrun
