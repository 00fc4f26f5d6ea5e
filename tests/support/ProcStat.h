// The fields of /proc/<pid>/stat that tests look at.
#pragma once

#include <sys/types.h>

#include <optional>
#include <sstream>
#include <string>

#include "Files.h"

namespace test_support {

struct ProcStat {
    char State = '?';  // 'R', 'S', 'T' (stopped), 'Z' (ended, not yet reaped), ...
    pid_t Parent = -1;
    pid_t Group = -1;                  // the process group
    unsigned long long StartTime = 0;  // clock ticks after boot
};

// None when there is no such process. The command name may hold spaces and parentheses: the
// fields start after its last ')'.
inline std::optional<ProcStat> ReadProcStat(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (pid <= 0 || close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(close + 1));
    ProcStat result;
    fields >> result.State >> result.Parent >> result.Group;
    for (int skipped = 0; skipped < 16 && fields; ++skipped) {  // fields 6 to 21
        std::string ignored;
        fields >> ignored;
    }
    fields >> result.StartTime;
    if (!fields) {
        return std::nullopt;
    }
    return result;
}

// The process state letter, '?' when there is no such process.
inline char ProcessState(pid_t pid) {
    const std::optional<ProcStat> stat = ReadProcStat(pid);
    return stat ? stat->State : '?';
}

}  // namespace test_support
