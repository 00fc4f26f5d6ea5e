// The run scenario: the session is configured and started, its start and end events report to
// the caller, and commands on standard input end the session ("stop") or quillrun ("exit").
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quillrun.h"
#include "quillrun_apps_folder.h"
#include "quillrun_bundles.h"
#include "quillrun_os.h"
#include "quillrun_shell_commands.h"
#include "quillrun_text.h"

namespace {

constexpr double kPollInterval = 0.01;
constexpr size_t kStartErrorSize = 256;
constexpr size_t kLineBufferSize = 4096;
constexpr size_t kReadBudgetPerPoll = size_t{16} << 20;

constexpr char kAlreadyStartedText[] = "Operation failed with underlying error 4294956467.";

DTiPhoneSimulatorSessionDelegateW g_delegate;
char g_start_error[kStartErrorSize];

// A line too long for the buffer is dropped up to its line end.
struct LineBuffer {
    char bytes[kLineBufferSize];
    size_t fill = 0;
    bool discarding = false;
};
LineBuffer g_line;

// Ends quillrun with everything printed so far on its way to the caller.
[[noreturn]] void EndProcess(int status) {
    std::fflush(stdout);
    std::exit(status);
}

// The caller sees only the low 8 bits of a status: a failure code such as 256 would read as
// success there, so it ends with 255 instead.
[[noreturn]] void EndWithErrorCode(int32_t code) {
    const bool lost_in_low_bits = code != 0 && (code & 0xff) == 0;
    EndProcess(lost_in_low_bits ? 255 : code);
}

// The device the simulator shows for the -f and -e options.
const char* DeviceName(int family, int retina) {
    if (retina == 0) {
        return family == 2 ? "iPad" : "iPhone";
    }
    if (family == 2) {
        return "iPad (Retina)";
    }
    return retina == 3 ? "iPhone (Retina 3.5-inch)" : "iPhone (Retina 4-inch)";
}

const char* ErrorDescTag(const char* text) {
    return text != nullptr ? " err_desc=" : "";
}

std::string ErrorDescText(const char* text) {
    return text != nullptr ? quillrun::Printable(text) : "";
}

// Splits the filled part of the buffer into lines and keeps the unfinished rest. The bytes
// before `unscanned` are a kept rest, without a line end: scanning them again on every read would
// make a long line cost quadratic time.
void HandleBufferedLines(size_t unscanned) {
    size_t start = 0;
    for (size_t i = unscanned; i < g_line.fill; ++i) {
        const char c = g_line.bytes[i];
        if (c != '\r' && c != '\n') {
            continue;
        }
        g_line.bytes[i] = '\0';
        if (g_line.discarding) {
            g_line.discarding = false;
        } else {
            HandleStdinCommand(g_line.bytes + start);
        }
        start = i + 1;
    }
    if (start == 0 && g_line.fill == sizeof g_line.bytes) {
        g_line.discarding = true;
        g_line.fill = 0;
        return;
    }
    if (g_line.discarding) {
        g_line.fill = 0;
        return;
    }
    std::memmove(g_line.bytes, g_line.bytes + start, g_line.fill - start);
    g_line.fill -= start;
}

// The lock concurrent runs on one home take from the write of the device preference until the
// app is launched with it: the launch reads the preference, and another run's write in between
// would give this app that run's device.
class DeviceStep {
  public:
    explicit DeviceStep(const std::string& folder)
        : folder_(folder),
          lock_(MadeFolder(folder), quillrun::FolderLock::Mode::kExclusive,
                quillrun::LockWaitLeft()) {
        if (lock_.timed_out()) {
            std::printf("The preferences folder %s stays locked by another call.\n",
                        quillrun::Printable(folder_).c_str());
        }
    }

  private:
    static const std::string& MadeFolder(const std::string& folder) {
        quillrun::MakeFolders(folder);
        return folder;
    }

    std::string folder_;
    quillrun::FolderLock lock_;
};

// The framework's own waits for the applications folder take what is left of this call's limit.
void PassLockWaitOn() {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", quillrun::LockWaitLeft());
    setenv("SIMULATOR_LOCK_WAIT", seconds, 1);
}

}  // namespace

int stdin_state = 0;
id g_current_session = nullptr;
id g_session_config = nullptr;
id g_session = nullptr;

void SetDevicePreference() {
    Progress(g_options->retina != 0 ? "warn=Retina display option set.\n"
                                    : "warn=non-Retina display option set.\n");
    std::string problem;
    if (!quillrun::SetSimulatorPreference(quillrun::UserHomeFolder(), "SimulateDevice",
                                          DeviceName(g_options->family, g_options->retina),
                                          &problem)) {
        std::fprintf(stderr, "quillrun: the device preference is not set: %s\n", problem.c_str());
    }
}

