/*
 * Closes owned descriptors and carries whole byte streams across partial reads and writes.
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
    return ReadPieces(fd, chunk, sizeof chunk, [&](const char* piece, size_t size) {
        data->append(piece, size);
        // Bytes already in data count too: with 10 there and a max_bytes of 16, a 7-byte piece is
        // kept but ends the read.
        return data->size() <= max_bytes;
    });
}

bool WriteWhole(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Stopping at 0 keeps a write without progress from looping forever.
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace posix
