// The run loop: one poll-based loop serving sources, timers and watched descriptors.
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "internal.h"

// Runs one process-wide loop, g_loop, that performs signalled sources, fires due timers and then
// sleeps in ppoll until a watched descriptor, a wake-up or the next timer needs it. Callbacks run
// on copies of the lists and not under the lock, so they may add, remove or invalidate items. The
// loop holds its own reference to each scheduled source and timer, given back on invalidation.
// Adding work, signalling a source or stopping first changes the state and then writes to the wake
// descriptor, so a sleeping loop notices it.
struct __CFString {
    const char* text;
};

namespace {

const __CFString common_modes_name{"kCFRunLoopCommonModes"};
const __CFString default_mode_name{"kCFRunLoopDefaultMode"};

// Seconds between the Unix epoch and CFAbsoluteTime's 2001-01-01.
constexpr double kAbsoluteTimeEpoch = 978307200.0;

// CFRunLoopRunInMode returns these values to callers, and NSRunLoop's run compares against the
// literal 1, so they must not be renumbered.
enum RunResult : int32_t { kFinished = 1, kStopped = 2, kTimedOut = 3, kHandledSource = 4 };

enum class CFType : uint32_t { kSource = 0x43465352, kTimer = 0x4346544d, kLoop = 0x43464c50 };

}  // namespace

// Sources, timers and the loop start with this header so that CFRelease can tell them apart.
struct CFObject {
    explicit CFObject(CFType t) : type(t) {}
    // Selects the destroy function in release_cf, since the struct has no virtual destructor; it
    // must match the real type or the cast there goes wrong.
    CFType type;
    std::atomic<int> refs{1};
};

struct __CFRunLoopSource : CFObject {
    __CFRunLoopSource() : CFObject(CFType::kSource) {}
    CFRunLoopSourceContext context{};
    std::atomic<bool> signalled{false};  // set from signal handlers and other threads
    bool valid = true;
    // Set when the source is added and not cleared again, so a source enters the loop at most
    // once.
    bool scheduled = false;
};

struct __CFRunLoopTimer : CFObject {
    __CFRunLoopTimer() : CFObject(CFType::kTimer) {}
    CFAbsoluteTime fire_date = 0;
    CFTimeInterval interval = 0;
    CFRunLoopTimerCallBack callout = nullptr;
    CFRunLoopTimerContext context{};
    double next_fire = 0;  // monotonic seconds
    bool valid = true;
    bool scheduled = false;
};

// Shared by the loop's list and by the copy a running pass works on, so the struct outlives an
// unwatch made from a callback; clearing active is what keeps such a watch from being called.
struct objcrt_fd_watch {
    int fd;
    objcrt_fd_callback callback;
    void* info;
    bool active;
};

struct __CFRunLoop : CFObject {
    __CFRunLoop() : CFObject(CFType::kLoop) {}
    int wake_fd = -1;
    // Stays set until a run consumes it, so a stop requested while no run is active ends the next
    // run after its first round of sources and timers.
    std::atomic<bool> stop_requested{false};
    std::mutex lock;  // guards the three lists
    std::vector<CFRunLoopSourceRef> sources;
    std::vector<CFRunLoopTimerRef> timers;
    std::vector<std::shared_ptr<objcrt_fd_watch>> watches;
};

