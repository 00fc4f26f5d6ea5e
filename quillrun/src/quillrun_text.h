// How values appear in what quillrun prints for its caller, which reads every line as a protocol
// line.
#pragma once

#include <string>
#include <string_view>

namespace quillrun {

// `text` with its control characters escaped: "\n", "\r", "\t", "\\" for a backslash, "\xNN"
// for the others (and DEL), so that a value never breaks a printed line in two. Other bytes,
// UTF-8 included, stay as they are. Only for printing: what the app receives is unchanged.
std::string Printable(std::string_view text);

// The same for a C text that may be none, which prints as "(null)".
std::string Printable(const char* text);

// Whether `text` is well-formed UTF-8 (ASCII included): no overlong form, no surrogate, nothing
// above U+10FFFF, as the framework's strings require.
bool IsUtf8(std::string_view text);

}  // namespace quillrun
