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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "posix/posix.h"
#include "quillrun.h"
#include "quillrun_bundles.h"
#include "quillrun_os.h"
#include "quillrun_shell_commands.h"
#include "quillrun_text.h"

namespace {

constexpr char kSourceTag[] = "src/quillrun.cpp";

using quillrun::Printable;

// The longest a previous instance gets to end after the quit signal.
constexpr double kPreviousInstanceWait = 1.0;

// The longest a step waits for another call's step on the applications folder: long enough for
// the copy of a large bundle, short of hanging behind a holder that never lets go.
constexpr double kFolderLockWait = 60.0;

// From this many installed copies on, a listing's reads are shared with a second thread.
constexpr size_t kEntriesForASecondReader = 64;

bool Quiet() {
    return g_options->quiet != 0;
}

std::string ApplicationsFolder() {
    return quillrun::UserHomeFolder() + "/Library/Application Support/iPhone Simulator/" +
           (g_options->sdk != nullptr ? g_options->sdk : "") + "/Applications";
}

// The lock of the applications folder for one scan-and-change step (shared for a listing); the
// steps of concurrent calls on one home take turns.
class StepLock {
  public:
    explicit StepLock(quillrun::FolderLock::Mode mode)
        : lock_(ApplicationsFolder(), mode, kFolderLockWait) {}
    // True, with a line saying so, when another call held the folder for the whole wait.
    bool TimedOut() const {
        if (lock_.timed_out()) {
            std::printf("The applications folder %s stays locked by another call.\n",
                        ApplicationsFolder().c_str());
        }
        return lock_.timed_out();
    }

  private:
    quillrun::FolderLock lock_;
};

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
    ScanLines lines;
    bool stop_at_empty_entry;
    std::function<Next(const InstalledBundle&)> on_bundle;
};

