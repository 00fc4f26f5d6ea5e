// The framework's parts that need no runtime: bundles, installs, SDK folders, preferences, hooks
// and the application process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <plist/plist.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "app_bundle.h"
#include "app_process.h"
#include "sdk_roots.h"
#include "sim_home.h"
#include "start_hooks.h"
#include "support/ExecFailures.h"
#include "support/ProcStat.h"
#include "support/ProcessGroup.h"
#include "support/ScopedEnv.h"
#include "support/Wait.h"
#include "test_support.h"
#include "tree_copy.h"

namespace simfw {
namespace {

using simfw_test::MakeAppBundle;
using simfw_test::ReadFile;
using simfw_test::TempDir;
using simfw_test::WriteFile;
using simfw_test::XmlPlist;
namespace fs = std::filesystem;

// Builds a one-key dictionary with libplist and stores it in the binary format, making the parent
// folders first. It complements the XML files written through XmlPlist, so a reader can be tested
// against both encodings.
void WriteBinaryPlist(const fs::path& path, const std::string& key, const std::string& value) {
    plist_t dict = plist_new_dict();
    // The dictionary takes ownership of the string node, so freeing the dictionary at the end
    // releases both. Freeing the string separately would free it twice.
    plist_dict_set_item(dict, key.c_str(), plist_new_string(value.c_str()));
    char* data = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &data, &length);
    fs::create_directories(path.parent_path());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file. The data is therefore on disk before the buffer is freed and before a caller reads it.
    std::ofstream(path, std::ios::binary).write(data, length);
    plist_to_bin_free(data);
    plist_free(dict);
}

// ---- Bundles ----

TEST(FrameworkBundleTest, ReadsExecutableAndIdentifierFromXmlOrBinaryInfoPlist) {
    TempDir dir{"simfw"};
    fs::path xml = dir.path() / "Xml.app";
    WriteFile(xml / "Info.plist",
              XmlPlist({{"CFBundleExecutable", "Xml"}, {"CFBundleIdentifier", "com.example.xml"}}));
    fs::path binary = dir.path() / "Binary.app";
    // Only the executable is written here, no identifier. The last expectation of this test relies
    // on that: a missing identifier reads as an empty string and is not an error, unlike a missing
    // executable.
    WriteBinaryPlist(binary / "Info.plist", "CFBundleExecutable", "Bin");

    // The trailing slash is deliberate. As fs::path values "Xml.app/" and "Xml.app" differ,
    // because the first ends in an empty element, so the path comparison below holds only if the
    // reader drops the slash.
    auto from_xml = ReadAppBundle(xml.string() + "/");
    ASSERT_TRUE(from_xml) << from_xml.error();
    EXPECT_EQ(from_xml->path, xml);
    EXPECT_EQ(from_xml->executable, "Xml");
    EXPECT_EQ(from_xml->identifier, "com.example.xml");
    EXPECT_EQ(ExecutablePath(*from_xml), xml / "Xml");

    auto from_binary = ReadAppBundle(binary);
    ASSERT_TRUE(from_binary) << from_binary.error();
    EXPECT_EQ(from_binary->executable, "Bin");
    EXPECT_EQ(from_binary->identifier, "");
}

TEST(FrameworkBundleTest, RejectsFoldersThatAreNoUsableBundle) {
    TempDir dir{"simfw"};
    WriteFile(dir.path() / "NoExecutable.app/Info.plist",
              XmlPlist({{"CFBundleIdentifier", "com.example.a"}}));
    WriteFile(dir.path() / "Garbage.app/Info.plist", "not a plist");
    fs::create_directories(dir.path() / "NoPlist.app");
    // Each name stands for another failure: no folder, a folder without Info.plist, a plist
    // without an executable, and a file that does not parse. The error must contain the folder's
    // name in all four cases, so that a message can be traced to its bundle.
    for (const char* name : {"Missing.app", "NoPlist.app", "NoExecutable.app", "Garbage.app"}) {
        auto bundle = ReadAppBundle(dir.path() / name);
        EXPECT_FALSE(bundle) << name;
        EXPECT_NE(bundle.error().find(name), std::string::npos) << bundle.error();
    }
}

TEST(FrameworkBundleTest, RefusesExecutableNamesOutsideTheFlatBundle) {
    TempDir dir{"simfw"};
    // The four names cover an absolute path, a climb to a neighbouring bundle, a subfolder and a
    // trailing slash. The absolute one matters because joining a folder with "/bin/true" through
    // fs::path gives "/bin/true" and discards the folder.
    for (const char* name : {"/bin/true", "../Other.app/Other", "MacOS/App", "App/"}) {
        WriteFile(dir.path() / "App.app/Info.plist", XmlPlist({{"CFBundleExecutable", name}}));
        auto bundle = ReadAppBundle(dir.path() / "App.app");
        EXPECT_FALSE(bundle) << name;
        EXPECT_NE(bundle.error().find("outside the bundle folder"), std::string::npos)
            << bundle.error();
    }
}

// Whatever an Info.plist is, reading it ends at once: no link followed, no FIFO waited on, no
// endless or huge file read.
int ReadOddInfoPlists(const fs::path& dir) {
    alarm(30);  // a blocked read ends the child, and the test fails
    const fs::path target = dir / "Target.plist";
    WriteFile(target, XmlPlist({{"CFBundleExecutable", "App"}}));
    // Each maker puts one kind of odd object at the path it is given and tells whether that
    // worked. The first links to a perfectly valid plist, so the link itself is the only reason to
    // refuse it.
    const std::function<bool(const fs::path&)> makers[] = {
        [&](const fs::path& p) { return symlink(target.c_str(), p.c_str()) == 0; },
        [](const fs::path& p) { return mkfifo(p.c_str(), 0600) == 0; },
        [](const fs::path& p) { return symlink("/dev/zero", p.c_str()) == 0; },
        [](const fs::path& p) { return mkdir(p.c_str(), 0700) == 0; },
        [](const fs::path& p) {
            // A valid plist followed by 2 << 20, that is 2,097,152, spaces. Its content would
            // still parse, so only the size can be the ground for refusal.
            WriteFile(p, XmlPlist({{"CFBundleExecutable", "App"}}) + std::string(2 << 20, ' '));
            return true;
        },
    };
    int failed = 0;  // one bit per case
    for (size_t i = 0; i < std::size(makers); ++i) {
        const fs::path bundle = dir / ("Odd" + std::to_string(i) + ".app");
        fs::create_directories(bundle);
        // A maker that fails counts as a failed case too, so no case passes without its odd file
        // in place. Case 2, for example, sets 1 << 2 = 4. With five cases the mask is at most 31,
        // which fits an exit status.
        if (!makers[i](bundle / "Info.plist") || ReadAppBundle(bundle).ok()) {
            failed |= 1 << i;
        }
    }
    return failed;
}

TEST(FrameworkBundleTest, ReadsOnlyAnInfoPlistThatIsARegularFileOfPlausibleSize) {
    TempDir dir{"simfw"};
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The mask becomes the child's exit status, so 0 means that each odd file was refused. A read
    // that blocks ends in SIGALRM, which is no normal exit and fails the expectation as well.
    EXPECT_EXIT(_exit(ReadOddInfoPlists(dir.path())), ::testing::ExitedWithCode(0), "");
}

TEST(FrameworkBundleTest, ChecksThatTheExecutableCanRun) {
    TempDir dir{"simfw"};
    auto bundle = ReadAppBundle(MakeAppBundle(dir.path(), "Runs", "com.example.runs"));
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(CheckExecutable(*bundle));

    // Mode 0644 takes away the execute bits but leaves the file, which separates "not executable"
    // from the "missing" case below. The same bundle value is passed each time, so the check has
    // to look at the disk on each call.
    fs::permissions(ExecutablePath(*bundle), fs::perms(0644));
    auto not_executable = CheckExecutable(*bundle);
    EXPECT_FALSE(not_executable);
    EXPECT_NE(not_executable.error().find("not executable"), std::string::npos);

    fs::remove(ExecutablePath(*bundle));
    auto missing = CheckExecutable(*bundle);
    EXPECT_FALSE(missing);
    EXPECT_NE(missing.error().find("missing"), std::string::npos);
}

// 8-4-4-4-12 upper-case hexadecimal digits.
bool IsUpperCaseUuid(const std::string& text) {
    // 32 digits and 4 dashes make 36 characters. Checking the length first also rejects a text
    // that is a correct UUID with something appended.
    if (text.size() != 36) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        // The dash positions follow from the group lengths: 8, then 8 + 1 + 4 = 13, then 18 and
        // 23. A dash is required there and a digit everywhere else, so lower-case letters and
        // shifted dashes both fail.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        bool hex = (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F');
        if (dash ? text[i] != '-' : !hex) {
            return false;
        }
    }
    return true;
}

