// A listening TCP socket (IPv4), for code outside platform/ that must hold an address and port.
#pragma once

#include <string>

namespace platform {

class TcpListener {
public:
    // Makes the socket, unbound; throws std::system_error when it cannot be made.
    TcpListener();
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Binds to the IPv4 address and port, then listens with the given backlog. False when
    // either step fails; error then says why.
    bool bind_and_listen(const std::string& address, int port, int backlog, std::string& error);
    // The port bound (useful after binding port 0); 0 when not bound.
    int local_port() const;

private:
    int fd_ = -1;
};

}  // namespace platform
