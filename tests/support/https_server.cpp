/*
 * Answers HTTPS requests on a loopback port with responses the test has registered, and remembers
 * each parsed request. The constructor loads a certificate, binds the port and starts accept_loop,
 * which gives every accepted connection its own thread in serve. serve handles one request:
 * handshake, request head, route lookup, optional delay, answer, close. lock_ guards the routes,
 * the request log and the worker list, while stopping_ tells the loops to end.
 */
#include "support/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "support/command.h"
#include "support/temp_dir.h"

namespace test_support {
namespace {

void must(const std::string& command) {
    // Folding stderr into stdout puts the tool's own error message into the exception text.
    CommandResult r = run_command(command + " 2>&1");
    if (r.status != 0) throw std::runtime_error("test certificates: `" + command + "` failed: " + r.out);
}

TestCertificates make_certificates() {
    // Servers load these files by path each time one is constructed, so the folder has to outlive
    // the call.
    static TempDir dir;  // lives as long as the test program
    const std::string d = dir.str();
    TestCertificates c;
    c.ca_file = d + "/ca.pem";
    c.cert_file = d + "/server.pem";
    c.key_file = d + "/server.key";
    c.other_cert = d + "/other.pem";
    c.other_key = d + "/other.key";
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    must("openssl req -x509 " + ec + " -keyout " + d + "/ca.key -out " + c.ca_file +
         " -days 2 -subj '/CN=Harrowmere Test Authority'"
         " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    // Creates a key and a signing request, then has the test authority sign it. The extensions
    // come from a file because x509 -req does not copy them from the request by default. The
    // temporary ofstream closes at the end of its statement, so the file is complete before
    // openssl reads it.
    auto leaf = [&](const std::string& name, const std::string& san, const std::string& cert,
                    const std::string& key) {
        std::ofstream(d + "/" + name + ".ext") << "subjectAltName=" << san
                                               << "\nbasicConstraints=CA:FALSE\n"
                                                  "extendedKeyUsage=serverAuth\n";
        must("openssl req " + ec + " -keyout " + key + " -out " + d + "/" + name + ".csr -subj '/CN=" + name + "'");
        must("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + c.ca_file + " -CAkey " + d +
             "/ca.key -CAcreateserial -days 2 -out " + cert + " -extfile " + d + "/" + name + ".ext");
    };
    leaf("server", "IP:127.0.0.1,DNS:localhost", c.cert_file, c.key_file);
    leaf("other", "DNS:other.example", c.other_cert, c.other_key);
    return c;
}

bool write_all(SSL* ssl, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // SSL_write takes an int length, hence the 1 MiB cap per call. Empty data never reaches
        // it, and a result of 0 or less ends the write as failed.
        int n = SSL_write(ssl, data.data() + done, int(std::min<size_t>(data.size() - done, 1 << 20)));
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

std::string lower(std::string s) {
    // tolower is undefined for negative values, so the char goes through unsigned char first.
    for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        // Any other code still gets a well-formed status line, such as "HTTP/1.1 418 Status".
        default: return "Status";
    }
}

}  // namespace

const TestCertificates& test_certificates() {
    // Generated on first use and shared by all servers in the program. If generation throws, the
    // next call tries again.
    static const TestCertificates c = make_certificates();
    return c;
}

HttpsServer::HttpsServer(bool other_host_certificate) {
    // A client that hangs up mid-body must not end the test program (OpenSSL writes with write()).
    ::signal(SIGPIPE, SIG_IGN);
    const TestCertificates& certs = test_certificates();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) throw std::runtime_error("HttpsServer: no TLS context");
    const std::string& cert = other_host_certificate ? certs.other_cert : certs.cert_file;
    const std::string& key = other_host_certificate ? certs.other_key : certs.key_file;
    if (SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here.
        SSL_CTX_free(ctx);
        throw std::runtime_error("HttpsServer: cannot load the test certificate");
    }
    ctx_ = ctx;

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname reads the choice back for port_.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0)
        throw std::runtime_error("HttpsServer: cannot listen on 127.0.0.1");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because the thread uses listen_fd_ and ctx_ straight away.
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters: stopping_ is set first, then the acceptor is joined before its socket is
// closed, so it cannot poll a reused descriptor. After that join no new workers can appear. The
// context goes last because the workers use it.
HttpsServer::~HttpsServer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> g(lock_);
        // The workers are joined outside the lock, since serve takes lock_ itself and would
        // otherwise deadlock with this thread.
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

// A sequence of one: the last response repeats, so every request to the path gets this answer.
void HttpsServer::route(const std::string& path, Response r) { route_sequence(path, {std::move(r)}); }

void HttpsServer::route_sequence(const std::string& path, std::vector<Response> rs) {
    std::lock_guard<std::mutex> g(lock_);
    // Registering a path again replaces its responses and starts from the first. The key may be a
    // bare path or a method and path, such as "GET /x".
    routes_[path] = Route{std::move(rs), 0};
}

std::vector<HttpsServer::Request> HttpsServer::requests() const {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
}

size_t HttpsServer::count(const std::string& method, const std::string& path) const {
    std::lock_guard<std::mutex> g(lock_);
    // The path is compared exactly as requested, including any query string.
    return size_t(std::count_if(requests_.begin(), requests_.end(),
                                [&](const Request& r) { return r.method == method && r.path == path; }));
}

void HttpsServer::accept_loop() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 50 ms limit brings the loop back to check stopping_ even when nobody connects.
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> g(lock_);
        // Finished threads stay in the list until the destructor joins them.
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpsServer::serve(int fd) {
    // A client that a busy machine holds up is still served; a test that hangs ends at its own
    // generous deadline.
    timeval tv{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    auto finish = [&] {
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ::close(fd);
    };
    // A client that refuses the certificate during the handshake ends here and leaves no entry in
    // requests(). SSL_shutdown must not follow a failed handshake, so finish is not used.
    if (SSL_accept(ssl) != 1) {
        ERR_clear_error();
        SSL_free(ssl);
        ::close(fd);
        return;
    }
    std::string in;
    char buf[4096];
    // Reads up to the blank line after the headers, giving up on more once 64 KiB have arrived.
    // Any request body is left out of the record.
    while (in.find("\r\n\r\n") == std::string::npos && in.size() < 65536) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) {
            finish();
            return;
        }
        in.append(buf, size_t(n));
    }
    Request req;
    {
        std::string head = in.substr(0, in.find("\r\n\r\n"));
        size_t eol = head.find("\r\n");
        std::string first = head.substr(0, eol);
        size_t a = first.find(' '), b = first.rfind(' ');
        req.method = first.substr(0, a);
        // Takes what lies between the first and last space: in "GET /a?x=1 HTTP/1.1" these are at
        // 3 and 10, so 6 characters from position 4 give "/a?x=1". With a single space the length
        // wraps to npos and the rest of the line is taken.
        req.path = a == std::string::npos ? "" : first.substr(a + 1, b - a - 1);
        size_t pos = eol == std::string::npos ? head.size() : eol + 2;
        while (pos < head.size()) {
            size_t end = head.find("\r\n", pos);
            if (end == std::string::npos) end = head.size();
            std::string line = head.substr(pos, end - pos);
            if (size_t colon = line.find(':'); colon != std::string::npos) {
                std::string v = line.substr(colon + 1);
                while (!v.empty() && v.front() == ' ') v.erase(0, 1);
                // Names are stored in lower case so lookups need not care how the client wrote
                // them. The split is at the first colon, so a port in a Host value survives; a
                // repeated header keeps its last value.
                req.headers[lower(line.substr(0, colon))] = v;
            }
            pos = end + 2;
        }
    }
    Response resp;
    bool found = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Logged before the delay below, so a test can see the request while its answer is still
        // held back.
        requests_.push_back(req);
        // A route for this method and path wins over one for the path alone.
        auto it = routes_.find(req.method + " " + req.path);
        if (it == routes_.end()) it = routes_.find(req.path);
        if (it != routes_.end() && !it->second.responses.empty()) {
            Route& r = it->second;
            // With two responses, successive requests get the first, the second, and then the
            // second again each time.
            resp = r.responses[std::min(r.next, r.responses.size() - 1)];
            ++r.next;
            found = true;
        }
    }
    if (!found) {
        resp.status = 404;
        resp.body = "not found";
    }
    // Sleeps in 10 ms slices so that shutdown need not wait out a long delay. The wait rounds up:
    // 25 becomes 30 ms.
    for (int waited = 0; waited < resp.delay_ms && !stopping_; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (stopping_) {
        finish();
        return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + reason(resp.status) + "\r\n";
    for (const auto& [k, v] : resp.headers) out += k + ": " + v + "\r\n";
    if (!resp.omit_length)
        out += "Content-Length: " + resp.content_length.value_or(std::to_string(resp.body.size())) + "\r\n";
    out += "Connection: close\r\n\r\n";
    // A HEAD request gets the same headers, length included, but no body.
    if (write_all(ssl, out) && req.method != "HEAD") {
        std::string body = resp.body;
        // The length header was built from the full body: a 10-byte body cut after 4 announces 10,
        // unless overridden, and the client sees the connection end early.
        if (resp.cut_after && *resp.cut_after < body.size()) body.resize(*resp.cut_after);
        size_t piece = resp.piece ? resp.piece : body.size();
        // Each piece is a separate write: 10 bytes in pieces of 4 go out as 4, 4 and 2. An empty
        // body makes piece 0, but then the loop does not run at all.
        for (size_t off = 0; off < body.size(); off += piece)
            if (!write_all(ssl, body.substr(off, piece))) break;
    }
    finish();
}

}  // namespace test_support
