// quillrun's app scenarios as a caller sees them, each against its plain baseline timed in the
// same rounds: -i of a 100 MB bundle against cp -R (goal <= 1.0), -u against rm -rf (<= 1.1),
// -l of 1,000 installed apps against parsing their 1,000 Info.plist files in a loop (<= 2),
// -q -r until the pid line against starting the installed app as the framework does (<= 5), and
// "stop" on standard input until the app has ended (median <= 15 ms).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "PairedTiming.h"
#include "posix/posix.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

fs::path FromEnv(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? fs::path(value) : fs::path(fallback);
}

fs::path Quillrun() {
    return FromEnv("TOOLS_BIN_DIR", QUILLRUN_BENCH_BIN_DIR) / "quillrun";
}

const fs::path kSample = QUILLRUN_SAMPLE_BUNDLE;
constexpr char kSampleId[] = QUILLRUN_SAMPLE_ID;

// A running child with its standard input and output as pipes.
struct Child {
    pid_t pid = -1;
    int in = -1;   // its standard input
    int out = -1;  // its standard output
};

Child Spawn(const std::vector<std::string>& args, const fs::path& home) {
    std::vector<std::string> env_texts;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        env_texts.emplace_back(*entry);
    }
    env_texts.push_back("QUILLRUN_SYSROOT=" +
                        FromEnv("TOOLS_SYSROOT_DIR", QUILLRUN_BENCH_SYSROOT).string());
    env_texts.push_back("CFFIXED_USER_HOME=" + home.string());
    std::vector<char*> envp;
    for (std::string& text : env_texts) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    Child child;
    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        throw std::runtime_error("cannot start " + args[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    child.in = in[1];
    child.out = out[0];
    return child;
}

// Reads the child's output until it ends, then reaps it.
int Finish(Child& child) {
    char chunk[65536];
    while (read(child.out, chunk, sizeof chunk) > 0) {
    }
    close(child.out);
    close(child.in);
    int status = 0;
    waitpid(child.pid, &status, 0);
    return status;
}

double SecondsToRun(const std::vector<std::string>& args, const fs::path& home) {
    return bench::SecondsOf([&] {
        Child child = Spawn(args, home);
        if (Finish(child) != 0) {
            throw std::runtime_error(args[0] + " " + args[1] + " failed");
        }
    });
}

fs::path Applications(const fs::path& home) {
    return home / "Library/Application Support/iPhone Simulator/7.0/Applications";
}

// 100 MB in 6,400 files of 16 KB in 80 folders, as a bundle full of images would have them,
// plus the sample's Info.plist and executable.
fs::path MakeLargeBundle(const fs::path& folder) {
    const fs::path bundle = folder / "Large.app";
    fs::copy(kSample, bundle, fs::copy_options::recursive);
    const std::string content(16 * 1024, 'q');
    for (int dir = 0; dir < 80; ++dir) {
        const fs::path sub = bundle / ("Assets" + std::to_string(dir));
        fs::create_directories(sub);
        for (int file = 0; file < 80; ++file) {
            std::ofstream(sub / ("asset" + std::to_string(file) + ".bin")) << content;
        }
    }
    return bundle;
}

void RemoveEntries(const fs::path& home) {
    for (const auto& entry : fs::directory_iterator(Applications(home))) {
        fs::remove_all(entry.path());
    }
}

void BM_InstallAgainstCopy(benchmark::State& state) {
    TempDir dir{"quillrun-bench"};
    const fs::path bundle = MakeLargeBundle(dir.path());
    const fs::path home = dir / "home";
    fs::create_directories(Applications(home));
    const fs::path copies = dir / "copies";
    fs::create_directories(copies);
    bench::RunPaired(
        state,
        {.Subject = "install_ms",
         .Baseline = "cp_R_ms",
         .Scale = 1e3,
         .Row = "quillrun -i of a 100 MB bundle vs cp -R",
         .Unit = "ms",
         .Goal = bench::RatioAtMost(1.0)},
        [&] {
            const double seconds = SecondsToRun({Quillrun(), "-q", "-i", bundle}, home);
            RemoveEntries(home);
            return seconds;
        },
        [&] {
            const double seconds =
                SecondsToRun({"/bin/cp", "-R", bundle.string(), (copies / "Large.app")}, home);
            fs::remove_all(copies / "Large.app");
            return seconds;
        });
}

void BM_UninstallAgainstRemove(benchmark::State& state) {
    TempDir dir{"quillrun-bench"};
    const fs::path bundle = MakeLargeBundle(dir.path());
    const fs::path home = dir / "home";
    fs::create_directories(Applications(home));
    const fs::path entry = Applications(home) / "00000000-0000-0000-0000-000000000000";
    const fs::path other = dir / "other";
    bench::RunPaired(
        state,
        {.Subject = "uninstall_ms",
         .Baseline = "rm_rf_ms",
         .Scale = 1e3,
         .Row = "quillrun -u of a 100 MB bundle vs rm -rf",
         .Unit = "ms",
         .Goal = bench::RatioAtMost(1.1)},
        [&] {
            fs::create_directories(entry);
            fs::copy(bundle, entry / "Large.app", fs::copy_options::recursive);
            return SecondsToRun({Quillrun(), "-q", "-u", kSampleId}, home);
        },
        [&] {
            fs::copy(bundle, other, fs::copy_options::recursive);
            return SecondsToRun({"/bin/rm", "-rf", other.string()}, home);
        });
}

// The Info.plist files of `count` installed apps.
std::vector<fs::path> InstallMany(const fs::path& home, int count) {
    std::vector<fs::path> plists;
    const std::string info = test_support::ReadFile(kSample / "Info.plist");
    for (int i = 0; i < count; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "%08X-0000-0000-0000-000000000000", i);
        const fs::path app = Applications(home) / name / ("App" + std::to_string(i) + ".app");
        test_support::WriteFile(app / "Info.plist", info);
        plists.push_back(app / "Info.plist");
    }
    return plists;
}

