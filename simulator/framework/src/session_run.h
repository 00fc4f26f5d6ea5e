// One run of an application in a session: reports its start and its end on the main run loop,
// applies the start time-out and ends the process on request.
#pragma once

#include <objcrt/runtime.h>

#include <functional>
#include <memory>
#include <string>

#include "app_process.h"

namespace simfw {

// Error codes of the sessions' NSErrors (besides exit statuses, which end a session).
enum SessionError : int {
    kErrorNoApplication = 1,
    kErrorBundle = 2,
    kErrorExecutable = 3,
    kErrorNoSystemRoot = 4,
    kErrorInstall = 6,
    kErrorLaunch = 7,
    kErrorAlreadyStarted = 8,
    kErrorStartTimedOut = 9,
    kErrorEndedAtOnce = 10,
    kErrorTestHook = 11,
    kErrorNoHome = 12,
};

struct SessionEvents {
    // started; then code and description of the error, code 0 when there is none.
    std::function<void(bool, int, const std::string&)> did_start;
    std::function<void(int, const std::string&)> did_end;
    // Runs once: on the main run loop after did_start was delivered, or when the run ends first.
    std::function<void()> after_start;
};

class SessionRun {
  public:
    explicit SessionRun(SessionEvents events) : events_(std::move(events)) {}
    SessionRun(const SessionRun&) = delete;
    SessionRun& operator=(const SessionRun&) = delete;
    // Stops every timer and watch (running after_start if it is still due); a process still
    // running is killed and reaped.
    ~SessionRun();

    // Takes the launched process and schedules the start report `delay` seconds from now. A
    // `timeout` of 0 or more that passes first reports a failed start and kills the process.
    void Begin(std::unique_ptr<AppProcess> app, double delay, double timeout);
    // SIGTERM (and SIGCONT, should it be stopped) now, SIGKILL once `timeout` seconds passed: to
    // the app and its process group. What is left of the group when the app ends is killed.
    void RequestEnd(double timeout);

  private:
    // Phase x event (each event runs on the main run loop; "-": ignored):
    //
    //             | start timer (ReportStart) | deadline (GiveUp)       | process ended (Reap)
    //  -----------+---------------------------+-------------------------+-----------------------
    //  kStarting  | ended at once: did_start  | SIGKILL to the group;   | reaped; the start
    //             |   fails, did_end; kEnded  |   did_start fails;      |   timer or deadline
    //             | else did_start; kRunning, |   kGaveUp, then did_end |   reports the end
    //             |   then did_end if reaped  |   and kEnded if reaped  |
    //  kRunning   | -                         | -                       | did_end; kEnded
    //  kGaveUp    | -                         | -                       | did_end; kEnded
    //  kEnded     | -                         | -                       | -
    //
    // RequestEnd and the kill timer signal the group in any phase until the app is reaped.
    enum class Phase { kStarting, kRunning, kEnded, kGaveUp };

    static void OnStartTimer(CFRunLoopTimerRef timer, void* info);
    static void OnDeadline(CFRunLoopTimerRef timer, void* info);
    static void OnKillTimer(CFRunLoopTimerRef timer, void* info);
    static void OnProcessEnded(int fd, void* info);
    static void OnAfterStart(CFRunLoopTimerRef timer, void* info);

    void ReportStart();
    void GiveUp();
    void Reap();
    void ReportEnd();
    void RunAfterStart();

    SessionEvents events_;
    std::unique_ptr<AppProcess> app_;
    Phase phase_ = Phase::kStarting;
    double timeout_ = -1.0;
    objcrt_fd_watch_ref watch_ = nullptr;
    CFRunLoopTimerRef start_timer_ = nullptr;
    CFRunLoopTimerRef deadline_ = nullptr;
    CFRunLoopTimerRef kill_timer_ = nullptr;
    CFRunLoopTimerRef after_start_timer_ = nullptr;
};

}  // namespace simfw
