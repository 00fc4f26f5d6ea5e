// Reaps the launched children by process id, so that no zombie is left and the user-interface
// thread never blocks: one waiter thread polls their process descriptors. Another child of the
// program (for example one that Qt started) is never waited for.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <optional>

namespace AutoLaunch::detail {

// Starts watching a child that fork has just created.
void WatchChild(pid_t pid);

// Held while a process id is checked and pinned: no child is reaped meanwhile, so a child that
// is not yet reaped still owns its id.
std::unique_lock<std::mutex> LockChildTable();

// The wait status of a reaped child; none while it runs or if it is not ours.
std::optional<int> ReapedChildStatus(pid_t pid);

// Children in the table, running or reaped; reaped ones beyond the newest few are dropped.
size_t ChildTableSize();

}  // namespace AutoLaunch::detail
