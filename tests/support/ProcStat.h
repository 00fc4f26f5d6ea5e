// The fields of /proc/<pid>/stat that tests look at, through the tools' own reader.
#pragma once

#include <sys/types.h>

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

}  // namespace test_support
