// The processes of a process group besides its leader, pinned while they were seen in it, so
// that checks and signals reach them and never a later process with a recycled id.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "PinnedProcess.h"
#include "ProcStat.h"

namespace test_support {

class PinnedGroupMembers {
  public:
    // Call while the leader is known to be unreaped: its id, the group's, is then not reused.
    explicit PinnedGroupMembers(pid_t group) {
        for (const pid_t pid : posix::ListProcessIds()) {
            const std::optional<ProcStat> seen = pid != group ? ReadProcStat(pid) : std::nullopt;
            if (!seen || seen->Group != group || seen->State == 'Z') {
                continue;
            }
            auto pinned = std::make_unique<PinnedProcess>(pid);
            const std::optional<ProcStat> again = ReadProcStat(pid);
            if (again && again->Group == group && again->StartTime == seen->StartTime) {
                FMembers.push_back(std::move(pinned));
            }
        }
    }
    // Whatever a failed check left running is killed.
    ~PinnedGroupMembers() {
        for (const auto& member : FMembers) {
            member->Kill();
        }
    }
    PinnedGroupMembers(const PinnedGroupMembers&) = delete;
    PinnedGroupMembers& operator=(const PinnedGroupMembers&) = delete;

    size_t Count() const { return FMembers.size(); }
    size_t Running() const {
        size_t running = 0;
        for (const auto& member : FMembers) {
            running += member->Ended() ? 0 : 1;
        }
        return running;
    }

  private:
    std::vector<std::unique_ptr<PinnedProcess>> FMembers;
};

}  // namespace test_support
