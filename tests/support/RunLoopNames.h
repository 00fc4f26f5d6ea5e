// The run-loop names quillrun resolves through the framework's handle, in its order; the
// runtime, framework and quillrun tests check them. Kept apart from quillrun like RuntimeNames.h.
#pragma once

#include <array>

namespace test_support {

inline constexpr std::array<const char*, 9> kRunLoopNames = {
    "CFRunLoopGetCurrent",      "CFRunLoopSourceCreate", "CFRunLoopAddSource",
    "CFRunLoopSourceSignal",    "CFRunLoopTimerCreate",  "CFRunLoopAddTimer",
    "CFAbsoluteTimeGetCurrent", "kCFRunLoopCommonModes", "kCFAllocatorDefault",
};

}  // namespace test_support
