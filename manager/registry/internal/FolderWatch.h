// Sleeps for up to one poll interval, waking early when an entry of a folder is created,
// renamed or deleted, so that a wait for a file notices it at once.
#pragma once

#include <chrono>
#include <string>

namespace AutoLaunch::detail {

class TFolderWatch {
  public:
    // With wake false, or when the folder cannot be watched yet, Wait only sleeps.
    TFolderWatch(std::string folder, bool wake);
    ~TFolderWatch() = default;
    TFolderWatch(const TFolderWatch&) = delete;
    TFolderWatch& operator=(const TFolderWatch&) = delete;

    void Wait(std::chrono::milliseconds interval);

  private:
    void TryWatch();
    void Drain();

    std::string FFolder;
    int FFd = -1;  // shared by every watch and never closed: closing one can take milliseconds
    int FWatch = -1;
};

}  // namespace AutoLaunch::detail
