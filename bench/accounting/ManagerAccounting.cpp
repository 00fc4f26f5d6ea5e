// Process accounting of the manager's core: start/stop cycles of a substitute server, then what
// is left behind. Run by bench/accounting.sh against a build's bin folder and stand-in root.
//   manager_accounting BIN_DIR SYSROOT_DIR [CYCLES]
// Prints one line per count and exits with 1 when anything leaked.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "AutoLaunch.h"
#include "AutoLaunchTesting.h"
#include "posix/posix.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kGrace = std::chrono::seconds(10);

struct Counts {
    long Cycles = 0;
    long FailedStarts = 0;
    long ProcessesLeaked = 0;
    long ZombiesSeen = 0;
    long SignalsSent = 0;
    long SignalsToPidZeroOrBelow = 0;
    long InfoFilesLeft = 0;
    long DescriptorsBefore = 0;
    long DescriptorsAfter = 0;
};

long OpenDescriptors() {
    long count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count - 1;  // the iterator's own
}

template <typename Condition>
bool Within(std::chrono::seconds limit, Condition condition) {
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// True once the process behind the pidfd has ended (a zombie counts as ended).
bool Ended(int pidfd) {
    pollfd entry{pidfd, POLLIN, 0};
    return poll(&entry, 1, 0) > 0;
}

// Processes of the machine that the condition picks by parent and state, or by command line.
template <typename Pick>
long CountProcesses(Pick pick) {
    long count = 0;
    for (const pid_t pid : posix::ListProcessIds()) {
        const std::optional<posix::ProcStat> stat = posix::ReadProcStat(pid);
        if (stat &&
            pick(stat->State, stat->Parent, posix::ReadProcFile(pid, "cmdline").value_or(""))) {
            ++count;
        }
    }
    return count;
}

// One start, learning the server's ids, and a stop with wait; false when the start failed.
bool Cycle(const fs::path& scratch, Counts& counts) {
    AutoLaunch::TAutoLaunchTarvikServer record;
    record.SetName("Accounting");
    record.SetLauncher("tarvikserver_launcher");
    record.SetPort(0);
    record.SetScratchDir(scratch.string());
    if (!record.Start() || record.IsBusy() || record.GetPid() <= 0) {
        ++counts.FailedStarts;
        return false;
    }
    const posix::UniqueFd server = posix::OpenPidFd(record.GetPid());
    record.Stop(true);
    if (server.IsOpen() && !Within(kGrace, [&] { return Ended(server.Get()); })) {
        ++counts.ProcessesLeaked;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s BIN_DIR SYSROOT_DIR [CYCLES]\n", argv[0]);
        return 2;
    }
    const long cycles = argc > 3 ? std::atol(argv[3]) : 1000;
    // Absolute: the launcher is started from its own folder.
    setenv("TARVIK_SYSROOT", fs::absolute(argv[2]).c_str(), 1);
    AutoLaunch::testing::SetInstallDirOverride(fs::absolute(argv[1]).string());
    Counts counts;
    AutoLaunch::testing::SetSignalObserver([&](int pid, int) {
        ++counts.SignalsSent;
        counts.SignalsToPidZeroOrBelow += pid <= 0 ? 1 : 0;
    });
    std::string pattern = (fs::temp_directory_path() / "manager-accounting-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    const fs::path scratch = pattern;

    const auto begin = Clock::now();
    for (; counts.Cycles < cycles; ++counts.Cycles) {
        Cycle(scratch, counts);
        if (counts.Cycles == 0) {
            // Counted from here: the first wait opens the one folder-watch descriptor that the
            // core keeps for the program's lifetime.
            counts.DescriptorsBefore = OpenDescriptors();
        }
        // A zombie is a launcher that ended and was not reaped within the grace time.
        if (!Within(kGrace, [&] {
                return CountProcesses([](char state, int parent, const std::string&) {
                           return state == 'Z' && parent == getpid();
                       }) == 0;
            })) {
            ++counts.ZombiesSeen;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // Whatever still runs with the scratch folder in its command line leaked.
    const std::string folder = scratch.string();
    counts.ProcessesLeaked += CountProcesses([&](char state, int parent, const std::string& line) {
        return state != 'Z' && (parent == getpid() || line.find(folder) != std::string::npos);
    });
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(scratch)) {
        ++counts.InfoFilesLeft;
    }
    AutoLaunch::FinalizeAutoLaunch();
    counts.DescriptorsAfter = OpenDescriptors();
    fs::remove_all(scratch);

    std::printf("manager: %ld start/stop cycles in %.1f s, %ld signals sent\n", counts.Cycles,
                seconds, counts.SignalsSent);
    std::printf("  %-34s %ld\n", "failed starts", counts.FailedStarts);
    std::printf("  %-34s %ld\n", "processes leaked", counts.ProcessesLeaked);
    std::printf("  %-34s %ld\n", "zombies seen", counts.ZombiesSeen);
    std::printf("  %-34s %ld\n", "signals to a process id <= 0", counts.SignalsToPidZeroOrBelow);
    std::printf("  %-34s %ld\n", "info files left behind", counts.InfoFilesLeft);
    std::printf("  %-34s %ld / %ld\n", "descriptors after cycle 1 / at end",
                counts.DescriptorsBefore, counts.DescriptorsAfter);
    const bool clean = counts.FailedStarts == 0 && counts.ProcessesLeaked == 0 &&
                       counts.ZombiesSeen == 0 && counts.SignalsToPidZeroOrBelow == 0 &&
                       counts.InfoFilesLeft == 0 &&
                       counts.DescriptorsBefore == counts.DescriptorsAfter;
    return clean ? 0 : 1;
}
