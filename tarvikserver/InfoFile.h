#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarvikserver {

// What a running server reports about itself in <scratch>/<id>.autolaunch.
struct ServerInfo {
    pid_t pid = -1;
    pid_t ppid = -1;
    uint16_t port = 0;  // the port listened on, also when any free one was asked for
    std::string version;
    std::vector<std::string> addresses;
    std::string passKey;
};

struct InterfaceAddress {
    std::string text;
    bool loopback = false;
};

std::string InfoFilePath(const std::string& scratchDir, const std::string& autoLaunchId);

std::string FormatInfoFile(const ServerInfo& info);

// Readers must never see a half-written file: write a temporary file beside it, then rename.
bool WriteFileAtomically(const std::string& path, const std::string& contents, std::string& error);

bool CreateFolderPath(const std::string& folder, std::string& error);

// The machine's addresses: every address that is not loopback, or the loopback ones when
// there is nothing else; without duplicates, in interface order.
std::vector<std::string> SelectReportedAddresses(const std::vector<InterfaceAddress>& all);

std::vector<InterfaceAddress> ListInterfaceAddresses();

// A random key of hex digits from the system's random source.
bool MakePassKey(std::string& key, std::string& error);

}  // namespace tarvikserver
