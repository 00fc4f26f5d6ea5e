// quillrun's run scenario end to end through the built program and the bundled simulator: the
// app's arguments, device and exit status, the start and end lines, the standard-input commands,
// the start failures and the stop of a previous instance.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <optional>
#include <thread>

#include "app_fixture.h"
#include "support/ExecFailures.h"
#include "support/PinnedProcess.h"
#include "support/ProcStat.h"
#include "support/ProcessGroup.h"

namespace {

namespace fs = std::filesystem;
using qrtest::HasLine;
using qrtest::Invocation;
using qrtest::Lines;
using qrtest::QuillrunProcess;
using qrtest::RunResult;
using qrtest::WaitForOutput;
using test_support::Eventually;
using test_support::PinnedProcess;
using test_support::ReadFile;

using Env = std::map<std::string, std::optional<std::string>>;

// The number behind `key` ("pid=") in the first line holding it, -2 when there is none.
int NumberAfter(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    return at == std::string::npos ? -2 : std::atoi(text.c_str() + at + key.size());
}

class QuillrunRun : public ::testing::Test {
  protected:
    void SetUp() override {
        // A previous instance ends by SIGQUIT, which would leave a core file behind.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        bundle_ = qrtest::MakeRunAppBundle(sources_.path(), "Alpha", "com.example.alpha");
    }

    Invocation Run(std::vector<std::string> args, Env env = {},
                   const std::string& report = "report") const {
        env["TEST_APP_REPORT"] = Report(report).string();
        // Unless told otherwise, the app runs until SIGTERM ends it with status 0.
        env.emplace("TEST_APP_WAIT", "120");
        env.emplace("TEST_APP_ON_TERM", "exit");
        args.push_back("-r");
        args.push_back(bundle_.string());
        return Invocation{args, env};
    }
    RunResult RunToEnd(std::vector<std::string> args, Env env = {}) const {
        return qrtest::RunQuillrun(Run(std::move(args), std::move(env)), home_.path());
    }

    fs::path Report(const std::string& name = "report") const { return sources_ / name; }
    std::vector<std::string> ReportLines(const std::string& kind,
                                         const std::string& name = "report") const {
        std::vector<std::string> values;
        for (const std::string& line : Lines(ReadFile(Report(name)))) {
            if (line.rfind(kind + "=", 0) == 0) {
                values.push_back(line.substr(kind.size() + 1));
            }
        }
        return values;
    }
    // What the apps wrote to standard output and error, for failure messages.
    std::string SessionLogs() const {
        std::string logs;
        std::error_code ec;
        for (fs::directory_iterator it(home_.path() / "Library/Logs/iOS Simulator", ec);
             !ec && it != fs::directory_iterator(); it.increment(ec)) {
            logs += it->path().filename().string() + ":\n" + ReadFile(it->path());
        }
        return logs;
    }
    bool WaitForReport(const std::string& name = "report") const {
        return Eventually([&] { return fs::exists(Report(name)); });
    }

