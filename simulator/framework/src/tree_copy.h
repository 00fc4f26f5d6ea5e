// A copy of a folder tree that reports the system's own error (a full disk says so).
#pragma once

#include <filesystem>
#include <system_error>

namespace simfw {

// Copies `source` (a folder) to `target`, which must not exist: links inside stay links, files
// and folders keep their permission bits. At the first failure returns its error and leaves
// `failed` naming the file; what was copied by then stays.
std::error_code CopyTree(const std::filesystem::path& source, const std::filesystem::path& target,
                         std::filesystem::path* failed);

}  // namespace simfw
