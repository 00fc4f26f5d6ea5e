// The manager's model: one record per configured server, the registry of records by name, the
// table of known server releases, and launching, watching and signalling a server.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AutoLaunchError.h"

namespace AutoLaunch {

namespace detail {
class TProcessHandle;
class TLaunchOutput;
struct TLaunch;
struct TInfoFileValues;
}  // namespace detail

// A known server release.
struct TTarvikServerInfo {
    std::string Version;   // display name, stored in a record's Server
    std::string Launcher;  // launcher script's file name in the install folder
    std::string Path;      // the release's server executable (a fixed platform path)
};
using TTarvikServerInfoArray = std::vector<TTarvikServerInfo>;

// The known releases, newest first, one row each in TarvikServerReleases.def.
#define TARVIKSERVER_RELEASE(release, launcher, folder) +1
inline constexpr size_t kTarvikServerReleaseCount = 0
#include "TarvikServerReleases.def"
    ;
#undef TARVIKSERVER_RELEASE
extern const std::array<TTarvikServerInfo, kTarvikServerReleaseCount> TarvikServerReleases;

class TAutoLaunchTarvikServerPeer;

// A record's state, which alone decides what its menu offers.
enum class TServerState {
    NeverStarted,  // no successful start yet
    NotRunning,    // started, but its server has ended, or no file of its launch is there
    Running,       // the server that its launch reported runs
    Busy,          // its info file exists but names no usable process id
};

// One configured server: its settings, what its running server reported, its launch state.
class TAutoLaunchTarvikServer {
  public:
    TAutoLaunchTarvikServer();
    // Stops what its launches still run, as Stop(true) does.
    virtual ~TAutoLaunchTarvikServer();
    TAutoLaunchTarvikServer(const TAutoLaunchTarvikServer&) = delete;
    TAutoLaunchTarvikServer& operator=(const TAutoLaunchTarvikServer&) = delete;

    // "tarvikservice" and a number, drawn at the first read and then fixed.
    std::string GetAutoLaunchId();
    std::string GetName() const { return FName; }
    void SetName(std::string value) { FName = std::move(value); }
    std::string GetServer() const { return FServer; }
    void SetServer(std::string value) { FServer = std::move(value); }
    int32_t GetPort() const { return FPort; }
    void SetPort(int32_t value) { FPort = value; }
    // The first read of an empty folder stores the absolute default folder.
    std::string GetScratchDir();
    void SetScratchDir(std::string value) { FScratchDir = std::move(value); }
    bool GetVerbose() const { return FVerbose; }
    void SetVerbose(bool value) { FVerbose = value; }
    std::string GetLauncher() const { return FLauncher; }
    void SetLauncher(std::string value) { FLauncher = std::move(value); }
    std::string GetVersion() const { return FVersion; }
    int32_t GetPid() const { return FPid; }
    std::string GetIPAddress() const { return FIPAddress; }
    int32_t GetLaunchedPort() const { return FLaunchedPort; }
    std::string GetLaunchedScratchDir() const { return FLaunchedScratchDir; }
    // While a server that the latest launch reported is known: whether it runs, with or without
    // its file. Before: true once a start succeeded while a file of that launch exists.
    bool GetStarted();
    std::string GetLastError() const { return FLastError; }
    // The last lines that the latest launch (launcher and server) wrote to its standard error;
    // empty when it wrote none.
    std::string GetErrorOutput() const;

    // Launches the release's launcher and waits for its report: a file of this launch (see
    // UpdateServerInfo), which it then reads. A file left at the path is removed first. False
    // with LastError set when the launcher is missing, or ends, or the wait limit passes before
    // the report; raises EAutoLaunchError when the launch cannot have a process or descriptors,
    // or the file that appeared cannot be read.
    bool Start();
    // Asks the server to end; with Wait, until its info file is gone and it has ended, or the
    // wait limit passed. Then kills the launcher. A server known to have ended is sent nothing
    // and not waited for; a file it left is removed. A launch without a known server has its
    // launcher asked to end (SIGTERM), which passes the request on. Launches of earlier starts
    // that still run are asked to end as well.
    void Stop(bool Wait);
    // Asks the server to reset itself.
    void Reset();
    // True while the record was started and the server's process id is not known; reads the
    // info file while the id is unknown.
    bool IsBusy();
    // The stored phase, brought up to date from the pinned server first, else the info file;
    // reads the info file while the id is unknown, as IsBusy does.
    TServerState State();
    // True once when the server of a successful start has ended without a Stop (a crash, a
    // kill); the record then no longer counts as started, and a file the server left is removed.
    bool TakeUnexpectedEnd();
    // Reads the info file when the record was started and the server's process id is still
    // unknown; raises EAutoLaunchError as UpdateServerInfo does.
    void LearnStartedServer();

  private:
    friend class TAutoLaunchTarvikServerPeer;

