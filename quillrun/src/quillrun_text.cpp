/*
 * Rewrites control characters and backslashes as visible escapes, so that a value stays on one
 * printed line; the first scan and the rewriting loop share NeedsEscape, so both agree on which
 * bytes change.
 */
#include "quillrun_text.h"

#include <algorithm>
#include <cstdio>

namespace quillrun {
namespace {

bool NeedsEscape(char c) {
    // Unsigned, because plain char may be signed, and UTF-8 bytes from 0x80 up would then compare
    // as below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || c == '\\';
}

}  // namespace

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
                    // Backslash, x, two hex digits and the terminator: byte 0x1b becomes \x1B.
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
    return text != nullptr ? Printable(std::string_view(text)) : "(null)";
}

}  // namespace quillrun
