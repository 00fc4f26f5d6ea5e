/*
 * Closes and replaces an owned descriptor, and collects a descriptor's data in a string, chunk by
 * chunk, up to a size limit.
 */
#include <unistd.h>

#include <cerrno>

#include "posix.h"

namespace posix {

void UniqueFd::Reset(int fd) {
    if (fd_ >= 0) {
        close(fd_);
    }
    fd_ = fd;
}

bool ReadToEnd(int fd, size_t max_bytes, std::string* data) {
    char chunk[16384];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data->append(chunk, static_cast<size_t>(n));
        // Tested after the append, so a refused read leaves up to one chunk more than the limit in
        // data.
        if (data->size() > max_bytes) {
            return false;
        }
    }
}

}  // namespace posix
