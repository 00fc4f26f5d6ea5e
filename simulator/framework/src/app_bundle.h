// Flat iOS application bundles: reading their Info.plist and installing them into a simulated
// system's applications folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace simfw {

struct AppBundle {
    std::filesystem::path path;  // absolute, without a trailing separator
    std::string identifier;      // CFBundleIdentifier; empty when the bundle has none
    std::string executable;      // CFBundleExecutable, a file in the bundle folder
};

// Reads the bundle folder's Info.plist; fails when the folder or CFBundleExecutable is missing.
Result<AppBundle> ReadAppBundle(const std::filesystem::path& bundle_path);

std::filesystem::path ExecutablePath(const AppBundle& bundle);

// Succeeds when the bundle's executable is a regular file this process may execute.
Result<Done> CheckExecutable(const AppBundle& bundle);

// The installed copy with this identifier in an applications folder (<UUID>/<name>.app).
std::optional<AppBundle> FindInstalledBundle(const std::filesystem::path& applications_dir,
                                             const std::string& identifier);

// The entry folders (<UUID>) of the copies with this identifier; none for an empty identifier.
std::vector<std::filesystem::path> InstalledEntries(const std::filesystem::path& applications_dir,
                                                    const std::string& identifier);

// Copies the bundle into <applications_dir>/<new UUID>/<name>.app, beside any earlier copies,
// through a staging folder renamed into place when whole.
// Returns the installed bundle.
Result<AppBundle> InstallBundle(const AppBundle& bundle,
                                const std::filesystem::path& applications_dir);

// Removes the entry folders (with all they hold), as many as it can; fails naming the others.
Result<Done> RemoveEntries(const std::vector<std::filesystem::path>& entries);

// Copies being built and entries being removed lie in the applications folder under names with
// this prefix, which no scan takes for an entry.
inline constexpr char kStagingPrefix[] = ".staging-";

// Removes what dead calls left under staging names. Only for the holder of the folder's
// exclusive lock: every live call stages and removes under that lock.
void RemoveStagingLeftovers(const std::filesystem::path& applications_dir);

}  // namespace simfw