namespace {

// Deadlines and timers use this clock so that setting the system time does not move them.
double monotonic_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Made when the library loads, before any signal handler could signal a source, and kept for
// the whole process.
__CFRunLoop* make_loop() {
    auto* loop = new __CFRunLoop;
    loop->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (loop->wake_fd < 0) {
        objcrt::fatal("objc: cannot create the run loop's wake-up descriptor (errno %d)", errno);
    }
    return loop;
}

__CFRunLoop* const g_loop = make_loop();

// Async-signal-safe: one write to the eventfd.
void wake_loop() {
    uint64_t one = 1;
    ssize_t written = write(g_loop->wake_fd, &one, sizeof one);
    (void)written;  // a full counter already means a pending wake-up
}

// Any number of wake-ups collapse into one: a read returns the whole counter and resets it, and
// the next read fails and ends the loop.
void drain_wake_fd() {
    uint64_t count = 0;
    while (read(g_loop->wake_fd, &count, sizeof count) > 0) {
    }
}

void retain_cf(CFObject* obj) {
    obj->refs.fetch_add(1, std::memory_order_relaxed);
}

void destroy_source(CFRunLoopSourceRef source) {
    if (source->context.release != nullptr) {
        source->context.release(source->context.info);
    }
    delete source;
}

void destroy_timer(CFRunLoopTimerRef timer) {
    if (timer->context.release != nullptr) {
        timer->context.release(timer->context.info);
    }
    delete timer;
}

void release_cf(CFObject* obj) {
    if (obj->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    if (obj->type == CFType::kSource) {
        destroy_source(static_cast<CFRunLoopSourceRef>(obj));
    } else if (obj->type == CFType::kTimer) {
        destroy_timer(static_cast<CFRunLoopTimerRef>(obj));
    }
}

// Copies a loop list and takes a reference to each item, so that an item invalidated by a callback
// is not destroyed while the pass still uses it. The caller must hand the result to release_all.
template <typename T>
std::vector<T> snapshot(const std::vector<T>& list) {
    std::vector<T> copy;
    {
        std::lock_guard guard(g_loop->lock);
        copy = list;
        // Retained before the lock is dropped; otherwise another thread could unlink an item and
        // release its last reference in between.
        for (T item : copy) {
            retain_cf(item);
        }
    }
    return copy;
}

template <typename T>
void release_all(const std::vector<T>& list) {
    for (T item : list) {
        release_cf(item);
    }
}

// Removes an item from a loop list; returns whether the loop held it.
template <typename T>
bool unlink(std::vector<T>& list, T item) {
    std::lock_guard guard(g_loop->lock);
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end()) {
        return false;
    }
    list.erase(it);
    return true;
}

bool loop_is_empty() {
    std::lock_guard guard(g_loop->lock);
    return g_loop->sources.empty() && g_loop->timers.empty() && g_loop->watches.empty();
}

bool any_source_signalled() {
    std::lock_guard guard(g_loop->lock);
    return std::any_of(g_loop->sources.begin(), g_loop->sources.end(),
                       [](CFRunLoopSourceRef s) { return s->signalled.load(); });
}

bool perform_signalled_sources() {
    bool performed = false;
    std::vector<CFRunLoopSourceRef> sources = snapshot(g_loop->sources);
    for (CFRunLoopSourceRef source : sources) {
        // valid is tested here because an earlier callback of this pass may have invalidated the
        // source. Clearing the flag before the callback keeps a signal raised during it for the
        // next pass; several signals before it lead to one call.
        if (source->valid && source->signalled.exchange(false)) {
            if (source->context.perform != nullptr) {
                source->context.perform(source->context.info);
            }
            performed = true;
        }
    }
    release_all(sources);
    return performed;
}

// The next firing stays on the grid of the first fire date, so lateness never accumulates;
// firings missed while the loop was busy are skipped.
void schedule_next(CFRunLoopTimerRef timer, double now) {
    // With next_fire 10, interval 2 and now 15, missed is 2 and the next firing is 16. The
    // interval must be above zero, as it divides.
    double missed = std::floor((now - timer->next_fire) / timer->interval);
    timer->next_fire += (missed + 1) * timer->interval;
}

void fire_due_timers() {
    std::vector<CFRunLoopTimerRef> timers = snapshot(g_loop->timers);
    double now = monotonic_now();
    for (CFRunLoopTimerRef timer : timers) {
        if (!timer->valid || timer->next_fire > now) {
            continue;
        }
        bool repeats = timer->interval > 0;
        if (repeats) {
            schedule_next(timer, now);
        }
        if (timer->callout != nullptr) {
            timer->callout(timer, timer->context.info);
        }
        if (!repeats) {
            // Gives back the loop's reference, so a fired one-shot timer no longer keeps the loop
            // from being empty; the reference from snapshot keeps it alive until release_all.
            CFRunLoopTimerInvalidate(timer);
        }
    }
    release_all(timers);
}

double seconds_until_next_event(double deadline) {
    double until = deadline;
    {
        std::lock_guard guard(g_loop->lock);
        for (CFRunLoopTimerRef timer : g_loop->timers) {
            until = std::min(until, timer->next_fire);
        }
    }
    // any_source_signalled takes the same non-recursive lock, hence the inner scope above. An
    // overdue timer makes the difference negative, which is raised to 0 so that ppoll returns at
    // once.
    return any_source_signalled() ? 0 : std::max(0.0, until - monotonic_now());
}

timespec to_timespec(double seconds) {
    // CFRunLoopRun asks for 1e10 seconds; the cap keeps the value within even a 32-bit time_t, and
    // waking early only sends run_loop round again. 2.25 becomes 2 s and 250000000 ns.
    seconds = std::min(seconds, 1.0e9);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
    return ts;
}

// A descriptor closed while still watched would wake the loop forever; the watch is dropped.
void dispatch_fd(objcrt_fd_watch& watch, short revents) {
    if (!watch.active) {
        return;
    }
    if ((revents & POLLNVAL) != 0) {
        fprintf(stderr, "objc: run loop stops watching descriptor %d: it was closed\n", watch.fd);
        watch.active = false;
        return;
    }
    watch.callback(watch.fd, watch.info);
}

// Sleeps until a descriptor is ready, a source is signalled, a timer is due or the deadline
// passes; returns whether a watched descriptor was handled.
bool wait_and_dispatch(double deadline) {
    std::vector<std::shared_ptr<objcrt_fd_watch>> watches;
    {
        std::lock_guard guard(g_loop->lock);
        watches = g_loop->watches;
    }
    std::vector<pollfd> fds{{g_loop->wake_fd, POLLIN, 0}};
    for (const auto& watch : watches) {
        // ppoll skips negative descriptors, so an inactive watch keeps its slot and watches[i]
        // still matches fds[i + 1], after the wake descriptor in slot 0.
        fds.push_back({watch->active ? watch->fd : -1, POLLIN, 0});
    }
    timespec timeout = to_timespec(seconds_until_next_event(deadline));
    // A timeout and an interruption by a signal both land here; run_loop then checks the stop
    // request and the deadline itself.
    if (ppoll(fds.data(), fds.size(), &timeout, nullptr) <= 0) {
        return false;
    }
    if (fds[0].revents != 0) {
        drain_wake_fd();
    }
    bool handled = false;
    for (size_t i = 0; i < watches.size(); ++i) {
        if (fds[i + 1].revents != 0) {
            dispatch_fd(*watches[i], fds[i + 1].revents);
            handled = true;
        }
    }
    return handled;
}

// The autorelease pool of one loop run. The outermost run also drains what was autoreleased before
// any run began; a run nested in a callback drains only what was added since it began.
class RunPool {
  public:
    RunPool() : mark_(depth_++ == 0 ? 0 : objcrt::autorelease_pool_mark()) {}
    ~RunPool() { --depth_; }
    RunPool(const RunPool&) = delete;
    RunPool& operator=(const RunPool&) = delete;
    void Drain() const { objcrt::autorelease_pool_drain(mark_); }

