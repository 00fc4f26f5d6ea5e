/*
 * Runs the TCP side without threads or blocking calls, driven by the caller's poll loop. Listen
 * opens the sockets; each round then takes its entries from AppendPollFds and its timeout from
 * MillisecondsUntilKeyDeadline, and hands the polled entries to Service. Service matches entries
 * to sockets by position, so neither socket list may change between AppendPollFds and Service. A
 * new client waits unauthenticated until its first line is compared with the key, and
 * CloseLateConnections removes those that wait too long.
 */
#include "Listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace tarvikserver {
namespace {

constexpr int kBacklog = 16;
// Port 0: the IPv6 socket takes the port that IPv4 was given, which another program may hold on
// IPv6 alone; then another port is tried.
constexpr int kAnyPortAttempts = 16;

bool MakeNonBlocking(int fd) {
    // The flags already set are read first and kept. FD_CLOEXEC stops programs started through
    // exec from inheriting the socket.
    return ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0 &&
           ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

sockaddr_storage AnyAddress(int family, uint16_t port) {
    sockaddr_storage storage = {};
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(INADDR_ANY);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        v6->sin6_addr = in6addr_any;
    }
    return storage;
}

socklen_t AddressLength(int family) {
    return family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

// The port a bound socket got; both address forms keep it at the same place.
uint16_t BoundPort(int fd) {
    sockaddr_storage storage = {};
    socklen_t length = sizeof storage;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return 0;
    }
    return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
}

// The system lacks IPv6 altogether, or has it switched off.
bool IsMissingFamily(int error) {
    return error == EAFNOSUPPORT || error == EPROTONOSUPPORT || error == EADDRNOTAVAIL;
}

// Either socket is open and error is 0, or socket is empty and error holds the errno of the step
// that failed.
struct OpenResult {
    posix::UniqueFd socket;
    int error = 0;
};

OpenResult OpenListenSocket(int family, uint16_t port) {
    OpenResult result{posix::UniqueFd(::socket(family, SOCK_STREAM, 0))};
    int on = 1;
    sockaddr_storage address = AnyAddress(family, port);
    // The chain stops at the first failing step, so errno is still that step's. SO_REUSEADDR
    // allows a restart while old connections linger on the port. Without IPV6_V6ONLY the IPv6
    // socket would claim IPv4 as well and clash with the IPv4 socket already bound to the same
    // port.
    bool ok = result.socket.IsOpen() &&
              ::setsockopt(result.socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
              (family != AF_INET6 ||
               ::setsockopt(result.socket.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) == 0) &&
              ::bind(result.socket.Get(), reinterpret_cast<sockaddr*>(&address),
                     AddressLength(family)) == 0 &&
              ::listen(result.socket.Get(), kBacklog) == 0 && MakeNonBlocking(result.socket.Get());
    if (!ok) {
        // Saved before Reset, because closing the socket may change errno.
        result.error = errno;
        result.socket.Reset();
    }
    return result;
}

// The one comparison of a client's line with the pass key. It looks at every byte whatever it
// finds, with no early exit: a comparison that stopped at the first difference would answer a
// closer guess later, and those times would reveal the key byte by byte. The length may end it
// early: every key has the same length, so that tells nothing.
bool ConstantTimeEquals(const std::string& given, const std::string& expected) {
    // An empty expected key matches nothing; otherwise a blank line would be accepted.
    if (given.size() != expected.size() || expected.empty()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Equal bytes give 0, while 'a' (0x61) against 'c' (0x63) gives 2. The OR keeps every such
        // bit, so one difference anywhere leaves the result non-zero.
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

bool SendAll(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The sockets are non-blocking, so a full send buffer ends here as a failure as well.
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

Listener::Listener(std::string passKey, std::string greeting, bool verbose)
    : passKey_(std::move(passKey)), greeting_(std::move(greeting)), verbose_(verbose) {}

ListenResult Listener::Listen(uint16_t port) {
    ListenResult result = ListenOnce(port);
    // Only port 0 is tried again, up to 16 times in all counting the call above; a fixed port in
    // use is reported at once.
    for (int attempt = 1;
         port == 0 && result.status == ListenStatus::PortInUse && attempt < kAnyPortAttempts;
         ++attempt) {
        result = ListenOnce(port);
    }
    if (result.status == ListenStatus::Listening) {
        Log("listening on port " + std::to_string(port_));
    }
    return result;
}

ListenResult Listener::ListenOnce(uint16_t port) {
    for (int family : {AF_INET, AF_INET6}) {
        OpenResult opened = OpenListenSocket(family, port);
        if (opened.socket.IsOpen()) {
            // With port 0, IPv4 may get 40123, and the next round then asks for 40123 on IPv6.
            // Only this copy of port changes, so another attempt by Listen starts from 0 again.
            port = BoundPort(opened.socket.Get());
            listenSockets_.push_back(std::move(opened.socket));
            continue;
        }
        // Only IPv6 may be missing; the server then goes on with the IPv4 socket alone.
        if (family == AF_INET6 && IsMissingFamily(opened.error)) {
            continue;
        }
        // Gives up the IPv4 socket when IPv6 failed, so that a failed attempt leaves nothing
        // listening and the next one starts afresh.
        listenSockets_.clear();
        if (opened.error == EADDRINUSE) {
            return {ListenStatus::PortInUse, "port " + std::to_string(port) + " is already in use"};
        }
        return {ListenStatus::Failed, "cannot listen on port " + std::to_string(port) + ": " +
                                          std::strerror(opened.error)};
    }
    port_ = port;
    return {ListenStatus::Listening, {}};
}

// Accepted connections stay open, and Port() keeps its last value.
void Listener::StopListening() {
    listenSockets_.clear();
}

void Listener::DropConnections() {
    connections_.clear();
}

void Listener::AppendPollFds(std::vector<pollfd>& fds) const {
    // Listening sockets first, then connections: Service relies on this order.
    for (const posix::UniqueFd& socket : listenSockets_) {
        fds.push_back({socket.Get(), POLLIN, 0});
    }
    for (const Connection& connection : connections_) {
        fds.push_back({connection.socket.Get(), POLLIN, 0});
    }
}

void Listener::Service(const pollfd* fds, std::size_t count) {
    std::size_t listenCount = listenSockets_.size();
    std::vector<int> closing;
    for (std::size_t i = 0; i < count; ++i) {
        // Hang-ups and errors also set revents; they go on to recv, which reports them.
        if (fds[i].revents == 0) {
            continue;
        }
        if (i < listenCount) {
            AcceptClients(fds[i].fd);
            continue;
        }
        // With two listening sockets, entry 3 is connections_[1]. Clients accepted earlier in this
        // loop were added at the end, so older positions still hold. The reference is taken anew
        // each time because adding may move the elements.
        Connection& connection = connections_[i - listenCount];
        if (!ReadFromClient(connection)) {
            closing.push_back(connection.socket.Get());
        }
    }
    // Removal waits until the loop is over, since erasing earlier would shift the positions still
    // to be looked up.
    std::erase_if(connections_, [&closing](const Connection& c) {
        return std::find(closing.begin(), closing.end(), c.socket.Get()) != closing.end();
    });
}

void Listener::AcceptClients(int listenFd) {
    // Takes all waiting clients; the listening socket is non-blocking, so accept fails instead of
    // waiting when none is left.
    for (;;) {
        posix::UniqueFd client(::accept(listenFd, nullptr, nullptr));
        if (!client.IsOpen()) {
            return;
        }
        if (connections_.size() >= kMaxConnections || !MakeNonBlocking(client.Get())) {
            Log("connection refused: too many clients");
            // The refused client is closed as it goes out of scope, and the loop goes on to empty
            // the queue, which would otherwise wake poll again at once.
            continue;
        }
        connections_.push_back({std::move(client), Clock::now() + kKeyTimeLimit, {}, false});
    }
}

int Listener::MillisecondsUntilKeyDeadline() const {
    std::optional<Clock::time_point> next;
    for (const Connection& connection : connections_) {
        if (!connection.authenticated && (!next || connection.keyDeadline < *next)) {
            next = connection.keyDeadline;
        }
    }
    if (!next) {
        // poll takes -1 as no time limit.
        return -1;
    }
    // Rounded up, so that the wake-up never comes just before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
    // A deadline already past gives 0, as a negative timeout would make poll wait without end.
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

void Listener::CloseLateConnections() {
    // One reading of the clock serves both passes below, so the logged reason and the removal
    // agree on who is late.
    const Clock::time_point now = Clock::now();
    const auto late = [now](const Connection& c) {
        return !c.authenticated && c.keyDeadline <= now;
    };
    // Said before the close, so that whoever sees the close finds the reason already written.
    if (std::any_of(connections_.begin(), connections_.end(), late)) {
        Log("connection closed: no pass key in time");
        std::erase_if(connections_, late);
    }
}

bool Listener::ReadFromClient(Connection& connection) {
    char buffer[4096];
    ssize_t n = ::recv(connection.socket.Get(), buffer, sizeof buffer, 0);
    // Nothing to read for now is no reason to close; poll will report the socket again.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return true;
    }
    if (n <= 0) {
        return false;
    }
    // Later input is read and thrown away. The reading is still needed: it notices when the client
    // closes, and unread data would keep waking poll.
    if (connection.authenticated) {
        return true;
    }
    // The key may arrive in pieces, so they are joined here until a newline comes.
    connection.pendingLine.append(buffer, static_cast<std::size_t>(n));
    if (connection.pendingLine.find('\n') != std::string::npos) {
        return HandleFirstLine(connection);
    }
    // Checked only while the newline is missing, which bounds what a client can make the server
    // store.
    if (connection.pendingLine.size() > kMaxLineLength) {
        Log("connection closed: line too long");
        return false;
    }
    return true;
}

bool Listener::HandleFirstLine(Connection& connection) {
    std::string line = connection.pendingLine.substr(0, connection.pendingLine.find('\n'));
    // Anything that came after the newline in the same read is dropped too.
    connection.pendingLine.clear();
    // Lets clients end the line with "\r\n"; one '\r' is removed.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (!ConstantTimeEquals(line, passKey_)) {
        Log("connection closed: wrong pass key");
        return false;
    }
    // From here on the key deadline no longer applies to this connection.
    connection.authenticated = true;
    Log("client accepted");
    return SendAll(connection.socket.Get(), greeting_ + "\n");
}

void Listener::Log(const std::string& line) const {
    if (verbose_) {
        std::fprintf(stderr, "tarvikserver: %s\n", line.c_str());
    }
}

}  // namespace tarvikserver