// Lists the direct children only, in no particular order, so callers compare the count or a single
// expected entry. The iterator throws when the folder does not exist.
std::vector<fs::path> EntriesOf(const fs::path& dir) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(dir)) {
        entries.push_back(entry.path());
    }
    return entries;
}

// An install as a session does it: the new copy first, then the earlier ones go.
Result<AppBundle> InstallReplacing(const AppBundle& bundle, const fs::path& apps) {
    // The list must be taken before the install. Taken afterwards it would contain the new copy,
    // which has the same identifier, and the removal would delete it too.
    const auto earlier = InstalledEntries(apps, bundle.identifier);
    auto installed = InstallBundle(bundle, apps);
    // When the install fails, the earlier copies stay, so the application remains installed. A
    // failed removal is recorded as a test failure, but the successful install is still returned.
    if (installed) {
        EXPECT_TRUE(fs::exists(installed->path)) << "the new copy is there before the removal";
        auto removed = RemoveEntries(earlier);
        EXPECT_TRUE(removed) << removed.error();
    }
    return installed;
}

TEST(FrameworkInstallTest, CopiesIntoANewUuidFolderAndReplacesCopiesWithTheSameIdentifier) {
    TempDir dir{"simfw"};
    fs::path apps = dir.path() / "sdk/Applications";
    auto first = ReadAppBundle(MakeAppBundle(dir.path() / "src", "First", "com.example.same"));
    auto other = ReadAppBundle(MakeAppBundle(dir.path() / "src", "Other", "com.example.other"));
    ASSERT_TRUE(first && other);
    WriteFile(first->path / "Resources.txt", "data");

    auto installed_first = InstallReplacing(*first, apps);
    auto installed_other = InstallReplacing(*other, apps);
    // The source changes after the first install, so the content read later tells the new copy
    // from the old one. The second install is then done in separate steps, which lets the test
    // look at the state between copying and removing.
    WriteFile(first->path / "Resources.txt", "changed");
    const auto earlier = InstalledEntries(apps, "com.example.same");
    auto installed_again = InstallBundle(*first, apps);
    ASSERT_TRUE(installed_first && installed_other && installed_again) << installed_first.error();
    // An entry is the UUID folder directly under Applications, not the .app inside it, hence the
    // parent path. Removing an entry thus also takes whatever else lies in that folder.
    EXPECT_EQ(earlier, std::vector<fs::path>{installed_first->path.parent_path()});
    EXPECT_TRUE(fs::exists(installed_first->path)) << "an install alone removes nothing";
    ASSERT_TRUE(RemoveEntries(earlier));

    const fs::path entry = installed_again->path.parent_path();
    EXPECT_TRUE(IsUpperCaseUuid(entry.filename().string())) << entry;
    EXPECT_EQ(entry.parent_path(), apps);
    EXPECT_EQ(installed_again->path.filename(), "First.app");
    EXPECT_EQ(fs::status(entry).permissions(), fs::perms(0755));
    EXPECT_EQ(ReadFile(installed_again->path / "Resources.txt"), "changed");
    EXPECT_TRUE(CheckExecutable(*installed_again));

    EXPECT_FALSE(fs::exists(installed_first->path.parent_path()));
    EXPECT_TRUE(fs::exists(installed_other->path));
    // Two entries remain, the new copy of First and the untouched Other. The folder above must
    // hold nothing but Applications, since staging folders could be left there as well.
    EXPECT_EQ(EntriesOf(apps).size(), 2u);
    EXPECT_EQ(EntriesOf(apps.parent_path()).size(), 1u) << "no staging folder is left behind";

    auto found = FindInstalledBundle(apps, "com.example.same");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, installed_again->path);
    // Identifiers are compared with regard to case, so a different spelling finds nothing.
    EXPECT_FALSE(FindInstalledBundle(apps, "com.example.SAME"));
}

