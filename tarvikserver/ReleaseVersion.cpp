/*
 * Derives a three-part version from the folders around the executable. ReleaseVersionForPath
 * climbs from the file to its MacOS and Contents folders, then hands the name of the folder above
 * to ReleaseOfAppFolder, whose empty result selects the caller's fallback. Only the text of the
 * path counts; the disk is not consulted.
 */
#include "ReleaseVersion.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>

namespace tarvikserver {
namespace {

// Empty text fails, so "18." and ".0" are no releases. The cast matters because std::isdigit is
// undefined for negative char values.
bool IsDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

// "TarvikServer-18.0.app" or "TarvikServer 15.0.app" gives "18.0" or "15.0"; else empty.
std::string ReleaseOfAppFolder(std::string_view folder) {
    constexpr std::string_view kPrefix = "TarvikServer";
    constexpr std::string_view kSuffix = ".app";
    // The + 1 is the separator: "TarvikServer-.app" has 12 + 1 + 4 = 17 characters and stops here,
    // so the substr below has at least one character to take.
    if (!folder.starts_with(kPrefix) || !folder.ends_with(kSuffix) ||
        folder.size() <= kPrefix.size() + kSuffix.size() + 1) {
        return {};
    }
    char separator = folder[kPrefix.size()];
    std::string_view release =
        folder.substr(kPrefix.size() + 1, folder.size() - kPrefix.size() - 1 - kSuffix.size());
    // The first dot splits the text, so a second one fails the digit check: "18.0.1" leaves "0.1"
    // as its right half.
    std::size_t dot = release.find('.');
    if ((separator != '-' && separator != ' ') || dot == std::string_view::npos ||
        !IsDigits(release.substr(0, dot)) || !IsDigits(release.substr(dot + 1))) {
        return {};
    }
    return std::string(release);
}

}  // namespace

std::string ReleaseVersionForPath(const std::string& executablePath, const std::string& fallback) {
    std::filesystem::path macosFolder = std::filesystem::path(executablePath).parent_path();
    std::filesystem::path contentsFolder = macosFolder.parent_path();
    if (macosFolder.filename() != "MacOS" || contentsFolder.filename() != "Contents") {
        return fallback;
    }
    std::string release = ReleaseOfAppFolder(contentsFolder.parent_path().filename().string());
    return release.empty() ? fallback : release + ".0";
}

}  // namespace tarvikserver
