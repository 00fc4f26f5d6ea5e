// Times a subject against its baseline in the same run: each iteration measures both, in turns
// of order so that both see the same machine load, and the medians and the median of the
// per-round ratios are reported as counters. A benchmark with a row name also adds a row to the
// one table that bench/run.sh prints (see bench/README.md).
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// What a row of the table must reach: the ratio subject / baseline, or the subject's own figure
// (in the row's unit), at most Limit.
struct RowGoal {
    enum class Kind { None, RatioAtMost, SubjectAtMost };
    Kind On = Kind::None;
    double Limit = 0;
};
inline RowGoal RatioAtMost(double limit) {
    return {RowGoal::Kind::RatioAtMost, limit};
}
inline RowGoal SubjectAtMost(double limit) {
    return {RowGoal::Kind::SubjectAtMost, limit};
}

struct TableRow {
    std::string What;     // what was measured, against which baseline
    double Subject = 0;   // median, in Unit
    double Baseline = 0;  // median of the baseline timed in the same run, in Unit; 0: none
    std::string Unit = {};
    RowGoal Goal = {};
    double Ratio = 0;  // when the ratio is not Subject / Baseline, e.g. a median of ratios

    double RatioOrQuotient() const { return Ratio != 0 ? Ratio : Subject / Baseline; }
};

// Three significant digits, without an exponent for figures up to the thousands.
inline std::string Figure(double value, const std::string& unit) {
    char text[64];
    const int decimals = value >= 100 ? 0 : value >= 10 ? 1 : 2;
    std::snprintf(text, sizeof text, value >= 1 ? "%.*f %s" : "%.*g %s", value >= 1 ? decimals : 3,
                  value, unit.c_str());
    return text;
}

// "met", "missed", or "-" without a goal.
inline std::string GoalResult(const TableRow& row) {
    const double ratio = row.RatioOrQuotient();
    switch (row.Goal.On) {
        case RowGoal::Kind::RatioAtMost:
            return ratio <= row.Goal.Limit ? "met" : "missed";
        case RowGoal::Kind::SubjectAtMost:
            return row.Subject <= row.Goal.Limit ? "met" : "missed";
        case RowGoal::Kind::None:
            break;
    }
    return "-";
}

inline std::string GoalText(const TableRow& row) {
    char text[64] = "-";
    if (row.Goal.On == RowGoal::Kind::RatioAtMost) {
        std::snprintf(text, sizeof text, "<= %gx", row.Goal.Limit);
    } else if (row.Goal.On == RowGoal::Kind::SubjectAtMost) {
        std::snprintf(text, sizeof text, "<= %g %s", row.Goal.Limit, row.Unit.c_str());
    }
    return text;
}

// Appends the row to the file that BENCH_TABLE names, if any, as one tab-separated line: what,
// subject, baseline, ratio, goal, result. Google Benchmark may call a benchmark several times
// while it settles its iteration count; bench/run.sh keeps the last row of each name.
inline void ReportRow(const TableRow& row) {
    const char* table = std::getenv("BENCH_TABLE");
    if (table == nullptr || *table == '\0') {
        return;
    }
    // A figure without a baseline shows "-" for baseline and ratio.
    const bool paired = row.Baseline > 0;
    const std::string line = row.What + "\t" + Figure(row.Subject, row.Unit) + "\t" +
                             (paired ? Figure(row.Baseline, row.Unit) : "-") + "\t" +
                             (paired ? Figure(row.RatioOrQuotient(), "x") : "-") + "\t" +
                             GoalText(row) + "\t" + GoalResult(row) + "\n";
    const int fd = open(table, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            std::perror(table);
        }
        close(fd);
    }
}

inline double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

template <typename Work>
double SecondsOf(Work&& work) {
    const auto begin = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Nanoseconds per call over one batch of `batch` calls.
template <typename Call>
double BatchNsPerCall(int batch, Call&& call) {
    return SecondsOf([&] {
               for (int i = 0; i < batch; ++i) {
                   call();
               }
           }) *
           1e9 / batch;
}

struct PairedCounters {
    std::string Subject;                  // counter name of the subject's median
    std::string Baseline;                 // counter name of the baseline's median
    double Scale = 1;                     // applied to both medians
    bool SubjectIsIterationTime = false;  // with UseManualTime(); measures are seconds then
    std::string Row = {};                 // name of the benchmark's row in the table; empty: no row
    std::string Unit = {};                // of the scaled medians, for the row
    RowGoal Goal = {};                    // also reported as the counter "goal_met"
};

// `measureSubject` and `measureBaseline` each run one round and return its cost. Returns the
// median ratio subject / baseline, also reported as the counter "ratio".
template <typename MeasureSubject, typename MeasureBaseline>
double RunPaired(benchmark::State& state, const PairedCounters& names,
                 MeasureSubject&& measureSubject, MeasureBaseline&& measureBaseline) {
    std::vector<double> subject;
    std::vector<double> baseline;
    std::vector<double> ratios;
    bool subjectFirst = true;
    for (auto _ : state) {
        double subjectCost = 0;
        double baselineCost = 0;
        if (subjectFirst) {
            subjectCost = measureSubject();
            baselineCost = measureBaseline();
        } else {
            baselineCost = measureBaseline();
            subjectCost = measureSubject();
        }
        subjectFirst = !subjectFirst;
        if (names.SubjectIsIterationTime) {
            state.SetIterationTime(subjectCost);
        }
        subject.push_back(subjectCost);
        baseline.push_back(baselineCost);
        ratios.push_back(subjectCost / baselineCost);
    }
    const double ratio = Median(ratios);
    state.counters[names.Subject] = names.Scale * Median(subject);
    state.counters[names.Baseline] = names.Scale * Median(baseline);
    state.counters["ratio"] = ratio;
    if (!names.Row.empty()) {
        const TableRow row{names.Row,
                           names.Scale * Median(subject),
                           names.Scale * Median(baseline),
                           names.Unit,
                           names.Goal,
                           ratio};
        ReportRow(row);
        if (names.Goal.On != RowGoal::Kind::None) {
            state.counters["goal_met"] = GoalResult(row) == "met" ? 1 : 0;
        }
    }
    return ratio;
}

}  // namespace bench
