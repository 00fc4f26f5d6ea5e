// One waiter for every launch: a thread that polls the launched children's process descriptors,
// reaping each child once it has ended, and their standard-error pipes, draining them as bytes
// arrive. So no zombie is left, no output pipe fills, the user-interface thread never blocks, and
// a running server costs no thread. Another child of the program (for example one that Qt
// started) is never waited for.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "posix/posix.h"

namespace AutoLaunch::detail {

class TLaunchOutput;

// Starts the waiter unless it runs; false when no thread can be had for it.
bool StartWaiter();

// Starts watching a child that fork has just created, through its process descriptor (shared
// with whoever pinned it); without one it is reaped whenever the table is next locked.
void WatchChild(pid_t pid, std::shared_ptr<const posix::UniqueFd> pidfd);

// Drains a launch's output until every writer has closed it; once StartWaiter succeeded.
void WatchOutput(std::shared_ptr<TLaunchOutput> output);

// Held while a process id is checked and pinned: no child is reaped meanwhile, so a child that
// is not yet reaped still owns its id.
std::unique_lock<std::mutex> LockChildTable();

// The wait status of a reaped child; none while it runs or if it is not ours.
std::optional<int> ReapedChildStatus(pid_t pid);

// Children in the table, running or reaped; reaped ones beyond the newest few are dropped.
size_t ChildTableSize();

// Children and outputs that the waiter still watches.
size_t WatchedCount();

}  // namespace AutoLaunch::detail
