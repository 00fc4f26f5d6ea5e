// App bundles, homes and applications folders for the tests of quillrun's app scenarios, which
// run the built program end to end.
#pragma once

#include <plist/plist.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "quillrun_process.h"
#include "support/AppBundle.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace qrtest {

namespace fs = std::filesystem;

// The application the run tests start (support/test_app.cpp).
inline fs::path RunAppBinary() {
    const char* dir = std::getenv("TOOLS_TEST_BIN_DIR");
    return fs::path(dir != nullptr ? dir : ".") / "tools_test_app";
}

// The dictionary of strings as a binary property list.
inline std::string BinaryPlist(const std::map<std::string, std::string>& strings) {
    plist_t dict = plist_new_dict();
    for (const auto& [key, value] : strings) {
        plist_dict_set_item(dict, key.c_str(), plist_new_string(value.c_str()));
    }
    char* bytes = nullptr;
    uint32_t size = 0;
    plist_to_bin(dict, &bytes, &size);
    std::string data(bytes, size);
    plist_to_bin_free(bytes);
    plist_free(dict);
    return data;
}

// The string under `key` in a property-list file (XML or binary), empty when there is none.
inline std::string PlistString(const fs::path& file, const std::string& key) {
    const std::string data = test_support::ReadFile(file);
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
    std::string value;
    plist_t node = root != nullptr ? plist_dict_get_item(root, key.c_str()) : nullptr;
    if (node != nullptr && plist_get_node_type(node) == PLIST_STRING) {
        char* text = nullptr;
        plist_get_string_val(node, &text);
        value = text;
        std::free(text);
    }
    plist_free(root);
    return value;
}

// A bundle of the run app; `binary_plist` writes its Info.plist in the binary format.
inline fs::path MakeRunAppBundle(const fs::path& folder, const std::string& name,
                                 const std::string& identifier, bool binary_plist = false) {
    const fs::path bundle = test_support::MakeAppBundle(folder, name, identifier, RunAppBinary());
    if (binary_plist) {
        test_support::WriteFile(
            bundle / "Info.plist",
            BinaryPlist({{"CFBundleExecutable", name}, {"CFBundleIdentifier", identifier}}));
    }
    return bundle;
}

// The lines of a text, without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

inline bool HasLine(const std::string& text, const std::string& line) {
    for (const std::string& candidate : Lines(text)) {
        if (candidate == line) {
            return true;
        }
    }
    return false;
}

// A home folder of the test's own and the simulator folders below it.
class SimulatorHome {
  public:
    explicit SimulatorHome(const std::string& prefix = "quillrun-home") : home_(prefix) {}
    const fs::path& path() const { return home_.path(); }
    fs::path Applications(const std::string& sdk = "7.0") const {
        return home_ / "Library/Application Support/iPhone Simulator" / sdk / "Applications";
    }
    fs::path Preferences() const {
        return home_ / "Library/Preferences/com.apple.iphonesimulator.plist";
    }
    // The entry folders of the applications folder.
    std::vector<fs::path> Entries(const std::string& sdk = "7.0") const {
        std::vector<fs::path> entries;
        std::error_code ec;
        for (fs::directory_iterator it(Applications(sdk), ec);
             !ec && it != fs::directory_iterator(); it.increment(ec)) {
            entries.push_back(it->path());
        }
        return entries;
    }

  private:
    test_support::TempDir home_;
};

// Waits until quillrun has printed `text` (up to the usual limit).
inline bool WaitForOutput(const QuillrunProcess& process, const std::string& text) {
    return test_support::Eventually(
        [&] { return process.OutputSoFar().find(text) != std::string::npos; });
}

}  // namespace qrtest
