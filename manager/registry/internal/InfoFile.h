// Reading a server's info file: key=value lines, read with bounded memory whatever the file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace AutoLaunch::detail {

// No real info file comes near this; past it the rest of the file is not read.
inline constexpr size_t kMaxInfoFileBytes = 1 << 20;

struct TInfoFileBytes {
    std::string Bytes;
    bool Truncated = false;  // the file held more than kMaxInfoFileBytes
};

// The file's first kMaxInfoFileBytes bytes; none when there is none, or when what is there is
// not a regular file owned by this user (a symbolic link counts as not). Raises
// EAutoLaunchError when it cannot be read. Never blocks on a FIFO.
std::optional<TInfoFileBytes> ReadInfoFileBytes(const std::string& path);

// The values of the keys that the manager reads, each present only if its key occurred.
struct TInfoFileValues {
    std::optional<int32_t> Pid;
    std::optional<int32_t> TerminalPid;
    std::optional<int32_t> Port;  // only a number from 0 to 65535
    std::optional<std::string> Version;
    std::optional<std::string> IPAddress;  // commas already turned into line feeds
    std::optional<std::string> PassKey;
};

TInfoFileValues ParseInfoFile(const TInfoFileBytes& file);

}  // namespace AutoLaunch::detail
