/*
 * Expands a pattern in one pass from left to right, so a percent sign inside an argument is copied
 * as text.
 */
#include "ManagerStrings.h"

namespace ManagerStrings {

std::string Format(std::string_view pattern, std::initializer_list<TFormatArg> args) {
    std::string result;
    result.reserve(pattern.size());
    auto next = args.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        const char following = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        // Any other % is kept, also one at the end: "50% of %d" with 8 gives "50% of 8".
        if (c != '%' || (following != 's' && following != 'd' && following != '%')) {
            result += c;
            continue;
        }
        ++i;
        if (following == '%') {
            result += '%';
        } else if (next != args.end()) {
            result += next->Text();
            ++next;
        }
    }
    return result;
}

}  // namespace ManagerStrings
