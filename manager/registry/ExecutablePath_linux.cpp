#include <unistd.h>

#include <cerrno>
#include <vector>

#include "AutoLaunchError.h"
#include "ManagerStrings.h"
#include "internal/ExecutablePath.h"

namespace AutoLaunch::detail {

std::string GetExecutablePath() {
    std::vector<char> buffer(1024);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            throw EAutoLaunchError(
                ManagerStrings::Format(ManagerStrings::SNoExecutablePath, {errno}));
        }
        if (static_cast<size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<size_t>(length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace AutoLaunch::detail
