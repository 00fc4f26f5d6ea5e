// A fresh folder of a test's own, removed with its contents also when an assertion ends the test
// early. mkdtemp, not a name made from the pid: such a name may be left over from an earlier run
// or be another user's.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace test_support {

class TempDir {
  public:
    // Creates <temporary folder>/<prefix>-XXXXXX; throws when it cannot, so that no test goes on
    // with an empty path and writes or removes relative to the working folder.
    explicit TempDir(const std::string& prefix = "tools-test") {
        const std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        std::string name = pattern;  // mkdtemp fills in the X's
        if (mkdtemp(name.data()) == nullptr) {
            const int error = errno;
            throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(error));
        }
        path_ = name;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace test_support
