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

// Runs a stand-in server as the launcher's child, reports it (pid the child's, ppid the
// launcher's own), passes SIGTERM on to it and ends with it, saying nothing of its end on
// standard error (the last error line stays the launcher's own).
#define TEST_SUPPORT_CHILD_SERVER                                \
    "/bin/sleep 30 &\n"                                          \
    "server=$!\n"                                                \
    "trap 'kill $server' TERM\n"                                 \
    "report 'pid=%s\\nppid=%s\\nversion=18.0.7\\n' $server $$\n" \
    "wait $server 2>/dev/null\n"

// Writes three lines to standard error, then runs its stand-in server until it is killed.
inline constexpr char kThreeErrorLinesLauncher[] =
    "printf 'one\\ntwo\\nthree\\n' >&2\n" TEST_SUPPORT_CHILD_SERVER;

}  // namespace test_support
