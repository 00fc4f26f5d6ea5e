// The wrapper against the bundled substitute framework: binding, configuration, a whole session
// on the run loop, the periodic callback and the error paths. Everything that loads the
// framework runs in a child, because its classes stay registered for the life of a process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "iPhoneSimulator-wrapper.h"
#include "support/AppBundle.h"
#include "support/Files.h"
#include "support/ProcStat.h"
#include "support/Wait.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace client_cpp = iPhoneSimulatorRemoteClient_CPP;
using qrtest::Diag;
using qrtest::NormalizeDiagnostics;

// The tag given to Diag for the expected diagnostics, so each comparison also checks that the
// message came from this source file.
const std::string kWrapper = "src/iPhoneSimulator-wrapper.cpp";

// The parent process leaves this unbound. Each child gets its own copy through the fork and binds
// that, so a binding ends with its child and the next test starts from an unbound wrapper again.
SimulatorWrapper g_wrapper;

// The test app echoes its arguments and QR_ variables on standard output and then waits until
// the session ends it; the sessions of every test launch it with this environment.
const bool g_test_app_configured = [] {
    // This runs during static initialization, before a test forks, so the children inherit both
    // variables and pass them on to the sessions they launch. The last argument of 1 replaces
    // values already in the environment.
    return setenv("TEST_APP_ECHO", "QR_", 1) == 0 && setenv("TEST_APP_WAIT", "30", 1) == 0;
}();

// Sends a message through the binding, as the wrapper does.
template <typename R, typename... A>
R Msg(id receiver, const char* selector, A... args) {
    // objc_msgSend has to be called through a pointer of the target method's exact type. R is
    // named by the caller and A is deduced from the arguments, so an argument must already have
    // the method's parameter type: an NSError code is passed as 42L, not 42. Where deduction would
    // go wrong, as with a bare nullptr, the types are spelled out in the call.
    auto fn = reinterpret_cast<R (*)(id, SEL, A...)>(GetFunc_objc_msgSend(&g_wrapper.lib));
    return fn(receiver, sel_registerName(&g_wrapper.lib, selector), args...);
}

// A class is itself an object to the runtime, so the result can be the receiver of class methods
// such as stringWithUTF8String:.
id ClassObject(const char* name) {
    return reinterpret_cast<id>(objc_getClass(&g_wrapper.lib, name));
}

// A null object becomes "(none)", which keeps a missing string apart from an empty one in the
// printed output.
std::string Text(id str) {
    return str != nullptr ? Msg<const char*>(str, "UTF8String") : "(none)";
}

using test_support::ReadFile;

// A bundle of the test application with its Info.plist, in `folder`.
std::string MakeTestBundle(const fs::path& folder) {
    return test_support::MakeAppBundle(folder, "QuillrunTestApp", "com.example.quillrun-test",
                                       TEST_APP_PATH)
        .string();
}

// Binds the framework in the child; stops the child when that fails.
void BindOrExit() {
    // _exit skips the exit handlers and static destructors inherited from the test process, but it
    // also drops buffered output, hence the flush before it. Status 2 differs from the 3 of a
    // session that timed out and the 4 of a run loop that returned, so the failed exit_code
    // assertion tells which happened.
    if (!InitWrapper(&g_wrapper, FRAMEWORK_PATH)) {
        std::fflush(stdout);
        _exit(2);
    }
}

// A configuration for the test bundle on the default root.
id NewConfigForBundle(const std::string& bundle) {
    // Sets the application and the system root and nothing else. Device family, client name,
    // output paths and launch arguments are left to the caller.
    id config = NewSessionConfig(&g_wrapper);
    SetApplicationToSimulateOnStart(&g_wrapper, config,
                                    SpecifierWithApplicationPath(&g_wrapper, bundle.c_str()));
    SetSimulatedSystemRoot(&g_wrapper, config, GetDefaultRoot(&g_wrapper));
    return config;
}

TEST(QuillrunWrapperBinding, BindsTheFrameworkAndValidatesAllMethods) {
    qrtest::ChildResult child = qrtest::RunInChild([] {
        BindOrExit();
        int filled = 0;
        // An entry that still begins with a NUL was not filled and is not counted. The expected
        // total of 37 therefore has to change when methods are added to or removed from the
        // binding.
        for (const auto& signature : g_wrapper.client.signatures) {
            filled += signature[0] != '\0' ? 1 : 0;
        }
        std::printf("signatures=%d delegate class=%d\n", filled,
                    g_wrapper.client.delegate_class != nullptr ? 1 : 0);
        // The bundled framework declares the delegate protocol, so the class must adopt it.
        auto conforms = reinterpret_cast<BOOL (*)(Class, Protocol*)>(
            dlsym(g_wrapper.lib.dl_handle, "class_conformsToProtocol"));
        Protocol* protocol = objc_getProtocol(&g_wrapper.lib, "DTiPhoneSimulatorSessionDelegate");
        std::printf("adopts protocol=%d\n",
                    conforms != nullptr && protocol != nullptr &&
                            conforms(g_wrapper.client.delegate_class, protocol)
                        ? 1
                        : 0);
        std::vector<std::string> versions;
        // The lambda captures nothing, so it reaches the vector through the context pointer. The
        // cast inside must match the type of the address passed here.
        EnumKnownRoots(&g_wrapper, &versions, [](void* context, id root) {
            char version[16] = "";
            GetRootSdkVersion(&g_wrapper, root, version, sizeof version);
            static_cast<std::vector<std::string>*>(context)->push_back(version);
        });
        char default_version[16] = "";
        GetRootSdkVersion(&g_wrapper, GetDefaultRoot(&g_wrapper), default_version,
                          sizeof default_version);
        std::printf("roots=%zu default=%s\n", versions.size(), default_version);
        FreeWrapper(&g_wrapper);
        return 0;
    });
    ASSERT_EQ(child.exit_code, 0) << child.output.out << child.output.err;
    EXPECT_EQ(child.output.err, "");
    EXPECT_EQ(child.output.out,
              "signatures=37 delegate class=1\nadopts protocol=1\nroots=2 default=7.0\n");
}

