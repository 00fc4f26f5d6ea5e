// Registry, ids, default folders, install folder and the release table.
#include <signal.h>
#include <sys/stat.h>

#include <set>

#include "PathUtils.h"
#include "RegistryTestSupport.h"

namespace registry_test {
namespace {

using AutoLaunch::TAutoLaunchTarvikServer;

// Sets only the record's own name. The registry key is passed separately when the record is added,
// so the two can differ, which the duplicate test uses to tell its records apart.
std::unique_ptr<TAutoLaunchTarvikServer> NamedRecord(const std::string& name) {
    auto record = std::make_unique<TAutoLaunchTarvikServer>();
    record->SetName(name);
    return record;
}

// A record started through the stand-in launcher whose server ignores the stop request: the
// launcher, its server and the record's ids, read by the start.
struct RunningRecord {
    explicit RunningRecord(const std::string& name) : record(NamedRecord(name)) {
        std::filesystem::create_symlink(TestBinDir() + "/registry_record_launcher",
                                        install / "tarvikserver_launcher_linger");
        AutoLaunch::testing::SetInstallDirOverride(install.path().string());
        record->SetLauncher("tarvikserver_launcher_linger");
        record->SetScratchDir(scratch.path().string());
        AutoLaunch::testing::SetWaitLimit(kLongWait);  // for the launch to come up
        EXPECT_TRUE(record->Start()) << record->GetLastError();
        AutoLaunch::testing::SetWaitLimit(kShortWait);  // the server will not honour a stop
        server = record->GetPid();
        launcher = Peer::TerminalPid(*record);
    }
    std::vector<SentSignal> StopSignals() const { return {{server, SIGUSR2}, {launcher, SIGKILL}}; }

    TempDir install{"registry-install"};
    TempDir scratch{"registry-running"};
    std::unique_ptr<TAutoLaunchTarvikServer> record;
    int server = -1;
    int launcher = -1;
};

using AutoLaunchRegistry = RegistryTest;

TEST_F(AutoLaunchRegistry, NewRecordHasTheInitialValues) {
    TAutoLaunchTarvikServer record;
    EXPECT_EQ(record.GetName(), "");
    EXPECT_EQ(record.GetServer(), "");
    EXPECT_EQ(record.GetPort(), 64211);
    EXPECT_FALSE(record.GetVerbose());
    EXPECT_EQ(record.GetLauncher(), "");
    EXPECT_EQ(record.GetVersion(), "");
    // An unknown process id is -1, not 0; the launched port, by contrast, starts at 0.
    EXPECT_EQ(record.GetPid(), -1);
    EXPECT_EQ(Peer::TerminalPid(record), -1);
    EXPECT_EQ(Peer::PassKey(record), "");
    EXPECT_EQ(record.GetIPAddress(), "");
    EXPECT_FALSE(record.GetStarted());
    EXPECT_EQ(record.GetLastError(), "");
    EXPECT_EQ(record.GetLaunchedPort(), 0);
    EXPECT_EQ(record.GetLaunchedScratchDir(), "");
    // Neither the id nor the folder is drawn by any of the reads above.
    EXPECT_EQ(Peer::RawAutoLaunchId(record), "");
    EXPECT_EQ(Peer::RawScratchDir(record), "");
}

// Names are compared with case: "Mac" and "mac" are two entries, and "MAC" finds neither. Looking
// up an absent name gives null instead of raising.
TEST_F(AutoLaunchRegistry, AddGetRemoveByExactName) {
    AutoLaunch::AddAutoLaunchTarvikServer("Mac", NamedRecord("Mac"));
    AutoLaunch::AddAutoLaunchTarvikServer("mac", NamedRecord("mac"));
    EXPECT_EQ(AutoLaunch::GetAutoLaunchTarvikServerCount(), 2);
    ASSERT_NE(AutoLaunch::GetAutoLaunchTarvikServer("Mac"), nullptr);
    EXPECT_EQ(AutoLaunch::GetAutoLaunchTarvikServer("Mac")->GetName(), "Mac");
    EXPECT_EQ(AutoLaunch::GetAutoLaunchTarvikServer("mac")->GetName(), "mac");
    EXPECT_EQ(AutoLaunch::GetAutoLaunchTarvikServer("MAC"), nullptr);

    // Removal hands ownership back to the caller, so the record outlives its entry. Removing the
    // same name a second time gives null.
    std::unique_ptr<TAutoLaunchTarvikServer> removed =
        AutoLaunch::RemoveAutoLaunchTarvikServer("Mac");
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->GetName(), "Mac");
    EXPECT_EQ(AutoLaunch::RemoveAutoLaunchTarvikServer("Mac"), nullptr);
    EXPECT_EQ(AutoLaunch::GetAutoLaunchTarvikServer("Mac"), nullptr);
    EXPECT_EQ(AutoLaunch::GetAutoLaunchTarvikServerCount(), 1);
}

// Both records are added under the key "My Mac" but carry the names "first" and "second", so the
// last check shows which one the registry kept.
TEST_F(AutoLaunchRegistry, DuplicateNameIsRefusedAndTheRecordStaysWithTheCaller) {
    AutoLaunch::AddAutoLaunchTarvikServer("My Mac", NamedRecord("first"));
    std::unique_ptr<TAutoLaunchTarvikServer> second = NamedRecord("second");
    EXPECT_EQ(
        RaisedMessage([&] { AutoLaunch::AddAutoLaunchTarvikServer("My Mac", std::move(second)); }),
        "A server named 'My Mac' is already registered");
    // std::move only permits the move. The pointer is still filled because the refusal is raised
    // before anything is taken from it; a parameter taken by value would have left it null here.
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetName(), "second");
    EXPECT_EQ(AutoLaunch::GetAutoLaunchTarvikServerCount(), 1);
    EXPECT_EQ(AutoLaunch::GetAutoLaunchTarvikServer("My Mac")->GetName(), "first");
}

