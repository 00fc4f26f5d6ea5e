#include "PathUtils.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "AutoLaunch.h"
#include "internal/ExecutablePath.h"

namespace PathUtils {
namespace {

std::string CurrentDir() {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return "/";
        }
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

std::string HomeFromUserDatabase() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns its error number directly, and ERANGE means the buffer was too small. The
    // entry's strings lie in that buffer, so pw_dir is copied into the result before the buffer
    // goes.
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    return found != nullptr && found->pw_dir != nullptr ? found->pw_dir : "";
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The stand-in root an installed manager carries (TOOLS_EMBEDDED_SYSROOT, relative to the
// program's own folder); empty when there is none, or when the program's own path is unknown.
std::string EmbeddedSysroot() {
    std::string program;
    try {
        program = AutoLaunch::detail::GetExecutablePath();
    } catch (const AutoLaunch::EAutoLaunchError&) {
        return "";
    }
    const std::string root = ExpandFileName(ExtractFilePath(program) + TOOLS_EMBEDDED_SYSROOT);
    return IsFolder(root) ? root : "";
}

}  // namespace

std::string ExpandFileName(const std::string& path) {
    const std::string full = !path.empty() && path[0] == '/' ? path : CurrentDir() + "/" + path;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= full.size()) {
        size_t end = full.find('/', start);
        if (end == std::string::npos) {
            end = full.size();
        }
        const std::string part = full.substr(start, end - start);
        // Folding is textual and resolves no symbolic links: "/a/b/../c/" becomes "/a/c/". A ".."
        // at the root has no effect.
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const std::string& part : parts) {
        result += "/" + part;
    }
    // Returning here keeps a path that folds to the root from gaining a second "/" below.
    if (result.empty()) {
        return "/";
    }
    if (!path.empty() && path.back() == '/') {
        result += '/';
    }
    return result;
}

std::string ExtractFilePath(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
    return !path.empty() && path.back() == '/' ? path : path + "/";
}

bool FileExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::string GetHomeDir() {
    const char* home = std::getenv("HOME");
    return home != nullptr && *home != '\0' ? home : HomeFromUserDatabase();
}

std::string ExpandHomeFileName(const std::string& path) {
    // "~name" is not a home reference and is treated as a relative path. With no home known, "~/x"
    // becomes "/x" and "~" the working directory.
    if (path == "~" || path.rfind("~/", 0) == 0) {
        return ExpandFileName(GetHomeDir() + path.substr(1));
    }
    return ExpandFileName(path);
}

std::string SysrootPath(const std::string& absolutePath) {
    const char* root = std::getenv("TARVIK_SYSROOT");
    std::string prefix = root != nullptr ? root : EmbeddedSysroot();
    // Trailing slashes go because absolutePath brings its own: "/opt/root/" and "/etc/x" give
    // "/opt/root/etc/x", while a root of "/" leaves the path unchanged.
    while (!prefix.empty() && prefix.back() == '/') {
        prefix.pop_back();
    }
    return prefix + absolutePath;
}

}  // namespace PathUtils