  private:
    // Process-wide like the loop and the pool it drains. No thread-local storage either: a
    // dlopen'ed TLS block trips LeakSanitizer's thread scan in the programs that load us.
    static int depth_;
    size_t mark_;
};

int RunPool::depth_ = 0;

// Each round serves what is ready before it tests for a stop, an empty loop or the deadline. Even
// a run of zero or negative seconds therefore performs signalled sources and fires due timers, and
// polls the descriptors once unless it was stopped or has nothing to serve.
int32_t run_loop(double seconds, bool return_after_source) {
    double deadline = monotonic_now() + std::max(0.0, seconds);
    const RunPool pool;
    for (;;) {
        bool handled = perform_signalled_sources();
        fire_due_timers();
        pool.Drain();
        // The exchange consumes the request, so one stop ends one run; with nested runs that is
        // the inner one.
        if (g_loop->stop_requested.exchange(false)) {
            return kStopped;
        }
        if (handled && return_after_source) {
            return kHandledSource;
        }
        if (loop_is_empty()) {
            return kFinished;
        }
        // A signalled source only ends the sleep here; it is performed in the next round, if the
        // deadline leaves one.
        handled = wait_and_dispatch(deadline);
        pool.Drain();
        if (g_loop->stop_requested.exchange(false)) {
            return kStopped;
        }
        if (handled && return_after_source) {
            return kHandledSource;
        }
        if (monotonic_now() >= deadline) {
            return kTimedOut;
        }
    }
}

}  // namespace

extern "C" {

const CFStringRef kCFRunLoopCommonModes = &common_modes_name;
const CFStringRef kCFRunLoopDefaultMode = &default_mode_name;
const CFAllocatorRef kCFAllocatorDefault = nullptr;

CFAbsoluteTime CFAbsoluteTimeGetCurrent(void) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9 -
           kAbsoluteTimeEpoch;
}

CFRunLoopRef CFRunLoopGetCurrent(void) {
    return g_loop;
}

CFRunLoopRef CFRunLoopGetMain(void) {
    return g_loop;
}

void CFRunLoopRun(void) {
    int32_t result;
    do {
        result = run_loop(1.0e10, false);
    } while (result != kStopped && result != kFinished);
}

