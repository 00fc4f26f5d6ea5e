// App bundles for the tests of the simulator framework and of quillrun.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "Files.h"

namespace test_support {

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

// <folder>/<name>.app with a copy of `executable` named <name> and an Info.plist naming it.
inline std::filesystem::path MakeAppBundle(const std::filesystem::path& folder,
                                           const std::string& name, const std::string& identifier,
                                           const std::filesystem::path& executable) {
    const std::filesystem::path bundle = folder / (name + ".app");
    std::filesystem::create_directories(bundle);
    std::filesystem::copy_file(executable, bundle / name,
                               std::filesystem::copy_options::overwrite_existing);
    WriteFile(bundle / "Info.plist",
              XmlPlist({{"CFBundleExecutable", name}, {"CFBundleIdentifier", identifier}}));
    return bundle;
}

}  // namespace test_support
