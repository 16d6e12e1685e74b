// IPv4 TCP sockets for the game connection (and a listener for the test server).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace platform {

struct SocketError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class TcpSocket {
public:
    // A new IPv4 stream socket, blocking, with its send and receive buffers set to buffer_bytes
    // (0 keeps the system's sizes).
    explicit TcpSocket(int buffer_bytes = 0);
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Connects to host:port (a dotted address or a host name), waiting at most timeout_ms.
    // Raises SocketError on failure or time-out.
    void connect(const std::string& host, uint16_t port, int timeout_ms);

    void set_blocking(bool blocking);
    bool blocking() const;

    // "address:port" of the peer; raises when the socket is not connected.
    std::string peer_address() const;

    // Writes every byte (MSG_NOSIGNAL: a closed peer gives an error, never a signal). A write
    // that the peer has not taken in full within write_timeout_ms in total fails, however
    // steadily it trickles. Raises SocketError.
    void send_all(const std::string& bytes, int write_timeout_ms);

    enum class Read { data, closed, would_block, error };
    // One read of at most max bytes, appended to out.
    Read read(std::string& out, size_t max);

    // Closes the socket; harmless when already closed.
    void close();
    bool is_open() const;
    // The descriptor, for a wait until data comes (platform::Events::wait); -1 when closed.
    int descriptor() const;

private:
    friend class LoopbackListener;
    explicit TcpSocket(int fd, bool adopt);
    // The blocking mode, read once and then kept, so that setting the mode it already has costs
    // no system call (the network loop sets it on every pass). Guarded by mutex_.
    bool blocking_locked() const;
    void set_blocking_locked(bool blocking);
    mutable std::mutex mutex_;  // guards fd_ against a close from another thread
    int fd_ = -1;
    mutable int mode_ = -1;  // -1 not read yet, 0 non-blocking, 1 blocking
};

// A listening socket on 127.0.0.1 (an ephemeral port when port is 0).
class LoopbackListener {
public:
    explicit LoopbackListener(uint16_t port = 0);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    uint16_t port() const { return port_; }
    // Waits at most timeout_ms for a connection; nullptr when none came.
    std::unique_ptr<TcpSocket> accept(int timeout_ms);
    void close();

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace platform
