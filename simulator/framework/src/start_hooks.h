// Test hooks read from the environment at each start request:
//   SIMULATOR_FAIL_START="<code>:<text>"  the start fails at once with that code and description
//   SIMULATOR_START_DELAY=<seconds>       the start report is held back that long
//   SIMULATOR_END_BEFORE_START=1          the app process ends before its start is reported
#pragma once

#include <optional>
#include <string>

#include "result.h"

namespace simfw {

struct StartFailure {
    int code = 0;
    std::string description;
};

// `value` is the variable's text or null when unset. A malformed value is a failure.
Result<std::optional<StartFailure>> ParseFailStart(const char* value);
Result<double> ParseStartDelay(const char* value);
// "1" or "0"; unset is false.
Result<bool> ParseEndBeforeStart(const char* value);

}  // namespace simfw
