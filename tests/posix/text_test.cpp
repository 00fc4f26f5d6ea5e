#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "posix/posix.h"

namespace {

using posix::BadUtf16;

struct Utf16Case {
    const char* label;
    std::string little_endian;  // the units as bytes, low byte first
    // nullopt expects a refusal, which differs from the empty string that valid empty input gives.
    std::optional<std::string> refused_or_text;
    std::string replaced;
};

// Each case is also tried in big-endian order, its byte pairs swapped (a last odd byte stays).
std::string Swapped(std::string bytes) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::swap(bytes[i], bytes[i + 1]);
    }
    return bytes;
}

TEST(Utf16ToUtf8Test, DecodesPairsAndRefusesOrReplacesWhatIsBroken) {
    using namespace std::string_literals;
    const Utf16Case cases[] = {
        {"ascii", "A\0b\0"s, "Ab", "Ab"},
        {"two and three bytes", "\xE9\0\xAC\x20"s, "\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},
        {"surrogate pair", "\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        // Each end of each UTF-8 length: one byte up to U+007F, two up to U+07FF, three up to
        // U+FFFF, four from U+10000 on.
        {"U+007F", "\x7F\0"s, "\x7F", "\x7F"},
        {"U+0080", "\x80\0"s, "\xC2\x80", "\xC2\x80"},
        {"U+07FF", "\xFF\x07"s, "\xDF\xBF", "\xDF\xBF"},
        {"U+0800", "\x00\x08"s, "\xE0\xA0\x80", "\xE0\xA0\x80"},
        {"U+FFFF", "\xFF\xFF"s, "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
        {"U+10000", "\x00\xD8\x00\xDC"s, "\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
        {"lone high surrogate",
         "\x3D\xD8"
         "A\0"s,
         std::nullopt,
         "\xEF\xBF\xBD"
         "A"},
        {"high surrogate at the end", "A\0\x3D\xD8"s, std::nullopt, "A\xEF\xBF\xBD"},
        {"lone low surrogate", "\x00\xDE"s, std::nullopt, "\xEF\xBF\xBD"},
        {"odd last byte", "A\0B"s, std::nullopt, "A\xEF\xBF\xBD"},
        {"empty", ""s, "", ""},
    };
    for (const Utf16Case& c : cases) {
        for (const bool big_endian : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (big_endian ? " (big-endian)" : ""));
            const std::string bytes = big_endian ? Swapped(c.little_endian) : c.little_endian;
            EXPECT_EQ(posix::Utf16ToUtf8(bytes, big_endian, BadUtf16::kRefuse), c.refused_or_text);
            EXPECT_EQ(posix::Utf16ToUtf8(bytes, big_endian, BadUtf16::kReplace), c.replaced);
        }
    }
}

}  // namespace
