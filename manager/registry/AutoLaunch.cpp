#include "AutoLaunch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <random>
#include <unordered_map>

#include "ManagerStrings.h"
#include "PathUtils.h"
#include "internal/ChildReaper.h"
#include "internal/ExecutablePath.h"
#include "internal/FolderWatch.h"
#include "internal/InfoFile.h"
#include "internal/ProcessHandle.h"
#include "internal/Seams.h"

namespace AutoLaunch {

using ManagerStrings::Format;

const std::array<TTarvikServerInfo, 4> TarvikServerReleases = {{
    {"TarvikServer 18.0", "tarvikserver_launcher",
     "/Applications/TarvikServer-18.0.app/Contents/MacOS/tarvikserver"},
    {"TarvikServer 17.0", "tarvikserver_17.0_launcher",
     "/Applications/TarvikServer-17.0.app/Contents/MacOS/tarvikserver"},
    {"TarvikServer 16.0", "tarvikserver_16.0_launcher",
     "/Applications/TarvikServer-16.0.app/Contents/MacOS/tarvikserver"},
    {"TarvikServer 15.0", "tarvikserver_15.0_launcher",
     "/Applications/TarvikServer 15.0.app/Contents/MacOS/tarvikserver"},
}};

namespace {

constexpr std::chrono::milliseconds kPollInterval{20};
constexpr char kDefaultScratchDir[] = "~/TarvikServer/scratch-dir";
constexpr char kAutoLaunchIdPrefix[] = "tarvikservice";
constexpr char kInfoFileExtension[] = ".autolaunch";

using TServerHash = std::unordered_map<std::string, std::unique_ptr<TAutoLaunchTarvikServer>>;

struct TModuleState {
    std::unique_ptr<TServerHash> AutoLaunchTarvikServerHash;
    std::unique_ptr<std::recursive_mutex> AutoLaunchTarvikServerLock;
    int32_t AutoLaunchIdCounter = -1;
    TTarvikServerInfoArray InstalledTarvikServers;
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

// Changes into a folder for the lifetime of the object when the current folder can be returned
// to; otherwise stays where it is. The current folder is held by an O_PATH descriptor, which
// needs no read permission on it.
class TWorkingDirectoryChange {
  public:
    explicit TWorkingDirectoryChange(const std::string& folder)
        : FSaved(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {
        if (FSaved >= 0 && chdir(folder.c_str()) != 0) {
            close(FSaved);
            FSaved = -1;
        }
    }
    ~TWorkingDirectoryChange() {
        if (FSaved >= 0) {
            if (fchdir(FSaved) != 0) {
                // The old folder is gone; there is nothing left to return to.
            }
            close(FSaved);
        }
    }
    TWorkingDirectoryChange(const TWorkingDirectoryChange&) = delete;
    TWorkingDirectoryChange& operator=(const TWorkingDirectoryChange&) = delete;

  private:
    int FSaved;
};

std::unique_ptr<detail::TProcessHandle> OpenProcess(int32_t pid,
                                                    std::chrono::system_clock::time_point named) {
    return std::make_unique<detail::TProcessHandle>(detail::TProcessHandle::Open(pid, named));
}

void SignalProcess(const std::unique_ptr<detail::TProcessHandle>& process, int signal) {
    if (process) {
        process->Signal(signal);  // a process that has gone needs no signal
    }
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

// Runs the launcher (the first argument) from its own folder with exactly these arguments and an
// empty environment. The child is only handed to the reaper.
void SpawnLauncher(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    char* const environment[] = {nullptr};
    const TWorkingDirectoryChange change(PathUtils::ExtractFilePath(arguments.front()));
    const pid_t child = fork();
    if (child == 0) {
        execve(argv[0], argv.data(), environment);
        _exit(1);
    }
    if (child < 0) {
        const int error = errno;
        throw EAutoLaunchError(
            Format(ManagerStrings::SUnableToExecute, {CommandText(arguments), error}));
    }
    detail::WatchChild(child);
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

bool TAutoLaunchTarvikServer::GetStarted() {
    return FStarted && PathUtils::FileExists(InfoFilePath());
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

// A server that ended by itself leaves its process ids behind; they may by now name other
// processes, and while they are known the new server's file is never read. What it reported
// otherwise stays until the new server reports anew.
void TAutoLaunchTarvikServer::ForgetEndedServer() {
    if ((FPid == -1 && FTerminalPid == -1) || PathUtils::FileExists(InfoFilePath())) {
        return;
    }
    FPid = -1;
    FTerminalPid = -1;
    FPidProcess.reset();
    FTerminalPidProcess.reset();
}

bool TAutoLaunchTarvikServer::Start() {
    const std::string launcherPath = GetInstallDir() + FLauncher;
    if (!PathUtils::FileExists(launcherPath)) {
        FLastError = Format(ManagerStrings::SCouldNotFindProgram, {launcherPath});
        return false;
    }
    ForgetEndedServer();
    // The arguments go to the launcher as they are: no command text is split, so quotes and
    // spaces in the name or the folders can neither add nor merge arguments.
    SpawnLauncher(LaunchArguments(launcherPath));
    if (WaitUntilStarted()) {
        FStarted = true;
        return true;
    }
    FLastError = Format(ManagerStrings::SUnableToStartServer, {FName});
    return false;
}

void TAutoLaunchTarvikServer::Stop(bool Wait) {
    if (FPid == -1) {
        return;
    }
    SignalProcess(FPidProcess, SIGUSR2);
    FPid = -1;
    FPidProcess.reset();
    if (Wait) {
        WaitUntilTerminated();
    }
    SignalProcess(FTerminalPidProcess, SIGKILL);
}

void TAutoLaunchTarvikServer::Reset() {
    if (FPid != -1) {
        SignalProcess(FPidProcess, SIGUSR1);
    }
}

bool TAutoLaunchTarvikServer::IsBusy() {
    if (FPid == -1) {
        UpdateServerInfo();
    }
    return FStarted && FPid == -1;
}

bool TAutoLaunchTarvikServer::WaitUntilStarted() {
    return WaitForInfoFile(true);
}

bool TAutoLaunchTarvikServer::WaitUntilTerminated() {
    return WaitForInfoFile(false);
}

bool TAutoLaunchTarvikServer::WaitForInfoFile(bool present) {
    const std::string path = InfoFilePath();
    const auto start = std::chrono::steady_clock::now();
    detail::TFolderWatch watch(PathUtils::ExtractFilePath(path), detail::WakeOnFolderChange());
    for (;;) {
        if (PathUtils::FileExists(path) == present) {
            detail::NotifyWaitEnded(present, true);
            return true;
        }
        watch.Wait(kPollInterval);
        if (std::chrono::steady_clock::now() - start >= detail::WaitLimit()) {
            detail::NotifyWaitEnded(present, false);
            return false;
        }
    }
}

void TAutoLaunchTarvikServer::UpdateServerInfo() {
    const std::string path = InfoFilePath();
    if (!PathUtils::FileExists(path)) {
        return;
    }
    const std::optional<detail::TInfoFileBytes> file = detail::ReadInfoFileBytes(path);
    if (!file) {
        return;  // removed between the check and the read
    }
    const detail::TInfoFileValues values = detail::ParseInfoFile(*file);
    if (values.Version) {
        FVersion = *values.Version;
    }
    if (values.Pid) {
        FPid = *values.Pid;
        FPidProcess = OpenProcess(FPid, file->Written);
    }
    if (values.TerminalPid) {
        FTerminalPid = *values.TerminalPid;
        FTerminalPidProcess = OpenProcess(FTerminalPid, file->Written);
    }
    if (values.PassKey) {
        FPassKey = *values.PassKey;
    }
    if (values.IPAddress) {
        FIPAddress = *values.IPAddress;
    }
    FLaunchedPort = FPort;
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

void TerminateAutoLaunchTarvikServers() {
    if (!Module().AutoLaunchTarvikServerHash) {
        return;
    }
    for (auto& [name, server] : *Module().AutoLaunchTarvikServerHash) {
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
