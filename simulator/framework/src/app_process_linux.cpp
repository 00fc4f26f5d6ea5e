// Linux: fork with the child stopping itself before execve, pidfd_open for the end descriptor.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app_process.h"

namespace simfw {
namespace {

class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Close(); }
    int get() const { return fd_; }
    void Close() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_;
};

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

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void RunChild(int in, int out, int err, int report, bool stop, const char* path,
                           char* const* argv, char* const* envp) {
    if (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
        dup2(err, STDERR_FILENO) < 0) {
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
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (stop) {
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

}  // namespace

Result<std::unique_ptr<AppProcess>> AppProcess::Launch(const LaunchRequest& request) {
    using Out = Result<std::unique_ptr<AppProcess>>;
    Descriptor in(open("/dev/null", O_RDONLY | O_CLOEXEC));
    Descriptor out(OpenOutput(request.stdout_path));
    if (out.get() < 0) {
        return Out::Failure("cannot open " + request.stdout_path.string() + ": " + strerror(errno));
    }
    // Close-on-exec like the others: only the child's standard descriptors reach the app.
    Descriptor err(request.stderr_path == request.stdout_path ? fcntl(out.get(), F_DUPFD_CLOEXEC, 0)
                                                              : OpenOutput(request.stderr_path));
    if (in.get() < 0 || err.get() < 0) {
        return Out::Failure("cannot open " + request.stderr_path.string() + ": " + strerror(errno));
    }
    int report_pipe[2];
    if (pipe2(report_pipe, O_CLOEXEC) != 0) {
        return Out::Failure(std::string("cannot make a pipe: ") + strerror(errno));
    }
    Descriptor report_read(report_pipe[0]);
    Descriptor report_write(report_pipe[1]);

    std::vector<std::string> argv_texts{request.executable.string()};
    argv_texts.insert(argv_texts.end(), request.arguments.begin(), request.arguments.end());
    std::vector<std::string> env_texts = request.environment;
    std::vector<char*> argv = PointerList(argv_texts);
    std::vector<char*> envp = PointerList(env_texts);

    pid_t pid = fork();
    if (pid < 0) {
        return Out::Failure(std::string("cannot create a process: ") + strerror(errno));
    }
    if (pid == 0) {
        RunChild(in.get(), out.get(), err.get(), report_write.get(), request.stop_before_exec,
                 request.executable.c_str(), argv.data(), envp.data());
    }
    report_write.Close();
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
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
                EarlyEndReason(request.executable, ReadChildReport(report_read.get()));
        }
    } else if (int child_errno = ReadChildReport(report_read.get()); child_errno != 0) {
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
        syscall(SYS_pidfd_send_signal, pidfd_, signal, nullptr, 0);
    }
}

bool AppProcess::TryReap() {
    if (reaped_) {
        return true;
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
    Signal(SIGKILL);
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
