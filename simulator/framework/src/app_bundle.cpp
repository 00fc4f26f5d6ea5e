#include "app_bundle.h"

#include <unistd.h>

#include <optional>
#include <system_error>
#include <vector>

#include "plist_file.h"
#include "posix/posix.h"
#include "tree_copy.h"

namespace fs = std::filesystem;

namespace simfw {
namespace {

fs::path NormalBundlePath(const fs::path& bundle_path) {
    std::error_code ec;
    fs::path path = fs::absolute(bundle_path, ec).lexically_normal();
    // On an error absolute() gives an empty path, so the path as given is normalised instead.
    if (ec) {
        path = bundle_path.lexically_normal();
    }
    // A trailing separator leaves an empty last component: /a/My.app/ has no filename, and its
    // parent_path() is /a/My.app. InstalledFolderName needs that last name.
    if (!path.has_filename() && path.has_parent_path()) {
        path = path.parent_path();
    }
    return path;
}

std::string InstalledFolderName(const AppBundle& bundle) {
    std::string name = bundle.path.filename().string();
    // AppFoldersIn accepts only names ending in .app, so a copy without the suffix would not be
    // found again: Demo is installed as Demo.app, My.app keeps its name.
    return bundle.path.extension() == ".app" ? name : name + ".app";
}

// The paths in a folder; an unreadable folder holds nothing.
std::vector<fs::path> FolderItems(const fs::path& dir) {
    std::vector<fs::path> items;
    std::error_code ec;
    // An error part-way ends the walk without throwing, and the items read so far are kept.
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        items.push_back(it->path());
    }
    return items;
}

std::vector<fs::path> AppFoldersIn(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& item : FolderItems(dir)) {
        std::error_code ec;
        // is_directory follows links, so a link to a folder counts; a failed query counts as no
        // folder.
        if (item.extension() == ".app" && fs::is_directory(item, ec)) {
            found.push_back(item);
        }
    }
    return found;
}

// A name no scan takes for an entry: a copy being built, or an entry on its way out.
fs::path StagingPath(const fs::path& applications_dir) {
    return applications_dir / (kStagingPrefix + posix::NewUuidText());
}

bool IsStaging(const fs::path& item) {
    return item.filename().string().starts_with(kStagingPrefix);
}

std::vector<fs::path> EntryFoldersHolding(const fs::path& applications_dir,
                                          const std::string& identifier) {
    std::vector<fs::path> entries;
    for (const auto& entry : FolderItems(applications_dir)) {
        if (IsStaging(entry)) {
            continue;
        }
        for (const auto& app : AppFoldersIn(entry)) {
            auto bundle = ReadAppBundle(app);
            if (bundle && bundle->identifier == identifier) {
                entries.push_back(entry);
                break;
            }
        }
    }
    return entries;
}

Result<Done> Failed(const std::string& what, const fs::path& path, const std::error_code& ec) {
    return Result<Done>::Failure(what + " " + path.string() + ": " + ec.message());
}

// A fresh copy of the bundle in `staging`: links inside it stay links, files keep their
// permissions; a bundle path that is itself a link is copied as the folder it names.
Result<Done> StageCopy(const AppBundle& bundle, const fs::path& staging) {
    std::error_code ec;
    const fs::path source = fs::canonical(bundle.path, ec);
    if (!ec) {
        fs::create_directory(staging, ec);
    }
    if (!ec) {
        fs::permissions(staging, fs::perms(0755), ec);
    }
    if (ec) {
        return Failed("cannot copy the bundle to", staging, ec);
    }
    fs::path failed;
    ec = CopyTree(source, staging / InstalledFolderName(bundle), &failed);
    return ec ? Failed("cannot copy", failed, ec) : Done{};
}

// Stages the copy inside the applications folder, on its own file system, and renames it into
// place whole: a reader of the folder never sees half a bundle, and a copy cut short leaves only
// a staging folder, which the next holder of the folder's lock removes.
Result<Done> InstallIntoNewEntry(const AppBundle& bundle, const fs::path& staging,
                                 const fs::path& entry) {
    auto done = StageCopy(bundle, staging);
    std::error_code ec;
    if (done) {
        // The staging folder itself becomes the entry, with the .app folder already inside it.
        fs::rename(staging, entry, ec);
        if (ec) {
            done = Failed("cannot move the copy to", entry, ec);
        }
    }
    if (!done) {
        // Cleans up after either step failed. Its own error is ignored, so the caller gets the
        // first failure.
        fs::remove_all(staging, ec);
    }
    return done;
}

}  // namespace

