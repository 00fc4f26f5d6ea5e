#include "tree_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "posix/posix.h"

namespace fs = std::filesystem;

namespace simfw {
namespace {

std::error_code LastError() {
    return std::error_code(errno, std::generic_category());
}

bool CopyByReading(int in, int out) {
    std::vector<char> buffer(1 << 17);
    for (;;) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return n == 0;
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

// The kernel copies where it can; plain reads and writes where it cannot between these two.
bool CopyData(int in, int out) {
    for (;;) {
        const ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
        if (n == 0) {
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const bool unsupported =
                errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP;
            return unsupported && CopyByReading(in, out);
        }
    }
}

std::error_code CopyFile(const fs::path& from, const fs::path& to, fs::perms perms) {
    posix::UniqueFd in(open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.IsOpen()) {
        return LastError();
    }
    posix::UniqueFd out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             static_cast<mode_t>(perms)));
    // The bits exactly, as the source has them, whatever the umask took at the creation.
    if (!out.IsOpen() || !CopyData(in.Get(), out.Get()) ||
        fchmod(out.Get(), static_cast<mode_t>(perms)) != 0 || close(out.Release()) != 0) {
        return LastError();
    }
    return {};
}

std::error_code CopyEntry(const fs::path& from, const fs::path& to, fs::path* failed) {
    *failed = from;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(from, ec);
    if (ec) {
        return ec;
    }
    switch (status.type()) {
        case fs::file_type::symlink:
            fs::copy_symlink(from, to, ec);
            return ec;
        case fs::file_type::regular:
            return CopyFile(from, to, status.permissions());
        case fs::file_type::directory:
            break;
        default:
            return std::make_error_code(std::errc::not_supported);
    }
    if (!fs::create_directory(to, ec) && !ec) {
        ec = std::make_error_code(std::errc::file_exists);
    }
    if (ec) {
        return ec;
    }
    for (fs::directory_iterator it(from, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (std::error_code inner = CopyEntry(it->path(), to / it->path().filename(), failed)) {
            return inner;
        }
    }
    if (!ec) {
        fs::permissions(to, status.permissions(), ec);
    }
    *failed = from;
    return ec;
}

}  // namespace

std::error_code CopyTree(const fs::path& source, const fs::path& target, fs::path* failed) {
    return CopyEntry(source, target, failed);
}

}  // namespace simfw