void BM_ListAgainstParsing(benchmark::State& state) {
    TempDir dir{"quillrun-bench"};
    const fs::path home = dir / "home";
    const std::vector<fs::path> plists = InstallMany(home, 1000);
    bench::RunPaired(
        state,
        {.Subject = "list_ms",
         .Baseline = "parse_ms",
         .Scale = 1e3,
         .Row = "quillrun -l of 1,000 apps vs parsing their Info.plist files",
         .Unit = "ms",
         .Goal = bench::RatioAtMost(2)},
        [&] {
            return SecondsToRun({Quillrun(), "-q", "-l"}, home);
        },
        [&] {
            return bench::SecondsOf([&] {
                for (const fs::path& path : plists) {
                    const std::string data = test_support::ReadFile(path);
                    plist_t root = nullptr;
                    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
                    plist_t id = plist_dict_get_item(root, "CFBundleIdentifier");
                    benchmark::DoNotOptimize(id);
                    plist_free(root);
                }
            });
        });
}

// Reads the child's output until a line starts with `prefix`; false at its end.
bool ReadUntilLine(int fd, const std::string& prefix, std::string* line) {
    std::string buffer;
    char c;
    while (read(fd, &c, 1) == 1) {
        if (c != '\n') {
            buffer += c;
            continue;
        }
        if (buffer.rfind(prefix, 0) == 0) {
            *line = buffer;
            return true;
        }
        buffer.clear();
    }
    return false;
}

// A run of the sample until quillrun prints its pid; the app's pid then.
pid_t StartRun(Child* child, const fs::path& home) {
    *child = Spawn({Quillrun(), "-q", "-r", kSample.string()}, home);
    std::string line;
    if (!ReadUntilLine(child->out, "pid=", &line)) {
        throw std::runtime_error("no pid line");
    }
    return std::atoi(line.c_str() + 4);
}

