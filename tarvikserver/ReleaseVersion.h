#pragma once

#include <string>

namespace tarvikserver {

// "18.0.0" for a server at .../TarvikServer-18.0.app/Contents/MacOS/tarvikserver (the 15.0
// folder has a space instead of the hyphen); `fallback` for a server anywhere else.
std::string ReleaseVersionForPath(const std::string& executablePath, const std::string& fallback);

}  // namespace tarvikserver
