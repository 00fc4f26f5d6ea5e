// How quillrun changes the simulator's applications folder so that a call cut short at any moment
// (a signal, SIGKILL) leaves the old state or the new one: copies are built, and entries on their
// way out lie, under staging names that no scan takes for an entry; the next call that holds the
// folder's exclusive lock removes what dead calls left there.
#pragma once

#include <string>
#include <vector>

#include "quillrun_shell_commands.h"

namespace quillrun {

// A name of the applications folder that is no entry: a copy being built or an entry being
// removed.
bool IsStagingName(const std::string& name);

// A new staging path in `folder`, on the folder's own file system.
std::string NewStagingPath(const std::string& folder);

// Removes the staging leftovers among `names` of `folder`. Only for the holder of the folder's
// exclusive lock: every live call stages and removes under that lock.
void RemoveStagingLeftovers(const std::string& folder, const std::vector<std::string>& names,
                            TreeEntryRemover remove_entry);

// Renames the entry folder under a staging name in one step, then deletes it. True when it is
// gone; a deletion cut short leaves only a staging folder. A rename that fails is reported on
// standard error when `report` is set (the remover reports its own failures).
bool RemoveEntryOutOfSight(const std::string& entry, TreeEntryRemover remove_entry, bool report);

// What is left of the one limit for all of a call's waits for locks: 60 seconds from the first
// wait, QUILLRUN_LOCK_WAIT seconds when that is set and shorter.
double LockWaitLeft();

// The folder's lock for one step, waited for at most what is left of the call's limit.
class StepLock {
  public:
    StepLock(const std::string& folder, FolderLock::Mode mode);
    // True, with a line saying so, when another call held the folder for the whole wait.
    bool TimedOut() const;

  private:
    std::string folder_;
    FolderLock lock_;
};

// The plain line before a failure to read the applications folder: that it does not exist, or
// why it cannot be read.
void PrintUnreadableFolder(const std::string& folder);

}  // namespace quillrun