// Between the module's end and its next start there is no registry, and even counting or looking
// up raises. The two clean-up calls must stay quiet in that state, and the new start begins with
// an empty registry.
TEST_F(AutoLaunchRegistry, ModuleEndFreesTheRecordsAndTheRegistry) {
    AutoLaunch::AddAutoLaunchTarvikServer("a", NamedRecord("a"));
    AutoLaunch::FinalizeAutoLaunch();
    const std::string gone = "The server registry is not available";
    EXPECT_EQ(RaisedMessage([] { AutoLaunch::GetAutoLaunchTarvikServerCount(); }), gone);
    EXPECT_EQ(RaisedMessage([] { AutoLaunch::GetAutoLaunchTarvikServer("a"); }), gone);
    EXPECT_EQ(RaisedMessage([] { AutoLaunch::RemoveAutoLaunchTarvikServer("a"); }), gone);
    EXPECT_EQ(RaisedMessage([] { AutoLaunch::AddAutoLaunchTarvikServer("b", NamedRecord("b")); }),
              gone);
    AutoLaunch::FreeAutoLaunchTarvikServerHash();  // nothing left: no effect
    AutoLaunch::TerminateAutoLaunchTarvikServers();
    AutoLaunch::InitializeAutoLaunch();
    EXPECT_EQ(AutoLaunch::GetAutoLaunchTarvikServerCount(), 0);
}

TEST_F(AutoLaunchRegistry, ModuleEndStopsEveryServerWhosePidIsKnown) {
    RunningRecord running("running");
    const std::vector<SentSignal> expected = running.StopSignals();
    ASSERT_GT(running.server, 0);
    AutoLaunch::AddAutoLaunchTarvikServer("running", std::move(running.record));
    AutoLaunch::AddAutoLaunchTarvikServer("idle", NamedRecord("idle"));

    AutoLaunch::TerminateAutoLaunchTarvikServers();
    EXPECT_EQ(Sent, expected);
    EXPECT_EQ(AutoLaunch::GetAutoLaunchTarvikServer("running")->GetPid(), -1);

    // The quit command already stopped it: the module's end sends nothing more.
    AutoLaunch::FinalizeAutoLaunch();
    EXPECT_EQ(Sent, expected);
}