Result<AppBundle> ReadAppBundle(const fs::path& bundle_path) {
    AppBundle bundle;
    bundle.path = NormalBundlePath(bundle_path);
    std::error_code ec;
    if (!fs::is_directory(bundle.path, ec)) {
        return Result<AppBundle>::Failure("no application bundle at " + bundle.path.string());
    }
    const fs::path info = bundle.path / "Info.plist";
    auto strings = ReadPlistStrings(info);
    if (!strings) {
        return Result<AppBundle>::Failure(strings.error());
    }
    bundle.executable = (*strings)["CFBundleExecutable"];
    // A bundle without an identifier is still accepted, unlike one without an executable.
    bundle.identifier = (*strings)["CFBundleIdentifier"];
    if (bundle.executable.empty()) {
        return Result<AppBundle>::Failure(info.string() + " names no CFBundleExecutable");
    }
    // A flat bundle: a name with a separator could name a program anywhere.
    if (bundle.executable.find('/') != std::string::npos) {
        return Result<AppBundle>::Failure(info.string() + " names a CFBundleExecutable outside " +
                                          "the bundle folder: " + bundle.executable);
    }
    return bundle;
}

fs::path ExecutablePath(const AppBundle& bundle) {
    return bundle.path / bundle.executable;
}

Result<Done> CheckExecutable(const AppBundle& bundle) {
    const fs::path exe = ExecutablePath(bundle);
    std::error_code ec;
    // Tested before access(), which would also grant X_OK on a folder that may be searched.
    if (!fs::is_regular_file(exe, ec)) {
        return Result<Done>::Failure("the application executable " + exe.string() + " is missing");
    }
    if (access(exe.c_str(), X_OK) != 0) {
        return Result<Done>::Failure("the application executable " + exe.string() +
                                     " is not executable");
    }
    return Done{};
}

std::optional<AppBundle> FindInstalledBundle(const fs::path& applications_dir,
                                             const std::string& identifier) {
    // The first pass yields only entry folders, so the matching app is read again here; one that
    // vanished in between is skipped. Among several copies the directory order decides, which is
    // unspecified, so the result need not be the newest.
    for (const auto& entry : EntryFoldersHolding(applications_dir, identifier)) {
        for (const auto& app : AppFoldersIn(entry)) {
            auto bundle = ReadAppBundle(app);
            if (bundle && bundle->identifier == identifier) {
                return *bundle;
            }
        }
    }
    return std::nullopt;
}

std::vector<fs::path> InstalledEntries(const fs::path& applications_dir,
                                       const std::string& identifier) {
    // An empty identifier would equal that of every bundle that has none, and so list unrelated
    // copies.
    return identifier.empty() ? std::vector<fs::path>()
                              : EntryFoldersHolding(applications_dir, identifier);
}

Result<AppBundle> InstallBundle(const AppBundle& bundle, const fs::path& applications_dir) {
    std::error_code ec;
    fs::create_directories(applications_dir, ec);
    if (ec) {
        return Result<AppBundle>::Failure("cannot create " + applications_dir.string() + ": " +
                                          ec.message());
    }
    const fs::path entry = applications_dir / posix::NewUuidText();
    const fs::path staging = StagingPath(entry.parent_path());
    if (auto copied = InstallIntoNewEntry(bundle, staging, entry); !copied) {
        return Result<AppBundle>::Failure("cannot install " + bundle.path.string() + ": " +
                                          copied.error());
    }
    AppBundle installed = bundle;
    installed.path = entry / InstalledFolderName(bundle);
    return installed;
}

Result<Done> RemoveEntries(const std::vector<fs::path>& entries) {
    std::string problems;
    for (const auto& entry : entries) {
        // Out of the scans' sight in one step, then deleted: a removal cut short leaves a
        // staging folder, never an entry without its Info.plist.
        const fs::path hidden = StagingPath(entry.parent_path());
        std::error_code ec;
        fs::rename(entry, hidden, ec);
        if (!ec) {
            fs::remove_all(hidden, ec);
        }
        if (ec) {
            problems += (problems.empty() ? "" : "; ") + Failed("cannot remove", entry, ec).error();
        }
    }
    return problems.empty() ? Result<Done>(Done{}) : Result<Done>::Failure(problems);
}

void RemoveStagingLeftovers(const fs::path& applications_dir) {
    for (const auto& item : FolderItems(applications_dir)) {
        std::error_code ec;
        if (IsStaging(item)) {
            fs::remove_all(item, ec);
        }
    }
    // Where earlier versions staged, beside the folder (made under its lock as well).
    for (const auto& item : FolderItems(applications_dir.parent_path())) {
        std::error_code ec;
        if (item.filename().string().starts_with(".install-")) {
            fs::remove_all(item, ec);
        }
    }
}

}  // namespace simfw