// What a copy must reproduce of a tree: per relative path its type, permissions and content (as a
// hash, for readable failures) or link target.
std::map<fs::path, std::string> TreeOf(const fs::path& root) {
    std::map<fs::path, std::string> tree;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        // symlink_status describes the link itself, whereas status would describe its target and
        // hide that a copy had turned a link into a file.
        const fs::file_status status = item.symlink_status();
        std::string facts = std::to_string(static_cast<int>(status.type())) + " " +
                            std::to_string(static_cast<int>(status.permissions())) + " ";
        if (fs::is_symlink(status)) {
            facts += fs::read_symlink(item.path()).string();
        } else if (fs::is_regular_file(status)) {
            facts += std::to_string(std::hash<std::string>{}(ReadFile(item.path())));
        }
        // Keys are relative to the root, so trees in different places compare equal when their
        // contents match. The root's own permissions are not part of the map, and callers that
        // care compare them separately.
        tree[item.path().lexically_relative(root)] = facts;
    }
    return tree;
}

TEST(FrameworkInstallTest, EveryInstallIsAFreshCopyThatReplacesTheEarlierOne) {
    TempDir dir{"simfw"};
    fs::path apps = dir.path() / "sdk/Applications";
    auto bundle = ReadAppBundle(MakeAppBundle(dir.path() / "src", "App", "com.example.app"));
    ASSERT_TRUE(bundle);
    fs::create_directories(bundle->path / "Sub");
    // The link text is relative to Sub, where no App is made, so the link leads nowhere. The copy
    // must reproduce the text of the link and not try to follow it.
    fs::create_symlink("App", bundle->path / "Sub/link");
    WriteFile(bundle->path / "Sub/old", "x");

    struct Change {
        const char* name;
        std::function<void(const fs::path&)> apply;
    };
    // The changes build on each other, because they all act on the same source bundle. The
    // permissions case needs the file made by the case before it, and the link target case needs
    // the link made above, so their order matters.
    const Change changes[] = {
        {"first install", [](const fs::path&) {}},
        {"unchanged", [](const fs::path&) {}},
        {"content",
         [](const fs::path& b) { WriteFile(b / "Info.plist", ReadFile(b / "Info.plist") + " "); }},
        {"new file", [](const fs::path& b) { WriteFile(b / "Sub/new", "x"); }},
        {"permissions", [](const fs::path& b) { fs::permissions(b / "Sub/new", fs::perms(0600)); }},
        {"same size and time",
         [](const fs::path& b) {
             // One byte is replaced by another and the old modification time is put back. A copy
             // that skipped files by size and time would keep "x" here and fail the tree
             // comparison.
             const auto time = fs::last_write_time(b / "Sub/old");
             WriteFile(b / "Sub/old", "y");
             fs::last_write_time(b / "Sub/old", time);
         }},
        {"removed file", [](const fs::path& b) { fs::remove(b / "Sub/old"); }},
        {"link target",
         [](const fs::path& b) {
             fs::remove(b / "Sub/link");
             fs::create_symlink("Info.plist", b / "Sub/link");
         }},
    };
    fs::path previous;
    for (const auto& change : changes) {
        change.apply(bundle->path);
        auto installed = InstallReplacing(*bundle, apps);
        ASSERT_TRUE(installed) << change.name << ": " << installed.error();
        EXPECT_TRUE(IsUpperCaseUuid(installed->path.parent_path().filename().string()));
        // An unchanged bundle also gets a new folder: its path differs from the previous one and
        // the previous entry is gone. On the first round previous is empty, so the check for
        // removal does not apply.
        EXPECT_NE(installed->path, previous) << change.name;
        EXPECT_FALSE(!previous.empty() && fs::exists(previous.parent_path())) << change.name;
        EXPECT_EQ(TreeOf(installed->path), TreeOf(bundle->path)) << change.name;
        EXPECT_EQ(fs::status(installed->path).permissions(),
                  fs::status(bundle->path).permissions());
        EXPECT_EQ(EntriesOf(installed->path.parent_path()).size(), 1u) << change.name;
        EXPECT_EQ(EntriesOf(apps).size(), 1u) << change.name;
        EXPECT_EQ(EntriesOf(apps.parent_path()).size(), 1u) << "no staging folder is left behind";
        // This file is placed beside the bundle after the checks of this round. In the next round
        // the new entry must again hold a single item, which shows that data of the earlier
        // install is not carried over.
        WriteFile(installed->path.parent_path() / "Documents/data", "app data");
        previous = installed->path;
    }

    // The bundle is reached through a link to its folder. The identifier is the same, so this
    // install also replaces the last one, but the result must be a real folder with the full tree.
    fs::create_directory_symlink(bundle->path, dir.path() / "Linked.app");
    auto linked = ReadAppBundle(dir.path() / "Linked.app");
    ASSERT_TRUE(linked);
    auto installed = InstallReplacing(*linked, apps);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_FALSE(fs::is_symlink(installed->path)) << "a linked bundle is copied, not linked";
    EXPECT_EQ(TreeOf(installed->path), TreeOf(bundle->path));
}

TEST(FrameworkInstallTest, FailsWhenTheApplicationsFolderCannotBeMade) {
    TempDir dir{"simfw"};
    // A regular file stands where a parent folder would be needed, so creating the Applications
    // folder below it must fail.
    WriteFile(dir.path() / "file", "x");
    auto bundle = ReadAppBundle(MakeAppBundle(dir.path(), "App", "com.example.app"));
    ASSERT_TRUE(bundle);
    auto installed = InstallBundle(*bundle, dir.path() / "file/Applications");
    EXPECT_FALSE(installed);
    EXPECT_NE(installed.error().find("cannot create"), std::string::npos);
}

