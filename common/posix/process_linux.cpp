// Linux: process descriptors through syscall() (not every C library declares the wrappers
// usably for C++), the own path through /proc/self/exe.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "posix.h"

namespace posix {

UniqueFd OpenPidFd(pid_t pid) {
    if (pid <= 0) {
        errno = ESRCH;
        return UniqueFd();
    }
    return UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0U)));
}

bool SignalPidFd(int pidfd, int signal) {
    return pidfd >= 0 && syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U) == 0;
}

std::string OwnExecutablePath() {
    std::string path(PATH_MAX, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) {
            return "";
        }
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace posix