TEST(QuillrunWrapperBinding, UnresolvedRunLoopFunctionsFailTheBinding) {
    qrtest::ChildResult child = qrtest::RunInChild([] {
        std::printf("bound=%d\n", InitWrapper(&g_wrapper, RUNTIME_ONLY_FRAMEWORK_PATH));
        // With RTLD_NOLOAD, dlopen loads nothing and returns a handle only for a library that is
        // already resident. A null result here shows that the failed binding closed what it had
        // opened.
        std::printf("closed=%d\n",
                    dlopen(RUNTIME_ONLY_FRAMEWORK_PATH, RTLD_LAZY | RTLD_NOLOAD) == nullptr);
        return 0;
    });
    ASSERT_EQ(child.exit_code, 0) << child.output.out << child.output.err;
    EXPECT_EQ(child.output.out, "bound=0\nclosed=1\n");
    std::string expected;
    // One diagnostic is expected for each name, in table order: the lookup goes on after the first
    // missing function and does not stop there.
    for (size_t i = 0; i < quillrun_names::kRunLoopNames.size(); ++i) {
        expected += Diag(kWrapper, "runloop_syms[i]=dlsym(lib->dl_handle,runloop_names[i])");
    }
    EXPECT_EQ(NormalizeDiagnostics(child.output.err), expected);
}

TEST(QuillrunWrapperBinding, PropertiesRoundTripThroughFoundationObjects) {
    qrtest::TempDir dir{"quillrun-test"};
    const std::string bundle = MakeTestBundle(dir.path());
    qrtest::ChildResult child = qrtest::RunInChild([&] {
        BindOrExit();
        id config = NewConfigForBundle(bundle);
        // Any nonzero value has to read back as true. The getter's result is reduced to 1 or 0
        // when printed, so the 7 itself need not survive.
        SetShouldWaitForDebugger(&g_wrapper, config, 7);
        SetDeviceFamily(&g_wrapper, config, 2);
        SetLocalizedClientName(&g_wrapper, config, "quillrun test");
        SetStdOutPath(&g_wrapper, config, "/tmp/out.txt");
        SetStdErrPath(&g_wrapper, config, "/tmp/err.txt");
        char name[64], out[64], err[64], small[5];
        GetLocalizedClientName(&g_wrapper, config, name, sizeof name);
        GetStdOutPath(&g_wrapper, config, out, sizeof out);
        GetStdErrPath(&g_wrapper, config, err, sizeof err);
        // The buffer starts with other text so that a getter that writes nothing would show. Five
        // bytes hold four characters and the NUL, so "quillrun test" comes back as "quil".
        std::strcpy(small, "keep");
        GetLocalizedClientName(&g_wrapper, config, small, sizeof small);  // cut to fit
        std::printf("wait=%d family=%d name=%s out=%s err=%s small=[%s]\n",
                    GetShouldWaitForDebugger(&g_wrapper, config) ? 1 : 0,
                    GetDeviceFamily(&g_wrapper, config), name, out, err, small);
        SetShouldWaitForDebugger(&g_wrapper, config, 0);
        // The root is compared by address: the test passes when the configuration returns the very
        // object it was given and GetDefaultRoot gives that same object on each call.
        std::printf("wait=%d root kept=%d app kept=%d\n",
                    GetShouldWaitForDebugger(&g_wrapper, config) ? 1 : 0,
                    GetSimulatedSystemRoot(&g_wrapper, config) == GetDefaultRoot(&g_wrapper),
                    GetApplicationToSimulateOnStart(&g_wrapper, config) != nullptr);

        id session = NewSession(&g_wrapper);
        SetUuid(&g_wrapper, session, "0123-ABCD");
        SetApplicationPID(&g_wrapper, session, 4321);
        // A value with the top bit set checks that all 32 bits come back: 0xFFFFFFFE is 2^32 - 2,
        // which %d prints as -2.
        SetLifecycleProgress(&g_wrapper, session, 0xFFFFFFFEu);
        SetSessionConfig(&g_wrapper, session, config);
        char uuid[64];
        GetUuid(&g_wrapper, session, uuid, sizeof uuid);
        std::printf(
            "uuid=%s pid=%d progress=%d config kept=%d by identifier=%d\n", uuid,
            GetApplicationPID(&g_wrapper, session), GetLifecycleProgress(&g_wrapper, session),
            GetSessionConfig(&g_wrapper, session) == config,
            SpecifierWithApplicationBundleIdentifier(&g_wrapper, "com.example.x") != nullptr);
        ReleaseSession(&g_wrapper, session);
        ReleaseSessionConfig(&g_wrapper, config);
        return 0;
    });
    ASSERT_EQ(child.exit_code, 0) << child.output.out << child.output.err;
    EXPECT_EQ(child.output.err, "");
    EXPECT_EQ(child.output.out,
              "wait=1 family=2 name=quillrun test out=/tmp/out.txt err=/tmp/err.txt small=[quil]\n"
              "wait=0 root kept=1 app kept=1\n"
              "uuid=0123-ABCD pid=4321 progress=-2 config kept=1 by identifier=1\n");
}

