// A process named by an info file, pinned when its id is learned so that a later signal never
// reaches another process that has been given the same id in the meantime.
#pragma once

#include <chrono>

namespace AutoLaunch::detail {

class TProcessHandle {
  public:
    TProcessHandle() = default;
    ~TProcessHandle();
    TProcessHandle(TProcessHandle&& other) noexcept;
    TProcessHandle& operator=(TProcessHandle&& other) noexcept;
    TProcessHandle(const TProcessHandle&) = delete;
    TProcessHandle& operator=(const TProcessHandle&) = delete;

    // The process that a file written at `named` names. An empty handle for ids that may not
    // be signalled: 0 and below (process groups, every process), this process, a launched child
    // that had been reaped before the file was written, or a process that no longer exists.
    static TProcessHandle Open(int pid, std::chrono::system_clock::time_point named);

    // Sends the signal if the pinned process still exists; true when it was delivered.
    bool Signal(int signal) const;

    // True when the named process is known to have ended (or had ended before it was opened);
    // false while it runs and for ids that cannot be judged (0 and below, this process).
    bool HasEnded() const;

  private:
    void Release();

    int FPid = -1;
    int FFd = -1;
    bool FEndedAtOpen = false;
    std::chrono::system_clock::time_point FNamed;
};

}  // namespace AutoLaunch::detail
