// DTiPhoneSimulatorSession: installs the configured bundle, runs it as a native process and tells
// its delegate about the start and the end.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_bundle.h"
#include "folder_lock.h"
#include "framework_classes.h"
#include "instance_state.h"
#include "posix/posix.h"
#include "session_run.h"
#include "sim_home.h"
#include "start_hooks.h"

extern char** environ;

namespace fs = std::filesystem;

namespace simfw {
namespace {

// Indexes into the `values` of the session's PropertyStore. DefineSessionClass ties each slot to a
// getter and a setter, so the functions here and the Objective-C properties see the same objects.
enum SessionSlot : size_t { kDelegate, kConfig, kPid, kTimeoutTimer, kUuid };

// State of one session object. `run` is empty until a launch succeeded and is kept after the
// application ended, which is how RequestStart knows that a session was already used.
struct SessionState : PropertyStore {
    uint64_t lifecycle_progress = 0;
    std::unique_ptr<SessionRun> run;
};

SessionState* Session(id self) {
    return StateOf<SessionState>(self);
}

// Reads the state without looking at the object's class, so `config` must be a session
// configuration. PlanStart checks that before the first call.
id ConfigValue(id config, ConfigSlot slot) {
    return StateOf<PropertyStore>(config)->values[slot];
}

// ---- Delegate messages ----

void TellDelegate(id session, const char* selector_name, auto... args) {
    // Looked up for each message, so a delegate set between the start and the end gets the end
    // report.
    id delegate = Session(session)->values[kDelegate];
    SEL selector = sel_registerName(selector_name);
    if (!objc::RespondsTo(delegate, selector)) {
        return;
    }
    // Both stay alive until the pool drains, even when the delegate lets the session go.
    objc::Autorelease(objc::Retain(session));
    objc::Autorelease(objc::Retain(delegate));
    objc::Send<void>(delegate, selector, session, args...);
}

// Code 0 means success: an application that exits with status 0 gives the delegate a nil error.
id ErrorOrNil(int code, const std::string& description) {
    return code == 0 ? nil : objc::NewError(code, description);
}

// Turns the run's plain C++ callbacks into delegate messages. The closures hold the bare session
// pointer without a retain: the run that owns them lives in that session's own state, so a retain
// would make a cycle.
SessionEvents EventsFor(id session) {
    SessionEvents events;
    events.did_start = [session](bool started, int code, const std::string& description) {
        TellDelegate(session, "session:didStart:withError:", started ? YES : NO,
                     ErrorOrNil(code, description));
    };
    events.did_end = [session](int code, const std::string& description) {
        TellDelegate(session, "session:didEndWithError:", ErrorOrNil(code, description));
    };
    return events;
}

// ---- Start ----

struct StartError {
    int code;
    std::string description;
};

// What PlanStart found out for RequestStart. It is filled step by step, so after an error only
// some of the fields are set and none should be used.
struct StartPlan {
    fs::path home;
    std::string sdk_version;
    std::string sdk_path;
    AppBundle bundle;
    bool install = true;  // false for a bundle found installed by its identifier
    double delay = 0;
    bool end_before_start = false;
};

// A path takes precedence over a bundle identifier. The identifier is looked up only among the
// applications already installed for this system, and nothing is copied for it.
Result<AppBundle> ResolveBundle(id specifier, const fs::path& applications) {
    if (auto path = objc::StringOf(StateOf<PropertyStore>(specifier)->values[kSpecifierPath])) {
        return ReadAppBundle(*path);
    }
    auto identifier =
        objc::StringOf(StateOf<PropertyStore>(specifier)->values[kSpecifierBundleIdentifier]);
    if (identifier) {
        if (auto installed = FindInstalledBundle(applications, *identifier)) {
            return *installed;
        }
        return Result<AppBundle>::Failure("no application with the bundle identifier " +
                                          *identifier + " is installed");
    }
    return Result<AppBundle>::Failure("the application specifier names no bundle");
}

// Applies the test settings of the environment. A value that cannot be parsed fails the start with
// kErrorTestHook instead of being ignored, while a requested failure carries its own code and
// description.
std::optional<StartError> CheckTestHooks(StartPlan& plan) {
    auto failure = ParseFailStart(getenv("SIMULATOR_FAIL_START"));
    if (!failure) {
        return StartError{kErrorTestHook, failure.error()};
    }
    // Two layers: the Result tells whether the text could be parsed, the value inside it whether a
    // failure was asked for.
    if (*failure) {
        return StartError{(*failure)->code, (*failure)->description};
    }
    auto delay = ParseStartDelay(getenv("SIMULATOR_START_DELAY"));
    if (!delay) {
        return StartError{kErrorTestHook, delay.error()};
    }
    plan.delay = *delay;
    auto end_before_start = ParseEndBeforeStart(getenv("SIMULATOR_END_BEFORE_START"));
    if (!end_before_start) {
        return StartError{kErrorTestHook, end_before_start.error()};
    }
    plan.end_before_start = *end_before_start;
    return std::nullopt;
}

// Checks everything a start needs before RequestStart takes the lock or copies the bundle. The
// first problem found is the one reported. The test hooks come first, so a requested failure shows
// up even with a missing or incomplete configuration.
std::optional<StartError> PlanStart(id config, StartPlan& plan) {
    if (auto hook_error = CheckTestHooks(plan)) {
        return hook_error;
    }
    if (!objc::IsKindOf(config, "DTiPhoneSimulatorSessionConfig")) {
        return StartError{kErrorNoApplication, "No session configuration was given."};
    }
    id specifier = ConfigValue(config, kConfigApplication);
    if (!objc::IsKindOf(specifier, "DTiPhoneSimulatorApplicationSpecifier")) {
        return StartError{kErrorNoApplication, "No application to simulate was configured."};
    }
    id root = ConfigValue(config, kConfigSystemRoot);
    // A root of another class and a root without a version both leave `version` empty and end in
    // the same error.
    auto version = objc::IsKindOf(root, "DTiPhoneSimulatorSystemRoot")
                       ? objc::StringOf(StateOf<PropertyStore>(root)->values[kRootVersion])
                       : std::nullopt;
    if (!version) {
        return StartError{kErrorNoSystemRoot, "No simulated system root was configured."};
    }
    plan.sdk_version = *version;
    // A missing path is no error: the plan holds an empty text, and IPHONE_SIMULATOR_ROOT is then
    // set to nothing.
    plan.sdk_path = objc::StringOf(StateOf<PropertyStore>(root)->values[kRootPath]).value_or("");
    auto home = HomeFolder();
    if (!home) {
        return StartError{kErrorNoHome, "No home folder: " + home.error()};
    }
    plan.home = *home;
    // The same test by which ResolveBundle chooses its branch, so a bundle given by path gets
    // installed and one found by identifier runs where it is.
    plan.install =
        objc::StringOf(StateOf<PropertyStore>(specifier)->values[kSpecifierPath]).has_value();
    auto bundle = ResolveBundle(specifier, ApplicationsFolder(plan.home, plan.sdk_version));
    if (!bundle) {
        return StartError{kErrorBundle, "Application bundle not usable: " + bundle.error()};
    }
    // Checks the source bundle, so that an unusable one is refused before any copy is made.
    // RequestStart checks the copy again.
    if (auto runnable = CheckExecutable(*bundle); !runnable) {
        return StartError{kErrorExecutable, "Application not runnable: " + runnable.error()};
    }
    plan.bundle = *bundle;
    return std::nullopt;
}

std::vector<std::string> LaunchEnvironment(id config, const StartPlan& plan) {
    std::vector<std::string> overrides =
        objc::AssignmentsOfDictionary(ConfigValue(config, kConfigLaunchEnvironment));
    std::string problem;
    auto device = ReadSimulateDevice(plan.home, &problem);
    if (!problem.empty()) {
        fprintf(stderr, "iPhoneSimulatorRemoteClient: ignoring the device preference: %s\n",
                problem.c_str());
    }
    std::vector<std::string> merged = MergedEnvironment(environ, overrides);
    // These two are the simulator's to set, and its lock wait no business of the app: drop what
    // the caller's environment had.
    std::erase_if(merged, [](const std::string& entry) {
        return entry.starts_with("SIMULATOR_DEVICE_NAME=") ||
               entry.starts_with("IPHONE_SIMULATOR_ROOT=") ||
               entry.starts_with("SIMULATOR_LOCK_WAIT=");
    });
    if (device) {
        merged.push_back("SIMULATOR_DEVICE_NAME=" + *device);
    }
    merged.push_back("IPHONE_SIMULATOR_ROOT=" + plan.sdk_path);
    return merged;
}

// The session logs kept, the new one among them: one per run would pile up without end.
constexpr size_t kSessionLogsKept = 50;
constexpr uintmax_t kSessionLogBytesKept = uintmax_t{100} << 20;

Result<LaunchRequest> PrepareLaunch(id self, id config, const StartPlan& plan,
                                    const AppBundle& installed) {
    LaunchRequest request;
    request.executable = ExecutablePath(installed);
    request.arguments = objc::StringsOfArray(ConfigValue(config, kConfigLaunchArgs));
    request.environment = LaunchEnvironment(config, plan);
    request.stop_at_first_instruction = ConfigWaitsForDebugger(config);
    request.end_before_exec = plan.end_before_start;
    auto out = objc::StringOf(ConfigValue(config, kConfigStdOutPath));
    auto err = objc::StringOf(ConfigValue(config, kConfigStdErrPath));
    if (!out || !err) {
        std::string uuid =
            objc::StringOf(Session(self)->values[kUuid]).value_or(posix::NewUuidText());
        fs::path log = SessionLogPath(plan.home, uuid);
        std::error_code ec;
        fs::create_directories(log.parent_path(), ec);
        if (ec) {
            return Result<LaunchRequest>::Failure("cannot create " + log.parent_path().string() +
                                                  ": " + ec.message());
        }
        PruneSessionLogs(log.parent_path(), kSessionLogsKept - 1, kSessionLogBytesKept);
        request.stdout_path = out ? fs::path(*out) : log;
        request.stderr_path = err ? fs::path(*err) : log;
    } else {
        request.stdout_path = *out;
        request.stderr_path = *err;
    }
    return request;
}

// Callers may pass a null `error` when they do not want the reason. The fixed result NO lets them
// write `return Fail(...)`.
BOOL Fail(id* error, int code, const std::string& description) {
    if (error) {
        *error = objc::NewError(code, description);
    }
    return NO;
}

// The longest a session waits for another step on the applications folder (a large bundle's copy
// takes a while); a holder that dies releases the lock at once. SIMULATOR_LOCK_WAIT may shorten
// it: a caller that waited already spends what is left of its own limit.
constexpr double kApplicationsLockWait = 60.0;

// The end of a start's waits for the folder: its install and its later removal of earlier copies
// share one limit.
using LockDeadline = std::chrono::steady_clock::time_point;

double ApplicationsLockWait() {
    const char* text = getenv("SIMULATOR_LOCK_WAIT");
    char* end = nullptr;
    const double wait = text != nullptr ? strtod(text, &end) : kApplicationsLockWait;
    const bool valid = text == nullptr || (end != text && *end == '\0' && wait >= 0);
    return valid && wait < kApplicationsLockWait ? wait : kApplicationsLockWait;
}

// Removes the entry folders of installed copies: those a new install replaced, or a new copy that
// cannot run.
void RemoveInstalledCopies(const std::vector<fs::path>& entries) {
    // A failure is only printed: leftover copies take up space but do not change the outcome of
    // the start.
    if (auto removed = RemoveEntries(entries); !removed) {
        fprintf(stderr, "iPhoneSimulatorRemoteClient: cannot remove an installed copy: %s\n",
                removed.error().c_str());
    }
}

// The applications folder's lock for one step of a session, made when missing; none when it
// cannot be taken (the reason is in `problem`). What dead calls left there goes first.
LockDeadline NewLockDeadline() {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(ApplicationsLockWait()));
}

double SecondsLeft(LockDeadline deadline) {
    const std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
    return std::max(left.count(), 0.0);
}

std::optional<FolderLock> LockApplications(const fs::path& applications, LockDeadline deadline,
                                           std::string* problem) {
    std::error_code ec;
    if (!fs::create_directories(applications, ec) && ec) {
        *problem = "cannot create " + applications.string() + ": " + ec.message();
        return std::nullopt;
    }
    auto lock = FolderLock::Exclusive(applications, SecondsLeft(deadline));
    if (!lock) {
        *problem = lock.error();
        return std::nullopt;
    }
    RemoveStagingLeftovers(applications);
    return std::move(*lock);
}

// Removes the copies the new one replaces, in a step of its own on the applications folder.
void RemoveEarlierCopies(const fs::path& applications, const std::vector<fs::path>& earlier,
                         LockDeadline deadline) {
    if (earlier.empty()) {
        return;
    }
    std::string problem;
    // Held until the copies are gone.
    const std::optional<FolderLock> step = LockApplications(applications, deadline, &problem);
    if (!step) {
        fprintf(stderr, "iPhoneSimulatorRemoteClient: earlier copies stay: %s\n", problem.c_str());
        return;
    }
    RemoveInstalledCopies(earlier);
}

BOOL RequestStart(id self, SEL, id config, double timeout, id* error) {
    SessionState* state = Session(self);
    if (state->run) {
        return Fail(error, kErrorAlreadyStarted, "This session was started already.");
    }
    StartPlan plan;
    if (auto planned = PlanStart(config, plan)) {
        return Fail(error, planned->code, planned->description);
    }
    AppBundle installed = plan.bundle;
    const fs::path applications = ApplicationsFolder(plan.home, plan.sdk_version);
    std::vector<fs::path> earlier;  // removed once the new copy runs and its start was reported
    const LockDeadline deadline = NewLockDeadline();
    // Held from the look at the earlier copies until the app runs from its own copy: another
    // session's removal of earlier copies cannot take the copy before the app is loaded.
    std::optional<FolderLock> install_step;
    if (plan.install) {
        std::string problem;
        install_step = LockApplications(applications, deadline, &problem);
        if (!install_step) {
            return Fail(error, kErrorInstall, "Unable to install the application: " + problem);
        }
        earlier = InstalledEntries(applications, plan.bundle.identifier);
        auto copy = InstallBundle(plan.bundle, applications);
        if (!copy) {
            return Fail(error, kErrorInstall, "Unable to install the application: " + copy.error());
        }
        // The copy is what runs: a link in the bundle may lead elsewhere from there.
        if (auto runnable = CheckExecutable(*copy); !runnable) {
            RemoveInstalledCopies({copy->path.parent_path()});
            return Fail(error, kErrorExecutable, "Application not runnable: " + runnable.error());
        }
        installed = *copy;
    }
    auto request = PrepareLaunch(self, config, plan, installed);
    if (!request) {
        RemoveInstalledCopies(earlier);
        return Fail(error, kErrorLaunch, "Unable to launch the application: " + request.error());
    }
    auto app = AppProcess::Launch(*request);
    if (!app) {
        RemoveInstalledCopies(earlier);
        return Fail(error, kErrorLaunch, "Unable to launch the application: " + app.error());
    }
    objc::Assign(&state->values[kConfig], config);
    objc::Assign(&state->values[kPid],
                 (*app)->ended_at_once() ? nil : objc::NewNumber((*app)->pid()));
    SessionEvents events = EventsFor(self);
    events.after_start = [applications, earlier = std::move(earlier), deadline] {
        RemoveEarlierCopies(applications, earlier, deadline);
    };
    state->run = std::make_unique<SessionRun>(std::move(events));
    state->run->Begin(std::move(*app), plan.delay, timeout);
    return YES;
}

// ---- End and the rest ----

void RequestEnd(id self, SEL, double timeout) {
    // Before a successful start there is nothing to end, and the call does nothing.
    if (Session(self)->run) {
        Session(self)->run->RequestEnd(timeout);
    }
}

BOOL EndSimulatorSession(id self, SEL) {
    // A time-out of 0 leaves no grace period: SIGKILL follows SIGTERM immediately. RequestEnd does
    // not use its selector, so null will do.
    RequestEnd(self, nullptr, 0);
    return YES;
}

// There is nothing to activate here; the answer is a plain YES.
BOOL ActivateSimulator(id, SEL) {
    return YES;
}

// A stored number that callers read and set; the phases of the run do not change it.
uint64_t GetLifecycleProgress(id self, SEL) {
    return Session(self)->lifecycle_progress;
}

void SetLifecycleProgress(id self, SEL, uint64_t progress) {
    Session(self)->lifecycle_progress = progress;
}

id InitSession(id self, SEL) {
    // Gives each new session its own uuid, which names its log file unless `setUuid:` replaces it.
    objc::Assign(&Session(self)->values[kUuid], objc::NewString(posix::NewUuidText()));
    return self;
}

// `types` is the Objective-C type encoding and has to match the implementation's signature, as
// nothing here compares the two.
void AddMethod(Class cls, const char* selector, auto implementation, const char* types) {
    class_addMethod(cls, sel_registerName(selector), objc::ToImp(implementation), types);
}

}  // namespace