void StopRun(Child& child) {
    if (write(child.in, "stop 0\n", 7) != 7) {
        kill(child.pid, SIGKILL);
    }
    Finish(child);
}

// The installed copy's executable: the run before left exactly one copy.
fs::path InstalledSample(const fs::path& home) {
    for (const auto& entry : fs::directory_iterator(Applications(home))) {
        return entry.path() / kSample.filename() / "QuillrunSample";
    }
    throw std::runtime_error("no installed copy");
}

// The app started as the framework starts it, from the same installed copy: fork, a process group
// of its own, execve, and the wait until the execve succeeded (its close-on-exec pipe ends).
double FrameworkSpawnSeconds(const fs::path& executable) {
    const std::string program = executable.string();
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    const double seconds = bench::SecondsOf([&] {
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            execve(program.c_str(), argv, environ);
            _exit(127);
        }
        close(report[1]);
        char byte;
        while (read(report[0], &byte, 1) > 0) {
        }
        close(report[0]);
    });
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return seconds;
}

void BM_RunUntilPidAgainstForkExec(benchmark::State& state) {
    TempDir dir{"quillrun-bench"};
    Child first;
    StartRun(&first, dir.path());  // leaves the installed copy that the baseline starts
    StopRun(first);
    bench::RunPaired(
        state,
        {.Subject = "run_to_pid_ms",
         .Baseline = "fork_exec_ms",
         .Scale = 1e3,
         .Row = "quillrun -q -r until the pid= line vs fork+exec of the app",
         .Unit = "ms",
         .Goal = bench::RatioAtMost(5)},
        [&] {
            Child child;
            const double seconds = bench::SecondsOf([&] { StartRun(&child, dir.path()); });
            StopRun(child);
            return seconds;
        },
        [&] { return FrameworkSpawnSeconds(InstalledSample(dir.path())); });
}

// Waits until the process behind the pidfd has ended.
void WaitForEnd(int pidfd) {
    pollfd entry{pidfd, POLLIN, 0};
    while (poll(&entry, 1, -1) < 0) {
    }
}

void BM_StopUntilTheAppEnded(benchmark::State& state) {
    TempDir dir{"quillrun-bench"};
    std::vector<double> latencies;
    int round = 0;
    for (auto _ : state) {
        Child child;
        const pid_t app = StartRun(&child, dir.path());
        const posix::UniqueFd app_fd = posix::OpenPidFd(app);
        const int pidfd = app_fd.Get();
        // Time for the continued sample to put its SIGTERM handler in place; the odd steps
        // spread the writes over the phases of quillrun's 10 ms poll.
        const int step = round++;
        usleep(static_cast<useconds_t>((50 + 3 * (step % 4)) * 1000 + 700 * (step % 7)));
        pollfd alive{pidfd, POLLIN, 0};
        if (pidfd < 0 || poll(&alive, 1, 0) != 0) {
            throw std::runtime_error("the app is not running before the stop");
        }
        const double seconds = bench::SecondsOf([&] {
            if (write(child.in, "stop 1\n", 7) == 7 && pidfd >= 0) {
                WaitForEnd(pidfd);
            }
        });
        state.SetIterationTime(seconds);
        latencies.push_back(seconds);
        Finish(child);
    }
    state.counters["stop_median_ms"] = 1e3 * bench::Median(latencies);
    bench::ReportRow({.What = "\"stop\" on standard input until the app has ended (median)",
                      .Subject = 1e3 * bench::Median(latencies),
                      .Unit = "ms",
                      .Goal = bench::SubjectAtMost(15)});
}

}  // namespace

BENCHMARK(BM_InstallAgainstCopy)->Unit(benchmark::kMillisecond)->Iterations(12);
BENCHMARK(BM_UninstallAgainstRemove)->Unit(benchmark::kMillisecond)->Iterations(12);
BENCHMARK(BM_ListAgainstParsing)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_RunUntilPidAgainstForkExec)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_StopUntilTheAppEnded)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

BENCHMARK_MAIN();
