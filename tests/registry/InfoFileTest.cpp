// Reading a server's info file into a record.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <random>

#include "RegistryTestSupport.h"
#include "internal/InfoFile.h"

namespace registry_test {
namespace {

using AutoLaunch::TAutoLaunchTarvikServer;

// Ids above the kernel's largest possible pid: no process can have them, so a test record that
// learns one never signals a real process.
constexpr int32_t kNoSuchPid = 4194304 + 42;
constexpr int32_t kNoSuchParent = 4194304 + 43;
// The Utf16LittleEndian case spells this id out as 4194346 (4194304 + 42), so a change of the
// constant has to be made there too.
const std::string kNoSuchPidText = std::to_string(kNoSuchPid);
const std::string kNoSuchParentText = std::to_string(kNoSuchParent);

// Each unit goes out as two bytes after the byte order mark: U+20AC becomes 20 AC in big-endian
// and AC 20 in little-endian order. A character above U+FFFF is already two units in the text, so
// its surrogate pair needs no special step.
std::string Utf16(const std::u16string& text, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

// A record with a scratch folder of its own and earlier reported texts. The folder is declared
// after the record, so it goes first and the record's final stop finds no file to wait for.
struct InfoFileRecord {
    // The old texts are markers: a check can tell a value that was kept from one that the file
    // supplied or that was cleared.
    InfoFileRecord() {
        record.SetPort(5555);
        record.SetScratchDir(scratch.path().string());
        Peer::SetReportedTexts(record, "old-version", "old-ip", "old-key");
    }
    // The tests write to this path and the record reads from it, so both rely on the record
    // keeping the same id from call to call.
    std::string InfoPath() {
        return AutoLaunch::FormAutoLaunchPath(scratch.path().string(), record.GetAutoLaunchId());
    }
    // The launched port tells whether a read took place: it stays 0 here although 5555 is set,
    // because only a file that was read copies the launch settings.
    void ExpectUnchanged() {
        EXPECT_EQ(record.GetPid(), -1);
        EXPECT_EQ(record.GetVersion(), "old-version");
        EXPECT_EQ(record.GetIPAddress(), "old-ip");
        EXPECT_EQ(Peer::PassKey(record), "old-key");
        EXPECT_EQ(record.GetLaunchedPort(), 0);
        EXPECT_EQ(record.GetLaunchedScratchDir(), "");
    }
    // What reading a file without a single usable line does.
    void ExpectOnlyLaunchSettingsCopied() {
        EXPECT_EQ(record.GetPid(), -1);
        EXPECT_EQ(Peer::TerminalPid(record), -1);
        EXPECT_EQ(record.GetVersion(), "old-version");
        EXPECT_EQ(record.GetIPAddress(), "old-ip");
        EXPECT_EQ(Peer::PassKey(record), "old-key");
        EXPECT_EQ(record.GetLaunchedPort(), 5555);
        EXPECT_EQ(record.GetLaunchedScratchDir(), scratch.path().string());
    }

    TAutoLaunchTarvikServer record;
    TempDir scratch{"registry-scratch"};
};

// One file content and what must come out of it. An expected -1 or "old-..." text stands for a
// value that the file does not give.
struct InfoFileCase {
    const char* Name;
    std::string Content;
    int32_t Pid;
    int32_t TerminalPid;
    std::string Version;
    std::string IPAddress;
    std::string PassKey;
    friend void PrintTo(const InfoFileCase& c, std::ostream* out) { *out << c.Name; }
};

// Strings and table are filled at run time in the order of their definition, so these short forms
// must stay below the texts they copy and above the table that uses them.
const std::string P = kNoSuchPidText;
const std::string PP = kNoSuchParentText;

const InfoFileCase kInfoFileCases[] = {
    {"KeyInCapitalsWithSpacesAroundEquals", "PID = " + P + "\n", kNoSuchPid, -1, "old-version",
     "old-ip", "old-key"},
    {"LfLines", "pid=" + P + "\nppid=" + PP + "\nversion=18.0.0\nipaddress=10.0.0.5\npasskey=k1\n",
     kNoSuchPid, kNoSuchParent, "18.0.0", "10.0.0.5", "k1"},
    {"CrLines", "pid=" + P + "\rppid=" + PP + "\rversion=18.0.0\rpasskey=k1\r", kNoSuchPid,
     kNoSuchParent, "18.0.0", "old-ip", "k1"},
    {"CrLfLines", "pid=" + P + "\r\nppid=" + PP + "\r\nversion=18.0.0\r\n", kNoSuchPid,
     kNoSuchParent, "18.0.0", "old-ip", "old-key"},
    {"Utf8ByteOrderMark", "\xEF\xBB\xBFpid=" + P + "\nversion=v\xC3\xA9", kNoSuchPid, -1,
     "v\xC3\xA9", "old-ip", "old-key"},
    {"Utf16LittleEndian", Utf16(u"pid=4194346\r\nversion=\u00e9\u20ac\U0001F600\r\n", false),
     4194346, -1, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "old-ip", "old-key"},
    {"Utf16BigEndian", Utf16(u"version=\u00e9\npasskey=k", true), -1, -1, "\xC3\xA9", "old-ip",
     "k"},
    {"FirstOfDuplicateKeysWins", "pid=" + P + "\npid=4194399\n", kNoSuchPid, -1, "old-version",
     "old-ip", "old-key"},
    {"DifferentSpellingsAssignInLineOrder", "pid=" + P + "\nPID=4194399\npid=4194398\n", kNoSuchPid,
     -1, "old-version", "old-ip", "old-key"},
    {"NonIntegerIdsGiveMinusOne", "pid=12abc\nppid=\n", -1, -1, "old-version", "old-ip", "old-key"},
    {"IdsOutsideThirtyTwoBitsGiveMinusOne", "pid=2147483648\nppid=-2147483648\n", -1, INT_MIN,
     "old-version", "old-ip", "old-key"},
    {"CommasInAddressesBecomeLineFeeds", "ipaddress=10.0.0.5,fe80::1\n", -1, -1, "old-version",
     "10.0.0.5\nfe80::1", "old-key"},
    {"SpaceAfterCommaIsKept", "ipaddress=10.0.0.5, 10.0.0.6\n", -1, -1, "old-version",
     "10.0.0.5\n 10.0.0.6", "old-key"},
    {"MissingKeysKeepOldValues", "version=only\n", -1, -1, "only", "old-ip", "old-key"},
    {"LinesWithoutKeyAreIgnored", "garbage\n=5\n \t=x\nunknown=1\npasskey=a=b\n", -1, -1,
     "old-version", "old-ip", "a=b"},
    {"ControlCharactersAreTrimmed", "\t pid\x01=\x02 " + P + " \t\nversion= v 1 \n", kNoSuchPid, -1,
     "v 1", "old-ip", "old-key"},
    {"LastLineWithoutLineEnd", "version=x\npid=" + P, kNoSuchPid, -1, "x", "old-ip", "old-key"},
    {"EmptyFileOnlyCopiesTheLaunchSettings", "", -1, -1, "old-version", "old-ip", "old-key"},
};

class AutoLaunchInfoFile : public RegistryTest,
                           public ::testing::WithParamInterface<InfoFileCase> {};

// The values a file holds; what it leaves out reads as the record's old texts and -1. Whether a
// record takes its ids is the launch's business (see ReportTest.cpp).
AutoLaunch::detail::TInfoFileValues ReadValues(const std::string& path) {
    const auto file = AutoLaunch::detail::ReadInfoFileBytes(path);
    // No bytes to read and an empty file both end as values that are all unset, so callers cannot
    // tell the two apart here.
    return file ? AutoLaunch::detail::ParseInfoFile(*file) : AutoLaunch::detail::TInfoFileValues{};
}

// The record only supplies the path. The values come straight from the parser, because a record
// without a launch would refuse the ids.
TEST_P(AutoLaunchInfoFile, ReadsTheValuesOfTheFile) {
    const InfoFileCase& c = GetParam();
    InfoFileRecord r;
    WriteFile(r.InfoPath(), c.Content);
    const AutoLaunch::detail::TInfoFileValues values = ReadValues(r.InfoPath());
    // An unset id and a parsed -1 look the same after this default, so cases such as "pid=12abc"
    // accept either.
    EXPECT_EQ(values.Pid.value_or(-1), c.Pid);
    EXPECT_EQ(values.TerminalPid.value_or(-1), c.TerminalPid);
    EXPECT_EQ(values.Version.value_or("old-version"), c.Version);
    EXPECT_EQ(values.IPAddress.value_or("old-ip"), c.IPAddress);
    EXPECT_EQ(values.PassKey.value_or("old-key"), c.PassKey);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, AutoLaunchInfoFile, ::testing::ValuesIn(kInfoFileCases),
                         [](const auto& info) { return std::string(info.param.Name); });

using AutoLaunchInfoFileAccess = RegistryTest;

TEST_F(AutoLaunchInfoFileAccess, MissingFileOrFolderChangesNothing) {
    InfoFileRecord r;
    Peer::UpdateServerInfo(r.record);
    r.ExpectUnchanged();
    // A folder at the file's path does exist but is no report, so it must be passed over like a
    // missing file and not raise as the socket in the next test does.
    std::filesystem::create_directory(r.InfoPath());
    Peer::UpdateServerInfo(r.record);
    r.ExpectUnchanged();
}

TEST_F(AutoLaunchInfoFileAccess, FileThatCannotBeOpenedRaisesAndChangesNothing) {
    InfoFileRecord r;
    // A socket exists but cannot be opened, even by root.
    const std::string path = r.InfoPath();
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than the field: the zeroed address then leaves a terminating null
    // byte after the copy.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    // Binding is what creates the socket in the file system. Opening it as a file then fails with
    // ENXIO.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string unopenable = "Cannot read file '" + path + "' (Error " +
                                   std::to_string(ENXIO) + ": " + std::strerror(ENXIO) + ")";
    EXPECT_EQ(RaisedMessage([&] { Peer::UpdateServerInfo(r.record); }), unopenable);
    EXPECT_EQ(RaisedMessage([&] { r.record.IsBusy(); }), unopenable);
    close(listener);
    // Closing the descriptor leaves the socket's name in the folder, and the regular file written
    // below needs that path.
    unlink(path.c_str());
    r.ExpectUnchanged();

    // Root may read a file whatever its mode, so the refusal can only be provoked as an ordinary
    // user.
    if (geteuid() != 0) {
        WriteFile(path, "pid=" + kNoSuchPidText + "\n");
        chmod(path.c_str(), 0);
        EXPECT_EQ(RaisedMessage([&] { Peer::UpdateServerInfo(r.record); }),
                  "Cannot read file '" + path + "' (Error " + std::to_string(EACCES) + ": " +
                      std::strerror(EACCES) + ")");
        r.ExpectUnchanged();
        unlink(path.c_str());
    }
}

// Only a regular file can be a report: a FIFO is passed over without blocking on it.
TEST_F(AutoLaunchInfoFileAccess, FifoIsNoFileAndIsNotWaitedFor) {
    InfoFileRecord r;
    ASSERT_EQ(mkfifo(r.InfoPath().c_str(), 0600), 0);
    Peer::UpdateServerInfo(r.record);  // returns at once: no writer is waited for
    r.ExpectUnchanged();
    unlink(r.InfoPath().c_str());
}

// Linux gives this figure in kilobytes, and it is a peak that never falls. The difference of two
// readings is therefore how far the work between them raised the peak.
long MaxResidentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(AutoLaunchInfoFileAccess, EnormousFileIsReadOnlyUpToTheLimit) {
    InfoFileRecord r;
    const std::string path = r.InfoPath();
    WriteFile(path, "pid=" + kNoSuchPidText + "\n");
    ASSERT_EQ(truncate(path.c_str(), 4LL << 30), 0);  // 4 GiB, sparse: zero bytes after the line
    const long before = MaxResidentKilobytes();
    const AutoLaunch::detail::TInfoFileValues values = ReadValues(path);
    // The bound is 64 MiB against a file of 4 GiB, so reading or mapping in the whole file would
    // exceed it by far.
    EXPECT_LT(MaxResidentKilobytes() - before, 64 * 1024);
    // The id line stands at the very start, within the limit, so cutting the file must not cost
    // it.
    EXPECT_EQ(values.Pid, kNoSuchPid);
    EXPECT_FALSE(values.Version);
}

TEST_F(AutoLaunchInfoFileAccess, LineCutByTheLimitIsDropped) {
    InfoFileRecord r;
    // The second line holds 2,097,152 letters and runs past the limit. Its start would look like a
    // valid version, so it must be dropped whole, whereas LastLineWithoutLineEnd accepts an
    // unended line because that file was read to its end.
    WriteFile(r.InfoPath(), "passkey=k\nversion=" + std::string(2 << 20, 'x'));
    Peer::UpdateServerInfo(r.record);
    EXPECT_EQ(Peer::PassKey(r.record), "k");
    EXPECT_EQ(r.record.GetVersion(), "old-version");
}

TEST_F(AutoLaunchInfoFileAccess, LongLinesAndBinaryDataAreReadSafely) {
    InfoFileRecord r;
    // The line is 500,011 bytes long with its key and line end. The read limit has to leave room
    // for it, or the address would be lost.
    const std::string longAddress(500000, 'a');
    WriteFile(r.InfoPath(), "ipaddress=" + longAddress + "\n");
    Peer::UpdateServerInfo(r.record);
    EXPECT_EQ(r.record.GetIPAddress(), longAddress);

    // The fixed seed gives the same bytes on each run, so a failure can be repeated and the
    // expectation that no line is usable stays settled.
    std::mt19937 random(1234);
    for (int round = 0; round < 8; ++round) {
        std::string bytes(64 * 1024, '\0');
        for (char& byte : bytes) {
            byte = static_cast<char>(random());
        }
        if (round % 2 == 1) {
            // The mark overwrites two bytes instead of adding them, so the size stays even and the
            // data ends on a whole UTF-16 unit.
            bytes.replace(0, 2, "\xFF\xFE");  // also through the UTF-16 decoder
        }
        // A new record per round starts with launched port 0, so the check at the end proves that
        // this round's file was read.
        InfoFileRecord fresh;
        WriteFile(fresh.InfoPath(), bytes);
        Peer::UpdateServerInfo(fresh.record);
        fresh.ExpectOnlyLaunchSettingsCopied();
    }
}

// Without a launch no file can be its report: one without ids keeps a started record busy, one
// that names processes is as good as none, and neither gives the record an id.
TEST_F(AutoLaunchInfoFileAccess, AFileOfNoLaunchNeverGivesIds) {
    using AutoLaunch::TServerState;
    InfoFileRecord r;
    EXPECT_FALSE(r.record.IsBusy());  // never started
    WriteFile(r.InfoPath(), "version=starting\n");
    EXPECT_EQ(r.record.State(), TServerState::NeverStarted);  // a file alone starts nothing
    // The flag is set by hand, so the record counts as started although no launcher process
    // belongs to it.
    Peer::SetStartedFlag(r.record);
    EXPECT_TRUE(r.record.IsBusy());
    EXPECT_EQ(r.record.State(), TServerState::Busy);
    EXPECT_EQ(r.record.GetVersion(), "starting");
    std::filesystem::remove(r.InfoPath());
    // The flag is still set, so the state now follows the file alone: gone means not running, and
    // the next file makes the record busy again.
    EXPECT_EQ(r.record.State(), TServerState::NotRunning);
    WriteFile(r.InfoPath(), "version=again\n");
    EXPECT_EQ(r.record.State(), TServerState::Busy);
    std::filesystem::remove(r.InfoPath());
    EXPECT_EQ(r.record.State(), TServerState::NotRunning);

    const WaitingProcess server;
    // Both ids belong to live processes, the waiting one and this test program, so the file cannot
    // be turned down merely because its processes are gone.
    WriteFile(r.InfoPath(), "pid=" + std::to_string(server.Pid()) +
                                "\nppid=" + std::to_string(getpid()) + "\nversion=forged\n");
    EXPECT_EQ(r.record.State(), TServerState::NotRunning);
    EXPECT_EQ(r.record.GetPid(), -1);
    // The text from the earlier file shows that the file is refused as a whole, not just its ids.
    EXPECT_EQ(r.record.GetVersion(), "again");
    r.record.Reset();
    // With no id taken from the file, neither call has a process to signal.
    r.record.Stop(false);
    EXPECT_TRUE(Sent.empty());
    std::filesystem::remove(r.InfoPath());
}

}  // namespace
}  // namespace registry_test