// A folder of the copy that cannot be made is the failure, with its own error: the copy does not
// go on into whatever stands there.
TEST(FrameworkInstallTest, ACopyFolderThatCannotBeMadeFailsWithItsOwnError) {
    TempDir dir{"simfw"};
    const fs::path source = MakeAppBundle(dir.path() / "src", "App", "com.example.app");
    WriteFile(dir.path() / "file", "x");
    fs::create_directories(dir.path() / "taken");
    struct Case {
        const char* name;
        fs::path target;
        std::errc error;
    };
    const Case cases[] = {
        {"the target exists", dir.path() / "taken", std::errc::file_exists},
        {"the target's parent is a file", dir.path() / "file/App.app", std::errc::not_a_directory},
    };
    for (const Case& c : cases) {
        fs::path failed;
        const std::error_code ec = CopyTree(source, c.target, &failed);
        EXPECT_TRUE(ec == c.error) << c.name << ": " << ec.message();
        // The reported path is the item of the source whose copy failed, not the target. The
        // target folder is the first thing to be made, so in both cases it is the root of the
        // source.
        EXPECT_EQ(failed, source) << c.name;
    }
    EXPECT_TRUE(fs::is_empty(dir.path() / "taken")) << "nothing is copied into a folder there";
}

// Copies being built and entries being removed lie under staging names: no scan takes them for
// an installed copy, and the holder of the folder's lock removes what dead calls left.
TEST(FrameworkInstallTest, StagingFoldersAreNoEntriesAndTheirLeftoversAreRemoved) {
    TempDir dir{"simfw"};
    const fs::path apps = dir.path() / "sdk/Applications";
    auto bundle = ReadAppBundle(MakeAppBundle(dir.path() / "src", "App", "com.example.app"));
    ASSERT_TRUE(bundle);
    auto installed = InstallBundle(*bundle, apps);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(EntriesOf(apps), std::vector<fs::path>{installed->path.parent_path()})
        << "nothing staged is left by a whole install";
    // This leftover is a complete copy with the identifier that is looked up below. Only the
    // staging name of its folder keeps it out of the result.
    const fs::path half_copy = apps / (std::string(simfw::kStagingPrefix) + "A") / "App.app";
    fs::create_directories(half_copy.parent_path());
    fs::copy(installed->path, half_copy, fs::copy_options::recursive);
    // The second leftover lies beside Applications, not in it. One call with the Applications
    // folder has to clear both places.
    const fs::path earlier_leftover = dir.path() / "sdk/.install-B";
    fs::create_directories(earlier_leftover / "App.app");

    const auto entries = InstalledEntries(apps, "com.example.app");
    EXPECT_EQ(entries, std::vector<fs::path>{installed->path.parent_path()});
    simfw::RemoveStagingLeftovers(apps);
    EXPECT_FALSE(fs::exists(half_copy.parent_path()));
    EXPECT_FALSE(fs::exists(earlier_leftover));
    ASSERT_TRUE(RemoveEntries(entries));
    EXPECT_TRUE(EntriesOf(apps).empty()) << "a removal leaves no staging folder";
}

// ---- SDK folders ----

TEST(FrameworkSdkRootsTest, ComparesVersionsNumberByNumber) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // The pairs are chosen so that comparing as text would go wrong: "6.10" sorts before "6.9" as
    // text, but 10 is greater than 9. "7.0" and "7" are equal because a missing number counts as
    // zero.
    const Case cases[] = {{"6.1", "7.0", -1},  {"10.0", "7.0", 1}, {"7.0", "7", 0},
                          {"7.0.1", "7.0", 1}, {"6.1", "6.1", 0},  {"6.10", "6.9", 1}};
    for (const auto& c : cases) {
        int order = CompareVersions(c.a, c.b);
        // Only the sign of the result is fixed, so it is reduced to -1, 0 or 1 first. A result of
        // 5 gives 1 - 0 = 1, and -5 gives 0 - 1 = -1.
        EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " vs " << c.b;
    }
}

TEST(FrameworkSdkRootsTest, FindsSdkFoldersWithAVersionOldestFirst) {
    TempDir dir{"simfw"};
    // The folders are written out of order, and a sort by text would put 10.0 first. The expected
    // order 6.1, 7.0, 10.0 comes out only when versions are compared as numbers.
    for (const char* version : {"7.0", "10.0", "6.1"}) {
        WriteFile(
            dir.path() / ("iPhoneSimulator" + std::string(version) + ".sdk/SDKSettings.plist"),
            XmlPlist({{"Version", version}}));
    }
    // This folder has a version in its name but none in its settings, and the next has a version
    // but the wrong name prefix. Both must be skipped, which leaves three of the five folders.
    WriteFile(dir.path() / "iPhoneSimulator5.0.sdk/SDKSettings.plist", XmlPlist({}));
    WriteFile(dir.path() / "iPhoneOS7.0.sdk/SDKSettings.plist", XmlPlist({{"Version", "7.0"}}));

    auto roots = FindSdkRoots(dir.path());
    ASSERT_EQ(roots.size(), 3u);
    EXPECT_EQ(roots[0].version, "6.1");
    EXPECT_EQ(roots[1].version, "7.0");
    EXPECT_EQ(roots[2].version, "10.0");
    EXPECT_EQ(roots[2].path, dir.path() / "iPhoneSimulator10.0.sdk");
    EXPECT_TRUE(FindSdkRoots(dir.path() / "missing").empty());
}

TEST(FrameworkSdkRootsTest, SdksFolderLiesBesideTheFrameworkFolders) {
    // From the library file the path goes up six levels: A, Versions, the framework folder,
    // PrivateFrameworks, Library and Developer. SDKs is then taken below Developer.
    EXPECT_EQ(SdksFolderOfLibrary("/X/Developer/Library/PrivateFrameworks/"
                                  "iPhoneSimulatorRemoteClient.framework/Versions/A/"
                                  "iPhoneSimulatorRemoteClient"),
              fs::path("/X/Developer/SDKs"));
}