TEST_F(AutoLaunchRegistry, ModuleEndAloneStopsTheServersOnce) {
    RunningRecord running("running");
    Waits.clear();
    AutoLaunch::AddAutoLaunchTarvikServer("running", std::move(running.record));
    AutoLaunch::FinalizeAutoLaunch();
    EXPECT_EQ(Sent, running.StopSignals());
    // The stop without waiting came first; the record's own waiting stop then had nothing to do.
    EXPECT_TRUE(Waits.empty());
}

TEST_F(AutoLaunchRegistry, DestroyingARecordStopsItsServer) {
    RunningRecord running("running");
    Waits.clear();
    running.record.reset();
    EXPECT_EQ(Sent, running.StopSignals());
    EXPECT_EQ(Waits, (std::vector<EndedWait>{{false, false}}));  // the file stays: limit passed
}

// With a first id of 4711, the next call gives 4712, record a gets "tarvikservice4713" and record
// b "tarvikservice4714". Asking a twice must not use up a number, or b would be one too high.
TEST_F(AutoLaunchRegistry, IdsAreConsecutiveFromARandomStart) {
    const int32_t first = AutoLaunch::GetNextAutoLaunchId();
    EXPECT_GE(first, 0);
    EXPECT_LE(first, 9999);
    EXPECT_EQ(AutoLaunch::GetNextAutoLaunchId(), first + 1);

    TAutoLaunchTarvikServer a;
    TAutoLaunchTarvikServer b;
    const std::string idA = a.GetAutoLaunchId();
    EXPECT_EQ(idA, "tarvikservice" + std::to_string(first + 2));
    EXPECT_EQ(a.GetAutoLaunchId(), idA);
    EXPECT_EQ(b.GetAutoLaunchId(), "tarvikservice" + std::to_string(first + 3));

    // Each restart of the module draws a new start. One repeated value is possible by chance, so
    // the test asks only that 20 draws are not all the same. The set is sorted, so its two ends
    // are the lowest and highest start.
    std::set<int32_t> starts;
    for (int run = 0; run < 20; ++run) {
        AutoLaunch::FinalizeAutoLaunch();
        AutoLaunch::InitializeAutoLaunch();
        starts.insert(AutoLaunch::GetNextAutoLaunchId());
    }
    EXPECT_GT(starts.size(), 1u);
    EXPECT_GE(*starts.begin(), 0);
    EXPECT_LE(*starts.rbegin(), 9999);
}

TEST_F(AutoLaunchRegistry, DefaultScratchDirIsUnderTheHomeFolder) {
    TempDir home{"registry-test"};
    {
        // The extra "./sub/.." must be folded away, leaving the home folder itself; this test
        // never creates "sub".
        const ScopedEnv env("HOME", (home / "./sub/..").string());
        TAutoLaunchTarvikServer record;
        EXPECT_EQ(record.GetScratchDir(), (home / "TarvikServer/scratch-dir").string());
        // The getter stores the default it worked out, so the raw field, empty in a new record,
        // now holds the same path.
        EXPECT_EQ(Peer::RawScratchDir(record), (home / "TarvikServer/scratch-dir").string());
    }
    {
        // Without HOME the user database names the home folder.
        const ScopedEnv env("HOME", std::nullopt);
        TAutoLaunchTarvikServer record;
        const std::string folder = record.GetScratchDir();
        EXPECT_EQ(folder.front(), '/');
        EXPECT_TRUE(folder.ends_with("/TarvikServer/scratch-dir")) << folder;
    }
    TAutoLaunchTarvikServer record;
    // A folder that was set explicitly is returned unchanged: "~" is not expanded.
    record.SetScratchDir("~/kept as written");
    EXPECT_EQ(record.GetScratchDir(), "~/kept as written");
}

