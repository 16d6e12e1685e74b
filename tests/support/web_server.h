// A small HTTP and HTTPS server on 127.0.0.1 (an ephemeral port) for stream tests: each path
// answers with bytes as a route says (with or without a length, throttled, endless, a
// redirect, or never an answer). Plain sockets and OpenSSL, one thread per connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace test_support {

struct WebRoute {
    std::vector<uint8_t> body;
    bool content_length = true;   // false: no length, the end is the connection's close
    bool endless = false;         // repeat the body for ever (never a length)
    int bytes_per_second = 0;     // 0: as fast as the socket takes it
    bool hang = false;            // read the request and never answer
    std::string redirect;         // a Location to answer 302 with
    int status = 200;
};

// A test certificate authority and server certificates made with the openssl command line.
struct TestCertificates {
    explicit TestCertificates(const TempDir& dir);
    std::string ca_file;          // the authority's certificate (trusted by the test)
    std::string local_cert, local_key;  // for 127.0.0.1 and localhost
    std::string other_cert, other_key;  // for another name only
    bool ok = false;
    std::string error;
};

class WebServer {
public:
    // tls: serve https with that certificate and key; empty: plain http.
    explicit WebServer(std::string cert_file = "", std::string key_file = "");
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT" + path (https when serving TLS).
    std::string url(const std::string& path) const;
    void route(const std::string& path, WebRoute r);
    // Requests seen (their paths), and connections still open.
    std::vector<std::string> requests() const;

private:
    void accept_loop();
    void serve(int fd);
    std::string cert_, key_;
    void* ctx_ = nullptr;  // SSL_CTX
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex m_;
    std::map<std::string, WebRoute> routes_;
    std::vector<std::string> requests_;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

}  // namespace test_support
