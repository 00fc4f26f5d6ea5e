// What a launch (the launcher and the server it runs) writes to its standard error: passed on to
// the program's own standard error, and its last bytes kept so that a failure can say why. The
// waiter of the launched children drains it (see ChildReaper.h); it has no thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace AutoLaunch::detail {

class TLaunchOutput {
  public:
    // No kept output beyond this; the older bytes are dropped.
    static constexpr size_t kKeptBytes = 4096;

    // A pipe for the child's standard error; none, with errno set, when it cannot be had.
    static std::shared_ptr<TLaunchOutput> Create();
    ~TLaunchOutput();
    TLaunchOutput(const TLaunchOutput&) = delete;
    TLaunchOutput& operator=(const TLaunchOutput&) = delete;

    // The end that the child makes its standard error (closed on exec in this program).
    int WriteEnd() const { return FWriteEnd; }
    // Once the child is forked: the program's own copy of the write end is closed.
    void CloseWriteEnd();
    // The end the waiter polls; it never blocks.
    int ReadEnd() const { return FReadEnd; }
    // Takes what the pipe holds now; false once every writer has closed it.
    bool DrainAvailable();
    // Waits up to Limit for every writer to have closed the pipe and its bytes to be kept; true
    // when they are.
    bool AwaitEnd(std::chrono::milliseconds Limit) const;
    // The last non-empty lines kept, at most Count, joined by line feeds.
    std::string LastLines(size_t Count) const;

  private:
    TLaunchOutput(int ReadEnd, int WriteEnd) : FReadEnd(ReadEnd), FWriteEnd(WriteEnd) {}
    void Keep(const char* Bytes, size_t Length);

    int FReadEnd;
    int FWriteEnd;
    mutable std::mutex FMutex;
    mutable std::condition_variable FEnded;
    bool FDrained = false;
    std::string FTail;
    bool FCut = false;  // older bytes were dropped, so the first kept line may be a fragment
};

}  // namespace AutoLaunch::detail
