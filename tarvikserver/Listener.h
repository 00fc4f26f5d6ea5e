#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "UniqueFd.h"

namespace tarvikserver {

enum class ListenStatus { Listening, PortInUse, Failed };

struct ListenResult {
    ListenStatus status = ListenStatus::Failed;
    std::string message;
};

// The server's TCP side: listening sockets and client connections. A client's first line must
// be the pass key; the right key gets one greeting line, a wrong one closes the connection.
class Listener {
  public:
    static constexpr std::size_t kMaxLineLength = 1024;
    static constexpr std::size_t kMaxConnections = 64;

    Listener(std::string passKey, std::string greeting, bool verbose);

    // Listens on every IPv4 address and, where the system has IPv6, every IPv6 address.
    ListenResult Listen(uint16_t port);
    void StopListening();
    std::size_t ConnectionCount() const { return connections_.size(); }
    void DropConnections();

    // Appends the descriptors to watch; `Service` takes the same entries back after poll().
    void AppendPollFds(std::vector<pollfd>& fds) const;
    void Service(const pollfd* fds, std::size_t count);

  private:
    struct Connection {
        UniqueFd socket;
        std::string pendingLine;
        bool authenticated = false;
    };

    void AcceptClients(int listenFd);
    // Returns false when the connection is to be closed.
    bool ReadFromClient(Connection& connection);
    bool HandleFirstLine(Connection& connection);
    void Log(const std::string& line) const;

    std::string passKey_;
    std::string greeting_;
    bool verbose_;
    std::vector<UniqueFd> listenSockets_;
    std::vector<Connection> connections_;
};

}  // namespace tarvikserver
