// Where the simulator keeps its per-user state: installed applications, the device preference
// and the session logs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "result.h"

namespace simfw {

// CFFIXED_USER_HOME when set and not empty, else the user database's home of this user.
Result<std::filesystem::path> HomeFolder();

// <home>/Library/Application Support/iPhone Simulator/<sdk_version>/Applications
std::filesystem::path ApplicationsFolder(const std::filesystem::path& home,
                                         const std::string& sdk_version);

// The "SimulateDevice" text of <home>/Library/Preferences/com.apple.iphonesimulator.plist; nullopt
// when the file or the key is missing. A file that cannot be read is reported through `problem`.
std::optional<std::string> ReadSimulateDevice(const std::filesystem::path& home,
                                              std::string* problem);

// <home>/Library/Logs/iOS Simulator/<session_uuid>.log
std::filesystem::path SessionLogPath(const std::filesystem::path& home,
                                     const std::string& session_uuid);

}  // namespace simfw
