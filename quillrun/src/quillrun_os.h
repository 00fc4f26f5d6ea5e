// What the front end needs of the operating system, behind one interface; the implementation
// is chosen in CMake.
#pragma once

#include <string>
#include <vector>

namespace quillrun {

// The user's home folder: CFFIXED_USER_HOME when set, else the user database's entry.
std::string UserHomeFolder();

// A fixed platform path such as "/usr/bin/xcode-select" as it lies under the stand-in root:
// QUILLRUN_SYSROOT when it is set (empty means "/"); unset, the root an installed quillrun
// carries, lib/<package>/sysroot beside its bin folder, when there is one; else "/". Printed
// texts keep the platform path.
std::string RootedPath(const std::string& platform_path);

// Runs `program` with `args` (no shell) and returns everything it wrote to standard output;
// empty when it cannot be started. Its exit status is not looked at.
std::string ReadProgramOutput(const std::string& program, const std::vector<std::string>& args);

// Starts `argv[0]` with `argv` (no shell; a name without "/" is looked up in PATH) and waits for
// it. Meanwhile a hang-up ends this process at once with status 0 and an interrupt is passed on
// to the child. Returns the child's status, 128 + signal when a signal ended it, or -1 with
// errno set when no child could be made. A program that cannot be run gives 127 (not found) or
// 126, with `exec_error` set to the errno of the attempt (else 0).
int RunAndWaitForwardingInterrupt(const std::vector<std::string>& argv, int* exec_error);

// Creates `path` and its missing parents (mode 0755); true when it exists as a folder after.
bool MakeFolders(const std::string& path);

}  // namespace quillrun
