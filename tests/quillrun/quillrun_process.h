// The built quillrun program run as a child process, as a calling program runs it: arguments,
// environment and standard input chosen by the test, standard output and error captured in files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/TempDir.h"

namespace qrtest {

// build/bin/quillrun and build/sysroot of this build.
std::filesystem::path BuiltQuillrun();
std::filesystem::path BundledSysroot();

using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct Invocation {
    explicit Invocation(std::vector<std::string> arguments = {}, EnvChanges changes = {})
        : args(std::move(arguments)), env(std::move(changes)) {}

    std::vector<std::string> args;  // after argv[0]
    // Set (a value) or unset (none) over the test's own environment. IOSTIMEOUT, XCODERELEASE
    // and IOSRELEASE start unset, QUILLRUN_SYSROOT as the bundled sysroot.
    EnvChanges env;
    std::filesystem::path program = BuiltQuillrun();
    std::optional<std::string> argv0;  // none: the program path
    bool close_stdin = false;          // start with no standard input at all
    bool ignore_sigchld = false;       // start with SIGCHLD ignored, as some launchers leave it
    int stdin_fd = -1;   // 0 or more: this descriptor is standard input instead of the pipe
    int stdout_fd = -1;  // 0 or more: this descriptor is standard output instead of the file
};

struct RunResult {
    int status = -1;  // exit status, 128 + signal after a signal, -1 when not ended in time
    std::string out;
    std::string err;  // what reached the standard error quillrun was started with
};

class QuillrunProcess {
  public:
    // Starts quillrun with its home folder (CFFIXED_USER_HOME) at `home` unless the invocation
    // sets one; standard input is a pipe the test writes to.
    QuillrunProcess(const Invocation& invocation, const std::filesystem::path& home);
    ~QuillrunProcess();  // kills and reaps a process still running
    QuillrunProcess(const QuillrunProcess&) = delete;
    QuillrunProcess& operator=(const QuillrunProcess&) = delete;

    pid_t pid() const { return FPid; }
    void WriteStdin(const std::string& text);
    void CloseStdin();
    std::string OutputSoFar() const;
    // Waits for the end (killing the process after `limit`) and returns what it left.
    RunResult Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));

  private:
    test_support::TempDir FFiles{"quillrun-run"};
    pid_t FPid = -1;
    int FStdin = -1;
    std::optional<RunResult> FResult;
};

// Runs quillrun to its end with standard input at its end of file.
RunResult RunQuillrun(const Invocation& invocation, const std::filesystem::path& home);

}  // namespace qrtest
