// requestStartWithConfig: up to session:didStart:withError: for a tiny app, against a plain
// fork+exec of the same program (up to the moment its execve succeeded). Each session iteration
// also runs one plain fork+exec and reports the mean of both and their ratio (goal: <= 3), so the
// ratio compares runs under the same machine load.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "PairedTiming.h"
#include "framework_client.h"
#include "test_support.h"

namespace {

using simfw_test::LoadedRuntime;
using simfw_test::Runtime;
using Clock = std::chrono::steady_clock;

const char* const kApp = FRAMEWORK_BENCH_APP;

bool g_started = false;
bool g_ended = false;

void DidStart(id, SEL, id, BOOL, id) {
    g_started = true;
    LoadedRuntime().stop(LoadedRuntime().getMain());
}

void DidEnd(id, SEL, id, id) {
    g_ended = true;
    LoadedRuntime().stop(LoadedRuntime().getMain());
}

// fork, then execve of the app, timed until the execve succeeded (the close-on-exec pipe shuts).
double PlainForkExecSeconds() {
    char* const argv[] = {const_cast<char*>(kApp), nullptr};
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return -1;
    }
    auto begin = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execve(kApp, argv, environ);
        _exit(127);
    }
    close(report[1]);
    char byte;
    while (read(report[0], &byte, 1) > 0) {
    }
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    close(report[0]);
    if (pid < 0) {
        return -1;
    }
    waitpid(pid, nullptr, 0);
    return seconds;
}

id NewDelegate(const Runtime& rt) {
    simfw_test::MakeSessionDelegateClass(rt, "FrameworkBenchDelegate", &DidStart, &DidEnd);
    return rt.New("FrameworkBenchDelegate");
}

// state.range(0) != 0 changes the bundle before each start (every start copies it afresh).
void BM_SessionStartToDidStart(benchmark::State& state) {
    const Runtime& rt = LoadedRuntime();
    if (!rt.handle) {
        state.SkipWithError("cannot open the framework");
        return;
    }
    simfw_test::TempDir home{"simfw"};
    setenv("CFFIXED_USER_HOME", home.path().c_str(), 1);
    std::filesystem::path bundle = home.path() / "src/BenchApp.app";
    std::filesystem::create_directories(bundle);
    std::filesystem::copy_file(kApp, bundle / "BenchApp");
    simfw_test::WriteFile(bundle / "Info.plist",
                          simfw_test::XmlPlist({{"CFBundleExecutable", "BenchApp"},
                                                {"CFBundleIdentifier", "com.example.bench"}}));
    id delegate = NewDelegate(rt);
    id config = rt.NewSessionConfig(bundle.string());
    const bool changed = state.range(0) != 0;
    double framework_total = 0;
    double fork_exec_total = 0;
    int round = 0;
    for (auto _ : state) {
        // The baseline in the same iteration, so that both see the same machine load.
        fork_exec_total += PlainForkExecSeconds();
        if (changed) {
            simfw_test::WriteFile(bundle / "Resource.txt", std::to_string(++round));
        }
        id session = rt.New("DTiPhoneSimulatorSession");
        rt.Send<void>(session, "setDelegate:", delegate);
        g_started = g_ended = false;
        auto begin = Clock::now();
        id error = nil;
        if (!rt.Send<BOOL>(session, "requestStartWithConfig:timeout:error:", config, -1.0,
                           &error)) {
            state.SkipWithError("the start failed");
            break;
        }
        rt.RunUntil([] { return g_started; }, 10);
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        state.SetIterationTime(seconds);
        framework_total += seconds;
        rt.RunUntil([] { return g_ended; }, 10);
        rt.Send<void>(session, "release");
    }
    if (state.iterations() > 0 && fork_exec_total > 0) {
        state.counters["fork_exec_us"] = 1e6 * fork_exec_total / state.iterations();
        state.counters["ratio"] = framework_total / fork_exec_total;
        bench::ReportRow({.What = changed
                                      ? "App start via the framework, bundle changed, vs fork+exec"
                                      : "App start via the framework vs fork+exec",
                          .Subject = 1e3 * framework_total / state.iterations(),
                          .Baseline = 1e3 * fork_exec_total / state.iterations(),
                          .Unit = "ms",
                          .Goal = bench::RatioAtMost(3)});
    }
    rt.Send<void>(config, "release");
    rt.Send<void>(delegate, "release");
    unsetenv("CFFIXED_USER_HOME");
}
BENCHMARK(BM_SessionStartToDidStart)
    ->ArgName("changed_bundle")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_PlainForkExec(benchmark::State& state) {
    for (auto _ : state) {
        double seconds = PlainForkExecSeconds();
        if (seconds < 0) {
            state.SkipWithError("fork+exec failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_PlainForkExec)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