// ---- Home, preferences, hooks ----

TEST(FrameworkHomeTest, UsesTheFixedHomeAndItsSimulatorFolders) {
    {
        // Each setting has a block of its own, so the first does not reach into the second case.
        const test_support::ScopedEnv fixed("CFFIXED_USER_HOME", "/tmp/fixed-home");
        auto home = HomeFolder();
        ASSERT_TRUE(home);
        EXPECT_EQ(*home, fs::path("/tmp/fixed-home"));
    }
    {
        // An empty value must not be taken as the home. The result then comes from another source,
        // and the test can only require that it is found and not empty, since its value depends on
        // the user who runs it.
        const test_support::ScopedEnv empty("CFFIXED_USER_HOME", "");
        auto database_home = HomeFolder();
        ASSERT_TRUE(database_home) << database_home.error();
        EXPECT_NE(*database_home, fs::path(""));
    }

    EXPECT_EQ(ApplicationsFolder("/h", "7.0"),
              fs::path("/h/Library/Application Support/iPhone Simulator/7.0/Applications"));
    EXPECT_EQ(SessionLogPath("/h", "U"), fs::path("/h/Library/Logs/iOS Simulator/U.log"));
}

TEST(FrameworkHomeTest, ReadsTheDevicePreferenceFromBinaryOrXmlPlists) {
    const fs::path file = "Library/Preferences/com.apple.iphonesimulator.plist";
    TempDir binary{"simfw"}, xml{"simfw"}, missing{"simfw"}, broken{"simfw"}, other{"simfw"};
    WriteBinaryPlist(binary.path() / file, "SimulateDevice", "iPhone (Retina 4-inch)");
    WriteFile(xml.path() / file, XmlPlist({{"SimulateDevice", "iPad"}}));
    WriteFile(broken.path() / file, "garbage");
    WriteFile(other.path() / file, XmlPlist({{"Other", "x"}}));

    // The same string is passed to all the calls and checked after the first four, so a message
    // from any of them would show. A missing file or key means no preference and no problem, while
    // a file that cannot be parsed gives no preference and a message.
    std::string problem;
    EXPECT_EQ(ReadSimulateDevice(binary.path(), &problem), "iPhone (Retina 4-inch)");
    EXPECT_EQ(ReadSimulateDevice(xml.path(), &problem), "iPad");
    EXPECT_EQ(ReadSimulateDevice(missing.path(), &problem), std::nullopt);
    EXPECT_EQ(ReadSimulateDevice(other.path(), &problem), std::nullopt);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(ReadSimulateDevice(broken.path(), &problem), std::nullopt);
    EXPECT_NE(problem, "");
}

TEST(FrameworkHooksTest, ParsesTheFailureDelayAndEndVariables) {
    // Two levels are told apart here: the result says whether the text was valid, and the optional
    // inside says whether a failure was asked for. An unset variable is valid and asks for none.
    auto unset = ParseFailStart(nullptr);
    ASSERT_TRUE(unset);
    EXPECT_FALSE(*unset);

    auto failure = ParseFailStart("5:Operation failed with underlying error 4294956467.");
    ASSERT_TRUE(failure && *failure);
    EXPECT_EQ((*failure)->code, 5);
    EXPECT_EQ((*failure)->description, "Operation failed with underlying error 4294956467.");
    // The text is split at the first colon only, so later colons belong to the description.
    // Negative codes are accepted.
    auto with_colons = ParseFailStart("-3:a:b");
    ASSERT_TRUE(with_colons && *with_colons);
    EXPECT_EQ((*with_colons)->code, -3);
    EXPECT_EQ((*with_colons)->description, "a:b");
    // These lack a colon, lack a number, have characters after the number, or give a number too
    // large for a 32-bit int. All must be errors and not be read as "no failure".
    for (const char* bad : {"", "5", "x:y", ":text", "5x:y", "99999999999:y"}) {
        EXPECT_FALSE(ParseFailStart(bad)) << bad;
    }

    EXPECT_EQ(*ParseStartDelay(nullptr), 0.0);
    EXPECT_EQ(*ParseStartDelay("0.25"), 0.25);
    // The whole text has to be a finite number that is not negative. Common number parsers accept
    // "inf" and "nan" and stop quietly at the "s" of "1s", so each of these needs a check of its
    // own.
    for (const char* bad : {"", "x", "1s", "-1", "inf", "nan"}) {
        EXPECT_FALSE(ParseStartDelay(bad)) << bad;
    }

    EXPECT_EQ(*ParseEndBeforeStart(nullptr), false);
    EXPECT_EQ(*ParseEndBeforeStart("0"), false);
    EXPECT_EQ(*ParseEndBeforeStart("1"), true);
    for (const char* bad : {"", "yes", "2", "1 "}) {
        EXPECT_FALSE(ParseEndBeforeStart(bad)) << bad;
    }
}

TEST(FrameworkEnvironmentTest, OverridesReplaceOrAppend) {
    // The array holds pointers into these strings, so they have to outlive the call. It ends with
    // a null pointer, as an environment block does. C's value contains a second equals sign to
    // show that the name ends at the first.
    std::string a = "A=1", b = "B=2", c = "C=x=y";
    char* base[] = {a.data(), b.data(), c.data(), nullptr};
    // B and C are replaced where they stand, and D, which the base lacks, goes to the end with its
    // empty value kept. A null base counts as an empty environment.
    EXPECT_EQ(MergedEnvironment(base, {"B=3", "D=", "C=z"}),
              (std::vector<std::string>{"A=1", "B=3", "C=z", "D="}));
    EXPECT_EQ(MergedEnvironment(nullptr, {"X=1"}), std::vector<std::string>{"X=1"});
}

// ---- Application process ----

using test_support::ProcessState;

// Polls until the process has been reaped, and returns false when it has not ended within the
// waiting time. The wait status is meaningful only after this has returned true.
bool WaitUntilReaped(AppProcess& app) {
    return test_support::Eventually([&] { return app.TryReap(); });
}

