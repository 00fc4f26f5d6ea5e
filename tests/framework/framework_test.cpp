// The framework library end to end: opened by path like quillrun opens it, with every runtime
// call made through the library handle, running the test app in sessions.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <utility>

#include "framework_client.h"
#include "support/ProcStat.h"
#include "support/ProcessGroup.h"
#include "support/ScopedEnv.h"
#include "support/Wait.h"
#include "test_support.h"

namespace simfw_test {
namespace {

// ---- Loading ----

TEST(FrameworkLibraryTest, OpensByPathAndResolvesTheRuntimeThroughItsHandle) {
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so the names are looked up
    // through this handle. dlsym on a handle also searches the libraries it depends on, so a
    // runtime linked in as a dependency is found as well.
    void* handle = dlopen(FrameworkFile().c_str(), RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    for (const auto& names : {RuntimeNames(), RunLoopNames()}) {
        for (const auto& name : names) {
            EXPECT_NE(dlsym(handle, name.c_str()), nullptr) << name;
        }
    }
    EXPECT_EQ(dlclose(handle), 0);
}

// Whether the methods conform to what quillrun checks is shown by quillrun's own checks against
// this library (its wrapper tests).
TEST(FrameworkLibraryTest, HasTheClassesWithApplesStyleEncodings) {
    const Runtime& rt = LoadedRuntime();
    ASSERT_NE(rt.handle, nullptr) << dlerror();
    for (const char* name : {"DTiPhoneSimulatorApplicationSpecifier", "DTiPhoneSimulatorSession",
                             "DTiPhoneSimulatorSessionConfig", "DTiPhoneSimulatorSystemRoot"}) {
        unsigned int total = 0;
        // Instance methods are listed on the class and class methods on its metaclass. The count
        // is summed over both, because a class may have methods of one kind only and still pass.
        for (Class cls : {rt.getClass(name), rt.getMetaClass(name)}) {
            ASSERT_NE(cls, nullptr) << name;
            unsigned int count = 0;
            Method* methods = rt.copyMethodList(cls, &count);
            total += count;
            for (unsigned int i = 0; i < count; ++i) {
                // Apple-style: the full encoding carries frame offsets.
                EXPECT_NE(std::string(rt.typeEncoding(methods[i])).find_first_of("0123456789"),
                          std::string::npos)
                    << name << " " << rt.typeEncoding(methods[i]);
            }
            // The list is a malloc'ed array that the caller owns, while the methods in it stay
            // with the runtime. The checks in the loop above are EXPECTs, which do not return, so
            // a failed one still reaches this line.
            free(methods);
        }
        EXPECT_GT(total, 0u) << name;
    }
    // These selectors are looked up as instance methods. The first belongs to the system root
    // class and the two with an underscore to the session class, which is why the class is chosen
    // by name below.
    for (const char* selector : {"sdkRoot", "_activateSimulatorIfNeeded", "_endSimulatorSession"}) {
        Class cls = rt.getClass(std::string(selector) == "sdkRoot" ? "DTiPhoneSimulatorSystemRoot"
                                                                   : "DTiPhoneSimulatorSession");
        EXPECT_NE(rt.getInstanceMethod(cls, rt.registerName(selector)), nullptr) << selector;
    }
    Protocol* protocol = rt.getProtocol("DTiPhoneSimulatorSessionDelegate");
    ASSERT_NE(protocol, nullptr);
    EXPECT_STREQ(rt.protocolName(protocol), "DTiPhoneSimulatorSessionDelegate");
}

TEST(FrameworkLibraryTest, RootsAreTheSdkFoldersNewestByDefault) {
    const Runtime& rt = LoadedRuntime();
    ASSERT_NE(rt.handle, nullptr);
    Class root_class = rt.getClass("DTiPhoneSimulatorSystemRoot");
    id roots = rt.Send(root_class, "knownRoots");
    ASSERT_EQ(rt.Send<unsigned long>(roots, "count"), 2u);
    EXPECT_EQ(rt.Text(rt.Send(rt.Send(roots, "objectAtIndex:", 0ul), "sdkVersion")), "6.1");
    EXPECT_EQ(rt.Text(rt.Send(rt.Send(roots, "objectAtIndex:", 1ul), "sdkVersion")), "7.0");
    id newest = rt.Send(root_class, "defaultRoot");
    // This compares pointers: the default root has to be the very object in the list, not just one
    // with the same version.
    EXPECT_EQ(newest, rt.Send(roots, "objectAtIndex:", 1ul));
    auto path = rt.Text(rt.Send(newest, "sdkRoot"));
    ASSERT_TRUE(path);
    EXPECT_EQ(fs::path(*path).filename(), "iPhoneSimulator7.0.sdk");
    EXPECT_TRUE(fs::exists(fs::path(*path) / "SDKSettings.plist"));
}

TEST(FrameworkLibraryTest, SettersRetainWhatGettersReturn) {
    const Runtime& rt = LoadedRuntime();
    ASSERT_NE(rt.handle, nullptr);
    id config = rt.New("DTiPhoneSimulatorSessionConfig");
    // Getter name to setter name. Each property is later given its own getter's name as its value,
    // so a setter that stored into another property's place would show up as a wrong text.
    const std::map<std::string, std::string> properties = {
        {"localizedClientName", "setLocalizedClientName:"},
        {"simulatedApplicationStdErrPath", "setSimulatedApplicationStdErrPath:"},
        {"simulatedApplicationStdOutPath", "setSimulatedApplicationStdOutPath:"},
        {"applicationToSimulateOnStart", "setApplicationToSimulateOnStart:"},
        {"simulatedSystemRoot", "setSimulatedSystemRoot:"}};
    for (const auto& [getter, setter] : properties) {
        rt.Send<void>(config, setter.c_str(), rt.String(getter));
    }
    // The device family is a number object, not a string, so it is set and read back apart from
    // the table above.
    rt.Send<void>(
        config, "setSimulatedDeviceFamily:", rt.Send(rt.getClass("NSNumber"), "numberWithInt:", 2));
    rt.Send<void>(config, "setSimulatedApplicationShouldWaitForDebugger:", YES);
    rt.runInMode(*rt.defaultMode, 0, false);  // drains the pool: only retained values survive
    for (const auto& [getter, setter] : properties) {
        EXPECT_EQ(rt.Text(rt.Send(config, getter.c_str())), getter);
    }
    EXPECT_EQ(rt.Send<int>(rt.Send(config, "simulatedDeviceFamily"), "intValue"), 2);
    EXPECT_EQ(rt.Send<BOOL>(config, "simulatedApplicationShouldWaitForDebugger"), YES);
    rt.Send<void>(config, "release");

    id session = rt.New("DTiPhoneSimulatorSession");
    auto uuid = rt.Text(rt.Send(session, "uuid"));
    ASSERT_TRUE(uuid);
    // The usual text form of a UUID: 32 hexadecimal digits and 4 hyphens make 36 characters.
    EXPECT_EQ(uuid->size(), 36u);
    // All 32 low bits are set, which does not fit a signed 32-bit integer. Where long has 64 bits,
    // a value kept in an int would come back sign-extended as 0xFFFFFFFFFFFFFFFF and fail the
    // comparison.
    rt.Send<void>(session, "setSessionLifecycleProgress:", 0xFFFFFFFFul);
    EXPECT_EQ(rt.Send<unsigned long>(session, "sessionLifecycleProgress"), 0xFFFFFFFFul);
    rt.Send<void>(session, "release");
}

// ---- Sessions ----

struct Events {
    // Tells that the start callback came at all; the next field tells what it reported. A failed
    // start leaves this true and started false.
    bool start_seen = false;
    bool started = false;
    int start_code = 0;
    std::string start_text;
    // The process id as the session gave it inside the start callback, or 0 if it had none. Tests
    // use it after the session is released, when it can no longer be asked.
    int pid_at_start = 0;
    // Counts the callbacks, so that a start reported twice is noticed, which a flag would hide.
    int starts = 0;
    bool end_seen = false;
    int end_code = 0;
    // Kept apart from the code, because a code of 0 stands both for no error and for an error
    // whose code is 0.
    bool end_error = false;
    std::string end_text;
    // When set, the start handler releases this session and runs the loop again, as a
    // delegate may.
    id* release_at_start = nullptr;
};
// The delegate callbacks are plain functions with no place for a test's own data, so they leave
// their results here. It is cleared at the beginning of every session, so a field that a test
// wants to set must be set after the start request.
Events g_events;

int ErrorCode(id error) {
    return error ? static_cast<int>(LoadedRuntime().Send<long>(error, "code")) : 0;
}

// No error and an error without a description both give an empty text.
std::string ErrorText(id error) {
    return error ? LoadedRuntime()
                       .Text(LoadedRuntime().Send(error, "localizedDescription"))
                       .value_or("")
                 : "";
}

// The session hands out a number object, or nil while no process is known, which becomes 0 here.
int PidOf(id session) {
    id number = LoadedRuntime().Send(session, "simulatedApplicationPID");
    return number ? LoadedRuntime().Send<int>(number, "intValue") : 0;
}

// Records everything first and only then lets the session go: the error and the process id are
// read while the session is sure to exist. The optional part then runs the loop from inside a
// callback of that same loop.
void DidStart(id, SEL, id session, BOOL started, id error) {
    g_events.start_seen = true;
    g_events.starts++;
    g_events.started = started;
    g_events.start_code = ErrorCode(error);
    g_events.start_text = ErrorText(error);
    g_events.pid_at_start = PidOf(session);
    if (g_events.release_at_start != nullptr) {
        // The exchange sets the fixture's pointer to nil before the release is sent, so TearDown
        // finds nothing left to release and the session is not released twice.
        LoadedRuntime().Send<void>(std::exchange(*g_events.release_at_start, nil), "release");
        LoadedRuntime().runInMode(*LoadedRuntime().defaultMode, 0, false);
    }
}

void DidEnd(id, SEL, id, id error) {
    g_events.end_seen = true;
    g_events.end_error = error != nil;
    g_events.end_code = ErrorCode(error);
    g_events.end_text = ErrorText(error);
}

// The static makes the class once for the whole test program. A class name can be registered with
// the runtime only once, so making it anew for each test would fail from the second one on.
Class DelegateClass() {
    static Class cls =
        MakeSessionDelegateClass(LoadedRuntime(), "FrameworkTestDelegate", &DidStart, &DidEnd);
    return cls;
}

// Signal 0 delivers nothing and only checks that the process exists. A zombie still counts as
// existing, so true means that the process has also been reaped; a failure other than ESRCH, such
// as missing permission, does not count as gone.
bool ProcessGone(pid_t pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

using test_support::ProcessState;
using test_support::ScopedEnv;

// Gives each test its own home folder and its own folder for the source bundle and the report.
// Tests usually call Configure, then Start, then one or more of the Wait methods, which run the
// loop that brings the callbacks into g_events.
class FrameworkSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(rt_.handle, nullptr) << dlerror();
        // The events are global, so what the previous test recorded has to be cleared here.
        g_events = {};
        bundle_ = MakeAppBundle(sources_.path(), "TestApp", "com.example.testapp");
        delegate_ = rt_.Send(rt_.Send(DelegateClass(), "alloc"), "init");
    }

    // The session goes first, while the delegate it was given still exists. The last pass of the
    // loop drains the pool, so objects of this test do not live on into the next.
    void TearDown() override {
        Release(&session_);
        Release(&config_);
        Release(&delegate_);
        rt_.runInMode(*rt_.defaultMode, 0, false);
    }

    // Setting the pointer to nil makes a second call do nothing. Tests may therefore release an
    // object early and leave TearDown as it is.
    void Release(id* object) {
        if (*object) {
            rt_.Send<void>(*object, "release");
            *object = nil;
        }
    }

    fs::path Report() const { return sources_.path() / "report"; }
    // The version in the path is that of the default root, 7.0, which Configure selects. With
    // another root this path would not be where the app is installed.
    fs::path Applications() const {
        return home_.path() / "Library/Application Support/iPhone Simulator/7.0/Applications";
    }

    // A configuration for the bundle on the newest root; `environment` adds to the report path.
    void Configure(bool wait, std::map<std::string, std::string> environment = {},
                   std::vector<std::string> arguments = {}) {
        // Dropping the earlier configuration lets a test call this again in a loop, each time with
        // a fresh object that keeps no setting from the previous round.
        Release(&config_);
        config_ = rt_.New("DTiPhoneSimulatorSessionConfig");
        id specifier = rt_.Send(rt_.getClass("DTiPhoneSimulatorApplicationSpecifier"),
                                "specifierWithApplicationPath:", rt_.String(bundle_.string()));
        rt_.Send<void>(config_, "setApplicationToSimulateOnStart:", specifier);
        rt_.Send<void>(config_, "setSimulatedSystemRoot:",
                       rt_.Send(rt_.getClass("DTiPhoneSimulatorSystemRoot"), "defaultRoot"));
        rt_.Send<void>(config_, "setSimulatedApplicationShouldWaitForDebugger:", wait ? YES : NO);
        // Set last, on the method's own copy of the map, so it wins over an entry of the same name
        // from the caller, and Report() names the file the app is told to write.
        environment["TEST_APP_REPORT"] = Report().string();
        // Two parallel arrays, paired by index. The dictionary call below takes the values before
        // the keys, and the map guarantees that no key comes twice.
        std::vector<id> keys, values;
        for (const auto& [key, value] : environment) {
            keys.push_back(rt_.String(key));
            values.push_back(rt_.String(value));
        }
        rt_.Send<void>(config_, "setSimulatedApplicationLaunchEnvironment:",
                       rt_.Send(rt_.getClass("NSDictionary"),
                                "dictionaryWithObjects:forKeys:count:", values.data(), keys.data(),
                                keys.size()));
        // Without arguments the count is 0 and the array is empty; the setter is still called,
        // with an empty array and not nil.
        std::vector<id> texts;
        for (const auto& argument : arguments) {
            texts.push_back(rt_.String(argument));
        }
        rt_.Send<void>(config_, "setSimulatedApplicationLaunchArgs:",
                       rt_.Send(rt_.getClass("NSArray"), "arrayWithObjects:count:", texts.data(),
                                texts.size()));
    }

    // A new session with the test delegate; returns what requestStart returned.
    bool Start(id config, double timeout, id* error) {
        // The old session is released before the events are cleared, so that whatever its release
        // might still record is not taken for the new session's. Anything a test stored in
        // g_events before this call is lost.
        Release(&session_);
        g_events = {};
        session_ = rt_.New("DTiPhoneSimulatorSession");
        rt_.Send<void>(session_, "setDelegate:", delegate_);
        return rt_.Send<BOOL>(session_, "requestStartWithConfig:timeout:error:", config, timeout,
                              error) == YES;
    }
    // Starts with the fixture's own configuration. The longer form above also accepts a different
    // one, including nil.
    bool Start(double timeout, id* error = nullptr) { return Start(config_, timeout, error); }

    // True means that a report came, not that the app started. The flag stays set, so a test may
    // wait for the end straight away and look at the start afterwards.
    bool WaitForStart() {
        return rt_.RunUntil([] { return g_events.start_seen; }, kPatience);
    }
    bool WaitForEnd() {
        return rt_.RunUntil([] { return g_events.end_seen; }, kPatience);
    }
    // The report is written by the app itself, so its existence shows that the app's own code has
    // run. A start callback alone does not show that: an app waiting for the debugger is reported
    // as started while it is stopped.
    bool WaitForReport() {
        return rt_.RunUntil([this] { return fs::exists(Report()); }, kPatience);
    }

    const Runtime& rt_ = LoadedRuntime();
    TempDir home_{"simfw"};
    TempDir sources_{"simfw"};
    // Restored after every test, also when the test sets them anew.
    ScopedEnv home_env_{"CFFIXED_USER_HOME", home_.path().string()};
    // These two variables steer the framework's start. Tests change them with plain setenv calls,
    // and the members put the old state back.
    ScopedEnv fail_start_env_{"SIMULATOR_FAIL_START", std::nullopt};
    ScopedEnv start_delay_env_{"SIMULATOR_START_DELAY", std::nullopt};
    fs::path bundle_;
    id delegate_ = nil;
    id config_ = nil;
    id session_ = nil;
};

TEST_F(FrameworkSessionTest, StartsStoppedForTheDebuggerAndRunsOnceContinued) {
    WriteFile(home_.path() / "Library/Preferences/com.apple.iphonesimulator.plist",
              XmlPlist({{"SimulateDevice", "iPhone (Retina 4-inch)"}}));
    {
        // An inherited value that must lose against the device name from the preferences written
        // above. It is needed only while the process is created, so its scope ends with the start
        // request.
        const ScopedEnv stale("SIMULATOR_DEVICE_NAME", "stale");
        // The value contains an equals sign and the second argument a space: splitting at the
        // wrong place or joining the arguments into one command line would change what the app
        // reports.
        Configure(true, {{"CUSTOM", "a=b"}}, {"-first", "second arg"});
        id error = nil;
        ASSERT_TRUE(Start(-1.0, &error)) << ErrorText(error);
    }
    EXPECT_FALSE(g_events.start_seen) << "the start is reported on the run loop";
    ASSERT_TRUE(WaitForStart());
    EXPECT_TRUE(g_events.started);
    EXPECT_EQ(g_events.start_code, 0);
    const pid_t pid = g_events.pid_at_start;
    ASSERT_GT(pid, 0);
    // T is the process state for stopped by a signal.
    EXPECT_EQ(ProcessState(pid), 'T');
    // The condition is never met, so this just runs the loop for a tenth of a second, time in
    // which an app that was wrongly running could write its report.
    rt_.RunUntil([] { return false; }, 0.1);
    EXPECT_FALSE(fs::exists(Report())) << "the app ran while waiting for the debugger";

    // Takes the part of the debugger, which would let the stopped process run on.
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_FALSE(g_events.end_error) << g_events.end_text;
    EXPECT_TRUE(ProcessGone(pid));

    const std::string report = ReadFile(Report());
    auto args = ReportLines(report, "arg");
    ASSERT_EQ(args.size(), 3u);
    // The first argument is the program's path, of the form
    // Applications/entry/TestApp.app/TestApp. One step up is the bundle, two the entry and three
    // the Applications folder, as the checks below walk it.
    const fs::path installed = args[0];
    EXPECT_EQ(installed.filename(), "TestApp");
    EXPECT_EQ(installed.parent_path().filename(), "TestApp.app");
    EXPECT_EQ(installed.parent_path().parent_path().parent_path(), Applications());
    EXPECT_EQ(args[1], "-first");
    EXPECT_EQ(args[2], "second arg");
    auto env = ReportLines(report, "env");
    auto has = [&env](const std::string& entry) {
        return std::find(env.begin(), env.end(), entry) != env.end();
    };
    EXPECT_TRUE(has("CUSTOM=a=b"));
    EXPECT_TRUE(has("SIMULATOR_DEVICE_NAME=iPhone (Retina 4-inch)"));
    EXPECT_FALSE(has("SIMULATOR_DEVICE_NAME=stale"));
    auto root = rt_.Text(
        rt_.Send(rt_.Send(rt_.getClass("DTiPhoneSimulatorSystemRoot"), "defaultRoot"), "sdkRoot"));
    EXPECT_TRUE(has("IPHONE_SIMULATOR_ROOT=" + root.value_or("?")));
    EXPECT_TRUE(has("CFFIXED_USER_HOME=" + home_.path().string())) << "the caller's environment";

    auto uuid = rt_.Text(rt_.Send(session_, "uuid"));
    // With no output paths configured, the app's output lands in a log named after the session's
    // uuid.
    EXPECT_EQ(ReadFile(home_.path() / "Library/Logs/iOS Simulator" / (uuid.value_or("") + ".log")),
              "ready\n");
}

TEST_F(FrameworkSessionTest, ReportsHowTheAppEnded) {
    struct Case {
        const char* name;
        bool wait;
        std::map<std::string, std::string> environment;
        // < 0: the app ends by itself; else the SIGKILL deadline, long enough for a continued app
        // to be scheduled and die of SIGTERM on a loaded machine.
        double end_timeout;
        // The exit status itself, or 128 plus the number of the signal that ended the app: 128 +
        // 15 = 143 for SIGTERM and 128 + 9 = 137 for SIGKILL. With 0 no error is expected at all.
        int code;
        std::string text;
    };
    const std::string terminated = "The application was terminated by signal ";
    const Case cases[] = {
        {"exits with 0", false, {}, -1, 0, ""},
        {"exits with 3",
         false,
         {{"TEST_APP_EXIT", "3"}},
         -1,
         3,
         "The application exited with status 3."},
        {"ended by request",
         false,
         {{"TEST_APP_WAIT", "30"}},
         20,
         128 + SIGTERM,
         terminated + std::to_string(SIGTERM) + "."},
        {"ignores SIGTERM",
         false,
         {{"TEST_APP_WAIT", "30"}, {"TEST_APP_ON_TERM", "ignore"}},
         0.2,
         128 + SIGKILL,
         terminated + std::to_string(SIGKILL) + "."},
        {"ended while stopped",
         true,
         {},
         20,
         128 + SIGTERM,
         terminated + std::to_string(SIGTERM) + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A report left by the previous case would satisfy WaitForReport at once, before this
        // case's app has run.
        fs::remove(Report());
        Configure(c.wait, c.environment);
        ASSERT_TRUE(Start(-1.0));
        ASSERT_TRUE(WaitForStart());
        ASSERT_TRUE(g_events.started);
        const pid_t pid = g_events.pid_at_start;
        if (c.end_timeout >= 0) {
            // A stopped app writes no report, so there is nothing to wait for. In the other cases
            // the request is held until the app has reported, so that SIGTERM meets the app's own
            // code and not a launch still in progress.
            ASSERT_TRUE(c.wait || WaitForReport());
            // SIGTERM comes first and SIGKILL when the time is over. With 0.2 seconds the app that
            // ignores SIGTERM ends with 137. The stopped app has to be continued as well, since a
            // pending SIGTERM does not act on a stopped process; otherwise it would end with 137
            // after 20 seconds instead of 143.
            rt_.Send<void>(session_, "requestEndWithTimeout:", c.end_timeout);
        }
        ASSERT_TRUE(WaitForEnd());
        EXPECT_EQ(g_events.end_error, c.code != 0);
        EXPECT_EQ(g_events.end_code, c.code) << g_events.end_text;
        EXPECT_EQ(g_events.end_text, c.text);
        EXPECT_TRUE(ProcessGone(pid));
    }
}

TEST_F(FrameworkSessionTest, StartReportHeldBackPastTheTimeoutFails) {
    struct Case {
        const char* delay;
        // Negative means no time-out rather than one already over: -1.0 with a delay of 0.1 has to
        // start.
        double timeout;
        bool started;
    };
    // The first report is held back far beyond any wait here, so only the time-out can end it.
    const Case cases[] = {{"60", 0.1, false}, {"0.1", -1.0, true}, {"0.1", 3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay);
        setenv("SIMULATOR_START_DELAY", c.delay, 1);
        Configure(false, {{"TEST_APP_WAIT", "30"}});
        auto begin = std::chrono::steady_clock::now();
        ASSERT_TRUE(Start(c.timeout));
        // Read before the loop runs, so it comes from the start request itself. The callback has
        // to see the same id later, also when the start is given up.
        const pid_t pid = PidOf(session_);
        EXPECT_GT(pid, 0) << "the process exists before the report";
        ASSERT_TRUE(WaitForStart());
        double waited =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        EXPECT_EQ(g_events.started, c.started);
        EXPECT_EQ(g_events.pid_at_start, pid);
        if (c.started) {
            // The clock was read before the request, so the measured time includes the whole delay
            // and cannot come out shorter than it.
            EXPECT_GE(waited, 0.1);
            rt_.Send<void>(session_, "requestEndWithTimeout:", 1.0);
            ASSERT_TRUE(WaitForEnd());
        } else {
            // The limit lies well below the 60 seconds of the delay, so a wait that ended with the
            // held-back report would fail here.
            EXPECT_LT(waited, 30.0) << "the time-out, not the held-back report, ended the start";
            EXPECT_EQ(g_events.start_code, 9);
            EXPECT_NE(g_events.start_text.find("did not start"), std::string::npos);
            ASSERT_TRUE(WaitForEnd()) << "the end follows a given-up start";
            EXPECT_EQ(g_events.end_code, 128 + SIGKILL) << g_events.end_text;
            EXPECT_TRUE(ProcessGone(pid));
        }
        // One start gives one report, whichever of the held-back report and the time-out comes
        // first.
        EXPECT_EQ(g_events.starts, 1);
    }
}

TEST_F(FrameworkSessionTest, ImmediateFailuresComeBackAsErrors) {
    // Each case spoils the configuration (or what it names) and returns what to start with.
    using Arrange = std::function<id(const Runtime&, id config, const fs::path& bundle)>;
    struct Case {
        const char* name;
        // Runs after Configure, so it can change the finished configuration, the bundle on disk or
        // the environment.
        Arrange arrange;
        int code;
        // Only a part of the message, looked up inside the full text.
        const char* text;
    };
    const Case cases[] = {
        {"hook",
         [](const Runtime&, id config, const fs::path&) {
             // The number before the colon becomes the error code and the rest its text, as the
             // expected values below show.
             setenv("SIMULATOR_FAIL_START", "5:Operation failed with underlying error 4294956467.",
                    1);
             return config;
         },
         5, "Operation failed with underlying error 4294956467."},
        {"malformed hook",
         [](const Runtime&, id config, const fs::path&) {
             setenv("SIMULATOR_FAIL_START", "five", 1);
             return config;
         },
         11, "SIMULATOR_FAIL_START"},
        {"no configuration", [](const Runtime&, id, const fs::path&) { return nil; }, 1,
         "configuration"},
        {"no application",
         [](const Runtime& rt, id config, const fs::path&) {
             rt.Send<void>(config, "setApplicationToSimulateOnStart:", nil);
             return config;
         },
         1, "No application"},
        {"no system root",
         [](const Runtime& rt, id config, const fs::path&) {
             rt.Send<void>(config, "setSimulatedSystemRoot:", nil);
             return config;
         },
         4, "system root"},
        {"identifier not installed",
         [](const Runtime& rt, id config, const fs::path&) {
             // Nothing has been installed in this test's home, because none of the starts here
             // succeeds, so the identifier cannot be found.
             rt.Send<void>(config, "setApplicationToSimulateOnStart:",
                           rt.Send(rt.getClass("DTiPhoneSimulatorApplicationSpecifier"),
                                   "specifierWithApplicationBundleIdentifier:",
                                   rt.String("com.example.none")));
             return config;
         },
         2, "com.example.none"},
        {"missing bundle",
         [](const Runtime&, id config, const fs::path& bundle) {
             fs::remove_all(bundle);
             return config;
         },
         2, "TestApp.app"},
        {"executable not executable",
         [](const Runtime&, id config, const fs::path& bundle) {
             fs::permissions(bundle / "TestApp", fs::perms(0644));
             return config;
         },
         3, "not executable"},
        {"executable named outside the bundle",
         [](const Runtime&, id config, const fs::path& bundle) {
             // The path leads out of the bundle and back in to the real executable. It is refused
             // all the same, so the form of the name decides and not the file it reaches.
             WriteFile(bundle / "Info.plist",
                       XmlPlist({{"CFBundleExecutable", "../TestApp.app/TestApp"}}));
             return config;
         },
         2, "outside the bundle folder"},
        // The link leads to a program beside the source bundle, and nowhere from the installed
        // copy, which is what would run.
        {"executable linked outside the bundle",
         [](const Runtime&, id config, const fs::path& bundle) {
             fs::create_directories(bundle.parent_path() / "real");
             fs::rename(bundle / "TestApp", bundle.parent_path() / "real/TestApp");
             fs::create_symlink("../real/TestApp", bundle / "TestApp");
             return config;
         },
         3, "missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, since the one before may have deleted or altered it.
        bundle_ = MakeAppBundle(sources_.path(), "TestApp", "com.example.testapp");
        Configure(false);
        id config = c.arrange(rt_, config_, bundle_);
        id error = nil;
        EXPECT_FALSE(Start(config, -1.0, &error));
        EXPECT_EQ(ErrorCode(error), c.code);
        EXPECT_NE(ErrorText(error).find(c.text), std::string::npos) << ErrorText(error);
        EXPECT_EQ(PidOf(session_), 0);
        EXPECT_FALSE(Start(config, -1.0, nullptr)) << "no place for the error is fine too";
        // Gives a late callback the chance to arrive: a start refused at once reports through its
        // return value and error only, not to the delegate.
        rt_.RunUntil([] { return false; }, 0.05);
        EXPECT_FALSE(g_events.start_seen || g_events.end_seen);
        // Otherwise the hook would also fail the cases that follow and hide their own errors; the
        // fixture restores the variable only after the whole test.
        unsetenv("SIMULATOR_FAIL_START");
    }
    // Holds when the folder was never made and when it is empty: a refused start leaves no
    // installed copy behind.
    EXPECT_FALSE(fs::exists(Applications()) && !fs::is_empty(Applications()));
}

TEST_F(FrameworkSessionTest, StartsAnInstalledAppByItsIdentifier) {
    Configure(false);
    ASSERT_TRUE(Start(-1.0));
    ASSERT_TRUE(WaitForEnd());
    // The first run installed the app. With the source bundle gone, the second start can succeed
    // only from the installed copy, and with the report gone, the arguments read below must be
    // from the second run.
    fs::remove_all(bundle_);
    fs::remove(Report());
    rt_.Send<void>(
        config_, "setApplicationToSimulateOnStart:",
        rt_.Send(rt_.getClass("DTiPhoneSimulatorApplicationSpecifier"),
                 "specifierWithApplicationBundleIdentifier:", rt_.String("com.example.testapp")));
    id error = nil;
    ASSERT_TRUE(Start(-1.0, &error)) << ErrorText(error);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_FALSE(g_events.end_error);
    auto args = ReportLines(ReadFile(Report()), "arg");
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(fs::path(args[0]).parent_path().parent_path().parent_path(), Applications());
}

TEST_F(FrameworkSessionTest, AnAppThatCannotRunFailsItsStart) {
    // Plain text with the execute bit set passes the check for an executable file but cannot be
    // run as a program. The request therefore succeeds, and the failure arrives with the start
    // report.
    WriteFile(bundle_ / "TestApp", "no program\n");
    fs::permissions(bundle_ / "TestApp", fs::perms(0755));
    Configure(false);
    ASSERT_TRUE(Start(-1.0));
    ASSERT_TRUE(WaitForStart());
    EXPECT_FALSE(g_events.started);
    EXPECT_EQ(g_events.start_code, 10);
    EXPECT_EQ(g_events.pid_at_start, 0) << "no process id is known";
    ASSERT_TRUE(WaitForEnd()) << "the end follows a given-up start";
    // 127 is the status shells use for a command that could not be run.
    EXPECT_EQ(g_events.end_code, 127) << g_events.end_text;
    EXPECT_EQ(g_events.end_text, "The application exited with status 127.");
}

TEST_F(FrameworkSessionTest, ReleasingTheSessionKillsAndReapsItsRunningApp) {
    Configure(false, {{"TEST_APP_WAIT", "30"}});
    ASSERT_TRUE(Start(-1.0));
    ASSERT_TRUE(WaitForStart());
    ASSERT_TRUE(g_events.started);
    const pid_t pid = g_events.pid_at_start;
    ASSERT_GT(pid, 0);
    Release(&session_);
    // Gone also from the process table: reaped, not left a zombie.
    EXPECT_TRUE(rt_.RunUntil([pid] { return ProcessGone(pid); }, kPatience));
    EXPECT_FALSE(g_events.end_seen) << "a released session tells no delegate";
}

// The app's children ignore SIGTERM and wait two minutes: they end only because the session did.
TEST_F(FrameworkSessionTest, WhatTheAppForkedEndsWithTheSession) {
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "session released" : "ended by request");
        fs::remove(Report());
        Configure(false, {{"TEST_APP_WAIT", "30"}, {"TEST_APP_CHILDREN", "2"}});
        ASSERT_TRUE(Start(-1.0));
        ASSERT_TRUE(WaitForStart());
        ASSERT_TRUE(g_events.started);
        ASSERT_TRUE(WaitForReport());
        // The app's process id doubles as the group id, because the app leads its own group. The
        // members are taken while the app is alive, since after its end the children could no
        // longer be found through it. The count of 2 leaves out the app itself.
        const test_support::PinnedGroupMembers children(g_events.pid_at_start);
        EXPECT_EQ(children.Count(), 2u) << "the app leads a group of its own";
        if (release) {
            Release(&session_);
        } else {
            rt_.Send<void>(session_, "requestEndWithTimeout:", 20.0);
            ASSERT_TRUE(WaitForEnd());
            // The app itself dies of SIGTERM, well before the 20 seconds are over. The children
            // ignore that signal, so their end needs more than the app's own.
            EXPECT_EQ(g_events.end_code, 128 + SIGTERM) << g_events.end_text;
        }
        EXPECT_TRUE(test_support::Eventually([&] { return children.Running() == 0; }));
    }
}

// The session lives on until the start report is done, also when the delegate lets it go and
// runs the loop again from its handler (ASan reports a use after free otherwise).
TEST_F(FrameworkSessionTest, ADelegateMayReleaseItsSessionAndRunTheLoopFromTheStartReport) {
    Configure(false, {{"TEST_APP_WAIT", "30"}});
    ASSERT_TRUE(Start(-1.0));
    // Set after Start, which clears the events, and still in time, because the callback comes only
    // when the loop runs.
    g_events.release_at_start = &session_;
    ASSERT_TRUE(WaitForStart());
    EXPECT_EQ(session_, nil);
    const pid_t pid = g_events.pid_at_start;
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(rt_.RunUntil([pid] { return ProcessGone(pid); }, kPatience));
}

TEST_F(FrameworkSessionTest, OutputGoesToTheConfiguredFilesAndInstallsReplaceEarlierCopies) {
    const fs::path out = sources_.path() / "out.txt";
    for (int run = 0; run < 2; ++run) {
        WriteFile(bundle_ / "Resource.txt", std::to_string(run));  // a changed bundle
        Configure(false);
        // Both streams go to one file, so neither needs the default log.
        rt_.Send<void>(config_, "setSimulatedApplicationStdOutPath:", rt_.String(out.string()));
        rt_.Send<void>(config_, "setSimulatedApplicationStdErrPath:", rt_.String(out.string()));
        ASSERT_TRUE(Start(-1.0));
        ASSERT_TRUE(WaitForEnd());
        EXPECT_FALSE(g_events.end_error);
    }
    rt_.runInMode(*rt_.defaultMode, 0, false);  // one more pass after the last start report
    // One line from each run: the second start appends to the file instead of emptying it.
    EXPECT_EQ(ReadFile(out), "ready\nready\n");
    EXPECT_FALSE(fs::exists(home_.path() / "Library/Logs/iOS Simulator"));
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(Applications())) {
        // The second run's text. Together with the count below it shows that the new copy took the
        // place of the old one rather than joining it.
        EXPECT_EQ(ReadFile(entry.path() / "TestApp.app/Resource.txt"), "1");
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

// Every start holds the folder's lock, so what it finds under a staging name is a dead call's:
// a copy cut short, an entry whose removal was cut short, or the staging folder of an earlier
// version beside the folder.
TEST_F(FrameworkSessionTest, AStartRemovesWhatDeadCallsLeftAndKeepsItsLockWaitFromTheApp) {
    const fs::path half_copy = Applications() / ".staging-DEAD/TestApp.app";
    WriteFile(half_copy / "Info.plist", "half");
    const fs::path earlier = Applications().parent_path() / ".install-DEAD/TestApp.app";
    WriteFile(earlier / "Info.plist", "half");
    const ScopedEnv wait("SIMULATOR_LOCK_WAIT", "5");
    Configure(false);
    ASSERT_TRUE(Start(-1.0));
    ASSERT_TRUE(WaitForEnd());
    // The parent is the staging folder itself, so removing only the bundle inside it would not be
    // enough.
    EXPECT_FALSE(fs::exists(half_copy.parent_path()));
    EXPECT_FALSE(fs::exists(earlier.parent_path()));
    for (const std::string& entry : ReportLines(ReadFile(Report()), "env")) {
        // rfind with position 0 can match only at the beginning, so it gives 0 exactly when the
        // entry starts with the variable's name.
        EXPECT_NE(entry.rfind("SIMULATOR_LOCK_WAIT=", 0), 0u) << "the app sees " << entry;
    }
}

TEST_F(FrameworkSessionTest, TheEarlierCopyIsGoneOnceTheStartIsReportedAndTheNewCopyRuns) {
    Configure(false);
    ASSERT_TRUE(Start(-1.0));
    ASSERT_TRUE(WaitForEnd());
    auto first_args = ReportLines(ReadFile(Report()), "arg");
    ASSERT_FALSE(first_args.empty());
    const fs::path earlier_entry = fs::path(first_args[0]).parent_path().parent_path();
    ASSERT_EQ(earlier_entry.parent_path(), Applications());
    // Without this the wait for the second report would return at once, and the arguments would
    // name the earlier copy.
    fs::remove(Report());

    WriteFile(bundle_ / "Resource.txt", "new");
    // The app stays alive for the checks below, so they look at the folder while the new copy is
    // in use.
    Configure(false, {{"TEST_APP_WAIT", "30"}});
    ASSERT_TRUE(Start(-1.0));
    ASSERT_TRUE(WaitForStart());
    EXPECT_TRUE(g_events.started);
    rt_.runInMode(*rt_.defaultMode, 0, false);  // one more pass after the report
    EXPECT_FALSE(fs::exists(earlier_entry)) << "the earlier copy is gone after the start report";

    ASSERT_TRUE(WaitForReport());
    auto args = ReportLines(ReadFile(Report()), "arg");
    ASSERT_FALSE(args.empty());
    const fs::path launched = args[0];
    EXPECT_TRUE(fs::is_regular_file(launched)) << "the launched copy stays";
    EXPECT_EQ(ReadFile(launched.parent_path() / "Resource.txt"), "new");
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(Applications())) {
        entries.push_back(entry.path());
    }
    // The one remaining entry has to be the one that holds the launched program.
    EXPECT_EQ(entries, std::vector<fs::path>{launched.parent_path().parent_path()});
    rt_.Send<void>(session_, "requestEndWithTimeout:", 0.0);
    ASSERT_TRUE(WaitForEnd());
}

// Starts the app waiting for the debugger, continues it and waits for its end. The caller releases
// the objects however this returns, which also ends an app left stopped by a failed check.
void StartContinueAndEnd(const Runtime& rt, id session, id config) {
    // This path does not go through the fixture's Start, so the events are cleared here.
    g_events = {};
    // A failed ASSERT leaves only this function, and the caller goes on to its releases. The cast
    // gives the null argument the type of an error pointer; a bare nullptr would be passed on with
    // a type of its own.
    ASSERT_TRUE(rt.Send<BOOL>(session, "requestStartWithConfig:timeout:error:", config, -1.0,
                              static_cast<id*>(nullptr)));
    ASSERT_TRUE(rt.RunUntil([] { return g_events.start_seen; }, kPatience));
    EXPECT_TRUE(g_events.started);
    ASSERT_GT(g_events.pid_at_start, 0);
    kill(g_events.pid_at_start, SIGCONT);  // what quillrun does without -d
    ASSERT_TRUE(rt.RunUntil([] { return g_events.end_seen; }, kPatience));
    EXPECT_FALSE(g_events.end_error);
}

// The whole path quillrun takes, in one test: open by path, bind the runtime through the
// handle, run a session and get both delegate callbacks. (quillrun's method checks against this
// library run in its own tests.)
TEST(FrameworkAcceptanceTest, BindsChecksAndRunsASessionLikeQuillrun) {
    void* handle = dlopen(FrameworkFile().c_str(), RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    for (const auto& name : RuntimeNames()) {
        ASSERT_NE(dlsym(handle, name.c_str()), nullptr) << name;
    }
    const Runtime& rt = LoadedRuntime();

    TempDir home{"simfw"};
    // Declared after the folder it names, so the variable is restored before the folder object is
    // destroyed.
    const ScopedEnv home_env("CFFIXED_USER_HOME", home.path().string());
    fs::path bundle = MakeAppBundle(home.path() / "src", "TestApp", "com.example.testapp");
    id config = rt.NewSessionConfig(bundle.string());
    rt.Send<void>(config, "setSimulatedApplicationShouldWaitForDebugger:", YES);
    id session = rt.New("DTiPhoneSimulatorSession");
    id delegate = rt.Send(rt.Send(DelegateClass(), "alloc"), "init");
    rt.Send<void>(session, "setDelegate:", delegate);
    StartContinueAndEnd(rt, session, config);

    // The session is released before the delegate it was given, as in the fixture's TearDown.
    for (id object : {session, config, delegate}) {
        rt.Send<void>(object, "release");
    }
    // Drains the pool before the handle is closed. dlclose gives back only the reference taken by
    // this test's own dlopen.
    rt.runInMode(*rt.defaultMode, 0, false);
    EXPECT_EQ(dlclose(handle), 0);
}

}  // namespace
}  // namespace simfw_test
