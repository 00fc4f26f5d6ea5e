// TarvikServer Manager in a tint2 tray on a private Xvfb (bench/shell/tray_panel.sh):
//   StartupUntilEmbedded  from the start of the program until its icon is embedded in the tray,
//                         paired with a minimal Qt tray program in the same run (goal: ratio
//                         <= 1.5)
//   IdleResidentMemory    resident memory with five servers registered, idle (goal <= 40 MB)
//   IdleCpu               the manager's CPU time over 60 idle seconds with five servers, two of
//                         them running (goal <= 0.1 s)
// Needs TOOLS_BIN_DIR, TOOLS_SYSROOT_DIR and TOOLS_SOURCE_DIR (bench/run.sh sets them).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PairedTiming.h"
#include "posix/posix.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWaitLimit = std::chrono::seconds(30);

std::string RequiredEnv(const char* Name) {
    const char* value = std::getenv(Name);
    if (value == nullptr || *value == '\0') {
        throw std::runtime_error(std::string(Name) + " is not set (run bench/run.sh)");
    }
    return value;
}

std::filesystem::path HelperPath(const std::string& Name) {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
           "bench-helpers" / Name;
}

// A child process with its standard output on a pipe; ended (SIGTERM) and reaped with the object.
class TChild {
  public:
    explicit TChild(const std::vector<std::string>& Argv) : FProgram(Argv.front()) {
        int out[2];
        if (pipe(out) != 0) {
            throw std::runtime_error("pipe failed");
        }
        std::vector<char*> args;
        for (const std::string& arg : Argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        FPid = fork();
        if (FPid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execv(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        FOut = fdopen(out[0], "r");
    }
    ~TChild() {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
        }
        if (FOut != nullptr) {
            fclose(FOut);
        }
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    pid_t Pid() const { return FPid; }
    std::string ReadLine() {
        char line[256] = "";
        if (std::fgets(line, sizeof line, FOut) == nullptr) {
            throw std::runtime_error(FProgram + " ended before it said anything");
        }
        std::string text = line;
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text;
    }

  private:
    std::string FProgram;
    pid_t FPid = -1;
    FILE* FOut = nullptr;
};

// Windows of the X server: whether a program's window is shown inside another (the tray).
class TDisplay {
  public:
    TDisplay() : FConnection(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(FConnection) != 0) {
            throw std::runtime_error("cannot connect to the X server");
        }
        FRoot = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data->root;
    }
    ~TDisplay() { xcb_disconnect(FConnection); }
    TDisplay(const TDisplay&) = delete;
    TDisplay& operator=(const TDisplay&) = delete;

    // A viewable window of this class whose parent is not the root: the tray has embedded it.
    bool Embedded(const std::string& Class) { return FindEmbedded(FRoot, Class); }

  private:
    bool FindEmbedded(xcb_window_t Parent, const std::string& Class) {
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(FConnection, xcb_query_tree(FConnection, Parent), nullptr);
        if (tree == nullptr) {
            return false;
        }
        const xcb_window_t* children = xcb_query_tree_children(tree);
        const int count = xcb_query_tree_children_length(tree);
        bool found = false;
        for (int i = 0; i < count && !found; ++i) {
            found = (Parent != FRoot && IsViewableOfClass(children[i], Class)) ||
                    FindEmbedded(children[i], Class);
        }
        free(tree);
        return found;
    }

    bool IsViewableOfClass(xcb_window_t Window, const std::string& Class) {
        xcb_get_property_reply_t* property = xcb_get_property_reply(
            FConnection,
            xcb_get_property(FConnection, 0, Window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64),
            nullptr);
        if (property == nullptr) {
            return false;
        }
        const std::string classes(static_cast<const char*>(xcb_get_property_value(property)),
                                  xcb_get_property_value_length(property));
        free(property);
        if (classes.compare(0, Class.size() + 1, Class + '\0') != 0) {
            return false;
        }
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            FConnection, xcb_get_window_attributes(FConnection, Window), nullptr);
        const bool viewable =
            attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attributes);
        return viewable;
    }

    xcb_connection_t* FConnection;
    xcb_window_t FRoot = 0;
};

template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
    const auto end = Clock::now() + kWaitLimit;
    while (!condition()) {
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(poll);
    }
    return true;
}

// The tray panel and the environment every program here starts with.
class TSession {
  public:
    TSession()
        : FPanel({RequiredEnv("TOOLS_SOURCE_DIR") + "/bench/shell/tray_panel.sh"}),
          FWork(std::filesystem::temp_directory_path() /
                ("shell_bench." + std::to_string(getpid()))) {
        std::filesystem::create_directories(FWork / "home");
        std::filesystem::create_directories(FWork / "runtime");
        std::filesystem::permissions(FWork / "runtime", std::filesystem::perms::owner_all);
        setenv("DISPLAY", FPanel.ReadLine().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // No session bus: the icon goes into the XEmbed tray of tint2.
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (FWork / "no-bus").string()).c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (FWork / "runtime").c_str(), 1);
        setenv("HOME", (FWork / "home").c_str(), 1);
        setenv("TARVIK_SYSROOT", RequiredEnv("TOOLS_SYSROOT_DIR").c_str(), 1);
        FDisplay = std::make_unique<TDisplay>();
    }
    ~TSession() {
        FDisplay.reset();
        std::error_code ignored;
        std::filesystem::remove_all(FWork, ignored);
    }

    TDisplay& Display() { return *FDisplay; }

  private:
    TChild FPanel;
    std::filesystem::path FWork;
    std::unique_ptr<TDisplay> FDisplay;
};

