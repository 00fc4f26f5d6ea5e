#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tarvikserver {

// The six launch arguments: program, -port=N, -autolaunchid=ID, -scratchdir="FOLDER",
// -verbose or -nooption, display name.
struct ServerArguments {
    uint16_t port = 0;
    std::string autoLaunchId;
    std::string scratchDir;
    bool verbose = false;
    std::string displayName;
};

// Fills `out` and returns true, or returns false with a message in `error`.
bool ParseServerArguments(std::span<const char* const> argv, ServerArguments& out,
                          std::string& error);

std::string ServerUsage(const std::string& program);

}  // namespace tarvikserver
