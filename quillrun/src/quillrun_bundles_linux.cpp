// Linux: Info.plist and the preference file through libplist.
#include <dirent.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "posix/posix.h"
#include "quillrun_bundles.h"
#include "quillrun_os.h"

namespace quillrun {
namespace {

// Property lists of bundles and preferences are small; anything larger is not read.
constexpr off_t kMaxPlistBytes = 1024 * 1024;

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Opens the file at `name` in the folder `dir_fd` for reading, without following a link and
// without waiting for a FIFO's writer; -1 with `problem` telling why (`shown` names the file).
int OpenPlistFile(int dir_fd, const char* name, const std::string& shown, std::string* problem) {
    const int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *problem = errno == ELOOP ? shown + " is a symbolic link, which is not followed"
                                  : "cannot open " + shown + ": " + std::strerror(errno);
    }
    return fd;
}

// The bytes of the regular file of reasonable size open at `fd`. A FIFO or a device is not read
// at all, so nothing here can block or read without end. None with `problem` telling why.
std::optional<std::string> ReadPlistFile(int fd, const std::string& shown, std::string* problem) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *problem = shown + " is no regular file";
        return std::nullopt;
    }
    const auto too_large = [&] {
        return shown + " is larger than " + std::to_string(kMaxPlistBytes) + " bytes";
    };
    if (info.st_size > kMaxPlistBytes) {
        *problem = too_large();
        return std::nullopt;
    }
    // One read for the size the file has: a second to find its end costs as much again.
    std::string data(static_cast<size_t>(info.st_size), '\0');
    const ssize_t got = info.st_size > 0 ? read(fd, data.data(), data.size()) : 0;
    data.resize(got > 0 ? static_cast<size_t>(got) : 0);
    if (got != info.st_size && !posix::ReadToEnd(fd, kMaxPlistBytes, &data)) {
        // Unreadable, or it grew past the limit while being read.
        *problem = data.size() > kMaxPlistBytes
                       ? too_large()
                       : "cannot read " + shown + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return data;
}

// The top-level dictionary in property-list text or bytes (XML or binary), or none.
PlistPtr ParseDictionary(std::string data) {
    std::optional<std::string> text = posix::XmlTextAsUtf8(std::move(data));
    plist_t root = nullptr;
    if (text && !text->empty()) {
        plist_from_memory(text->data(), static_cast<uint32_t>(text->size()), &root);
    }
    PlistPtr owned(root);
    return root != nullptr && plist_get_node_type(root) == PLIST_DICT ? std::move(owned) : nullptr;
}

// A bundle's Info.plist is small: one pread takes it whole, and a dictionary read that way needs
// no look at the file first (a listing pays every call once per app). pread refuses FIFOs,
// sockets and terminals; a file that fills the buffer, or whose bytes are no dictionary, is
// read again the careful way.
PlistPtr ParseSmallFileAtOnce(int fd) {
    char buffer[64 * 1024];
    const ssize_t got = pread(fd, buffer, sizeof buffer, 0);
    if (got <= 0 || static_cast<size_t>(got) == sizeof buffer) {
        return nullptr;
    }
    return ParseDictionary(std::string(buffer, static_cast<size_t>(got)));
}

// The top-level dictionary of a property-list file (XML or binary), or none with `problem` set.
PlistPtr ReadPlistDictionary(int dir_fd, const char* name, const std::string& shown,
                             std::string* problem) {
    const posix::UniqueFd file(OpenPlistFile(dir_fd, name, shown, problem));
    if (file.Get() < 0) {
        return nullptr;
    }
    if (PlistPtr dictionary = ParseSmallFileAtOnce(file.Get())) {
        return dictionary;
    }
    std::optional<std::string> data = ReadPlistFile(file.Get(), shown, problem);
    if (!data) {
        return nullptr;
    }
    PlistPtr dictionary = ParseDictionary(std::move(*data));
    if (dictionary == nullptr) {
        *problem = shown + " is no property-list dictionary";
    }
    return dictionary;
}

std::optional<std::string> StringValue(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) {
        return std::nullopt;
    }
    // A text with a NUL byte in it names nothing (libplist's own copy asserts on it).
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (text == nullptr || std::memchr(text, '\0', length) != nullptr) {
        return std::nullopt;
    }
    return std::string(text, length);
}