std::string LaunchArgs(id config) {
    // Reads the array back through the binding's getter, so the tests see what the configuration
    // really holds and not what was passed in. The text is the full count followed by at most the
    // first three items: 255 arguments give "255:a0,a1,a2,".
    id array = client_cpp::simulatedApplicationLaunchArgs(&g_wrapper.client, config);
    if (array == nullptr) {
        return "(none)";
    }
    const unsigned long count = Msg<unsigned long>(array, "count");
    std::string text = std::to_string(count) + ":";
    for (unsigned long i = 0; i < count && i < 3; ++i) {
        text += Text(Msg<id, unsigned long>(array, "objectAtIndex:", i)) + ",";
    }
    return text;
}

TEST(QuillrunWrapperConfig, LaunchArgsUpTo255AndWithoutUnconvertibleStrings) {
    qrtest::ChildResult child = qrtest::RunInChild([] {
        BindOrExit();
        id config = NewSessionConfig(&g_wrapper);
        std::vector<std::string> texts;
        // One string more than the wrapper accepts, so the same array serves for the largest valid
        // call and for the first one over the limit.
        for (int i = 0; i < 256; ++i) {
            // Not "a" + ...: g++ 12 warns falsely (-Wrestrict) about that at -O2.
            texts.push_back(std::to_string(i).insert(0, 1, 'a'));
        }
        std::vector<const char*> argv;
        for (const std::string& t : texts) {
            argv.push_back(t.c_str());
        }
        SetLaunchArgs(&g_wrapper, config, 255, argv.data());
        std::printf("255 -> %s\n", LaunchArgs(config).c_str());
        // Flushing before a call that is expected to complain keeps the lines printed so far even
        // if that call ends the child abnormally.
        std::fflush(stdout);
        // The check is argc<max_args: 255 passes without a message, while 256 is reported and cut.
        // The configuration then holds the first 255 arguments; the call is not refused.
        SetLaunchArgs(&g_wrapper, config, 256, argv.data());
        std::printf("256 -> %s\n", LaunchArgs(config).c_str());
        // The byte 0xFF occurs in no valid UTF-8 text, so the middle string has no conversion. It
        // is reported and left out, and its neighbours keep their order: three arguments in,
        // "2:one,three," out.
        const char* mixed[] = {"one", "bad\xff", "three"};
        std::fflush(stdout);
        SetLaunchArgs(&g_wrapper, config, 3, mixed);
        std::printf("mixed -> %s\n", LaunchArgs(config).c_str());
        std::fflush(stdout);
        // A negative count is reported and changes nothing, so the array of the call before is
        // still there and the same text is expected again.
        SetLaunchArgs(&g_wrapper, config, -1, argv.data());
        std::printf("negative -> %s\n", LaunchArgs(config).c_str());
        // Zero arguments are valid, even with a null argv. They set an empty array, printed as
        // "0:", and not a missing one, which would print "(none)".
        SetLaunchArgs(&g_wrapper, config, 0, nullptr);
        std::printf("none -> %s\n", LaunchArgs(config).c_str());
        return 0;
    });
    ASSERT_EQ(child.exit_code, 0) << child.output.out << child.output.err;
    EXPECT_EQ(child.output.out,
              "255 -> 255:a0,a1,a2,\n"
              "256 -> 255:a0,a1,a2,\n"
              "mixed -> 2:one,three,\n"
              "negative -> 2:one,three,\n"
              "none -> 0:\n");
    EXPECT_EQ(NormalizeDiagnostics(child.output.err),
              Diag(kWrapper, "argc<max_args") +
                  Diag(kWrapper,
                       "ns_arg=[NSString stringWithCString: argv[i] encoding: [NSString "
                       "defaultCStringEncoding]]") +
                  Diag(kWrapper, "argc>=0"));
}

std::string LaunchEnvironment(id config) {
    id dictionary = client_cpp::simulatedApplicationLaunchEnvironment(&g_wrapper.client, config);
    if (dictionary == nullptr) {
        return "(none)";
    }
    std::string text = std::to_string(Msg<unsigned long>(dictionary, "count")) + ":";
    // A dictionary has no order of its own, so the keys are asked for in a fixed one. An entry
    // under another key is not listed, but it would still show in the count in front.
    for (const char* key : {"A", "B", "C"}) {
        id ns_key = Msg<id, const char*>(ClassObject("NSString"), "stringWithUTF8String:", key);
        id value = Msg<id, id>(dictionary, "objectForKey:", ns_key);
        if (value != nullptr) {
            text += std::string(key) + "=" + Text(value) + ",";
        }
    }
    return text;
}

