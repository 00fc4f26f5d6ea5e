// Installed applications: listing, install, uninstall, the previous instance of a bundle about to
// run, and the checks of that bundle. The simulator keeps one UUID-named entry folder per
// installed copy in its applications folder.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "posix/posix.h"
#include "quillrun.h"
#include "quillrun_apps_folder.h"
#include "quillrun_bundles.h"
#include "quillrun_os.h"
#include "quillrun_shell_commands.h"
#include "quillrun_text.h"

namespace {

constexpr char kSourceTag[] = "src/quillrun.cpp";

using quillrun::Printable;

// The longest a previous instance gets to end after the quit signal.
constexpr double kPreviousInstanceWait = 1.0;

// From this many installed copies on, a listing's reads are shared with a second thread.
constexpr size_t kEntriesForASecondReader = 64;

bool Quiet() {
    return g_options->quiet != 0;
}

std::string ApplicationsFolderOf(const char* sdk) {
    return quillrun::UserHomeFolder() + "/Library/Application Support/iPhone Simulator/" +
           (sdk != nullptr ? sdk : "") + "/Applications";
}

std::string ApplicationsFolder() {
    return ApplicationsFolderOf(g_options->sdk);
}

using quillrun::StepLock;

// ---- The folder scan ----

struct InstalledBundle {
    const std::string& entry;  // the entry folder holding it
    const quillrun::BundleInfo& info;
    const char* identifier;
};

// What the scan tells about each entry folder; each operation prints its own texts.
struct ScanLines {
    const char* searching;
    const char* none_found;
    const char* found;
    const char* unreadable;
};

enum class Next { kBundle, kEntry, kStop };

struct ScanOutcome {
    bool folder_read = false;
    bool empty_entry_seen = false;        // an entry folder without bundles
    bool unreadable_bundle_seen = false;  // a bundle without identifier
};

struct Scan {
    FILE* out;  // where its lines go
    ScanLines lines;
    bool stop_at_empty_entry;
    std::function<Next(const InstalledBundle&)> on_bundle;
};

// A progress line, which quiet mode leaves out.
void SayV(FILE* out, const char* format, va_list args) {
    if (!Quiet()) {
        std::vfprintf(out, format, args);
    }
}

void Say(FILE* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Say(FILE* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    SayV(out, format, args);
    va_end(args);
}

// What a step says while it holds the folder's lock, written to standard output once it has let
// go of it (declared before the lock, it ends after it): a caller that reads slowly must not hold
// up the other calls on the folder. Without the memory for it, the lines go out at once.
class HeldOutput {
  public:
    HeldOutput() : stream_(open_memstream(&text_, &size_)) {}
    ~HeldOutput() {
        if (stream_ != nullptr) {
            std::fclose(stream_);
            std::fwrite(text_, 1, size_, stdout);
        }
        std::free(text_);
    }
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;

    bool held() const { return stream_ != nullptr; }
    FILE* get() const { return stream_ != nullptr ? stream_ : stdout; }

  private:
    char* text_ = nullptr;
    size_t size_ = 0;
    FILE* stream_;
};

// Visits the bundles of one entry folder, last first.
Next ScanEntry(const Scan& scan, const std::string& entry,
               const std::vector<quillrun::BundleInfo>& bundles, ScanOutcome* outcome) {
    const std::string shown = Quiet() ? std::string() : Printable(entry);  // only for progress
    Say(scan.out, scan.lines.searching, shown.c_str());
    if (bundles.empty()) {
        Say(scan.out, scan.lines.none_found, shown.c_str());
        outcome->empty_entry_seen = true;
        return scan.stop_at_empty_entry ? Next::kStop : Next::kEntry;
    }
    Say(scan.out, scan.lines.found, static_cast<int>(bundles.size()), shown.c_str());
    for (auto info = bundles.rbegin(); info != bundles.rend(); ++info) {
        if (!info->identifier) {
            Say(scan.out, scan.lines.unreadable, shown.c_str());
            outcome->unreadable_bundle_seen = true;
            continue;
        }
        char* identifier = CopyCFStringToCString(*info->identifier);
        if (identifier == nullptr) {
            continue;
        }
        const Next next = scan.on_bundle(InstalledBundle{entry, *info, identifier});
        std::free(identifier);
        if (next != Next::kBundle) {
            return next;
        }
    }
    return Next::kBundle;
}

// The app bundles of each entry folder, in the order of `names`. Reading many entry folders is
// mostly waiting for the kernel's answers, so a second thread reads a share of them.
std::vector<std::vector<quillrun::BundleInfo>> ReadEntries(const quillrun::BundleFolders& folder,
                                                           const std::vector<std::string>& names) {
    std::vector<std::vector<quillrun::BundleInfo>> bundles(names.size());
    std::atomic<size_t> next{0};
    const auto read = [&](const quillrun::BundleFolders& from) {
        for (size_t i; (i = next.fetch_add(1)) < names.size();) {
            bundles[i] = from.BundlesOfTypeIn(names[i], "app");
        }
    };
    std::future<void> helper;
    if (names.size() >= kEntriesForASecondReader && std::thread::hardware_concurrency() > 1) {
        // With a descriptor of its own: threads that share one count every use of it together.
        helper =
            std::async(std::launch::async, [&] { read(quillrun::BundleFolders(folder.path())); });
    }
    read(folder);
    if (helper.valid()) {
        helper.get();
    }
    return bundles;
}

// The applications folder with its names read, staging names apart.
struct AppsFolder {
    explicit AppsFolder(const std::string& path) : bundles(path) {
        const std::optional<std::vector<std::string>> all = bundles.Entries();
        if (!all) {
            return;
        }
        names.emplace();
        for (const std::string& name : *all) {
            (quillrun::IsStagingName(name) ? staged : *names).push_back(name);
        }
    }
    const std::string& path() const { return bundles.path(); }
    // What dead calls left: only for the holder of the exclusive lock.
    void RemoveLeftovers() const {
        quillrun::RemoveStagingLeftovers(path(), staged, &RemoveTreeEntry);
    }

    quillrun::BundleFolders bundles;
    std::optional<std::vector<std::string>> names;  // none when the folder cannot be read
    std::vector<std::string> staged;
};

ScanOutcome ScanInstalledApps(const Scan& scan, const AppsFolder& folder) {
    ScanOutcome outcome;
    if (!folder.names) {
        return outcome;
    }
    outcome.folder_read = true;
    const std::vector<std::string>& entries = *folder.names;
    const std::vector<std::vector<quillrun::BundleInfo>> bundles =
        ReadEntries(folder.bundles, entries);
    for (size_t i = entries.size(); i-- > 0;) {
        const std::string entry = folder.path() + "/" + entries[i];
        if (ScanEntry(scan, entry, bundles[i], &outcome) == Next::kStop) {
            break;
        }
    }
    return outcome;
}

// Depth-first, links removed as links, never followed; out of the scans' sight first.
bool RemoveEntryFolder(const std::string& entry) {
    return quillrun::RemoveEntryOutOfSight(entry, &RemoveTreeEntry, !Quiet());
}

// The folder for a step that reads it; none, with a line saying why, when it cannot be read.
bool FolderRead(const AppsFolder& folder) {
    if (!folder.names && !Quiet()) {
        quillrun::PrintUnreadableFolder(folder.path());
    }
    return folder.names.has_value();
}

bool IsAscii(const std::string& text) {
    for (const unsigned char c : text) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

// The name the bundle folder keeps inside the new entry folder: the last component of the -i
// path, or of the folder it resolves to when it ends in "." or "..".
std::string InstalledName(const std::string& source) {
    std::string path = source;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    std::string name = path.substr(path.find_last_of('/') + 1);
    if (name.empty() || name == "." || name == "..") {
        if (char* resolved = realpath(source.c_str(), nullptr)) {
            const std::string full = resolved;
            std::free(resolved);
            name = full.substr(full.find_last_of('/') + 1);
        }
    }
    return name;
}

// Copies the source into a staging folder of the applications folder, to be renamed into place
// when whole; a copy that fails takes the folder with it. False with `problem` set.
bool StageCopy(const char* source, const std::string& staging, std::string* problem) {
    if (mkdir(staging.c_str(), 0755) != 0) {
        *problem = "cannot create " + staging + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> skipped;
    const bool copied =
        quillrun::CopyTree(source, staging + "/" + InstalledName(source), problem, &skipped);
    for (const std::string& socket : skipped) {
        quillrun::LogLine("not copied, a socket: " + socket);
    }
    if (!copied) {
        quillrun::RemoveTree(staging, &RemoveTreeEntry);
    }
    return copied;
}

// A staged copy that becomes the new entry in one rename, at most once.
class StagedEntry {
  public:
    StagedEntry(const std::string& staging, const std::string& entry)
        : staging_(staging), entry_(entry) {}
    bool Place() {
        if (!placed_ && problem_.empty()) {
            placed_ = std::rename(staging_.c_str(), entry_.c_str()) == 0;
            if (!placed_) {
                problem_ = "cannot move the copy to " + entry_ + ": " + std::strerror(errno);
                quillrun::RemoveTree(staging_, &RemoveTreeEntry);
            }
        }
        return placed_;
    }
    const std::string& problem() const { return problem_; }

  private:
    std::string staging_;
    std::string entry_;
    bool placed_ = false;
    std::string problem_;
};

// Why a bundle's Info.plist was not read, for the line after the one that a failure prints.
void PrintPlistProblem(const quillrun::BundleInfo& bundle) {
    if (!bundle.plist_problem.empty()) {
        std::printf("%s\n", bundle.plist_problem.c_str());
    }
}

[[noreturn]] void FailValidation(const std::string& line) {
    if (!line.empty()) {
        std::printf("%s\n", line.c_str());
    }
    std::exit(2);
}

}  // namespace

void Progress(const char* format, ...) {
    va_list args;
    va_start(args, format);
    SayV(stdout, format, args);
    va_end(args);
}

char* CopyCFStringToCString(const std::string& text) {
    char* buffer = static_cast<char*>(std::calloc(text.size() * 2 + 1, 1));
    if (buffer == nullptr) {
        QR_NO_MEMORY();
        return nullptr;
    }
    if (!IsAscii(text) && !quillrun::IsUtf8(text)) {
        std::free(buffer);
        return nullptr;
    }
    std::memcpy(buffer, text.data(), text.size());
    return buffer;
}

int RemoveTreeEntry(int dir_fd, const char* name, bool is_folder, const std::string& path) {
    const int result = unlinkat(dir_fd, name, is_folder ? AT_REMOVEDIR : 0);
    if (result != 0 && !Quiet()) {
        std::perror(path.c_str());
    }
    return result;
}

int ListApps() {
    const HeldOutput held;
    if (!held.held()) {
        QR_NO_MEMORY();
        return 1;
    }
    FILE* out = held.get();
    const Scan scan{out,
                    {"Searching for app bundle in %s...\n", "Unable to find app bundle at %s\n",
                     "\t%d Bundles found for app in %s\n",
                     "Unable to extract bundle info from app bundle at %s\n"},
                    true,
                    [out](const InstalledBundle& bundle) {
                        std::fprintf(out, "Bundle ID: %s\n", Printable(bundle.identifier).c_str());
                        std::fprintf(out, "\tBundle path: %s\n",
                                     Printable(bundle.info.path).c_str());
                        return Next::kBundle;
                    }};
    const StepLock lock(ApplicationsFolder(), quillrun::FolderLock::Mode::kShared);
    if (lock.TimedOut()) {
        return 1;
    }
    const AppsFolder folder(ApplicationsFolder());
    if (!FolderRead(folder)) {
        return 1;
    }
    const ScanOutcome outcome = ScanInstalledApps(scan, folder);
    return !outcome.empty_entry_seen ? 0 : 1;
}

int UninstallApp(const char* bundle_id) {
    const HeldOutput held;
    FILE* out = held.get();
    const StepLock lock(ApplicationsFolder(), quillrun::FolderLock::Mode::kExclusive);
    if (lock.TimedOut()) {
        return 1;
    }
    const AppsFolder folder(ApplicationsFolder());
    if (!FolderRead(folder)) {
        return 1;
    }
    folder.RemoveLeftovers();
    int result = 0;
    const Scan scan{out,
                    {"Searching for app bundle in %s...\n", "Unable to find app bundle at %s\n",
                     "\t%d Bundles found for app in %s\n",
                     "Unable to extract bundle info from app bundle at %s\n"},
                    false,
                    [bundle_id, out, &result](const InstalledBundle& bundle) {
                        if (std::strcmp(bundle.identifier, bundle_id) != 0) {
                            return Next::kBundle;
                        }
                        std::fprintf(out, "Bundle with ID: %s, found at: %s\n",
                                     Printable(bundle.identifier).c_str(),
                                     Printable(bundle.info.path).c_str());
                        if (RemoveEntryFolder(bundle.entry)) {
                            std::fprintf(out, "Uninstall OK.\n");
                        } else {
                            std::fprintf(out, "Uninstall failed.\n");
                            result = 1;
                        }
                        // The entry folder and its other bundles are gone.
                        return Next::kEntry;
                    }};
    const ScanOutcome outcome = ScanInstalledApps(scan, folder);
    if (outcome.empty_entry_seen || outcome.unreadable_bundle_seen) {
        return 1;
    }
    return result;
}

// The copy is made first, under a staging name, and renamed into place before the first earlier
// version goes: cut short at any moment, the folder holds the earlier version or the new one
// whole (for the moment between the two renames both), never half of one.
int InstallApp(const char* path) {
    if (!quillrun::Reachable(path)) {
        std::printf("Source bundle is not reachable\n");
        return 1;
    }
    std::printf("Source bundle reachable.\n");
    char* new_id = nullptr;
    if (const std::optional<quillrun::BundleInfo> source = quillrun::OpenBundle(path)) {
        if (!source->identifier) {
            std::printf("Unable to extract bundle ID from app host bundle at %s\n",
                        Printable(path).c_str());
            PrintPlistProblem(*source);
            return 1;
        }
        new_id = CopyCFStringToCString(*source->identifier);
        std::printf("Bundle to install: %s\n", new_id != nullptr ? Printable(new_id).c_str() : "");
    }
    const std::unique_ptr<char, decltype(&std::free)> new_id_owner(new_id, &std::free);
    const HeldOutput held;
    FILE* out = held.get();
    const StepLock lock(ApplicationsFolder(), quillrun::FolderLock::Mode::kExclusive);
    if (lock.TimedOut()) {
        return 1;
    }
    const AppsFolder folder(ApplicationsFolder());
    if (!FolderRead(folder)) {
        return 1;
    }
    folder.RemoveLeftovers();
    const std::string entry = folder.path() + "/" + posix::NewUuidText();
    const std::string staging = quillrun::NewStagingPath(folder.path());
    std::string problem;
    if (!StageCopy(path, staging, &problem)) {
        std::fprintf(out, "Unable to install app at %s\n", Printable(entry).c_str());
        std::fprintf(out, "%s\n", Printable(problem).c_str());
        return 1;
    }
    StagedEntry staged(staging, entry);
    const Scan scan{
        out,
        {"Searching for app bundle in %s...\n", "Unable to find any valid app bundle at %s\n",
         "\t%d Bundles found for app in %s\n",
         "Unable to extract bundle info from app bundle at %s\n"},
        false,
        [new_id, out, &staged](const InstalledBundle& bundle) {
            if (new_id == nullptr || std::strcmp(bundle.identifier, new_id) != 0) {
                return Next::kBundle;
            }
            std::fprintf(out, "Bundle with same ID: %s, found at: %s\n",
                         Printable(bundle.identifier).c_str(), Printable(bundle.info.path).c_str());
            // An earlier version stays until the new one is in place.
            const bool removed = staged.Place() && RemoveEntryFolder(bundle.entry);
            std::fputs(removed ? "Uninstall previous bundle version OK.\n"
                               : "Uninstall previous bundle version failed.\n",
                       out);
            return Next::kEntry;
        }};
    const ScanOutcome outcome = ScanInstalledApps(scan, folder);
    if (!staged.Place()) {
        std::fprintf(out, "Unable to install app at %s\n", Printable(entry).c_str());
        std::fprintf(out, "%s\n", Printable(staged.problem()).c_str());
        return 1;
    }
    std::fprintf(out, "Installed at: %s/%s\n", Printable(entry).c_str(),
                 Printable(InstalledName(path)).c_str());
    return outcome.empty_entry_seen || outcome.unreadable_bundle_seen ? 1 : 0;
}

namespace {

// The previous-instance stop in one applications folder; counts the installed copies found
// with an executable, whose processes were signalled.
int StopInstancesIn(const std::string& applications, const char* bundle_id) {
    const HeldOutput held;
    FILE* out = held.get();
    const StepLock lock(applications, quillrun::FolderLock::Mode::kExclusive);
    if (lock.TimedOut()) {
        return 0;
    }
    const AppsFolder folder(applications);
    if (!folder.names) {
        return 0;
    }
    folder.RemoveLeftovers();
    int found = 0;
    const Scan scan{
        out,
        {"Searching for already installed app bundle in %s...\n",
         "Unable to find previosly installed app bundle at %s\n", "\t%d Bundles found in %s\n",
         "Unable to extract bundle info from installed app bundle at %s\n"},
        false,
        [bundle_id, out, &found](const InstalledBundle& bundle) {
            if (std::strcmp(bundle.identifier, bundle_id) != 0) {
                return Next::kBundle;
            }
            Say(out, "Bundle with ID: %s, found at: %s\n", Printable(bundle.identifier).c_str(),
                Printable(bundle.info.path).c_str());
            if (!bundle.info.executable) {
                Say(out, "Unable to extract main exe path from installed app bundle at %s\n",
                    Printable(bundle.entry).c_str());
                return Next::kBundle;
            }
            Say(out, "Main exe found at: %s\n", Printable(*bundle.info.executable).c_str());
            quillrun::SignalProcessesRunning(*bundle.info.executable, SIGQUIT,
                                             kPreviousInstanceWait);
            ++found;
            return Next::kBundle;
        }};
    ScanInstalledApps(scan, folder);
    return found;
}

// The version text of the system root a run simulates: the session installs into its folder,
// which is not the -s text's when that named no root exactly.
std::string SimulatedRootVersion() {
    char version[256] = {};
    if (g_system_root != nullptr) {
        GetRootSdkVersion(&g_wrapper, g_system_root, version, sizeof version);
    }
    return version;
}

}  // namespace

int KillPreviousInstance(const char* bundle_id) {
    int found = StopInstancesIn(ApplicationsFolder(), bundle_id);
    const std::string root_version = SimulatedRootVersion();
    if (!root_version.empty() && root_version != (g_options->sdk ? g_options->sdk : "")) {
        found += StopInstancesIn(ApplicationsFolderOf(root_version.c_str()), bundle_id);
    }
    return found > 0 ? 0 : 1;
}

void ValidateBundle() {
    char* resolved = realpath(g_options->bundle_arg, nullptr);
    if (resolved == nullptr) {
        FailValidation(std::string("err=Can't get full path to application bundle: ") +
                       std::strerror(errno));
    }
    std::free(g_options->bundle_arg);
    g_options->bundle_arg = resolved;
    const std::string path = resolved;
    quillrun::LogLine("app path: " + path);
    // The bundle services take text: a path that is none would fail later as a start timeout.
    if (!quillrun::IsUtf8(path)) {
        FailValidation("err=Application bundle path is not valid UTF-8.");
    }

    if (!quillrun::Reachable(path)) {
        FailValidation("err=Application bundle argument is not bundle directory.");
    }
    if (!quillrun::Reachable(path + "/Info.plist")) {
        FailValidation("err=Application bundle should have Info.plist inside.");
    }
    if (quillrun::Reachable(path + "/Resources")) {
        FailValidation(
            "err=Application bundle internal layout is invalid (Resources subfolder not allowed), "
            "installation cancelled.");
    }
    if (quillrun::Reachable(path + "/Contents")) {
        FailValidation(
            "err=Application bundle internal layout is invalid (Contents subfolder not allowed), "
            "installation cancelled.");
    }
    const std::optional<quillrun::BundleInfo> bundle = quillrun::OpenBundle(path);
    if (!bundle) {
        FailValidation("err=Can't check bundle info for application bundle at specified path.");
    }
    if (!bundle->executable) {
        std::printf(
            "Unable to extract application bundle executable info. Please check Info.plist "
            "CFBundleExecutable key.\n");
        PrintPlistProblem(*bundle);
        FailValidation("");
    }
    const char* executable = bundle->executable->c_str();
    if (!quillrun::Reachable(executable)) {
        FailValidation(
            "Application executable specified in bundle Info.plist CFBundleExecutable key is not "
            "reachable");
    }
    Progress("Application bundle executable: %s\n", Printable(executable).c_str());
    if (access(executable, R_OK | X_OK) != 0) {
        FailValidation("Application bundle executable should have executable permissions.");
    }
    char* identifier = bundle->identifier ? CopyCFStringToCString(*bundle->identifier) : nullptr;
    if (identifier == nullptr) {
        FailValidation(Quiet() ? "" : "Can't extract bundle ID");
    }
    if (KillPreviousInstance(identifier) == 0) {
        Progress("Previous app process was killed\n");
    } else {
        Progress("Previous app process was not found\n");
    }
    std::free(identifier);
}
