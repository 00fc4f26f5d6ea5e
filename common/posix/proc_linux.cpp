// Linux: /proc read with open and read, never through an iostream.
#include <dirent.h>
#include <fcntl.h>

#include <cstdlib>
#include <sstream>

#include "posix.h"

namespace posix {
namespace {

// A stat or status file is far below this; the limit guards against a file that never ends.
constexpr size_t kMaxProcFileBytes = size_t{1} << 20;

}  // namespace

ProcFile::ProcFile(pid_t pid, const char* name) {
    if (pid > 0) {
        const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
        fd_.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    }
}

std::optional<std::string> ProcFile::Read() const {
    std::string text;
    if (!fd_.IsOpen() || !ReadToEnd(fd_.Get(), kMaxProcFileBytes, &text)) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> ReadProcFile(pid_t pid, const char* name) {
    return ProcFile(pid, name).Read();
}

// The command name may hold spaces and parentheses: the fields start after its last ')'.
std::optional<ProcStat> ParseProcStat(const std::string& text) {
    const size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(text.substr(name_end + 1));
    ProcStat result;
    fields >> result.State >> result.Parent >> result.Group >> result.Session;
    for (int skipped = 0; skipped < 15 && fields; ++skipped) {  // fields 7 to 21
        std::string ignored;
        fields >> ignored;
    }
    fields >> result.StartTime;
    if (!fields) {
        return std::nullopt;
    }
    return result;
}

std::optional<ProcStat> ReadProcStat(pid_t pid) {
    const std::optional<std::string> text = ReadProcFile(pid, "stat");
    return text ? ParseProcStat(*text) : std::nullopt;
}

std::vector<pid_t> ListProcessIds() {
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return pids;
    }
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid > 0 && *end == '\0') {
            pids.push_back(static_cast<pid_t>(pid));
        }
    }
    closedir(proc);
    return pids;
}

}  // namespace posix
