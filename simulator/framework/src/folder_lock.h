// An advisory lock (flock) on a folder, held while the object lives: a session's steps on the
// applications folder take turns with those of other sessions and of the tools that install,
// list and remove copies there. A holder that dies releases it with its descriptor.
#pragma once

#include <filesystem>
#include <utility>

#include "result.h"

namespace simfw {

class FolderLock {
  public:
    FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    FolderLock& operator=(FolderLock&& other) noexcept {
        std::swap(fd_, other.fd_);  // ours, if any, goes with `other`
        return *this;
    }
    ~FolderLock();

    // Takes the folder's exclusive lock, waiting at most `wait_seconds` for another holder.
    static Result<FolderLock> Exclusive(const std::filesystem::path& folder, double wait_seconds);

  private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace simfw