TEST(QuillrunWrapperConfig, LaunchEnvironmentIsAllOrNothing) {
    qrtest::ChildResult child = qrtest::RunInChild([] {
        BindOrExit();
        id config = NewSessionConfig(&g_wrapper);
        std::printf("initially -> %s\n", LaunchEnvironment(config).c_str());
        // The first '=' ends the name: "B=x=y" gives B the value "x=y", and "C=" gives C an empty
        // value that still counts as an entry.
        const char* good[] = {"A=1", "B=x=y", "C=", nullptr};
        SetLaunchEnvironment(&g_wrapper, config, good);
        std::printf("good -> %s\n", LaunchEnvironment(config).c_str());
        std::fflush(stdout);
        // A would become 2 if the entries were stored one by one. The second entry has no '=', so
        // the whole list is dropped and the earlier environment stays, with A still 1 and C still
        // empty.
        const char* broken[] = {"A=2", "NOEQUALS", "C=3", nullptr};
        SetLaunchEnvironment(&g_wrapper, config, broken);
        std::printf("broken -> %s\n", LaunchEnvironment(config).c_str());
        std::fflush(stdout);
        // Without a configuration the call reports its failed check and does nothing else; that is
        // the second of the two expected diagnostics.
        SetLaunchEnvironment(&g_wrapper, nullptr, good);
        // A list that holds just the terminator is valid and replaces the three earlier entries
        // with an empty dictionary, unlike the broken list, which leaves them.
        const char* empty[] = {nullptr};
        SetLaunchEnvironment(&g_wrapper, config, empty);
        std::printf("empty -> %s\n", LaunchEnvironment(config).c_str());
        return 0;
    });
    ASSERT_EQ(child.exit_code, 0) << child.output.out << child.output.err;
    EXPECT_EQ(child.output.out,
              "initially -> (none)\n"
              "good -> 3:A=1,B=x=y,C=,\n"
              "broken -> 3:A=1,B=x=y,C=,\n"
              "empty -> 0:\n");
    EXPECT_EQ(NormalizeDiagnostics(child.output.err),
              Diag(kWrapper, "eq=strchr(var,'=')") + Diag(kWrapper, "wrapper&&config&&environ"));
}

// ---- A whole session on the run loop ----

struct SessionRun {
    // RequestStart's caller stores the session here before the run loop starts, and the callbacks
    // compare the one they are handed with it.
    id session = nullptr;
    fs::path app_out;
    bool started = false;
    // Keeps the end request to a single one, because the timer goes on firing until didEnd
    // arrives.
    bool end_requested = false;
    // Counted by PollSession and read by OnDidEnd, where a value above zero proves that the timer
    // ran beside the session.
    int ticks = 0;
    // Set when the run loop is entered: the suite's limit for what will happen.
    std::chrono::steady_clock::time_point give_up;
};
// The session callbacks and the timer callback are plain functions that share their state through
// this object. It is filled inside the child, before RequestStart and the run loop.
SessionRun g_run;

// Must be called before a run loop whose timer checks PastGiveUpTime. Until then give_up is the
// clock's epoch, and the first tick would already give up.
void SetGiveUpTime() {
    g_run.give_up = std::chrono::steady_clock::now() + test_support::kWaitLimit;
}

bool PastGiveUpTime() {
    return std::chrono::steady_clock::now() > g_run.give_up;
}

bool ProcessIsStopped(int pid) {
    // 'T' is the state letter Linux shows for a process stopped by a signal.
    return test_support::ProcessState(pid) == 'T';
}

void OnDidStart(DTiPhoneSimulatorSessionDelegateW*, id session, int started, int32_t code,
                const char* text) {
    std::printf("didStart started=%d code=%d text=%s same session=%d\n", started, code,
                text ? text : "(none)", session == g_run.session);
    const int pid = GetApplicationPID(&g_wrapper, session);
    std::printf("pid>0=%d stopped for the debugger=%d\n", pid > 0,
                pid > 0 && ProcessIsStopped(pid));
    // The application was started stopped and has to be continued, or it would never write "ready"
    // and PollSession would run into its limit. The guard matters because kill with a pid of zero
    // or below addresses process groups and not one process.
    if (pid > 0) {
        kill(pid, SIGCONT);
    }
    g_run.started = started != 0;
    std::fflush(stdout);
}

void OnDidEnd(DTiPhoneSimulatorSessionDelegateW*, id session, int32_t code, const char* text) {
    std::printf("didEnd code=%d text=%s same session=%d timer fired=%d\n", code,
                text ? text : "(none)", session == g_run.session, g_run.ticks > 0);
    // This callback is the way the session test succeeds: it leaves the child with status 0 from
    // inside the run loop. _exit does not flush, so the text must be flushed first.
    std::fflush(stdout);
    _exit(0);
}

// Ends the session once the application has reported; gives up after the suite's wait limit.
void PollSession(void*) {
    ++g_run.ticks;
    // The end is requested once didStart has reported success and the application's output holds
    // the whole line "ready", newline included. Ending earlier could cut off the echoed arguments
    // and variables that the test compares afterwards.
    if (g_run.started && !g_run.end_requested &&
        ReadFile(g_run.app_out).find("ready\n") != std::string::npos) {
        g_run.end_requested = true;
        RequestEnd(&g_wrapper, g_run.session, 1.0);
    }
    if (PastGiveUpTime()) {
        std::printf("no session end\n");
        std::fflush(stdout);
        _exit(3);
    }
}

