// The run loop: sources, timers, stop, watched descriptors. Nothing here depends on how fast the
// machine is: a run that ends by itself gets a long limit, and timers are checked against the
// clock, not against a count per time slice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "send.h"

namespace {

struct Counter {
    int count = 0;
    CFRunLoopSourceRef resignal = nullptr;  // signalled again from the callback when set
    bool stop = false;
};

void count_perform(void* info) {
    auto* counter = static_cast<Counter*>(info);
    ++counter->count;
    if (counter->stop) {
        CFRunLoopStop(CFRunLoopGetCurrent());
    }
}

void count_timer(CFRunLoopTimerRef, void* info) {
    count_perform(info);
}

CFRunLoopSourceRef add_source(void* info, void (*perform)(void*)) {
    CFRunLoopSourceContext context{};
    context.info = info;
    context.perform = perform;
    CFRunLoopSourceRef source = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
    return source;
}

CFRunLoopSourceRef make_source(Counter* counter) {
    return add_source(counter, count_perform);
}

CFRunLoopTimerRef make_timer(Counter* counter, double first_in, double interval) {
    CFRunLoopTimerContext context{};
    context.info = counter;
    CFRunLoopTimerRef timer =
        CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + first_in, interval,
                             0, 0, count_timer, &context);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopCommonModes);
    return timer;
}

void drop_source(CFRunLoopSourceRef source) {
    CFRunLoopSourceInvalidate(source);
    CFRelease(source);
}

void drop_timer(CFRunLoopTimerRef timer) {
    CFRunLoopTimerInvalidate(timer);
    CFRelease(timer);
}

int32_t run_for(double seconds, bool return_after_source = false) {
    return CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, return_after_source);
}

// The limit of a run that ends by itself: reached only when a loaded machine starves the test.
constexpr double kPatience = 30.0;

TEST(RunLoop, EmptyLoopFinishesAtOnce) {
    EXPECT_EQ(run_for(5.0), kCFRunLoopRunFinished);
}

TEST(RunLoop, SignalledSourceRunsOnceOnTheNextPass) {
    Counter counter;
    CFRunLoopSourceRef source = make_source(&counter);
    EXPECT_EQ(run_for(0), kCFRunLoopRunTimedOut);
    EXPECT_EQ(counter.count, 0) << "not signalled";
    CFRunLoopSourceSignal(source);
    CFRunLoopSourceSignal(source);
    EXPECT_EQ(run_for(kPatience, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(counter.count, 1) << "two signals before a pass make one call";
    EXPECT_EQ(run_for(0.02), kCFRunLoopRunTimedOut);
    EXPECT_EQ(counter.count, 1);
    drop_source(source);
}

TEST(RunLoop, SignalFromAnotherThreadWakesTheLoop) {
    Counter counter;
    counter.stop = true;
    CFRunLoopSourceRef source = make_source(&counter);
    std::thread signaller([source] {
        usleep(20000);
        CFRunLoopSourceSignal(source);
    });
    EXPECT_EQ(run_for(kPatience), kCFRunLoopRunStopped);
    signaller.join();
    EXPECT_EQ(counter.count, 1);
    drop_source(source);
}

CFRunLoopSourceRef g_signal_source = nullptr;
void on_sigusr1(int) {
    CFRunLoopSourceSignal(g_signal_source);
}

TEST(RunLoop, SignalFromASignalHandlerWakesTheLoop) {
    Counter counter;
    counter.stop = true;
    g_signal_source = make_source(&counter);
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = on_sigusr1;
    sigaction(SIGUSR1, &action, &previous);
    raise(SIGUSR1);
    EXPECT_EQ(run_for(kPatience), kCFRunLoopRunStopped);
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(counter.count, 1);
    drop_source(g_signal_source);
}

TEST(RunLoop, InvalidatedSourceNoLongerRuns) {
    Counter counter;
    CFRunLoopSourceRef source = make_source(&counter);
    CFRunLoopSourceSignal(source);
    drop_source(source);
    EXPECT_EQ(run_for(0), kCFRunLoopRunFinished);
    EXPECT_EQ(counter.count, 0);
}

using SteadyTime = std::chrono::steady_clock::time_point;

void record_firing(CFRunLoopTimerRef, void* info) {
    static_cast<std::vector<SteadyTime>*>(info)->push_back(std::chrono::steady_clock::now());
}

// The k-th firing comes no earlier than k intervals after the first fire date, however late the
// loop got to run; how many firings fit in a span depends on the load, so none is counted.
TEST(RunLoop, RepeatingTimerKeepsFiringButNeverAheadOfItsInterval) {
    constexpr double kInterval = 0.01;
    constexpr size_t kFirings = 5;
    std::vector<SteadyTime> firings;
    CFRunLoopTimerContext context{};
    context.info = &firings;
    const SteadyTime created = std::chrono::steady_clock::now();
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent(),
                                                   kInterval, 0, 0, record_firing, &context);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopCommonModes);
    const auto limit = created + std::chrono::duration<double>(kPatience);
    while (firings.size() < kFirings && std::chrono::steady_clock::now() < limit) {
        ASSERT_EQ(run_for(0.05), kCFRunLoopRunTimedOut) << "a repeating timer keeps the loop busy";
    }
    ASSERT_GE(firings.size(), kFirings);
    for (size_t k = 0; k < firings.size(); ++k) {
        const double since_created = std::chrono::duration<double>(firings[k] - created).count();
        // The microsecond covers the rounding of the calendar time the fire date is given in.
        EXPECT_GE(since_created, static_cast<double>(k) * kInterval - 1e-6) << "firing " << k;
    }
    drop_timer(timer);
}

