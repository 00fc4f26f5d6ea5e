// The quillrun program run as a calling program runs it: usage, option checks, discovery of Xcode
// and the framework in stand-in roots made here, the hand-over to sibling tools, SDK choice and
// the log file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quillrun_process.h"
#include "support/AppBundle.h"
#include "support/Files.h"
#include "support/PinnedProcess.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace {

namespace fs = std::filesystem;
using qrtest::Invocation;
using qrtest::RunResult;
using test_support::ReadFile;
using test_support::WriteFile;

// Compared byte for byte by the usage tests, so the tabs between columns, the space after "5.0"
// and the blank last line are part of the contract.
const std::string kUsageBody =
    "iOS Simulator tool.\n"
    "\n"
    "  -f, --family DEVICE\t\tDevice family to simulate - iphone (1, default) or ipad (2).\n"
    "  -r, --run BUNDLE_PATH\t\tRun (debug) app specified by path.\n"
    "  -h, --help\t\t\tprints usage information\n"
    "  -d, --debug\t\t\tRun app in Simulator and wait for debugger attach\n"
    "  -l, --list\t\t\tlist apps currently installed on Simulator - bundle paths and IDs\n"
    "  -i, --install BUNDLE_PATH\tinstall application on Simulator\n"
    "  -u, --uninstall BUNDLE_ID\tuninstall application on Simulator by bundle ID\n"
    "  -q, --quiet\t\t\tsilent mode for automated sessions\n"
    "  -x, --xcode MAJOR.MINOR\tExplicit XCode release setting, for example: 4.3 | 3.3 | 4.2 etc\n"
    "  -s, --sdk MAJOR.MINOR\t\tSimulated iOS release, for example: 5.0 \n"
    "  -t, --timeout SECS\t\tProgram startup timeout (default - waiting forever)\n"
    "  -a, --activate\t\tMove Simulator window to foreground (default - Simulator window left as "
    "is after launch)\n"
    "  -e, --retina INCHES\t\tSet Retina display for chosen device family (default - off), "
    "options: 3 or 4 inches if iphone, 3 or 4 for retina ipad\n"
    "  -o, --option APPOPTIONSTRING\tApplication option to pass\n"
    "  -p, --preset DEVICEUUID\tVirtual device preset to use (Xcode 6.x and higher only)\n"
    "  -v, --view\t\t\tView available virtual device presets (Xcode 6.x and higher only)\n"
    "\n";

// The name is the last part of argv[0]: a run started as "/some/folder/qr-tool" must print "Usage:
// qr-tool OPTIONS". Tests that set no argv0 expect "quillrun".
std::string Usage(const std::string& name) {
    return "Usage: " + name + " OPTIONS <optional arguments to pass depending on scenario>\n" +
           kUsageBody;
}

const std::string kDefaultDeveloperDir = "/Applications/Xcode.app/Contents/Developer";
// Appended to a developer folder by plain string joining, so it starts with a slash and the folder
// must not end in one.
const std::string kFrameworkInDeveloperDir =
    "/Platforms/iPhoneSimulator.platform/Developer/Library/PrivateFrameworks/"
    "iPhoneSimulatorRemoteClient.framework/Versions/A/iPhoneSimulatorRemoteClient";
// The presence of this file decides the hand-over once no framework is found: with it the sibling
// is quillrun51, without it quillrun6x.
const std::string kXcode51ClientInDeveloperDir =
    "/Platforms/iPhoneSimulator.platform/Developer/Library/PrivateFrameworks/"
    "DVTiPhoneSimulatorRemoteClient.framework/DVTiPhoneSimulatorRemoteClient";
// The two fixed places tried when the selected Xcode lacks the framework. They are written as
// quillrun prints them, without the root folder in front; the loader's own message carries the
// rooted path instead.
const std::string kLocation1 = kDefaultDeveloperDir + kFrameworkInDeveloperDir;
const std::string kLocation2 = "/Developer" + kFrameworkInDeveloperDir;

// Printed when the selection library gives no folder, whether it is missing or fails. xcode-select
// is asked next.
const std::string kNoSelectedPath =
    "warn=Can't get Xcode selected installation path. Please check Xcode selected install path "
    "with xcode-select tool.\n";
// Follows kNoSelectedPath when xcode-select is missing too or prints nothing but white space.
const std::string kDefaultPath =
    "warn=Can't get Xcode selected installation path. Please check Xcode installation on your "
    "Mac. Will use default path /Applications/XCode.app...\n";
// Also expected after kDefaultPath: the line appears when the framework is found under the folder
// in use, even if that folder is the default one and nobody selected it.
const std::string kChosenBySelect = "warn=Xcode chosen by xcode-select path.\n";
const std::string kNotOnSelected =
    "warn=Can't find iPhoneSimulator on Xcode selected path. Please check Xcode selected install "
    "path with xcode-select tool.\n";
const std::string kNoRelease = "warn=XCode release was not chosen, will use latest found\n";
const std::string kBadRelease =
    "warn=XCode release was not specified correctly (older or new) or chosen variant is not "
    "installed, will use latest found\n";
const std::string kNoTimeout =
    "warn=Program startup timeout was not specified, will wait forever until program started\n";
