/*
 * Gathers and writes the facts a running server publishes. ListInterfaceAddresses collects raw
 * addresses, SelectReportedAddresses narrows them down, and FormatInfoFile turns a filled
 * ServerInfo into key=value text, which WriteFileAtomically can put at the path built by
 * InfoFilePath. The folder must exist before that write, which is what CreateFolderPath is for.
 * Nothing is shared between calls; the functions that take an error string fill it only when they
 * return false.
 */
#include "InfoFile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "posix/posix.h"

namespace tarvikserver {
namespace {

constexpr std::size_t kPassKeyBytes = 16;

std::string ErrnoText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

bool WriteAll(int fd, const std::string& contents) {
    std::size_t written = 0;
    while (written < contents.size()) {
        // write may take fewer bytes than asked, so each round goes on from where the last one
        // stopped. EINTR means a signal came before anything was written, and the same piece is
        // tried again.
        ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of input (0) counts as failure too: the caller needs the whole buffer filled, not a
        // part of it.
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string AddressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    // Everything but AF_INET is read as IPv6, so callers must first filter with IsInternetAddress.
    if (address->sa_family == AF_INET) {
        raw = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    } else {
        raw = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    }
    if (::inet_ntop(address->sa_family, raw, text, sizeof text) == nullptr) {
        return {};
    }
    return text;
}

bool IsInternetAddress(const ifaddrs* entry) {
    // The null test comes first because getifaddrs lists interfaces without an address with a null
    // ifa_addr.
    return entry->ifa_addr != nullptr && (entry->ifa_flags & IFF_UP) != 0 &&
           (entry->ifa_addr->sa_family == AF_INET || entry->ifa_addr->sa_family == AF_INET6);
}

}  // namespace

std::string InfoFilePath(const std::string& scratchDir, const std::string& autoLaunchId) {
    std::string path = scratchDir;
    // Both "/tmp" and "/tmp/" with the id "7" give "/tmp/7.autolaunch".
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    return path + autoLaunchId + ".autolaunch";
}

std::string FormatInfoFile(const ServerInfo& info) {
    std::string addresses;
    for (const std::string& address : info.addresses) {
        addresses += (addresses.empty() ? "" : ",") + address;
    }
    return "pid=" + std::to_string(info.pid) + "\nppid=" + std::to_string(info.ppid) +
           "\nport=" + std::to_string(info.port) + "\nversion=" + info.version +
           "\nipaddress=" + addresses + "\npasskey=" + info.passKey + "\n";
}

bool WriteFileAtomically(const std::string& path, const std::string& contents, std::string& error) {
    std::filesystem::path target(path);
    std::string tempName = target.filename().string();
    // For "/tmp/7.autolaunch" the template is "/tmp/.7.autolaunch.XXXXXX". It stays in the
    // target's folder because rename replaces a file in one step only within a file system.
    tempName.insert(0, 1, '.');
    tempName += ".XXXXXX";
    std::string temp = (target.parent_path() / tempName).string();
    // mkstemp creates the file readable by its owner only, which suits the pass key.
    posix::UniqueFd fd(::mkstemp(temp.data()));
    if (!fd.IsOpen()) {
        error = ErrnoText("cannot create a temporary file beside " + path, errno);
        return false;
    }
    bool written = WriteAll(fd.Get(), contents);
    int writeError = errno;
    // Closed by hand because the result counts: some file systems report a failed write only at
    // close. Release keeps fd from closing it a second time.
    if (written && ::close(fd.Release()) != 0) {
        written = false;
        writeError = errno;
    }
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        // Picked before unlink, which may change errno. If writing succeeded, rename was what
        // failed and errno is its own; otherwise the saved value applies.
        int failure = written ? errno : writeError;
        ::unlink(temp.c_str());
        error = ErrnoText("cannot write " + path, failure);
        return false;
    }
    return true;
}

bool CreateFolderPath(const std::string& folder, std::string& error) {
    std::error_code code;
    std::filesystem::create_directories(folder, code);
    // Only the error code decides, since create_directories also returns false when the folder
    // already exists.
    if (code) {
        error = "cannot create the folder " + folder + ": " + code.message();
        return false;
    }
    return true;
}

std::vector<std::string> SelectReportedAddresses(const std::vector<InterfaceAddress>& all) {
    bool anyOther =
        std::any_of(all.begin(), all.end(), [](const InterfaceAddress& a) { return !a.loopback; });
    std::vector<std::string> chosen;
    for (const InterfaceAddress& address : all) {
        bool wanted = anyOther ? !address.loopback : address.loopback;
        if (wanted && !address.text.empty() &&
            std::find(chosen.begin(), chosen.end(), address.text) == chosen.end()) {
            chosen.push_back(address.text);
        }
    }
    return chosen;
}

std::vector<InterfaceAddress> ListInterfaceAddresses() {
    std::vector<InterfaceAddress> found;
    ifaddrs* list = nullptr;
    // A failed query looks to the caller just like a machine without addresses.
    if (::getifaddrs(&list) != 0) {
        return found;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (IsInternetAddress(entry)) {
            found.push_back({AddressText(entry->ifa_addr), (entry->ifa_flags & IFF_LOOPBACK) != 0});
        }
    }
    ::freeifaddrs(list);
    return found;
}

bool MakePassKey(std::string& key, std::string& error) {
    posix::UniqueFd source(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    unsigned char bytes[kPassKeyBytes];
    if (!source.IsOpen() || !ReadAll(source.Get(), bytes, sizeof bytes)) {
        error = ErrnoText("cannot read /dev/urandom", errno);
        return false;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    key.clear();
    for (unsigned char byte : bytes) {
        // High half first: the byte 0xa7 becomes "a7", so 16 bytes give a key of 32 digits.
        key += kDigits[byte >> 4];
        key += kDigits[byte & 0x0f];
    }
    return true;
}

}  // namespace tarvikserver