TEST(RunLoop, OneShotTimerFiresOnceAndLeavesTheLoop) {
    Counter counter;
    CFRunLoopTimerRef timer = make_timer(&counter, 0.01, 0);
    EXPECT_EQ(run_for(kPatience), kCFRunLoopRunFinished) << "the fired one-shot timer is removed";
    EXPECT_EQ(counter.count, 1);
    CFRelease(timer);
}

TEST(RunLoop, TimerInTheFutureDoesNotFireEarly) {
    Counter counter;
    CFRunLoopTimerRef timer = make_timer(&counter, 60, 1);
    EXPECT_EQ(run_for(0.02), kCFRunLoopRunTimedOut);
    EXPECT_EQ(counter.count, 0);
    drop_timer(timer);
}

void stop_after_three(CFRunLoopTimerRef timer, void* info) {
    if (++static_cast<Counter*>(info)->count == 3) {
        CFRunLoopTimerInvalidate(timer);
    }
}

TEST(RunLoop, TimerMayInvalidateItselfFromItsCallout) {
    Counter counter;
    CFRunLoopTimerContext context{};
    context.info = &counter;
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent(),
                                                   0.001, 0, 0, stop_after_three, &context);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopCommonModes);
    EXPECT_EQ(run_for(kPatience), kCFRunLoopRunFinished);
    EXPECT_EQ(counter.count, 3);
    CFRelease(timer);
}

struct InfoRefs {
    int retains = 0;
    int releases = 0;
};

const void* retain_info(const void* info) {
    ++static_cast<InfoRefs*>(const_cast<void*>(info))->retains;
    return info;
}

void release_info(const void* info) {
    ++static_cast<InfoRefs*>(const_cast<void*>(info))->releases;
}

TEST(RunLoop, ContextInfoIsRetainedUntilTheLastReferenceGoes) {
    InfoRefs refs;
    CFRunLoopSourceContext context{};
    context.info = &refs;
    context.retain = retain_info;
    context.release = release_info;
    CFRunLoopSourceRef source = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
    EXPECT_EQ(refs.retains, 1);
    CFRelease(source);
    EXPECT_EQ(refs.releases, 0) << "the loop still holds the source";
    CFRunLoopSourceInvalidate(source);
    EXPECT_EQ(refs.releases, 1);
}

// The timer signals the source, as the periodic callback of the session wrapper does.
struct Chain {
    CFRunLoopSourceRef source;
    int performs = 0;
};

void chain_fire(CFRunLoopTimerRef, void* info) {
    CFRunLoopSourceSignal(static_cast<Chain*>(info)->source);
}

void chain_perform(void* info) {
    if (++static_cast<Chain*>(info)->performs == 3) {
        CFRunLoopStop(CFRunLoopGetCurrent());
    }
}

TEST(RunLoop, TimerSignallingASourceDrivesItUntilStop) {
    Chain chain;
    chain.source = add_source(&chain, chain_perform);
    CFRunLoopTimerContext timer_context{};
    timer_context.info = &chain;
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent(),
                                                   0.01, 0, 0, chain_fire, &timer_context);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopCommonModes);
    CFRunLoopRun();  // returns on CFRunLoopStop
    EXPECT_EQ(chain.performs, 3);
    drop_timer(timer);
    drop_source(chain.source);
}

