/*
 * Makes a short-lived certificate authority with two server certificates, and serves configured
 * routes over HTTP or HTTPS on a loopback port. One thread accepts connections and gives each its
 * own worker, which reads one request, looks up its path and answers as the route says: at once,
 * slowly, without end or not at all. m_ guards the routes, the recorded requests and the list of
 * workers. The loops that may wait keep checking stop_, which lets the destructor join all
 * threads.
 */
#include "support/web_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "support/command.h"

namespace test_support {

TestCertificates::TestCertificates(const TempDir& dir) {
    const std::string d = dir.str();
    ca_file = d + "/ca.pem";
    local_cert = d + "/local.pem";
    local_key = d + "/local.key";
    other_cert = d + "/other.pem";
    other_key = d + "/other.key";
    {
        std::ofstream f(d + "/local.ext");
        f << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    }
    {
        std::ofstream f(d + "/other.ext");
        f << "subjectAltName=DNS:other.invalid\n";
    }
    const std::string q = " 2>&1";
    // The order matters: the authority signs both certificates, so its key comes first, and each
    // request precedes its signing. The names are passed with -extfile at the signing step, where
    // they enter the certificate.
    const std::string steps[] = {
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=harrowmere-test-ca -keyout " + d +
            "/ca.key -out " + ca_file + q,
        "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + local_key + " -out " + d + "/local.csr" + q,
        "openssl x509 -req -in " + d + "/local.csr -CA " + ca_file + " -CAkey " + d + "/ca.key -CAcreateserial -days 2 -extfile " +
            d + "/local.ext -out " + local_cert + q,
        "openssl req -newkey rsa:2048 -nodes -subj /CN=other.invalid -keyout " + other_key + " -out " + d + "/other.csr" + q,
        "openssl x509 -req -in " + d + "/other.csr -CA " + ca_file + " -CAkey " + d + "/ca.key -CAcreateserial -days 2 -extfile " +
            d + "/other.ext -out " + other_cert + q,
    };
    for (const std::string& s : steps) {
        CommandResult r = run_command(s);
        // The first failing step ends the setup, with its command and output in error; ok is set
        // only after the last one.
        if (r.status != 0) {
            error = s + ": " + r.out;
            return;
        }
    }
    ok = true;
}

WebServer::WebServer(std::string cert_file, std::string key_file) : cert_(std::move(cert_file)), key_(std::move(key_file)) {
    // OpenSSL writes to a socket the client may have closed: that is an error here, no signal.
    ::signal(SIGPIPE, SIG_IGN);
    // Without a certificate file the server speaks plain HTTP; url() and serve() tell the two
    // apart by ctx_.
    if (!cert_.empty()) {
        SSL_CTX* c = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(c, cert_.c_str());
        SSL_CTX_use_PrivateKey_file(c, key_.c_str(), SSL_FILETYPE_PEM);
        ctx_ = c;
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd_, 16);
    // Port 0 let the system pick a free port, so servers running side by side do not collide;
    // getsockname tells which one it was.
    socklen_t len = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

WebServer::~WebServer() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    // Only the acceptor adds workers, so once it has ended the list is complete.
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> w;
    {
        std::lock_guard<std::mutex> l(m_);
        // The workers are joined outside the lock, because serve() takes m_ to look up its route
        // and could otherwise never finish.
        w.swap(workers_);
    }
    for (auto& t : w) t.join();
    // Freed last, since workers create their SSL objects from it.
    if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string WebServer::url(const std::string& path) const {
    return std::string(ctx_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

// Replaces an earlier route for the path. A worker copies its route at lookup, so a change reaches
// later requests, not one already being answered.
void WebServer::route(const std::string& path, WebRoute r) {
    std::lock_guard<std::mutex> l(m_);
    routes_[path] = std::move(r);
}

std::vector<std::string> WebServer::requests() const {
    std::lock_guard<std::mutex> l(m_);
    return requests_;
}

void WebServer::accept_loop() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 50 ms limit is how long a set stop_ can go unnoticed when nobody connects.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> l(m_);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void WebServer::serve(int fd) {
    SSL* ssl = nullptr;
    // One call may take only part of the data, so it repeats until all is out. False means that
    // the server is stopping or the connection failed.
    auto io_write = [&](const void* data, size_t n) -> bool {
        const char* p = static_cast<const char*>(data);
        while (n > 0) {
            if (stop_) return false;
            const int k = ssl ? SSL_write(ssl, p, int(n)) : int(::send(fd, p, n, MSG_NOSIGNAL));
            if (k <= 0) return false;
            p += k;
            n -= size_t(k);
        }
        return true;
    };
    auto finish = [&] {
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        ::close(fd);
    };
    timeval tv{0, 100 * 1000};
    // Makes a blocked read return after 100 ms, so the handshake and request loops get to look at
    // stop_. OpenSSL reports such a return as SSL_ERROR_WANT_READ.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (ctx_) {
        ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
        SSL_set_fd(ssl, fd);
        int rc;
        while ((rc = SSL_accept(ssl)) <= 0) {
            const int e = SSL_get_error(ssl, rc);
            if (stop_ || (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)) {
                finish();
                return;
            }
        }
    }
    std::string req;
    char buf[2048];
    while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536) {
        if (stop_) {
            finish();
            return;
        }
        // No data may just mean that the 100 ms ran out, and then the loop goes on; a closed
        // connection or another error ends the worker.
        const int k = ssl ? SSL_read(ssl, buf, sizeof buf) : int(::recv(fd, buf, sizeof buf, 0));
        if (k > 0) {
            req.append(buf, size_t(k));
        } else if (ssl ? SSL_get_error(ssl, k) != SSL_ERROR_WANT_READ : (k == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))) {
            finish();
            return;
        }
    }
    // Takes the second word of the request line: in "GET /a.zip HTTP/1.1" the spaces are at 3 and
    // 10, which gives "/a.zip". A query string stays part of the path and has to match the route
    // as well.
    const size_t sp1 = req.find(' '), sp2 = req.find(' ', sp1 + 1);
    const std::string path = sp1 == std::string::npos ? "" : req.substr(sp1 + 1, sp2 - sp1 - 1);
    WebRoute r;
    bool found = false;
    {
        std::lock_guard<std::mutex> l(m_);
        // Recorded before the lookup, so requests for unknown paths show up too.
        requests_.push_back(path);
        auto it = routes_.find(path);
        if (it != routes_.end()) {
            r = it->second;
            found = true;
        }
    }
    if (!found) r.status = 404;
    // Checked before redirect and status, so a hanging route sends nothing and holds its
    // connection until the server stops.
    if (r.hang) {
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        finish();
        return;
    }
    std::string head;
    if (!r.redirect.empty()) {
        head = "HTTP/1.1 302 Found\r\nLocation: " + r.redirect + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        io_write(head.data(), head.size());
        finish();
        return;
    }
    if (r.status != 200) {
        head = "HTTP/1.1 " + std::to_string(r.status) + " Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        io_write(head.data(), head.size());
        finish();
        return;
    }
    head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
    // Without a length, the close of the connection marks the end of the body; an endless body has
    // no length to give.
    if (r.content_length && !r.endless) head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    head += "\r\n";
    if (!io_write(head.data(), head.size())) {
        finish();
        return;
    }
    // A limited rate is sent in about 50 pieces a second: 1000 bytes per second makes pieces of
    // 20. Below 50 the division gives 0, which is raised to 1 so that the loop still advances.
    const size_t chunk = r.bytes_per_second > 0 ? std::max<size_t>(1, size_t(r.bytes_per_second) / 50) : 16384;
    const auto start = std::chrono::steady_clock::now();
    uint64_t sent = 0;
    size_t at = 0;
    // An empty body skips the loop, which an endless route could otherwise never leave by sending.
    while (!stop_ && !r.body.empty()) {
        if (at >= r.body.size()) {
            if (!r.endless) break;
            at = 0;
        }
        const size_t k = std::min(chunk, r.body.size() - at);
        if (!io_write(r.body.data() + at, k)) break;
        at += k;
        sent += k;
        if (r.bytes_per_second > 0) {
            // The due time follows from all bytes since the start, so a sleep that runs over is
            // made up by the next piece. At 1000 bytes per second, the first 20 bytes are due at
            // 20 ms and 40 bytes at 40 ms.
            const auto due = start + std::chrono::microseconds(int64_t(sent * 1000000 / uint64_t(r.bytes_per_second)));
            while (!stop_ && std::chrono::steady_clock::now() < due) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    finish();
}

}  // namespace test_support