const std::string kDefaultSdk =
    "warn=Simulator SDK release (equal to iOS version to simulate) was not chosen, will use "
    "default: 7.0.\n";
// Unlike kDefaultSdk, which -q silences, this line is expected in quiet mode as well.
const std::string kSdkNotFound = "warn=SDK not found, using default 7.0\n";
const std::string kInvalidForXcode = "err=Invalid option for selected Xcode version\n";
const std::string kRestarting = "warn=Looks like Xcode 5.1 or higher installed, restarting...\n";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The size check comes first because the subtraction is unsigned: with a text shorter than the
// tail it would wrap round to a huge offset and compare() would throw.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string LogOf(const fs::path& home) {
    return ReadFile(home / "Library/Logs/quillrun.log");
}

// A stand-in root of the test's own; Xcode pieces are added as a case needs them. The framework
// is the bundled one, reached through a link to its Platforms folder.
class XcodeRoot {
  public:
    // The home lies beside the root, not inside it, so a test can look at what quillrun wrote
    // there without meeting the Xcode pieces.
    fs::path home() const { return FDir / "home"; }
    fs::path path() const { return FDir / "root"; }

    // developer_dir is absolute, such as "/Developer", so it is joined as a string; the path
    // operator / would drop the root and point at the real system folder. Just the parent is
    // created, since the link itself must not exist yet. Several developer folders can be linked
    // in one root.
    void LinkBundledPlatforms(const std::string& developer_dir) {
        const fs::path platforms = path().string() + developer_dir + "/Platforms";
        fs::create_directories(platforms.parent_path());
        fs::create_directory_symlink(
            qrtest::BundledSysroot() / "Applications/Xcode.app/Contents/Developer/Platforms",
            platforms);
    }
    // A framework file that does not load.
    void PutBrokenFramework(const std::string& developer_dir) {
        // The 13 bytes of text are too few for a library header, which gives the loader message
        // "file too short" that a test below looks for. The file exists, so discovery picks it and
        // the failure comes at loading.
        WriteFile(path().string() + developer_dir + kFrameworkInDeveloperDir, "not a library");
    }
    void PutXcode51Client(const std::string& developer_dir) {
        // An empty file is enough, because the hand-over tests need it to be found and never
        // loaded.
        WriteFile(path().string() + developer_dir + kXcode51ClientInDeveloperDir, "");
    }
    // xcode-select prints `output` and leaves a mark that it ran.
    void PutXcodeSelect(const std::string& output) {
        // The output sits between single quotes in the script, so it must not contain one itself.
        // Printing through '%s' adds no line end and leaves percent signs and backslashes alone,
        // so a case decides the exact white space. The mark is never removed, so it tells whether
        // any run in this root called the script.
        PutScript("usr/bin/xcode-select", "touch '" + (FDir / "xcode-select-ran").string() +
                                              "'\nprintf '%s' '" + output + "'\n");
    }
    bool XcodeSelectRan() const { return fs::exists(FDir / "xcode-select-ran"); }
    // The selection library names FAKE_XCSELECT_PATH, or fails without it.
    void PutSelectionLibrary() {
        // The unquoted FAKE_XCSELECT_PATH is a C++ name for the library file the link leads to;
        // the quoted one that tests put in the environment is the folder this library answers
        // with. Leaving the variable out makes it fail.
        fs::create_directories(path() / "usr/lib");
        fs::create_symlink(FAKE_XCSELECT_PATH, path() / "usr/lib/libxcselect.dylib");
    }
    // The path must be relative, as an absolute one would replace the root in the join. The file
    // is written without relying on its mode, so the execute permission is added afterwards;
    // without it the script could not be started.
    void PutScript(const std::string& relative, const std::string& body) {
        const fs::path file = path() / relative;
        WriteFile(file, "#!/bin/sh\n" + body);
        fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
    }

    // Takes its own copy of the invocation, so the added root variable does not reach the caller.
    // A test may therefore replace env between runs, as the hand-over test does, and still get
    // this root each time.
    RunResult Run(Invocation invocation) const {
        invocation.env.emplace("QUILLRUN_SYSROOT", path().string());
        return qrtest::RunQuillrun(invocation, home());
    }

  private:
    test_support::TempDir FDir{"quillrun-root"};
};

// ---- Usage and option checks ----

TEST(QuillrunUsage, TextByteForByteWithStatus) {
    test_support::TempDir home{"quillrun-home"};
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Help wins with status 0 even when an unknown option follows it, as in "-q --help -z". The
    // other cases are mistakes and give 2: no options, a missing argument, an unknown option, or a
    // stray word such as "b.app" after the one that -r takes.
    const Case cases[] = {
        {{}, 2},
        {{"-h"}, 0},
        {{"-q", "--help", "-z"}, 0},
        {{"-d", "-r"}, 2},  // missing argument
        {{"--sdk"}, 2},
        {{"-z"}, 2},
        {{"--bogus"}, 2},
        {{"bundle.app"}, 2},
        {{"-l", "bundle.app"}, 2},
        {{"-r", "a.app", "b.app", "-d"}, 2},
    };
    for (const Case& c : cases) {
        Invocation invocation(c.args);
        invocation.argv0 = "/some/folder/qr-tool";
        const RunResult result = qrtest::RunQuillrun(invocation, home.path());
        const std::string label = ::testing::PrintToString(c.args);
        EXPECT_EQ(result.status, c.status) << label;
        EXPECT_EQ(result.out, Usage("qr-tool")) << label;
    }
    // The cases share one home, so this single check covers them together.
    EXPECT_FALSE(fs::exists(home / "Library")) << "nothing is logged before discovery";
}

