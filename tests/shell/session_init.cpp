// Stands in for a desktop session's init process in the end-to-end test: a process whose parent
// ends is handed to it (child subreaper) and reaped, as a session's init would do; this machine's
// own init may not reap. When the command has ended, it waits for the rest of its descendants.
//   session_init SECONDS COMMAND [ARGS...]
// Exit status: the command's (128 + signal when a signal ended it); 125 when descendants still
// ran SECONDS after the command ended (they are listed on standard error and killed). A command
// still running SECONDS after a stop request was passed on to it is killed.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "support/ProcessTree.h"

namespace {

constexpr int kLeftRunning = 125;

volatile sig_atomic_t gCommand = 0;
volatile sig_atomic_t gForwarded = 0;

// A stop request for the test goes on to the command.
void Forward(int signal) {
    if (gCommand > 0) {
        kill(gCommand, signal);
        gForwarded = 1;
    }
}

int StatusOf(int waitStatus) {
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

// The processes below this one that still run (ended ones are reaped), with what /proc said.
std::map<pid_t, test_support::ProcStat> RunningDescendants() {
    std::map<pid_t, test_support::ProcStat> running = test_support::Descendants();
    std::erase_if(running, [](const auto& entry) { return entry.second.State == 'Z'; });
    return running;
}

void ReapEnded() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: session_init SECONDS COMMAND [ARGS...]\n");
        return 2;
    }
    const auto limit = std::chrono::seconds(std::atoi(argv[1]));
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("session_init: prctl");
        return 2;
    }
    const pid_t command = fork();
    if (command == 0) {
        execvp(argv[2], argv + 2);
        std::perror("session_init: exec");
        _exit(127);
    }
    gCommand = command;
    signal(SIGTERM, Forward);
    signal(SIGINT, Forward);
    signal(SIGHUP, Forward);

    // Orphans handed over meanwhile are reaped as they end.
    int waitStatus = 0;
    std::optional<std::chrono::steady_clock::time_point> killAt;
    for (;;) {
        // Looked at before it is reaped: once the command's id is free, no stop request may go to
        // it, so the handler forgets it first (the handler runs on this thread).
        siginfo_t info{};
        const pid_t ended =
            waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 ? info.si_pid : -1;
        if (ended == command) {
            gCommand = 0;
            waitpid(command, &waitStatus, 0);
            break;
        }
        if (ended > 0) {
            waitpid(ended, nullptr, 0);
        }
        if (gForwarded != 0 && !killAt) {
            killAt = std::chrono::steady_clock::now() + limit;
        }
        if (killAt && std::chrono::steady_clock::now() >= *killAt) {
            std::fprintf(stderr, "session_init: the command did not end on the stop request\n");
            kill(command, SIGKILL);  // not reaped yet: the id is still the command's
            killAt = std::chrono::steady_clock::time_point::max();
        }
        if (ended <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    gCommand = 0;
    // Orphans of orphans come here too once their parents end: everything below is killed,
    // not only this one's children, until nothing is left.
    const auto end = std::chrono::steady_clock::now() + limit;
    std::set<pid_t> killed;
    for (;;) {
        ReapEnded();
        const std::map<pid_t, test_support::ProcStat> left = RunningDescendants();
        if (left.empty()) {
            return killed.empty() ? StatusOf(waitStatus) : kLeftRunning;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= end + limit) {
            std::fprintf(stderr, "session_init: killed processes did not end\n");
            return kLeftRunning;
        }
        if (now >= end) {
            for (const auto& [pid, stat] : left) {
                const std::string command = test_support::CommandTextOf(pid);
                if (killed.count(pid) == 0 && test_support::KillIfStill(pid, stat)) {
                    std::fprintf(stderr, "session_init: left running: %d %s\n", pid,
                                 command.c_str());
                    killed.insert(pid);
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
