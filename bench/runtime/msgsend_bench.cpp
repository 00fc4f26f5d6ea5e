// A cached objc_msgSend against a C++ virtual call (goal: at most 3x the virtual call).
// BM_MsgSendVsVirtual times both in alternating batches within the same run and reports the
// median cost per call of each and the median of the per-round ratios.
#include <benchmark/benchmark.h>
#include <objcrt/runtime.h>

#include <memory>

#include "PairedTiming.h"
#include "adder.h"

namespace {

// Written as a method implementation: the receiver and the selector come first, then the declared
// argument. AddOneSend has to keep the same shape.
long add_one(id, SEL, long value) {
    return value + 1;
}

using AddOneSend = long (*)(id, SEL, long);

// Several benchmarks call this in one process, so the class is built on the first call and found
// by name afterwards.
Class BenchTargetClass() {
    Class cls = objc_getClass("BenchTarget");
    if (cls == Nil) {
        cls = objc_allocateClassPair(objc_getClass("NSObject"), "BenchTarget", 0);
        // The type encoding has to agree with add_one: a 64-bit integer result, the receiver at
        // offset 0, the selector at 8 and the integer at 16, 24 bytes in all.
        class_addMethod(cls, sel_registerName("addOne:"),
                        reinterpret_cast<IMP>(reinterpret_cast<void (*)()>(add_one)), "q24@0:8q16");
        objc_registerClassPair(cls);
    }
    return cls;
}

void BM_MsgSendCached(benchmark::State& state) {
    id target = class_createInstance(BenchTargetClass(), 0);
    SEL sel = sel_registerName("addOne:");
    // objc_msgSend must be called through a pointer of the method's exact type, so that arguments
    // and result travel as add_one expects.
    auto send = reinterpret_cast<AddOneSend>(objc_msgSend);
    long value = send(target, sel, 0);  // fills the cache
    for (auto _ : state) {
        benchmark::DoNotOptimize(target);
        // Each result is the next argument, so the calls form a chain and cannot overlap; the
        // virtual call is timed the same way.
        value = send(target, sel, value);
    }
    benchmark::DoNotOptimize(value);
    // Nothing releases the instance automatically, so it is freed by hand once the loop is done.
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
        // A message to nil yields 0 for an integer result, so value stays 0 and add_one is never
        // reached.
        value += send(target, sel, value);
    }
    benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_MsgSendNil);

// Both sides use the same batch size, so a fixed cost per batch weighs equally on each.
constexpr int kBatch = 4096;

void BM_MsgSendVsVirtual(benchmark::State& state) {
    id object = class_createInstance(BenchTargetClass(), 0);
    SEL sel = sel_registerName("addOne:");
    auto send = reinterpret_cast<AddOneSend>(objc_msgSend);
    std::unique_ptr<Adder> adder = MakeAdder();
    Adder* virtual_target = adder.get();
    long value = send(object, sel, 0);  // fills the cache
    // Both lambdas capture value by reference and carry on one running count across the
    // alternating batches, starting from the 1 that the warm-up call returned.
    auto send_call = [&] {
        benchmark::DoNotOptimize(object);
        value = send(object, sel, value);
    };
    auto virtual_call = [&] {
        benchmark::DoNotOptimize(virtual_target);  // keeps the call virtual
        value = virtual_target->AddOne(value);
    };
    bench::RunPaired(
        state,
        {.Subject = "msgsend_ns",
         .Baseline = "virtual_ns",
         .Row = "objc_msgSend, cached, vs a C++ virtual call",
         .Unit = "ns",
         .Goal = bench::RatioAtMost(3)},
        [&] { return bench::BatchNsPerCall(kBatch, send_call); },
        [&] { return bench::BatchNsPerCall(kBatch, virtual_call); });
    benchmark::DoNotOptimize(value);
    object_dispose(object);
}
BENCHMARK(BM_MsgSendVsVirtual)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