// The complaint is looked for on standard error by the option's name alone, since the wording
// around it belongs to the parser. The log must still be empty after both runs.
TEST(QuillrunUsage, ParserComplaintsReachTheTerminalNotTheLog) {
    test_support::TempDir home{"quillrun-home"};
    const RunResult unknown = qrtest::RunQuillrun(Invocation({"-z"}), home.path());
    EXPECT_TRUE(Contains(unknown.err, "z")) << unknown.err;
    const RunResult missing = qrtest::RunQuillrun(Invocation({"--timeout"}), home.path());
    EXPECT_TRUE(Contains(missing.err, "timeout")) << missing.err;
    EXPECT_EQ(LogOf(home.path()), "");
}

TEST(QuillrunUsage, ConflictsAreRefusedAfterDiscoveryOthersGoOn) {
    test_support::TempDir home{"quillrun-home"};
    // Any two of list, install, uninstall and run shown here exclude each other, in either order
    // and in short or long form. Discovery lines come before the usage text in these runs, hence
    // the check of the end of the output alone.
    const std::vector<std::vector<std::string>> conflicts = {
        {"-l", "-r", "a.app"},
        {"-i", "a.app", "-l"},
        {"-u", "com.x", "-l"},
        {"-i", "a.app", "-u", "com.x"},
        {"-q", "--install=a.app", "--uninstall", "com.x"},
    };
    for (const auto& args : conflicts) {
        const RunResult result = qrtest::RunQuillrun(Invocation(args), home.path());
        EXPECT_EQ(result.status, 2) << ::testing::PrintToString(args);
        EXPECT_TRUE(EndsWith(result.out, Usage("quillrun"))) << result.out;
    }
    struct Case {
        std::vector<std::string> args;
        std::string last_line;
        int status;
    };
    // Combinations that are not conflicts go on to a later refusal. A lone -d passes the option
    // checks and then lacks a bundle, and -p, -x and -a do not alter that. With -v the run ends in
    // kInvalidForXcode, even when -r is given too.
    const Case allowed[] = {
        {{"-d"}, "err=Path to app bundle required.\n", 2},
        {{"-p", "ANY-UUID", "-x", "2.1", "-a", "-d"}, "err=Path to app bundle required.\n", 2},
        {{"-r", "a.app", "-v"}, kInvalidForXcode, 2},
        {{"-v", "-q"}, kInvalidForXcode, 2},
    };
    for (const Case& c : allowed) {
        const RunResult result = qrtest::RunQuillrun(Invocation(c.args), home.path());
        EXPECT_EQ(result.status, c.status) << ::testing::PrintToString(c.args);
        EXPECT_TRUE(EndsWith(result.out, c.last_line)) << result.out;
    }
}

TEST(QuillrunOptions, AppOptionsEchoedInOrderUpTo99) {
    test_support::TempDir home{"quillrun-home"};
    // Many tests add -v because it ends the run with status 2 after the timeout and SDK lines are
    // printed, so they can check those lines without an app bundle.
    Invocation invocation({"-v"});
    std::string expected;
    // Passes 100 values, numbered 0 to 99, with the short form for even and the long form for odd
    // numbers. Lines are expected for 0 to 98, which makes 99; value99 is one too many and must
    // not show up. Value 1 has spaces, quotes and $(x), so it proves that the text is echoed
    // unchanged.
    for (int i = 0; i < 100; ++i) {
        const std::string value = i == 1 ? "two words 'quoted' $(x)" : "value" + std::to_string(i);
        invocation.args.push_back(i % 2 ? "--option=" + value : "-o" + value);
        if (i < 99) {
            expected += "warn=argv[" + std::to_string(i) + "] = " + value + "\n";
        }
    }
    const RunResult result = qrtest::RunQuillrun(invocation, home.path());
    EXPECT_EQ(result.status, 2);
    // Other warnings come before the echo and an error after it, so the comparison starts at the
    // first echoed line and covers exactly the expected length. This also proves that no other
    // line comes between the echoed ones.
    const size_t first = result.out.find("warn=argv[");
    ASSERT_NE(first, std::string::npos) << result.out;
    EXPECT_EQ(result.out.substr(first, expected.size()), expected);
    EXPECT_FALSE(Contains(result.out, "value99"));

    // The same options in quiet mode: the echo is a warning and must vanish.
    invocation.args.push_back("-q");
    EXPECT_FALSE(Contains(qrtest::RunQuillrun(invocation, home.path()).out, "warn=argv"));
}

