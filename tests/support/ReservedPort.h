// A free TCP port kept from the tests running beside this one for the object's lifetime. A port
// that was only free a moment ago may be taken by their binds or connections before the server
// binds it; this socket stays bound without listening, which the server's bind (with
// SO_REUSEADDR) may share and nobody else's.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace test_support {

class ReservedPort {
  public:
    ReservedPort() : FFd(socket(AF_INET, SOCK_STREAM, 0)) {
        const int on = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof address;
        if (setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
            bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            FPort = ntohs(address.sin_port);
        }
    }
    ~ReservedPort() {
        if (FFd >= 0) {
            close(FFd);
        }
    }
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;
    // 0 when no port could be had.
    uint16_t Port() const { return FPort; }

  private:
    int FFd;
    uint16_t FPort = 0;
};

}  // namespace test_support
