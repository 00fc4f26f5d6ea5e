// Runs the installed servers through their launcher scripts, with an empty environment,
// and talks to them over loopback only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "posix/posix.h"
#include "support/Descendants.h"
#include "support/Files.h"
#include "support/Loopback.h"
#include "support/OwnServer.h"
#include "support/PinnedProcess.h"
#include "support/ProcStat.h"
#include "support/ReservedPort.h"
#include "support/TempDir.h"
#include "support/Wait.h"

using namespace std::chrono_literals;
using posix::UniqueFd;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

using test_support::Eventually;
using test_support::ReadFile;

// An unset variable and one set to nothing both come back as an empty string, so callers test with
// empty() and never meet a null pointer.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : value;
}

// The stand-in root, also when only the program folder is known (a run by hand).
fs::path SysrootDir() {
    std::string sysroot = Env("TOOLS_SYSROOT_DIR");
    // TOOLS_SYSROOT_DIR wins when it has a value; otherwise the root is taken to be the program
    // folder's neighbour. With TOOLS_BIN_DIR=/x/bin the result is /x/sysroot. A trailing slash
    // would change that: the parent of "/x/bin/" is "/x/bin", giving /x/bin/sysroot.
    return sysroot.empty() ? fs::path(Env("TOOLS_BIN_DIR")).parent_path() / "sysroot"
                           : fs::path(sysroot);
}

// Cuts each line at its first '=', so a value may itself contain '=': "a=b=c" gives key "a" and
// value "b=c". Lines without '=' are dropped, and of a repeated key the first value stays, because
// emplace does not overwrite.
std::map<std::string, std::string> ReadInfo(const fs::path& path) {
    std::map<std::string, std::string> entries;
    std::istringstream lines(ReadFile(path));
    for (std::string line; std::getline(lines, line);) {
        auto equals = line.find('=');
        if (equals != std::string::npos) {
            entries.emplace(line.substr(0, equals), line.substr(equals + 1));
        }
    }
    return entries;
}

pid_t ParentOf(pid_t pid) {
    const std::optional<test_support::ProcStat> stat = test_support::ReadProcStat(pid);
    // -1 stands for a process whose entry could not be read; no real process id equals it, so a
    // comparison with the launcher's id then fails.
    return stat ? stat->Parent : -1;
}

// A connection to the server over IPv4 or IPv6 loopback.
UniqueFd ConnectLoopback(uint16_t port, int family = AF_INET) {
    return UniqueFd(test_support::ConnectLoopback(port, family));
}

bool SendText(const UniqueFd& socket, const std::string& text) {
    return test_support::SendText(socket.Get(), text);
}

// Everything the server sends up to the first line end, or until it closes the connection.
// nullopt when neither happens in time.
std::optional<std::string> ReceiveLineOrClose(const UniqueFd& socket) {
    return test_support::ReceiveLineOrClose(socket.Get());
}

bool IsClosedByServer(const UniqueFd& socket) {
    return test_support::IsClosedByPeer(socket.Get());
}