void OnSessionStarted(DTiPhoneSimulatorSessionDelegateW*, id session, int started, int32_t code,
                      const char* text) {
    ssize_t pid = -1;
    if (started != 0) {
        pid = GetApplicationPID(&g_wrapper, session);
        if (g_options->activate != 0) {
            quillrun::LogLine("activate com.apple.iphonesimulator: no simulator window here");
        }
        stdin_state = 1;
        g_current_session = session;
        if (g_options->debug == 0) {
            quillrun::ContinueProcess(static_cast<int>(pid));
            Progress("Application continued due to Run Without Debug\n");
        }
    }
    if (g_options->quiet == 0) {
        std::printf("didStart: started=%d pid=%zd err_code=%d%s%s\n", started, pid, code,
                    ErrorDescTag(text), ErrorDescText(text).c_str());
    } else {
        std::printf("pid=%zd\n", pid);
    }
    std::fflush(stdout);
    if (started == 0) {
        std::printf(GetApplicationPID(&g_wrapper, session) > 0
                        ? "err=Application started but startup timeout has been expired\n"
                        : "err=Application not started during startup timeout or has been "
                          "finished\n");
        EndProcess(1);
    }
}

void OnSessionEnded(DTiPhoneSimulatorSessionDelegateW*, id, int32_t code, const char* text) {
    Progress("didEnd: err_code=%d%s%s\n", code, ErrorDescTag(text), ErrorDescText(text).c_str());
    std::printf("err=Session ended with error code %d.\n", code);
    EndWithErrorCode(code);
}

void HandleStdinCommand(const char* line) {
    if (std::strcmp(line, "exit") == 0) {
        EndProcess(0);
    }
    if (std::strncmp(line, "stop ", 5) == 0) {
        const double timeout = std::strtod(line + 5, nullptr);
        stdin_state = 2;
        RequestEnd(&g_wrapper, g_current_session, timeout);
    }
}

void PollStdin(void*) {
    // Everything that is there: a caller's burst of lines must not wait for later polls. The
    // budget leaves the loop to its other work when a writer never pauses.
    // Asked first, so that the read never blocks: the caller shares standard input's open file
    // description, whose flags quillrun leaves as they are.
    for (size_t budget = kReadBudgetPerPoll; stdin_state == 1 && budget > 0;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, 0) != 1) {
            return;
        }
        const ssize_t got =
            read(STDIN_FILENO, g_line.bytes + g_line.fill, sizeof g_line.bytes - g_line.fill);
        if (got <= 0) {
            return;
        }
        const size_t kept = g_line.fill;
        g_line.fill += static_cast<size_t>(got);
        budget -= std::min(budget, static_cast<size_t>(got));
        HandleBufferedLines(kept);
    }
}

int RunApp() {
    SimulatorWrapper* wrapper = &g_wrapper;
    id specifier = SpecifierWithApplicationPath(wrapper, g_options->bundle_arg);
    id config = g_session_config = NewSessionConfig(wrapper);
    SetApplicationToSimulateOnStart(wrapper, config, specifier);
    SetSimulatedSystemRoot(wrapper, config, g_system_root);
    SetShouldWaitForDebugger(wrapper, config, 1);
    if (g_options->app_argc > 0) {
        SetLaunchArgs(wrapper, config, g_options->app_argc, app_argv);
    }
    if (g_options->family >= 0) {
        SetDeviceFamily(wrapper, config, g_options->family);
    }
    SetLocalizedClientName(wrapper, config, "Test client name");
    id session = g_session = NewSession(wrapper);
    InitDelegateW(&g_delegate, &OnSessionEnded, &OnSessionStarted);
    AttachDelegate(wrapper, session, &g_delegate);

    int32_t code = 0;
    {
        const DeviceStep device_step(quillrun::UserHomeFolder() + "/Library/Preferences");
        SetDevicePreference();
        g_start_error[0] = '\0';
        PassLockWaitOn();
        RequestStart(wrapper, session, config, &code, g_start_error, sizeof g_start_error,
                     g_options->timeout);
    }
    Progress("requestStart: err_code=%d err_desc=%s\n", code,
             quillrun::Printable(g_start_error).c_str());
    if (code == 0) {
        RunWithTimer(wrapper, nullptr, &PollStdin, kPollInterval);
        FreeWrapper(wrapper);
        return 0;
    }
    if (code == 5 && std::strcmp(g_start_error, kAlreadyStartedText) == 0) {
        std::printf("err=Simulator already started in different user session on this machine.\n");
    } else {
        std::printf("err=Session ended with error: %s\n",
                    quillrun::Printable(g_start_error).c_str());
    }
    std::fflush(stdout);
    FreeWrapper(wrapper);
    EndWithErrorCode(code);
}
