#include "sim_home.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plist_file.h"

namespace fs = std::filesystem;

namespace simfw {

Result<fs::path> HomeFolder() {
    const char* fixed = getenv("CFFIXED_USER_HOME");
    if (fixed && *fixed) {
        return fs::path(fixed);
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    // A user without an entry is no error to getpwuid_r: it returns 0 and leaves `found` null.
    // Hence both are tested, and `rc` picks the message.
    if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir) {
        return Result<fs::path>::Failure(std::string("no home folder for this user: ") +
                                         (rc ? strerror(rc) : "no user database entry"));
    }
    // Copies the text, which lies in `buffer` and goes away with it.
    return fs::path(found->pw_dir);
}

fs::path ApplicationsFolder(const fs::path& home, const std::string& sdk_version) {
    return home / "Library/Application Support/iPhone Simulator" / sdk_version / "Applications";
}

std::optional<std::string> ReadSimulateDevice(const fs::path& home, std::string* problem) {
    const fs::path file = home / "Library/Preferences/com.apple.iphonesimulator.plist";
    std::error_code ec;
    // A missing file just means that no device was chosen, so `problem` stays untouched.
    if (!fs::exists(file, ec)) {
        return std::nullopt;
    }
    auto strings = ReadPlistStrings(file);
    if (!strings) {
        if (problem) {
            *problem = strings.error();
        }
        return std::nullopt;
    }
    auto device = strings->find("SimulateDevice");
    if (device == strings->end()) {
        return std::nullopt;
    }
    return device->second;
}

fs::path SessionLogPath(const fs::path& home, const std::string& session_uuid) {
    return home / "Library/Logs/iOS Simulator" / (session_uuid + ".log");
}

void PruneSessionLogs(const fs::path& folder, size_t count, uintmax_t max_bytes) {
    struct Log {
        fs::path path;
        fs::file_time_type written;
        uintmax_t size;
    };
    std::vector<Log> logs;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code item_ec;
        if (it->path().extension() == ".log" && it->is_regular_file(item_ec)) {
            logs.push_back({it->path(), it->last_write_time(item_ec), it->file_size(item_ec)});
        }
    }
    std::sort(logs.begin(), logs.end(),
              [](const Log& a, const Log& b) { return a.written > b.written; });
    uintmax_t kept_bytes = 0;
    for (size_t i = 0; i < logs.size(); ++i) {
        kept_bytes += logs[i].size;
        if (i >= count || kept_bytes > max_bytes) {
            fs::remove(logs[i].path, ec);
        }
    }
}

}  // namespace simfw
