// A cached objc_msgSend against a C++ virtual call (goal: at most 3x the virtual call).
// BM_MsgSendVsVirtual times both in alternating batches within the same run and reports the
// median cost per call of each and the median of the per-round ratios.
#include <benchmark/benchmark.h>
#include <objcrt/runtime.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

#include "adder.h"

namespace {

long add_one(id, SEL, long value) {
    return value + 1;
}

using AddOneSend = long (*)(id, SEL, long);

Class BenchTargetClass() {
    Class cls = objc_getClass("BenchTarget");
    if (cls == Nil) {
        cls = objc_allocateClassPair(objc_getClass("NSObject"), "BenchTarget", 0);
        class_addMethod(cls, sel_registerName("addOne:"),
                        reinterpret_cast<IMP>(reinterpret_cast<void (*)()>(add_one)), "q24@0:8q16");
        objc_registerClassPair(cls);
    }
    return cls;
}

void BM_MsgSendCached(benchmark::State& state) {
    id target = class_createInstance(BenchTargetClass(), 0);
    SEL sel = sel_registerName("addOne:");
    auto send = reinterpret_cast<AddOneSend>(objc_msgSend);
    long value = send(target, sel, 0);  // fills the cache
    for (auto _ : state) {
        benchmark::DoNotOptimize(target);
        value = send(target, sel, value);
    }
    benchmark::DoNotOptimize(value);
    object_dispose(target);
}
BENCHMARK(BM_MsgSendCached);

void BM_VirtualCall(benchmark::State& state) {
    std::unique_ptr<Adder> adder = MakeAdder();
    Adder* target = adder.get();
    long value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(target);  // keeps the call virtual
        value = target->AddOne(value);
    }
    benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_VirtualCall);

void BM_MsgSendNil(benchmark::State& state) {
    auto send = reinterpret_cast<AddOneSend>(objc_msgSend);
    SEL sel = sel_registerName("addOne:");
    id target = nil;
    long value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(target);
        value += send(target, sel, value);
    }
    benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_MsgSendNil);

constexpr int kBatch = 4096;

// Nanoseconds per call over one batch of kBatch calls.
template <typename Call>
double BatchNsPerCall(Call&& call) {
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) {
        call();
    }
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - begin).count() / kBatch;
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Each iteration is one round: a batch of cached sends and a batch of virtual calls, in turns
// of order, so that both see the same machine load.
void BM_MsgSendVsVirtual(benchmark::State& state) {
    id object = class_createInstance(BenchTargetClass(), 0);
    SEL sel = sel_registerName("addOne:");
    auto send = reinterpret_cast<AddOneSend>(objc_msgSend);
    std::unique_ptr<Adder> adder = MakeAdder();
    Adder* virtual_target = adder.get();
    long value = send(object, sel, 0);  // fills the cache
    auto send_call = [&] {
        benchmark::DoNotOptimize(object);
        value = send(object, sel, value);
    };
    auto virtual_call = [&] {
        benchmark::DoNotOptimize(virtual_target);  // keeps the call virtual
        value = virtual_target->AddOne(value);
    };
    std::vector<double> send_ns;
    std::vector<double> virtual_ns;
    std::vector<double> ratios;
    bool send_first = true;
    for (auto _ : state) {
        double send_batch = 0;
        double virtual_batch = 0;
        if (send_first) {
            send_batch = BatchNsPerCall(send_call);
            virtual_batch = BatchNsPerCall(virtual_call);
        } else {
            virtual_batch = BatchNsPerCall(virtual_call);
            send_batch = BatchNsPerCall(send_call);
        }
        send_first = !send_first;
        send_ns.push_back(send_batch);
        virtual_ns.push_back(virtual_batch);
        ratios.push_back(send_batch / virtual_batch);
    }
    benchmark::DoNotOptimize(value);
    object_dispose(object);
    state.counters["msgsend_ns"] = Median(send_ns);
    state.counters["virtual_ns"] = Median(virtual_ns);
    state.counters["ratio"] = Median(ratios);
    state.counters["goal_met"] = Median(ratios) <= 3.0 ? 1 : 0;
}
BENCHMARK(BM_MsgSendVsVirtual)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