// Visits the bundles of one entry folder, last first.
Next ScanEntry(const Scan& scan, const std::string& entry,
               const std::vector<quillrun::BundleInfo>& bundles, ScanOutcome* outcome) {
    const std::string shown = Quiet() ? std::string() : Printable(entry);  // only for progress
    Progress(scan.lines.searching, shown.c_str());
    if (bundles.empty()) {
        Progress(scan.lines.none_found, shown.c_str());
        outcome->empty_entry_seen = true;
        return scan.stop_at_empty_entry ? Next::kStop : Next::kEntry;
    }
    Progress(scan.lines.found, static_cast<int>(bundles.size()), shown.c_str());
    for (auto info = bundles.rbegin(); info != bundles.rend(); ++info) {
        if (!info->identifier) {
            Progress(scan.lines.unreadable, shown.c_str());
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

ScanOutcome ScanInstalledApps(const Scan& scan) {
    ScanOutcome outcome;
    const quillrun::BundleFolders folder(ApplicationsFolder());
    const std::optional<std::vector<std::string>> entries = folder.Entries();
    if (!entries) {
        return outcome;
    }
    outcome.folder_read = true;
    const std::vector<std::vector<quillrun::BundleInfo>> bundles = ReadEntries(folder, *entries);
    for (size_t i = entries->size(); i-- > 0;) {
        const std::string entry = folder.path() + "/" + (*entries)[i];
        if (ScanEntry(scan, entry, bundles[i], &outcome) == Next::kStop) {
            break;
        }
    }
    return outcome;
}

// Depth-first, links removed as links, never followed.
bool RemoveEntryFolder(const std::string& entry) {
    return quillrun::RemoveTree(entry, &RemoveTreeEntry);
}

bool IsAscii(const std::string& text) {
    for (const unsigned char c : text) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

// Length of the UTF-8 sequence led by `lead`, 0 when it leads none.
size_t Utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

bool IsUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8SequenceLength(static_cast<unsigned char>(text[i]));
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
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

// Makes the new entry folder and copies the source into it; a copy that fails takes the folder
// with it, so that later scans do not find a half-filled entry. False with `problem` set.
bool InstallIntoEntry(const char* source, const std::string& entry, std::string* problem) {
    if (mkdir(entry.c_str(), 0755) != 0) {
        *problem = "cannot create " + entry + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> skipped;
    const bool copied =
        quillrun::CopyTree(source, entry + "/" + InstalledName(source), problem, &skipped);
    for (const std::string& socket : skipped) {
        quillrun::LogLine("not copied, a socket: " + socket);
    }
    if (!copied) {
        RemoveEntryFolder(entry);
    }
    return copied;
}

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
    if (g_options->quiet != 0) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

char* CopyCFStringToCString(const std::string& text) {
    char* buffer = static_cast<char*>(std::calloc(text.size() * 2 + 1, 1));
    if (buffer == nullptr) {
        QR_NO_MEMORY();
        return nullptr;
    }
    if (!IsAscii(text) && !IsUtf8(text)) {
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
    const StepLock lock(quillrun::FolderLock::Mode::kShared);
    if (lock.TimedOut()) {
        return 1;
    }
    const Scan scan{{"Searching for app bundle in %s...\n", "Unable to find app bundle at %s\n",
                     "\t%d Bundles found for app in %s\n",
                     "Unable to extract bundle info from app bundle at %s\n"},
                    true,
                    [](const InstalledBundle& bundle) {
                        std::printf("Bundle ID: %s\n", Printable(bundle.identifier).c_str());
                        std::printf("\tBundle path: %s\n", Printable(bundle.info.path).c_str());
                        return Next::kBundle;
                    }};
    const ScanOutcome outcome = ScanInstalledApps(scan);
    return outcome.folder_read && !outcome.empty_entry_seen ? 0 : 1;
}

int UninstallApp(const char* bundle_id) {
    const StepLock lock(quillrun::FolderLock::Mode::kExclusive);
    if (lock.TimedOut()) {
        return 1;
    }
    int result = 0;
    const Scan scan{{"Searching for app bundle in %s...\n", "Unable to find app bundle at %s\n",
                     "\t%d Bundles found for app in %s\n",
                     "Unable to extract bundle info from app bundle at %s\n"},
                    false,
                    [bundle_id, &result](const InstalledBundle& bundle) {
                        if (std::strcmp(bundle.identifier, bundle_id) != 0) {
                            return Next::kBundle;
                        }
                        std::printf("Bundle with ID: %s, found at: %s\n",
                                    Printable(bundle.identifier).c_str(),
                                    Printable(bundle.info.path).c_str());
                        if (RemoveEntryFolder(bundle.entry)) {
                            std::printf("Uninstall OK.\n");
                        } else {
                            std::printf("Uninstall failed.\n");
                            result = 1;
                        }
                        // The entry folder and its other bundles are gone.
                        return Next::kEntry;
                    }};
    const ScanOutcome outcome = ScanInstalledApps(scan);
    if (!outcome.folder_read || outcome.empty_entry_seen || outcome.unreadable_bundle_seen) {
        return 1;
    }
    return result;
}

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
    const StepLock lock(quillrun::FolderLock::Mode::kExclusive);
    if (lock.TimedOut()) {
        std::free(new_id);
        return 1;
    }
    const Scan scan{
        {"Searching for app bundle in %s...\n", "Unable to find any valid app bundle at %s\n",
         "\t%d Bundles found for app in %s\n",
         "Unable to extract bundle info from app bundle at %s\n"},
        false,
        [new_id](const InstalledBundle& bundle) {
            if (new_id == nullptr || std::strcmp(bundle.identifier, new_id) != 0) {
                return Next::kBundle;
            }
            std::printf("Bundle with same ID: %s, found at: %s\n",
                        Printable(bundle.identifier).c_str(), Printable(bundle.info.path).c_str());
            std::printf(RemoveEntryFolder(bundle.entry)
                            ? "Uninstall previous bundle version OK.\n"
                            : "Uninstall previous bundle version failed.\n");
            return Next::kEntry;
        }};
    const ScanOutcome outcome = ScanInstalledApps(scan);
    std::free(new_id);
    if (!outcome.folder_read) {
        return 1;
    }
    int result = outcome.empty_entry_seen || outcome.unreadable_bundle_seen ? 1 : 0;
    const std::string entry = ApplicationsFolder() + "/" + posix::NewUuidText();
    std::string problem;
    if (!InstallIntoEntry(path, entry, &problem)) {
        std::printf("Unable to install app at %s\n", Printable(entry).c_str());
        std::printf("%s\n", Printable(problem).c_str());
        return 1;
    }
    std::printf("Installed at: %s/%s\n", Printable(entry).c_str(),
                Printable(InstalledName(path)).c_str());
    return result;
}

int KillPreviousInstance(const char* bundle_id) {
    const StepLock lock(quillrun::FolderLock::Mode::kExclusive);
    if (lock.TimedOut()) {
        return 1;
    }
    int signalled = 0;
    const Scan scan{
        {"Searching for already installed app bundle in %s...\n",
         "Unable to find previosly installed app bundle at %s\n", "\t%d Bundles found in %s\n",
         "Unable to extract bundle info from installed app bundle at %s\n"},
        false,
        [bundle_id, &signalled](const InstalledBundle& bundle) {
            if (std::strcmp(bundle.identifier, bundle_id) != 0) {
                return Next::kBundle;
            }
            Progress("Bundle with ID: %s, found at: %s\n", Printable(bundle.identifier).c_str(),
                     Printable(bundle.info.path).c_str());
            if (!bundle.info.executable) {
                Progress("Unable to extract main exe path from installed app bundle at %s\n",
                         Printable(bundle.entry).c_str());
                return Next::kBundle;
            }
            Progress("Main exe found at: %s\n", Printable(*bundle.info.executable).c_str());
            signalled += quillrun::SignalProcessesRunning(*bundle.info.executable, SIGQUIT,
                                                          kPreviousInstanceWait);
            return Next::kBundle;
        }};
    ScanInstalledApps(scan);
    return signalled > 0 ? 0 : 1;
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
