// Linux: fork with the child starting a session of its own; a child that is to wait stopped asks
// to be traced, so that its parent sees it stop right after execve and lets it go stopped;
// pidfd_open for the end descriptor, the group's other members found through /proc.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app_process.h"
#include "posix/posix.h"

namespace simfw {
namespace {

int OpenOutput(const std::filesystem::path& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

std::vector<char*> PointerList(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// The child's steps below run between fork and execve: async-signal-safe calls only.

// dup2 onto itself keeps close-on-exec: a descriptor already in its place (the caller had that
// standard descriptor closed) only loses the flag.
bool PlaceAt(int fd, int target) {
    return fd == target ? fcntl(fd, F_SETFD, 0) == 0 : dup2(fd, target) >= 0;
}

// Descriptors from 3 up get close-on-exec; one by one where the kernel lacks the flag for
// close_range (before 5.11).
void CloseOnExecFrom3(int fd_limit) {
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
    for (int fd = 3; fd < fd_limit; ++fd) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
}

struct ChildSetup {
    int in, out, err, report;
    int fd_limit;
    bool stop;
    bool end;
    // Whether the child may stop itself before execve when it cannot be traced; a child that
    // shares its parent's memory must not (its parent waits for its execve), and ends instead.
    bool may_stop_untraced;
    const char* path;
    char* const* argv;
    char* const* envp;
};

// What the child writes on its report pipe besides an errno: it could not be traced, and stops
// itself before execve instead (kStopsUntraced) or ends (kCannotBeTraced).
constexpr int kStopsUntraced = -1;
constexpr int kCannotBeTraced = -2;

void Report(int report, int value) {
    (void)!write(report, &value, sizeof value);
}

[[noreturn]] void RunChild(const ChildSetup& setup) {
    const int report = setup.report;
    // A session of its own: its group, which holds what it forks, is never orphaned by its
    // parent's end, so a stopped app is not sent SIGHUP then. It leads the group, so the group's
    // id is its pid.
    if (setsid() < 0 || !PlaceAt(setup.in, STDIN_FILENO) || !PlaceAt(setup.out, STDOUT_FILENO) ||
        !PlaceAt(setup.err, STDERR_FILENO)) {
        Report(report, errno);
        _exit(127);
    }
    // Before any signal is let in: a handler of the parent must never run here.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        sigaction(signal_number, &default_action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The caller's descriptors without close-on-exec must not reach the app either.
    CloseOnExecFrom3(setup.fd_limit);
    if (setup.end) {
        kill(getpid(), SIGKILL);
    }
    // Traced, the child stops at the SIGTRAP that follows a successful execve, before the app's
    // first instruction; an execve that fails is still reported.
    if (setup.stop && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        if (!setup.may_stop_untraced) {
            Report(report, kCannotBeTraced);
            _exit(127);
        }
        Report(report, kStopsUntraced);
        kill(getpid(), SIGSTOP);
    }
    execve(setup.path, setup.argv, setup.envp);
    Report(report, errno);
    _exit(127);
}

// A child sharing the parent's memory until its execve, with the parent held meanwhile (as
// posix_spawn does): no copy of the parent's pages to make, and none to drop at the execve.
// Every signal stays blocked until the child has put its handlers back to the defaults. Like a
// posix_spawn child, one stopped before its execve by a signal sent to its new pid holds the
// parent until it is continued or killed.
pid_t SpawnSharingMemory(const ChildSetup& setup) {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = vfork();
    if (pid == 0) {
        RunChild(setup);
    }
    const int vfork_errno = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = vfork_errno;
    return pid;
}

// A child with a copy of the parent's memory, for one that may stop before its execve.
pid_t SpawnCopyingMemory(const ChildSetup& setup) {
    const pid_t pid = fork();
    if (pid == 0) {
        RunChild(setup);
    }
    return pid;
}

int WaitForPid(pid_t pid, int options) {
    int status = 0;
    while (waitpid(pid, &status, options) < 0 && errno == EINTR) {
    }
    return status;
}

// What the child reported: an errno, kStopsUntraced, kCannotBeTraced, or 0 once the pipe was
// closed without a report (by a successful execve, or by the child's end). Waits for it.
int ReadChildReport(int report) {
    int value = 0;
    ssize_t got;
    while ((got = read(report, &value, sizeof value)) < 0 && errno == EINTR) {
    }
    return got == static_cast<ssize_t>(sizeof value) ? value : 0;
}

struct StartedChild {
    pid_t pid = -1;
    posix::UniqueFd report;
    // Read at once from a child that shared its parent's memory: the parent went on only once it
    // had run its execve or was ending.
    std::optional<int> first_report;
};

std::optional<StartedChild> StartChild(ChildSetup setup, bool sharing_memory) {
    int report_pipe[2];
    if (pipe2(report_pipe, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    StartedChild child;
    child.report = posix::UniqueFd(report_pipe[0]);
    posix::UniqueFd report_write(report_pipe[1]);
    setup.report = report_write.Get();
    setup.may_stop_untraced = !sharing_memory;
    child.pid = sharing_memory ? SpawnSharingMemory(setup) : SpawnCopyingMemory(setup);
    if (child.pid < 0) {
        return std::nullopt;
    }
    report_write.Reset();
    if (sharing_memory) {
        child.first_report = ReadChildReport(child.report.Get());
    }
    return child;
}

// The child shares the parent's memory where it can; one that cannot be traced and has to wait
// stopped before its execve needs a copy of its own.
std::optional<StartedChild> StartChild(const ChildSetup& setup) {
    std::optional<StartedChild> child = StartChild(setup, true);
    if (child && child->first_report == kCannotBeTraced) {
        WaitForPid(child->pid, 0);
        child = StartChild(setup, false);
    }
    return child;
}

// The report if one was written or the pipe was closed, none while the child may still write.
std::optional<int> ChildReportSoFar(int report) {
    pollfd ready{report, POLLIN, 0};
    if (poll(&ready, 1, 0) != 1) {
        return std::nullopt;
    }
    return ReadChildReport(report);
}

std::string EarlyEndReason(const std::filesystem::path& executable, int child_errno) {
    if (child_errno <= 0) {
        return "the application ended before it ran";
    }
    return "cannot run " + executable.string() + ": " + strerror(child_errno);
}

struct StopOutcome {
    bool stopped;  // else it ended, with `wait_status`
    int wait_status;
    int report;  // the last value the child reported, 0 for none
};

// Waits until the traced child stops at the SIGTRAP of its execve, then lets it go stopped
// (PTRACE_DETACH with SIGSTOP): it waits, traced by nobody, at the app's first instruction.
// Signals that stop it on its way are passed on as they would have reached it untraced. A child
// that could not be traced is taken where it stopped itself. `reported`: what the child reported
// before.
StopOutcome WaitForExecStop(pid_t pid, int report, int reported) {
    for (;;) {
        const int status = WaitForPid(pid, WUNTRACED);
        if (!WIFSTOPPED(status)) {
            const int last = ReadChildReport(report);
            return {false, status, last != 0 ? last : reported};
        }
        const int signal_number = WSTOPSIG(status);
        const std::optional<int> so_far = ChildReportSoFar(report);
        if (so_far == kStopsUntraced) {
            return {true, status, kStopsUntraced};
        }
        if (so_far == 0 && signal_number == SIGTRAP) {
            ptrace(PTRACE_DETACH, pid, nullptr, reinterpret_cast<void*>(intptr_t{SIGSTOP}));
            const int stopped = WaitForPid(pid, WUNTRACED);
            return {WIFSTOPPED(stopped), stopped, 0};
        }
        reported = so_far.value_or(reported);
        if (ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(intptr_t{signal_number})) !=
            0) {
            kill(pid, SIGCONT);  // stopped before it asked to be traced
        }
    }
}

struct GroupMember {
    pid_t pid;
    unsigned long long start_time;
    bool operator==(const GroupMember&) const = default;
};

// The processes of `group` that have not ended, its leader left out.
std::vector<GroupMember> GroupMembers(pid_t group) {
    std::vector<GroupMember> members;
    for (const pid_t pid : posix::ListProcessIds()) {
        const std::optional<posix::ProcStat> stat =
            pid != group ? posix::ReadProcStat(pid) : std::nullopt;
        if (stat && stat->Group == group && stat->State != 'Z' && stat->State != 'X') {
            members.push_back({pid, stat->StartTime});
        }
    }
    return members;
}

// Through a process descriptor taken after the listing, checked to still be the process listed,
// so the signal cannot reach a process that got a recycled id. Without process descriptors
// (old kernels), the id itself after the same check.
void SignalMember(const GroupMember& member, pid_t group, int signal) {
    const posix::UniqueFd pidfd = posix::OpenPidFd(member.pid);
    if (!pidfd.IsOpen() && errno == ESRCH) {
        return;
    }
    const std::optional<posix::ProcStat> stat = posix::ReadProcStat(member.pid);
    if (stat && stat->Group == group && stat->StartTime == member.start_time) {
        if (pidfd.IsOpen()) {
            posix::SignalPidFd(pidfd.Get(), signal);
        } else {
            kill(member.pid, signal);
        }
    }
}

// Only a kill stops members from forking while they are signalled, so for SIGKILL the group is
// looked at again until a look finds nobody new; the bound keeps a fork storm from holding us.
void SignalGroupMembers(pid_t group, int signal) {
    constexpr int kMostLooks = 100;
    std::vector<GroupMember> signalled;
    for (int look = 0; look < kMostLooks; ++look) {
        bool found_new = false;
        for (const GroupMember& member : GroupMembers(group)) {
            if (std::find(signalled.begin(), signalled.end(), member) == signalled.end()) {
                SignalMember(member, group, signal);
                signalled.push_back(member);
                found_new = true;
            }
        }
        if (!found_new || signal != SIGKILL) {
            return;
        }
    }
}

}  // namespace

Result<std::unique_ptr<AppProcess>> AppProcess::Launch(const LaunchRequest& request) {
    using Out = Result<std::unique_ptr<AppProcess>>;
    posix::UniqueFd in(open("/dev/null", O_RDONLY | O_CLOEXEC));
    posix::UniqueFd out(OpenOutput(request.stdout_path));
    if (out.Get() < 0) {
        return Out::Failure("cannot open " + request.stdout_path.string() + ": " + strerror(errno));
    }
    // Close-on-exec like the others: only the child's standard descriptors reach the app.
    posix::UniqueFd err(request.stderr_path == request.stdout_path
                            ? fcntl(out.Get(), F_DUPFD_CLOEXEC, 0)
                            : OpenOutput(request.stderr_path));
    if (in.Get() < 0 || err.Get() < 0) {
        return Out::Failure("cannot open " + request.stderr_path.string() + ": " + strerror(errno));
    }
    std::vector<std::string> argv_texts{request.executable.string()};
    argv_texts.insert(argv_texts.end(), request.arguments.begin(), request.arguments.end());
    std::vector<std::string> env_texts = request.environment;
    std::vector<char*> argv = PointerList(argv_texts);
    std::vector<char*> envp = PointerList(env_texts);
    const ChildSetup setup{
        .in = in.Get(),
        .out = out.Get(),
        .err = err.Get(),
        .report = -1,
        .fd_limit = static_cast<int>(std::min(sysconf(_SC_OPEN_MAX), long{INT_MAX})),
        .stop = request.stop_at_first_instruction,
        .end = request.end_before_exec,
        .may_stop_untraced = false,
        .path = request.executable.c_str(),
        .argv = argv.data(),
        .envp = envp.data()};

    std::optional<StartedChild> child = StartChild(setup);
    if (!child) {
        return Out::Failure(std::string("cannot create a process: ") + strerror(errno));
    }
    const pid_t pid = child->pid;
    const int report = child->report.Get();
    const int pidfd = posix::OpenPidFd(pid).Release();
    std::unique_ptr<AppProcess> app(new AppProcess(pid, pidfd));
    if (pidfd < 0) {
        std::string reason = strerror(errno);
        // No descriptor to signal through; the child is unreaped, so its pid is still its own.
        kill(pid, SIGKILL);
        app->KillAndReap();
        return Out::Failure("cannot watch the application process: " + reason);
    }
    if (request.stop_at_first_instruction) {
        const StopOutcome outcome = WaitForExecStop(pid, report, child->first_report.value_or(0));
        if (!outcome.stopped) {
            app->MarkReaped(outcome.wait_status);
            app->early_end_reason_ = EarlyEndReason(request.executable, outcome.report);
        } else if (outcome.report == kStopsUntraced) {
            fprintf(stderr,
                    "iPhoneSimulatorRemoteClient: the application cannot be traced, so it waits "
                    "stopped before its executable runs\n");
        }
    } else if (int child_errno =
                   child->first_report ? *child->first_report : ReadChildReport(report);
               child_errno != 0 || request.end_before_exec) {
        app->MarkReaped(WaitForPid(pid, 0));
        app->early_end_reason_ = EarlyEndReason(request.executable, child_errno);
    }
    return Out(std::move(app));
}

AppProcess::~AppProcess() {
    if (!reaped_) {
        KillAndReap();
    }
}

void AppProcess::Signal(int signal) const {
    if (!reaped_ && pidfd_ >= 0) {
        posix::SignalPidFd(pidfd_, signal);
    }
}

void AppProcess::SignalGroup(int signal) const {
    Signal(signal);
    // The unreaped app keeps its id, which is the group's, from being reused.
    if (!reaped_) {
        SignalGroupMembers(pid_, signal);
    }
}

bool AppProcess::HasEnded() const {
    siginfo_t info{};
    int result;
    while ((result = waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT)) < 0 &&
           errno == EINTR) {
    }
    return result == 0 && info.si_pid == pid_;
}

bool AppProcess::TryReap() {
    if (reaped_) {
        return true;
    }
    // The session ends with the app: nothing it forked may run on unwatched. Killed while the
    // app is still a zombie, so that its group's id cannot have been reused.
    if (HasEnded()) {
        SignalGroupMembers(pid_, SIGKILL);
    }
    int status = 0;
    pid_t got;
    while ((got = waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got == pid_) {
        MarkReaped(status);
    } else if (got < 0 && errno == ECHILD) {
        MarkReaped(0);
        status_known_ = false;
    }
    return reaped_;
}

void AppProcess::MarkReaped(int status) {
    reaped_ = true;
    wait_status_ = status;
    if (pidfd_ >= 0) {
        close(pidfd_);
        pidfd_ = -1;
    }
}

void AppProcess::KillAndReap() {
    SignalGroup(SIGKILL);
    Signal(SIGCONT);
    if (!reaped_ && pid_ > 0) {
        int status = 0;
        pid_t got;
        while ((got = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        MarkReaped(status);
        status_known_ = got == pid_;
    }
}

}  // namespace simfw