TEST(QuillrunOptions, StartupTimeoutFromOptionOrEnvironment) {
    test_support::TempDir home{"quillrun-home"};
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> env;
        bool warned;
    };
    // The option goes before the environment, so "0.5" is used although IOSTIMEOUT is "abc". A
    // negative number counts as not given: "-t -1" falls back to IOSTIMEOUT=3 without a warning,
    // but warns when nothing else is set. In the last case the warning is absent because of -q,
    // not because there is a timeout.
    const Case cases[] = {
        {{}, std::nullopt, true},
        {{"-t", "5"}, std::nullopt, false},
        {{"--timeout=0.5"}, "abc", false},
        {{"-t", "-1"}, std::nullopt, true},
        {{"-t", "-1"}, "3", false},
        {{}, "2.5", false},
        {{}, "abc", false},  // no number: timeout 0
        {{}, "-1", true},
        {{"-q"}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        Invocation invocation(c.args, {{"IOSTIMEOUT", c.env}});
        invocation.args.push_back("-v");
        const RunResult result = qrtest::RunQuillrun(invocation, home.path());
        EXPECT_EQ(Contains(result.out, kNoTimeout), c.warned)
            << ::testing::PrintToString(c.args) << " IOSTIMEOUT=" << c.env.value_or("(unset)");
        EXPECT_EQ(result.status, 2);
    }
}

// The device the simulator shows is what the run's app finds in SIMULATOR_DEVICE_NAME.
TEST(QuillrunOptions, FamilyAndRetinaValuesChooseTheSimulatedDevice) {
    // The bundle lives outside the home folders, since each case below gets a new home while the
    // bundle is built once.
    test_support::TempDir apps{"quillrun-apps"};
    WriteFile(apps / "device.sh", "#!/bin/sh\necho \"device=$SIMULATOR_DEVICE_NAME\"\n");
    fs::permissions(apps / "device.sh", fs::perms::owner_all, fs::perm_options::add);
    const fs::path bundle = test_support::MakeAppBundle(apps.path(), "Device", "com.example.device",
                                                        apps / "device.sh");
    struct Case {
        std::vector<std::string> args;
        std::string device;
    };
    // Values outside the known ones do not fail the run. Family 3 gives an iPhone, and a Retina
    // value of 5 or 0 leaves Retina off. A repeated option takes its last value, so "-e 3 --retina
    // 0" ends without Retina.
    const Case cases[] = {
        {{}, "iPhone"},
        {{"-f", "2"}, "iPad"},
        {{"--family=3"}, "iPhone"},
        {{"-f", "2", "-f", "ipad"}, "iPhone"},  // only the text "2" means iPad; the last one wins
        {{"-f", "2", "-e", "5"}, "iPad"},
        {{"-e", "3", "--retina", "0"}, "iPhone"},
        {{"-e", "3"}, "iPhone (Retina 3.5-inch)"},
        {{"--retina=4", "-f", "2"}, "iPad (Retina)"},
    };
    for (const Case& c : cases) {
        // A new home for each case keeps the simulator's log folder free of output from earlier
        // cases; otherwise the exact comparison at the end would see several device lines.
        test_support::TempDir home{"quillrun-home"};
        Invocation invocation(c.args);
        // These go after the case's own options. The timeout of 30 seconds keeps a failed start
        // from waiting forever.
        invocation.args.insert(invocation.args.end(), {"-t", "30", "-r", bundle.string()});
        const RunResult result = qrtest::RunQuillrun(invocation, home.path());
        const std::string label = ::testing::PrintToString(c.args);
        EXPECT_EQ(result.status, 0) << label << "\n" << result.out;
        // The expected warning follows from the device name: "iPad (Retina)" needs the Retina
        // line, plain "iPad" the other one.
        const bool retina = c.device.find("Retina") != std::string::npos;
        EXPECT_TRUE(Contains(result.out, retina ? "warn=Retina display option set.\n"
                                                : "warn=non-Retina display option set.\n"))
            << label;
        // The log's file name is not assumed: everything in the folder is joined and must be
        // exactly the one line the script prints.
        std::string app_output;
        for (const auto& log : fs::directory_iterator(home / "Library/Logs/iOS Simulator")) {
            app_output += ReadFile(log.path());
        }
        EXPECT_EQ(app_output, "device=" + c.device + "\n") << label;
    }
}

// ---- SDK choice with the bundled substitute ----

TEST(QuillrunSdk, OptionOrEnvironmentMatchedOrDefaultWithWarning) {
    test_support::TempDir home{"quillrun-home"};
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> iosrelease;
        std::string warning;  // empty: none of the two SDK lines
    };
    // The option goes before IOSRELEASE, so "7.0" is accepted although the environment asks for
    // 9.9. Releases are matched as text: "6.10" is not found, although as a number it would equal
    // 6.1.
    const Case cases[] = {
        {{}, std::nullopt, kDefaultSdk},
        {{"-s", "6.1"}, std::nullopt, ""},
        {{"--sdk=7.0"}, "9.9", ""},
        {{}, "6.1", ""},
        {{"-s", "9.9"}, std::nullopt, kSdkNotFound},
        {{"-q", "-s", "6.10"}, std::nullopt, kSdkNotFound},  // shown in quiet mode too
        {{"-q"}, "5.0", kSdkNotFound},
        {{"-q"}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        Invocation invocation(c.args, {{"IOSRELEASE", c.iosrelease}});
        invocation.args.push_back("-v");
        const RunResult result = qrtest::RunQuillrun(invocation, home.path());
        const std::string label = ::testing::PrintToString(c.args);
        EXPECT_EQ(result.status, 2) << label;
        // Both SDK lines are collected, not just the expected one, so a run that prints the wrong
        // line or both fails.
        std::string sdk_lines;
        for (const std::string& line : {kDefaultSdk, kSdkNotFound}) {
            if (Contains(result.out, line)) {
                sdk_lines += line;
            }
        }
        EXPECT_EQ(sdk_lines, c.warning) << label;
        // The SDK line must come directly before the final error, which fixes its place after the
        // timeout warning.
        EXPECT_TRUE(EndsWith(result.out, c.warning + kInvalidForXcode)) << result.out;
    }
}