// Everything one launch needs: a temporary folder and a request whose report and log lie in it.
// Tests adjust the request before launching and read the report after the reap, when the app can
// no longer be writing it.
struct AppRun {
    TempDir dir{"simfw"};
    LaunchRequest request;

    explicit AppRun(bool stopped, std::vector<std::string> environment = {}) {
        request.executable = simfw_test::TestAppBinary();
        request.arguments = {"first", "second arg"};
        // The report variable is added after the caller's own, and the app gets this list as its
        // whole environment. The test that compares the reported environment depends on both the
        // order and the absence of anything else.
        environment.push_back("TEST_APP_REPORT=" + (dir.path() / "report").string());
        request.environment = environment;
        request.stdout_path = dir.path() / "out.log";
        request.stderr_path = dir.path() / "out.log";
        request.stop_at_first_instruction = stopped;
    }
    std::string Report() const { return ReadFile(dir.path() / "report"); }
};

TEST(FrameworkProcessTest, StopsAtItsFirstInstructionUntraced) {
    AppRun run(true, {"TEST_APP_EXIT=7", "ONLY=this"});
    const int callers = open("/dev/null", O_RDONLY);  // a descriptor without close-on-exec
    auto app = AppProcess::Launch(run.request);
    close(callers);
    ASSERT_TRUE(app) << app.error();
    AppProcess& process = **app;
    EXPECT_FALSE(process.ended_at_once());
    EXPECT_GT(process.pid(), 0);
    // The kernel shows an ordinary stop as "T" and a tracing stop as "t". A process can have only
    // one tracer, so a launcher that stayed attached would keep a debugger out.
    EXPECT_EQ(ProcessState(process.pid()), 'T') << "stopped, not in a tracing stop";
    EXPECT_EQ(test_support::TracerOf(process.pid()), 0) << "free for a debugger to attach";
    EXPECT_EQ(test_support::ExecutableOf(process.pid()),
              fs::canonical(simfw_test::TestAppBinary()).string())
        << "the app's own image is loaded";
    EXPECT_EQ(test_support::ReadProcStat(process.pid())->Group, process.pid())
        << "a group of its own, already while it waits";
    EXPECT_EQ(test_support::ReadProcStat(process.pid())->Session, process.pid())
        << "a session of its own";
    EXPECT_FALSE(fs::exists(run.dir.path() / "report")) << "no app code ran while stopped";

    // Nothing but this signal lets the stopped app go on, so the wait below would fail without it.
    // The exit code 7 and the report then prove that the app's own code ran after the stop.
    process.Signal(SIGCONT);
    ASSERT_TRUE(WaitUntilReaped(process));
    EXPECT_EQ(EndCodeOfWaitStatus(process.wait_status()), 7);
    EXPECT_EQ(process.end_descriptor(), -1);
    const std::string report = run.Report();
    EXPECT_EQ(
        simfw_test::ReportLines(report, "arg"),
        (std::vector<std::string>{simfw_test::TestAppBinary().string(), "first", "second arg"}));
    EXPECT_EQ(
        simfw_test::ReportLines(report, "env"),
        (std::vector<std::string>{"TEST_APP_EXIT=7", "ONLY=this",
                                  "TEST_APP_REPORT=" + (run.dir.path() / "report").string()}));
    EXPECT_EQ(ReadFile(run.dir.path() / "out.log"), "ready\n");
    EXPECT_EQ(simfw_test::ReportLines(report, "fd"), (std::vector<std::string>{"0", "1", "2"}))
        << "no other descriptor reaches the app";
}

// Exit status 0 when the app starts with no signal blocked or ignored, whatever its caller
// blocked or ignored, both when it waits stopped first and when it does not.
int LaunchAfterBlockingAndIgnoringSignals() {
    // Ignored signals and the signal mask both survive fork and execve. Unless the launch resets
    // them, the app would start with the settings made here.
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    int failed = 0;
    for (const bool stopped : {false, true}) {
        AppRun run(stopped);
        auto app = AppProcess::Launch(run.request);
        if (!app || (*app)->ended_at_once()) {
            return 2;
        }
        // A stopped app never ends by itself, so it has to be continued before the wait.
        if (stopped) {
            (*app)->Signal(SIGCONT);
        }
        const bool reaped = WaitUntilReaped(**app);
        const std::string report = run.Report();
        // Sixteen hexadecimal digits stand for 64 bits, one per signal, and all zeros means that
        // no signal is in the set.
        const std::vector<std::string> none{"0000000000000000"};
        if (!reaped || simfw_test::ReportLines(report, "blocked") != none ||
            simfw_test::ReportLines(report, "ignored") != none) {
            std::fprintf(stderr, "stopped=%d reaped=%d status=%d report:\n%s\n", stopped, reaped,
                         reaped ? (*app)->wait_status() : -1, report.c_str());
            // The two runs set different bits, 4 for the running and 8 for the stopped one, so a
            // status of 12 means that both failed. A launch that fails returns 2 at once.
            failed |= stopped ? 8 : 4;
        }
    }
    return failed;
}

TEST(FrameworkProcessTest, TheAppStartsWithNoSignalBlockedOrIgnored) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // This runs in a child process because the changed mask and ignored signals would otherwise
    // stay in effect for the tests that follow.
    EXPECT_EXIT(_exit(LaunchAfterBlockingAndIgnoringSignals()), ::testing::ExitedWithCode(0), "");
}

// The signals of 1 to NSIG - 1 that the calling thread blocks, by number.
std::vector<int> BlockedSignals() {
    sigset_t mask;
    // With a null new set the call changes nothing and only reads the current mask, whatever the
    // first argument is.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    std::vector<int> blocked;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&mask, signal_number) == 1) {
            blocked.push_back(signal_number);
        }
    }
    return blocked;
}