    // What the info file is to the latest launch.
    enum class TReport {
        Absent,  // none, or one that names processes not of that launch
        NoIds,   // a file without a usable process id
        Server,  // that launch's report, its server pinned
    };

    // What moves the record's phase (see the table in AutoLaunch.cpp).
    enum class TEvent { Reported, ServerSeen, ServerEnded, FileGone, FileBack, Forgotten };

    void Apply(TEvent event);
    void Observe();
    bool WaitUntilStarted();
    bool WaitUntilTerminated();
    // Copies the values of a file of the latest launch into the record; ids only from its
    // report (see ReadReport). Raises EAutoLaunchError when the file cannot be read.
    void UpdateServerInfo();

    TReport ReadReport(detail::TInfoFileValues& values, detail::TProcessHandle& server);
    bool WaitForInfoFile(bool present);
    bool IsReported();
    bool IsGone();
    std::string InfoFilePath();
    std::vector<std::string> LaunchArguments(const std::string& launcherPath);
    bool ServerHasEnded() const;
    bool ServerRuns() const;
    void ForgetServerIds();
    void ForgetEndedServer();
    void RemoveFileOfEndedServer();
    void RemoveLeftoverInfoFile();
    void TakeLaunch(std::unique_ptr<detail::TLaunch> previous, bool started);
    void StopFormerLaunches();

    std::string FAutoLaunchId;
    std::string FName;
    std::string FServer;
    int32_t FPort = 64211;
    std::string FScratchDir;
    bool FVerbose = false;
    std::string FLauncher;
    std::string FVersion;
    int32_t FPid = -1;
    int32_t FTerminalPid = -1;
    std::string FPassKey;
    std::string FIPAddress;
    // The record's phase; it has started unless NeverStarted (the flag of a successful start,
    // cleared when the end of its server was told or its ended server let go).
    TServerState FPhase = TServerState::NeverStarted;
    // Stop was sent since the last start: the ids it forgot are not to be read again at the end.
    bool FStopSent = false;
    std::string FLastError;
    int32_t FLaunchedPort = 0;
    std::string FLaunchedScratchDir;
    // The latest launch: its launcher and the server it reported, pinned.
    std::unique_ptr<detail::TLaunch> FLaunch;
    // Launches of earlier starts that still ran when a later start replaced them (the scratch
    // folder was changed without a restart, a server came too late); stopped with the record's.
    std::vector<std::unique_ptr<detail::TLaunch>> FFormerLaunches;
    // The standard error of the latest launch, also of one that ended at once.
    std::shared_ptr<detail::TLaunchOutput> FLaunchOutput;
};

// Registry of records by name (exact, case-sensitive). Each operation holds the registry's
// re-entrant lock for its whole duration.

// Takes ownership of Server. A name already present is refused with EAutoLaunchError, and
// Server then stays with the caller.
void AddAutoLaunchTarvikServer(const std::string& Name,
                               std::unique_ptr<TAutoLaunchTarvikServer>&& Server);
// Hands the record back to the caller; none when the name is not registered.
std::unique_ptr<TAutoLaunchTarvikServer> RemoveAutoLaunchTarvikServer(const std::string& Name);
// The registered record, still owned by the registry; none when the name is not registered.
TAutoLaunchTarvikServer* GetAutoLaunchTarvikServer(const std::string& Name);
int32_t GetAutoLaunchTarvikServerCount();

// Called between the polls of every wait for an info file (on the waiting thread), so that a
// user interface can keep painting meanwhile; empty for none.
void SetWaitProgressHandler(std::function<void()> Handler);

// Shutdown, on the user-interface thread; no lock taken.
// Stop without waiting for every registered record, each started record's info file read first
// when its server's process id is still unknown.
void TerminateAutoLaunchTarvikServers();
// Destroys every record and the map itself.
void FreeAutoLaunchTarvikServerHash();

// Consecutive numbers from a random start in 0..9999.
int32_t GetNextAutoLaunchId();
// The folder of the running program, ending with "/": the launcher scripts lie there.
std::string GetInstallDir();
// The installed releases in table order; built once and reused while not empty.
TTarvikServerInfoArray GetTarvikServers();
// Position of the installed release with this Version; 0 when empty or not found.
int32_t GetTarvikServerIndex(const std::string& Version);
// Launcher of the installed release with this Version; empty when not found.
std::string GetLauncher(const std::string& Version);
// Folder, a "/" unless it ends with one, Id and ".autolaunch".
std::string FormAutoLaunchPath(const std::string& Folder, const std::string& Id);

// Module start: an empty registry and lock, the id counter unset. Runs when the program starts;
// calling it again after FinalizeAutoLaunch starts afresh.
void InitializeAutoLaunch();
// Module end, after the event loop: removes the lock, stops every server without waiting,
// destroys the records and forgets the installed releases. Runs at program exit unless it ran.
void FinalizeAutoLaunch();

}  // namespace AutoLaunch
