// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl-C, a closed terminal) end the program the way its
// Quit command does not: the event loop returns and the program's normal end runs.
#pragma once

#include <functional>
#include <memory>

namespace tarvik::shell {

class TTerminationSignals {
  public:
    // OnSignal runs in the event loop, never inside the signal handler. Needs a running
    // QCoreApplication; one instance at a time.
    explicit TTerminationSignals(std::function<void()> OnSignal);
    // Gives the three signals back their default handling.
    ~TTerminationSignals();
    TTerminationSignals(const TTerminationSignals&) = delete;
    TTerminationSignals& operator=(const TTerminationSignals&) = delete;

  private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace tarvik::shell
