// Times a subject against its baseline in the same run: each iteration measures both, in turns
// of order so that both see the same machine load, and the medians and the median of the
// per-round ratios are reported as counters.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace bench {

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
    return ratio;
}

}  // namespace bench