void DefineSessionClass() {
    Class cls = DefineClass("DTiPhoneSimulatorSession");
    if (!cls) {
        return;
    }
    StatefulClass<SessionState>::AddTo(cls);
    static const ObjectProperty properties[] = {
        {"delegate", "setDelegate:", kDelegate},
        {"sessionConfig", "setSessionConfig:", kConfig},
        {"simulatedApplicationPID", "setSimulatedApplicationPID:", kPid},
        {"timeoutTimer", "setTimeoutTimer:", kTimeoutTimer},
        {"uuid", "setUuid:", kUuid},
    };
    AddObjectProperties(cls, properties, std::size(properties));
    AddMethod(cls, "init", &InitSession, "@16@0:8");
    // Reads as: a BOOL result (c), 40 bytes of arguments, self at 0, the selector at 8, the
    // configuration at 16, the double at 24 and the error pointer at 32.
    AddMethod(cls, "requestStartWithConfig:timeout:error:", &RequestStart, "c40@0:8@16d24^@32");
    AddMethod(cls, "requestEndWithTimeout:", &RequestEnd, "v24@0:8d16");
    AddMethod(cls, "sessionLifecycleProgress", &GetLifecycleProgress, "Q16@0:8");
    AddMethod(cls, "setSessionLifecycleProgress:", &SetLifecycleProgress, "v24@0:8Q16");
    AddMethod(cls, "_activateSimulatorIfNeeded", &ActivateSimulator, "c16@0:8");
    AddMethod(cls, "_endSimulatorSession", &EndSimulatorSession, "c16@0:8");
    // Comes last, so the class becomes visible to lookups only with its state, properties and
    // methods in place.
    objc_registerClassPair(cls);
}

}  // namespace simfw
