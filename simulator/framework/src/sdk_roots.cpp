/*
 * Finds the simulated systems in an SDKs folder and orders them by version. FindSdkRoots filters
 * the entries by folder name, reads each match's settings file and sorts what is left with
 * CompareVersions. A folder without usable settings is passed over, so the result may be empty but
 * carries no error.
 */
#include "sdk_roots.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "plist_file.h"

namespace fs = std::filesystem;

namespace simfw {
namespace {

// Reads the leading number of `text` at `pos` and moves past it and one following dot.
unsigned long NextComponent(const std::string& text, size_t& pos) {
    // Stays 0 when no digit is found, also at the end of the text, so a missing component counts
    // as 0.
    unsigned long value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + static_cast<unsigned long>(text[pos] - '0');
        ++pos;
    }
    // Skips what follows the digits of a component: "1b2.3" gives 1, then 3.
    while (pos < text.size() && text[pos] != '.') {
        ++pos;
    }
    if (pos < text.size()) {
        ++pos;
    }
    return value;
}

bool IsSdkFolderName(const std::string& name) {
    const std::string prefix = "iPhoneSimulator";
    const std::string suffix = ".sdk";
    // The strict size test demands at least one character between prefix and suffix.
    return name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) &&
           name.ends_with(suffix);
}

}  // namespace

int CompareVersions(const std::string& a, const std::string& b) {
    size_t pa = 0;
    size_t pb = 0;
    // Runs until both texts are used up: "7" and "7.0" compare 7 with 7, then 0 with 0, and are
    // equal.
    while (pa < a.size() || pb < b.size()) {
        unsigned long ca = NextComponent(a, pa);
        unsigned long cb = NextComponent(b, pb);
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    return 0;
}

std::vector<SdkRoot> FindSdkRoots(const fs::path& sdks_dir) {
    std::vector<SdkRoot> roots;
    std::error_code ec;
    for (fs::directory_iterator it(sdks_dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (!IsSdkFolderName(it->path().filename().string())) {
            continue;
        }
        auto settings = ReadPlistStrings(it->path() / "SDKSettings.plist");
        if (!settings) {
            continue;
        }
        auto version = settings->find("Version");
        if (version != settings->end() && !version->second.empty()) {
            roots.push_back({it->path(), version->second});
        }
    }
    std::sort(roots.begin(), roots.end(), [](const SdkRoot& x, const SdkRoot& y) {
        int order = CompareVersions(x.version, y.version);
        // Equal versions fall back to the path, so the order does not depend on how the directory
        // was listed.
        return order != 0 ? order < 0 : x.path < y.path;
    });
    return roots;
}

fs::path SdksFolderOfLibrary(const fs::path& library_file) {
    fs::path developer = library_file;
    // Six steps up: A, Versions, X.framework, PrivateFrameworks, Library, Developer.
    for (int up = 0; up < 6; ++up) {
        developer = developer.parent_path();
    }
    return developer / "SDKs";
}

}  // namespace simfw
