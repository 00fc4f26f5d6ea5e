#include "app_bundle.h"

#include <unistd.h>

#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "plist_file.h"
#include "uuid_text.h"

namespace fs = std::filesystem;

namespace simfw {
namespace {

fs::path NormalBundlePath(const fs::path& bundle_path) {
    std::error_code ec;
    fs::path path = fs::absolute(bundle_path, ec).lexically_normal();
    if (ec) {
        path = bundle_path.lexically_normal();
    }
    if (!path.has_filename() && path.has_parent_path()) {
        path = path.parent_path();
    }
    return path;
}

std::string InstalledFolderName(const AppBundle& bundle) {
    std::string name = bundle.path.filename().string();
    return bundle.path.extension() == ".app" ? name : name + ".app";
}

// The paths in a folder; an unreadable folder holds nothing.
std::vector<fs::path> FolderItems(const fs::path& dir) {
    std::vector<fs::path> items;
    std::error_code ec;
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
        if (item.extension() == ".app" && fs::is_directory(item, ec)) {
            found.push_back(item);
        }
    }
    return found;
}

std::vector<fs::path> EntryFoldersHolding(const fs::path& applications_dir,
                                          const std::string& identifier) {
    std::vector<fs::path> entries;
    for (const auto& entry : FolderItems(applications_dir)) {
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

struct FileFacts {
    fs::file_type type;
    fs::perms permissions;
    uintmax_t size;
    fs::file_time_type modified;
    fs::path link_target;

    bool operator==(const FileFacts&) const = default;
};

// What a copy keeps of a file: type, permissions, size, modification time, link target.
std::optional<FileFacts> FactsOf(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    FileFacts facts{status.type(), status.permissions(), 0, {}, {}};
    if (!ec && facts.type == fs::file_type::regular) {
        facts.size = fs::file_size(path, ec);
        if (!ec) {
            facts.modified = fs::last_write_time(path, ec);
        }
    } else if (!ec && facts.type == fs::file_type::symlink) {
        facts.link_target = fs::read_symlink(path, ec);
    }
    if (ec) {
        return std::nullopt;
    }
    return facts;
}

std::optional<std::map<fs::path, FileFacts>> TreeFacts(const fs::path& root) {
    std::map<fs::path, FileFacts> facts;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        auto file = FactsOf(it->path());
        if (!file) {
            return std::nullopt;
        }
        facts[it->path().lexically_relative(root)] = *file;
    }
    if (ec) {
        return std::nullopt;
    }
    return facts;
}

// True when `installed` holds what a copy of `source` would hold.
bool IsUpToDateCopy(const fs::path& source, const fs::path& installed) {
    auto wanted = TreeFacts(source);
    auto found = TreeFacts(installed);
    return wanted && found && *wanted == *found;
}

// An installed copy of `bundle` whose files match its own, or none.
std::optional<fs::path> UpToDateEntry(const AppBundle& bundle,
                                      const std::vector<fs::path>& entries) {
    for (const auto& entry : entries) {
        if (IsUpToDateCopy(bundle.path, entry / InstalledFolderName(bundle))) {
            return entry;
        }
    }
    return std::nullopt;
}

Result<Done> Failed(const std::string& what, const fs::path& path, const std::error_code& ec) {
    return Result<Done>::Failure(what + " " + path.string() + ": " + ec.message());
}

Result<Done> SyncTree(const fs::path& source, const fs::path& target);

// Makes `target` a copy of the file `source` unless it is one already. A changed file is
// replaced, never written over: a running app may still execute the old one.
Result<Done> SyncEntry(const fs::path& source, const fs::path& target) {
    auto wanted = FactsOf(source);
    if (!wanted) {
        return Result<Done>::Failure("cannot read " + source.string());
    }
    if (wanted->type == fs::file_type::directory) {
        return SyncTree(source, target);
    }
    if (FactsOf(target) == wanted) {
        return Done{};
    }
    std::error_code ec;
    fs::remove_all(target, ec);
    if (!ec && wanted->type == fs::file_type::symlink) {
        fs::create_symlink(wanted->link_target, target, ec);
    } else if (!ec && wanted->type == fs::file_type::regular) {
        fs::copy_file(source, target, ec);
        if (!ec) {
            fs::last_write_time(target, wanted->modified, ec);
        }
    }
    return ec ? Failed("cannot copy", source, ec) : Done{};
}

// Makes the folder `target` hold what `source` holds, copying only what differs.
Result<Done> SyncTree(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(target, ec))) {
        fs::remove_all(target, ec);
        if (!ec) {
            fs::create_directory(target, ec);
        }
    }
    const fs::file_status source_status = fs::status(source, ec);
    if (!ec) {
        fs::permissions(target, source_status.permissions(), ec);
    }
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(target, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code missing;
        if (!fs::exists(fs::symlink_status(source / it->path().filename(), missing))) {
            stale.push_back(it->path());
        }
    }
    for (const auto& path : stale) {
        if (!ec) {
            fs::remove_all(path, ec);
        }
    }
    if (ec) {
        return Failed("cannot update", target, ec);
    }
    for (fs::directory_iterator it(source, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (auto synced = SyncEntry(it->path(), target / it->path().filename()); !synced) {
            return synced;
        }
    }
    return ec ? Failed("cannot read", source, ec) : Done{};
}

Result<Done> RemoveEntries(const std::vector<fs::path>& entries, const fs::path& keep) {
    for (const auto& entry : entries) {
        if (entry == keep) {
            continue;
        }
        std::error_code ec;
        fs::remove_all(entry, ec);
        if (ec) {
            return Failed("cannot remove the earlier copy at", entry, ec);
        }
    }
    return Done{};
}

// The staging folder of a new entry: the earlier copy moved out of the applications folder, so
// that only its changed files need copying, or else a new folder.
Result<Done> PrepareStaging(const fs::path& earlier, const fs::path& staging,
                            const std::string& app_folder) {
    std::error_code ec;
    if (!earlier.empty()) {
        fs::rename(earlier, staging, ec);
        if (ec) {
            fs::remove_all(earlier, ec);
            if (ec) {
                return Failed("cannot remove the earlier copy at", earlier, ec);
            }
        }
    }
    if (fs::exists(staging, ec)) {
        for (const auto& item : FolderItems(staging)) {
            if (!ec && item.filename() != app_folder) {
                fs::remove_all(item, ec);
            }
        }
    } else {
        fs::create_directory(staging, ec);
    }
    if (!ec) {
        fs::permissions(staging, fs::perms(0755), ec);
    }
    return ec ? Failed("cannot prepare", staging, ec) : Done{};
}

Result<Done> InstallIntoNewEntry(const AppBundle& bundle, const fs::path& earlier,
                                 const fs::path& staging, const fs::path& entry) {
    auto done = PrepareStaging(earlier, staging, InstalledFolderName(bundle));
    if (done) {
        done = SyncTree(bundle.path, staging / InstalledFolderName(bundle));
    }
    std::error_code ec;
    if (done) {
        fs::rename(staging, entry, ec);
        if (ec) {
            done = Failed("cannot move the copy to", entry, ec);
        }
    }
    if (!done) {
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
    bundle.identifier = (*strings)["CFBundleIdentifier"];
    if (bundle.executable.empty()) {
        return Result<AppBundle>::Failure(info.string() + " names no CFBundleExecutable");
    }
    return bundle;
}

fs::path ExecutablePath(const AppBundle& bundle) {
    return bundle.path / bundle.executable;
}

Result<Done> CheckExecutable(const AppBundle& bundle) {
    const fs::path exe = ExecutablePath(bundle);
    std::error_code ec;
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

Result<AppBundle> InstallBundle(const AppBundle& bundle, const fs::path& applications_dir) {
    std::error_code ec;
    fs::create_directories(applications_dir, ec);
    if (ec) {
        return Result<AppBundle>::Failure("cannot create " + applications_dir.string() + ": " +
                                          ec.message());
    }
    const auto earlier = bundle.identifier.empty()
                             ? std::vector<fs::path>()
                             : EntryFoldersHolding(applications_dir, bundle.identifier);
    const auto current = UpToDateEntry(bundle, earlier);
    const fs::path reused = current ? *current : earlier.empty() ? fs::path() : earlier.front();
    if (auto removed = RemoveEntries(earlier, reused); !removed) {
        return Result<AppBundle>::Failure(removed.error());
    }
    AppBundle installed = bundle;
    if (current) {
        installed.path = *current / InstalledFolderName(bundle);
        return installed;
    }
    const std::string uuid = NewUuidText();
    const fs::path entry = applications_dir / uuid;
    const fs::path staging = applications_dir.parent_path() / (".install-" + uuid);
    if (auto copied = InstallIntoNewEntry(bundle, reused, staging, entry); !copied) {
        return Result<AppBundle>::Failure("cannot install " + bundle.path.string() + ": " +
                                          copied.error());
    }
    installed.path = entry / InstalledFolderName(bundle);
    return installed;
}

}  // namespace simfw
