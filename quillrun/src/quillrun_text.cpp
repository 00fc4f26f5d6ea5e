#include "quillrun_text.h"

#include <cstdio>

namespace quillrun {

std::string Printable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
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
                if (byte < 0x20 || byte == 0x7f) {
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
