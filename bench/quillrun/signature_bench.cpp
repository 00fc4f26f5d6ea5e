// Cost of the binding's start-up checks: one signature text and one pattern check against an
// in-process stand-in runtime, next to a plain string comparison of the same texts as baseline,
// and the 37 checks of the client against the bundled framework.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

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