TEST(QuillrunWrapperSession, StartsReportsAndEndsThroughTheRunLoop) {
    qrtest::TempDir dir{"quillrun-test"};
    const std::string bundle = MakeTestBundle(dir.path());
    const fs::path home = dir / "home";
    const fs::path app_out = dir / "app.out";
    qrtest::ChildResult child = qrtest::RunInChild([&] {
        // Set before the framework is bound, so that the folder under the test's own directory is
        // already the user's home for whatever the framework reads while loading.
        setenv("CFFIXED_USER_HOME", home.c_str(), 1);
        BindOrExit();
        id config = NewConfigForBundle(bundle);
        // Makes the application start stopped, the state that OnDidStart checks and then ends with
        // SIGCONT.
        SetShouldWaitForDebugger(&g_wrapper, config, 1);
        // The space checks that an argument travels as one item: the application has to echo
        // "arg=two words" on a single line.
        const char* args[] = {"-one", "two words"};
        SetLaunchArgs(&g_wrapper, config, 2, args);
        const char* env[] = {"QR_A=1", "QR_B=x=y", nullptr};
        SetLaunchEnvironment(&g_wrapper, config, env);
        SetDeviceFamily(&g_wrapper, config, 1);
        SetLocalizedClientName(&g_wrapper, config, "quillrun test");
        SetStdOutPath(&g_wrapper, config, app_out.c_str());
        SetStdErrPath(&g_wrapper, config, (app_out.string() + ".err").c_str());

        g_run.session = NewSession(&g_wrapper);
        g_run.app_out = app_out;
        // The session refers to this record itself, as the address comparison below shows, so it
        // must outlive the session. Being static, it lasts until the child exits.
        static DTiPhoneSimulatorSessionDelegateW record;
        InitDelegateW(&record, &OnDidEnd, &OnDidStart);
        AttachDelegate(&g_wrapper, g_run.session, &record);
        std::printf("delegate found=%d\n",
                    GetSessionDelegate(&g_wrapper, g_run.session) == &record);
        // Both start with marks of the caller. When the request succeeds RequestStart leaves them
        // alone, so -1 and "caller's" are expected in the output.
        int32_t code = -1;
        char text[kErrorTextSize] = "caller's";
        // A true result means that the request was accepted. Whether the application started is
        // known later, when OnDidStart runs on the run loop.
        const bool ok =
            RequestStart(&g_wrapper, g_run.session, config, &code, text, sizeof text,
                         std::chrono::duration<double>(test_support::kWaitLimit).count());
        std::printf("RequestStart=%d code=%d text=%s\n", ok, code, text);
        std::fflush(stdout);
        SetGiveUpTime();
        // No context is needed because PollSession works on g_run. The call is not expected to
        // return: OnDidEnd or PollSession leaves the process first, and the 4 below marks a run
        // loop that stopped by itself.
        RunWithTimer(&g_wrapper, nullptr, &PollSession, 0.01);
        std::printf("run loop returned\n");
        return 4;
    });
    ASSERT_EQ(child.exit_code, 0) << child.output.out << child.output.err;
    EXPECT_EQ(child.output.err, "");
    // The end code 143 is 128 + 15, the usual form for a process ended by signal 15, SIGTERM,
    // which the text names too.
    EXPECT_EQ(child.output.out,
              "delegate found=1\n"
              "RequestStart=1 code=-1 text=caller's\n"
              "didStart started=1 code=0 text=(none) same session=1\n"
              "pid>0=1 stopped for the debugger=1\n"
              "didEnd code=143 text=The application was terminated by signal 15. same session=1 "
              "timer fired=1\n");
    EXPECT_EQ(ReadFile(app_out), "arg=-one\narg=two words\nenv=QR_A=1\nenv=QR_B=x=y\nready\n");
}

void OnDidStartThenExit(DTiPhoneSimulatorSessionDelegateW* record, id session, int started,
                        int32_t code, const char* text) {
    std::printf("didStart started=%d code=%d text=%s\n", started, code, text ? text : "(none)");
    std::fflush(stdout);
    (void)record;
    (void)session;
    // Leaves with status 0 from within the run loop, so the child passes its exit check as soon as
    // didStart arrives, whatever its arguments; the printed line is what the test compares.
    _exit(0);
}

void GiveUpAfterTheWaitLimit(void*) {
    if (PastGiveUpTime()) {
        _exit(3);
    }
}

TEST(QuillrunWrapperSession, StartTimeOutReachesDidStartWithCodeAndText) {
    qrtest::TempDir dir{"quillrun-test"};
    const std::string bundle = MakeTestBundle(dir.path());
    const fs::path home = dir / "home";
    qrtest::ChildResult child = qrtest::RunInChild([&] {
        setenv("CFFIXED_USER_HOME", home.c_str(), 1);
        // Holds the start back for longer than the 0.2 seconds that RequestStart is given below,
        // so the time limit is what ends the attempt.
        setenv("SIMULATOR_START_DELAY", "5", 1);
        BindOrExit();
        id config = NewConfigForBundle(bundle);
        SetStdOutPath(&g_wrapper, config, "/dev/null");
        SetStdErrPath(&g_wrapper, config, "/dev/null");
        id session = NewSession(&g_wrapper);
        static DTiPhoneSimulatorSessionDelegateW record;
        // There is no didEnd callback, since the child exits in didStart. RequestStart likewise
        // gets no buffers: the time-out comes after it has returned and reaches the callback with
        // its code and text.
        InitDelegateW(&record, nullptr, &OnDidStartThenExit);
        AttachDelegate(&g_wrapper, session, &record);
        RequestStart(&g_wrapper, session, config, nullptr, nullptr, 0, 0.2);
        SetGiveUpTime();
        RunWithTimer(&g_wrapper, nullptr, &GiveUpAfterTheWaitLimit, 0.01);
        return 4;
    });
    ASSERT_EQ(child.exit_code, 0) << child.output.out << child.output.err;
    EXPECT_EQ(child.output.out,
              "didStart started=0 code=9 text=The application did not start within 0.2 "
              "seconds.\n");
}

