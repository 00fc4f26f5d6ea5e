// The processes below this one: its children and theirs, as /proc lists them.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>

#include "PinnedProcess.h"
#include "ProcStat.h"

namespace test_support {

// The processes whose line of parents leads to this one, as /proc lists them now.
inline std::map<pid_t, ProcStat> Descendants() {
    std::map<pid_t, ProcStat> all;
    for (const pid_t pid : posix::ListProcessIds()) {
        if (const std::optional<ProcStat> stat = ReadProcStat(pid)) {
            all.emplace(pid, *stat);
        }
    }
    std::map<pid_t, ProcStat> found;
    for (const auto& [pid, stat] : all) {
        pid_t parent = stat.Parent;
        // Bounded: a listing taken while processes come and go may hold a loop of stale ids.
        for (size_t step = 0; step < all.size() && parent > 0; ++step) {
            if (parent == getpid()) {
                found.emplace(pid, stat);
                break;
            }
            const auto above = all.find(parent);
            parent = above == all.end() ? 0 : above->second.Parent;
        }
    }
    return found;
}

// The command line of a process with its arguments apart by spaces, for messages.
inline std::string CommandTextOf(pid_t pid) {
    std::string text = posix::ReadProcFile(pid, "cmdline").value_or("");
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

// Through a pidfd taken while the id is still the process listed; true when it was killed.
inline bool KillIfStill(pid_t pid, const ProcStat& listed) {
    const PinnedProcess pinned(pid);
    const std::optional<ProcStat> now = ReadProcStat(pid);
    return now && now->StartTime == listed.StartTime && !pinned.Ended() && pinned.Signal(SIGKILL);
}

}  // namespace test_support
