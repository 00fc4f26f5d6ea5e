#include "internal/ChildReaper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "posix/posix.h"

namespace AutoLaunch::detail {
namespace {

// Reaped children remembered, newest first, for their wait status.
constexpr size_t kKeptReapedChildren = 128;

using TClock = std::chrono::system_clock;

struct TChild {
    bool Reaped = false;
    std::optional<int> Status;
    // Tells this reap from a later child's with the same id when the oldest are dropped.
    TClock::time_point ReapedAt;
};

struct TChildTable {
    std::mutex Mutex;
    std::unordered_map<pid_t, TChild> Children;
    std::deque<std::pair<pid_t, TClock::time_point>> ReapOrder;  // oldest reap first
    // Running children with a process descriptor, which the waiter thread polls.
    std::vector<std::pair<pid_t, posix::UniqueFd>> Watched;
    // Children without a descriptor or waiter, reaped whenever the table is next locked.
    std::vector<pid_t> Unwatched;
    // Wakes the waiter when a child is added to Watched; not open when there is no waiter.
    posix::UniqueFd Wake;
};

// Never destroyed: the waiter thread may still use it while the program exits.
TChildTable& Table() {
    static TChildTable* table = new TChildTable;
    return *table;
}

void PruneReapedLocked() {
    TChildTable& table = Table();
    while (table.ReapOrder.size() > kKeptReapedChildren) {
        const auto [pid, reapedAt] = table.ReapOrder.front();
        table.ReapOrder.pop_front();
        const auto it = table.Children.find(pid);
        // An id given to a later child since is that child's entry now.
        if (it != table.Children.end() && it->second.Reaped && it->second.ReapedAt == reapedAt) {
            table.Children.erase(it);
        }
    }
}

// With the table locked. A status of none means the child was reaped by the system (for
// example while SIGCHLD was ignored).
void MarkReapedLocked(pid_t pid, std::optional<int> status) {
    TChild& child = Table().Children[pid];
    child.Reaped = true;
    child.Status = status;
    child.ReapedAt = TClock::now();
    Table().ReapOrder.emplace_back(pid, child.ReapedAt);
    PruneReapedLocked();
}

// With the table locked: reaps the child if it has ended. The lock keeps a pid check made under
// it from ever seeing an id that is already free for reuse.
bool TryReapLocked(pid_t pid) {
    int status = 0;
    const pid_t reaped = waitpid(pid, &status, WNOHANG);
    if (reaped == 0 || (reaped < 0 && errno == EINTR)) {
        return false;
    }
    MarkReapedLocked(pid, reaped == pid ? std::optional<int>(status) : std::nullopt);
    return true;
}

void ReapUnwatchedLocked() {
    std::erase_if(Table().Unwatched, TryReapLocked);
}

// The descriptors to wait on: the wake-up first, then one per watched child.
std::vector<pollfd> PollSet() {
    std::lock_guard lock(Table().Mutex);
    std::vector<pollfd> set{{Table().Wake.Get(), POLLIN, 0}};
    for (const auto& [pid, fd] : Table().Watched) {
        set.push_back({fd.Get(), POLLIN, 0});
    }
    return set;
}

void ReapEndedWatched(const std::vector<pollfd>& set) {
    std::lock_guard lock(Table().Mutex);
    std::erase_if(Table().Watched, [&set](const std::pair<pid_t, posix::UniqueFd>& child) {
        for (const pollfd& entry : set) {
            if (entry.fd == child.second.Get() && (entry.revents & POLLIN) != 0) {
                return TryReapLocked(child.first);
            }
        }
        return false;
    });
}

// One thread for every launched child: a process descriptor becomes readable once its process
// has ended. Only this thread removes from Watched, so the descriptors it polls stay open.
void WaitForEndedChildren() {
    for (;;) {
        std::vector<pollfd> set = PollSet();
        if (poll(set.data(), set.size(), -1) < 0) {
            continue;  // EINTR
        }
        if ((set.front().revents & POLLIN) != 0) {
            uint64_t added = 0;
            (void)!read(set.front().fd, &added, sizeof added);
        }
        ReapEndedWatched(set);
    }
}

// With the table locked: the waiter, started with the first child; false when none can run.
bool HasWaiterLocked() {
    TChildTable& table = Table();
    if (table.Wake.IsOpen()) {
        return true;
    }
    posix::UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.IsOpen()) {
        return false;
    }
    table.Wake = std::move(wake);
    try {
        std::thread(WaitForEndedChildren).detach();
    } catch (const std::system_error&) {
        table.Wake.Reset();  // no thread to spare: children are reaped by polling
        return false;
    }
    return true;
}

}  // namespace

void WatchChild(pid_t pid) {
    std::lock_guard lock(Table().Mutex);
    Table().Children[pid] = TChild{};
    posix::UniqueFd fd = posix::OpenPidFd(pid);
    if (!fd.IsOpen() || !HasWaiterLocked()) {
        Table().Unwatched.push_back(pid);
        return;
    }
    Table().Watched.emplace_back(pid, std::move(fd));
    const uint64_t added = 1;
    (void)!write(Table().Wake.Get(), &added, sizeof added);
}

std::unique_lock<std::mutex> LockChildTable() {
    std::unique_lock lock(Table().Mutex);
    ReapUnwatchedLocked();
    return lock;
}

std::optional<int> ReapedChildStatus(pid_t pid) {
    auto lock = LockChildTable();
    const auto it = Table().Children.find(pid);
    if (it == Table().Children.end() || !it->second.Reaped) {
        return std::nullopt;
    }
    return it->second.Status;
}

size_t ChildTableSize() {
    auto lock = LockChildTable();
    return Table().Children.size();
}

}  // namespace AutoLaunch::detail
