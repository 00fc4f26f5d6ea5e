/*
 * Follows one launched process from its start report to its end report. Begin sets up run loop
 * timers and a watch on the process, whose static callbacks lead back to the object through
 * `info`. `phase_` decides which of these events still counts, so that a start is reported once
 * and the end after it. The callbacks hold a bare pointer, which is why the destructor must cancel
 * them all.
 */
#include "session_run.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <utility>

namespace simfw {
namespace {

CFRunLoopTimerRef ScheduleTimer(double seconds, CFRunLoopTimerCallBack callout, void* info) {
    // No retain callback is given, so the timer does not keep `info` alive. An interval of 0 makes
    // it fire once.
    CFRunLoopTimerContext context{0, info, nullptr, nullptr, nullptr};
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(
        kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + seconds, 0, 0, 0, callout, &context);
    CFRunLoopAddTimer(CFRunLoopGetMain(), timer, kCFRunLoopCommonModes);
    return timer;
}

void CancelTimer(CFRunLoopTimerRef* timer) {
    // Also right for a timer that has fired: the reference from its creation is still held and is
    // released here.
    if (*timer) {
        CFRunLoopTimerInvalidate(*timer);
        CFRelease(*timer);
        *timer = nullptr;
    }
}

std::string EndDescription(int wait_status) {
    char text[96];
    if (WIFSIGNALED(wait_status)) {
        snprintf(text, sizeof text, "The application was terminated by signal %d.",
                 WTERMSIG(wait_status));
    } else {
        snprintf(text, sizeof text, "The application exited with status %d.",
                 EndCodeOfWaitStatus(wait_status));
    }
    return text;
}

std::string TimeoutDescription(double timeout) {
    char text[96];
    snprintf(text, sizeof text, "The application did not start within %g seconds.", timeout);
    return text;
}

}  // namespace

SessionRun::~SessionRun() {
    CancelTimer(&start_timer_);
    CancelTimer(&deadline_);
    CancelTimer(&kill_timer_);
    CancelTimer(&after_start_timer_);
    // Comes after the timers are cancelled; does nothing if the work has already run.
    RunAfterStart();
    objcrt_runloop_unwatch_fd(watch_);
}

void SessionRun::Begin(std::unique_ptr<AppProcess> app, double delay, double timeout) {
    app_ = std::move(app);
    timeout_ = timeout;
    if (!app_->ended_at_once()) {
        watch_ = objcrt_runloop_watch_fd(app_->end_descriptor(), OnProcessEnded, this);
        // A deadline matters only if it comes before the start report: delay 5 with timeout 3
        // gives up after 3 seconds, while delay 0 with timeout 10 needs no timer. A negative
        // timeout means no limit.
        if (timeout >= 0 && timeout < delay) {
            deadline_ = ScheduleTimer(timeout, OnDeadline, this);
        }
    }
    // An early end is reported through a timer too, so the delegate hears nothing while Begin is
    // still running.
    start_timer_ = ScheduleTimer(app_->ended_at_once() ? 0 : delay, OnStartTimer, this);
}

void SessionRun::RequestEnd(double timeout) {
    if (!app_ || app_->reaped()) {
        return;
    }
    app_->SignalGroup(SIGTERM);
    // A stopped process would not act on SIGTERM until it is continued.
    app_->SignalGroup(SIGCONT);
    // Written as a negation so that a NaN also kills at once. With a kill timer pending, a later
    // request with a positive timeout does not move it.
    if (!(timeout > 0)) {
        app_->SignalGroup(SIGKILL);
    } else if (!kill_timer_) {
        kill_timer_ = ScheduleTimer(timeout, OnKillTimer, this);
    }
}

void SessionRun::OnStartTimer(CFRunLoopTimerRef, void* info) {
    static_cast<SessionRun*>(info)->ReportStart();
}

void SessionRun::OnDeadline(CFRunLoopTimerRef, void* info) {
    static_cast<SessionRun*>(info)->GiveUp();
}

void SessionRun::OnKillTimer(CFRunLoopTimerRef, void* info) {
    static_cast<SessionRun*>(info)->app_->SignalGroup(SIGKILL);
}

void SessionRun::OnProcessEnded(int, void* info) {
    static_cast<SessionRun*>(info)->Reap();
}

void SessionRun::OnAfterStart(CFRunLoopTimerRef, void* info) {
    static_cast<SessionRun*>(info)->RunAfterStart();
}

void SessionRun::RunAfterStart() {
    // Empties the member before the call, so the work cannot run twice, whether the timer or the
    // destructor comes first.
    if (auto work = std::exchange(events_.after_start, nullptr)) {
        work();
    }
}

void SessionRun::ReportStart() {
    if (phase_ != Phase::kStarting) {
        return;
    }
    if (app_->ended_at_once()) {
        phase_ = Phase::kGaveUp;
        events_.did_start(false, kErrorEndedAtOnce, app_->early_end_reason());
        // Leaves the work to a later timer callback, so that removing old copies does not hold up
        // the reports.
        after_start_timer_ = ScheduleTimer(0, OnAfterStart, this);
        ReportEnd();
        return;
    }
    CancelTimer(&deadline_);
    phase_ = Phase::kRunning;
    events_.did_start(true, 0, "");
    after_start_timer_ = ScheduleTimer(0, OnAfterStart, this);
    // An application that ended while its start report was held back ends right after it.
    if (app_->reaped()) {
        ReportEnd();
    }
}

void SessionRun::GiveUp() {
    if (phase_ != Phase::kStarting) {
        return;
    }
    // Set before the delegate is told, so a late start timer or deadline finds the phase changed
    // and does nothing.
    phase_ = Phase::kGaveUp;
    CancelTimer(&start_timer_);
    app_->SignalGroup(SIGKILL);
    app_->SignalGroup(SIGCONT);
    events_.did_start(false, kErrorStartTimedOut, TimeoutDescription(timeout_));
    after_start_timer_ = ScheduleTimer(0, OnAfterStart, this);
    // A process that ended before the deadline was reaped already; else Reap reports the end.
    if (app_->reaped()) {
        ReportEnd();
    }
}

void SessionRun::Reap() {
    // Not reaped yet: the watch stays in place for the next event.
    if (!app_->TryReap()) {
        return;
    }
    objcrt_runloop_unwatch_fd(watch_);
    watch_ = nullptr;
    // A given-up start ends too: its delegate hears of the end like after any other start.
    if (phase_ == Phase::kRunning || phase_ == Phase::kGaveUp) {
        ReportEnd();
    }
}

void SessionRun::ReportEnd() {
    phase_ = Phase::kEnded;
    CancelTimer(&kill_timer_);
    // With an unknown status the code is -1, so the delegate gets an error rather than the nil of
    // a clean exit.
    int code = app_->status_known() ? EndCodeOfWaitStatus(app_->wait_status()) : -1;
    events_.did_end(code, code == 0              ? ""
                          : app_->status_known() ? EndDescription(app_->wait_status())
                                                 : "The application's end status is unknown.");
}

}  // namespace simfw
