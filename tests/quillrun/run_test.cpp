// quillrun's run scenario end to end through the built program and the bundled simulator: the
// app's arguments, device and exit status, the start and end lines, the standard-input commands,
// the start failures and the stop of a previous instance.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <thread>

#include "app_fixture.h"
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
        env["QR_APP_REPORT"] = Report(report).string();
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
        RunToEnd({"-o", "first", "-o", "second arg", "-o", "-x"}, {{"QR_APP_EXIT", "3"}});
    EXPECT_EQ(result.status, 3) << result.out;
    EXPECT_EQ(ReportLines("arg"), (std::vector<std::string>{"first", "second arg", "-x"}));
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
    RunResult result = RunToEnd({"-q", "-a"}, {{"QR_APP_EXIT", "0"}});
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
        ASSERT_EQ(RunToEnd(args, {{"QR_APP_EXIT", "0"}}).status, 0);
        EXPECT_EQ(ReportLines("device"), std::vector<std::string>{c.device});
        EXPECT_EQ(qrtest::PlistString(home_.Preferences(), "SimulateDevice"), c.device);
        EXPECT_EQ(qrtest::PlistString(home_.Preferences(), "Other"), "kept");
        EXPECT_EQ(ReadFile(home_.Preferences()).substr(0, 8), "bplist00");
    }
    RunResult retina = RunToEnd({"-e", "3"}, {{"QR_APP_EXIT", "0"}});
    EXPECT_TRUE(HasLine(retina.out, "warn=Retina display option set."));
}

TEST_F(QuillrunRun, WithDebugTheAppStaysStoppedUntilTheSessionEnds) {
    QuillrunProcess quillrun(Run({"-d"}), home_.path());
    ASSERT_TRUE(WaitForOutput(quillrun, "didStart: started=1 pid="));
    const int pid = NumberAfter(quillrun.OutputSoFar(), "didStart: started=1 pid=");
    ASSERT_GT(pid, 0);
    PinnedProcess app(pid);
    EXPECT_TRUE(Eventually([pid] { return test_support::ProcessState(pid) == 'T'; }));
    EXPECT_FALSE(fs::exists(Report())) << "the app ran";
    quillrun.WriteStdin("stop 0\n");
    RunResult result = quillrun.Wait();
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(Lines(result.out).back(),
              "err=Session ended with error code " + std::to_string(result.status) + ".");
    EXPECT_EQ(result.out.find("Application continued"), std::string::npos);
    EXPECT_TRUE(Eventually([&app] { return app.Ended(); }));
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

TEST_F(QuillrunRun, WhatTheAppForkedEndsWithTheSession) {
    QuillrunProcess quillrun(Run({"-q"}, {{"QR_APP_CHILDREN", "2"}}), home_.path());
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

TEST_F(QuillrunRun, AStartTimeOutEndsWithStatus1) {
    RunResult timed_out = RunToEnd({"-t", "0.5"}, {{"SIMULATOR_START_DELAY", "60"}});
    EXPECT_EQ(timed_out.status, 1);
    const std::vector<std::string> lines = Lines(timed_out.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "didStart: started=0 pid=-1 err_code=9 err_desc=The application did not start "
              "within 0.5 seconds.");
    EXPECT_EQ(lines.back(), "err=Application started but startup timeout has been expired");

    RunResult quiet = RunToEnd({"-q", "-t", "0.5"}, {{"SIMULATOR_START_DELAY", "60"}});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, "pid=-1\nerr=Application started but startup timeout has been expired\n");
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
    pid_t decoy_pid = -1;
    ASSERT_EQ(posix_spawn(&decoy_pid, decoy_program.c_str(), nullptr, nullptr, decoy_argv, environ),
              0);
    PinnedProcess decoy(decoy_pid);

    QuillrunProcess second(Run({}, {}, "report2"), home_.path());
    ASSERT_TRUE(WaitForReport("report2"));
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
            << result.out << SessionLogs()
            << ReadFile(home_.path() / "Library/Logs/quillrun.log");
    }
    EXPECT_EQ(home_.Entries().size(), 1u);
}

}  // namespace