// The mode is ignored: a run serves all sources, timers and descriptors of the loop.
int32_t CFRunLoopRunInMode(CFStringRef, CFTimeInterval seconds, Boolean returnAfterSourceHandled) {
    return run_loop(seconds, returnAfterSourceHandled != 0);
}

void CFRunLoopStop(CFRunLoopRef rl) {
    if (rl != nullptr) {
        rl->stop_requested.store(true);
        wake_loop();
    }
}

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef, CFIndex, CFRunLoopSourceContext* context) {
    if (context == nullptr || context->version != 0) {
        return nullptr;
    }
    auto* source = new __CFRunLoopSource;
    source->context = *context;
    if (context->retain != nullptr) {
        source->context.info = const_cast<void*>(context->retain(context->info));
    }
    return source;
}

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode) {
    if (rl == nullptr || source == nullptr) {
        return;
    }
    {
        std::lock_guard guard(rl->lock);
        if (!source->valid || source->scheduled) {
            return;
        }
        source->scheduled = true;
        retain_cf(source);
        rl->sources.push_back(source);
    }
    if (source->context.schedule != nullptr) {
        source->context.schedule(source->context.info, rl, mode);
    }
    wake_loop();
}

void CFRunLoopSourceSignal(CFRunLoopSourceRef source) {
    if (source != nullptr) {
        // The flag goes first: were the loop woken before it is set, it could find nothing to do
        // and sleep again.
        source->signalled.store(true);
        wake_loop();
    }
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source) {
    if (source == nullptr || !source->valid) {
        return;
    }
    source->valid = false;
    // Only a source the loop held is cancelled and released. If the creator has already given up
    // its reference, this release can destroy the source.
    if (unlink(g_loop->sources, source)) {
        if (source->context.cancel != nullptr) {
            source->context.cancel(source->context.info, g_loop, kCFRunLoopDefaultMode);
        }
        release_cf(source);
    }
}

CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime fireDate,
                                       CFTimeInterval interval, CFOptionFlags, CFIndex,
                                       CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext* context) {
    auto* timer = new __CFRunLoopTimer;
    timer->fire_date = fireDate;
    // A negative interval is treated like 0, a timer that fires once.
    timer->interval = interval > 0 ? interval : 0;
    timer->callout = callout;
    if (context != nullptr) {
        timer->context = *context;
        if (context->retain != nullptr) {
            timer->context.info = const_cast<void*>(context->retain(context->info));
        }
    }
    return timer;
}

void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef) {
    if (rl == nullptr || timer == nullptr) {
        return;
    }
    {
        std::lock_guard guard(rl->lock);
        if (!timer->valid || timer->scheduled) {
            return;
        }
        timer->scheduled = true;
        // Turns the wall-clock date into monotonic time once, on adding: 3 seconds ahead at
        // monotonic 500 gives 503, and a past date is due at once.
        timer->next_fire = monotonic_now() + (timer->fire_date - CFAbsoluteTimeGetCurrent());
        retain_cf(timer);
        rl->timers.push_back(timer);
    }
    wake_loop();
}

void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer) {
    if (timer == nullptr || !timer->valid) {
        return;
    }
    timer->valid = false;
    if (unlink(g_loop->timers, timer)) {
        release_cf(timer);
    }
}

void CFRelease(const void* cf) {
    if (cf == nullptr) {
        return;
    }
    auto* obj = static_cast<CFObject*>(const_cast<void*>(cf));
    if (obj->type != CFType::kLoop) {
        release_cf(obj);
    }
}

objcrt_fd_watch_ref objcrt_runloop_watch_fd(int fd, objcrt_fd_callback callback, void* info) {
    if (fd < 0 || callback == nullptr) {
        return nullptr;
    }
    auto watch = std::make_shared<objcrt_fd_watch>(objcrt_fd_watch{fd, callback, info, true});
    {
        std::lock_guard guard(g_loop->lock);
        g_loop->watches.push_back(watch);
    }
    wake_loop();
    // The handle is a raw pointer that the list's shared_ptr keeps alive, so it must not be used
    // after objcrt_runloop_unwatch_fd.
    return watch.get();
}

void objcrt_runloop_unwatch_fd(objcrt_fd_watch_ref watch) {
    if (watch == nullptr) {
        return;
    }
    std::lock_guard guard(g_loop->lock);
    auto& watches = g_loop->watches;
    // Compares addresses without reading through the handle, so one already removed is not found
    // and is ignored.
    auto it = std::find_if(watches.begin(), watches.end(),
                           [watch](const auto& w) { return w.get() == watch; });
    if (it != watches.end()) {
        (*it)->active = false;
        watches.erase(it);
    }
}

}  // extern "C"
