/*
 * Wraps posix::OwnExecutablePath so that callers get a usable path or an exception, whose message
 * carries errno as that call left it.
 */
#include <cerrno>

#include "AutoLaunchError.h"
#include "ManagerStrings.h"
#include "internal/ExecutablePath.h"
#include "posix/posix.h"

namespace AutoLaunch::detail {

std::string GetExecutablePath() {
    std::string path = posix::OwnExecutablePath();
    if (path.empty()) {
        throw EAutoLaunchError(ManagerStrings::Format(ManagerStrings::SNoExecutablePath, {errno}));
    }
    return path;
}

}  // namespace AutoLaunch::detail
