// quillrun cut short, as an IDE's Stop button ends it: killed while -i, -u or -r works on a
// large bundle, it leaves a home on which every later call works, with the old state or the new
// one, never half of a bundle, and no staging folder once the next call has run.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <set>
#include <thread>

#include "app_fixture.h"

namespace {

namespace fs = std::filesystem;
using qrtest::Invocation;
using qrtest::QuillrunProcess;
using qrtest::RunResult;
using test_support::WriteFile;

constexpr int kFolders = 80;
constexpr int kFilesPerFolder = 75;
constexpr char kLargeId[] = "com.example.large";

enum class Step { kInstall, kReinstall, kUninstall, kRun };

struct Case {
    Step step;
    int signal_number;
};

std::string Name(const Case& c) {
    const char* steps[] = {"Install", "Reinstall", "Uninstall", "Run"};
    return std::string(steps[static_cast<int>(c.step)]) +
           (c.signal_number == SIGKILL ? "Sigkill" : "Sigterm");
}

std::string ParamName(const ::testing::TestParamInfo<Case>& info) {
    return Name(info.param);
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << Name(c);
}

// Polls more often than Eventually: the moment to catch lasts a few tens of milliseconds.
template <typename Condition>
bool SoonAfter(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

size_t FileCount(const fs::path& folder) {
    size_t count = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        count += it->is_regular_file() ? 1 : 0;
    }
    return count;
}

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        names.insert(it->path().filename().string());
    }
    return names;
}

// The bundle paths a quiet listing names, each with its identifier.
std::vector<std::pair<std::string, fs::path>> Listed(const std::string& out) {
    std::vector<std::pair<std::string, fs::path>> listed;
    const std::vector<std::string> lines = qrtest::Lines(out);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind("Bundle ID: ", 0) == 0 &&
            lines[i + 1].rfind("\tBundle path: ", 0) == 0) {
            listed.emplace_back(lines[i].substr(11), lines[i + 1].substr(14));
        }
    }
    return listed;
}

class QuillrunInterrupted : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        fs::create_directories(home_.Applications());
        large_ = qrtest::MakeRunAppBundle(sources_.path(), "Large", kLargeId);
        for (int folder = 0; folder < kFolders; ++folder) {
            for (int file = 0; file < kFilesPerFolder; ++file) {
                WriteFile(large_ / ("part" + std::to_string(folder)) / std::to_string(file),
                          std::string(2048, 'x'));
            }
        }
        large_files_ = FileCount(large_);
        other_ = qrtest::MakeRunAppBundle(sources_.path(), "Other", "com.example.other");
    }

    RunResult Quillrun(const std::vector<std::string>& args, qrtest::EnvChanges env = {}) {
        return qrtest::RunQuillrun(Invocation{args, std::move(env)}, home_.path());
    }

    // Where a call stages: the applications folder, and the SDK folder above it.
    std::set<std::string> Staging() const {
        std::set<std::string> found;
        for (const fs::path& folder : {home_.Applications(), home_.Applications().parent_path()}) {
            for (const std::string& name : Names(folder)) {
                if (name.front() == '.') {
                    found.insert((folder / name).string());
                }
            }
        }
        return found;
    }

    // True once the step has begun to change the folder: a name that was not there appeared,
    // or the entry being removed lost its Info.plist or its name.
    bool Begun(const std::set<std::string>& before, const fs::path& removed_entry) const {
        if (!removed_entry.empty()) {
            return !fs::exists(removed_entry / "Large.app/Info.plist");
        }
        for (const fs::path& folder : {home_.Applications(), home_.Applications().parent_path()}) {
            for (const std::string& name : Names(folder)) {
                if (!before.contains((folder / name).string())) {
                    return true;
                }
            }
        }
        return false;
    }

    std::set<std::string> Snapshot() const {
        std::set<std::string> names;
        for (const fs::path& folder : {home_.Applications(), home_.Applications().parent_path()}) {
            for (const std::string& name : Names(folder)) {
                names.insert((folder / name).string());
            }
        }
        return names;
    }

    // Every listed copy of the large bundle is whole; returns how many are listed.
    size_t CheckListing(const std::string& when) {
        SCOPED_TRACE(when);
        const RunResult listed = Quillrun({"-q", "-l"});
        EXPECT_EQ(listed.status, 0) << listed.out;
        size_t copies = 0;
        for (const auto& [identifier, path] : Listed(listed.out)) {
            if (identifier == kLargeId) {
                ++copies;
                EXPECT_EQ(FileCount(path), large_files_) << "half a bundle is listed: " << path;
            }
        }
        return copies;
    }

    qrtest::SimulatorHome home_;
    test_support::TempDir sources_{"quillrun-src"};
    fs::path large_;
    size_t large_files_ = 0;
    fs::path other_;
};

