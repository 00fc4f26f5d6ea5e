// A cached objc_msgSend against a C++ virtual call (goal: at most 3x the virtual call).
#include <benchmark/benchmark.h>
#include <objcrt/runtime.h>

#include "adder.h"

namespace {

long add_one(id, SEL, long value) {
    return value + 1;
}

using AddOneSend = long (*)(id, SEL, long);

void BM_MsgSendCached(benchmark::State& state) {
    Class cls = objc_getClass("BenchTarget");
    if (cls == Nil) {
        cls = objc_allocateClassPair(objc_getClass("NSObject"), "BenchTarget", 0);
        class_addMethod(cls, sel_registerName("addOne:"),
                        reinterpret_cast<IMP>(reinterpret_cast<void (*)()>(add_one)), "q24@0:8q16");
        objc_registerClassPair(cls);
    }
    id target = class_createInstance(cls, 0);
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

}  // namespace

BENCHMARK_MAIN();
