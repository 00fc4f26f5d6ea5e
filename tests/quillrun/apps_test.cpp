// quillrun's installed-application scenarios end to end through the built program: install,
// list and uninstall in a home of the test's own, and the checks of a bundle about to run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "app_fixture.h"

namespace {

namespace fs = std::filesystem;
using qrtest::HasLine;
using qrtest::Invocation;
using qrtest::MakeRunAppBundle;
using qrtest::RunResult;
using qrtest::SimulatorHome;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

// Gives each test a temporary home and a separate folder for source bundles, and runs the built
// program against that home. The fixture does not create the applications folder: a test that
// needs it makes it, directly or through PlaceInstalled, and the test of the missing folder relies
// on its absence.
class QuillrunApps : public ::testing::Test {
  protected:
    RunResult Quillrun(const std::vector<std::string>& args,
                       std::map<std::string, std::optional<std::string>> env = {}) {
        // The home is looked up at each call, so a test that replaces home_ moves all its later
        // runs to the new one.
        return qrtest::RunQuillrun(Invocation{args, std::move(env)}, home_->path());
    }

    fs::path Alpha() { return MakeRunAppBundle(sources_.path(), "Alpha", "com.example.alpha"); }
    // Writes its Info.plist in the binary format while Alpha's stays XML, so a test that installs
    // both covers the two formats in one scan.
    fs::path Beta() {
        return MakeRunAppBundle(sources_.path(), "Beta", "com.example.beta", /*binary=*/true);
    }

    // A copy of `bundle` as installed in the entry folder `name`.
    fs::path PlaceInstalled(const fs::path& bundle, const std::string& name) {
        // Bypasses the program's own install, which picks a UUID for the entry. Here the test
        // picks the name, and with it the place of the entry in the scan order. The entry has to
        // exist before the copy, since fs::copy does not create missing parents.
        const fs::path entry = home_->Applications() / name;
        fs::create_directories(entry);
        fs::copy(bundle, entry / bundle.filename(), fs::copy_options::recursive);
        return entry;
    }

