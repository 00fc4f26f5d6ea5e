/*
 * Checks the server's building blocks inside the test process, without starting a server: reading
 * the command line, deriving the version from the program's path, choosing the addresses to
 * report, and making the info file and the pass key. The parsing and selection tests loop over
 * tables of input and expected result, so a new case is mostly a new row. The tests share no
 * state; those that touch the disk work in a folder from mkdtemp under /tmp and remove it as their
 * last step. Failures of the functions under test arrive as a false result plus an error text, and
 * the tests check both.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "InfoFile.h"
#include "ReleaseVersion.h"
#include "ServerArguments.h"

using namespace tarvikserver;
using ::testing::HasSubstr;

namespace {

// One row of the parser's table. A row uses either expected or errorContains, depending on ok; the
// other stays empty and is not looked at.
struct ArgumentCase {
    std::string label;
    std::vector<const char*> argv;
    bool ok;
    ServerArguments expected;   // checked when ok
    std::string errorContains;  // checked when not ok
};

// Builds a full argument vector with the program's path in front, so six entries for five
// arguments. The defaults let rows about the port, id or folder leave out the last two. The
// parameters are placed by position and not checked, which is how the swapped row gets its wrong
// order. The vector only borrows the pointers, so pass string literals.
std::vector<const char*> Argv(const char* port, const char* id, const char* scratch,
                              const char* option = "-nooption", const char* name = "My Mac") {
    return {"/apps/tarvikserver", port, id, scratch, option, name};
}

std::vector<ArgumentCase> ArgumentCases() {
    // The inner double quotes are part of the argument itself; the parser has to strip this outer
    // pair and yield /tmp/a b.
    auto good = Argv("-port=64211", "-autolaunchid=tarvikservice4711", "-scratchdir=\"/tmp/a b\"");
    return {
        {"plain", good, true, {64211, "tarvikservice4711", "/tmp/a b", false, "My Mac"}, ""},
        {"verbose",
         Argv("-port=1", "-autolaunchid=x", "-scratchdir=\"/s\"", "-verbose", ""),
         true,
         {1, "x", "/s", true, ""},
         ""},
        {"quotes inside the folder and name kept",
         Argv("-port=65535", "-autolaunchid=id", "-scratchdir=\"/tmp/it's \"q\"\"", "-nooption",
              "Bob's \"Mac\""),
         true,
         {65535, "id", "/tmp/it's \"q\"", false, "Bob's \"Mac\""},
         ""},
        {"too few", {"/apps/tarvikserver", "-port=1"}, false, {}, "expected 5 arguments, got 1"},
        {"too many",
         [&] {
             // Works on a copy with a seventh entry. The program's path is not counted, hence "got
             // 6" in the message; an empty vector has to report 0.
             auto v = good;
             v.push_back("extra");
             return v;
         }(),
         false,
         {},
         "expected 5 arguments, got 6"},
        {"no arguments at all", {}, false, {}, "expected 5 arguments, got 0"},
        {"port not a number",
         Argv("-port=abc", "-autolaunchid=x", "-scratchdir=\"/s\""),
         false,
         {},
         "-port=abc"},
        {"port empty",
         Argv("-port=", "-autolaunchid=x", "-scratchdir=\"/s\""),
         false,
         {},
         "-port="},
        {"port zero: any free port",
         Argv("-port=0", "-autolaunchid=x", "-scratchdir=\"/s\""),
         true,
         {0, "x", "/s", false, "My Mac"},
         ""},
        {"port too big",
         Argv("-port=65536", "-autolaunchid=x", "-scratchdir=\"/s\""),
         false,
         {},
         "0 to 65535"},
        {"port negative",
         Argv("-port=-5", "-autolaunchid=x", "-scratchdir=\"/s\""),
         false,
         {},
         "-port=-5"},
        {"port with trailing text",
         Argv("-port=80x", "-autolaunchid=x", "-scratchdir=\"/s\""),
         false,
         {},
         "-port=80x"},
        {"arguments swapped",
         Argv("-autolaunchid=x", "-port=80", "-scratchdir=\"/s\""),
         false,
         {},
         "-port="},
        {"id empty",
         Argv("-port=80", "-autolaunchid=", "-scratchdir=\"/s\""),
         false,
         {},
         "-autolaunchid"},
        {"id leads out of the folder",
         Argv("-port=80", "-autolaunchid=../x", "-scratchdir=\"/s\""),
         false,
         {},
         "plain file name"},
        {"id is dot-dot",
         Argv("-port=80", "-autolaunchid=..", "-scratchdir=\"/s\""),
         false,
         {},
         "plain file name"},
        {"folder without quotes",
         Argv("-port=80", "-autolaunchid=x", "-scratchdir=/tmp/a"),
         false,
         {},
         "double quotes"},
        {"folder with one quote",
         Argv("-port=80", "-autolaunchid=x", "-scratchdir=\"/tmp/a"),
         false,
         {},
         "double quotes"},
        {"folder empty",
         Argv("-port=80", "-autolaunchid=x", "-scratchdir=\"\""),
         false,
         {},
         "non-empty"},
        {"unknown option",
         Argv("-port=80", "-autolaunchid=x", "-scratchdir=\"/s\"", "-quiet"),
         false,
         {},
         "-verbose or -nooption, got '-quiet'"},
    };
}

TEST(TarvikServerArgumentsTest, ParsesTheSixArgumentsOrSaysWhatIsWrong) {
    for (const ArgumentCase& c : ArgumentCases()) {
        SCOPED_TRACE(c.label);
        // Declared inside the loop so that no value or message from an earlier row can satisfy a
        // later one.
        ServerArguments parsed;
        std::string error;
        bool ok = ParseServerArguments(c.argv, parsed, error);
        // Stops the whole test on a wrong verdict, because the checks below depend on it. The
        // error is printed too, which explains a row that was refused unexpectedly.
        ASSERT_EQ(ok, c.ok) << error;
        if (ok) {
            EXPECT_EQ(parsed.port, c.expected.port);
            EXPECT_EQ(parsed.autoLaunchId, c.expected.autoLaunchId);
            EXPECT_EQ(parsed.scratchDir, c.expected.scratchDir);
            EXPECT_EQ(parsed.verbose, c.expected.verbose);
            EXPECT_EQ(parsed.displayName, c.expected.displayName);
        } else {
            // Only a telling part of the message is compared, often the offending argument itself,
            // so the wording around it can change.
            EXPECT_THAT(error, HasSubstr(c.errorContains));
        }
    }
}

// The version comes from the folder above Contents/MacOS: "TarvikServer-18.0.app" gives 18.0 and a
// third part is added, making 18.0.0. A hyphen or a space may stand before the number, but not an
// underscore, and both parts must be present and numeric. Other paths, the empty one included,
// give the fallback.
TEST(TarvikServerVersionTest, ComesFromTheApplicationFolder) {
    // Differs from each version in the table, so a fallback cannot pass for a parsed result.
    const std::string fallback = "9.9.9";
    struct Case {
        std::string path;
        std::string version;
    };
    const std::vector<Case> cases = {
        {"/r/Applications/TarvikServer-18.0.app/Contents/MacOS/tarvikserver", "18.0.0"},
        {"/r/Applications/TarvikServer-17.0.app/Contents/MacOS/tarvikserver", "17.0.0"},
        {"/r/Applications/TarvikServer 15.0.app/Contents/MacOS/tarvikserver", "15.0.0"},
        {"/r/bin/tarvikserver", fallback},
        {"", fallback},
        {"/r/TarvikServer-18.0.app/Contents/bin/tarvikserver", fallback},
        {"/r/TarvikServer_18.0.app/Contents/MacOS/tarvikserver", fallback},
        {"/r/TarvikServer-18.app/Contents/MacOS/tarvikserver", fallback},
        {"/r/TarvikServer-x.0.app/Contents/MacOS/tarvikserver", fallback},
        {"/r/TarvikServer-.app/Contents/MacOS/tarvikserver", fallback},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReleaseVersionForPath(c.path, fallback), c.version) << c.path;
    }
}

// Loopback addresses are left out as soon as one other address exists, and a link-local one such
// as fe80::1 counts as other. The vectors are compared whole, so the input order must be kept.
TEST(TarvikServerAddressesTest, LoopbackOnlyWhenThereIsNothingElse) {
    struct Case {
        std::string label;
        std::vector<InterfaceAddress> all;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"mixed",
         {{"127.0.0.1", true}, {"10.0.0.5", false}, {"::1", true}, {"fe80::1", false}},
         {"10.0.0.5", "fe80::1"}},
        {"only loopback", {{"127.0.0.1", true}, {"::1", true}}, {"127.0.0.1", "::1"}},
        {"duplicates dropped", {{"10.0.0.5", false}, {"10.0.0.5", false}}, {"10.0.0.5"}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SelectReportedAddresses(c.all), c.expected) << c.label;
    }
}

// A folder with or without a trailing slash must lead to the same file path, with no doubled
// slash.
TEST(TarvikServerInfoFileTest, PathAndContents) {
    EXPECT_EQ(InfoFilePath("/tmp/a b", "tarvikservice1"), "/tmp/a b/tarvikservice1.autolaunch");
    EXPECT_EQ(InfoFilePath("/tmp/a b/", "tarvikservice1"), "/tmp/a b/tarvikservice1.autolaunch");

    // Filled by position: pid 42 comes before ppid 41, and the two differ so that a mix-up shows
    // in the text.
    ServerInfo info{42, 41, 5450, "18.0.0", {"10.0.0.5", "fe80::1"}, "0123456789abcdef"};
    EXPECT_EQ(FormatInfoFile(info),
              "pid=42\nppid=41\nport=5450\nversion=18.0.0\nipaddress=10.0.0.5,fe80::1\n"
              "passkey=0123456789abcdef\n");
}

TEST(TarvikServerInfoFileTest, WritesAtomicallyForItsOwnerOnly) {
    // Must be a writable array, since mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/tarvikserver-unit.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder(pattern);
    const std::string path = (folder / "id.autolaunch").string();
    std::string error;

    // The first write creates the file and the second must replace it completely; longer or
    // appended old text would show in the comparison below.
    ASSERT_TRUE(WriteFileAtomically(path, "old\n", error)) << error;
    ASSERT_TRUE(WriteFileAtomically(path, "pid=1\n", error)) << error;
    std::ifstream in(path);
    std::stringstream contents;
    contents << in.rdbuf();
    EXPECT_EQ(contents.str(), "pid=1\n");
    struct stat status = {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask drops the file type bits that stat also returns. What remains must be read and
    // write for the owner and nothing for group or others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

    // The folder "missing" does not exist and is not created by the write; callers need
    // CreateFolderPath first. The message must contain the path.
    EXPECT_FALSE(WriteFileAtomically((folder / "missing/id.autolaunch").string(), "x", error));
    EXPECT_THAT(error, HasSubstr("missing"));

    std::filesystem::remove_all(folder);
}

TEST(TarvikServerInfoFileTest, CreatesMissingFoldersAndReportsFailures) {
    char pattern[] = "/tmp/tarvikserver-unit.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder(pattern);
    std::string error;
    // Two levels are missing here, one with a space in its name, and one call creates both.
    EXPECT_TRUE(CreateFolderPath((folder / "a b/c").string(), error)) << error;
    EXPECT_TRUE(std::filesystem::is_directory(folder / "a b/c"));
    // A folder that already exists counts as success, so the call can be repeated.
    EXPECT_TRUE(CreateFolderPath((folder / "a b/c").string(), error)) << error;

    // The temporary stream closes at the end of the statement, so a regular file is in place
    // before a folder is asked for beneath it.
    std::ofstream(folder / "file") << "x";
    EXPECT_FALSE(CreateFolderPath((folder / "file/sub").string(), error));
    EXPECT_THAT(error, HasSubstr("cannot create the folder"));
    std::filesystem::remove_all(folder);
}

// Two keys are made because one alone could be a constant. The search for a character outside the
// lowercase hex digits must find none, which also rules out a line end inside the key.
TEST(TarvikServerPassKeyTest, IsLongRandomHex) {
    std::string first, second, error;
    ASSERT_TRUE(MakePassKey(first, error)) << error;
    ASSERT_TRUE(MakePassKey(second, error)) << error;
    EXPECT_GE(first.size(), 8u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, second);
}

}  // namespace