bool NamesFileInFolder(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Whether a folder entry is a folder or a link to one; links and file systems without entry
// types need a look at what they name.
bool IsFolderEntry(int dir_fd, const char* name, unsigned char type) {
    if (type == DT_DIR) {
        return true;
    }
    struct stat info;
    return (type == DT_LNK || type == DT_UNKNOWN) && fstatat(dir_fd, name, &info, 0) == 0 &&
           S_ISDIR(info.st_mode);
}

struct FolderEntry {
    std::string name;
    unsigned char type;  // DT_DIR, DT_LNK, ... or DT_UNKNOWN
};

// The entries of the folder open at `fd`. Read with getdents64 straight away: opendir on a
// descriptor would first look at it with three more calls, once for every installed app.
std::optional<std::vector<FolderEntry>> ReadFolderEntries(int fd) {
    std::vector<FolderEntry> entries;
    alignas(dirent64) char buffer[16384];
    for (;;) {
        const ssize_t got = getdents64(fd, buffer, sizeof buffer);
        if (got == 0) {
            return entries;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            entries.push_back({entry->d_name, entry->d_type});
            at += entry->d_reclen;
        }
    }
}

// The bundle folder `name` (relative to `dir_fd`), shown as `path`, with what its Info.plist
// says.
BundleInfo ReadBundle(int dir_fd, const std::string& name, const std::string& path) {
    BundleInfo bundle{path, std::nullopt, std::nullopt, {}};
    PlistPtr info = ReadPlistDictionary(dir_fd, (name + "/Info.plist").c_str(),
                                        path + "/Info.plist", &bundle.plist_problem);
    if (info == nullptr) {
        return bundle;
    }
    bundle.identifier = StringValue(info.get(), "CFBundleIdentifier");
    const std::optional<std::string> executable = StringValue(info.get(), "CFBundleExecutable");
    if (executable && NamesFileInFolder(*executable)) {
        bundle.executable = path + "/" + *executable;
    }
    return bundle;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() > tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Writes `bytes` to a temporary file beside `path` and renames it over `path`, so that a reader
// sees the old file or the new one, never a part.
bool ReplaceFile(const std::string& path, const char* bytes, size_t size, std::string* problem) {
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        *problem = "cannot create " + temp + ": " + std::strerror(errno);
        return false;
    }
    const bool written = fchmod(fd, 0644) == 0 && posix::WriteWhole(fd, bytes, size);
    const int write_errno = errno;
    const bool closed = close(fd) == 0;
    if (written && closed && rename(temp.c_str(), path.c_str()) == 0) {
        return true;
    }
    *problem = "cannot write " + path + ": " + std::strerror(written ? errno : write_errno);
    unlink(temp.c_str());
    return false;
}

}  // namespace

std::optional<BundleInfo> OpenBundle(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    return ReadBundle(AT_FDCWD, path, path);
}

BundleFolders::BundleFolders(const std::string& path)
    : path_(path), fd_(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

BundleFolders::~BundleFolders() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::optional<std::vector<std::string>> BundleFolders::Entries() const {
    // From the start again, and without scandir's allocation per entry and collation: the
    // program keeps the C locale, where alphasort's order is the bytes' order.
    const std::optional<std::vector<FolderEntry>> read =
        fd_ >= 0 && lseek(fd_, 0, SEEK_SET) == 0 ? ReadFolderEntries(fd_) : std::nullopt;
    if (!read) {
        return std::nullopt;
    }
    std::vector<std::string> entries;
    entries.reserve(read->size());
    for (const FolderEntry& entry : *read) {
        if (entry.name != "." && entry.name != "..") {
            entries.push_back(entry.name);
        }
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::vector<BundleInfo> BundleFolders::BundlesOfTypeIn(const std::string& name,
                                                       const std::string& type) const {
    std::vector<BundleInfo> bundles;
    const posix::UniqueFd entry_fd(openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::optional<std::vector<FolderEntry>> entries =
        entry_fd.Get() >= 0 ? ReadFolderEntries(entry_fd.Get()) : std::nullopt;
    if (!entries) {
        return bundles;
    }
    const std::string folder = path_ + "/" + name;
    const std::string suffix = "." + type;
    for (const FolderEntry& entry : *entries) {
        if (EndsWith(entry.name, suffix) &&
            IsFolderEntry(entry_fd.Get(), entry.name.c_str(), entry.type)) {
            bundles.push_back(ReadBundle(entry_fd.Get(), entry.name, folder + "/" + entry.name));
        }
    }
    std::sort(bundles.begin(), bundles.end(),
              [](const BundleInfo& a, const BundleInfo& b) { return a.path < b.path; });
    return bundles;
}

bool Reachable(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

bool SetSimulatorPreference(const std::string& home, const std::string& key,
                            const std::string& value, std::string* problem) {
    const std::string folder = home + "/Library/Preferences";
    if (!MakeFolders(folder)) {
        *problem = "cannot create " + folder;
        return false;
    }
    const std::string path = folder + "/com.apple.iphonesimulator.plist";
    std::string unread;  // a missing or broken file is written anew
    PlistPtr prefs = ReadPlistDictionary(AT_FDCWD, path.c_str(), path, &unread);
    if (prefs == nullptr) {
        prefs.reset(plist_new_dict());
    } else if (StringValue(prefs.get(), key.c_str()) == value) {
        return true;  // already so: every run would otherwise rewrite the file
    }
    plist_dict_set_item(prefs.get(), key.c_str(), plist_new_string(value.c_str()));
    char* bytes = nullptr;
    uint32_t size = 0;
    plist_to_bin(prefs.get(), &bytes, &size);
    if (bytes == nullptr) {
        *problem = "cannot encode " + path;
        return false;
    }
    const bool replaced = ReplaceFile(path, bytes, size, problem);
    plist_to_bin_free(bytes);
    return replaced;
}

void LogLine(const std::string& text) {
    timeval now;
    gettimeofday(&now, nullptr);
    tm local;
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::fprintf(stderr, "%s.%03ld quillrun[%d] %s\n", stamp, static_cast<long>(now.tv_usec / 1000),
                 static_cast<int>(getpid()), text.c_str());
}

}  // namespace quillrun
