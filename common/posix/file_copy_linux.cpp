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
    for (;;) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno != EINTR) {
                return false;
            }
            done += w > 0 ? w : 0;
        }
    }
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