// A launcher run with an empty environment and its standard error in a file.
class LauncherRun {
  public:
    LauncherRun(const fs::path& launcher, const std::vector<std::string>& arguments,
                const fs::path& stderrPath)
        : stderrPath_(stderrPath) {
        // The strings must all be in place before their pointers are taken below, since a growing
        // vector moves its strings, and they must outlive the spawn call.
        std::vector<std::string> argvText{launcher.string()};
        argvText.insert(argvText.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& text : argvText) {
            argv.push_back(text.data());
        }
        argv.push_back(nullptr);
        char* emptyEnvironment[] = {nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The file is opened in the child as its descriptor 2, so the test program's own standard
        // error is not touched.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), emptyEnvironment) != 0) {
            // posix_spawn returns an error number and may leave the id unspecified, so -1 is put
            // back. The other methods read an id of 0 or less as "nothing was started".
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }

    // Ends what is left of the run and reaps the launcher.
    ~LauncherRun() {
        // HasEnded also reaps a launcher that has just ended, so no signal goes to an id that may
        // already belong to another process.
        if (pid_ <= 0 || HasEnded()) {
            return;
        }
        // With a known server the signal goes there and the launcher is expected to end after it;
        // before SetServer only the launcher can be reached.
        if (server_) {
            SignalServer(SIGTERM);
        } else {
            ::kill(pid_, SIGTERM);
        }
        if (!WaitForExit()) {
            // After the limit of ten seconds both are killed. The blocking waitpid then returns
            // soon, as SIGKILL cannot be ignored, and leaves no zombie behind.
            SignalServer(SIGKILL);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t Pid() const { return pid_; }
    // Holds on to the server through a pidfd, taken while it is known to run: the server is
    // not our child, so once it has ended its id may name another process at any time.
    void SetServer(std::unique_ptr<test_support::PinnedProcess> server) {
        server_ = std::move(server);
    }
    // Also false when no server was ever set, so ServerIsGone says something about a server only
    // after SetServer. Signal 0 delivers nothing and only asks whether the process can still be
    // signalled.
    bool SignalServer(int signal) const { return server_ && server_->Signal(signal); }
    // True once the server has ended and been reaped.
    bool ServerIsGone() const { return !SignalServer(0); }
    std::string Stderr() const { return ReadFile(stderrPath_); }

    // The launcher's wait status once it has ended, nullopt when it is still running after the
    // wait limit.
    std::optional<int> WaitForExit() {
        // The result of Eventually is not needed, because status_ tells the outcome. After a
        // failed spawn HasEnded is true at once and the caller gets nullopt without waiting.
        Eventually([this] { return HasEnded(); }, test_support::kEndLimit);
        return status_;
    }

  private:
    bool HasEnded() {
        int status = 0;
        // A child can be reaped only once, so the status is kept and waitpid is not called again
        // after that. WNOHANG makes it return 0 while the launcher still runs, which leaves
        // status_ empty.
        if (!status_ && pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
        }
        return status_.has_value() || pid_ <= 0;
    }

    fs::path stderrPath_;
    pid_t pid_ = -1;
    std::unique_ptr<test_support::PinnedProcess> server_;
    // The raw wait status, to be read with WIFEXITED and WEXITSTATUS; empty until the launcher has
    // been reaped.
    std::optional<int> status_;
};

// Gives each test its own folder, port and launcher run. A test may change port_ or the arguments
// first, then calls StartServer, or Launch alone when the server is expected to refuse; info_ and
// serverPid_ are filled only by StartServer.
class TarvikServerProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A folder with a space that does not exist yet: the server creates it.
        scratch_ = root_ / "scratch dir" / "sub";
        port_ = reservedPort_.Port();
        // ReservedPort reports failure as 0, which the server would take as a request for any free
        // port, so the test stops here instead.
        ASSERT_NE(port_, 0);
    }

    // Ends the launcher and server while the folder, the reserved port and the subreaper scope
    // still exist.
    void TearDown() override { run_.reset(); }

    fs::path InfoPath() const { return scratch_ / "tarvikservice1.autolaunch"; }

    std::vector<std::string> Arguments(bool verbose = false) const {
        // The quotes around the folder are part of the argument itself; without them the server
        // answers with its usage. "-nooption" keeps the count at five when verbose is off, and
        // BadArgumentsEndWithUsageAndNoInfoFile relies on the folder being at index 2.
        return {"-port=" + std::to_string(port_), "-autolaunchid=tarvikservice1",
                "-scratchdir=\"" + scratch_.string() + "\"", verbose ? "-verbose" : "-nooption",
                "My Mac"};
    }

    void Launch(const std::string& launcherName, std::vector<std::string> arguments) {
        // Standard error goes to root_, not scratch_, because scratch_ must not exist before the
        // server makes it. A fatal assertion leaves only this function, hence
        // ASSERT_NO_FATAL_FAILURE around the calls.
        run_.emplace(fs::path(Env("TOOLS_BIN_DIR")) / launcherName, arguments, root_ / "stderr");
        ASSERT_GT(run_->Pid(), 0);
    }

    // Launches and waits for the info file; fills info_ and tells the run the server's pid.
    void StartServer(const std::string& launcherName = "tarvikserver_launcher",
                     bool verbose = false) {
        ASSERT_NO_FATAL_FAILURE(Launch(launcherName, Arguments(verbose)));
        ASSERT_TRUE(
            Eventually([this] { return fs::exists(InfoPath()); }, test_support::kStartLimit))
            << "the server wrote no info file: " << run_->Stderr();
        // Read once, as soon as the name exists, so this relies on the file appearing with its
        // contents complete.
        info_ = ReadInfo(InfoPath());
        serverPid_ = std::atoi(info_["pid"].c_str());
        std::unique_ptr<test_support::PinnedProcess> server;
        ASSERT_TRUE(
            test_support::PinOwnServer(serverPid_, "tarvikservice1", scratch_.string(), server));
        run_->SetServer(std::move(server));
    }

    void SignalServer(int signal) const {
        ASSERT_GT(serverPid_, 0);
        ASSERT_TRUE(run_->SignalServer(signal));
    }

    // Uses EXPECT, since the ASSERT macros cannot be used in a function that returns a value. The
    // greeting is that of 18.0.0, so this fits only tests of tarvikserver_launcher. Having read
    // it, the caller knows that the server has taken this connection.
    UniqueFd Authenticated(int family = AF_INET) const {
        UniqueFd client = ConnectLoopback(port_, family);
        EXPECT_TRUE(client.IsOpen());
        EXPECT_TRUE(SendText(client, info_.at("passkey") + "\n"));
        EXPECT_EQ(ReceiveLineOrClose(client), "TarvikServer 18.0.0\n");
        return client;
    }

    // First, so that it ends last.
    test_support::SubreaperScope descendants_;
    test_support::TempDir root_{"tarvikserver-test"};
    fs::path scratch_;
    test_support::ReservedPort reservedPort_;
    // The port passed to the server and used by the connections. It starts as the reserved one; a
    // test that wants another sets it before launching.
    uint16_t port_ = 0;
    std::optional<LauncherRun> run_;
    std::map<std::string, std::string> info_;
    pid_t serverPid_ = -1;
};

struct Release {
    std::string launcher;
    std::string appFolder;
    std::string version;
    // gtest finds this by argument-dependent lookup and shows the launcher's name in place of the
    // object's raw bytes.
    friend void PrintTo(const Release& release, std::ostream* out) { *out << release.launcher; }
};

class TarvikServerReleaseTest : public TarvikServerProcessTest,
                                public ::testing::WithParamInterface<Release> {};

void ExpectValidAddressList(const std::string& list) {
    std::vector<std::string> addresses;
    std::istringstream parts(list);
    for (std::string part; std::getline(parts, part, ',');) {
        addresses.push_back(part);
    }
    ASSERT_FALSE(addresses.empty());
    for (const std::string& address : addresses) {
        // Sized for an IPv6 address, 16 bytes, which also holds the 4 bytes of an IPv4 one.
        unsigned char raw[sizeof(in6_addr)];
        bool valid = ::inet_pton(AF_INET, address.c_str(), raw) == 1 ||
                     ::inet_pton(AF_INET6, address.c_str(), raw) == 1;
        EXPECT_TRUE(valid) << address;
        if (address == "127.0.0.1" || address == "::1") {
            EXPECT_EQ(addresses.size(), 1u) << "loopback reported beside other addresses";
        }
    }
}

TEST_P(TarvikServerReleaseTest, ReportsItselfAndStopsOnUsr2) {
    const Release& release = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartServer(release.launcher));