// ---- Discovery of Xcode and the framework ----

TEST(QuillrunDiscovery, SelectionLibraryNamesTheFolderAndXcodeSelectStaysUnused) {
    XcodeRoot root;
    root.PutSelectionLibrary();
    root.PutXcodeSelect("/Elsewhere");
    root.LinkBundledPlatforms("/Xcodes/X4.app/Developer");
    const RunResult result =
        root.Run(Invocation({"-v"}, {{"FAKE_XCSELECT_PATH", "/Xcodes/X4.app/Developer"}}));
    // The whole output is compared, which fixes the order of the lines and shows that
    // kNoSelectedPath is not printed when the library answers.
    EXPECT_EQ(result.out, "Discovered Xcode path: /Xcodes/X4.app/Developer\n" + kChosenBySelect +
                              kNoTimeout + kDefaultSdk + kInvalidForXcode);
    EXPECT_EQ(result.status, 2);
    EXPECT_FALSE(root.XcodeSelectRan());
}

TEST(QuillrunDiscovery, XcodeSelectAnswersWhenTheLibraryCannot) {
    struct Case {
        bool library;          // the selection library is there (and fails)
        std::string answer;    // what xcode-select prints
        std::string expected;  // the lines up to the framework choice
    };
    // White space around the answer is cut off, so "\t /Xcodes/X5.app/Developer \n\n" gives the
    // bare folder. An answer of nothing but white space counts as none and leads to the default
    // folder.
    const Case cases[] = {
        {true, "\t /Xcodes/X5.app/Developer \n\n",
         kNoSelectedPath + "Discovered Xcode path: /Xcodes/X5.app/Developer\n" + kChosenBySelect},
        {false, "/Xcodes/X5.app/Developer\n",
         kNoSelectedPath + "Discovered Xcode path: /Xcodes/X5.app/Developer\n" + kChosenBySelect},
        {false, " \n\t\n", kNoSelectedPath + kDefaultPath + kChosenBySelect},
        {false, "", kNoSelectedPath + kDefaultPath + kChosenBySelect},
    };
    for (const Case& c : cases) {
        XcodeRoot root;
        if (c.library) {
            root.PutSelectionLibrary();
        }
        root.PutXcodeSelect(c.answer);
        // The framework is there under both folders, so each case finds it whichever folder is
        // used, and the expected lines differ just in how the folder was found.
        root.LinkBundledPlatforms("/Xcodes/X5.app/Developer");
        root.LinkBundledPlatforms(kDefaultDeveloperDir);
        // The timeout and a known SDK silence their two warnings, leaving the discovery lines
        // followed by the final error.
        const RunResult result = root.Run(Invocation({"-v", "-t", "1", "-s", "7.0"}));
        EXPECT_EQ(result.out, c.expected + kInvalidForXcode) << "answer '" << c.answer << "'";
        EXPECT_EQ(result.status, 2);
        EXPECT_TRUE(root.XcodeSelectRan());
    }
}

TEST(QuillrunDiscovery, NoXcodeSelectAtAllGivesTheDefaultFolder) {
    XcodeRoot root;
    root.LinkBundledPlatforms(kDefaultDeveloperDir);
    const RunResult result = root.Run(Invocation({"-v", "-t", "1", "-s", "6.1"}));
    EXPECT_EQ(result.out, kNoSelectedPath + kDefaultPath + kChosenBySelect + kInvalidForXcode);
    EXPECT_EQ(result.status, 2);
    // In quiet mode the discovery warnings disappear and the error stays.
    EXPECT_EQ(root.Run(Invocation({"-q", "-v"})).out, kInvalidForXcode);
}

