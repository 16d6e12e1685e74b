/*
 * Carries bytes over an IPv4 TCP connection, and has a loopback listener that hands out accepted
 * connections as the same socket type. connect resolves the host and waits with poll; after that
 * send_all writes whole strings and read appends what has arrived. The socket's mutex guards its
 * descriptor and cached blocking mode: connect lets go of it while waiting, whereas send_all and
 * read hold it throughout. connect and send_all report failure by SocketError, read through its
 * result, and accept by nullptr.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace platform {
namespace {

std::string errno_text(const std::string& what, int err) {
    return what + ": " + std::strerror(err) + " (errno " + std::to_string(err) + ")";
}

// A steady clock does not jump when the system time is set, so deadlines built on it keep their
// length.
int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool fd_blocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && !(flags & O_NONBLOCK);
}

void fd_set_blocking(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) throw SocketError(errno_text("fcntl", errno));
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (fcntl(fd, F_SETFL, flags) < 0) throw SocketError(errno_text("fcntl", errno));
}

sockaddr_in resolve(const std::string& host, uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1) return addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || !res) throw SocketError("cannot resolve " + host + ": " + gai_strerror(rc));
    // The hints admit IPv4 results only, which makes this cast valid; the first address is the one
    // used.
    addr.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return addr;
}

}  // namespace

TcpSocket::TcpSocket(int buffer_bytes) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw SocketError(errno_text("socket", errno));
    if (buffer_bytes > 0) {
        // The system may cap the sizes; a smaller buffer still works.
        setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffer_bytes, sizeof buffer_bytes);
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer_bytes, sizeof buffer_bytes);
    }
}

// The unnamed bool only tells this constructor from the one taking a buffer size. The object owns
// fd from here on, and its mode stays unknown until first asked for.
TcpSocket::TcpSocket(int fd, bool) : fd_(fd) {}

TcpSocket::~TcpSocket() { close(); }

void TcpSocket::close() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        // The cached mode described the descriptor just closed.
        mode_ = -1;
    }
}

bool TcpSocket::is_open() const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

int TcpSocket::descriptor() const {
    std::lock_guard lock(mutex_);
    return fd_;
}

void TcpSocket::connect(const std::string& host, uint16_t port, int timeout_ms) {
    sockaddr_in addr = resolve(host, port);
    int fd;
    bool was_blocking;
    {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) throw SocketError("the socket is closed");
        fd = fd_;
        was_blocking = blocking_locked();
        // In non-blocking mode ::connect returns at once with EINPROGRESS, which leaves the
        // waiting to poll and its time limit. The earlier mode is read first so that it can be put
        // back.
        set_blocking_locked(false);
    }
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc < 0 && errno != EINPROGRESS) throw SocketError(errno_text("connect", errno));
    if (rc < 0) {
        pollfd p{fd, POLLOUT, 0};
        int64_t deadline = now_ms() + timeout_ms;
        for (;;) {
            // Worked out afresh on each pass, so a signal does not restart the wait: of 5000 ms,
            // an interruption after 2000 leaves 3000. The floor of 0 matters because poll takes a
            // negative time as no limit.
            int left = static_cast<int>(std::max<int64_t>(0, deadline - now_ms()));
            int pr = ::poll(&p, 1, left);
            if (pr < 0 && errno == EINTR) continue;
            if (pr < 0) throw SocketError(errno_text("poll", errno));
            if (pr == 0) throw SocketError("connect: timed out");
            break;
        }
        int err = 0;
        socklen_t len = sizeof err;
        // Becoming writable only means the attempt has ended; SO_ERROR tells how, with 0 for
        // connected or an errno value such as ECONNREFUSED.
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) throw SocketError(errno_text("connect", err));
    }
    std::lock_guard lock(mutex_);
    // Another thread may have closed the socket during the unlocked wait; fd_ is then -1 and there
    // is no mode to restore.
    if (fd_ == fd) set_blocking_locked(was_blocking);
}

bool TcpSocket::blocking_locked() const {
    if (fd_ < 0) return false;
    // Asks the system only while the mode is unknown. The caller must hold mutex_, since this
    // const method writes the cache.
    if (mode_ < 0) mode_ = fd_blocking(fd_) ? 1 : 0;
    return mode_ == 1;
}

void TcpSocket::set_blocking_locked(bool blocking) {
    // An unknown mode (-1) equals neither value, so it falls through to the system call.
    if (mode_ == (blocking ? 1 : 0)) return;
    mode_ = -1;  // unknown should the change fail
    fd_set_blocking(fd_, blocking);
    mode_ = blocking ? 1 : 0;
}

void TcpSocket::set_blocking(bool blocking) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) throw SocketError("the socket is closed");
    set_blocking_locked(blocking);
}

bool TcpSocket::blocking() const {
    std::lock_guard lock(mutex_);
    return blocking_locked();
}

std::string TcpSocket::peer_address() const {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) throw SocketError("the socket is closed");
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) < 0)
        throw SocketError(errno_text("getpeername", errno));
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr.sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(addr.sin_port));
}

void TcpSocket::send_all(const std::string& bytes, int write_timeout_ms) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) throw SocketError("the socket is closed");
    size_t done = 0;
    // One deadline for the whole send: a peer that takes a few bytes now and then must not hold
    // the game's thread for ever.
    const int64_t deadline = now_ms() + write_timeout_ms;
    while (done < bytes.size()) {
        // MSG_DONTWAIT makes this call non-blocking whatever the socket's own mode, so a full send
        // buffer gives EAGAIN and the deadline holds on a blocking socket too.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            // The system may take only part: if 400 of 1000 bytes went, the next pass starts at
            // offset 400 with 600 left.
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int left = static_cast<int>(deadline - now_ms());
            if (left <= 0) throw SocketError("send: the peer takes no data (timed out)");
            // The result of this poll is not needed: the loop tries send again either way, and the
            // check above ends it once the time is up.
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, left);
            continue;
        }
        throw SocketError(errno_text("send", n < 0 ? errno : EPIPE));
    }
}

TcpSocket::Read TcpSocket::read(std::string& out, size_t max) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return Read::error;
    size_t old = out.size();
    // Grown first so that recv writes straight into the string, then cut to what came: 10 bytes
    // held, max 4096 and 100 received leave 110. max must be above 0, since a zero-length recv
    // returns 0, which is reported as closed.
    out.resize(old + max);
    ssize_t n;
    do {
        n = ::recv(fd_, out.data() + old, max, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        out.resize(old + static_cast<size_t>(n));
        return Read::data;
    }
    // Nothing came, so out gets back its old length. Shrinking allocates nothing, and recv's errno
    // still stands for the tests below.
    out.resize(old);
    if (n == 0) return Read::closed;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::would_block;
    return Read::error;
}

LoopbackListener::LoopbackListener(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw SocketError(errno_text("socket", errno));
    int one = 1;
    // Lets a fixed port be bound again while connections of an earlier listener linger in
    // TIME_WAIT.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || listen(fd_, 8) < 0) {
        // A constructor that throws gets no destructor call, so the descriptor is closed here,
        // after errno is saved for the message.
        int err = errno;
        ::close(fd_);
        throw SocketError(errno_text("bind/listen", err));
    }
    socklen_t len = sizeof addr;
    // With port 0 the system chose the port during bind; asking for the bound address gives port_
    // the real number.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

LoopbackListener::~LoopbackListener() { close(); }

void LoopbackListener::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::unique_ptr<TcpSocket> LoopbackListener::accept(int timeout_ms) {
    if (fd_ < 0) return nullptr;
    pollfd p{fd_, POLLIN, 0};
    int pr;
    do {
        pr = ::poll(&p, 1, timeout_ms);
    } while (pr < 0 && errno == EINTR);
    // A time-out (0) and a poll failure (negative) look the same to the caller.
    if (pr <= 0) return nullptr;
    // Accepted descriptors do not inherit close-on-exec from the listener, so it is requested
    // again.
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return nullptr;
    // The adopting constructor is private and open to this class as a friend; make_unique could
    // not call it.
    return std::unique_ptr<TcpSocket>(new TcpSocket(fd, true));
}

}  // namespace platform
