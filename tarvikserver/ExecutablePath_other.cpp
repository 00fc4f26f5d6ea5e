#include "ReleaseVersion.h"

namespace tarvikserver {

// Without a portable way to find the program, the build-time version is used.
std::string CurrentExecutablePath() {
    return {};
}

}  // namespace tarvikserver
