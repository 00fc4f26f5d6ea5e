// The processes a test started, its children and theirs, also once their parents have ended:
// while a SubreaperScope lives, this process is their child subreaper, so an orphan comes to it
// instead of to init. At the scope's end they get a while to end by themselves; what still runs
// then is a process the test lost track of: it is reported, killed and reaped, so that it can
// neither outlive the test nor hold ctest's output pipe.
#pragma once

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "ProcessTree.h"
#include "Wait.h"

namespace test_support {

class SubreaperScope {
  public:
    SubreaperScope() {
        prctl(PR_GET_CHILD_SUBREAPER, &FWasSubreaper);
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        for (const auto& [pid, stat] : Descendants()) {
            FBefore.insert({pid, stat.StartTime});
        }
    }
    ~SubreaperScope() {
        // After a failure nothing is waited for: the failure is known already.
        const bool failed = ::testing::Test::HasFailure();
        if (const std::string left = EndAll(failed ? std::chrono::milliseconds(0) : kEndLimit);
            !left.empty()) {
            ADD_FAILURE() << "still running " << (failed ? 0 : kEndLimit.count())
                          << " ms after the test, then killed:" << left;
        }
        prctl(PR_SET_CHILD_SUBREAPER, FWasSubreaper);
    }
    SubreaperScope(const SubreaperScope&) = delete;
    SubreaperScope& operator=(const SubreaperScope&) = delete;

    // Waits for the processes started in the scope to end, reaping those handed to this one;
    // kills what still runs after the grace. The killed ones ("pid command" lines), empty when
    // all ended by themselves.
    std::string EndAll(std::chrono::milliseconds grace = kEndLimit) {
        std::map<pid_t, std::string> killed;
        const auto end = std::chrono::steady_clock::now() + grace;
        for (;;) {
            const std::map<pid_t, ProcStat> running = StartedInScope();
            const auto now = std::chrono::steady_clock::now();
            // Once killed, everything ends at once; a process that does not is stuck in the
            // kernel, and waiting longer will not help.
            if (running.empty() || now >= end + kEndLimit) {
                return Listed(killed) + (running.empty() ? "" : "\n  (and they did not end)");
            }
            for (const auto& [pid, stat] : running) {
                if (now < end || killed.count(pid) != 0) {
                    continue;
                }
                std::string command = CommandTextOf(pid);  // read first: a killed one is gone
                if (KillIfStill(pid, stat)) {
                    killed.emplace(pid, std::move(command));
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

  private:
    // The live descendants started in the scope and the ended ones still to be reaped here; a
    // zombie that is not this process's child is its parent's to reap.
    std::map<pid_t, ProcStat> StartedInScope() {
        std::map<pid_t, ProcStat> started;
        for (const auto& [pid, stat] : Descendants()) {
            if (FBefore.count({pid, stat.StartTime}) != 0) {
                continue;
            }
            if (stat.State != 'Z') {
                started.emplace(pid, stat);
            } else if (stat.Parent == getpid()) {
                waitpid(pid, nullptr, WNOHANG);  // an unreaped child keeps its id: it is ours
            }
        }
        return started;
    }
    static std::string Listed(const std::map<pid_t, std::string>& processes) {
        std::string text;
        for (const auto& [pid, command] : processes) {
            text += "\n  " + std::to_string(pid) + " " + command;
        }
        return text;
    }

    int FWasSubreaper = 0;
    std::set<std::pair<pid_t, unsigned long long>> FBefore;
};

}  // namespace test_support
