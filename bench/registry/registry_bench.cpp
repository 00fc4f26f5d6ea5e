// How quickly Start notices a server's info file, against the plain 20 ms poll, and what one
// IsBusy that reads an info file costs.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AutoLaunch.h"
#include "AutoLaunchTesting.h"
#include "PairedTiming.h"
#include "PathUtils.h"

namespace {

constexpr int kStarts = 50;

// mkdtemp replaces the XXXXXX in place, so the pattern itself holds the path of the new folder on
// return. The caller has to delete the folder.
std::string MakeTempDir() {
    std::string pattern = "/tmp/registry-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

// Returns the stamp the launcher wrote, or -1 when the file is missing or has no such line. The 12
// is the length of "appeared_ns=", so "appeared_ns=5000" gives 5000.
long long ReadAppearedNs(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind("appeared_ns=", 0) == 0) {
            return std::stoll(line.substr(12));
        }
    }
    return -1;
}

// MeasureStarts fills these by position, so the order of the fields must match its return
// statement.
struct Latencies {
    double MedianMs = 0;
    double P90Ms = 0;
    double MaxMs = 0;
};

// Milliseconds from each info file's appearance to Start returning, over kStarts starts.
Latencies MeasureStarts(bool wakeOnFolderChange) {
    AutoLaunch::testing::SetWakeOnFolderChange(wakeOnFolderChange);
    AutoLaunch::testing::SetInstallDirOverride(REGISTRY_BENCH_LAUNCHER_DIR);
    const std::string scratch = MakeTempDir();
    AutoLaunch::TAutoLaunchTarvikServer record;
    record.SetName("Bench");
    record.SetLauncher("registry_bench_launcher");
    record.SetScratchDir(scratch);
    // Formed once for all starts: each info file appears under this same path, because the record
    // and its id are reused.
    const std::string path = AutoLaunch::FormAutoLaunchPath(scratch, record.GetAutoLaunchId());
    std::vector<double> latencies;
    for (int i = 0; i < kStarts; ++i) {
        if (!record.Start()) {
            throw std::runtime_error(record.GetLastError());
        }
        // The launcher stamps the file with CLOCK_MONOTONIC, so the difference has meaning only
        // while steady_clock reads that same clock. The time is taken before the file is opened,
        // which keeps the parsing out of the latency.
        const long long returned = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count();
        latencies.push_back(static_cast<double>(returned - ReadAppearedNs(path)) / 1e6);
        // The next start uses the same path, so the old file has to go first; otherwise it would
        // already be there before the launcher writes.
        std::filesystem::remove(path);
    }
    std::filesystem::remove_all(scratch);
    // The setting outlives this function, so it goes back to true for whatever runs next.
    AutoLaunch::testing::SetWakeOnFolderChange(true);
    std::sort(latencies.begin(), latencies.end());
    // With 50 sorted values the median is index 25, the upper of the two middle ones, and the 90th
    // percentile is index 450 / 10 = 45, the 46th smallest. An empty vector would be indexed out
    // of range, so kStarts must stay above zero.
    return {latencies[latencies.size() / 2], latencies[latencies.size() * 9 / 10],
            latencies.back()};
}

void BM_StartNoticesInfoFile(benchmark::State& state) {
    Latencies woken;
    Latencies polled;
    for (auto _ : state) {
        woken = MeasureStarts(true);
        polled = MeasureStarts(false);
    }
    state.counters["median_ms"] = woken.MedianMs;
    state.counters["p90_ms"] = woken.P90Ms;
    state.counters["max_ms"] = woken.MaxMs;
    state.counters["poll20_median_ms"] = polled.MedianMs;
    state.counters["poll20_p90_ms"] = polled.P90Ms;
    // Below 1 means that waking on the folder change beats the poll: 5 ms against 10 ms gives 0.5.
    state.counters["median_ratio"] = woken.MedianMs / polled.MedianMs;
    bench::ReportRow({.What = "Start notices the info file (median of 50) vs the 20 ms poll",
                      .Subject = woken.MedianMs,
                      .Baseline = polled.MedianMs,
                      .Unit = "ms",
                      .Goal = bench::SubjectAtMost(15)});
}
// One iteration already makes 100 starts, 50 in each mode, and a further one would overwrite the
// results of the one before.
BENCHMARK(BM_StartNoticesInfoFile)->Iterations(1)->Unit(benchmark::kMillisecond);

// IsBusy while the pid is unknown reads and parses the whole info file each time.
void BM_IsBusyReadsInfoFile(benchmark::State& state) {
    const std::string scratch = MakeTempDir();
    AutoLaunch::TAutoLaunchTarvikServer record;
    record.SetScratchDir(scratch);
    {
        std::ofstream file(AutoLaunch::FormAutoLaunchPath(scratch, record.GetAutoLaunchId()));
        file << "ppid=4194347\nversion=18.0.0\n"
                "ipaddress=192.168.1.20,10.0.0.5,fe80::1c2b:3aff:fe4d:5e6f\n"
                "passkey=Zq8XbT2mK9vLp4Rw\n";
    }
    // The stream's scope has ended by now, so the whole text is flushed to disk before the first
    // read.
    for (auto _ : state) {
        benchmark::DoNotOptimize(record.IsBusy());
    }
    std::filesystem::remove_all(scratch);
}
BENCHMARK(BM_IsBusyReadsInfoFile);

// Baseline: the stat that tells whether the file exists, which every poll makes.
void BM_InfoFileExistsCheck(benchmark::State& state) {
    const std::string scratch = MakeTempDir();
    AutoLaunch::TAutoLaunchTarvikServer record;
    record.SetScratchDir(scratch);
    const std::string path = AutoLaunch::FormAutoLaunchPath(scratch, record.GetAutoLaunchId());
    { std::ofstream file(path); }
    // The file is left empty, since the loop asks only whether it exists.
    for (auto _ : state) {
        benchmark::DoNotOptimize(PathUtils::FileExists(path));
    }
    std::filesystem::remove_all(scratch);
}
BENCHMARK(BM_InfoFileExistsCheck);

}  // namespace

BENCHMARK_MAIN();