    EXPECT_EQ(ParentOf(serverPid_), run_->Pid()) << "the server must be the launcher's child";
    EXPECT_EQ(info_["ppid"], std::to_string(run_->Pid()));
    // Must be read while the server runs. The kernel's link holds the resolved path, so the
    // expected one must not pass through a symbolic link.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(serverPid_) + "/exe"),
              SysrootDir() / "Applications" / release.appFolder / "Contents/MacOS/tarvikserver");
    EXPECT_EQ(info_["version"], release.version);
    EXPECT_GE(info_["passkey"].size(), 8u);
    ExpectValidAddressList(info_["ipaddress"]);
    // Exactly 0600 is required, neither more nor less, as the file holds the pass key.
    EXPECT_EQ(fs::status(InfoPath()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    SignalServer(SIGUSR2);
    std::optional<int> status = run_->WaitForExit();
    ASSERT_TRUE(status.has_value()) << "the launcher " << run_->Pid() << " did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << run_->Stderr();
    EXPECT_FALSE(fs::exists(InfoPath()));
}

INSTANTIATE_TEST_SUITE_P(
    AllReleases, TarvikServerReleaseTest,
    ::testing::Values(Release{"tarvikserver_launcher", "TarvikServer-18.0.app", "18.0.0"},
                      Release{"tarvikserver_17.0_launcher", "TarvikServer-17.0.app", "17.0.0"},
                      Release{"tarvikserver_16.0_launcher", "TarvikServer-16.0.app", "16.0.0"},
                      Release{"tarvikserver_15.0_launcher", "TarvikServer 15.0.app", "15.0.0"}),
    [](const ::testing::TestParamInfo<Release>& info) {
        // Counts down from the position in the list: index 0 gives Release18 and index 3 gives
        // Release15, so the values must stay newest first without gaps. The launcher names cannot
        // serve here, as a dot is not allowed in a test name.
        return "Release" + std::to_string(18 - info.index);
    });

TEST_F(TarvikServerProcessTest, GreetsOnlyAClientWithThePassKey) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const std::string key = info_["passkey"];
    struct Case {
        std::string label;
        std::string firstLine;
        bool greeted;
    };
    // The wrong key differs only in its first character and keeps the length: "0abc" becomes
    // "1abc". The endless line is 65536 bytes without a line end, so the server has to give up on
    // it before a line is complete.
    const std::vector<Case> cases = {
        {"right key", key + "\n", true},
        {"right key, CR LF", key + "\r\n", true},
        {"wrong key", (key[0] == '0' ? "1" : "0") + key.substr(1) + "\n", false},
        {"key prefix", key.substr(0, key.size() - 1) + "\n", false},
        {"key with more", key + "x\n", false},
        {"empty line", "\n", false},
        {"endless line", std::string(64 * 1024, 'k'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        UniqueFd client = ConnectLoopback(port_);
        ASSERT_TRUE(client.IsOpen());
        // The result is left unchecked because the server may close the connection before the
        // endless line has been sent in full.
        SendText(client, c.firstLine);
        if (c.greeted) {
            EXPECT_EQ(ReceiveLineOrClose(client), "TarvikServer 18.0.0\n");
        } else {
            EXPECT_TRUE(IsClosedByServer(client));
        }
    }
}

TEST_F(TarvikServerProcessTest, ListensOnIpv6LoopbackToo) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    UniqueFd client = ConnectLoopback(port_, AF_INET6);
    if (!client.IsOpen()) {
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    }
    SendText(client, info_["passkey"] + "\n");
    EXPECT_EQ(ReceiveLineOrClose(client), "TarvikServer 18.0.0\n");
}

TEST_F(TarvikServerProcessTest, Usr1DropsOpenConnectionsAndKeepsListening) {
    ASSERT_NO_FATAL_FAILURE(StartServer("tarvikserver_launcher", /*verbose=*/true));
    UniqueFd greeted = Authenticated();
    UniqueFd waiting = ConnectLoopback(port_);
    ASSERT_TRUE(SendText(waiting, "half a key"));
    // Make sure the server has taken the second connection before the reset.
    UniqueFd marker = Authenticated();

    SignalServer(SIGUSR1);
    EXPECT_TRUE(IsClosedByServer(greeted));
    EXPECT_TRUE(IsClosedByServer(waiting));
    EXPECT_TRUE(IsClosedByServer(marker));
    // The old pass key must still be accepted after the reset, on the same port.
    UniqueFd after = Authenticated();
    EXPECT_TRUE(fs::exists(InfoPath()));
    // The three are greeted, waiting and marker; the one without a complete key counts too.
    EXPECT_THAT(run_->Stderr(), HasSubstr("reset: dropping 3 connection(s)"));
}

TEST_F(TarvikServerProcessTest, PortZeroListensOnAnyFreePortAndReportsIt) {
    port_ = 0;
    ASSERT_NO_FATAL_FAILURE(StartServer());
    // Authenticated connects to port_, so it has to take over the reported number first. A missing
    // or unreadable entry becomes 0 and is caught by the next line.
    port_ = static_cast<uint16_t>(std::atoi(info_["port"].c_str()));
    ASSERT_NE(port_, 0) << ReadFile(InfoPath());
    UniqueFd client = Authenticated();
    // Both address forms take the one port.
    UniqueFd v6 = ConnectLoopback(port_, AF_INET6);
    if (v6.IsOpen()) {
        SendText(v6, info_["passkey"] + "\n");
        EXPECT_EQ(ReceiveLineOrClose(v6), "TarvikServer 18.0.0\n");
    }
}

TEST_F(TarvikServerProcessTest, ConnectionWithoutAKeyIsClosedAfterFiveSeconds) {
    ASSERT_NO_FATAL_FAILURE(StartServer("tarvikserver_launcher", /*verbose=*/true));
    UniqueFd greeted = Authenticated();
    // The server's five seconds start when it takes a connection, after the test's clock here.
    const auto connected = std::chrono::steady_clock::now();
    UniqueFd silent = ConnectLoopback(port_);
    ASSERT_TRUE(silent.IsOpen());
    UniqueFd halfKey = ConnectLoopback(port_);
    // Four characters without a line end: a begun key must not save the connection from the time
    // limit.
    ASSERT_TRUE(SendText(halfKey, info_["passkey"].substr(0, 4)));
    UniqueFd late = ConnectLoopback(port_);
    ASSERT_TRUE(late.IsOpen());

    // A key sent after three seconds is still in time.
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(SendText(late, info_["passkey"] + "\n"));
    EXPECT_EQ(ReceiveLineOrClose(late), "TarvikServer 18.0.0\n");
    EXPECT_TRUE(IsClosedByServer(silent));
    // The clock started before the connection was made, so the measured time cannot be shorter
    // than the server's own five seconds; half a second is left as slack.
    EXPECT_GE(std::chrono::steady_clock::now() - connected, 4500ms) << "closed too early";
    EXPECT_TRUE(IsClosedByServer(halfKey));
    pollfd entry{greeted.Get(), POLLIN, 0};
    // With a timeout of 0, poll returns at once, and 0 means neither data nor a hang-up is
    // waiting. A closed connection would count as readable and give 1.
    EXPECT_EQ(::poll(&entry, 1, 0), 0) << "a client that gave its key is kept";
    EXPECT_THAT(run_->Stderr(), HasSubstr("connection closed: no pass key in time"));
}

struct StopCase {
    std::string label;
    int signal;
    bool toLauncher;
    friend void PrintTo(const StopCase& c, std::ostream* out) { *out << c.label; }
};

class TarvikServerStopTest : public TarvikServerProcessTest,
                             public ::testing::WithParamInterface<StopCase> {};

TEST_P(TarvikServerStopTest, RemovesTheInfoFileAndEnds) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    // Left open across the stop, so the server has to end although a client is still connected.
    UniqueFd client = Authenticated();
    if (GetParam().toLauncher) {
        // The id is still the launcher's, even if it has ended, because a child keeps its id until
        // it is reaped and only run_ does that.
        ASSERT_EQ(::kill(run_->Pid(), GetParam().signal), 0);
    } else {
        ASSERT_NO_FATAL_FAILURE(SignalServer(GetParam().signal));
    }

    std::optional<int> status = run_->WaitForExit();
    ASSERT_TRUE(status.has_value()) << "the launcher did not end";
    EXPECT_FALSE(fs::exists(InfoPath()));
    // The launcher reaped the server before it ended.
    EXPECT_TRUE(run_->ServerIsGone());
    EXPECT_TRUE(IsClosedByServer(client));
}

