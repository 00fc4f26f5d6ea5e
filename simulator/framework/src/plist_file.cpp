#include "plist_file.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "posix/posix.h"

namespace simfw {
namespace {

struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Property lists here hold a few keys; anything larger is refused before it is read.
constexpr size_t kMaxPlistBytes = size_t{1} << 20;

std::string TooLarge(const std::filesystem::path& path) {
    return path.string() + " is larger than " + std::to_string(kMaxPlistBytes) + " bytes";
}

// The file may be anything a user left in a bundle: it is opened without following a link and
// without blocking (a FIFO), and read only when it is a regular file of a plausible size.
Result<std::string> ReadWholeFile(const std::filesystem::path& path) {
    using Out = Result<std::string>;
    const posix::UniqueFd file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0) {
        return Out::Failure(errno == ELOOP
                                ? path.string() + " is a symbolic link, which is not followed"
                                : "cannot open " + path.string() + ": " + strerror(errno));
    }
    struct stat status {};
    if (fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return Out::Failure(path.string() + " is no regular file");
    }
    if (static_cast<uintmax_t>(status.st_size) > kMaxPlistBytes) {
        return Out::Failure(TooLarge(path));
    }
    std::string data;
    char chunk[16384];
    // The limit also holds for a file that grows while it is read.
    while (data.size() <= kMaxPlistBytes) {
        const ssize_t got = read(file.Get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return Out::Failure("cannot read " + path.string() + ": " + strerror(errno));
        }
        if (got == 0) {
            return data;
        }
        data.append(chunk, static_cast<size_t>(got));
    }
    return Out::Failure(TooLarge(path));
}

// A text with a NUL byte in it names nothing and is taken as empty (libplist's own copy asserts
// on it, ending the process).
std::string TakeString(plist_t node) {
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (text == nullptr || memchr(text, '\0', length) != nullptr) {
        return "";
    }
    return std::string(text, length);
}

PlistStrings StringValues(plist_t dict) {
    PlistStrings values;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(dict, &iter);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, iter, &key, &value);
        if (!value) {
            free(key);
            break;
        }
        if (key && plist_get_node_type(value) == PLIST_STRING) {
            values[key] = TakeString(value);
        }
        free(key);
    }
    free(iter);
    return values;
}

}  // namespace

Result<PlistStrings> ReadPlistStrings(const std::filesystem::path& path) {
    auto read = ReadWholeFile(path);
    if (!read) {
        return Result<PlistStrings>::Failure(read.error());
    }
    const std::optional<std::string> data = posix::XmlTextAsUtf8(std::move(*read));
    if (!data || data->empty() || data->size() > std::numeric_limits<uint32_t>::max()) {
        return Result<PlistStrings>::Failure(path.string() + " is no property list");
    }
    plist_t parsed = nullptr;
    plist_from_memory(data->data(), static_cast<uint32_t>(data->size()), &parsed);
    PlistPtr root(parsed);
    if (!root || plist_get_node_type(parsed) != PLIST_DICT) {
        return Result<PlistStrings>::Failure(path.string() + " is no property-list dictionary");
    }
    return StringValues(parsed);
}

}  // namespace simfw
