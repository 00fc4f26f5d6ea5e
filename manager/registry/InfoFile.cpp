#include "internal/InfoFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "AutoLaunchError.h"
#include "ManagerStrings.h"
#include "posix/posix.h"

namespace AutoLaunch::detail {
namespace {

[[noreturn]] void RaiseUnreadable(const std::string& path, int error) {
    throw EAutoLaunchError(ManagerStrings::Format(ManagerStrings::SCannotReadFile,
                                                  {path, error, std::strerror(error)}));
}

// Only a regular file of this user can be a server's report: another user's file, a FIFO or a
// device names nothing of this program's.
bool IsOwnRegularFile(const std::string& path, int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        RaiseUnreadable(path, errno);
    }
    return S_ISREG(info.st_mode) && info.st_uid == geteuid();
}

// Strips bytes 0 to 32 from both ends. The cast matters where char is signed: bytes of 128 and
// above, as in UTF-8 text, would be negative there and be stripped too.
std::string_view TrimControls(std::string_view text) {
    auto isControlOrSpace = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!text.empty() && isControlOrSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isControlOrSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

std::string CommasToLineFeeds(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c == ',') {
            c = '\n';
        }
    }
    return result;
}

// A text cut off by the read limit loses its last, incomplete line.
std::string_view WithoutIncompleteLastLine(std::string_view text) {
    // The break itself is kept, so "pid=12\nport=80" becomes "pid=12\n", and text that already
    // ends in a break loses nothing. Text with no break at all gives an empty view.
    const size_t end = text.find_last_of("\r\n");
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// Text to UTF-8 as its byte-order mark selects (UTF-8, UTF-16 LE or BE); without one the bytes
// are taken as they are.
std::string DecodeInfoText(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        return std::string(bytes.substr(3));
    }
    if (bytes.substr(0, 2) == "\xFF\xFE") {
        return *posix::Utf16ToUtf8(bytes.substr(2), false, posix::BadUtf16::kReplace);
    }
    if (bytes.substr(0, 2) == "\xFE\xFF") {
        return *posix::Utf16ToUtf8(bytes.substr(2), true, posix::BadUtf16::kReplace);
    }
    return std::string(bytes);
}

// A signed 32-bit decimal number, or -1 when the text is not one.
int32_t ParseProcessId(std::string_view text) {
    // std::from_chars accepts a minus sign but no plus, so one plus is removed by hand. The second
    // check keeps "+-5" from then being read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return -1;
        }
    }
    int32_t value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "12x" stops before the x and gives -1, as does 2147483648,
    // which overflows 32 bits.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return -1;
    }
    return value;
}

void ApplyEntry(TInfoFileValues& values, const std::string& key, std::string_view value) {
    if (key == "version") {
        values.Version = std::string(value);
    } else if (key == "pid") {
        values.Pid = ParseProcessId(value);
    } else if (key == "ppid") {
        values.TerminalPid = ParseProcessId(value);
    } else if (key == "port") {
        const int32_t port = ParseProcessId(value);
        // Text that is no number arrives as -1 and fails this test, leaving Port as it was. Pid
        // and TerminalPid differ: bad text stores -1 in them, so they are present but invalid.
        if (port >= 0 && port <= 65535) {
            values.Port = port;
        }
    } else if (key == "passkey") {
        values.PassKey = std::string(value);
    } else if (key == "ipaddress") {
        values.IPAddress = CommasToLineFeeds(value);
    }
}

// Must list the same keys as ApplyEntry, because ParseInfoFile skips a line that fails this test
// before ApplyEntry sees it.
bool IsKnownKey(const std::string& key) {
    return key == "version" || key == "pid" || key == "ppid" || key == "port" || key == "passkey" ||
           key == "ipaddress";
}

}  // namespace

std::optional<TInfoFileBytes> ReadInfoFileBytes(const std::string& path) {
    // Never through a symbolic link, which another user could point anywhere.
    const posix::UniqueFd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (file.Get() < 0) {
        if (errno == ENOENT || errno == ELOOP) {
            return std::nullopt;
        }
        RaiseUnreadable(path, errno);
    }
    if (!IsOwnRegularFile(path, file.Get())) {
        return std::nullopt;
    }
    TInfoFileBytes result;
    std::string& bytes = result.Bytes;
    char chunk[16384];
    while (bytes.size() <= kMaxInfoFileBytes) {
        const size_t wanted = std::min(sizeof chunk, kMaxInfoFileBytes + 1 - bytes.size());
        const ssize_t count = read(file.Get(), chunk, wanted);
        if (count > 0) {
            bytes.append(chunk, static_cast<size_t>(count));
        } else if (count == 0 || errno == EAGAIN) {
            break;
        } else if (errno != EINTR) {
            RaiseUnreadable(path, errno);
        }
    }
    result.Truncated = bytes.size() > kMaxInfoFileBytes;
    if (result.Truncated) {
        bytes.resize(kMaxInfoFileBytes);
    }
    return result;
}

TInfoFileValues ParseInfoFile(const TInfoFileBytes& file) {
    // The views in text and firstValues point into this string, so it must outlive them and stay
    // unchanged.
    const std::string decoded = DecodeInfoText(file.Bytes);
    const std::string_view text =
        file.Truncated ? WithoutIncompleteLastLine(decoded) : std::string_view(decoded);
    // A key spelled alike on several lines takes the value of its first line; spellings that
    // differ only in letter case are separate keys that assign the same field.
    std::unordered_map<std::string, std::string_view> firstValues;
    TInfoFileValues values;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(start, end - start);
        // A "\r\n" pair counts as one break. On a last line without a break, end equals the text
        // size, where substr gives an empty view, and start moves past the size to end the loop.
        start = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);

        // Only the first "=" splits the line, so the value may contain more of them.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = TrimControls(line.substr(0, equals));
        const std::string lowerKey = AsciiLower(key);
        if (key.empty() || !IsKnownKey(lowerKey)) {
            continue;
        }
        // try_emplace leaves an existing entry alone, and that first value is then applied again.
        // For the lines "pid=1", "PID=2" and "pid=3", Pid becomes 1, then 2, then 1 again.
        const auto entry =
            firstValues.try_emplace(std::string(key), TrimControls(line.substr(equals + 1))).first;
        ApplyEntry(values, lowerKey, entry->second);
    }
    return values;
}

}  // namespace AutoLaunch::detail
