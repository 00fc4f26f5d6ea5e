// quillrun calls that share one home at once, as the targets of an IDE's build do: a caller that
// does not read yet holds nobody up, every run gets its own device, concurrent removals of one
// bundle remove it once, and a folder that stays locked is reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <thread>

#include "app_fixture.h"

namespace {

namespace fs = std::filesystem;
using qrtest::HasLine;
using qrtest::Invocation;
using qrtest::QuillrunProcess;
using qrtest::RunResult;
using test_support::Eventually;
using test_support::ReadFile;
using test_support::WriteFile;

class QuillrunSharedHome : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(home_.Applications()); }

    RunResult Quillrun(const std::vector<std::string>& args, qrtest::EnvChanges env = {}) {
        return qrtest::RunQuillrun(Invocation{args, std::move(env)}, home_.path());
    }
    fs::path Bundle(const std::string& name) {
        return qrtest::MakeRunAppBundle(sources_.path(), name, "com.example." + name);
    }

    qrtest::SimulatorHome home_;
    test_support::TempDir sources_{"quillrun-src"};
};

// Bytes waiting in a pipe.
int Waiting(int read_end) {
    int bytes = 0;
    return ioctl(read_end, FIONREAD, &bytes) == 0 ? bytes : -1;
}

// A call whose output is not read yet holds nobody up: what it says of the folder's entries (a
// line or two for each) it writes once it has let go of the folder's lock.
class QuillrunUnreadCall : public QuillrunSharedHome {
  protected:
    void SetUp() override {
        QuillrunSharedHome::SetUp();
        for (int i = 0; i < 1500; ++i) {
            char entry[40];
            std::snprintf(entry, sizeof entry, "%08X-0000-0000-0000-000000000000", i);
            WriteFile(
                home_.Applications() / entry / ("App" + std::to_string(i) + ".app/Info.plist"),
                test_support::XmlPlist(
                    {{"CFBundleIdentifier", "com.example.app" + std::to_string(i)}}));
        }
    }

    // Runs the call with its output unread until an install beside it has ended; the call then
    // ends with status 0, `line` in its output.
    void ExpectHoldsUpNoInstall(const Invocation& call, const std::string& line) {
        int output[2];
        ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
        Invocation unread = call;
        unread.stdout_fd = output[1];
        QuillrunProcess running(unread, home_.path());
        close(output[1]);
        if (Eventually([&] { return Waiting(output[0]) >= 60000; })) {
            // Under a faulty lock this waits the whole (shortened) wait and fails.
            const RunResult installed =
                Quillrun({"-q", "-i", Bundle("Other").string()}, {{"QUILLRUN_LOCK_WAIT", "10"}});
            EXPECT_EQ(installed.status, 0) << installed.out;
        } else {
            ADD_FAILURE() << "the call never filled its pipe";
        }
        std::string written;
        std::thread reader([&] {
            char buffer[1 << 16];
            for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) {
                written.append(buffer, static_cast<size_t>(n));
            }
        });
        const RunResult result = running.Wait(std::chrono::seconds(60));
        reader.join();
        close(output[0]);
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(written.find(line), std::string::npos) << line;
    }
};

TEST_F(QuillrunUnreadCall, AnUnreadListingHoldsUpNoInstall) {
    ExpectHoldsUpNoInstall(Invocation{{"-l"}}, "Bundle ID: com.example.app1499\n");
}

// The steps that change the folder scan it too, and say so for each entry.
TEST_F(QuillrunUnreadCall, AnUnreadInstallUninstallOrRunHoldsUpNoInstall) {
    const struct {
        Invocation call;
        std::string line;
    } calls[] = {
        {Invocation{{"-u", "com.example.none"}}, "Searching for app bundle in "},
        {Invocation{{"-i", Bundle("Third").string()}}, "Installed at: "},
        {Invocation{{"-r", Bundle("Fourth").string()}, {{"TEST_APP_EXIT", "0"}}},
         "Searching for already installed app bundle in "},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.call.args[0]);
        ExpectHoldsUpNoInstall(c.call, c.line);
    }
}

