// Reading property-list files (XML or binary) with libplist.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "result.h"

namespace simfw {

using PlistStrings = std::map<std::string, std::string>;

// The string values of the top-level dictionary of the plist file at `path`, by key; values of
// other types are left out. Fails when the file cannot be read or is no dictionary.
Result<PlistStrings> ReadPlistStrings(const std::filesystem::path& path);

}  // namespace simfw
