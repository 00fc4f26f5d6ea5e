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
#include "internal/LaunchOutput.h"
#include "internal/ProcessHandle.h"
#include "internal/Seams.h"

namespace AutoLaunch {

namespace detail {
// A server of an earlier start and its parent, pinned as they were read.
struct TFormerServer {
    std::unique_ptr<TProcessHandle> Server;
    std::unique_ptr<TProcessHandle> Parent;
};
}  // namespace detail

using ManagerStrings::Format;

#define TARVIKSERVER_RELEASE(release, launcher, folder) \
    {"TarvikServer " release, launcher, "/Applications/" folder "/Contents/MacOS/tarvikserver"},
const std::array<TTarvikServerInfo, kTarvikServerReleaseCount> TarvikServerReleases = {{
#include "TarvikServerReleases.def"
}};
#undef TARVIKSERVER_RELEASE

namespace {

constexpr std::chrono::milliseconds kPollInterval{20};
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

using TLaunchOutputPtr = const std::shared_ptr<detail::TLaunchOutput>&;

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
// empty environment, its standard error going to Output when there is one. The child is only
// handed to the reaper.
void SpawnLauncher(const std::vector<std::string>& arguments, TLaunchOutputPtr output) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    char* const environment[] = {nullptr};
    const TWorkingDirectoryChange change(PathUtils::ExtractFilePath(arguments.front()));
    const int errorEnd = output ? output->WriteEnd() : -1;
    const pid_t child = fork();
    if (child == 0) {
        if (errorEnd >= 0) {
            dup2(errorEnd, STDERR_FILENO);
        }
        execve(argv[0], argv.data(), environment);
        _exit(1);
    }
    if (output) {
        output->CloseWriteEnd();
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
    return FStarted && PathUtils::FileExists(InfoFilePath()) && !ServerHasEnded();
}

std::string TAutoLaunchTarvikServer::GetErrorOutput() const {
    return FLaunchOutput ? FLaunchOutput->LastLines(kErrorOutputLines) : "";
}

// Only a process seen to have ended counts; one that runs or cannot be judged is kept.
bool TAutoLaunchTarvikServer::ServerHasEnded() const {
    return FPid != -1 && FPidProcess && FPidProcess->HasEnded();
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

void TAutoLaunchTarvikServer::ForgetServerIds() {
    FPid = -1;
    FTerminalPid = -1;
    FPidProcess.reset();
    FTerminalPidProcess.reset();
}

// A server that ended by itself leaves its process ids behind, and after a crash its file; the ids
// may by now name other processes. What it reported otherwise stays until the new server reports
// anew. A server that still runs keeps its ids, wherever its file is: it must still be stopped.
void TAutoLaunchTarvikServer::ForgetEndedServer() {
    if (ServerHasEnded()) {
        RemoveStaleInfoFile();
        ForgetServerIds();
        FStarted = false;
    }
}

// A file whose server has ended would satisfy the wait at once with the dead server's ids; a
// file whose server runs or cannot be judged is left, as is one that cannot be read.
void TAutoLaunchTarvikServer::RemoveStaleInfoFile() {
    const std::string path = InfoFilePath();
    std::optional<detail::TInfoFileBytes> file;
    try {
        file = detail::ReadInfoFileBytes(path);
    } catch (const EAutoLaunchError&) {
        return;
    }
    if (!file) {
        return;
    }
    const std::optional<int32_t> pid = detail::ParseInfoFile(*file).Pid;
    if (pid && detail::TProcessHandle::Open(*pid, file->Written).HasEnded()) {
        unlink(path.c_str());
    }
}

// A file naming another server than the known one, which still runs: the known one is kept
// aside so that Stop and the program's end still reach it.
void TAutoLaunchTarvikServer::RetireRunningServer() {
    if (FPid != -1 && !ServerHasEnded()) {
        FFormerServers.push_back({std::move(FPidProcess), std::move(FTerminalPidProcess)});
    }
    ForgetServerIds();
}

void TAutoLaunchTarvikServer::StopFormerServers() {
    for (detail::TFormerServer& former : FFormerServers) {
        if (!former.Server->HasEnded()) {
            SignalProcess(former.Server, SIGUSR2);
        }
        SignalProcess(former.Parent, SIGKILL);
    }
    FFormerServers.clear();
}

bool TAutoLaunchTarvikServer::Start() {
    const std::string launcherPath = GetInstallDir() + FLauncher;
    if (!PathUtils::FileExists(launcherPath)) {
        FLastError = Format(ManagerStrings::SCouldNotFindProgram, {launcherPath});
        return false;
    }
    ForgetEndedServer();
    RemoveStaleInfoFile();
    FLaunchOutput = detail::TLaunchOutput::Create();
    FStopSent = false;
    // The arguments go to the launcher as they are: no command text is split, so quotes and
    // spaces in the name or the folders can neither add nor merge arguments.
    SpawnLauncher(LaunchArguments(launcherPath), FLaunchOutput);
    if (WaitUntilStarted()) {
        FStarted = true;
        // Read at once: a program ended before its menu opens again must still stop it.
        UpdateServerInfo();
        return true;
    }
    FLastError = Format(ManagerStrings::SUnableToStartServer, {FName});
    return false;
}

void TAutoLaunchTarvikServer::Stop(bool Wait) {
    StopFormerServers();
    if (FPid == -1) {
        return;
    }
    if (ServerHasEnded()) {
        ForgetEndedServer();  // nothing to ask and nothing to wait for
        return;
    }
    SignalProcess(FPidProcess, SIGUSR2);
    FStopSent = true;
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

TServerState TAutoLaunchTarvikServer::State() {
    if (!FStarted) {
        return TServerState::NeverStarted;
    }
    if (!GetStarted()) {
        return TServerState::NotRunning;
    }
    return IsBusy() ? TServerState::Busy : TServerState::Running;
}

bool TAutoLaunchTarvikServer::TakeUnexpectedEnd() {
    if (!FStarted || !ServerHasEnded()) {
        return false;
    }
    ForgetEndedServer();
    return true;
}

void TAutoLaunchTarvikServer::LearnStartedServer() {
    if (FStarted && FPid == -1 && !FStopSent) {
        UpdateServerInfo();
    }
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
        if (const std::function<void()>& progress = Module().WaitProgressHandler) {
            progress();
        }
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
        if (*values.Pid != FPid) {
            RetireRunningServer();
        }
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