    qrtest::SimulatorHome home_;
    test_support::TempDir sources_{"quillrun-src"};
    fs::path bundle_;
};

TEST_F(QuillrunRun, ArgumentsReachTheAppInOrderAndItsExitStatusEndsTheRun) {
    RunResult result =
        RunToEnd({"-o", "first", "-o", "second arg", "-o", "-x"}, {{"TEST_APP_EXIT", "3"}});
    EXPECT_EQ(result.status, 3) << result.out;
    std::vector<std::string> app_args = ReportLines("arg");
    ASSERT_FALSE(app_args.empty());
    app_args.erase(app_args.begin());  // the app's own path
    EXPECT_EQ(app_args, (std::vector<std::string>{"first", "second arg", "-x"}));
    EXPECT_EQ(ReportLines("device"), std::vector<std::string>{"iPhone"});
    const int pid = NumberAfter(result.out, "didStart: started=1 pid=");
    EXPECT_EQ(std::to_string(pid), ReportLines("pid").at(0));

    const std::vector<std::string> expected = {
        "warn=non-Retina display option set.",
        "requestStart: err_code=0 err_desc=",
        "Application continued due to Run Without Debug",
        "didStart: started=1 pid=" + std::to_string(pid) + " err_code=0",
        "didEnd: err_code=3 err_desc=The application exited with status 3.",
        "err=Session ended with error code 3.",
    };
    const std::vector<std::string> lines = Lines(result.out);
    auto at = lines.begin();
    for (const std::string& line : expected) {
        at = std::find(at, lines.end(), line);
        EXPECT_NE(at, lines.end()) << "missing or out of order: " << line << "\n" << result.out;
    }
    EXPECT_EQ(lines.back(), expected.back());
}

TEST_F(QuillrunRun, QuietRunPrintsOnlyThePidAndTheEndAndLogsThePath) {
    RunResult result = RunToEnd({"-q", "-a"}, {{"TEST_APP_EXIT", "0"}});
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(ReportLines("pid").size(), 1u) << "a home without applications folder runs too";
    EXPECT_EQ(result.out,
              "pid=" + ReportLines("pid")[0] + "\nerr=Session ended with error code 0.\n");
    const std::string log = ReadFile(home_.path() / "Library/Logs/quillrun.log");
    EXPECT_NE(log.find("] app path: " + bundle_.string() + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("activate com.apple.iphonesimulator"), std::string::npos) << log;
}

TEST_F(QuillrunRun, DevicePreferenceFollowsFamilyAndRetina) {
    test_support::WriteFile(home_.Preferences(),
                            test_support::XmlPlist({{"Other", "kept"}, {"SimulateDevice", "x"}}));
    const struct {
        std::vector<std::string> args;
        const char* device;
    } cases[] = {
        {{}, "iPhone"},
        {{"-f", "2"}, "iPad"},
        {{"-f", "iPad", "-e", "3"}, "iPhone (Retina 3.5-inch)"},
        {{"-e", "4"}, "iPhone (Retina 4-inch)"},
        {{"-e", "4", "-f", "2"}, "iPad (Retina)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        std::vector<std::string> args = c.args;
        args.push_back("-q");
        ASSERT_EQ(RunToEnd(args, {{"TEST_APP_EXIT", "0"}}).status, 0);
        EXPECT_EQ(ReportLines("device"), std::vector<std::string>{c.device});
        EXPECT_EQ(qrtest::PlistString(home_.Preferences(), "SimulateDevice"), c.device);
        EXPECT_EQ(qrtest::PlistString(home_.Preferences(), "Other"), "kept");
        EXPECT_EQ(ReadFile(home_.Preferences()).substr(0, 8), "bplist00");
    }
    RunResult retina = RunToEnd({"-e", "3"}, {{"TEST_APP_EXIT", "0"}});
    EXPECT_TRUE(HasLine(retina.out, "warn=Retina display option set."));
}

TEST_F(QuillrunRun, WithDebugTheAppStaysStoppedUntilTheSessionEnds) {
    QuillrunProcess quillrun(Run({"-d"}), home_.path());
    ASSERT_TRUE(WaitForOutput(quillrun, "didStart: started=1 pid="));
    const int pid = NumberAfter(quillrun.OutputSoFar(), "didStart: started=1 pid=");
    ASSERT_GT(pid, 0);
    PinnedProcess app(pid);
    // Already when the pid is reported: a debugger attached by it gets the app, at its start.
    EXPECT_EQ(test_support::ProcessState(pid), 'T') << "stopped, and not in a tracing stop";
    EXPECT_EQ(test_support::TracerOf(pid), 0) << "traced by nobody, so a debugger can attach";
    ASSERT_EQ(home_.Entries().size(), 1u);
    EXPECT_EQ(test_support::ExecutableOf(pid),
              fs::canonical(home_.Entries()[0] / "Alpha.app/Alpha").string())
        << "the installed app's own image";
    EXPECT_FALSE(fs::exists(Report())) << "the app ran";
    quillrun.WriteStdin("stop 0\n");
    RunResult result = quillrun.Wait();
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(Lines(result.out).back(),
              "err=Session ended with error code " + std::to_string(result.status) + ".");
    EXPECT_EQ(result.out.find("Application continued"), std::string::npos);
    EXPECT_TRUE(Eventually([&app] { return app.Ended(); }));
}

// quillrun's end must not orphan the stopped app's process group, which would bring it SIGHUP.
TEST_F(QuillrunRun, AStoppedAppOutlivesQuillrunsExitAndKill) {
    for (const bool by_exit : {true, false}) {
        SCOPED_TRACE(by_exit ? "exit" : "SIGKILL");
        QuillrunProcess quillrun(Run({"-q", "-d"}), home_.path());
        ASSERT_TRUE(WaitForOutput(quillrun, "pid="));
        const int pid = NumberAfter(quillrun.OutputSoFar(), "pid=");
        ASSERT_GT(pid, 0);
        PinnedProcess app(pid);
        if (by_exit) {
            quillrun.WriteStdin("exit\n");
        } else {
            kill(quillrun.pid(), SIGKILL);
        }
        EXPECT_EQ(quillrun.Wait().status, by_exit ? 0 : 128 + SIGKILL);
        // The kernel signals an orphaned group as its last outside parent ends; give a wrong
        // signal time to land.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(app.Ended());
        EXPECT_EQ(test_support::ProcessState(pid), 'T') << "still waiting for its debugger";
        app.Kill();
        EXPECT_TRUE(Eventually([&app] { return app.Ended(); }));
    }
}

// The execve happens before the start is reported: a program that cannot run did not start.
TEST_F(QuillrunRun, AnExecutableThatCannotRunIsAFailedStart) {
    for (const test_support::ExecFailure& program : test_support::ExecFailures()) {
        for (const char* debug : {"-a", "-d"}) {
            SCOPED_TRACE(std::string(program.label) + " " + debug);
            test_support::WriteFile(bundle_ / "Alpha", program.content);
            fs::permissions(bundle_ / "Alpha", fs::perms(0755));
            const RunResult result = RunToEnd({debug});
            EXPECT_EQ(result.status, 1) << result.out;
            const std::vector<std::string> lines = Lines(result.out);
            ASSERT_GE(lines.size(), 2u);
            const std::string& started = lines[lines.size() - 2];
            EXPECT_EQ(
                started.rfind("didStart: started=0 pid=-1 err_code=10 err_desc=cannot run ", 0), 0u)
                << started;
            EXPECT_NE(started.find(std::string("/Alpha.app/Alpha: ") + program.reason),
                      std::string::npos)
                << started;
            EXPECT_EQ(lines.back(),
                      "err=Application not started during startup timeout or has been finished");
            EXPECT_EQ(result.out.find("Application continued"), std::string::npos);
        }
    }
}

TEST_F(QuillrunRun, StopCommandsEndTheSessionOtherLinesAreIgnored) {
    const std::string overlong(5000, 'x');
    const char* commands[] = {"stop 2.5\n", "stop   3\n", "stop 1\r\n"};
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        fs::remove(Report());
        QuillrunProcess quillrun(Run({"-q"}), home_.path());
        ASSERT_TRUE(WaitForReport());
        PinnedProcess app(std::stoi(ReportLines("pid").at(0)));
        // None of these ends anything; an overlong line is dropped up to its line end.
        quillrun.WriteStdin("stop\nstopx 1\n exit\nEXIT\n\n" + overlong + "\nstop 9" + overlong +
                            "\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(app.Ended());
        quillrun.WriteStdin(command);
        RunResult result = quillrun.Wait();
        EXPECT_EQ(result.status, 0) << result.out << SessionLogs();
        EXPECT_EQ(Lines(result.out).back(), "err=Session ended with error code 0.");
        EXPECT_TRUE(app.Ended());
    }
}

TEST_F(QuillrunRun, TheTailOfAnOverlongLineIsNoCommand) {
    // Lines of 4096 bytes and more, each ending in "exit": whole in the buffer, cut right before
    // the word, or after two full buffers.
    for (size_t filler : {4092, 4096, 8192}) {
        SCOPED_TRACE(filler);
        fs::remove(Report());
        QuillrunProcess quillrun(Run({"-q"}), home_.path());
        ASSERT_TRUE(WaitForReport());
        PinnedProcess app(std::stoi(ReportLines("pid").at(0)));
        quillrun.WriteStdin(std::string(filler, 'x') + "exit\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        quillrun.WriteStdin("stop 0\n");
        RunResult result = quillrun.Wait();
        // Ended by the stop, not by an exit: the end is reported and the app has ended.
        EXPECT_EQ(Lines(result.out).back(),
                  "err=Session ended with error code " + std::to_string(result.status) + ".")
            << result.out;
        EXPECT_TRUE(Eventually([&app] { return app.Ended(); }));
        app.Kill();
    }
}

TEST_F(QuillrunRun, StopGivesTheAppItsSecondsBeforeTheKill) {
    QuillrunProcess quillrun(Run({}, {{"TEST_APP_ON_TERM", "ignore"}}), home_.path());
    ASSERT_TRUE(WaitForReport());
    PinnedProcess app(std::stoi(ReportLines("pid").at(0)));
    const auto sent = std::chrono::steady_clock::now();
    quillrun.WriteStdin("stop 2\n");
    ASSERT_TRUE(Eventually([&app] { return app.Ended(); }));
    const auto ended_after = std::chrono::steady_clock::now() - sent;
    // The kill comes 2 s after quillrun read the line, which it cannot read before it was
    // written; the upper bound leaves room for a loaded machine.
    EXPECT_GE(ended_after, std::chrono::milliseconds(1500));
    EXPECT_LE(ended_after, std::chrono::seconds(10));
    RunResult result = quillrun.Wait();
    EXPECT_EQ(result.status, 128 + SIGKILL);
    EXPECT_TRUE(HasLine(result.out,
                        "didEnd: err_code=137 err_desc=The application was "
                        "terminated by signal 9."))
        << result.out;
    EXPECT_EQ(Lines(result.out).back(), "err=Session ended with error code 137.");
}

TEST_F(QuillrunRun, WhatTheAppForkedEndsWithTheSession) {
    QuillrunProcess quillrun(Run({"-q"}, {{"TEST_APP_CHILDREN", "2"}}), home_.path());
    ASSERT_TRUE(WaitForReport());
    const pid_t pid = std::stoi(ReportLines("pid").at(0));
    PinnedProcess app(pid);
    const test_support::PinnedGroupMembers children(pid);  // the app runs until the stop
    EXPECT_EQ(children.Count(), 2u) << "the app leads a group of its own";
    quillrun.WriteStdin("stop 20\n");  // the children ignore the SIGTERM the app ends by
    RunResult result = quillrun.Wait();
    EXPECT_EQ(result.status, 0) << result.out << SessionLogs();
    EXPECT_TRUE(Eventually([&] { return app.Ended() && children.Running() == 0; }));
}

TEST_F(QuillrunRun, ExitEndsQuillrunAtOnceAndLeavesTheAppRunning) {
    for (const char* input : {"exit\n", "stop 1\nexit\n"}) {
        SCOPED_TRACE(input);
        fs::remove(Report());
        QuillrunProcess quillrun(Run({"-q"}), home_.path());
        ASSERT_TRUE(WaitForReport());
        PinnedProcess app(std::stoi(ReportLines("pid").at(0)));
        quillrun.WriteStdin(input);
        RunResult result = quillrun.Wait();
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "pid=" + ReportLines("pid").at(0) + "\n") << "no end reported";
        if (std::string(input) == "exit\n") {
            EXPECT_FALSE(app.Ended()) << "nothing on the way out ends the app";
        }
        app.Kill();
        EXPECT_TRUE(Eventually([&app] { return app.Ended(); }));
    }
}

// Standard input's flags belong to its open file description, which the caller shares: a caller
// that reads on after quillrun must find it blocking, as it gave it.
TEST_F(QuillrunRun, StandardInputIsLeftBlockingForTheCaller) {
    fs::create_directories(home_.Applications());
    const struct {
        const char* label;
        std::vector<std::string> args;
    } calls[] = {
        {"-l", {"-q", "-l"}},
        {"-i", {"-q", "-i", bundle_.string()}},
        {"-u", {"-q", "-u", "com.example.alpha"}},
        {"-r", {"-q", "-r", bundle_.string()}},
    };
    for (const bool terminal : {false, true}) {
        for (const auto& call : calls) {
            SCOPED_TRACE(std::string(call.label) +
                         (terminal ? " with a terminal" : " with a pipe"));
            int reader = -1;
            int writer = -1;
            if (terminal) {
                writer = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
                ASSERT_GE(writer, 0);
                ASSERT_EQ(grantpt(writer), 0);
                ASSERT_EQ(unlockpt(writer), 0);
                reader = open(ptsname(writer), O_RDWR | O_NOCTTY | O_CLOEXEC);
            } else {
                int ends[2];
                ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
                reader = ends[0];
                writer = ends[1];
            }
            ASSERT_GE(reader, 0);
            Invocation invocation{
                call.args, {{"TEST_APP_REPORT", Report().string()}, {"TEST_APP_WAIT", "120"}}};
            invocation.stdin_fd = reader;
            QuillrunProcess quillrun(invocation, home_.path());
            if (call.args[1] == "-r") {
                ASSERT_TRUE(WaitForOutput(quillrun, "pid="));
                ASSERT_EQ(write(writer, "exit\n", 5), 5);
            }
            const RunResult result = quillrun.Wait();
            EXPECT_EQ(result.status, 0) << result.out;
            EXPECT_EQ(fcntl(reader, F_GETFL) & O_NONBLOCK, 0);
            close(reader);
            close(writer);
            if (call.args[1] == "-r") {
                ASSERT_TRUE(WaitForReport());
                PinnedProcess app(std::stoi(ReportLines("pid").at(0)));
                app.Kill();
                EXPECT_TRUE(Eventually([&app] { return app.Ended(); }));
                fs::remove(Report());
            }
        }
    }
}

TEST_F(QuillrunRun, CommandsWrittenBeforeTheStartAreHandledAfterIt) {
    QuillrunProcess quillrun(Run({}, {{"SIMULATOR_START_DELAY", "0.5"}}), home_.path());
    quillrun.WriteStdin("stop 1\n");
    RunResult result = quillrun.Wait();
    const size_t started = result.out.find("didStart: started=1");
    const size_t ended = result.out.find("didEnd: err_code=");
    ASSERT_NE(started, std::string::npos) << result.out;
    EXPECT_LT(started, ended) << result.out;
    EXPECT_EQ(Lines(result.out).back(),
              "err=Session ended with error code " + std::to_string(result.status) + ".");
}

TEST_F(QuillrunRun, StartRequestFailuresEndWithTheirCode) {
    // A code whose low 8 bits are zero must not reach the caller as a success.
    const struct {
        const char* hook;
        int code;
        int status;
        const char* line;
    } cases[] = {
        {"5:Operation failed with underlying error 4294956467.", 5, 5,
         "err=Simulator already started in different user session on this machine."},
        {"5:Operation failed.", 5, 5, "err=Session ended with error: Operation failed."},
        {"7:Operation failed with underlying error 4294956467.", 7, 7,
         "err=Session ended with error: Operation failed with underlying error 4294956467."},
        {"256:Operation failed.", 256, 255, "err=Session ended with error: Operation failed."},
        {"258:Operation failed.", 258, 2, "err=Session ended with error: Operation failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hook);
        RunResult result = RunToEnd({}, {{"SIMULATOR_FAIL_START", c.hook}});
        EXPECT_EQ(result.status, c.status);
        const std::string text = std::string(c.hook).substr(std::string(c.hook).find(':') + 1);
        const std::vector<std::string> lines = Lines(result.out);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2],
                  "requestStart: err_code=" + std::to_string(c.code) + " err_desc=" + text);
        EXPECT_EQ(lines.back(), c.line);
    }
}

// The caller reads every line as a protocol line: a value must not start one of its own. Error
// texts of 256 bytes or more are cut to 255 at a character boundary.
TEST_F(QuillrunRun, FrameworkErrorTextsArePrintedEscapedAndCut) {
    std::string accented;
    for (int i = 0; i < 150; ++i) {
        accented += "\u00e9";  // two bytes each: byte 255 would split the 128th
    }
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"bad\nerr=fake\r\tx\\y\x01\x7f", "bad\\nerr=fake\\r\\tx\\\\y\\x01\\x7F"},
        {accented, accented.substr(0, 254)},
        {std::string(300, 'x'), std::string(255, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        RunResult result = RunToEnd({}, {{"SIMULATOR_FAIL_START", "7:" + c.text}});
        EXPECT_EQ(result.status, 7);
        EXPECT_EQ(Lines(result.out).back(), "err=Session ended with error: " + c.shown);
        EXPECT_TRUE(HasLine(result.out, "requestStart: err_code=7 err_desc=" + c.shown))
            << result.out;
        for (const std::string& line : Lines(result.out)) {
            EXPECT_NE(line.rfind("err=fake", 0), 0u) << result.out;
        }
    }
}

// The framework takes the app's arguments as text and leaves out one that is none. Well-formed
// means what it takes: no surrogate, no overlong form, nothing above U+10FFFF.
TEST_F(QuillrunRun, AnAppOptionThatIsNotUtf8IsNamedByItsPosition) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<int> dropped;
    } cases[] = {
        {"a lone byte", {"-a", "-o", "first", "-o", "caf\xe9", "-o", "last"}, {1}},
        {"a lone byte, quiet", {"-q", "-o", "first", "-o", "caf\xe9", "-o", "last"}, {1}},
        {"ill-formed sequences",
         {"-o", "first", "-o", "sur\xed\xa0\x80", "-o", "over\xe0\x80\x80", "-o",
          "high\xf4\x90\x80\x80", "-o", "last"},
         {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult result = RunToEnd(c.args, {{"TEST_APP_EXIT", "0"}});
        EXPECT_EQ(result.status, 0) << result.out;
        for (const int position : c.dropped) {
            EXPECT_TRUE(
                HasLine(result.out, "warn=argv[" + std::to_string(position) +
                                        "] is not valid UTF-8 and is not passed to the app"))
                << result.out;
        }
        std::vector<std::string> app_args = ReportLines("arg");
        ASSERT_FALSE(app_args.empty());
        app_args.erase(app_args.begin());  // the app's own path
        EXPECT_EQ(app_args, (std::vector<std::string>{"first", "last"}));
    }
}

// The session logs of many runs (one each) are kept to the newest, and to a size in all.
TEST_F(QuillrunRun, SessionLogsAreKeptToTheNewestFiftyAnd100MB) {
    const fs::path logs = home_.path() / "Library/Logs/iOS Simulator";
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 60; ++i) {
        const fs::path log = logs / ("old" + std::to_string(i) + ".log");
        test_support::WriteFile(log, "old\n");
        fs::last_write_time(log, now - std::chrono::hours(100 - i));
    }
    ASSERT_EQ(RunToEnd({"-q"}, {{"TEST_APP_EXIT", "0"}}).status, 0);
    size_t count = 0;
    for (const auto& item : fs::directory_iterator(logs)) {
        count += item.path().extension() == ".log" ? 1 : 0;
    }
    EXPECT_EQ(count, 50u);
    EXPECT_FALSE(fs::exists(logs / "old10.log")) << "the oldest go";
    EXPECT_TRUE(fs::exists(logs / "old11.log")) << "the newest stay";

    // Two large ones (sparse: their size is what counts).
    for (const char* name : {"large-older.log", "large-newer.log"}) {
        test_support::WriteFile(logs / name, "");
        fs::resize_file(logs / name, uintmax_t{60} << 20);
    }
    fs::last_write_time(logs / "large-older.log", now + std::chrono::hours(1));
    fs::last_write_time(logs / "large-newer.log", now + std::chrono::hours(2));
    ASSERT_EQ(RunToEnd({"-q"}, {{"TEST_APP_EXIT", "0"}}).status, 0);
    EXPECT_TRUE(fs::exists(logs / "large-newer.log"));
    EXPECT_FALSE(fs::exists(logs / "large-older.log")) << "more than 100 MB in all";
}

TEST_F(QuillrunRun, AnAppOptionWithALineBreakIsEchoedEscapedAndPassedOnUnchanged) {
    RunResult result = RunToEnd({"-o", "x\nerr=fake", "-o", "tab\there"}, {{"TEST_APP_EXIT", "0"}});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_TRUE(HasLine(result.out, "warn=argv[0] = x\\nerr=fake")) << result.out;
    EXPECT_TRUE(HasLine(result.out, "warn=argv[1] = tab\\there")) << result.out;
    for (const std::string& line : Lines(result.out)) {
        EXPECT_NE(line.rfind("err=fake", 0), 0u) << result.out;
    }
    EXPECT_NE(ReadFile(Report()).find("arg=x\nerr=fake\narg=tab\there\n"), std::string::npos)
        << ReadFile(Report());
}

// Some launchers leave SIGCHLD ignored, and that is inherited over execve: every child would be
// reaped unseen.
TEST_F(QuillrunRun, AnIgnoredSigchldDoesNotHideTheAppsCode) {
    Invocation invocation = Run({}, {{"TEST_APP_EXIT", "5"}});
    invocation.ignore_sigchld = true;
    RunResult result = qrtest::RunQuillrun(invocation, home_.path());
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(Lines(result.out).back(), "err=Session ended with error code 5.") << result.out;
}

TEST_F(QuillrunRun, AStartThatDoesNotComeEndsWithStatus1) {
    const struct {
        const char* label;
        Env hook;
        std::string did_start;
        std::string error;
    } cases[] = {
        {"timed out with the app running",
         {{"SIMULATOR_START_DELAY", "60"}},
         "didStart: started=0 pid=-1 err_code=9 err_desc=The application did not start within "
         "0.5 seconds.",
         "err=Application started but startup timeout has been expired"},
        {"the app ended before its start was reported",
         {{"SIMULATOR_END_BEFORE_START", "1"}},
         "didStart: started=0 pid=-1 err_code=10 err_desc=the application ended before it ran",
         "err=Application not started during startup timeout or has been finished"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(Report());
        RunResult result = RunToEnd({"-t", "0.5"}, c.hook);
        EXPECT_EQ(result.status, 1);
        const std::vector<std::string> lines = Lines(result.out);
        ASSERT_GE(lines.size(), 2u) << result.out;
        EXPECT_EQ(lines[lines.size() - 2], c.did_start);
        EXPECT_EQ(lines.back(), c.error);
        EXPECT_FALSE(fs::exists(Report())) << "the app ran";

        RunResult quiet = RunToEnd({"-q", "-t", "0.5"}, c.hook);
        EXPECT_EQ(quiet.status, 1);
        EXPECT_EQ(quiet.out, "pid=-1\n" + c.error + "\n");
    }
}

TEST_F(QuillrunRun, ASecondRunStopsTheFirstAndNothingElse) {
    QuillrunProcess first(Run({"-q"}), home_.path());
    ASSERT_TRUE(WaitForReport());
    PinnedProcess first_app(std::stoi(ReportLines("pid").at(0)));
    ASSERT_EQ(home_.Entries().size(), 1u);
    const fs::path installed = home_.Entries()[0] / "Alpha.app" / "Alpha";

    // Has the installed path in its command line, as an editor of the app could: a pattern
    // match over command lines would hit it.
    const std::string decoy_program = qrtest::RunAppBinary().string();
    const std::string decoy_arg = installed.string();
    char* const decoy_argv[] = {const_cast<char*>(decoy_program.c_str()),
                                const_cast<char*>(decoy_arg.c_str()), nullptr};
    std::string waits = "TEST_APP_WAIT=120";
    std::vector<char*> decoy_env{waits.data()};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        decoy_env.push_back(*entry);
    }
    decoy_env.push_back(nullptr);
    pid_t decoy_pid = -1;
    ASSERT_EQ(posix_spawn(&decoy_pid, decoy_program.c_str(), nullptr, nullptr, decoy_argv,
                          decoy_env.data()),
              0);
    PinnedProcess decoy(decoy_pid);

    QuillrunProcess second(Run({}, {}, "report2"), home_.path());
    ASSERT_TRUE(WaitForReport("report2"));
    // The app can report before quillrun's earlier lines have reached the pipe.
    ASSERT_TRUE(WaitForOutput(second, "pid=")) << second.OutputSoFar();
    const std::string second_out = second.OutputSoFar();
    EXPECT_TRUE(HasLine(second_out, "Main exe found at: " + installed.string())) << second_out;
    EXPECT_TRUE(HasLine(second_out, "Previous app process was killed")) << second_out;
    RunResult first_result = first.Wait();
    EXPECT_EQ(first_result.status, 128 + SIGQUIT);
    EXPECT_TRUE(first_app.Ended());
    EXPECT_FALSE(decoy.Ended()) << "only the installed copy's processes are signalled";

    second.WriteStdin("stop 1\n");
    EXPECT_EQ(second.Wait().status, 0);
    decoy.Kill();
    waitpid(decoy_pid, nullptr, 0);
}

// The first instance runs a script through its interpreter, or waits stopped for a debugger.
TEST_F(QuillrunRun, APreviousScriptOrStoppedInstanceIsStopped) {
    const std::string script_body =
        "[ -n \"$TEST_APP_EXIT\" ] && exit \"$TEST_APP_EXIT\"\n"
        "echo \"pid=$$\" > \"$TEST_APP_REPORT.tmp\" && mv \"$TEST_APP_REPORT.tmp\" "
        "\"$TEST_APP_REPORT\"\n"
        "while :; do sleep 0.1; done\n";
    const struct {
        const char* label;
        std::string executable;  // empty: the run app, with -d
    } cases[] = {
        {"script", "#!/bin/sh\n" + script_body},
        {"script with an interpreter argument", "#! /bin/sh -e \n" + script_body},
        {"script through env", "#!/usr/bin/env sh\n" + script_body},
        {"stopped for a debugger", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(Report());
        const bool debug = c.executable.empty();
        if (!debug) {
            test_support::WriteFile(bundle_ / "Alpha", c.executable);
            fs::permissions(bundle_ / "Alpha", fs::perms(0755));
        }
        QuillrunProcess first(
            Run(debug ? std::vector<std::string>{"-q", "-d"} : std::vector<std::string>{"-q"}),
            home_.path());
        ASSERT_TRUE(WaitForOutput(first, "pid="));
        const int pid = NumberAfter(first.OutputSoFar(), "pid=");
        ASSERT_GT(pid, 0);
        PinnedProcess first_app(pid);
        // The interpreter with the script in its command line, not as its script.
        std::optional<PinnedProcess> decoy;
        pid_t decoy_pid = -1;
        if (!debug) {
            ASSERT_TRUE(WaitForReport()) << SessionLogs();
            // The session removes the earlier cases' copies once its app has started.
            ASSERT_TRUE(Eventually([this] { return home_.Entries().size() == 1; }));
            const std::string installed = (home_.Entries()[0] / "Alpha.app/Alpha").string();
            const char* decoy_argv[] = {"/bin/sh", "-c", "sleep 30", installed.c_str(), nullptr};
            // Its sleep outlives the shell: it gets no output of the test's (ctest waits for
            // that pipe to close) and a group of its own, which the test ends whole.
            posix_spawn_file_actions_t quiet;
            posix_spawn_file_actions_init(&quiet);
            posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
            posix_spawnattr_t own_group;
            posix_spawnattr_init(&own_group);
            posix_spawnattr_setflags(&own_group, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&own_group, 0);
            const int spawned = posix_spawn(&decoy_pid, "/bin/sh", &quiet, &own_group,
                                            const_cast<char* const*>(decoy_argv), environ);
            posix_spawn_file_actions_destroy(&quiet);
            posix_spawnattr_destroy(&own_group);
            ASSERT_EQ(spawned, 0);
            decoy.emplace(decoy_pid);
        }

        const RunResult second =
            qrtest::RunQuillrun(Run({}, {{"TEST_APP_EXIT", "0"}}, "report2"), home_.path());
        EXPECT_TRUE(HasLine(second.out, "Previous app process was killed")) << second.out;
        EXPECT_TRUE(Eventually([&first_app] { return first_app.Ended(); }));
        EXPECT_EQ(first.Wait().status, 128 + SIGQUIT);
        first_app.Kill();
        if (decoy) {
            EXPECT_FALSE(decoy->Ended()) << "a mere mention in a command line does not count";
            kill(-decoy_pid, SIGKILL);
            waitpid(decoy_pid, nullptr, 0);
        }
    }
}

// The session installs into the folder of the root it simulates, also when -s named that root's
// version only in part: the previous instance is looked for there too.
TEST_F(QuillrunRun, APreviousInstanceIsStoppedWhenTheSdkTextNamesNoRootExactly) {
    QuillrunProcess first(Run({"-q", "-s", "7"}), home_.path());
    ASSERT_TRUE(WaitForReport());
    PinnedProcess first_app(std::stoi(ReportLines("pid").at(0)));
    ASSERT_EQ(home_.Entries("7.0").size(), 1u);
    const RunResult second = RunToEnd(
        {"-s", "7"}, {{"TEST_APP_EXIT", "0"}, {"TEST_APP_REPORT", Report("report2").string()}});
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_TRUE(HasLine(second.out, "warn=SDK not found, using default 7.0")) << second.out;
    EXPECT_TRUE(HasLine(second.out, "Previous app process was killed")) << second.out;
    const bool ended =
        Eventually([&first_app] { return first_app.Ended(); }, std::chrono::seconds(5));
    first_app.Kill();
    ASSERT_TRUE(ended) << "the first app was not stopped";
    EXPECT_EQ(first.Wait().status, 128 + SIGQUIT);
}

TEST_F(QuillrunRun, TheNextAppStartsOnlyOnceThePreviousHasEnded) {
    // The first app takes half a second to end on SIGQUIT; quillrun waits up to a second.
    QuillrunProcess first(Run({"-q"}, {{"TEST_APP_QUIT_DELAY", "0.5"}}), home_.path());
    ASSERT_TRUE(WaitForReport());
    PinnedProcess first_app(std::stoi(ReportLines("pid").at(0)));

    QuillrunProcess second(Run({"-q"}, {}, "report2"), home_.path());
    ASSERT_TRUE(WaitForReport("report2"));
    EXPECT_TRUE(first_app.Ended()) << "the second app runs beside the first";
    EXPECT_EQ(first.Wait().status, 128 + SIGQUIT);
    second.WriteStdin("stop 1\n");
    EXPECT_EQ(second.Wait().status, 0);
}

// An IDE building several targets calls quillrun on one home at once. Each step that scans and
// changes the applications folder takes its turn: no install fails, no run loses the copy it
// starts from, no listing sees half an entry, and the last copy made is the one left. A run's
// previous-instance stop may end an earlier run's app: that is what it is for.
TEST_F(QuillrunRun, ConcurrentInstallsRunsAndListingsOfOneBundleAllSucceedAndLeaveOneCopy) {
    fs::create_directories(home_.Applications());
    std::vector<std::unique_ptr<QuillrunProcess>> installs, runs, listings;
    for (int i = 0; i < 6; ++i) {
        installs.push_back(
            std::make_unique<QuillrunProcess>(Invocation{{"-i", bundle_.string()}}, home_.path()));
        if (i < 4) {
            runs.push_back(std::make_unique<QuillrunProcess>(
                Run({"-q"}, {}, "report" + std::to_string(i)), home_.path()));
        }
        if (i < 3) {
            listings.push_back(
                std::make_unique<QuillrunProcess>(Invocation{{"-q", "-l"}}, home_.path()));
        }
    }
    for (auto& install : installs) {
        RunResult result = install->Wait();
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_NE(result.out.find("Installed at: "), std::string::npos) << result.out;
    }
    for (auto& listing : listings) {
        RunResult result = listing->Wait();
        EXPECT_EQ(result.status, 0) << result.out;
    }
    // A run whose app was stopped may have ended: its pipe is broken.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    for (auto& run : runs) {
        EXPECT_TRUE(WaitForOutput(*run, "pid=")) << run->OutputSoFar();
        run->WriteStdin("stop 1\n");
    }
    sigaction(SIGPIPE, &previous, nullptr);
    for (auto& run : runs) {
        RunResult result = run->Wait();
        const int pid = NumberAfter(result.out, "pid=");
        EXPECT_GT(pid, 0) << result.out << SessionLogs();
        // Stopped, perhaps before its SIGTERM handler was in place, or by a later run's
        // previous-instance stop.
        EXPECT_TRUE(result.status == 0 || result.status == 128 + SIGTERM ||
                    result.status == 128 + SIGQUIT)
            << result.status << "\n"
            << result.out << SessionLogs() << ReadFile(home_.path() / "Library/Logs/quillrun.log");
    }
    EXPECT_EQ(home_.Entries().size(), 1u);
}

}  // namespace