TEST_P(QuillrunInterrupted, LeavesTheOldOrTheNewStateAndAHomeThatWorks) {
    const Case c = GetParam();
    // Killed as soon as the change shows, and a little and a while into it.
    for (const int delay_ms : {0, 10, 40}) {
        SCOPED_TRACE("killed " + std::to_string(delay_ms) + " ms after the change began");
        const bool installed_before = c.step != Step::kInstall && c.step != Step::kRun;
        if (installed_before) {
            ASSERT_EQ(Quillrun({"-q", "-i", large_.string()}).status, 0);
        }
        fs::path removed_entry;
        if (c.step == Step::kUninstall) {
            ASSERT_EQ(home_.Entries().size(), 1u);
            removed_entry = home_.Entries()[0];
        }
        const std::vector<std::string> args =
            c.step == Step::kUninstall ? std::vector<std::string>{"-u", kLargeId}
            : c.step == Step::kRun     ? std::vector<std::string>{"-q", "-r", large_.string()}
                                       : std::vector<std::string>{"-q", "-i", large_.string()};
        const std::set<std::string> before = Snapshot();
        QuillrunProcess step(Invocation{args, {{"TEST_APP_EXIT", "0"}}}, home_.path());
        ASSERT_TRUE(SoonAfter([&] { return Begun(before, removed_entry); }))
            << "the step never began to change the folder";
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        kill(step.pid(), c.signal_number);
        const RunResult killed = step.Wait(std::chrono::seconds(30));
        ASSERT_NE(killed.status, -1) << "the killed call did not end";
        if (delay_ms == 0) {
            EXPECT_EQ(killed.status, 128 + c.signal_number) << "killed within the step";
        }

        const size_t copies = CheckListing("right after the kill");
        if (installed_before && c.step != Step::kUninstall) {
            EXPECT_GE(copies, 1u) << "the earlier version is gone and no new one is in place";
        }
        // Each of these holds the folder's lock: the first removes what the dead call left.
        const RunResult other = Quillrun({"-q", "-i", other_.string()});
        EXPECT_EQ(other.status, 0) << other.out;
        EXPECT_EQ(Staging(), std::set<std::string>{}) << "left after the next call";
        const RunResult run = Quillrun({"-q", "-r", other_.string()}, {{"TEST_APP_EXIT", "0"}});
        EXPECT_EQ(run.status, 0) << run.out;
        const RunResult removed = Quillrun({"-q", "-u", kLargeId});
        EXPECT_EQ(removed.status, 0) << removed.out;
        EXPECT_EQ(CheckListing("after the removal"), 0u);
        EXPECT_EQ(Quillrun({"-q", "-u", "com.example.other"}).status, 0);
        EXPECT_EQ(home_.Entries(), std::vector<fs::path>{});
        EXPECT_EQ(Staging(), std::set<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, QuillrunInterrupted,
    ::testing::Values(Case{Step::kInstall, SIGTERM}, Case{Step::kInstall, SIGKILL},
                      Case{Step::kReinstall, SIGTERM}, Case{Step::kReinstall, SIGKILL},
                      Case{Step::kUninstall, SIGTERM}, Case{Step::kUninstall, SIGKILL},
                      Case{Step::kRun, SIGTERM}, Case{Step::kRun, SIGKILL}),
    ParamName);

}  // namespace
