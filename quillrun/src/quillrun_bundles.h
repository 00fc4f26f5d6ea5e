// What the front end takes from Foundation and Core Foundation outside the simulator framework:
// bundle services, UUIDs, the simulator's preference file and the logging call. The
// implementation is chosen in CMake.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillrun {

// A folder as the bundle services see it.
struct BundleInfo {
    std::string path;                       // the bundle folder, as it was given
    std::optional<std::string> identifier;  // CFBundleIdentifier
    std::optional<std::string> executable;  // <path>/<CFBundleExecutable>, whether it exists or not
    std::string plist_problem;              // why Info.plist was not read; empty when it was
};

// Opens a folder as a bundle; none when `path` is no folder. An Info.plist that is missing, no
// regular file, too large or no dictionary leaves identifier and executable empty (and says why in
// plist_problem), and so does an executable name that does not name a file inside the bundle
// folder ("/", ".", ".."). XML text in UTF-8 with a byte-order mark and in UTF-16 is read.
std::optional<BundleInfo> OpenBundle(const std::string& path);

// A folder whose subfolders hold bundles. It is opened once and its subfolders are read relative
// to it, so that its path is not walked again for each of them.
class BundleFolders {
  public:
    explicit BundleFolders(const std::string& path);
    ~BundleFolders();
    BundleFolders(const BundleFolders&) = delete;
    BundleFolders& operator=(const BundleFolders&) = delete;

    const std::string& path() const { return path_; }
    // The names of its entries in alphasort order, without "." and ".."; none when the folder
    // cannot be read.
    std::optional<std::vector<std::string>> Entries() const;
    // The bundles of a type ("app": the <name>.app folders) directly inside its entry `name`,
    // opened and sorted by path; none when that cannot be read.
    std::vector<BundleInfo> BundlesOfTypeIn(const std::string& name, const std::string& type) const;

  private:
    std::string path_;
    int fd_;
};

// Whether something exists at `path` (the reachability test of its file URL; links followed).
bool Reachable(const std::string& path);

// Stores `value` under `key` in the simulator's preferences
// (<home>/Library/Preferences/com.apple.iphonesimulator.plist, binary), keeping its other keys.
// The file is replaced whole, and left as it is when it holds that value already. False with
// `problem` set when it cannot be written.
bool SetSimulatorPreference(const std::string& home, const std::string& key,
                            const std::string& value, std::string* problem);

// The logging call: one line on standard error, led by the time and the process id.
void LogLine(const std::string& text);

}  // namespace quillrun
