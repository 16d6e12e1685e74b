/*
 * Holds one IPv4 TCP socket from construction to destruction. The constructor makes it,
 * bind_and_listen gives it an address and sets it listening, and local_port asks the kernel which
 * port it got. Failing to make the socket throws, while a later failure comes back as false with a
 * text and leaves the socket to the destructor.
 */
#include "platform/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace platform {

TcpListener::TcpListener() {
    // Close-on-exec: a child process must not keep the address after the game ends.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot make a socket");
}

TcpListener::~TcpListener() {
    if (fd_ >= 0) ::close(fd_);
}

bool TcpListener::bind_and_listen(const std::string& address, int port, int backlog, std::string& error) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Checked before the cast to 16 bits, where 65536 would wrap to 0 and ask for any free port.
    if (port < 0 || port > 65535) {
        error = "port " + std::to_string(port) + " is out of range";
        return false;
    }
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        error = "\"" + address + "\" is not an IPv4 address";
        return false;
    }
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        error = std::string("cannot bind ") + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    if (::listen(fd_, backlog) != 0) {
        error = std::string("cannot listen on ") + address + ":" + std::to_string(port) + ": " +
                std::strerror(errno);
        return false;
    }
    return true;
}

int TcpListener::local_port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    // The bound port is read back because after binding port 0 only the kernel knows the number.
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

}  // namespace platform
