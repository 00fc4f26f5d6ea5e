// Small path helpers of the manager: folding paths, the home folder and the stand-in root under
// which the fixed platform paths are looked up.
#pragma once

#include <string>

namespace PathUtils {

// Makes a path absolute (relative to the working directory) and folds "." and ".." components
// and repeated "/". A trailing "/" is kept.
std::string ExpandFileName(const std::string& path);

// The path up to and including its last "/"; empty when it has none.
std::string ExtractFilePath(const std::string& path);

// The path with a "/" appended unless it already ends with one.
std::string IncludeTrailingPathDelimiter(const std::string& path);

// True when something that is not a folder exists at the path (symbolic links followed).
bool FileExists(const std::string& path);

// HOME when set and not empty, else the user database's entry; empty when neither is known.
std::string GetHomeDir();

// A leading "~" or "~/" replaced by the home folder, then made absolute and folded.
std::string ExpandHomeFileName(const std::string& path);

// Where a fixed absolute platform path lies on this machine: the path under TARVIK_SYSROOT when
// it is set (empty means "/"); unset, under the stand-in root of an installed manager, the folder
// lib/<package>/sysroot beside its bin folder, when there is one; else under "/".
std::string SysrootPath(const std::string& absolutePath);

}  // namespace PathUtils
