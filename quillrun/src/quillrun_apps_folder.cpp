#include "quillrun_apps_folder.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "posix/posix.h"
#include "quillrun_text.h"

namespace quillrun {
namespace {

// The simulator framework skips the same names: the prefix is part of the folder's layout.
constexpr char kStagingPrefix[] = ".staging-";

// Long enough for the copy of a large bundle, short of hanging behind a holder that never lets go.
constexpr double kLockWaitLimit = 60.0;

double LockWaitLimit() {
    const char* text = std::getenv("QUILLRUN_LOCK_WAIT");
    char* end = nullptr;
    const double wait = text != nullptr ? std::strtod(text, &end) : kLockWaitLimit;
    const bool valid = text != nullptr && end != text && *end == '\0' && wait >= 0;
    return valid && wait < kLockWaitLimit ? wait : kLockWaitLimit;
}

}  // namespace

bool IsStagingName(const std::string& name) {
    return name.starts_with(kStagingPrefix);
}

std::string NewStagingPath(const std::string& folder) {
    return folder + "/" + kStagingPrefix + posix::NewUuidText();
}

void RemoveStagingLeftovers(const std::string& folder, const std::vector<std::string>& names,
                            TreeEntryRemover remove_entry) {
    for (const std::string& name : names) {
        if (IsStagingName(name)) {
            RemoveTree(folder + "/" + name, remove_entry);
        }
    }
}

bool RemoveEntryOutOfSight(const std::string& entry, TreeEntryRemover remove_entry, bool report) {
    const std::string hidden = NewStagingPath(entry.substr(0, entry.find_last_of('/')));
    if (std::rename(entry.c_str(), hidden.c_str()) != 0) {
        if (report) {
            std::perror(entry.c_str());
        }
        return false;
    }
    return RemoveTree(hidden, remove_entry);
}

double LockWaitLeft() {
    using Clock = std::chrono::steady_clock;
    static const Clock::time_point deadline =
        Clock::now() +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(LockWaitLimit()));
    const std::chrono::duration<double> left = deadline - Clock::now();
    return left.count() > 0 ? left.count() : 0.0;
}

StepLock::StepLock(const std::string& folder, FolderLock::Mode mode)
    : folder_(folder), lock_(folder, mode, LockWaitLeft()) {}

bool StepLock::TimedOut() const {
    if (lock_.timed_out()) {
        std::printf("The applications folder %s stays locked by another call.\n",
                    Printable(folder_).c_str());
    }
    return lock_.timed_out();
}

void PrintUnreadableFolder(const std::string& folder) {
    const posix::UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int error = fd.IsOpen() ? EACCES : errno;
    if (error == ENOENT) {
        std::printf("The applications folder %s does not exist.\n", Printable(folder).c_str());
    } else {
        std::printf("The applications folder %s cannot be read: %s\n", Printable(folder).c_str(),
                    std::strerror(error));
    }
}

}  // namespace quillrun
