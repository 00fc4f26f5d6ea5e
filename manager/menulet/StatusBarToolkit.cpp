/*
 * Implements the parts of the seam that do not depend on a platform: interned selectors and the
 * conversion of texts between UTF-8 and UTF-16. Both conversions go through single code points and
 * put U+FFFD in place of malformed input, so they never fail on bad text.
 */
#include "StatusBarToolkit.h"

namespace tarvik::menulet {

TStatusBarToolkit::~TStatusBarToolkit() = default;

// A selector is the address of its string in FSelectors. Set nodes never move, so equal names give
// equal selectors for as long as this toolkit lives; the string is a set key and must not be
// changed through the pointer.
SEL TStatusBarToolkit::sel_getUid(std::string_view Name) {
    auto found = FSelectors.find(Name);
    if (found == FSelectors.end()) {
        found = FSelectors.emplace(Name).first;
    }
    return SEL(const_cast<std::string*>(&*found));
}

std::string TStatusBarToolkit::sel_getName(SEL Selector) {
    return Selector ? *static_cast<const std::string*>(Selector.Get()) : std::string();
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at Text[At]; malformed input yields U+FFFD and skips one byte.
char32_t DecodeUtf8(std::string_view Text, size_t& At) {
    const auto lead = static_cast<unsigned char>(Text[At]);
    size_t length = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 0;
    // Covers a stray continuation byte and a sequence cut off by the end of the text. Moving on by
    // one byte keeps the caller's loop advancing.
    if (length == 0 || At + length > Text.size()) {
        ++At;
        return kReplacement;
    }
    // The mask keeps the payload bits of the lead byte. For E2 82 AC the length is 3 and the mask
    // 0x0F, so code goes from 0x2 to 0x82 to 0x20AC.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(Text[At + i]);
        if ((next & 0xC0) != 0x80) {
            ++At;
            return kReplacement;
        }
        code = (code << 6) | (next & 0x3F);
    }
    At += length;
    return code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ? kReplacement : code;
}

void AppendUtf8(std::string& Out, char32_t Code) {
    if (Code < 0x80) {
        Out += static_cast<char>(Code);
    } else if (Code < 0x800) {
        Out += static_cast<char>(0xC0 | (Code >> 6));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else if (Code < 0x10000) {
        Out += static_cast<char>(0xE0 | (Code >> 12));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (Code >> 18));
        Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    }
}

}  // namespace

NSString ToNSString(std::string_view Utf8) {
    NSString out;
    // Enough for any input: no byte yields more than one unit, and four bytes yield at most two.
    out.reserve(Utf8.size());
    for (size_t at = 0; at < Utf8.size();) {
        const char32_t code = DecodeUtf8(Utf8, at);
        if (code >= 0x10000) {
            // U+1F600 leaves 0xF600 after the subtraction, whose upper ten bits give 0xD83D and
            // lower ten 0xDE00.
            out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

std::string FromNSString(const NSString& Utf16) {
    std::string out;
    out.reserve(Utf16.size());
    for (size_t i = 0; i < Utf16.size(); ++i) {
        char32_t code = Utf16[i];
        const bool highSurrogate = code >= 0xD800 && code <= 0xDBFF;
        if (highSurrogate && i + 1 < Utf16.size() && Utf16[i + 1] >= 0xDC00 &&
            Utf16[i + 1] <= 0xDFFF) {
            // The ++i consumes the low half as well, so the loop does not meet it again as a lone
            // surrogate.
            code = 0x10000 + ((code - 0xD800) << 10) + (Utf16[++i] - 0xDC00);
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = kReplacement;
        }
        AppendUtf8(out, code);
    }
    return out;
}

}  // namespace tarvik::menulet
