/*
 * Turns the raw text of three environment variables into typed results. Null text gives the hook's
 * inactive value, well-formed text its parsed value, and any other text a failure that quotes it.
 */
#include "start_hooks.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace simfw {

Result<std::optional<StartFailure>> ParseFailStart(const char* value) {
    using Out = Result<std::optional<StartFailure>>;
    if (!value) {
        return std::optional<StartFailure>();
    }
    const char* colon = strchr(value, ':');
    char* end = nullptr;
    errno = 0;
    long code = strtol(value, &end, 10);
    // Parsing must stop exactly at the first colon: "7:a:b" gives code 7 and text "a:b", while
    // ":x" and "7 :x" fail.
    if (!colon || end != colon || end == value || errno != 0 || code < INT_MIN || code > INT_MAX) {
        return Out::Failure(std::string("SIMULATOR_FAIL_START is not <code>:<text>: ") + value);
    }
    return std::optional<StartFailure>(StartFailure{static_cast<int>(code), colon + 1});
}

Result<double> ParseStartDelay(const char* value) {
    if (!value) {
        return 0.0;
    }
    char* end = nullptr;
    errno = 0;
    double seconds = strtod(value, &end);
    // strtod also accepts "inf" and "nan", hence the finite check; "1.5s" fails on its leftover
    // letter.
    if (end == value || *end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds < 0) {
        return Result<double>::Failure(
            std::string("SIMULATOR_START_DELAY is no number of seconds: ") + value);
    }
    return seconds;
}

Result<bool> ParseEndBeforeStart(const char* value) {
    if (!value) {
        return false;
    }
    if (strcmp(value, "0") != 0 && strcmp(value, "1") != 0) {
        return Result<bool>::Failure(std::string("SIMULATOR_END_BEFORE_START is not 0 or 1: ") +
                                     value);
    }
    return value[0] == '1';
}

}  // namespace simfw