TEST_F(AutoLaunchRegistry, InfoFilePathJoinsFolderAndId) {
    EXPECT_EQ(
        AutoLaunch::FormAutoLaunchPath("/Users/me/TarvikServer/scratch-dir", "tarvikservice4711"),
        "/Users/me/TarvikServer/scratch-dir/tarvikservice4711.autolaunch");
    // A folder that already ends in a slash does not get a second one.
    EXPECT_EQ(AutoLaunch::FormAutoLaunchPath("/tmp/x/", "tarvikservice1"),
              "/tmp/x/tarvikservice1.autolaunch");
}

TEST_F(AutoLaunchRegistry, InstallDirIsTheFolderOfTheRunningProgram) {
    const std::string expected = std::filesystem::canonical(TestBinDir()).string() + "/";
    EXPECT_EQ(AutoLaunch::GetInstallDir(), expected);
    // The override is given without a final slash and comes back with one, so callers can append a
    // file name directly in either case.
    AutoLaunch::testing::SetInstallDirOverride("/opt/elsewhere");
    EXPECT_EQ(AutoLaunch::GetInstallDir(), "/opt/elsewhere/");
}

TEST(AutoLaunchPaths, ExpandFileNameFoldsComponents) {
    // "." is dropped, "b/.." cancels out, "//" becomes one slash and the final slash is kept.
    // Going above the root stays at the root, and a relative name is placed under the current
    // folder.
    EXPECT_EQ(PathUtils::ExpandFileName("/a/./b/../c//d/"), "/a/c/d/");
    EXPECT_EQ(PathUtils::ExpandFileName("/../.."), "/");
    EXPECT_EQ(PathUtils::ExpandFileName("rel"), std::filesystem::current_path().string() + "/rel");
    EXPECT_EQ(PathUtils::ExtractFilePath("/a/b/tool"), "/a/b/");
    EXPECT_EQ(PathUtils::ExtractFilePath("tool"), "");
}

// The stand-in root and install folder of one releases test.
class StandInInstall {
  public:
    // The environment change reads the root folder's path, so that folder must be declared, and
    // thus built, before it.
    StandInInstall() : FRootEnv("TARVIK_SYSROOT", FRoot.path().string()) {
        AutoLaunch::testing::SetInstallDirOverride(FInstall.path().string());
    }
    // The platform path begins with a slash, so it is joined as text. The path operator "/" would
    // discard the root when given an absolute right-hand side.
    void AddExecutable(const std::string& platformPath) {
        WriteFile(FRoot.path().string() + platformPath, "");
    }
    void AddFolder(const std::string& platformPath) {
        std::filesystem::create_directories(FRoot.path().string() + platformPath);
    }
    void AddLauncher(const std::string& name) {
        WriteFile((FInstall / name).string(), "#!/bin/sh\n");
    }
    void RemoveLauncher(const std::string& name) { std::filesystem::remove(FInstall / name); }

  private:
    TempDir FRoot{"registry-root"};
    TempDir FInstall{"registry-install"};
    ScopedEnv FRootEnv;
};

using AutoLaunchReleases = RegistryTest;

bool IsExecutableFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// The build installs what the table names: each row's launcher in its bin, its server in its
// stand-in root; the rows go newest first.
TEST_F(AutoLaunchReleases, EveryRowIsBuiltNewestFirst) {
    const std::string bin = BuildFolder("TOOLS_BIN_DIR", "bin");
    const std::string root = BuildFolder("TOOLS_SYSROOT_DIR", "sysroot");
    const std::string prefix = "TarvikServer ";
    const auto& rows = AutoLaunch::TarvikServerReleases;
    ASSERT_FALSE(rows.empty());
    double older = 1e9;
    for (const AutoLaunch::TTarvikServerInfo& row : rows) {
        EXPECT_TRUE(IsExecutableFile(bin + "/" + row.Launcher)) << row.Version << " in " << bin;
        EXPECT_TRUE(IsExecutableFile(root + row.Path)) << row.Version << " in " << root;
        ASSERT_EQ(row.Version.rfind(prefix, 0), 0u) << row.Version;
        const double release = std::stod(row.Version.substr(prefix.size()));
        EXPECT_LT(release, older) << row.Version << " after a release not newer";
        older = release;
    }
}

