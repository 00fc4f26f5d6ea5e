// A process named by an info file, pinned when its id is learned so that a later signal never
// reaches another process that has been given the same id in the meantime.
#pragma once

namespace AutoLaunch::detail {

class TProcessHandle {
  public:
    TProcessHandle() = default;
    ~TProcessHandle();
    TProcessHandle(TProcessHandle&& other) noexcept;
    TProcessHandle& operator=(TProcessHandle&& other) noexcept;
    TProcessHandle(const TProcessHandle&) = delete;
    TProcessHandle& operator=(const TProcessHandle&) = delete;

    // An empty handle for ids that may not be signalled: 0 and below (process groups, every
    // process), this process, a launched child that has already been reaped, or a process that
    // no longer exists.
    static TProcessHandle Open(int pid);

    // Sends the signal if the pinned process still exists; true when it was delivered.
    bool Signal(int signal) const;

  private:
    void Release();

    int FPid = -1;
    int FFd = -1;
};

}  // namespace AutoLaunch::detail
