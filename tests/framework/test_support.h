// App bundles and plist files for the framework's tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/AppBundle.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace simfw_test {

namespace fs = std::filesystem;

using test_support::TempDir;

using test_support::ReadFile;
using test_support::WriteFile;
using test_support::XmlPlist;

// The test app (support/test_app.cpp) built beside the tests.
inline fs::path TestAppBinary() {
    const char* dir = getenv("TOOLS_TEST_BIN_DIR");
    return fs::path(dir ? dir : FRAMEWORK_TEST_BIN_DIR) / "tools_test_app";
}

// <dir>/<name>.app with the test app as its executable and an Info.plist naming it.
inline fs::path MakeAppBundle(const fs::path& dir, const std::string& name,
                              const std::string& identifier) {
    return test_support::MakeAppBundle(dir, name, identifier, TestAppBinary());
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