// The selected Xcode lacks the framework; location 1 loads, location 2 (when there) does not, so
// the outcome tells which one was bound.
TEST(QuillrunDiscovery, XcodeReleaseChoosesBetweenTheDefaultLocations) {
    struct Case {
        std::optional<std::string> release;
        bool location2;
        std::string warning;  // the release line, if any
        bool chose_location2;
    };
    // Releases up to 4.2 choose location 2, and 4.3 or later location 1. The major number counts
    // first: 5.0 goes to location 1 although its minor number is below 3. Text after the minor
    // number is ignored, as in "3.9-beta". When 4.2 asks for location 2 and nothing is there, the
    // run warns and takes location 1.
    const Case cases[] = {
        {std::nullopt, true, kNoRelease, false},
        {"4.2", true, "", true},
        {"4.3", true, "", false},
        {"5.0", true, "", false},
        {"3.9-beta", true, "", true},
        {"4", true, "", false},  // no minor number: nothing chosen by the release
        {"4.2", false, kBadRelease, false},
    };
    for (const Case& c : cases) {
        XcodeRoot root;
        // This folder is named but never created, so the search on the selected path fails and the
        // release gets its say.
        root.PutXcodeSelect("/Xcodes/Old.app/Developer");
        root.LinkBundledPlatforms(kDefaultDeveloperDir);
        if (c.location2) {
            root.PutBrokenFramework("/Developer");
        }
        const RunResult result =
            root.Run(Invocation({"-v", "-t", "1"}, {{"XCODERELEASE", c.release}}));
        const std::string label = "XCODERELEASE=" + c.release.value_or("(unset)");
        const std::string start = kNoSelectedPath +
                                  "Discovered Xcode path: /Xcodes/Old.app/Developer\n" +
                                  kNotOnSelected + c.warning;
        // The start fixes the discovery lines in order. What follows depends on the location
        // chosen and is checked by its end below.
        EXPECT_EQ(result.out.substr(0, start.size()), start) << label << "\n" << result.out;
        if (c.chose_location2) {
            EXPECT_TRUE(EndsWith(result.out, "err=Wrapper init failed: " + kLocation2 + "\n"))
                << label << "\n"
                << result.out;
            EXPECT_EQ(result.status, 255) << label;
        } else {
            EXPECT_TRUE(EndsWith(result.out, kDefaultSdk + kInvalidForXcode)) << label;
            EXPECT_EQ(result.status, 2) << label;
        }
    }
}

TEST(QuillrunDiscovery, SelectedXcodeWinsOverXcodeRelease) {
    XcodeRoot root;
    root.PutXcodeSelect("/Xcodes/X5.app/Developer");
    root.LinkBundledPlatforms("/Xcodes/X5.app/Developer");
    // Release 4.2 would pick this broken file if it were asked, and the run would end with 255.
    // Status 2 therefore shows that the selected Xcode was bound.
    root.PutBrokenFramework("/Developer");
    const RunResult result = root.Run(Invocation({"-v"}, {{"XCODERELEASE", "4.2"}}));
    EXPECT_EQ(result.status, 2) << result.out;
    EXPECT_TRUE(Contains(result.out, kChosenBySelect));
    // Both release warnings contain "XCode release", so one search rules out either.
    EXPECT_FALSE(Contains(result.out, "XCode release"));
}

