#include "AutoLaunch.h"

#include <unistd.h>

#include <csignal>
#include <mutex>
#include <random>
#include <unordered_map>

#include "ManagerStrings.h"
#include "PathUtils.h"
#include "internal/ExecutablePath.h"
#include "internal/FolderWatch.h"
#include "internal/InfoFile.h"
#include "internal/Launch.h"
#include "internal/Seams.h"

namespace AutoLaunch {

using ManagerStrings::Format;

#define TARVIKSERVER_RELEASE(release, launcher, folder) \
    {"TarvikServer " release, launcher, "/Applications/" folder "/Contents/MacOS/tarvikserver"},
const std::array<TTarvikServerInfo, kTarvikServerReleaseCount> TarvikServerReleases = {{
#include "TarvikServerReleases.def"
}};
#undef TARVIKSERVER_RELEASE

namespace {

constexpr std::chrono::milliseconds kPollInterval{20};
// How long a failed start waits for the last words of its launch to arrive through the pipe.
constexpr std::chrono::milliseconds kLastOutputWait{1000};
constexpr char kDefaultScratchDir[] = "~/TarvikServer/scratch-dir";
constexpr char kAutoLaunchIdPrefix[] = "tarvikservice";
constexpr char kInfoFileExtension[] = ".autolaunch";
// Lines of a launch's standard error that a record hands out.
constexpr size_t kErrorOutputLines = 10;

using TServerHash = std::unordered_map<std::string, std::unique_ptr<TAutoLaunchTarvikServer>>;

struct TModuleState {
    std::unique_ptr<TServerHash> AutoLaunchTarvikServerHash;
    std::unique_ptr<std::recursive_mutex> AutoLaunchTarvikServerLock;
    int32_t AutoLaunchIdCounter = -1;
    TTarvikServerInfoArray InstalledTarvikServers;
    std::function<void()> WaitProgressHandler;
};

TModuleState& Module() {
    static TModuleState state;
    return state;
}

std::unique_lock<std::recursive_mutex> LockRegistry() {
    TModuleState& module = Module();
    if (!module.AutoLaunchTarvikServerLock || !module.AutoLaunchTarvikServerHash) {
        throw EAutoLaunchError(ManagerStrings::SRegistryNotAvailable);
    }
    return std::unique_lock(*module.AutoLaunchTarvikServerLock);
}

// The launch as one line without the server's name, the launcher's path in double quotes; only
// messages show it.
std::string CommandText(const std::vector<std::string>& arguments) {
    std::string text = "\"" + arguments.front() + "\"";
    for (size_t i = 1; i + 1 < arguments.size(); ++i) {
        text += " " + arguments[i];
    }
    return text;
}

// An id that can name a server: not a process group, not every process, not this program.
bool IsUsablePid(const std::optional<int32_t>& pid) {
    return pid && *pid > 0 && *pid != getpid();
}

// Asks a launch to end: its server to stop and its launcher to be killed, or, with no server
// known, the launcher to end, which passes the request on to whatever it started.
void StopLaunch(const detail::TLaunch& launch) {
    if (launch.Server.IsPinned()) {
        launch.Server.Signal(SIGUSR2);
        launch.Launcher.Signal(SIGKILL);
    } else {
        launch.Launcher.Signal(SIGTERM);
    }
}

}  // namespace

TAutoLaunchTarvikServer::TAutoLaunchTarvikServer() = default;

TAutoLaunchTarvikServer::~TAutoLaunchTarvikServer() {
    Stop(true);
}

std::string TAutoLaunchTarvikServer::GetAutoLaunchId() {
    if (FAutoLaunchId.empty()) {
        FAutoLaunchId = kAutoLaunchIdPrefix + std::to_string(GetNextAutoLaunchId());
    }
    return FAutoLaunchId;
}

std::string TAutoLaunchTarvikServer::GetScratchDir() {
    if (FScratchDir.empty()) {
        FScratchDir = PathUtils::ExpandHomeFileName(kDefaultScratchDir);
    }
    return FScratchDir;
}

std::string TAutoLaunchTarvikServer::InfoFilePath() {
    const std::string folder = GetScratchDir();
    return FormAutoLaunchPath(folder, GetAutoLaunchId());
}

// An unreadable file is there: a record that has started counts as started.
bool TAutoLaunchTarvikServer::GetStarted() {
    try {
        Observe();
    } catch (const EAutoLaunchError&) {
        return FPhase != TServerState::NeverStarted;
    }
    return FPhase == TServerState::Running || FPhase == TServerState::Busy;
}

namespace {

using enum TServerState;

// The record's phase x event table; an event a phase has no use for leaves it as it is.
//
//               | Reported | ServerSeen | ServerEnded | FileGone   | FileBack | Forgotten
//  -------------+----------+------------+-------------+------------+----------+-------------
//  NeverStarted | Busy     | Running    | -           | -          | -        | -
//  NotRunning   | Busy     | Running    | -           | -          | Busy     | NeverStarted
//  Running      | Busy     | -          | NotRunning  | -          | -        | NeverStarted
//  Busy         | -        | Running    | NotRunning  | NotRunning | -        | NeverStarted
//
// Reported: a start's wait met (its server, if the report named one, is seen next); ServerSeen:
// a report of the latest launch pinned its server, also a late one after a failed start;
// ServerEnded: the pinned server has ended; FileGone and FileBack: with no server pinned, whether
// a file without ids is there; Forgotten: the server was let go (ended, or replaced by a new
// launch).
constexpr TServerState kPhaseTable[4][6] = {
    {Busy, Running, NeverStarted, NeverStarted, NeverStarted, NeverStarted},
    {Busy, Running, NotRunning, NotRunning, Busy, NeverStarted},
    {Busy, Running, NotRunning, Running, Running, NeverStarted},
    {Busy, Running, NotRunning, NotRunning, Busy, NeverStarted},
};

}  // namespace

void TAutoLaunchTarvikServer::Apply(TEvent event) {
    FPhase = kPhaseTable[static_cast<int>(FPhase)][static_cast<int>(event)];
}

// Feeds what the processes and the file show now into the phase: a pinned server decides alone
// (running without its file, ended with it); without one, a file without ids keeps a started
// record busy.
void TAutoLaunchTarvikServer::Observe() {
    if (FPhase == NeverStarted && !FLaunch) {
        return;  // nothing launched: neither the id nor the folder is drawn
    }
    if (FPid == -1) {
        UpdateServerInfo();
    }
    if (FLaunch && FLaunch->Server.IsPinned()) {
        if (FLaunch->Server.HasEnded()) {
            Apply(TEvent::ServerEnded);
        }
        return;
    }
    if (FPhase != NeverStarted) {
        detail::TInfoFileValues values;
        detail::TProcessHandle server;
        Apply(ReadReport(values, server) == TReport::NoIds ? TEvent::FileBack : TEvent::FileGone);
    }
}

std::string TAutoLaunchTarvikServer::GetErrorOutput() const {
    return FLaunchOutput ? FLaunchOutput->LastLines(kErrorOutputLines) : "";
}

bool TAutoLaunchTarvikServer::ServerHasEnded() const {
    return FLaunch && FLaunch->Server.HasEnded();
}

bool TAutoLaunchTarvikServer::ServerRuns() const {
    return FLaunch && FLaunch->Server.Runs();
}

std::vector<std::string> TAutoLaunchTarvikServer::LaunchArguments(const std::string& launcherPath) {
    const std::string id = GetAutoLaunchId();
    const std::string scratchDir = GetScratchDir();
    return {launcherPath,
            "-port=" + std::to_string(FPort),
            "-autolaunchid=" + id,
            "-scratchdir=\"" + scratchDir + "\"",
            FVerbose ? "-verbose" : "-nooption",
            FName};
}

// The file counts only as the report of the latest launch: a regular file of this user whose
// ppid is that launch's launcher and whose pid is a running child of it, pinned as it is read.
// A file without a usable pid names nothing to signal; any other file names processes that are
// not this program's to touch, and is as good as none.
TAutoLaunchTarvikServer::TReport TAutoLaunchTarvikServer::ReadReport(
    detail::TInfoFileValues& values, detail::TProcessHandle& server) {
    const std::optional<detail::TInfoFileBytes> file = detail::ReadInfoFileBytes(InfoFilePath());
    if (!file) {
        return TReport::Absent;
    }
    values = detail::ParseInfoFile(*file);
    if (!IsUsablePid(values.Pid)) {
        return TReport::NoIds;
    }
    if (FLaunch && values.TerminalPid == FLaunch->Launcher.Pid()) {
        server = detail::TProcessHandle::PinChildOf(*values.Pid, FLaunch->Launcher);
    }
    return server.IsPinned() ? TReport::Server : TReport::Absent;
}

void TAutoLaunchTarvikServer::ForgetServerIds() {
    FPid = -1;
    FTerminalPid = -1;
    if (FLaunch) {
        FLaunch->Server = {};
    }
}

// A server that ended by itself leaves its ids behind, and after a crash its file. What it
// reported otherwise stays until the next server reports anew.
void TAutoLaunchTarvikServer::ForgetEndedServer() {
    if (ServerHasEnded()) {
        RemoveFileOfEndedServer();
        ForgetServerIds();
        Apply(TEvent::Forgotten);
    }
}

void TAutoLaunchTarvikServer::RemoveFileOfEndedServer() {
    const std::string path = InfoFilePath();
    try {
        const std::optional<detail::TInfoFileBytes> file = detail::ReadInfoFileBytes(path);
        if (file && detail::ParseInfoFile(*file).Pid == FLaunch->Server.Pid()) {
            unlink(path.c_str());
        }
    } catch (const EAutoLaunchError&) {
        // An unreadable file is left as it is.
    }
}

// A file there before the launch is no report of it, whatever it says: gone, it cannot end the
// wait early. The file of the record's own server that still runs stays.
void TAutoLaunchTarvikServer::RemoveLeftoverInfoFile() {
    if (!ServerRuns()) {
        unlink(InfoFilePath().c_str());
    }
}

void TAutoLaunchTarvikServer::StopFormerLaunches() {
    for (const std::unique_ptr<detail::TLaunch>& former : FFormerLaunches) {
        StopLaunch(*former);
    }
    FFormerLaunches.clear();
}

// The record's launch gives way to a new one. One that still runs is kept aside, so that Stop
// and the program's end still reach it; a failed start whose launch has ended changes nothing.
void TAutoLaunchTarvikServer::TakeLaunch(std::unique_ptr<detail::TLaunch> previous, bool started) {
    if (!started && !FLaunch->Runs()) {
        FLaunch = std::move(previous);
        return;
    }
    if (previous && previous->Runs()) {
        FFormerLaunches.push_back(std::move(previous));
    }
    FPid = -1;
    FTerminalPid = -1;
    Apply(TEvent::Forgotten);  // the phase follows the new launch from its start
}

bool TAutoLaunchTarvikServer::Start() {
    const std::string launcherPath = GetInstallDir() + FLauncher;
    if (!PathUtils::FileExists(launcherPath)) {
        FLastError = Format(ManagerStrings::SCouldNotFindProgram, {launcherPath});
        return false;
    }
    ForgetEndedServer();
    RemoveLeftoverInfoFile();
    // The arguments go to the launcher as they are: no command text is split, so quotes and
    // spaces in the name or the folders can neither add nor merge arguments.
    const std::vector<std::string> arguments = LaunchArguments(launcherPath);
    std::unique_ptr<detail::TLaunch> previous = std::move(FLaunch);
    try {
        FLaunch = detail::Launch(arguments, CommandText(arguments));
    } catch (const EAutoLaunchError&) {
        FLaunch = std::move(previous);
        throw;
    }
    FLaunchOutput = FLaunch->Output;
    FStopSent = false;
    const bool started = WaitUntilStarted();
    if (!started) {
        FLaunchOutput->AwaitEnd(FLaunch->Launcher.HasEnded() ? kLastOutputWait
                                                             : std::chrono::milliseconds(0));
    }
    TakeLaunch(std::move(previous), started);
    if (started) {
        Apply(TEvent::Reported);
        // Read at once: a program ended before its menu opens again must still stop it.
        UpdateServerInfo();
        return true;
    }
    FLastError = Format(ManagerStrings::SUnableToStartServer, {FName});
    return false;
}

void TAutoLaunchTarvikServer::Stop(bool Wait) {
    StopFormerLaunches();
    // Asked once already: nothing more until the record learns its server again.
    if (!FLaunch || (FPid == -1 && FStopSent)) {
        return;
    }
    if (ServerHasEnded()) {
        ForgetEndedServer();  // nothing to ask and nothing to wait for
        return;
    }
    if (!FLaunch->Server.IsPinned()) {
        StopLaunch(*FLaunch);
        FStopSent = true;
        return;
    }
    // The server stays pinned, so that the record follows it until it has ended.
    FLaunch->Server.Signal(SIGUSR2);
    FStopSent = true;
    FPid = -1;
    if (Wait) {
        WaitUntilTerminated();
    }
    FLaunch->Launcher.Signal(SIGKILL);
}

void TAutoLaunchTarvikServer::Reset() {
    if (FPid != -1 && FLaunch) {
        FLaunch->Server.Signal(SIGUSR1);
    }
}

bool TAutoLaunchTarvikServer::IsBusy() {
    if (FPid == -1) {
        UpdateServerInfo();
    }
    return FPhase != NeverStarted && FPid == -1;
}

TServerState TAutoLaunchTarvikServer::State() {
    Observe();
    return FPhase;
}

bool TAutoLaunchTarvikServer::TakeUnexpectedEnd() {
    if (FPhase == NeverStarted || FStopSent || !ServerHasEnded()) {
        return false;
    }
    ForgetEndedServer();
    return true;
}

void TAutoLaunchTarvikServer::LearnStartedServer() {
    if (FPhase != NeverStarted && FPid == -1 && !FStopSent) {
        UpdateServerInfo();
    }
}

bool TAutoLaunchTarvikServer::WaitUntilStarted() {
    return WaitForInfoFile(true);
}

bool TAutoLaunchTarvikServer::WaitUntilTerminated() {
    return WaitForInfoFile(false);
}

// A start's wait is met by a file that counts; an unreadable one is there as well, and the read
// that follows says why it cannot be read.
bool TAutoLaunchTarvikServer::IsReported() {
    try {
        detail::TInfoFileValues values;
        detail::TProcessHandle server;
        return ReadReport(values, server) != TReport::Absent;
    } catch (const EAutoLaunchError&) {
        return true;
    }
}

// A stop's wait is met once the file has gone and the pinned server has ended.
bool TAutoLaunchTarvikServer::IsGone() {
    return !PathUtils::FileExists(InfoFilePath()) && !ServerRuns();
}

bool TAutoLaunchTarvikServer::WaitForInfoFile(bool present) {
    const std::string path = InfoFilePath();
    const auto start = std::chrono::steady_clock::now();
    detail::TFolderWatch watch(PathUtils::ExtractFilePath(path), detail::WakeOnFolderChange());
    for (;;) {
        // Looked at before the file: a launcher that wrote its file and then ended still counts.
        const bool launcherEnded = present && FLaunch && FLaunch->Launcher.HasEnded();
        if (present ? IsReported() : IsGone()) {
            detail::NotifyWaitEnded(present, true);
            return true;
        }
        if (launcherEnded) {
            detail::NotifyLaunchEnded(FLaunch->Launcher.Pid());
            detail::NotifyWaitEnded(present, false);
            return false;
        }
        watch.Wait(kPollInterval);
        if (const std::function<void()>& progress = Module().WaitProgressHandler) {
            progress();
        }
        if (std::chrono::steady_clock::now() - start >= detail::WaitLimit()) {
            detail::NotifyWaitEnded(present, false);
            return false;
        }
    }
}

// A pinned server is the record's, whatever its file now says; without one the file is read,
// and only a report of the latest launch gives the record ids.
void TAutoLaunchTarvikServer::UpdateServerInfo() {
    if (FLaunch && FLaunch->Server.IsPinned()) {
        if (FLaunch->Server.Runs()) {
            FPid = FLaunch->Server.Pid();
        }
        return;
    }
    detail::TInfoFileValues values;
    detail::TProcessHandle server;
    if (ReadReport(values, server) == TReport::Absent) {
        return;
    }
    if (values.Version) {
        FVersion = *values.Version;
    }
    if (values.PassKey) {
        FPassKey = *values.PassKey;
    }
    if (values.IPAddress) {
        FIPAddress = *values.IPAddress;
    }
    if (server.IsPinned()) {
        FPid = server.Pid();
        FTerminalPid = FLaunch->Launcher.Pid();
        FLaunch->Server = std::move(server);
        Apply(TEvent::ServerSeen);
    }
    FLaunchedPort = values.Port.value_or(FPort);
    FLaunchedScratchDir = FScratchDir;
}

void AddAutoLaunchTarvikServer(const std::string& Name,
                               std::unique_ptr<TAutoLaunchTarvikServer>&& Server) {
    const auto lock = LockRegistry();
    if (!Server) {
        throw EAutoLaunchError(Format(ManagerStrings::SNoServerRecord, {Name}));
    }
    const auto [entry, inserted] = Module().AutoLaunchTarvikServerHash->try_emplace(Name);
    if (!inserted) {
        throw EAutoLaunchError(Format(ManagerStrings::SDuplicateServerName, {Name}));
    }
    entry->second = std::move(Server);
}

std::unique_ptr<TAutoLaunchTarvikServer> RemoveAutoLaunchTarvikServer(const std::string& Name) {
    const auto lock = LockRegistry();
    TServerHash& hash = *Module().AutoLaunchTarvikServerHash;
    const auto entry = hash.find(Name);
    if (entry == hash.end()) {
        return nullptr;
    }
    std::unique_ptr<TAutoLaunchTarvikServer> server = std::move(entry->second);
    hash.erase(entry);
    return server;
}

TAutoLaunchTarvikServer* GetAutoLaunchTarvikServer(const std::string& Name) {
    const auto lock = LockRegistry();
    const TServerHash& hash = *Module().AutoLaunchTarvikServerHash;
    const auto entry = hash.find(Name);
    return entry == hash.end() ? nullptr : entry->second.get();
}

int32_t GetAutoLaunchTarvikServerCount() {
    const auto lock = LockRegistry();
    return static_cast<int32_t>(Module().AutoLaunchTarvikServerHash->size());
}

void SetWaitProgressHandler(std::function<void()> Handler) {
    Module().WaitProgressHandler = std::move(Handler);
}

void TerminateAutoLaunchTarvikServers() {
    if (!Module().AutoLaunchTarvikServerHash) {
        return;
    }
    for (auto& [name, server] : *Module().AutoLaunchTarvikServerHash) {
        try {
            server->LearnStartedServer();
        } catch (const EAutoLaunchError&) {
            // An unreadable file names nothing to stop; the other servers still are.
        }
        server->Stop(false);
    }
}

void FreeAutoLaunchTarvikServerHash() {
    TModuleState& module = Module();
    if (!module.AutoLaunchTarvikServerHash) {
        return;
    }
    module.AutoLaunchTarvikServerHash->clear();
    module.AutoLaunchTarvikServerHash.reset();
}

int32_t GetNextAutoLaunchId() {
    TModuleState& module = Module();
    if (module.AutoLaunchIdCounter == -1) {
        const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count() ^
                           std::chrono::system_clock::now().time_since_epoch().count();
        std::mt19937 generator(static_cast<uint32_t>(ticks ^ (ticks >> 32)));
        module.AutoLaunchIdCounter = std::uniform_int_distribution<int32_t>(0, 9999)(generator);
    } else {
        ++module.AutoLaunchIdCounter;
    }
    return module.AutoLaunchIdCounter;
}

std::string GetInstallDir() {
    const std::string& folder = detail::InstallDirOverride();
    if (!folder.empty()) {
        return PathUtils::IncludeTrailingPathDelimiter(folder);
    }
    return PathUtils::ExtractFilePath(PathUtils::ExpandFileName(detail::GetExecutablePath()));
}

TTarvikServerInfoArray GetTarvikServers() {
    TTarvikServerInfoArray& installed = Module().InstalledTarvikServers;
    if (installed.empty()) {
        const std::string installDir = GetInstallDir();
        for (const TTarvikServerInfo& release : TarvikServerReleases) {
            if (PathUtils::FileExists(PathUtils::SysrootPath(release.Path)) &&
                PathUtils::FileExists(installDir + release.Launcher)) {
                installed.push_back(release);
            }
        }
    }
    return installed;
}

int32_t GetTarvikServerIndex(const std::string& Version) {
    if (Version.empty()) {
        return 0;
    }
    const TTarvikServerInfoArray servers = GetTarvikServers();
    for (size_t i = 0; i < servers.size(); ++i) {
        if (servers[i].Version == Version) {
            return static_cast<int32_t>(i);
        }
    }
    return 0;
}

std::string GetLauncher(const std::string& Version) {
    for (const TTarvikServerInfo& server : GetTarvikServers()) {
        if (server.Version == Version) {
            return server.Launcher;
        }
    }
    return "";
}

std::string FormAutoLaunchPath(const std::string& Folder, const std::string& Id) {
    return PathUtils::IncludeTrailingPathDelimiter(Folder) + Id + kInfoFileExtension;
}

void InitializeAutoLaunch() {
    TModuleState& module = Module();
    if (module.AutoLaunchTarvikServerHash && module.AutoLaunchTarvikServerLock) {
        return;
    }
    module.AutoLaunchTarvikServerHash = std::make_unique<TServerHash>();
    module.AutoLaunchTarvikServerLock = std::make_unique<std::recursive_mutex>();
    module.AutoLaunchIdCounter = -1;
    module.InstalledTarvikServers.clear();
}

void FinalizeAutoLaunch() {
    Module().AutoLaunchTarvikServerLock.reset();
    TerminateAutoLaunchTarvikServers();
    FreeAutoLaunchTarvikServerHash();
    Module().InstalledTarvikServers.clear();
}

namespace {

// Starts the module with the program and ends it at exit unless the program ended it itself.
struct TModuleLifetime {
    TModuleLifetime() { InitializeAutoLaunch(); }
    ~TModuleLifetime() {
        if (Module().AutoLaunchTarvikServerHash || Module().AutoLaunchTarvikServerLock) {
            FinalizeAutoLaunch();
        }
    }
} ModuleLifetime;

}  // namespace

}  // namespace AutoLaunch
