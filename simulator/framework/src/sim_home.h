// Where the simulator keeps its per-user state: installed applications, the device preference
// and the session logs.
#pragma once

#include <cstdint>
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

// Keeps the newest `count` session logs (*.log) in `folder` whose sizes add up to at most
// `max_bytes`, and removes the others.
void PruneSessionLogs(const std::filesystem::path& folder, size_t count, uintmax_t max_bytes);

}  // namespace simfw