TSession& Session() {
    static TSession session;
    return session;
}

// Seconds from the start of the program until its icon is embedded; the program is then ended
// and the tray given back its empty state.
double SecondsUntilEmbedded(const std::string& Program, const std::string& Class) {
    TDisplay& display = Session().Display();
    double seconds = 0;
    {
        const auto begin = Clock::now();
        TChild child({Program});
        if (!WaitUntil([&] { return display.Embedded(Class); })) {
            throw std::runtime_error(Program + " did not show its icon");
        }
        seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    }
    WaitUntil([&] { return !display.Embedded(Class); });
    return seconds;
}

// A benchmark that cannot run here (no Xvfb or tint2, a program that does not come up) is
// reported with the reason instead of ending the run.
template <void (*Body)(benchmark::State&)>
void Guarded(benchmark::State& state) {
    try {
        Body(state);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void StartupUntilEmbedded(benchmark::State& state) {
    const std::string manager = RequiredEnv("TOOLS_BIN_DIR") + "/TarvikServerManager";
    const std::string minimal = HelperPath("shell_minimal_tray");
    bench::RunPaired(
        state,
        {.Subject = "manager_ms",
         .Baseline = "minimal_tray_ms",
         .Scale = 1000,
         .SubjectIsIterationTime = true,
         .Row = "TarvikServerManager start-up until its icon is in the tray, vs a minimal Qt tray "
                "program",
         .Unit = "ms",
         .Goal = bench::RatioAtMost(1.5)},
        [&] { return SecondsUntilEmbedded(manager, "TarvikServerManager"); },
        [&] { return SecondsUntilEmbedded(minimal, "shell_minimal_tray"); });
}
BENCHMARK(Guarded<StartupUntilEmbedded>)
    ->Name("StartupUntilEmbedded")
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A program with its icon in the tray, past its start-up work. The probe says "ready" first,
// once its servers are up.
std::unique_ptr<TChild> StartInTray(const std::vector<std::string>& Argv, bool SaysReady) {
    auto child = std::make_unique<TChild>(Argv);
    const std::string name = std::filesystem::path(Argv.front()).filename();
    if ((SaysReady && child->ReadLine() != "ready") ||
        !WaitUntil([&name] { return Session().Display().Embedded(name); })) {
        throw std::runtime_error(name + " did not come up");
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return child;
}

std::unique_ptr<TChild> StartProbe(int Servers, int Running) {
    return StartInTray(
        {HelperPath("shell_manager_probe"), std::to_string(Servers), std::to_string(Running)},
        true);
}

std::unique_ptr<TChild> StartMinimalTray() {
    return StartInTray({HelperPath("shell_minimal_tray")}, false);
}

std::string ProcField(pid_t Pid, const char* File, const std::string& Key) {
    std::istringstream in(posix::ReadProcFile(Pid, File).value_or(""));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(Key, 0) == 0) {
            return line.substr(Key.size());
        }
    }
    return "";
}

// All threads of the process, to the nanosecond (the scheduler's own account, not clock ticks).
double CpuSeconds(pid_t Pid) {
    clockid_t clock = 0;
    timespec used{};
    if (clock_getcpuclockid(Pid, &clock) != 0 || clock_gettime(clock, &used) != 0) {
        throw std::runtime_error("cannot read the CPU time of process " + std::to_string(Pid));
    }
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

double ResidentMegabytes(pid_t Pid) {
    return std::stod(ProcField(Pid, "status", "VmRSS:")) / 1024.0;
}

void IdleResidentMemory(benchmark::State& state) {
    for (auto _ : state) {
        const double manager = ResidentMegabytes(StartProbe(5, 0)->Pid());
        const double minimal = ResidentMegabytes(StartMinimalTray()->Pid());
        state.counters["manager_MB"] = manager;
        state.counters["minimal_tray_MB"] = minimal;
        bench::ReportRow({.What = "TarvikServerManager resident memory, five servers registered, "
                                  "idle, vs a minimal Qt tray program",
                          .Subject = manager,
                          .Baseline = minimal,
                          .Unit = "MB",
                          .Goal = bench::SubjectAtMost(40)});
    }
}
BENCHMARK(Guarded<IdleResidentMemory>)
    ->Name("IdleResidentMemory")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Both programs sit in the tray over the same minute.
void IdleCpu(benchmark::State& state) {
    for (auto _ : state) {
        auto probe = StartProbe(5, 2);
        auto minimal = StartMinimalTray();
        const double managerBefore = CpuSeconds(probe->Pid());
        const double minimalBefore = CpuSeconds(minimal->Pid());
        std::this_thread::sleep_for(std::chrono::seconds(60));
        const double manager = CpuSeconds(probe->Pid()) - managerBefore;
        const double baseline = CpuSeconds(minimal->Pid()) - minimalBefore;
        state.counters["manager_cpu_s"] = manager;
        state.counters["minimal_tray_cpu_s"] = baseline;
        bench::ReportRow({.What = "TarvikServerManager CPU time over 60 idle seconds, five servers "
                                  "(two running), vs a minimal Qt tray program",
                          .Subject = manager,
                          .Baseline = baseline,
                          .Unit = "s",
                          .Goal = bench::SubjectAtMost(0.1)});
    }
}
BENCHMARK(Guarded<IdleCpu>)->Name("IdleCpu")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
