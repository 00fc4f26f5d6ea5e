#include "tree_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "posix/posix.h"

namespace fs = std::filesystem;

namespace simfw {
namespace {

std::error_code LastError() {
    return std::error_code(errno, std::generic_category());
}

std::error_code CopyFile(const fs::path& from, const fs::path& to, fs::perms perms) {
    posix::UniqueFd in(open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.IsOpen()) {
        return LastError();
    }
    posix::UniqueFd out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             static_cast<mode_t>(perms)));
    // The bits exactly, as the source has them, whatever the umask took at the creation.
    if (!out.IsOpen() || !posix::CopyFileData(in.Get(), out.Get(), UINT64_MAX) ||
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
