// App bundles and plist files for the framework's tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace simfw_test {

namespace fs = std::filesystem;

using test_support::TempDir;

inline void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An XML property list holding one dictionary of strings.
inline std::string XmlPlist(const std::map<std::string, std::string>& strings) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<plist version=\"1.0\">\n<dict>\n";
    for (const auto& [key, value] : strings) {
        text += "\t<key>" + key + "</key>\n\t<string>" + value + "</string>\n";
    }
    return text + "</dict>\n</plist>\n";
}

// The test app built beside the tests.
inline fs::path TestAppBinary() {
    const char* dir = getenv("TOOLS_TEST_BIN_DIR");
    return fs::path(dir ? dir : FRAMEWORK_TEST_BIN_DIR) / "framework_test_app";
}

// <dir>/<name>.app with the test app as its executable and an Info.plist naming it.
inline fs::path MakeAppBundle(const fs::path& dir, const std::string& name,
                              const std::string& identifier) {
    fs::path bundle = dir / (name + ".app");
    fs::create_directories(bundle);
    fs::copy_file(TestAppBinary(), bundle / name, fs::copy_options::overwrite_existing);
    WriteFile(bundle / "Info.plist",
              XmlPlist({{"CFBundleExecutable", name}, {"CFBundleIdentifier", identifier}}));
    return bundle;
}

// The lines of a report the test app wrote, without their "arg=" or "env=" prefix.
inline std::vector<std::string> ReportLines(const std::string& report, const std::string& kind) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < report.size()) {
        size_t end = report.find('\n', start);
        if (end == std::string::npos) {
            end = report.size();
        }
        std::string line = report.substr(start, end - start);
        if (line.rfind(kind + "=", 0) == 0) {
            lines.push_back(line.substr(kind.size() + 1));
        }
        start = end + 1;
    }
    return lines;
}

}  // namespace simfw_test
