// A stand-in release launcher that reports a started server without a process id: it writes
// the info file with a version line only, whole, into the scratch folder it was given.
#pragma once

#include <sys/stat.h>

#include <filesystem>

#include "Files.h"

namespace test_support {

inline constexpr char kReportingLauncher[] = R"(#!/bin/sh
for argument in "$@"; do
    case "$argument" in
    -autolaunchid=*) id=${argument#-autolaunchid=} ;;
    -scratchdir=*) folder=${argument#-scratchdir=}; folder=${folder#\"}; folder=${folder%\"} ;;
    esac
done
/bin/mkdir -p "$folder"
printf 'version=18.0.7\n' > "$folder/$id.autolaunch.tmp"
/bin/mv "$folder/$id.autolaunch.tmp" "$folder/$id.autolaunch"
)";

inline void WriteReportingLauncher(const std::filesystem::path& Path) {
    WriteFile(Path, kReportingLauncher);
    chmod(Path.c_str(), 0755);
}

}  // namespace test_support