// Exit status 0 when a caller that blocks only SIGUSR1 blocks only SIGUSR1 again once each
// launch has returned, stopped and not: a mask left full would keep SIGTERM from ending it.
int CallersMaskAfterLaunches() {
    sigset_t only_usr1;
    sigemptyset(&only_usr1);
    sigaddset(&only_usr1, SIGUSR1);
    // SIG_SETMASK replaces the whole mask, so the starting point is exactly SIGUSR1, whatever the
    // test process had inherited.
    pthread_sigmask(SIG_SETMASK, &only_usr1, nullptr);
    const std::vector<int> expected{SIGUSR1};
    int failed = 0;
    for (const bool stopped : {false, true}) {
        AppRun run(stopped);
        auto app = AppProcess::Launch(run.request);
        // The mask is read straight after the launch and before its result is looked at, so that
        // nothing else can have altered it. It is compared a second time after the reap.
        const std::vector<int> after_launch = BlockedSignals();
        if (!app) {
            return 2;
        }
        if (stopped) {
            (*app)->Signal(SIGCONT);
        }
        const bool reaped = WaitUntilReaped(**app);
        if (!reaped || after_launch != expected || BlockedSignals() != expected) {
            std::fprintf(stderr, "stopped=%d reaped=%d signals blocked after the launch: %s\n",
                         stopped, reaped, ::testing::PrintToString(after_launch).c_str());
            failed |= stopped ? 8 : 4;
        }
    }
    return failed;
}

TEST(FrameworkProcessTest, TheCallersSignalMaskIsAsItWasAfterALaunch) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(CallersMaskAfterLaunches()), ::testing::ExitedWithCode(0), "");
}

TEST(FrameworkProcessTest, ReportsSignalsAndKillsWhatItStillOwns) {
    AppRun run(false, {"TEST_APP_WAIT=30"});
    pid_t pid;
    {
        auto app = AppProcess::Launch(run.request);
        ASSERT_TRUE(app) << app.error();
        pid = (*app)->pid();
        (*app)->Signal(SIGTERM);
        ASSERT_TRUE(WaitUntilReaped(**app));
        // An end by signal is reported as 128 plus the signal number, as shells do: SIGTERM is 15,
        // which gives 143.
        EXPECT_EQ(EndCodeOfWaitStatus((*app)->wait_status()), 128 + SIGTERM);
        (*app)->Signal(SIGKILL);  // reaped: sends nothing
    }
    {
        // This app is still waiting when its owner leaves the block, so the destructor has to both
        // kill and reap it.
        auto app = AppProcess::Launch(run.request);
        ASSERT_TRUE(app);
        pid = (*app)->pid();
    }
    // A child still running would give 0 and an unreaped one its id. Only -1 with ECHILD shows
    // that the process is no longer a child of this one.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "destroying the owner reaped the process";
    EXPECT_EQ(errno, ECHILD);
}

// The app's children ignore SIGTERM and wait two minutes: they end only because the app did.
TEST(FrameworkProcessTest, WhatTheAppForkedEndsWithIt) {
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        bool reap;  // else the owner lets go of the running app
        int end_signal;
    };
    const Case cases[] = {
        {"the app's own end", {"TEST_APP_CHILDREN=2"}, true, 0},
        {"SIGTERM to the group", {"TEST_APP_CHILDREN=2", "TEST_APP_WAIT=30"}, true, SIGTERM},
        {"its owner's end", {"TEST_APP_CHILDREN=2", "TEST_APP_WAIT=30"}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppRun run(false, c.environment);
        auto launched = AppProcess::Launch(run.request);
        ASSERT_TRUE(launched) << launched.error();
        // Ownership is moved out of the result so that the reset further down destroys the last
        // owner at a chosen moment.
        std::unique_ptr<AppProcess> app = std::move(*launched);
        // The children are counted right after this, so the test waits for the report first as the
        // sign that the app has got that far.
        ASSERT_TRUE(
            test_support::Eventually([&] { return fs::exists(run.dir.path() / "report"); }));
        // Not reaped yet, so the app's id still names its group.
        const test_support::PinnedGroupMembers children(app->pid());
        EXPECT_EQ(children.Count(), 2u);
        if (c.end_signal != 0) {
            app->SignalGroup(c.end_signal);
        }
        if (c.reap) {
            ASSERT_TRUE(WaitUntilReaped(*app));
        }
        // In the first two cases the app has already been reaped and the children must end because
        // of that. In the third this line destroys the owner of a running app. The check
        // afterwards polls, since killed processes take a moment to disappear.
        app.reset();
        EXPECT_TRUE(test_support::Eventually([&] { return children.Running() == 0; }));
    }
}

// Makes a system call fail in this process and its children, as on kernels or sandboxes without
// it (or without a flag of it).
bool DenySyscall(unsigned int number, unsigned int error) {
    // The filter loads the call's number and compares it. On a match it goes on to the next
    // statement, which returns the error; otherwise it skips one statement and allows the call.
    // All other calls thus work as before.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // An unprivileged process may install a filter only after giving up the right to gain
    // privileges, so the order of the two calls matters. The filter cannot be taken off again, so
    // this belongs in a death-test child.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Exit status 0 when a launch without a process descriptor fails and leaves no child behind.
int LaunchWithoutPidfd() {
    if (!DenySyscall(SYS_pidfd_open, ENOSYS)) {
        return 2;
    }
    AppRun run(true);  // a stopped child would never end by itself
    auto app = AppProcess::Launch(run.request);
    // Requires the failure to come from watching the process, so that a launch failing for some
    // other reason does not pass.
    if (app || app.error().find("cannot watch") == std::string::npos) {
        return 3;
    }
    // A child left running would give 0 and a dead one its id. Only -1 with ECHILD proves that the
    // failed launch both killed and reaped it.
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD ? 0 : 4;
}

TEST(FrameworkProcessTest, ALaunchThatCannotWatchTheProcessKillsAndReapsIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(LaunchWithoutPidfd()), ::testing::ExitedWithCode(0), "");
}

