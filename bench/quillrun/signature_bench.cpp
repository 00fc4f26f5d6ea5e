// Cost of the binding's start-up checks: one signature text and one pattern check against an
// in-process stand-in runtime, next to a plain string comparison of the same texts as baseline,
// and the 37 checks of the client against the bundled framework. The *VsBaseline benchmarks time
// a check and the baseline in alternating batches within the same run and report the median cost
// per call of both and the median of the per-round ratios.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "PairedTiming.h"
#include "iPhoneSimulator-wrapper.h"
#include "objc.h"

namespace {

const char* const kArguments[] = {"@", ":", "@", "d", "^@"};

Method GetInstanceMethod(Class, SEL) {
    return reinterpret_cast<Method>(1);
}
unsigned NumberOfArguments(Method) {
    return 5;
}
void ReturnType(Method, char* dst, size_t dst_len) {
    std::strncpy(dst, "c", dst_len);
}
void ArgumentType(Method, unsigned index, char* dst, size_t dst_len) {
    std::strncpy(dst, kArguments[index], dst_len);
}

objcLib FakeBinding() {
    objcLib lib{};
    lib.dl_syms[kSym_class_getInstanceMethod] = reinterpret_cast<void*>(&GetInstanceMethod);
    lib.dl_syms[kSym_method_getNumberOfArguments] = reinterpret_cast<void*>(&NumberOfArguments);
    lib.dl_syms[kSym_method_getReturnType] = reinterpret_cast<void*>(&ReturnType);
    lib.dl_syms[kSym_method_getArgumentType] = reinterpret_cast<void*>(&ArgumentType);
    return lib;
}

void BM_BaselineCompareText(benchmark::State& state) {
    char text[32] = "c(@,:,@,d,^@)";
    for (auto _ : state) {
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(std::strcmp(text, "c(@,:,@,d,^@)"));
    }
}
BENCHMARK(BM_BaselineCompareText);

void BM_GetMethodSignature(benchmark::State& state) {
    objcLib lib = FakeBinding();
    char text[32];
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetMethodSignature(&lib, nullptr, nullptr, text, sizeof text));
    }
}
BENCHMARK(BM_GetMethodSignature);

void BM_ValidateMethodSignature(benchmark::State& state) {
    objcLib lib = FakeBinding();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ValidateMethodSignature(&lib, nullptr, nullptr, "c(@,:,@,d,^@)"));
    }
}
BENCHMARK(BM_ValidateMethodSignature);

constexpr int kBatch = 16384;

// The check against a plain comparison of the same texts.
template <typename Check>
void RunAgainstBaseline(benchmark::State& state, std::string row, Check&& check) {
    char text[32] = "c(@,:,@,d,^@)";
    auto baseline = [&] {
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(std::strcmp(text, "c(@,:,@,d,^@)"));
    };
    bench::RunPaired(
        state,
        {.Subject = "check_ns", .Baseline = "baseline_ns", .Row = std::move(row), .Unit = "ns"},
        [&] { return bench::BatchNsPerCall(kBatch, check); },
        [&] { return bench::BatchNsPerCall(kBatch, baseline); });
}

void BM_GetMethodSignatureVsBaseline(benchmark::State& state) {
    objcLib lib = FakeBinding();
    char text[32];
    RunAgainstBaseline(state, "GetMethodSignature vs strcmp of the text", [&] {
        benchmark::DoNotOptimize(GetMethodSignature(&lib, nullptr, nullptr, text, sizeof text));
    });
}
BENCHMARK(BM_GetMethodSignatureVsBaseline)->Unit(benchmark::kMicrosecond);

void BM_ValidateMethodSignatureVsBaseline(benchmark::State& state) {
    objcLib lib = FakeBinding();
    RunAgainstBaseline(state, "ValidateMethodSignature vs strcmp of the text", [&] {
        benchmark::DoNotOptimize(ValidateMethodSignature(&lib, nullptr, nullptr, "c(@,:,@,d,^@)"));
    });
}
BENCHMARK(BM_ValidateMethodSignatureVsBaseline)->Unit(benchmark::kMicrosecond);

#ifdef FRAMEWORK_PATH
void BM_ValidateClientMethods(benchmark::State& state) {
    static SimulatorWrapper wrapper;
    static const bool bound = InitWrapper(&wrapper, FRAMEWORK_PATH);
    if (!bound) {
        state.SkipWithError("the framework cannot be bound");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            iPhoneSimulatorRemoteClient_CPP::ValidateClientMethods(&wrapper.client));
    }
}
BENCHMARK(BM_ValidateClientMethods);
#endif

}  // namespace

BENCHMARK_MAIN();