TEST_F(AutoLaunchReleases, OnlyReleasesWithExecutableAndLauncherAreListed) {
    StandInInstall install;
    const auto& rows = AutoLaunch::TarvikServerReleases;
    install.AddExecutable(rows[0].Path);  // 18.0: executable without launcher
    install.AddExecutable(rows[1].Path);  // 17.0: complete
    install.AddLauncher(rows[1].Launcher);
    install.AddLauncher(rows[2].Launcher);  // 16.0: launcher without executable
    install.AddFolder(rows[3].Path);        // 15.0: a folder where the executable belongs
    install.AddLauncher(rows[3].Launcher);

    const AutoLaunch::TTarvikServerInfoArray servers = AutoLaunch::GetTarvikServers();
    // Only row 1 of the table has both parts, so it becomes entry 0 of the list: indexes refer to
    // the installed releases, not to the table.
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].Version, "TarvikServer 17.0");
    EXPECT_EQ(servers[0].Path, "/Applications/TarvikServer-17.0.app/Contents/MacOS/tarvikserver");
    EXPECT_EQ(AutoLaunch::GetTarvikServerIndex("TarvikServer 17.0"), 0);
    // An unlisted or empty version also gives index 0, so 0 does not prove a match. The launcher
    // lookup does tell them apart: it returns an empty string unless the version matches exactly,
    // including case.
    EXPECT_EQ(AutoLaunch::GetTarvikServerIndex("TarvikServer 18.0"), 0);
    EXPECT_EQ(AutoLaunch::GetTarvikServerIndex(""), 0);
    EXPECT_EQ(AutoLaunch::GetLauncher("TarvikServer 17.0"), "tarvikserver_17.0_launcher");
    EXPECT_EQ(AutoLaunch::GetLauncher("TarvikServer 18.0"), "");
    EXPECT_EQ(AutoLaunch::GetLauncher("tarvikserver 17.0"), "");
}

TEST_F(AutoLaunchReleases, AllInstalledInTableOrderAndKeptOnceFound) {
    StandInInstall install;
    for (const auto& row : AutoLaunch::TarvikServerReleases) {
        install.AddExecutable(row.Path);
        install.AddLauncher(row.Launcher);
    }
    const AutoLaunch::TTarvikServerInfoArray servers = AutoLaunch::GetTarvikServers();
    ASSERT_EQ(servers.size(), 4u);
    EXPECT_EQ(servers[3].Path, "/Applications/TarvikServer 15.0.app/Contents/MacOS/tarvikserver");
    EXPECT_EQ(AutoLaunch::GetTarvikServerIndex("TarvikServer 16.0"), 2);

    // Taking away a launcher after the first scan changes nothing, since a list that found
    // something is kept.
    install.RemoveLauncher(AutoLaunch::TarvikServerReleases[0].Launcher);
    EXPECT_EQ(AutoLaunch::GetTarvikServers().size(), 4u);  // the list is built once
}

// Unlike a filled list, an empty one is not kept, so a release installed later is found without
// restarting the module. Index 0 is returned even while the list is empty, so check the size
// before using it.
TEST_F(AutoLaunchReleases, EmptyListIsScannedAgain) {
    StandInInstall install;
    EXPECT_TRUE(AutoLaunch::GetTarvikServers().empty());
    EXPECT_EQ(AutoLaunch::GetTarvikServerIndex("TarvikServer 18.0"), 0);
    EXPECT_EQ(AutoLaunch::GetLauncher("TarvikServer 18.0"), "");
    const auto& newest = AutoLaunch::TarvikServerReleases[0];
    install.AddExecutable(newest.Path);
    install.AddLauncher(newest.Launcher);
    ASSERT_EQ(AutoLaunch::GetTarvikServers().size(), 1u);
    EXPECT_EQ(AutoLaunch::GetLauncher("TarvikServer 18.0"), "tarvikserver_launcher");
}

}  // namespace
}  // namespace registry_test
