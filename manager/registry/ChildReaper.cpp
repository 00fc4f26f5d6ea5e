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

#include "internal/LaunchOutput.h"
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
    std::vector<std::pair<pid_t, std::shared_ptr<const posix::UniqueFd>>> Watched;
    // Output pipes that still have a writer, which the waiter drains.
    std::vector<std::shared_ptr<TLaunchOutput>> Outputs;
    // Children without a descriptor or waiter, reaped whenever the table is next locked.
    std::vector<pid_t> Unwatched;
    // Wakes the waiter when a child is added to Watched; not open when there is no waiter.
    posix::UniqueFd Wake;
    pid_t WaiterProcess = -1;  // the process the waiter thread runs in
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

// What the waiter polls: the wake-up first, then one entry per watched child and per output.
// The copies keep every descriptor open while it is polled.
struct TPollSet {
    std::vector<pollfd> Entries;
    std::vector<std::pair<pid_t, std::shared_ptr<const posix::UniqueFd>>> Children;
    std::vector<std::shared_ptr<TLaunchOutput>> Outputs;
};

TPollSet PollSet() {
    std::lock_guard lock(Table().Mutex);
    TPollSet set{{{Table().Wake.Get(), POLLIN, 0}}, Table().Watched, Table().Outputs};
    for (const auto& [pid, fd] : set.Children) {
        set.Entries.push_back({fd->Get(), POLLIN, 0});
    }
    for (const std::shared_ptr<TLaunchOutput>& output : set.Outputs) {
        set.Entries.push_back({output->ReadEnd(), POLLIN, 0});
    }
    return set;
}

bool IsReady(const pollfd& entry) {
    return (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void ReapEndedChildren(const TPollSet& set) {
    std::lock_guard lock(Table().Mutex);
    for (size_t i = 0; i < set.Children.size(); ++i) {
        if (IsReady(set.Entries[1 + i]) && TryReapLocked(set.Children[i].first)) {
            std::erase(Table().Watched, set.Children[i]);
        }
    }
}

void DrainOutputs(const TPollSet& set) {
    const size_t first = 1 + set.Children.size();
    for (size_t i = 0; i < set.Outputs.size(); ++i) {
        if (IsReady(set.Entries[first + i]) && !set.Outputs[i]->DrainAvailable()) {
            std::lock_guard lock(Table().Mutex);
            std::erase(Table().Outputs, set.Outputs[i]);
        }
    }
}

// One thread for every launch. Only this thread removes from the watched lists.
void WaitForLaunches() {
    for (;;) {
        TPollSet set = PollSet();
        if (poll(set.Entries.data(), set.Entries.size(), -1) < 0) {
            continue;  // EINTR
        }
        if ((set.Entries.front().revents & POLLIN) != 0) {
            uint64_t added = 0;
            (void)!read(set.Entries.front().fd, &added, sizeof added);
        }
        DrainOutputs(set);
        ReapEndedChildren(set);
    }
}

void WakeWaiterLocked() {
    const uint64_t added = 1;
    (void)!write(Table().Wake.Get(), &added, sizeof added);
}

// With the table locked: the waiter, started with the first child; false when none can run. A
// forked copy of the program has no thread of its parent's, so it starts its own.
bool HasWaiterLocked() {
    TChildTable& table = Table();
    if (table.Wake.IsOpen() && table.WaiterProcess == getpid()) {
        return true;
    }
    table.WaiterProcess = getpid();
    posix::UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.IsOpen()) {
        return false;
    }
    table.Wake = std::move(wake);
    try {
        std::thread(WaitForLaunches).detach();
    } catch (const std::system_error&) {
        table.Wake.Reset();  // no thread to spare: children are reaped by polling
        return false;
    }
    return true;
}

}  // namespace

bool StartWaiter() {
    std::lock_guard lock(Table().Mutex);
    return HasWaiterLocked();
}

void WatchChild(pid_t pid, std::shared_ptr<const posix::UniqueFd> pidfd) {
    std::lock_guard lock(Table().Mutex);
    Table().Children[pid] = TChild{};
    if (!pidfd || !HasWaiterLocked()) {
        Table().Unwatched.push_back(pid);
        return;
    }
    Table().Watched.emplace_back(pid, std::move(pidfd));
    WakeWaiterLocked();
}

void WatchOutput(std::shared_ptr<TLaunchOutput> output) {
    std::lock_guard lock(Table().Mutex);
    Table().Outputs.push_back(std::move(output));
    WakeWaiterLocked();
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

size_t WatchedCount() {
    auto lock = LockChildTable();
    return Table().Watched.size() + Table().Unwatched.size() + Table().Outputs.size();
}

size_t ChildTableSize() {
    auto lock = LockChildTable();
    return Table().Children.size();
}

}  // namespace AutoLaunch::detail
