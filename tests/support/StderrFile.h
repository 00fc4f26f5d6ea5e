// Standard error into a file for as long as the object lives, so that a test can wait until a
// line has arrived (gtest's own capture can be read only once, at its end).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Files.h"

namespace test_support {

class StderrFile {
  public:
    explicit StderrFile(std::filesystem::path Path)
        : FPath(std::move(Path)), FSaved(dup(STDERR_FILENO)) {
        const int file = open(FPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(file, STDERR_FILENO);
        close(file);
    }
    ~StderrFile() {
        dup2(FSaved, STDERR_FILENO);
        close(FSaved);
    }
    StderrFile(const StderrFile&) = delete;
    StderrFile& operator=(const StderrFile&) = delete;

    // What has been written so far.
    std::string Text() const { return ReadFile(FPath); }

  private:
    std::filesystem::path FPath;
    int FSaved;
};

}  // namespace test_support