// Exit status 0 when the app gets exactly the three standard descriptors, its output in the log.
int LaunchAndCheckDescriptors() {
    AppRun run(false);
    auto app = AppProcess::Launch(run.request);
    if (!app || !WaitUntilReaped(**app)) {
        return 2;
    }
    if (simfw_test::ReportLines(run.Report(), "fd") != std::vector<std::string>{"0", "1", "2"}) {
        return 3;
    }
    return ReadFile(run.dir.path() / "out.log") == "ready\n" ? 0 : 4;
}

TEST(FrameworkProcessTest, TheAppGetsItsStandardDescriptorsAndNoOthers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each prepare changes the process that calls it for good. With descriptors 0 to 2 closed, the
    // next files opened get exactly those numbers, so the launch has to keep its own files and the
    // app's standard ones from colliding.
    const struct {
        const char* label;
        std::function<bool()> prepare;
    } cases[] = {
        {"kernel without close_range's close-on-exec flag",
         [] {
             (void)open("/dev/null", O_RDONLY);  // the caller's, without close-on-exec
             // EINVAL is what a kernel returns for a flag it does not know, so the call appears to
             // exist but cannot mark descriptors. The one opened above then has to be kept from
             // the app in some other way.
             return DenySyscall(SYS_close_range, EINVAL);
         }},
        {"caller with its standard descriptors closed",
         [] { return close(0) == 0 && close(1) == 0 && close(2) == 0; }},
        {"caller with standard input closed", [] { return close(0) == 0; }},
    };
    for (const auto& c : cases) {
        // The preparation runs within the exiting statement, so it affects only the child. Status
        // 1 means that it failed, which keeps it apart from the statuses 2 to 4 of the check
        // itself.
        EXPECT_EXIT(_exit(c.prepare() ? LaunchAndCheckDescriptors() : 1),
                    ::testing::ExitedWithCode(0), "")
            << c.label;
    }
}

// The execve fails: also a process that is to wait stopped ends before its start is reported.
TEST(FrameworkProcessTest, AProcessThatCannotRunEndsAtOnce) {
    for (const test_support::ExecFailure& program : test_support::ExecFailures()) {
        for (const bool stopped : {false, true}) {
            SCOPED_TRACE(std::string(program.label) + (stopped ? ", stopped" : ""));
            AppRun run(stopped);
            WriteFile(run.dir.path() / "not-a-program", program.content);
            // The execute bits are set so that a missing permission is not what makes the execve
            // fail.
            fs::permissions(run.dir.path() / "not-a-program", fs::perms(0755));
            run.request.executable = run.dir.path() / "not-a-program";
            auto app = AppProcess::Launch(run.request);
            // The launch itself counts as successful even though the program never ran. The
            // failure shows in the process object, which is already reaped and carries a reason
            // naming the file, so callers must look at ended_at_once before they wait or signal.
            ASSERT_TRUE(app) << app.error();
            EXPECT_TRUE((*app)->ended_at_once());
            EXPECT_TRUE((*app)->reaped());
            EXPECT_NE(
                (*app)->early_end_reason().find("not-a-program: " + std::string(program.reason)),
                std::string::npos)
                << (*app)->early_end_reason();
        }
    }
}

// In a death-test child: ends it with status 9 and a message naming what it awaited once the
// limit has passed, its children killed first. A launch that holds its caller (a child that
// shares its memory and stopped before its execve) then fails the test instead of hanging it.
void EndAfter(std::chrono::seconds limit, const char* awaited) {
    // The limit is kept by a thread of its own because the calling thread may be held inside the
    // launch. The thread is detached and outlives this function, so it takes its values by copy.
    std::thread([limit, awaited] {
        std::this_thread::sleep_for(limit);
        std::fprintf(stderr, "no %s within %lld s\n", awaited,
                     static_cast<long long>(limit.count()));
        for (const pid_t pid : posix::ListProcessIds()) {
            const std::optional<posix::ProcStat> stat = posix::ReadProcStat(pid);
            if (stat && stat->Parent == getpid()) {
                // SIGKILL also ends a stopped child, which would otherwise stay behind after this
                // process exits.
                kill(pid, SIGKILL);  // unreaped children of ours keep their ids
            }
        }
        _exit(9);
    }).detach();
}

// Exit status 0 when a child that may not be traced still waits stopped, untraced, and runs the
// app once continued.
int LaunchStoppedWithoutTracing() {
    // Set before the launch, which is the call that might not return. Its status 9 is different
    // from the statuses 2 to 6 used below.
    EndAfter(std::chrono::seconds(10), "return from the launch and end of the app");
    if (!DenySyscall(SYS_ptrace, EPERM)) {
        return 2;
    }
    AppRun run(true, {"TEST_APP_EXIT=7"});
    auto app = AppProcess::Launch(run.request);
    if (!app || (*app)->ended_at_once()) {
        return 3;
    }
    // The same state as after a launch with tracing: an ordinary stop and no tracer. Callers can
    // therefore continue the app with SIGCONT in either case.
    if (ProcessState((*app)->pid()) != 'T' || test_support::TracerOf((*app)->pid()) != 0) {
        return 4;
    }
    (*app)->Signal(SIGCONT);
    if (!WaitUntilReaped(**app) || EndCodeOfWaitStatus((*app)->wait_status()) != 7) {
        return 5;
    }
    // The three arguments are the program's path and the two set by AppRun. Their presence shows
    // that the app itself ran after the stop.
    return simfw_test::ReportLines(run.Report(), "arg").size() == 3 ? 0 : 6;
}

TEST(FrameworkProcessTest, WithoutTracingTheAppWaitsStoppedBeforeItsExecutable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(LaunchStoppedWithoutTracing()), ::testing::ExitedWithCode(0), "");
}

TEST(FrameworkProcessTest, FailsWhenTheOutputCannotBeOpened) {
    AppRun run(false);
    // The folder is missing, so the log cannot be created. Unlike a program that cannot run, this
    // makes the launch itself fail, with an error that names the file.
    run.request.stdout_path = run.dir.path() / "missing/out.log";
    auto app = AppProcess::Launch(run.request);
    EXPECT_FALSE(app);
    EXPECT_NE(app.error().find("missing/out.log"), std::string::npos);
}

}  // namespace
}  // namespace simfw