INSTANTIATE_TEST_SUITE_P(Signals, TarvikServerStopTest,
                         ::testing::Values(StopCase{"TermToServer", SIGTERM, false},
                                           StopCase{"IntToServer", SIGINT, false},
                                           StopCase{"HupToServer", SIGHUP, false},
                                           StopCase{"TermToLauncher", SIGTERM, true},
                                           StopCase{"IntToLauncher", SIGINT, true},
                                           StopCase{"HupToLauncher", SIGHUP, true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return info.param.label;
                         });

TEST_F(TarvikServerProcessTest, PortInUseEndsWithStatusOneAndNoInfoFile) {
    UniqueFd holder(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(holder.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening matters: a socket that is merely bound, like the one in ReservedPort, can be
    // shared by the server's bind, while a listening one makes that bind fail.
    ASSERT_EQ(::listen(holder.Get(), 1), 0);
    ASSERT_EQ(::getsockname(holder.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);

    // Launch and not StartServer, which would wait for an info file that is not to come.
    ASSERT_NO_FATAL_FAILURE(Launch("tarvikserver_launcher", Arguments()));
    std::optional<int> status = run_->WaitForExit();
    ASSERT_TRUE(status.has_value()) << "the launcher " << run_->Pid() << " did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    EXPECT_THAT(run_->Stderr(),
                HasSubstr("tarvikserver: port " + std::to_string(port_) + " is already in use"));
    EXPECT_FALSE(fs::exists(InfoPath()));
}

TEST_F(TarvikServerProcessTest, BadArgumentsEndWithUsageAndNoInfoFile) {
    std::vector<std::string> arguments = Arguments();
    arguments[2] = "-scratchdir=" + scratch_.string();  // the quotes are missing

    ASSERT_NO_FATAL_FAILURE(Launch("tarvikserver_launcher", arguments));
    std::optional<int> status = run_->WaitForExit();
    ASSERT_TRUE(status.has_value()) << "the launcher " << run_->Pid() << " did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << *status;
    EXPECT_THAT(run_->Stderr(), HasSubstr("usage:"));
    // Not even the folder may exist, so the arguments have to be refused before anything is
    // created.
    EXPECT_FALSE(fs::exists(scratch_));
}

}  // namespace
