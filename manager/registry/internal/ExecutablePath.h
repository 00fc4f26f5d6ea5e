#pragma once

#include <string>

namespace AutoLaunch::detail {

// Absolute path of the running executable; raises EAutoLaunchError when the system cannot tell.
std::string GetExecutablePath();

}  // namespace AutoLaunch::detail