TEST(QuillrunWrapperSession, ImmediateStartFailureGivesCodeAndText) {
    qrtest::TempDir dir{"quillrun-test"};
    const std::string bundle = MakeTestBundle(dir.path());
    qrtest::ChildResult child = qrtest::RunInChild([&] {
        setenv("CFFIXED_USER_HOME", (dir / "home").c_str(), 1);
        // The number before the first colon becomes the error code and the rest its text: here
        // code 5 and the sentence after it.
        setenv("SIMULATOR_FAIL_START", "5:Operation failed with underlying error 4294956467.", 1);
        BindOrExit();
        id config = NewConfigForBundle(bundle);
        id session = NewSession(&g_wrapper);
        int32_t code = -1;
        char text[kErrorTextSize] = "";
        bool ok = RequestStart(&g_wrapper, session, config, &code, text, sizeof text, -1.0);
        std::printf("both: ok=%d code=%d text=%s\n", ok, code, text);
        id second = NewSession(&g_wrapper);
        // Reset so that the 5 printed next must come from this second call and cannot be left from
        // the first. Each of the three calls also gets a new session.
        code = -1;
        ok = RequestStart(&g_wrapper, second, config, &code, nullptr, 0, -1.0);
        std::printf("code only: ok=%d code=%d\n", ok, code);
        // With neither a code nor a text pointer the failure still shows in the return value.
        ok = RequestStart(&g_wrapper, NewSession(&g_wrapper), config, nullptr, nullptr, 0, -1.0);
        std::printf("neither: ok=%d\n", ok);
        return 0;
    });
    ASSERT_EQ(child.exit_code, 0) << child.output.out << child.output.err;
    EXPECT_EQ(child.output.out,
              "both: ok=0 code=5 text=Operation failed with underlying error 4294956467.\n"
              "code only: ok=0 code=5\n"
              "neither: ok=0\n");
}

// ---- Error objects ----

id NoText(id, SEL) {
    return nullptr;
}
long CodeSeven(id, SEL) {
    return 7;
}

// An error object whose localizedDescription is none.
id ErrorWithoutDescription() {
    // Builds a class at run time that answers the two messages Read_NSError needs, without being
    // an NSError. It must be registered before an instance is allocated, and the runtime takes a
    // class name once per process, so a child may call this once.
    objcLib* lib = &g_wrapper.lib;
    Class cls =
        objc_allocateClassPair(lib, objc_getClass(lib, "NSObject"), "QuillrunSilentError", 0);
    // The encoding describes the function to the runtime and must match it: "@@:" returns an
    // object and takes self and the selector; "q@:" returns a 64-bit integer instead.
    class_addMethod(lib, cls, sel_registerName(lib, "localizedDescription"),
                    reinterpret_cast<IMP>(&NoText), "@@:");
    class_addMethod(lib, cls, sel_registerName(lib, "code"), reinterpret_cast<IMP>(&CodeSeven),
                    "q@:");
    objc_registerClassPair(lib, cls);
    return Msg<id>(Msg<id>(reinterpret_cast<id>(cls), "alloc"), "init");
}

void PrintEnd(DTiPhoneSimulatorSessionDelegateW*, id, int32_t code, const char* text) {
    // The brackets make an empty text, "[]", distinct from a null one, "[(none)]".
    std::printf("didEnd code=%d text=[%s]\n", code, text ? text : "(none)");
}

void PrintStart(DTiPhoneSimulatorSessionDelegateW*, id, int started, int32_t code,
                const char* text) {
    std::printf("didStart started=%d code=%d text=[%s]\n", started, code, text ? text : "(none)");
}

TEST(QuillrunWrapperErrors, MissingDescriptionGivesEmptyTextNeverStaleContents) {
    qrtest::ChildResult child = qrtest::RunInChild([] {
        BindOrExit();
        id silent = ErrorWithoutDescription();
        // The buffer starts with old text, so the expected "[]" proves that a missing description
        // clears it.
        char text[kErrorTextSize] = "stale text";
        int32_t code = 0;
        Read_NSError(silent, &code, text, sizeof text);
        std::printf("read: code=%d text=[%s]\n", code, text);

        // The types are written out because a bare nullptr would be deduced as std::nullptr_t and
        // not as the pointer the method takes. Two null arrays with a count of 0 give an empty
        // dictionary.
        id user_info = Msg<id, const id*, const id*, unsigned long>(
            ClassObject("NSDictionary"), "dictionaryWithObjects:forKeys:count:", nullptr, nullptr,
            0);
        id domain = Msg<id, const char*>(ClassObject("NSString"), "stringWithUTF8String:", "QR");
        id error = Msg<id, id, long, id>(ClassObject("NSError"),
                                         "errorWithDomain:code:userInfo:", domain, 42L, user_info);
        // Twelve bytes hold eleven characters and the NUL, so the description is cut to "The
        // operati". The null code pointer shows that the text can be read alone.
        char small[12] = "stale";
        Read_NSError(error, nullptr, small, sizeof small);  // longer than the buffer: cut
        std::printf("small: [%s]\n", small);

        static DTiPhoneSimulatorSessionDelegateW record;
        InitDelegateW(&record, &PrintEnd, &PrintStart);
        // The four calls enter where the framework would call the delegate, with no session or run
        // loop, and must reach the callbacks stored in record.
        WrappeeDidEnd(&record.wrappee, nullptr, silent);
        // A started value of 2 reaches the callback as 1: it is passed on as a truth value.
        WrappeeDidStart(&record.wrappee, nullptr, 2, silent);
        // No error object gives code 0 and a null text, while an error without a description gives
        // its code and an empty text.
        WrappeeDidEnd(&record.wrappee, nullptr, nullptr);
        WrappeeDidStart(&record.wrappee, nullptr, 1, error);
        return 0;
    });
    ASSERT_EQ(child.exit_code, 0) << child.output.out << child.output.err;
    // The bytes e2 80 99 in the last line are the UTF-8 form of the curved apostrophe in the
    // framework's message.
    EXPECT_EQ(child.output.out,
              "read: code=7 text=[]\n"
              "small: [The operati]\n"
              "didEnd code=7 text=[]\n"
              "didStart started=1 code=7 text=[]\n"
              "didEnd code=0 text=[(none)]\n"
              "didStart started=1 code=42 text=[The operation couldn\xe2\x80\x99t be completed. "
              "(QR error 42.)]\n");
}

