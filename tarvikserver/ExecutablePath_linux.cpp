/*
 * Reads the /proc/self/exe link for the running program's path; an empty string means that failed.
 */
#include <filesystem>
#include <system_error>

#include "ReleaseVersion.h"

namespace tarvikserver {

std::string CurrentExecutablePath() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

}  // namespace tarvikserver
