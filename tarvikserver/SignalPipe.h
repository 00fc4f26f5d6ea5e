#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "UniqueFd.h"

namespace tarvikserver {

// Turns signals into bytes on a pipe so that the poll loop handles them; the handler itself
// only writes the signal number. One per process.
class SignalPipe {
  public:
    bool Install(std::initializer_list<int> signals, std::string& error);
    int ReadFd() const { return readEnd_.Get(); }
    // The signals received since the last call, oldest first.
    std::vector<int> Drain();

  private:
    UniqueFd readEnd_;
    UniqueFd writeEnd_;
};

// Ends the process by `signal` with its default action, so the parent sees the true cause.
[[noreturn]] void RaiseWithDefaultAction(int signal);

}  // namespace tarvikserver
