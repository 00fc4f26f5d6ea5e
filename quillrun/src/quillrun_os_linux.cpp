// The front end's operating-system layer on Linux.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "posix/posix.h"
#include "quillrun_os.h"

namespace quillrun {

namespace {

// The child that receives a forwarded interrupt; -1 while there is none.
volatile sig_atomic_t g_forward_pid = -1;

void ExitOnHangUp(int) {
    _exit(0);
}

void ForwardInterrupt(int) {
    const pid_t pid = g_forward_pid;
    if (pid > 0) {
        kill(pid, SIGINT);
    }
}

struct sigaction InstallHandler(int signal_number, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    struct sigaction previous = {};
    sigaction(signal_number, &action, &previous);
    return previous;
}

std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        pointers.push_back(const_cast<char*>(arg.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

int WaitForChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

bool IsFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The stand-in root an installed quillrun carries beside its bin folder (TOOLS_EMBEDDED_SYSROOT,
// relative to it); empty when there is none, or when the program's own path is unknown.
std::string EmbeddedRoot() {
    const std::string program = posix::OwnExecutablePath();
    const size_t slash = program.rfind('/');
    if (slash == std::string::npos) {
        return "";
    }
    const std::string root = program.substr(0, slash + 1) + TOOLS_EMBEDDED_SYSROOT;
    return IsFolder(root) ? root : "";
}

}  // namespace

std::string UserHomeFolder() {
    if (const char* fixed = getenv("CFFIXED_USER_HOME"); fixed != nullptr && *fixed != '\0') {
        return fixed;
    }
    const passwd* entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

std::string RootedPath(const std::string& platform_path) {
    const char* root = getenv("QUILLRUN_SYSROOT");
    std::string rooted = root != nullptr ? root : EmbeddedRoot();
    if (rooted.empty()) {
        return platform_path;
    }
    while (!rooted.empty() && rooted.back() == '/') {
        rooted.pop_back();
    }
    if (platform_path.empty() || platform_path.front() != '/') {
        rooted += '/';
    }
    return rooted + platform_path;
}

std::string ReadProgramOutput(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::vector<char*> pointers = ArgvPointers(argv);
    int fds[2];
    // A program that is not there (the usual case without an Xcode) costs no process.
    if (access(program.c_str(), X_OK) != 0 || pipe2(fds, O_CLOEXEC) != 0) {
        return "";
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        execv(program.c_str(), pointers.data());
        _exit(127);
    }
    close(fds[1]);
    std::string output;
    if (pid > 0) {
        posix::ReadToEnd(fds[0], std::string::npos,
                         &output);  // a read error keeps what came before it
    }
    close(fds[0]);
    if (pid > 0) {
        WaitForChild(pid);
    }
    return output;
}

int RunAndWaitForwardingInterrupt(const std::vector<std::string>& argv, int* exec_error) {
    const std::vector<char*> pointers = ArgvPointers(argv);
    *exec_error = 0;
    // The child writes the errno of a failed execvp here; a successful one closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return -1;
    }
    posix::UniqueFd report_read(report[0]);
    posix::UniqueFd report_write(report[1]);
    // An interrupt that arrives before the child's id is known waits until it is.
    sigset_t interrupt, previous_mask;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_BLOCK, &interrupt, &previous_mask);
    const struct sigaction previous_hangup = InstallHandler(SIGHUP, ExitOnHangUp);
    const struct sigaction previous_interrupt = InstallHandler(SIGINT, ForwardInterrupt);
    const pid_t pid = fork();
    if (pid == 0) {
        // The sibling starts with the signal set-up quillrun itself was started with.
        sigaction(SIGHUP, &previous_hangup, nullptr);
        sigaction(SIGINT, &previous_interrupt, nullptr);
        sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
        execvp(pointers[0], pointers.data());
        const int err = errno;
        (void)!write(report_write.Get(), &err, sizeof err);
        _exit(err == ENOENT ? 127 : 126);
    }
    const int fork_errno = errno;
    g_forward_pid = pid;
    sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
    if (pid < 0) {
        errno = fork_errno;
        return -1;
    }
    report_write.Reset();
    std::string reported;
    posix::ReadToEnd(report_read.Get(), sizeof(int), &reported);
    if (reported.size() == sizeof(int)) {
        std::memcpy(exec_error, reported.data(), sizeof(int));
    }
    return WaitForChild(pid);
}

bool MakeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
    mkdir(path.c_str(), 0755);
    return IsFolder(path);
}

}  // namespace quillrun
