#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "AutoLaunchError.h"
#include "ManagerStrings.h"
#include "PathUtils.h"
#include "internal/ChildReaper.h"
#include "internal/Launch.h"

namespace AutoLaunch::detail {
namespace {

// Exit status of a child whose exec failed, as a shell gives it.
constexpr int kExecFailed = 127;
// What one launch holds open at most while it starts: the two pipe ends and their copy for the
// child, /dev/null, the launcher's and the server's process descriptors.
constexpr long kLaunchDescriptors = 6;
// Left free for the rest of the program (the display connection, the toolkit's own), so that
// running out shows as a failed start and never as a frozen program.
constexpr long kDescriptorReserve = 32;

// No process or thread to spare, as the system says it.
[[noreturn]] void RaiseNoProcess(const std::string& commandText, int error) {
    throw EAutoLaunchError(
        ManagerStrings::Format(ManagerStrings::SUnableToExecute, {commandText, error}));
}

// No pipe or descriptor to be had, with the system's reason.
[[noreturn]] void Raise(const std::string& commandText, int error) {
    throw EAutoLaunchError(ManagerStrings::Format(ManagerStrings::SUnableToExecuteReason,
                                                  {commandText, error, std::strerror(error)}));
}

long OpenDescriptorCount() {
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) {
        return 0;  // cannot tell: the launch's own calls will say when there are none
    }
    long count = -1;  // the folder's own descriptor
    while (const dirent* entry = readdir(folder)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(folder);
    return count;
}

bool LeavesEnoughDescriptors() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return true;
    }
    return OpenDescriptorCount() + kLaunchDescriptors + kDescriptorReserve <=
           static_cast<long>(limit.rlim_cur);
}

// A close-on-exec descriptor above the three standard ones, which the child sets up itself.
posix::UniqueFd AboveStandard(posix::UniqueFd fd) {
    if (!fd.IsOpen() || fd.Get() > STDERR_FILENO) {
        return fd;
    }
    return posix::UniqueFd(fcntl(fd.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

void WriteText(const char* text) {
    if (text != nullptr) {
        (void)!write(STDERR_FILENO, text, std::strlen(text));
    }
}

struct TChildSetup {
    pid_t Parent;
    int Null;
    int Error;
    const char* Folder;
    char* const* Argv;
    char* const* Environment;
};

// In the forked child: only calls that are safe there.
[[noreturn]] void RunChild(const TChildSetup& setup) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != setup.Parent) {
        _exit(kExecFailed);  // the program ended before the request took hold
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(setup.Null, STDIN_FILENO);
    dup2(setup.Null, STDOUT_FILENO);
    dup2(setup.Error, STDERR_FILENO);
    close_range(STDERR_FILENO + 1, ~0U, 0);
    if (chdir(setup.Folder) != 0) {
        // Runs where the program runs, as a launcher that is found by its full path can.
    }
    execve(setup.Argv[0], setup.Argv, setup.Environment);
    const int error = errno;
    WriteText(setup.Argv[0]);
    WriteText(": ");
    WriteText(strerrordesc_np(error));
    WriteText("\n");
    _exit(kExecFailed);
}

}  // namespace

std::unique_ptr<TLaunch> Launch(const std::vector<std::string>& Arguments,
                                const std::string& CommandText) {
    if (!LeavesEnoughDescriptors()) {
        Raise(CommandText, EMFILE);
    }
    if (!StartWaiter()) {
        RaiseNoProcess(CommandText, EAGAIN);
    }
    auto launch = std::make_unique<TLaunch>();
    launch->Output = TLaunchOutput::Create();
    if (!launch->Output) {
        Raise(CommandText, errno);
    }
    const posix::UniqueFd null =
        AboveStandard(posix::UniqueFd(open("/dev/null", O_RDWR | O_CLOEXEC)));
    const posix::UniqueFd error =
        AboveStandard(posix::UniqueFd(fcntl(launch->Output->WriteEnd(), F_DUPFD_CLOEXEC, 0)));
    launch->Output->CloseWriteEnd();
    if (!null.IsOpen() || !error.IsOpen()) {
        Raise(CommandText, errno);
    }
    std::vector<char*> argv;
    for (const std::string& argument : Arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    char* const environment[] = {nullptr};
    const std::string folder = PathUtils::ExtractFilePath(Arguments.front());
    const TChildSetup setup{getpid(),       null.Get(),  error.Get(),
                            folder.c_str(), argv.data(), environment};
    const pid_t child = fork();
    if (child == 0) {
        RunChild(setup);
    }
    if (child < 0) {
        RaiseNoProcess(CommandText, errno);
    }
    launch->Launcher = TProcessHandle::Pin(child);
    const int pinError = errno;
    if (!launch->Launcher.IsPinned()) {
        kill(child, SIGKILL);  // not watched, so not reaped: the id is still the child's
        WatchChild(child, nullptr);
        Raise(CommandText, pinError);
    }
    WatchChild(child, launch->Launcher.Fd());
    WatchOutput(launch->Output);
    return launch;
}

}  // namespace AutoLaunch::detail
