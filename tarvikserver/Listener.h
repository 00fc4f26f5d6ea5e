#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "posix/posix.h"

namespace tarvikserver {

enum class ListenStatus { Listening, PortInUse, Failed };

struct ListenResult {
    ListenStatus status = ListenStatus::Failed;
    std::string message;
};

// The server's TCP side: listening sockets and client connections. A client's first line must
// be the pass key; the right key gets one greeting line, a wrong one closes the connection, and
// so does a key that has not come within kKeyTimeLimit, so that silent clients cannot hold every
// connection slot.
class Listener {
  public:
    static constexpr std::size_t kMaxLineLength = 1024;
    static constexpr std::size_t kMaxConnections = 64;
    static constexpr std::chrono::seconds kKeyTimeLimit{5};

    Listener(std::string passKey, std::string greeting, bool verbose);

    // Listens on every IPv4 address and, where the system has IPv6, every IPv6 address; port 0
    // takes any port that is free on both.
    ListenResult Listen(uint16_t port);
    // The port listened on.
    uint16_t Port() const { return port_; }
    void StopListening();
    std::size_t ConnectionCount() const { return connections_.size(); }
    void DropConnections();

    // Appends the descriptors to watch; `Service` takes the same entries back after poll().
    void AppendPollFds(std::vector<pollfd>& fds) const;
    void Service(const pollfd* fds, std::size_t count);
    // Milliseconds until the next connection runs out of time for its key, for poll(); -1 when
    // no connection waits for one.
    int MillisecondsUntilKeyDeadline() const;
    // Closes the connections whose key has not come in time.
    void CloseLateConnections();

  private:
    using Clock = std::chrono::steady_clock;
    struct Connection {
        posix::UniqueFd socket;
        Clock::time_point keyDeadline;
        std::string pendingLine;
        bool authenticated = false;
    };

    ListenResult ListenOnce(uint16_t port);
    void AcceptClients(int listenFd);
    // Returns false when the connection is to be closed.
    bool ReadFromClient(Connection& connection);
    bool HandleFirstLine(Connection& connection);
    void Log(const std::string& line) const;

    std::string passKey_;
    std::string greeting_;
    bool verbose_;
    std::vector<posix::UniqueFd> listenSockets_;
    uint16_t port_ = 0;
    std::vector<Connection> connections_;
};

}  // namespace tarvikserver
