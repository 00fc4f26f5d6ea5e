// The bundle layer's Info.plist reading: the input is a bundle's Info.plist, read back through
// OpenBundle. The bundle lies in memory-backed /dev/shm where there is one.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "quillrun_bundles.h"

namespace {

namespace fs = std::filesystem;

std::string g_root;
std::string g_bundle;
int g_plist = -1;

void RemoveRoot() {
    std::error_code ignored;
    fs::remove_all(g_root, ignored);
}

void MakeBundle() {
    const fs::path base =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "info-plist-fuzzer-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    g_root = pattern;
    std::atexit(RemoveRoot);
    g_bundle = g_root + "/Fuzz.app";
    fs::create_directory(g_bundle);
    g_plist = open((g_bundle + "/Info.plist").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    FUZZ_CHECK(g_plist >= 0);
}

// Overwritten in place: truncating on every open would flush the file each time.
void WritePlist(const uint8_t* data, size_t size) {
    FUZZ_CHECK(pwrite(g_plist, data, size, 0) == static_cast<ssize_t>(size));
    FUZZ_CHECK(ftruncate(g_plist, static_cast<off_t>(size)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_plist < 0) {
        MakeBundle();
    }
    WritePlist(data, size);
    const std::optional<quillrun::BundleInfo> bundle = quillrun::OpenBundle(g_bundle);
    FUZZ_CHECK(bundle && bundle->path == g_bundle);
    if (bundle->executable) {
        // A name inside the bundle folder, never a way out of it.
        const std::string prefix = g_bundle + "/";
        FUZZ_CHECK(bundle->executable->starts_with(prefix));
        const std::string name = bundle->executable->substr(prefix.size());
        FUZZ_CHECK(!name.empty() && name != "." && name != "..");
        FUZZ_CHECK(name.find('/') == std::string::npos);
    }
    return 0;
}