// Each run writes its device preference, which the launch of its app reads.
TEST_F(QuillrunSharedHome, ConcurrentRunsWithMixedDevicesEachSeeTheirOwn) {
    const struct {
        std::vector<std::string> args;
        const char* device;
    } devices[] = {
        {{}, "iPhone"},
        {{"-f", "2"}, "iPad"},
        {{"-e", "3"}, "iPhone (Retina 3.5-inch)"},
        {{"-e", "4"}, "iPhone (Retina 4-inch)"},
        {{"-e", "4", "-f", "2"}, "iPad (Retina)"},
        {{"-f", "1"}, "iPhone"},
    };
    constexpr int kRuns = 18;
    std::vector<std::unique_ptr<QuillrunProcess>> runs;
    for (int i = 0; i < kRuns; ++i) {
        std::vector<std::string> args = devices[i % std::size(devices)].args;
        args.insert(args.end(), {"-q", "-r", Bundle("App" + std::to_string(i)).string()});
        const std::string report = (sources_ / ("report" + std::to_string(i))).string();
        runs.push_back(std::make_unique<QuillrunProcess>(
            Invocation{args, {{"TEST_APP_EXIT", "0"}, {"TEST_APP_REPORT", report}}}, home_.path()));
    }
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        const RunResult result = runs[i]->Wait();
        EXPECT_EQ(result.status, 0) << result.out;
        const std::string report = ReadFile(sources_ / ("report" + std::to_string(i)));
        EXPECT_TRUE(
            HasLine(report, std::string("device=") + devices[i % std::size(devices)].device))
            << report;
    }
}

// Many entries make each scan last: the calls overlap.
TEST_F(QuillrunSharedHome, ConcurrentUninstallsOfOneBundleRemoveItOnceBesideListings) {
    constexpr int kOthers = 300;
    for (int i = 0; i < kOthers; ++i) {
        char entry[40];
        std::snprintf(entry, sizeof entry, "%08X-0000-0000-0000-000000000000", i);
        WriteFile(home_.Applications() / entry / "Other.app/Info.plist",
                  test_support::XmlPlist({{"CFBundleIdentifier", "com.example.other"}}));
    }
    const fs::path alpha = Bundle("Alpha");
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(Quillrun({"-q", "-i", alpha.string()}).status, 0);
        std::vector<std::unique_ptr<QuillrunProcess>> uninstalls, listings;
        for (int i = 0; i < 4; ++i) {
            uninstalls.push_back(std::make_unique<QuillrunProcess>(
                Invocation{{"-u", "com.example.Alpha"}}, home_.path()));
            listings.push_back(
                std::make_unique<QuillrunProcess>(Invocation{{"-q", "-l"}}, home_.path()));
        }
        int removed = 0;
        for (auto& uninstall : uninstalls) {
            const RunResult result = uninstall->Wait();
            EXPECT_EQ(result.status, 0) << result.out;
            removed += HasLine(result.out, "Uninstall OK.") ? 1 : 0;
        }
        EXPECT_EQ(removed, 1);
        for (auto& listing : listings) {
            const RunResult result = listing->Wait();
            EXPECT_EQ(result.status, 0) << result.out.substr(result.out.size() - 300);
        }
        EXPECT_EQ(home_.Entries().size(), static_cast<size_t>(kOthers));
    }
}

// The folder locked by another descriptor for longer than a call's (shortened) wait.
TEST_F(QuillrunSharedHome, AFolderThatStaysLockedIsReportedAndNothingChanges) {
    ASSERT_EQ(Quillrun({"-q", "-i", Bundle("Alpha").string()}).status, 0);
    const fs::path bundle = Bundle("Beta");
    const int holder = open(home_.Applications().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    const std::string locked = "The applications folder " + home_.Applications().string() +
                               " stays locked by another call.";
    const struct {
        std::vector<std::string> args;
        std::string err;
        int status;
    } cases[] = {
        {{"-i", bundle.string()}, "err=Application install failed", 2},
        {{"-u", "com.example.Alpha"}, "err=Application uninstall failed", 2},
        {{"-l"}, "err=Application list build failed", 2},
        {{"-r", bundle.string()},
         "err=Session ended with error: Unable to install the application: " +
             home_.Applications().string() + " stays locked by another process",
         6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const RunResult result = Quillrun(c.args, {{"QUILLRUN_LOCK_WAIT", "0.3"}});
        EXPECT_EQ(result.status, c.status) << result.out;
        EXPECT_TRUE(HasLine(result.out, locked)) << result.out;
        EXPECT_EQ(qrtest::Lines(result.out).back(), c.err);
    }
    close(holder);
    ASSERT_EQ(home_.Entries().size(), 1u) << "nothing changed without the lock";
    EXPECT_TRUE(fs::exists(home_.Entries()[0] / "Alpha.app"));
}

}  // namespace
