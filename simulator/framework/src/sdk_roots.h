// The simulated systems: one SDK folder iPhoneSimulator<version>.sdk each, beside the framework.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace simfw {

struct SdkRoot {
    std::filesystem::path path;
    std::string version;  // "Version" of its SDKSettings.plist
};

// Compares dotted version texts number by number ("6.1" < "7.0" < "10.0"); <0, 0 or >0.
int CompareVersions(const std::string& a, const std::string& b);

// The iPhoneSimulator*.sdk folders of `sdks_dir` that name their Version, oldest first.
std::vector<SdkRoot> FindSdkRoots(const std::filesystem::path& sdks_dir);

// The SDKs folder that belongs to the framework library file at `library_file`
// (.../Developer/Library/PrivateFrameworks/X.framework/Versions/A/X -> .../Developer/SDKs).
std::filesystem::path SdksFolderOfLibrary(const std::filesystem::path& library_file);

}  // namespace simfw
