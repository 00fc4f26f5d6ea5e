// Linux: the kernel copies a file's data (copy_file_range) where it can.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "posix.h"

namespace posix {
namespace {

bool CopyByReading(int in, int out) {
    std::vector<char> buffer(1 << 17);
    return ReadPieces(in, buffer.data(), buffer.size(), [out](const char* piece, size_t size) {
        return WriteWhole(out, piece, size);
    });
}

}  // namespace

bool CopyFileData(int in, int out, uint64_t most) {
    // One call moves at most this much: the kernel's own limit is just under 2 GiB.
    constexpr uint64_t kLongestCall = uint64_t{1} << 30;
    for (uint64_t copied = 0; copied < most;) {
        const ssize_t n =
            copy_file_range(in, nullptr, out, nullptr,
                            static_cast<size_t>(std::min(most - copied, kLongestCall)), 0);
        if (n == 0) {
            return true;  // it ended first
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Not between these two (other file systems, a pipe): through a buffer, to the end.
            return (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) &&
                   CopyByReading(in, out);
        }
        copied += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace posix
