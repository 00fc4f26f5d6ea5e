/*
 * Takes the lock by opening the folder and trying flock on its descriptor until it is granted or
 * the deadline passes. The descriptor stands for the lock: it moves into the Result on success,
 * and the destructor closes it on the failure returns.
 */
#include "folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace simfw {

FolderLock::~FolderLock() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

Result<FolderLock> FolderLock::Exclusive(const std::filesystem::path& folder, double wait_seconds) {
    // Without O_CLOEXEC a program started meanwhile would inherit the descriptor and could hold
    // the lock beyond this object's life.
    FolderLock lock(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock.fd_ < 0) {
        return Result<FolderLock>::Failure("cannot open " + folder.string() + ": " +
                                           strerror(errno));
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(wait_seconds);
    // Polled rather than blocking, so that a holder that hangs cannot hold us without end.
    auto pause = std::chrono::microseconds(500);
    while (flock(lock.fd_, LOCK_EX | LOCK_NB) != 0) {
        const bool busy = errno == EWOULDBLOCK || errno == EINTR;
        if (!busy) {
            return Result<FolderLock>::Failure("cannot lock " + folder.string() + ": " +
                                               strerror(errno));
        }
        // Checked after a try, so a wait of zero still makes one attempt.
        if (Clock::now() >= deadline) {
            return Result<FolderLock>::Failure(folder.string() +
                                               " stays locked by another process");
        }
        std::this_thread::sleep_for(pause);
        // Sleeps grow 0.5, 1, 2, 4, 8, 16 ms, then stay at 20 ms.
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
    return Result<FolderLock>(std::move(lock));
}

}  // namespace simfw
