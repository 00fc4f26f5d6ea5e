// The fields of /proc/<pid>/stat that tests look at, through the tools' own reader.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "posix/posix.h"

namespace test_support {

using posix::ProcStat;
using posix::ReadProcStat;

// The process state letter, '?' when there is no such process.
inline char ProcessState(pid_t pid) {
    const std::optional<ProcStat> stat = ReadProcStat(pid);
    return stat ? stat->State : '?';
}

// The process that traces `pid` (TracerPid in /proc/<pid>/status): 0 for none, -1 when there is
// no such process.
inline pid_t TracerOf(pid_t pid) {
    const std::string status = posix::ReadProcFile(pid, "status").value_or("");
    const size_t at = status.find("\nTracerPid:");
    return at == std::string::npos ? -1 : std::stoi(status.substr(at + 11));
}

// The file the process runs (/proc/<pid>/exe), empty when it cannot be read.
inline std::string ExecutableOf(pid_t pid) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

}  // namespace test_support
