#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "InstanceLock.h"

namespace tarvik::shell {
namespace {

using TResult = TInstanceLock::TResult;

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

// A folder of this user that nobody else can enter or write.
bool IsPrivateFolder(const struct stat& Info) {
    return S_ISDIR(Info.st_mode) && Info.st_uid == getuid() && (Info.st_mode & 077) == 0;
}

std::string OwnFolderOf(const std::string& Path, const struct stat& Info) {
    if (!S_ISDIR(Info.st_mode)) {
        return "'" + Path + "' is not a folder";
    }
    if (Info.st_uid != getuid()) {
        return "the folder '" + Path + "' belongs to user " + std::to_string(Info.st_uid);
    }
    return "others may use the folder '" + Path + "'";
}

// The lock's folder, opened without following a link, checked once open.
TResult OpenFolder(const std::string& Folder, posix::UniqueFd& Fd, std::string& Message) {
    if (mkdir(Folder.c_str(), 0700) != 0 && errno != EEXIST) {
        Message = ErrorText("Cannot make the folder", Folder);
        return TResult::Failed;
    }
    Fd.Reset(open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!Fd.IsOpen()) {
        const bool link = errno == ELOOP || errno == ENOTDIR;
        Message = link ? "'" + Folder + "' is a link or no folder"
                       : ErrorText("Cannot open the folder", Folder);
        return link ? TResult::NotOwn : TResult::Failed;
    }
    struct stat info {};
    if (fstat(Fd.Get(), &info) != 0 || !IsPrivateFolder(info)) {
        Message = OwnFolderOf(Folder, info);
        return TResult::NotOwn;
    }
    return TResult::Acquired;
}

}  // namespace

std::string InstanceLockPath() {
    const std::string runtime = Variable("XDG_RUNTIME_DIR");
    struct stat info {};
    std::string folder;
    if (!runtime.empty() && runtime[0] == '/' && stat(runtime.c_str(), &info) == 0 &&
        IsPrivateFolder(info)) {
        folder = runtime;
    } else {
        const std::string temporary = Variable("TMPDIR");
        folder = (!temporary.empty() && temporary[0] == '/' ? temporary : "/tmp") +
                 "/TarvikServerManager-" + std::to_string(getuid());
    }
    return folder + "/TarvikServerManager-" + std::to_string(getuid()) + "-" + DisplayKey() +
           ".lock";
}

TInstanceLock::TResult TInstanceLock::Acquire(const std::string& Path, std::string& Message) {
    const std::filesystem::path path(Path);
    posix::UniqueFd folder;
    if (const TResult opened = OpenFolder(path.parent_path().string(), folder, Message);
        opened != TResult::Acquired) {
        return opened;
    }
    // Close-on-exec: a server started by this instance must not keep the lock after it ends.
    // Non-blocking: a FIFO put in its place must not hold the start.
    posix::UniqueFd fd(openat(folder.Get(), path.filename().c_str(),
                              O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!fd.IsOpen()) {
        const bool link = errno == ELOOP;
        Message = link ? "The lock file '" + Path + "' is a link"
                       : ErrorText("Cannot open the lock file", Path);
        return link ? TResult::NotOwn : TResult::Failed;
    }
    struct stat info {};
    if (fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid()) {
        Message = "The lock file '" + Path + "' is not a file of this user";
        return TResult::NotOwn;
    }
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        Message = held ? "" : ErrorText("Cannot lock", Path);
        return held ? TResult::HeldElsewhere : TResult::Failed;
    }
    FFd = std::move(fd);
    return TResult::Acquired;
}

}  // namespace tarvik::shell
