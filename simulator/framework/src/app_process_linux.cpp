// Linux: fork with the child moving into a group of its own and stopping itself before execve,
// pidfd_open for the end descriptor, the group's other members found through /proc.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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
};

[[noreturn]] void RunChild(ChildSetup setup, const char* path, char* const* argv,
                           char* const* envp) {
    int report = setup.report;
    // A group of its own, so that what the app forks can be found and ended with it.
    if (setpgid(0, 0) != 0 || !PlaceAt(setup.in, STDIN_FILENO) ||
        !PlaceAt(setup.out, STDOUT_FILENO) || !PlaceAt(setup.err, STDERR_FILENO)) {
        int error = errno;
        (void)!write(report, &error, sizeof error);
        _exit(127);
    }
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
    if (setup.stop) {
        // Nobody reads the report once the parent has seen the stop.
        close(report);
        report = -1;
        raise(SIGSTOP);
    }
    execve(path, argv, envp);
    int error = errno;
    if (report >= 0) {
        (void)!write(report, &error, sizeof error);
    }
    _exit(127);
}

int WaitForPid(pid_t pid, int options) {
    int status = 0;
    while (waitpid(pid, &status, options) < 0 && errno == EINTR) {
    }
    return status;
}

// The errno the child reported before it ended, 0 when it reported none.
int ReadChildReport(int report) {
    int error = 0;
    ssize_t got;
    while ((got = read(report, &error, sizeof error)) < 0 && errno == EINTR) {
    }
    return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

std::string EarlyEndReason(const std::filesystem::path& executable, int child_errno) {
    if (child_errno == 0) {
        return "the application ended before it ran";
    }
    return "cannot run " + executable.string() + ": " + strerror(child_errno);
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
    int report_pipe[2];
    if (pipe2(report_pipe, O_CLOEXEC) != 0) {
        return Out::Failure(std::string("cannot make a pipe: ") + strerror(errno));
    }
    posix::UniqueFd report_read(report_pipe[0]);
    posix::UniqueFd report_write(report_pipe[1]);

    std::vector<std::string> argv_texts{request.executable.string()};
    argv_texts.insert(argv_texts.end(), request.arguments.begin(), request.arguments.end());
    std::vector<std::string> env_texts = request.environment;
    std::vector<char*> argv = PointerList(argv_texts);
    std::vector<char*> envp = PointerList(env_texts);
    const ChildSetup setup{in.Get(),
                           out.Get(),
                           err.Get(),
                           report_write.Get(),
                           static_cast<int>(std::min(sysconf(_SC_OPEN_MAX), long{INT_MAX})),
                           request.stop_before_exec};

    pid_t pid = fork();
    if (pid < 0) {
        return Out::Failure(std::string("cannot create a process: ") + strerror(errno));
    }
    if (pid == 0) {
        RunChild(setup, request.executable.c_str(), argv.data(), envp.data());
    }
    report_write.Reset();
    const int pidfd = posix::OpenPidFd(pid).Release();
    std::unique_ptr<AppProcess> app(new AppProcess(pid, pidfd));
    if (pidfd < 0) {
        std::string reason = strerror(errno);
        // No descriptor to signal through; the child is unreaped, so its pid is still its own.
        kill(pid, SIGKILL);
        app->KillAndReap();
        return Out::Failure("cannot watch the application process: " + reason);
    }
    if (request.stop_before_exec) {
        int status = WaitForPid(pid, WUNTRACED);
        if (!WIFSTOPPED(status)) {
            app->MarkReaped(status);
            app->early_end_reason_ =
                EarlyEndReason(request.executable, ReadChildReport(report_read.Get()));
        }
    } else if (int child_errno = ReadChildReport(report_read.Get()); child_errno != 0) {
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