TEST(QuillrunDiscovery, FrameworkThatDoesNotLoadEndsWith255AndLogsTheChecks) {
    XcodeRoot root;
    root.PutBrokenFramework(kDefaultDeveloperDir);
    // Both runs use the same root and home, so the second adds to the log of the first. The errors
    // must be the same with and without -q.
    for (const std::string quiet : {"", "-q"}) {
        Invocation invocation({"-l"});
        if (!quiet.empty()) {
            invocation.args.push_back(quiet);
        }
        const RunResult result = root.Run(invocation);
        EXPECT_EQ(result.status, 255);
        // The loader names the real file under the root, while quillrun's own line gives the
        // location without it. Both are expected, in this order.
        const std::string rooted = root.path().string() + kLocation1;
        EXPECT_TRUE(EndsWith(result.out, "err=" + rooted + ": file too short\n" +
                                             "err=Wrapper init failed: " + kLocation1 + "\n"))
            << result.out;
        EXPECT_EQ(result.err, "") << "diagnostics belong in the log";
    }
    const std::string log = LogOf(root.home());
    const std::string check = "src/objc.cpp, line ";
    size_t count = 0;
    // Each of the two runs leaves one such line in the log. A count of 1 would mean that the
    // second run had replaced the first one's log.
    for (size_t at = log.find(check); at != std::string::npos; at = log.find(check, at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 2u) << "the log is appended to, run after run:\n" << log;
}

// Only a regular file is taken as the log; anything else, a FIFO without a reader above all,
// must neither hold quillrun up nor take its output. Standard input closed makes quillrun write a
// check diagnostic to the log.
TEST(QuillrunDiscovery, ALogPathThatIsNoRegularFileIsPassedOver) {
    const struct {
        const char* label;
        bool fifo;
        bool reader;  // the test holds the FIFO open for reading
    } cases[] = {
        {"FIFO without a reader", true, false},
        {"FIFO with a reader", true, true},
        {"folder", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test_support::TempDir home{"quillrun-home"};
        const fs::path log = home.path() / "Library/Logs/quillrun.log";
        // For the folder case the log path itself becomes a folder; for the FIFO cases just its
        // parent is made, because mkfifo needs a free name.
        fs::create_directories(c.fifo ? log.parent_path() : log);
        if (c.fifo) {
            ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
        }
        // Opened before quillrun starts, so that a writer would find a reader present. O_NONBLOCK
        // lets this open return at once although nobody writes yet, and O_CLOEXEC keeps the
        // descriptor out of the started program.
        const int reader = c.reader ? open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        Invocation invocation({"-q", "-v"});
        invocation.close_stdin = true;
        const RunResult result = qrtest::RunQuillrun(invocation, home.path());
        // 255 is the status of the failed check on standard input, so the run got past the log and
        // reached that check.
        EXPECT_EQ(result.status, 255) << "a run that was not held up";
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "") << "standard error is lost, as without a log";
        if (reader >= 0) {
            char byte;
            // A read gives 0 when no writer is left and -1 when there is nothing to read; a result
            // of 1 would mean that the diagnostic went into the FIFO.
            EXPECT_LE(read(reader, &byte, 1), 0) << "nothing was written into the FIFO";
            close(reader);
        }
    }
}

TEST(QuillrunDiscovery, ClosedStandardInputEndsWith255) {
    test_support::TempDir home{"quillrun-home"};
    Invocation invocation({"-q", "-v"});
    invocation.close_stdin = true;
    const RunResult result = qrtest::RunQuillrun(invocation, home.path());
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(Contains(LogOf(home.path()), "src/quillrun.cpp, line ")) << LogOf(home.path());
    // With a regular log the failed check is recorded with its expression and errno 9, which is
    // what fcntl reports for a closed descriptor.
    EXPECT_TRUE(
        Contains(LogOf(home.path()),
                 ": Assert check failed for: \"-1!=fcntl(STDIN_FILENO,F_SETFL,O_NONBLOCK)\"\n"
                 "\terrno=9 \""));
}

// ---- Hand-over to a sibling tool ----

// A folder with quillrun and its two siblings, scripts that print their name and arguments one
// per line and end as SIBLING_STATUS, SIBLING_SIGNAL or SIBLING_WAIT say.
class SiblingTools {
  public:
    SiblingTools() {
        // Both siblings get the same script and tell themselves apart by $0. When waiting, the
        // script sets its trap before it prints "waiting" and its process number, so a test that
        // has seen the line can send SIGINT without racing the trap. The sleeps are short because
        // the shell runs the trap after the current sleep ends. An empty argument still prints a
        // line, "arg=".
        for (const std::string name : {"quillrun51", "quillrun6x"}) {
            const fs::path script = FDir / name;
            WriteFile(script,
                      "#!/bin/sh\n"
                      "echo \"sibling=$(basename \"$0\")\"\n"
                      "for arg in \"$@\"; do printf 'arg=%s\\n' \"$arg\"; done\n"
                      "if [ -n \"$SIBLING_WAIT\" ]; then\n"
                      "  trap 'echo interrupted; exit 5' INT\n"
                      "  echo \"waiting $$\"\n"
                      "  while :; do sleep 0.05; done\n"
                      "fi\n"
                      "[ -n \"$SIBLING_SIGNAL\" ] && kill -\"$SIBLING_SIGNAL\" $$\n"
                      "exit \"${SIBLING_STATUS:-0}\"\n");
            fs::permissions(script, fs::perms::owner_all, fs::perm_options::add);
        }
    }
    fs::path quillrun() const { return FDir / "quillrun"; }
    // Needed when the siblings must be found beside the running executable: the copy puts a real
    // program into the scripts' folder. Tests that name this folder in argv0 do without it.
    void CopyQuillrun() const { fs::copy_file(qrtest::BuiltQuillrun(), quillrun()); }
    std::string folder() const { return FDir.path().string(); }

  private:
    test_support::TempDir FDir{"quillrun-tools"};
};

std::string ArgLines(const std::vector<std::string>& args) {
    std::string lines;
    for (const std::string& arg : args) {
        lines += "arg=" + arg + "\n";
    }
    return lines;
}

TEST(QuillrunHandOver, SiblingGetsTheArgumentsAsWordsAndGivesItsStatus) {
    SiblingTools tools;
    // If a shell ever evaluated the arguments, the $(touch ...) among them would create this file.
    // It is removed first so that a leftover from an earlier run cannot fail the test.
    const fs::path marker = fs::temp_directory_path() / "quillrun-handover-must-not-exist";
    fs::remove(marker);
    const std::string long_value(5000, 'x');  // longer than any fixed command buffer
    // The list also mixes -r, -l and -u, which quillrun itself refuses as a conflict. Here the
    // sibling still gets them, since the hand-over comes before that check.
    const std::vector<std::string> args = {
        "-r", "/tmp/My App.app", "-o", "it's",       "-o",   "$(touch " + marker.string() + ")",
        "-o", ";exit 9",         "-o", "\"quoted\"", "-o",   "",
        "-o", long_value,        "-l", "-u",         "com.x"};
    struct Case {
        bool xcode51;
        int status;
    };
    for (const Case c : {Case{true, 0}, Case{false, 7}}) {
        XcodeRoot root;
        if (c.xcode51) {
            root.PutXcode51Client(kDefaultDeveloperDir);
        }
        Invocation invocation(args, {{"SIBLING_STATUS", std::to_string(c.status)}});
        // The program that runs is not in the tools folder; argv0 names that folder, and the
        // siblings are found there.
        invocation.argv0 = tools.quillrun().string();
        const RunResult result = root.Run(invocation);
        const std::string name = c.xcode51 ? "quillrun51" : "quillrun6x";
        // The printed command is for reading and is not what gets run. It puts a backslash before
        // spaces and single quotes and leaves $( ), semicolons and double quotes as they are; an
        // empty argument shows as two spaces in a row. The sibling's own lines show that the words
        // arrived unchanged.
        const std::string command =
            tools.folder() + "/" + name + " -r /tmp/My\\ App.app -o it\\'s -o $(touch\\ " +
            marker.string() + ") -o ;exit\\ 9 -o \"quoted\" -o  -o " + long_value + " -l -u com.x";
        const std::string which = c.xcode51 ? "warn=Let's try Xcode 5.1 simulator.\n"
                                            : "warn=Let's try Xcode 6.x simulator.\n";
        // Comparing everything also fixes the order: quillrun's lines must be out before the
        // sibling writes to the same output.
        EXPECT_EQ(result.out, kNoSelectedPath + kDefaultPath + kNotOnSelected + kRestarting +
                                  which + command + "\nsibling=" + name + "\n" + ArgLines(args));
        EXPECT_EQ(result.status, c.status);
        EXPECT_FALSE(fs::exists(root.home() / "Library")) << "no log is opened on a hand-over";
    }
    EXPECT_FALSE(fs::exists(marker));
}

TEST(QuillrunHandOver, QuietSiblingBesideTheExecutableSignalDeathAndMissingSibling) {
    SiblingTools tools;
    tools.CopyQuillrun();
    // The root stays empty: no framework and no client for 5.1, so the runs below all go to
    // quillrun6x.
    XcodeRoot root;
    // Started under another name: the siblings are found beside the running executable.
    Invocation invocation({"-q", "-l"}, {{"SIBLING_SIGNAL", "TERM"}});
    invocation.program = tools.quillrun();
    invocation.argv0 = "renamed-tool";
    RunResult result = root.Run(invocation);
    EXPECT_EQ(result.out, "sibling=quillrun6x\narg=-q\narg=-l\n");
    // Death by a signal is reported as a shell does it, 128 plus the signal number; for SIGTERM
    // that is 128 + 15 = 143.
    EXPECT_EQ(result.status, 128 + SIGTERM);

    // A caller that leaves SIGCHLD ignored still gets the sibling's status.
    invocation.env = {{"SIBLING_STATUS", "7"}};
    // While SIGCHLD is ignored, the system discards the status of ended children and waiting for
    // them fails. A quillrun that kept the inherited setting would lose the 7.
    invocation.ignore_sigchld = true;
    result = root.Run(invocation);
    EXPECT_EQ(result.status, 7) << result.out;

    // A sibling that cannot run: the caller is told which and why, the status stays the shell's.
    const fs::path sibling = tools.quillrun().parent_path() / "quillrun6x";
    invocation.env = {};
    invocation.ignore_sigchld = false;
    // With every permission bit gone, starting the file is refused even to root, so the result
    // does not depend on who runs the tests. The file still exists, which gives 126; once it is
    // removed the status becomes 127.
    fs::permissions(sibling, fs::perms::all, fs::perm_options::remove);
    result = root.Run(invocation);
    EXPECT_EQ(result.out,
              "err=Can't run sibling tool " + sibling.string() + ": Permission denied\n");
    EXPECT_EQ(result.status, 126);
    fs::remove(sibling);
    result = root.Run(invocation);
    EXPECT_EQ(result.out,
              "err=Can't run sibling tool " + sibling.string() + ": No such file or directory\n");
    EXPECT_EQ(result.status, 127);
}

TEST(QuillrunHandOver, InterruptIsPassedOnAndHangUpEndsTheWaitAtOnce) {
    SiblingTools tools;
    XcodeRoot root;
    for (const int signal_number : {SIGINT, SIGHUP}) {
        Invocation invocation({"-q", "-l"}, {{"SIBLING_WAIT", "1"}});
        // The process is started directly because XcodeRoot::Run waits for the end, and the signal
        // must be sent while it runs. The root variable therefore has to be set here.
        invocation.env.emplace("QUILLRUN_SYSROOT", root.path().string());
        invocation.argv0 = tools.quillrun().string();
        qrtest::QuillrunProcess quillrun(invocation, root.home());
        ASSERT_TRUE(test_support::Eventually([&] {
            return Contains(quillrun.OutputSoFar(), "waiting ");
        })) << quillrun.OutputSoFar();
        const std::string out = quillrun.OutputSoFar();
        // Skips the 8 characters of "waiting "; the number ends at the line end, where stoi stops.
        const pid_t sibling = std::stoi(out.substr(out.find("waiting ") + 8));
        // Taken before the signal is sent, while the sibling is known to be in its endless loop.
        test_support::PinnedProcess pinned(sibling);
        // The signal goes to quillrun alone, not to a process group. The sibling's trap and its
        // status 5 thus prove that quillrun passed SIGINT on.
        kill(quillrun.pid(), signal_number);
        const RunResult result = quillrun.Wait();
        if (signal_number == SIGINT) {
            EXPECT_EQ(result.status, 5);
            EXPECT_TRUE(EndsWith(result.out, "interrupted\n")) << result.out;
        } else {
            // A hang-up ends quillrun with 0 although the sibling has not finished. The sibling
            // would loop forever, so the test has to end it after checking that it still runs.
            EXPECT_EQ(result.status, 0);
            EXPECT_FALSE(pinned.Ended()) << "the hang-up is quillrun's own";
            pinned.Kill();
        }
    }
}

}  // namespace
