// The fields of /proc/<pid>/stat that tests look at.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "Files.h"

namespace test_support {

struct ProcStat {
    char State = '?';  // 'R', 'S', 'T' (stopped), 'Z' (ended, not yet reaped), ...
    pid_t Parent = -1;
    pid_t Group = -1;                  // the process group
    pid_t Session = -1;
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
    fields >> result.State >> result.Parent >> result.Group >> result.Session;
    for (int skipped = 0; skipped < 15 && fields; ++skipped) {  // fields 7 to 21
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

// The process that traces `pid` (TracerPid in /proc/<pid>/status): 0 for none, -1 when there is
// no such process.
inline pid_t TracerOf(pid_t pid) {
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("\nTracerPid:");
    return at == std::string::npos ? -1 : std::stoi(status.substr(at + 11));
}

// The file the process runs (/proc/<pid>/exe), empty when it cannot be read.
inline std::string ExecutableOf(pid_t pid) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

}  // namespace test_support
