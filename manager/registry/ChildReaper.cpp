#include "internal/ChildReaper.h"

#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace AutoLaunch::detail {
namespace {

struct TChild {
    bool Reaped = false;
    std::optional<int> Status;
    // Taken after the reap, so never before the id became free; a file written since names
    // another process.
    std::chrono::system_clock::time_point ReapedAt;
};

struct TChildTable {
    std::mutex Mutex;
    std::unordered_map<pid_t, TChild> Children;
    std::vector<pid_t> Unwatched;  // children without a waiter thread, reaped by polling
};

// Never destroyed: waiter threads may still use it while the program exits.
TChildTable& Table() {
    static TChildTable* table = new TChildTable;
    return *table;
}

// With the table locked. A status of none means the child was reaped by the system (for
// example while SIGCHLD was ignored).
void MarkReapedLocked(pid_t pid, std::optional<int> status) {
    TChild& child = Table().Children[pid];
    child.Reaped = true;
    child.Status = status;
    child.ReapedAt = std::chrono::system_clock::now();
}

// Blocks until the child has ended without reaping it, then reaps it with the table locked,
// so that a pid check made under the lock never sees an id that is already free for reuse.
void AwaitAndReap(pid_t pid) {
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
            continue;
        }
        std::lock_guard lock(Table().Mutex);
        int status = 0;
        const pid_t reaped = waitpid(pid, &status, WNOHANG);
        if (reaped == 0) {
            continue;
        }
        MarkReapedLocked(pid, reaped == pid ? std::optional<int>(status) : std::nullopt);
        return;
    }
}

void ReapUnwatchedLocked() {
    std::vector<pid_t>& unwatched = Table().Unwatched;
    for (auto it = unwatched.begin(); it != unwatched.end();) {
        int status = 0;
        const pid_t reaped = waitpid(*it, &status, WNOHANG);
        if (reaped == 0) {
            ++it;
            continue;
        }
        MarkReapedLocked(*it, reaped == *it ? std::optional<int>(status) : std::nullopt);
        it = unwatched.erase(it);
    }
}

}  // namespace

void WatchChild(pid_t pid) {
    {
        std::lock_guard lock(Table().Mutex);
        Table().Children[pid] = TChild{};
    }
    try {
        std::thread(AwaitAndReap, pid).detach();
    } catch (const std::system_error&) {
        // No thread to spare: reap this child whenever the table is next used.
        std::lock_guard lock(Table().Mutex);
        Table().Unwatched.push_back(pid);
    }
}

std::unique_lock<std::mutex> LockChildTable() {
    std::unique_lock lock(Table().Mutex);
    ReapUnwatchedLocked();
    return lock;
}

bool IsReapedChildLocked(pid_t pid, std::chrono::system_clock::time_point named) {
    const auto it = Table().Children.find(pid);
    return it != Table().Children.end() && it->second.Reaped && named <= it->second.ReapedAt;
}

std::optional<int> ReapedChildStatus(pid_t pid) {
    auto lock = LockChildTable();
    const auto it = Table().Children.find(pid);
    if (it == Table().Children.end() || !it->second.Reaped) {
        return std::nullopt;
    }
    return it->second.Status;
}

}  // namespace AutoLaunch::detail
