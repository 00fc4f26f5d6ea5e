// Stand-in release launchers: shell scripts that take the info file's id and folder from the
// launch arguments and report through that file as a server would.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "Files.h"

namespace test_support {

// The start of every stand-in launcher: $id and $folder from the arguments, the folder made,
// and report, which writes its argument (a printf format, then its values) whole as the file.
inline constexpr char kLauncherPreamble[] = R"(#!/bin/sh
for argument in "$@"; do
    case "$argument" in
    -autolaunchid=*) id=${argument#-autolaunchid=} ;;
    -scratchdir=*) folder=${argument#-scratchdir=}; folder=${folder#\"}; folder=${folder%\"} ;;
    esac
done
/bin/mkdir -p "$folder"
report() {
    format=$1; shift
    printf "$format" "$@" > "$folder/$id.autolaunch.tmp"
    /bin/mv "$folder/$id.autolaunch.tmp" "$folder/$id.autolaunch"
}
)";

// An executable launcher of the preamble and Body.
inline void WriteLauncher(const std::filesystem::path& Path, std::string_view Body) {
    WriteFile(Path, kLauncherPreamble + std::string(Body));
    chmod(Path.c_str(), 0755);
}

// Reports a started server without a process id: a version line only.
inline void WriteReportingLauncher(const std::filesystem::path& Path) {
    WriteLauncher(Path, "report 'version=18.0.7\\n'\n");
}

// Writes three lines to standard error, then reports itself as the server (pid and ppid its
// own) and waits to be killed.
inline constexpr char kThreeErrorLinesLauncher[] = R"(printf 'one\ntwo\nthree\n' >&2
report 'pid=%s\nppid=%s\nversion=18.0.7\n' $$ $$
exec /bin/sleep 30
)";

}  // namespace test_support