// ---- The periodic callback ----

int g_second_calls = 0;

void SecondCallback(void*) {
    ++g_second_calls;
}

void CountTicks(void* context) {
    int* ticks = static_cast<int*>(context);
    // The second timer is asked for from inside the first one's callback, while the single timer
    // slot is surely in use. It has to be refused.
    if (++*ticks == 1) {
        std::printf("second StartTimer=%d\n", StartTimer(nullptr, &SecondCallback, 0.01));
    }
    // Two further ticks at the same interval give a wrongly installed second callback time to run,
    // so a count of 0 here means something.
    if (*ticks == 3) {
        std::printf("ticks=3 second callback calls=%d\n", g_second_calls);
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(0);
    }
}

TEST(QuillrunWrapperTimer, CallbackFiresAndSecondStartFails) {
    qrtest::ChildResult child = qrtest::RunInChild([] {
        BindOrExit();
        static int ticks = 0;
        RunWithTimer(&g_wrapper, &ticks, &CountTicks, 0.01);
        return 4;
    });
    ASSERT_EQ(child.exit_code, 0) << child.output.out << child.output.err;
    EXPECT_EQ(child.output.out, "second StartTimer=0\nticks=3 second callback calls=0\n");
    // One refused start leaves two messages: InitTimerData finds the slot taken and returns null,
    // then StartTimer reports that null.
    EXPECT_EQ(NormalizeDiagnostics(child.output.err),
              Diag(kWrapper, "g_timer.func==0") + Diag(kWrapper, "td=InitTimerData(context,func)"));
}

TEST(QuillrunWrapperTimer, TimerDataChecks) {
    qrtest::ChildResult child = qrtest::RunInChild([] {
        // A record that is not g_timer. ClearTimerData must report it and leave it alone.
        TimerData other{};
        std::printf("no function=%d\n", InitTimerData(nullptr, nullptr) == nullptr);
        std::fflush(stdout);
        // No function is installed at this point, so the call has nothing to run and reports the
        // empty slot.
        PerformTimer(nullptr);
        ClearTimerData(&other);
        int context = 0;
        // On success the result is the address of g_timer itself, the one slot there is. A
        // function must be given, as the call with two nulls above shows.
        TimerData* td = InitTimerData(&context, &SecondCallback);
        std::printf("installed=%d\n", td == &g_timer);
        ClearTimerData(td);
        // Clearing resets the function, which is what marks the slot as free, and leaves the
        // context pointer in place.
        std::printf("cleared=%d context kept=%d\n", g_timer.func == nullptr,
                    g_timer.context == &context);
        // The slot was just cleared and a function is given, so the remaining obstacle is the
        // binding, which this child never made. StartTimer reports it through g_foundation.lib.
        std::printf("start without binding=%d\n", StartTimer(&context, &SecondCallback, 0.01));
        return 0;
    });
    ASSERT_EQ(child.exit_code, 0) << child.output.out << child.output.err;
    EXPECT_EQ(child.output.out,
              "no function=1\ninstalled=1\ncleared=1 context kept=1\nstart without binding=0\n");
    EXPECT_EQ(NormalizeDiagnostics(child.output.err),
              Diag(kWrapper, "func!=0") + Diag(kWrapper, "g_timer.func") +
                  Diag(kWrapper, "td==&g_timer") + Diag(kWrapper, "g_foundation.lib"));
}

// ---- Listings ----

TEST(QuillrunWrapperListings, DumpsProtocolsClassesAndMethods) {
    qrtest::ChildResult child = qrtest::RunInChild([] {
        BindOrExit();
        client_cpp::RemoteClient* client = &g_wrapper.client;
        // The listings go to standard error. The markers enclose the output of DumpMethod alone,
        // so the test can compare it exactly at the start of the captured text.
        std::fprintf(stderr, "<method>");
        client_cpp::DumpMethod(
            &g_wrapper.lib,
            class_getInstanceMethod(&g_wrapper.lib,
                                    client->class_objs[client_cpp::kClass_DTiPhoneSimulatorSession],
                                    client->sel_objs[client_cpp::kSel_setDelegate]));
        std::fprintf(stderr, "</method>\n");
        std::printf("protocols=%u\n", client_cpp::DumpProtocols(client));
        std::printf("delegate=%s\n", class_getName(&g_wrapper.lib, client->delegate_class));
        client_cpp::DumpClasses(client);
        return 0;
    });
    ASSERT_EQ(child.exit_code, 0) << child.output.out << child.output.err;
    const std::string& err = child.output.err;
    // rfind with position 0 can match only at the start, so this is a test for a prefix.
    EXPECT_EQ(err.rfind("<method>\"v\" setDelegate:(\"@\")</method>\n", 0), 0u) << err;
    // The number is the first thing the child prints, and strtoul stops at the newline after it.
    // It is then looked for in the listing's own heading, so the returned count and the printed
    // one must agree.
    const size_t count =
        std::strtoul(child.output.out.c_str() + std::strlen("protocols="), nullptr, 10);
    EXPECT_GE(count, 1u);
    EXPECT_NE(err.find(std::to_string(count) + " protocols:\n"), std::string::npos);
    EXPECT_NE(err.find("\tDTiPhoneSimulatorSessionDelegate\n"), std::string::npos);
    // The class name is taken from what the runtime reports and not fixed here; the 9 skips
    // "delegate=".
    const std::string delegate = child.output.out.substr(child.output.out.find("delegate=") + 9);
    const std::string delegate_name = delegate.substr(0, delegate.find('\n'));
    // "0+2" counts class methods and instance methods apart, matching the '+' and '-' in front of
    // the listed ones. In the signatures v stands for no result, @ for an object and B for a
    // boolean.
    EXPECT_NE(err.find("Class " + delegate_name +
                       ":NSObject has 0+2 methods:\n"
                       "\t-\"v\" session:didEndWithError:(\"@\",\"@\");\n"
                       "\t-\"v\" session:didStart:withError:(\"@\",\"B\",\"@\");\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Class DTiPhoneSimulatorSession:NSObject has "), std::string::npos) << err;
    EXPECT_NE(err.find("\t-\"v\" setDelegate:(\"@\");\n"), std::string::npos);
    EXPECT_NE(err.find("\t+\"@\" defaultRoot();\n"), std::string::npos);
    // NSObject is the superclass of the other classes checked here, so a listing that followed
    // each class upwards could print it again. The second search starts just past the first match.
    const size_t nsobject = err.find("Class NSObject has ");
    EXPECT_NE(nsobject, std::string::npos);
    EXPECT_EQ(err.find("Class NSObject has ", nsobject + 1), std::string::npos) << "listed twice";
}

