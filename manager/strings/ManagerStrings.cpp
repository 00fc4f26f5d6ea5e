/*
 * Both functions work on bytes in one forward pass: one fills placeholders from an argument list,
 * the other shortens UTF-8 text, cutting only where a code point begins.
 */
#include "ManagerStrings.h"

#include <vector>

namespace ManagerStrings {

namespace {

constexpr char kEllipsis[] = "\u2026";

bool IsContinuationByte(char Byte) {
    return (static_cast<unsigned char>(Byte) & 0xC0U) == 0x80U;
}

// Where each character begins.
std::vector<size_t> CharacterStarts(std::string_view Text) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < Text.size(); ++i) {
        if (!IsContinuationByte(Text[i])) {
            starts.push_back(i);
        }
    }
    return starts;
}

}  // namespace

std::string ShortenInMiddle(std::string_view Text, size_t MaxCharacters) {
    const std::vector<size_t> starts = CharacterStarts(Text);
    // A limit of 0 returns the whole text, which also keeps the subtraction below from wrapping
    // around.
    if (starts.size() <= MaxCharacters || MaxCharacters == 0) {
        return std::string(Text);
    }
    const size_t kept = MaxCharacters - 1;
    // The ellipsis uses one character and an odd remainder favours the start: limit 6 keeps 3 and
    // 2, so "abcdefghij" becomes "abc…ij".
    const size_t head = (kept + 1) / 2;
    const size_t tail = kept - head;
    // With limit 1 the tail is empty, and indexing would run past the last start.
    const size_t tailStart = tail == 0 ? Text.size() : starts[starts.size() - tail];
    return std::string(Text.substr(0, starts[head])) + kEllipsis +
           std::string(Text.substr(tailStart));
}

std::string Format(std::string_view pattern, std::initializer_list<TFormatArg> args) {
    std::string result;
    result.reserve(pattern.size());
    auto next = args.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        const char following = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        if (c != '%' || (following != 's' && following != 'd' && following != '%')) {
            result += c;
            continue;
        }
        // Skipping the second character makes "%%d" yield "%d" without taking an argument.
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