struct FdEvents {
    int fd = -1;
    int calls = 0;
    objcrt_fd_watch_ref watch = nullptr;
};

void on_readable(int fd, void* info) {
    auto* events = static_cast<FdEvents*>(info);
    char byte;
    EXPECT_EQ(fd, events->fd);
    EXPECT_EQ(read(fd, &byte, 1), 1);
    if (++events->calls == 2) {
        objcrt_runloop_unwatch_fd(events->watch);
    }
}

TEST(RunLoop, WatchedDescriptorCallsBackWhileReadable) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FdEvents events;
    events.fd = fds[0];
    events.watch = objcrt_runloop_watch_fd(fds[0], on_readable, &events);
    ASSERT_NE(events.watch, nullptr);
    EXPECT_EQ(run_for(0.01), kCFRunLoopRunTimedOut);
    EXPECT_EQ(events.calls, 0);
    ASSERT_EQ(write(fds[1], "ab", 2), 2);
    EXPECT_EQ(run_for(kPatience, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(events.calls, 1);
    EXPECT_EQ(run_for(kPatience), kCFRunLoopRunFinished) << "the second byte unwatches it";
    EXPECT_EQ(events.calls, 2);
    ASSERT_EQ(write(fds[1], "c", 1), 1);
    EXPECT_EQ(run_for(0), kCFRunLoopRunFinished);
    EXPECT_EQ(events.calls, 2);
    close(fds[0]);
    close(fds[1]);
}

TEST(RunLoop, PassDrainsTheAutoreleasePool) {
    Counter counter;
    CFRunLoopTimerRef timer = make_timer(&counter, 0, 0.005);
    using objcrt_test::send;
    id text = send(objcrt_test::ns_string("pooled"), "retain");
    EXPECT_EQ(send<unsigned long>(text, "retainCount"), 2u);
    run_for(0);
    EXPECT_EQ(send<unsigned long>(text, "retainCount"), 1u);
    send<void>(text, "release");  // the last reference: freed now, or ASan reports a leak
    drop_timer(timer);
}

// A callback that runs the loop again, as a delegate may: the nested run must not free what the
// callback's caller autoreleased before it, only what was autoreleased within it.
struct NestedRun {
    id outer = nil;
    id inner = nil;
    unsigned long outer_count_after_nested_run = 0;
    unsigned long inner_count_after_nested_run = 0;
    CFRunLoopSourceRef inner_source = nullptr;
};

id retained_text(const char* text) {
    return objcrt_test::send(objcrt_test::ns_string(text), "retain");
}

void autorelease_inner(void* info) {
    static_cast<NestedRun*>(info)->inner = retained_text("inner");
}

void run_nested(void* info) {
    auto* run = static_cast<NestedRun*>(info);
    run->outer = retained_text("outer");
    CFRunLoopSourceSignal(run->inner_source);
    run_for(0);
    run->outer_count_after_nested_run = objcrt_test::send<unsigned long>(run->outer, "retainCount");
    run->inner_count_after_nested_run = objcrt_test::send<unsigned long>(run->inner, "retainCount");
}

TEST(RunLoop, NestedRunDrainsOnlyWhatItAutoreleased) {
    using objcrt_test::send;
    NestedRun run;
    run.inner_source = add_source(&run, autorelease_inner);
    CFRunLoopSourceRef outer_source = add_source(&run, run_nested);

    CFRunLoopSourceSignal(outer_source);
    run_for(0);
    ASSERT_NE(run.outer, nil);
    ASSERT_NE(run.inner, nil);
    EXPECT_EQ(run.outer_count_after_nested_run, 2u) << "the nested run freed its caller's object";
    EXPECT_EQ(run.inner_count_after_nested_run, 1u) << "the nested run kept its own object";
    EXPECT_EQ(send<unsigned long>(run.outer, "retainCount"), 1u) << "the outer run drains it";
    send<void>(run.outer, "release");
    send<void>(run.inner, "release");
    drop_source(outer_source);
    drop_source(run.inner_source);
}

TEST(NSRunLoop, RunServesUntilNothingIsLeft) {
    Counter counter;
    CFRunLoopTimerRef timer = make_timer(&counter, 0.005, 0);
    objcrt_test::send<void>(objcrt_test::send_class("NSRunLoop", "currentRunLoop"), "run");
    EXPECT_EQ(counter.count, 1);
    CFRelease(timer);
}

}  // namespace
