// The application as a native child process in a session and process group of its own: started
// (optionally stopped at its first instruction), watched through a descriptor that becomes
// readable when it ends, signalled and reaped. What it forked into its group ends with it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "result.h"

namespace simfw {

struct LaunchRequest {
    std::filesystem::path executable;      // also argv[0]
    std::vector<std::string> arguments;    // argv[1...]
    std::vector<std::string> environment;  // NAME=value, the whole environment
    std::filesystem::path stdout_path;     // appended to, created when missing
    std::filesystem::path stderr_path;
    // Its image loaded, it waits stopped and untraced for SIGCONT before its first instruction.
    bool stop_at_first_instruction = false;
    bool end_before_exec = false;  // test hook: killed before the executable runs
};

class AppProcess {
  public:
    // Fails when the output files or the process cannot be made. A process that ended before
    // it got to run its executable (its execve failed) comes back already reaped, with
    // ended_at_once() true.
    static Result<std::unique_ptr<AppProcess>> Launch(const LaunchRequest& request);

    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;
    // A process still running is killed, with its group, and reaped: it must not outlive its owner
    // unseen.
    ~AppProcess();

    pid_t pid() const { return pid_; }
    // Readable once the process has ended; -1 after it was reaped.
    int end_descriptor() const { return pidfd_; }
    bool reaped() const { return reaped_; }
    bool ended_at_once() const { return !early_end_reason_.empty(); }
    const std::string& early_end_reason() const { return early_end_reason_; }
    int wait_status() const { return wait_status_; }
    // False when something else in this process reaped it first.
    bool status_known() const { return status_known_; }

    // Sends `signal` through the process descriptor, so never to another process; nothing once
    // the process was reaped.
    void Signal(int signal) const;
    // Signal() and the same signal to every other process still in the app's group.
    void SignalGroup(int signal) const;
    // Reaps the process if it has ended, killing what is left of its group first; true once it
    // is reaped.
    bool TryReap();

  private:
    AppProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    void MarkReaped(int status);
    bool HasEnded() const;
    void KillAndReap();

    pid_t pid_;
    int pidfd_;
    bool reaped_ = false;
    bool status_known_ = true;
    int wait_status_ = 0;
    std::string early_end_reason_;
};

// The code a session reports for a wait status: the exit status, or 128 + the signal number.
int EndCodeOfWaitStatus(int wait_status);

// `base` (NAME=value texts, as in environ) with `overrides` applied in order: an override
// replaces the entry of the same name or is added at the end.
std::vector<std::string> MergedEnvironment(char** base, const std::vector<std::string>& overrides);

}  // namespace simfw