// ---- Stand-in sessions and delegates made here through the binding ----

id g_silent_error = nullptr;

// -requestStartWithConfig:timeout:error: of a session that fails at once with g_silent_error.
BOOL FailWithSilentError(id, SEL, id, double, id* error) {
    // By Cocoa convention the caller may pass no place for the error, so it is checked before it
    // is written. The zero returned below is what signals the failure.
    if (error != nullptr) {
        *error = g_silent_error;
    }
    return 0;
}

// An init that gives back null in place of the allocated object, which leaves the caller without
// an instance.
id InitReplacingObject(id, SEL) {
    return nullptr;
}

// Registers a subclass of NSObject with one instance method. The types string must describe imp
// exactly, and the name must be new in this process.
Class MakeClass(const char* name, const char* selector, IMP imp, const char* types) {
    objcLib* lib = &g_wrapper.lib;
    Class cls = objc_allocateClassPair(lib, objc_getClass(lib, "NSObject"), name, 0);
    class_addMethod(lib, cls, sel_registerName(lib, selector), imp, types);
    objc_registerClassPair(lib, cls);
    return cls;
}

TEST(QuillrunWrapperErrors, StartErrorWithoutDescriptionLeavesCallersText) {
    qrtest::ChildResult child = qrtest::RunInChild([] {
        BindOrExit();
        g_silent_error = ErrorWithoutDescription();
        // The encoding reads: a char-sized BOOL result, self, the selector, the configuration
        // object, a double for the time limit and a pointer to an object for the error.
        Class cls = MakeClass("QuillrunFailingSession", "requestStartWithConfig:timeout:error:",
                              reinterpret_cast<IMP>(&FailWithSilentError), "c@:@d^@");
        id session = Msg<id>(Msg<id>(reinterpret_cast<id>(cls), "alloc"), "init");
        int32_t code = -1;
        char text[kErrorTextSize] = "caller's";
        // The code is filled in from the error, 7, but without a description the caller's text
        // stays. Read_NSError called directly empties the buffer in the same case.
        const bool ok = RequestStart(&g_wrapper, session, nullptr, &code, text, sizeof text, 1.0);
        std::printf("ok=%d code=%d text=%s\n", ok, code, text);
        return 0;
    });
    ASSERT_EQ(child.exit_code, 0) << child.output.out << child.output.err;
    EXPECT_EQ(child.output.out, "ok=0 code=7 text=caller's\n");
}

TEST(QuillrunWrapperDelegate, AttachDetachAndAReplacingInit) {
    qrtest::ChildResult child = qrtest::RunInChild([] {
        BindOrExit();
        id session = NewSession(&g_wrapper);
        static DTiPhoneSimulatorSessionDelegateW record;
        InitDelegateW(&record, &PrintEnd, &PrintStart);
        AttachDelegate(&g_wrapper, session, &record);
        std::printf("attached=%d\n", GetSessionDelegate(&g_wrapper, session) == &record);
        // Detaching undoes both sides: the session no longer has a delegate, and the record no
        // longer has its instance, which frees it for the second attach below.
        DetachDelegate(&record);
        std::printf("detached=%d instance=%d\n", GetSessionDelegate(&g_wrapper, session) == nullptr,
                    record.wrappee.instance != nullptr);
        std::fflush(stdout);
        // A delegate class whose init hands back another object gets no delegate at all.
        id other_session = NewSession(&g_wrapper);
        client_cpp::RemoteClient* client = &g_wrapper.client;
        // The delegate class had the init it inherits until now; the added method overrides it for
        // every instance made later in this process. That is why the ordinary attach and detach
        // come first.
        class_addMethod(&g_wrapper.lib, client->delegate_class,
                        client->sel_objs[client_cpp::kSel_init],
                        reinterpret_cast<IMP>(&InitReplacingObject), "@@:");
        AttachDelegate(&g_wrapper, other_session, &record);
        std::printf("bound=%d delegate set=%d\n", record.wrappee.instance != nullptr,
                    client_cpp::delegate(client, other_session) != nullptr);
        return 0;
    });
    ASSERT_EQ(child.exit_code, 0) << child.output.out << child.output.err;
    EXPECT_EQ(child.output.out, "attached=1\ndetached=1 instance=0\nbound=0 delegate set=0\n");
    // Compared as it stands, because this message has no line number or errno for
    // NormalizeDiagnostics to replace.
    EXPECT_EQ(child.output.err, "setDelegate failed\n");
}

}  // namespace