    // Held by pointer so that a test can put a home with another folder name in its place before
    // the first run.
    std::unique_ptr<SimulatorHome> home_ = std::make_unique<SimulatorHome>();
    TempDir sources_{"quillrun-src"};
};

// 36 upper-case hexadecimal digits and hyphens, 8-4-4-4-12.
bool IsUuidText(const std::string& text) {
    if (text.size() != 36) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 8+1+4 = 13, 18 and 23. Each
        // other position must hold a digit or A to F, so lower-case digits are refused.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        if (hyphen ? c != '-' : !(std::isdigit(c) || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// The listing of -q -l for these entry folders: the last entry first.
std::string QuietListing(std::vector<fs::path> entries,
                         const std::map<fs::path, std::string>& ids) {
    // Sorting through reverse iterators gives descending order: AAAA, MMMM, ZZZZ becomes ZZZZ,
    // MMMM, AAAA. The sort is needed because a directory iterator returns entries in no defined
    // order.
    std::sort(entries.rbegin(), entries.rend());
    std::string listing;
    for (const fs::path& entry : entries) {
        for (const auto& item : fs::directory_iterator(entry)) {
            // at() throws for a bundle name that the test did not list, so an unexpected bundle
            // fails the test instead of slipping into the expected text. An entry should hold a
            // single bundle, as the order of several within one entry would be undefined.
            listing += "Bundle ID: " + ids.at(item.path().filename()) +
                       "\n\tBundle path: " + item.path().string() + "\n";
        }
    }
    return listing;
}

TEST_F(QuillrunApps, InstallsListsReplacesAndUninstalls) {
    fs::create_directories(home_->Applications());
    const fs::path alpha = Alpha();
    // The link's target is relative, so the copied link points at the executable of the copy and
    // not back into the source bundle.
    fs::create_symlink("Alpha", alpha / "Link");
    RunResult installed = Quillrun({"-q", "-i", alpha.string()});
    ASSERT_EQ(installed.status, 0) << installed.out;
    ASSERT_EQ(home_->Entries().size(), 1u);
    const fs::path first_entry = home_->Entries()[0];
    EXPECT_TRUE(IsUuidText(first_entry.filename().string())) << first_entry;
    // The whole output is compared, so any additional line in quiet mode would fail here. The path
    // printed is that of the bundle inside the entry, not of the entry folder.
    EXPECT_EQ(installed.out,
              "Source bundle reachable.\nBundle to install: com.example.alpha\n"
              "Installed at: " +
                  first_entry.string() + "/Alpha.app\n");
    const fs::path copy = first_entry / "Alpha.app";
    EXPECT_EQ(ReadFile(copy / "Alpha"), ReadFile(alpha / "Alpha"));
    // Equal contents alone would not show that the copy can still be started; the execute
    // permission has to come along too.
    EXPECT_EQ(access((copy / "Alpha").c_str(), X_OK), 0);
    EXPECT_TRUE(fs::is_symlink(copy / "Link")) << "a link inside is copied as a link";

    ASSERT_EQ(Quillrun({"-q", "-i", Beta().string()}).status, 0);
    const std::map<fs::path, std::string> ids{{"Alpha.app", "com.example.alpha"},
                                              {"Beta.app", "com.example.beta"}};
    RunResult listed = Quillrun({"-q", "-l"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, QuietListing(home_->Entries(), ids)) << "binary and XML plists alike";
    listed = Quillrun({"-l"});
    EXPECT_EQ(listed.status, 0);
    for (const fs::path& entry : home_->Entries()) {
        EXPECT_TRUE(HasLine(listed.out, "Searching for app bundle in " + entry.string() + "..."));
        EXPECT_TRUE(HasLine(listed.out, "\t1 Bundles found for app in " + entry.string()));
    }

    // A second install of the same identifier replaces the first. The old entry is gone and there
    // are still two entries, so the new copy lives under a freshly chosen folder name rather than
    // in the old one.
    RunResult again = Quillrun({"-i", alpha.string()});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(
        HasLine(again.out, "Bundle with same ID: com.example.alpha, found at: " + copy.string()));
    EXPECT_TRUE(HasLine(again.out, "Uninstall previous bundle version OK."));
    EXPECT_FALSE(fs::exists(first_entry));
    ASSERT_EQ(home_->Entries().size(), 2u);

    // Finding nothing to remove counts as success, so the status alone proves little here; the
    // unchanged number of entries shows that Alpha was not matched.
    RunResult other_case = Quillrun({"-u", "com.example.ALPHA"});
    EXPECT_EQ(other_case.status, 0) << "an identifier installed nowhere";
    EXPECT_EQ(home_->Entries().size(), 2u) << "identifiers compare with letter case";
    RunResult removed = Quillrun({"-u", "com.example.alpha"});
    EXPECT_EQ(removed.status, 0) << removed.out;
    EXPECT_TRUE(HasLine(removed.out, "Uninstall OK."));
    ASSERT_EQ(home_->Entries().size(), 1u);
    EXPECT_TRUE(fs::exists(home_->Entries()[0] / "Beta.app"));
}

TEST_F(QuillrunApps, UninstallRemovesEveryCopyOfTheIdentifier) {
    const fs::path alpha = Alpha();
    // The fixed names set the scan order: 33333333 is visited first, then 22222222, then 11111111,
    // so the second copy must be reported before the first.
    const fs::path first = PlaceInstalled(alpha, "11111111-0000-0000-0000-000000000000");
    const fs::path second = PlaceInstalled(alpha, "22222222-0000-0000-0000-000000000000");
    const fs::path beta = PlaceInstalled(Beta(), "33333333-0000-0000-0000-000000000000");
    RunResult removed = Quillrun({"-u", "com.example.alpha"});
    EXPECT_EQ(removed.status, 0) << removed.out;
    for (const fs::path& entry : {second, first}) {  // last first
        EXPECT_NE(removed.out.find("Bundle with ID: com.example.alpha, found at: " +
                                   (entry / "Alpha.app").string() + "\nUninstall OK.\n"),
                  std::string::npos)
            << removed.out;
    }
    EXPECT_LT(removed.out.find(second.string()), removed.out.find(first.string()));
    // Comparing the entry folders themselves shows that the whole entries went, not just the
    // bundles within them, and that Beta's was left.
    EXPECT_EQ(home_->Entries(), std::vector<fs::path>{beta});
}

TEST_F(QuillrunApps, AnEntryWithoutBundleStopsTheListingOthersGoOnAndFail) {
    // The names place the empty entry between the two good ones. Scanning from the last name down
    // meets ZZZZ with Alpha, then the empty MMMM, then AAAA with Beta, so whether Beta is reached
    // tells if a scan stopped or went on.
    PlaceInstalled(Alpha(), "ZZZZ");
    const fs::path empty = home_->Applications() / "MMMM";
    fs::create_directories(empty);
    const fs::path beta = PlaceInstalled(Beta(), "AAAA");

    RunResult listed = Quillrun({"-l"});
    EXPECT_EQ(listed.status, 2);
    EXPECT_TRUE(HasLine(listed.out, "Bundle ID: com.example.alpha"));
    EXPECT_TRUE(HasLine(listed.out, "Unable to find app bundle at " + empty.string()));
    EXPECT_EQ(listed.out.find(beta.string()), std::string::npos) << "the scan stopped";
    EXPECT_TRUE(HasLine(listed.out, "err=Application list build failed"));

    // Beta lies beyond the empty entry, so its removal shows that an uninstall carries on past it.
    // The call still ends with status 2, because one entry could not be read.
    RunResult removed = Quillrun({"-u", "com.example.beta"});
    EXPECT_EQ(removed.status, 2);
    EXPECT_TRUE(HasLine(removed.out, "Uninstall OK."));
    EXPECT_FALSE(fs::exists(beta));
    EXPECT_TRUE(HasLine(removed.out, "err=Application uninstall failed"));

    // An install behaves like the uninstall: the new bundle is put in place and its path is
    // printed, yet the empty entry met while looking for earlier copies turns the final status
    // into a failure.
    RunResult installed =
        Quillrun({"-i", MakeRunAppBundle(sources_.path(), "Gamma", "g").string()});
    EXPECT_EQ(installed.status, 2);
    EXPECT_TRUE(HasLine(installed.out, "Unable to find any valid app bundle at " + empty.string()));
    EXPECT_NE(installed.out.find("Installed at: "), std::string::npos);
    EXPECT_TRUE(HasLine(installed.out, "err=Application install failed"));
}

// Many installed copies are read by more than one thread; what the scans print and change stays
// in the order of the entry folders, last first.
TEST_F(QuillrunApps, ManyEntriesAreScannedInOrder) {
    constexpr int kEntries = 150;
    std::map<fs::path, std::string> ids;
    for (int i = 0; i < kEntries; ++i) {
        char entry[40];
        // Multiplying by 7919 modulo 4099 scatters the names, so creation order differs from name
        // order: i = 0, 1, 2 give 0, 3820 (EEC) and 3541 (DD5). As 4099 is prime and does not
        // divide 7919, the 150 names are all different. Each takes 36 characters and a terminator,
        // which fits the buffer of 40.
        std::snprintf(entry, sizeof entry, "%08X-0000-0000-0000-000000000000", i * 7919 % 4099);
        const std::string name = "App" + std::to_string(i) + ".app";
        // 150 bundles share 50 identifiers, so each identifier has three copies; com.example.app7
        // belongs to App7, App57 and App107.
        ids[name] = "com.example.app" + std::to_string(i % 50);
        // The bundles hold nothing but an Info.plist with an identifier, which is all that listing
        // and uninstalling ask of them.
        WriteFile(home_->Applications() / entry / name / "Info.plist",
                  test_support::XmlPlist({{"CFBundleIdentifier", ids[name]}}));
    }
    RunResult listed = Quillrun({"-q", "-l"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, QuietListing(home_->Entries(), ids));

    RunResult removed = Quillrun({"-q", "-u", "com.example.app7"});
    EXPECT_EQ(removed.status, 0) << removed.out;
    // The three copies of com.example.app7 are gone, which leaves 147 entries.
    EXPECT_EQ(home_->Entries().size(), static_cast<size_t>(kEntries - 3));
    listed = Quillrun({"-q", "-l"});
    EXPECT_EQ(listed.out, QuietListing(home_->Entries(), ids));

    std::vector<fs::path> entries = home_->Entries();
    std::sort(entries.begin(), entries.end());
    // Of the 147 sorted entries the one at index 147 / 3 = 49 is emptied. It is made anew under
    // its old name, so it keeps its place in the scan.
    const fs::path emptied = entries[entries.size() / 3];
    fs::remove_all(emptied);
    fs::create_directories(emptied);
    listed = Quillrun({"-q", "-l"});
    EXPECT_EQ(listed.status, 2);
    // Scanning from the end reaches indexes 146 down to 50 before the emptied entry, so 97 bundles
    // are listed and nothing from index 48 down. A thread that has already read a later entry must
    // not let its result into the output.
    const std::vector<fs::path> after(entries.begin() + entries.size() / 3 + 1, entries.end());
    EXPECT_EQ(listed.out, QuietListing(after, ids) + "err=Application list build failed\n")
        << "the scan stops at the entry without a bundle";
}

TEST_F(QuillrunApps, NoApplicationsFolderFailsEachScenario) {
    const std::string alpha = Alpha().string();
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"-l"}, "err=Application list build failed"},
        {{"-u", "com.example.alpha"}, "err=Application uninstall failed"},
        {{"-i", alpha}, "err=Application install failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        RunResult result = Quillrun(c.args);
        EXPECT_EQ(result.status, 2);
        const std::vector<std::string> lines = qrtest::Lines(result.out);
        ASSERT_GE(lines.size(), 2u) << result.out;
        EXPECT_EQ(lines.back(), c.err);
        // The explanation comes directly before the closing err= line and names the folder in
        // full.
        EXPECT_EQ(lines[lines.size() - 2],
                  "The applications folder " + home_->Applications().string() + " does not exist.");
        // The same call with -q in front keeps the err= line, which callers read, and drops the
        // explanation.
        std::vector<std::string> quiet{"-q"};
        quiet.insert(quiet.end(), c.args.begin(), c.args.end());
        result = Quillrun(quiet);
        EXPECT_EQ(qrtest::Lines(result.out).back(), c.err);
        EXPECT_EQ(result.out.find("does not exist"), std::string::npos) << "not in quiet mode";
    }
    EXPECT_FALSE(fs::exists(home_->Applications())) << "the folder is not created";
}

TEST_F(QuillrunApps, PathsWithShellCharactersAreOnlyEverPaths) {
    // Holds command substitutions, backquotes, both kinds of quotes, a semicolon and an ampersand,
    // but no slash, so that it remains a single folder name. If a path were handed to a shell, one
    // of the touch commands could run and leave a file behind.
    const std::string nasty = "$(touch pwned1) `touch pwned2` 'q' \"d\"; touch pwned3 &";
    // The home is replaced before the first run, so the source bundle's path and the installed
    // copy's path both carry the text.
    home_ = std::make_unique<SimulatorHome>("quillrun " + nasty);
    const fs::path folder = sources_.path() / nasty;
    fs::create_directories(folder);
    const fs::path bundle = MakeRunAppBundle(folder, "Alpha", "com.example.alpha");
    fs::create_directories(home_->Applications());

    EXPECT_EQ(Quillrun({"-q", "-i", bundle.string()}).status, 0);
    RunResult listed = Quillrun({"-q", "-l"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.out.find(nasty), std::string::npos) << listed.out;
    RunResult run = Quillrun({"-r", bundle.string()}, {{"TEST_APP_EXIT", "0"}});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(HasLine(run.out, "Previous app process was killed"))
        << "its installed copy was found";
    EXPECT_EQ(Quillrun({"-q", "-u", "com.example.alpha"}).status, 0);
    EXPECT_TRUE(home_->Entries().empty());
    // A touch from a shell would create its file in that shell's working directory, so the likely
    // candidates are searched: the test's own folder, the two source folders and the home.
    for (const fs::path& where : {fs::current_path(), sources_.path(), folder, home_->path()}) {
        for (const char* name : {"pwned1", "pwned2", "pwned3"}) {
            EXPECT_FALSE(fs::exists(where / name)) << where / name;
        }
    }
}

// A line break in a path or identifier must not forge a protocol line for the caller.
TEST_F(QuillrunApps, ControlCharactersInIdentifiersAndPathsArePrintedEscaped) {
    // Printed raw, a path below this home would break after "quillrun" and go on with a line
    // starting "err=home", which a caller would take for a failure.
    home_ = std::make_unique<SimulatorHome>("quillrun\nerr=home");
    const std::string identifier = "com.example\nerr=id\t";
    const fs::path bundle = MakeRunAppBundle(sources_.path(), "Alpha", identifier);
    fs::create_directories(home_->Applications());
    // The order matters: the list and the uninstall work on what the install left behind, and the
    // uninstall passes the identifier with its real line break and tab.
    const std::vector<std::string> scenarios[] = {
        {"-i", bundle.string()}, {"-l"}, {"-u", identifier}};
    for (const auto& args : scenarios) {
        SCOPED_TRACE(args[0]);
        const RunResult result = Quillrun(args);
        EXPECT_EQ(result.status, 0) << result.out;
        for (const std::string& line : qrtest::Lines(result.out)) {
            // rfind with position 0 tests just the start of the line, so "err=" further along in
            // an escaped path is accepted.
            EXPECT_NE(line.rfind("err=", 0), 0u) << result.out;
        }
        if (args[0] == "-l") {
            // The listing shows the line break and the tab as a backslash followed by a letter,
            // keeping the identifier on one line.
            EXPECT_TRUE(HasLine(result.out, "Bundle ID: com.example\\nerr=id\\t")) << result.out;
        }
    }
    EXPECT_TRUE(home_->Entries().empty()) << "the identifier itself is matched unchanged";
}

TEST_F(QuillrunApps, RemovalTakesLinksAsLinks) {
    const fs::path outside = sources_.path() / "outside";
    WriteFile(outside / "keep.txt", "kept");
    const fs::path entry = PlaceInstalled(Alpha(), "ENTRY");
    // One link lies beside the bundle in the entry and one inside the bundle, so both levels of
    // the removal meet a link that leads outside.
    fs::create_directory_symlink(outside, entry / "folder-link");
    fs::create_symlink(outside / "keep.txt", entry / "Alpha.app" / "file-link");
    RunResult removed = Quillrun({"-u", "com.example.alpha"});
    EXPECT_EQ(removed.status, 0) << removed.out;
    // symlink_status does not follow links, so a link left dangling at this path would still count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
    // Had the removal descended through folder-link, this file would have been deleted with the
    // entry.
    EXPECT_EQ(ReadFile(outside / "keep.txt"), "kept");
}

TEST_F(QuillrunApps, AFailedCopyIsAFailureNamesTheFileAndLeavesNoEntry) {
    fs::create_directories(home_->Applications());
    const fs::path alpha = Alpha();
    // A device node: its contents are no part of a bundle.
    if (mknod((alpha / "device").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    RunResult installed = Quillrun({"-i", alpha.string()});
    EXPECT_EQ(installed.status, 2) << installed.out;
    const std::string prefix = "Unable to install app at " + home_->Applications().string() + "/";
    const std::vector<std::string> lines = qrtest::Lines(installed.out);
    // The last three lines are read from the end: where the install was tried, which file stopped
    // it, and the closing err= line.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3].substr(0, prefix.size()), prefix);
    // The entry's name is chosen by the program and cannot be predicted, so the fixed start of the
    // line and the form of the rest are checked apart.
    EXPECT_TRUE(IsUuidText(lines[lines.size() - 3].substr(prefix.size()))) << installed.out;
    EXPECT_EQ(lines[lines.size() - 2], "cannot copy the special file " +
                                           (alpha / "device").string() + ": " +
                                           std::strerror(ENOTSUP));
    EXPECT_EQ(lines.back(), "err=Application install failed");
    EXPECT_EQ(installed.out.find("Installed at:"), std::string::npos);
    // The entry was already under way when the device was met, so the failed install has to take
    // it away again.
    EXPECT_TRUE(home_->Entries().empty());
}

TEST_F(QuillrunApps, FifosAreMadeAnewSocketsAreLeftOutWithALogLine) {
    fs::create_directories(home_->Applications());
    const fs::path alpha = Alpha();
    ASSERT_EQ(mkfifo((alpha / "pipe").c_str(), 0640), 0);
    const fs::path socket_path = alpha / "socket";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less leaves room for the terminating zero that strcpy writes into sun_path.
    ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    RunResult installed = Quillrun({"-q", "-i", alpha.string()});
    // Closing the descriptor does not remove the socket's node from the bundle; it remains there
    // until the folder is deleted.
    close(listener);
    ASSERT_EQ(installed.status, 0) << installed.out;
    ASSERT_EQ(home_->Entries().size(), 1u);
    const fs::path copy = home_->Entries()[0] / "Alpha.app";
    // The mask can be read only by setting it, so it is set to 0 and put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat pipe_info {};
    ASSERT_EQ(lstat((copy / "pipe").c_str(), &pipe_info), 0);
    EXPECT_TRUE(S_ISFIFO(pipe_info.st_mode));
    // The new FIFO has the source's mode less what the mask takes away: 0640 stays 0640 under a
    // mask of 022 and becomes 0600 under 077.
    EXPECT_EQ(pipe_info.st_mode & 0777, 0640 & ~mask);
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy / "socket")));
    // Leaving out a socket does not fail the install, and the quiet run says nothing of it on its
    // output, so the log is where the omission shows.
    const std::string log = ReadFile(home_->path() / "Library/Logs/quillrun.log");
    EXPECT_NE(log.find("not copied, a socket: " + socket_path.string() + "\n"), std::string::npos)
        << log;
}

// A small tmpfs on `folder`, mounted in a mount namespace of this test process alone (each test
// runs in a process of its own), so that nothing outside the test sees it; unmounted at the end
// so that the test's folders can be removed.
class SmallFileSystem {
  public:
    SmallFileSystem(const fs::path& folder, const char* size, unsigned long flags = 0)
        : folder_(folder) {
        const std::string options = std::string("size=") + size;
        // The order matters. After unshare the new namespace may still share mount events with the
        // old one; making all mounts private recursively cuts that link, and only then is the
        // tmpfs mounted. The chain ends at the first step that fails, for example for lack of
        // privilege, and mounted_ stays false so that the test can skip.
        mounted_ = unshare(CLONE_NEWNS) == 0 &&
                   mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   mount("tmpfs", folder.c_str(), "tmpfs", flags, options.c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) {
            // A lazy unmount takes the tmpfs out of the folder tree even while something still has
            // a file open on it. As a local of the test, the object goes before the fixture's
            // folders are removed.
            umount2(folder_.c_str(), MNT_DETACH);
        }
    }
    bool Mounted() const { return mounted_; }

  private:
    fs::path folder_;
    bool mounted_ = false;
};

TEST_F(QuillrunApps, AFullFileSystemFailsTheInstallAndLeavesNoEntry) {
    fs::create_directories(home_->Applications());
    // The mount point must exist first, hence the folder made above. The bundle's source lies
    // outside the mount, so the 128k limit applies to the installed copy alone.
    const SmallFileSystem small(home_->Applications(), "128k");
    if (!small.Mounted()) {
        GTEST_SKIP() << "no mount namespace with a tmpfs here";
    }
    const fs::path alpha = Alpha();
    WriteFile(alpha / "Resources.bin", std::string(1 << 20, 'x'));  // more than the space left
    RunResult installed = Quillrun({"-i", alpha.string()});
    EXPECT_EQ(installed.status, 2) << installed.out;
    EXPECT_TRUE(HasLine(installed.out, "err=Application install failed")) << installed.out;
    EXPECT_NE(installed.out.find("Unable to install app at "), std::string::npos);
    EXPECT_TRUE(HasLine(installed.out, "cannot copy " + (alpha / "Resources.bin").string() + ": " +
                                           std::strerror(ENOSPC)))
        << installed.out;
    // The files copied before space ran out must be gone as well, along with their entry folder.
    EXPECT_TRUE(home_->Entries().empty());
}

// The run's copy is staged on the applications folder's own file system, and renamed from there.
TEST_F(QuillrunApps, EveryCallWorksWithTheApplicationsFolderOnAFileSystemOfItsOwn) {
    fs::create_directories(home_->Applications());
    // A rename cannot cross file systems. With the applications folder a mount of its own, a copy
    // staged elsewhere in the home could not be renamed into place and the run below would fail.
    const SmallFileSystem own(home_->Applications(), "64m");
    if (!own.Mounted()) {
        GTEST_SKIP() << "no mount namespace with a tmpfs here";
    }
    const fs::path alpha = Alpha();
    EXPECT_EQ(Quillrun({"-q", "-i", alpha.string()}).status, 0);
    const RunResult run = Quillrun({"-q", "-r", alpha.string()}, {{"TEST_APP_EXIT", "0"}});
    EXPECT_EQ(run.status, 0) << run.out;
    const RunResult listed = Quillrun({"-q", "-l"});
    EXPECT_EQ(listed.status, 0);
    // The bundle was installed once and then run, and it must still be listed after the run has
    // put its own copy in place.
    EXPECT_TRUE(HasLine(listed.out, "Bundle ID: com.example.alpha")) << listed.out;
    EXPECT_EQ(Quillrun({"-q", "-u", "com.example.alpha"}).status, 0);
    EXPECT_TRUE(home_->Entries().empty());
}

// The framework's own copy and folder say what the system said.
TEST_F(QuillrunApps, ARunsCopyOnAFullOrReadOnlyFileSystemFailsWithTheSystemsReason) {
    fs::create_directories(home_->Applications());
    const fs::path alpha = Alpha();
    WriteFile(alpha / "Resources.bin", std::string(1 << 20, 'x'));
    {
        const SmallFileSystem small(home_->Applications(), "128k");
        if (!small.Mounted()) {
            GTEST_SKIP() << "no mount namespace with a tmpfs here";
        }
        const RunResult run = Quillrun({"-r", alpha.string()});
        // A copy that fails within a run ends with status 6 and a session error, unlike the failed
        // install scenario, which ends with 2.
        EXPECT_EQ(run.status, 6) << run.out;
        // Only the start of the last line is compared here, since the reason that follows contains
        // paths; the system's text is looked for separately below.
        EXPECT_EQ(qrtest::Lines(run.out).back().rfind("err=Session ended with error: Unable to "
                                                      "install the application: ",
                                                      0),
                  0u)
            << run.out;
        EXPECT_NE(run.out.find(std::string(": ") + std::strerror(ENOSPC)), std::string::npos)
            << run.out;
        EXPECT_TRUE(home_->Entries().empty()) << "no entry, no staging folder left";
    }
    const fs::path library = home_->path() / "Library";
    // This has to wait until the block above has unmounted its tmpfs, because a folder that is
    // still a mount point cannot be removed. Library is then made anew without an applications
    // folder, which the next run has to create.
    fs::remove_all(library);
    fs::create_directories(library);
    // Mounted read-only over the empty Library, so creating the applications folder is the step
    // that fails, before any copying.
    const SmallFileSystem read_only(library, "1m", MS_RDONLY);
    // A requirement rather than a skip: the first mount of this test worked, so mounting is
    // possible here.
    ASSERT_TRUE(read_only.Mounted());
    const RunResult run = Quillrun({"-r", alpha.string()});
    EXPECT_EQ(run.status, 6) << run.out;
    EXPECT_EQ(qrtest::Lines(run.out).back(),
              "err=Session ended with error: Unable to install the application: cannot create " +
                  home_->Applications().string() + ": " + std::strerror(EROFS));
}

TEST_F(QuillrunApps, LongPathsWork) {
    fs::create_directories(home_->Applications());
    // With ".app" the name has 204 characters, under the usual limit of 255 for one path
    // component. It is the whole path that gets long.
    const std::string name(200, 'L');
    const fs::path bundle = MakeRunAppBundle(sources_.path(), name, "com.example.long");
    fs::path deep = bundle;
    for (char c : std::string("abcdef")) {
        // Six nested folders of 200 characters add 6 × 201 = 1206 characters with their
        // separators, on top of the bundle's own path.
        deep /= std::string(200, c);
    }
    WriteFile(deep / "file", "deep");
    ASSERT_EQ(Quillrun({"-q", "-i", bundle.string()}).status, 0);
    ASSERT_EQ(home_->Entries().size(), 1u);
    const fs::path copy = home_->Entries()[0] / (name + ".app");
    // Takes the part of the path below the source bundle and looks for the same file under the
    // installed copy.
    EXPECT_EQ(ReadFile(copy / fs::relative(deep, bundle) / "file"), "deep");
    RunResult listed = Quillrun({"-q", "-l"});
    EXPECT_EQ(listed.out, "Bundle ID: com.example.long\n\tBundle path: " + copy.string() + "\n");
    EXPECT_EQ(Quillrun({"-q", "-u", "com.example.long"}).status, 0);
    EXPECT_TRUE(home_->Entries().empty());
}

// The XML text in UTF-16, as a byte-order mark `mark` (empty: none) leads it; ASCII only.
std::string Utf16(const std::string& text, bool big_endian, const std::string& mark) {
    std::string out = mark;
    for (const char c : text) {
        // The braces build a string of two characters; in parentheses the values would be read as
        // a count and a character. For 'A' the bytes are 00 41 in big-endian order and 41 00 in
        // little-endian order.
        out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return out;
}

TEST_F(QuillrunApps, InfoPlistTextWithAByteOrderMarkOrInUtf16IsReadByQuillrunAndTheSimulator) {
    fs::create_directories(home_->Applications());
    const std::string xml = test_support::XmlPlist(
        {{"CFBundleExecutable", "Alpha"}, {"CFBundleIdentifier", "com.example.alpha"}});
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"UTF-8 with a mark", "\xEF\xBB\xBF" + xml},
        {"UTF-16 LE with a mark", Utf16(xml, false, "\xFF\xFE")},
        {"UTF-16 BE with a mark", Utf16(xml, true, "\xFE\xFF")},
        {"UTF-16 LE without a mark", Utf16(xml, false, "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path bundle = Alpha();
        // Replaces the plain UTF-8 file of a newly made bundle, so the cases differ in the
        // encoding of the same text and in nothing else.
        WriteFile(bundle / "Info.plist", c.bytes);
        RunResult installed = Quillrun({"-q", "-i", bundle.string()});
        EXPECT_EQ(installed.status, 0) << installed.out;
        RunResult listed = Quillrun({"-q", "-l"});
        EXPECT_NE(listed.out.find("Bundle ID: com.example.alpha\n"), std::string::npos)
            << listed.out;
        // The simulator reads the copy it installs: the app's own status ends the run.
        RunResult run = Quillrun({"-q", "-r", bundle.string()}, {{"TEST_APP_EXIT", "7"}});
        // Status 7 comes from the test app itself and differs from the 2 and 6 with which quillrun
        // reports failures in these tests, so it shows that the app was really started.
        EXPECT_EQ(run.status, 7) << run.out;
        // Uninstalling and deleting the source gives the next case an empty applications folder,
        // so its listing cannot show a copy left by this one.
        EXPECT_EQ(Quillrun({"-q", "-u", "com.example.alpha"}).status, 0);
        fs::remove_all(bundle);
    }
}

// An Info.plist that is a FIFO with a writer and a whole property list waiting in it is still
// refused, and what waits in it is left for its reader.
TEST_F(QuillrunApps, AnInfoPlistFifoWithDataWaitingIsRefusedAndLeftAlone) {
    const fs::path bundle = Alpha();
    const std::string plist = ReadFile(bundle / "Info.plist");
    fs::remove(bundle / "Info.plist");
    ASSERT_EQ(mkfifo((bundle / "Info.plist").c_str(), 0600), 0);
    // Opened for both reading and writing, the FIFO does not wait for another process, has a
    // writer during the run, and keeps its data after the write. Without blocking, the read at the
    // end fails if the data is gone instead of hanging the test.
    const int fifo = open((bundle / "Info.plist").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(write(fifo, plist.data(), plist.size()), static_cast<ssize_t>(plist.size()));

    RunResult result = Quillrun({"-r", bundle.string()});
    EXPECT_EQ(result.status, 2) << result.out;
    EXPECT_TRUE(HasLine(result.out,
                        (fs::canonical(bundle) / "Info.plist").string() + " is no regular file"))
        << result.out;
    // One byte longer than the property list, so a read of exactly its size shows that nothing was
    // taken and nothing added.
    std::string left(plist.size() + 1, '\0');
    EXPECT_EQ(read(fifo, left.data(), left.size()), static_cast<ssize_t>(plist.size()));
    close(fifo);
}

// The bundle services take text: such a path would fail only later, as a start that timed out.
// A surrogate's bytes are as much not UTF-8 as a lone byte.
TEST_F(QuillrunApps, ARunOfABundlePathThatIsNotUtf8IsRefused) {
    // The first name ends in a byte that opens a three-byte sequence with nothing to continue it.
    // The second has the right shape for three bytes but encodes U+D800, which UTF-8 does not
    // allow.
    for (const char* name : {"caf\xe9", "sur\xed\xa0\x80"}) {
        SCOPED_TRACE(name);
        const fs::path folder = sources_.path() / name;
        fs::create_directories(folder);
        const fs::path bundle = MakeRunAppBundle(folder, "Alpha", "com.example.alpha");
        // The app would end with 0 if it were started, so status 2 can come only from the refusal.
        const RunResult result = Quillrun({"-r", bundle.string()}, {{"TEST_APP_EXIT", "0"}});
        EXPECT_EQ(result.status, 2) << result.out;
        EXPECT_EQ(qrtest::Lines(result.out).back(),
                  "err=Application bundle path is not valid UTF-8.");
    }
}

TEST_F(QuillrunApps, BundleChecksBeforeARunEachEndWithTheirLineAndStatus2) {
    using Arrange = std::function<void(const fs::path& bundle)>;
    // Returns a function that writes these strings as the bundle's Info.plist. It captures them by
    // value because it is called later, in the loop, when the parameter no longer exists.
    auto plist = [](std::map<std::string, std::string> strings) {
        return [strings](const fs::path& bundle) {
            WriteFile(bundle / "Info.plist", test_support::XmlPlist(strings));
        };
    };
    const char* no_executable =
        "Unable to extract application bundle executable info. Please check Info.plist "
        "CFBundleExecutable key.";
    // Where Info.plist is refused, the line after says why: the file's path and this.
    const struct {
        const char* name;
        Arrange arrange;
        std::string line;
        // Empty means that the output ends with `line` itself; otherwise one more line follows it.
        std::string why = "";
    } cases[] = {
        {"missing", [](const fs::path& b) { fs::remove_all(b); },
         "err=Can't get full path to application bundle: No such file or directory"},
        {"a file",
         [](const fs::path& b) {
             // The path still exists, so resolving it succeeds and the failure comes one check
             // later, at the missing Info.plist.
             fs::remove_all(b);
             WriteFile(b, "file");
         },
         "err=Application bundle should have Info.plist inside."},
        {"no Info.plist", [](const fs::path& b) { fs::remove(b / "Info.plist"); },
         "err=Application bundle should have Info.plist inside."},
        {"Resources", [](const fs::path& b) { fs::create_directory(b / "Resources"); },
         "err=Application bundle internal layout is invalid (Resources subfolder not allowed), "
         "installation cancelled."},
        {"Contents", [](const fs::path& b) { fs::create_directory(b / "Contents"); },
         "err=Application bundle internal layout is invalid (Contents subfolder not allowed), "
         "installation cancelled."},
        {"both",
         [](const fs::path& b) {
             // With both folders present the message names Resources, which fixes which of the two
             // is reported.
             fs::create_directory(b / "Contents");
             fs::create_directory(b / "Resources");
         },
         "err=Application bundle internal layout is invalid (Resources subfolder not allowed), "
         "installation cancelled."},
        {"no executable key", plist({{"CFBundleIdentifier", "com.example.alpha"}}), no_executable},
        {"executable outside the bundle",
         plist({{"CFBundleIdentifier", "com.example.alpha"}, {"CFBundleExecutable", "../Alpha"}}),
         no_executable},
        {"Info.plist is a link",
         [](const fs::path& b) {
             // The file behind the link is a complete property list, so the link itself is the
             // sole ground for refusal.
             fs::rename(b / "Info.plist", b / "Real.plist");
             fs::create_symlink("Real.plist", b / "Info.plist");
         },
         no_executable, " is a symbolic link, which is not followed"},
        {"Info.plist is a FIFO",
         [](const fs::path& b) {
             // Nothing ever opens this FIFO for writing, so a plain blocking open of it for
             // reading would hang instead of reaching the expected lines.
             fs::remove(b / "Info.plist");
             mkfifo((b / "Info.plist").c_str(), 0600);
         },
         no_executable, " is no regular file"},
        {"Info.plist too large",
         plist({{"CFBundleIdentifier", "com.example.alpha"},
                {"CFBundleExecutable", "Alpha"},
                {"Padding", std::string(5 << 20, 'p')}}),
         no_executable, " is larger than 1048576 bytes"},
        {"executable missing", [](const fs::path& b) { fs::remove(b / "Alpha"); },
         "Application executable specified in bundle Info.plist CFBundleExecutable key is not "
         "reachable"},
        {"not executable", [](const fs::path& b) { fs::permissions(b / "Alpha", fs::perms(0644)); },
         "Application bundle executable should have executable permissions."},
        {"no identifier", plist({{"CFBundleExecutable", "Alpha"}}), "Can't extract bundle ID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case alters its bundle, some beyond use, so each starts from a new one and deletes
        // it at the end.
        const fs::path bundle = Alpha();
        c.arrange(bundle);
        RunResult result = Quillrun({"-r", bundle.string()});
        EXPECT_EQ(result.status, 2) << result.out;
        std::vector<std::string> lines = qrtest::Lines(result.out);
        if (!c.why.empty()) {
            ASSERT_GE(lines.size(), 2u) << result.out;
            // canonical() needs an existing path. The cases with a reason all leave the bundle
            // folder in place; the one that removes it has none and does not come here.
            EXPECT_EQ(lines.back(), (fs::canonical(bundle) / "Info.plist").string() + c.why);
            // Once the reason is taken off, the check below finds the expected line last in both
            // kinds of case.
            lines.pop_back();
        }
        EXPECT_EQ(lines.back(), c.line) << result.out;
        fs::remove_all(bundle);
    }
    // The last case of the table again, now with -q: the line about the identifier disappears and
    // the status alone tells of the failure.
    const fs::path bundle = Alpha();
    plist({{"CFBundleExecutable", "Alpha"}})(bundle);
    RunResult quiet = Quillrun({"-q", "-r", bundle.string()});
    EXPECT_EQ(quiet.status, 2);
    EXPECT_EQ(quiet.out, "") << "no identifier in quiet mode: no line at all";
}

}  // namespace
