/*
 * Builds a lock file path from the environment and holds an flock on that file through one
 * descriptor. Acquire opens the file, checks it, locks it and only then stores the descriptor in
 * FFd; the destructor closes it, which releases the lock. The file stays on disk, so its existence
 * does not mean that an instance runs.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "InstanceLock.h"

namespace tarvik::shell {
namespace {

std::string Variable(const char* Name) {
    const char* value = std::getenv(Name);
    return value != nullptr ? value : "";
}

// ":0" and ":0.0" name the same display; the screen number is dropped.
std::string DisplayKey() {
    std::string x11 = Variable("DISPLAY");
    const size_t colon = x11.rfind(':');
    const size_t dot = x11.rfind('.');
    // The dot must follow the last colon, so the dots of a host name stay: "host.example:0.0"
    // becomes "host.example:0".
    if (colon != std::string::npos && dot != std::string::npos && dot > colon) {
        x11.erase(dot);
    }
    std::string key = "x" + x11 + "-wl" + Variable("WAYLAND_DISPLAY");
    for (char& c : key) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.';
        // A slash would split the file name into folders, and WAYLAND_DISPLAY may be an absolute
        // path. ":0" with "wayland-0" gives "x_0-wlwayland-0".
        if (!plain) {
            c = '_';
        }
    }
    return key;
}

std::string ErrorText(const char* What, const std::string& Path) {
    return std::string(What) + " '" + Path + "': " + std::strerror(errno);
}

}  // namespace

std::string InstanceLockPath() {
    std::string folder = Variable("XDG_RUNTIME_DIR");
    if (folder.empty() || folder[0] != '/') {
        folder = "/tmp";
    }
    return folder + "/TarvikServerManager-" + std::to_string(getuid()) + "-" + DisplayKey() +
           ".lock";
}

TInstanceLock::~TInstanceLock() {
    if (FFd >= 0) {
        close(FFd);
    }
}

TInstanceLock::TResult TInstanceLock::Acquire(const std::string& Path, std::string& Message) {
    // Close-on-exec: a server started by this instance must not keep the lock after it ends.
    const int fd = open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        Message = ErrorText("Cannot open the lock file", Path);
        return TResult::Failed;
    }
    struct stat info {};
    // In /tmp another user may already own a file of this name, so the opened file itself is
    // checked.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid()) {
        Message = "The lock file '" + Path + "' is not a file of this user";
        close(fd);
        return TResult::Failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        // The text is built before close, which may change errno.
        Message = held ? "" : ErrorText("Cannot lock", Path);
        close(fd);
        return held ? TResult::HeldElsewhere : TResult::Failed;
    }
    // An earlier lock is given up only once the new one is held.
    if (FFd >= 0) {
        close(FFd);
    }
    FFd = fd;
    return TResult::Acquired;
}

}  // namespace tarvik::shell
