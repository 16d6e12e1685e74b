// A small HTTPS server for the updater's tests: plain sockets and OpenSSL, 127.0.0.1 on an
// ephemeral port, one thread per connection, a certificate from a test authority made with the
// openssl command line. Each path answers with a scripted response (or a sequence of them) and
// every request is recorded.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

// The test authority and the server certificates, made once per test program.
struct TestCertificates {
    std::string ca_file;     // the authority to trust
    std::string cert_file;   // for 127.0.0.1 and localhost
    std::string key_file;
    std::string other_cert;  // for other.example only
    std::string other_key;
};
const TestCertificates& test_certificates();

class HttpsServer {
public:
    struct Response {
        int status = 200;
        std::string body{};
        std::vector<std::pair<std::string, std::string>> headers{};
        // The Content-Length sent (the body's size when none); with omit_length, none is sent.
        std::optional<std::string> content_length{};
        bool omit_length = false;
        // Sends at most this many body bytes, then closes (a body shorter than its length).
        std::optional<size_t> cut_after{};
        // Waits this long before answering (a silent server).
        int delay_ms = 0;
        // Writes the body in pieces of this size (0: one write).
        size_t piece = 0;
    };
    struct Request {
        std::string method, path;
        std::map<std::string, std::string> headers;  // names in lower case
    };

    explicit HttpsServer(bool other_host_certificate = false);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    uint16_t port() const { return port_; }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

    // The response for every request of path. A path given as "HEAD /x" (or "GET /x") answers
    // that method only, before a route of the plain path.
    void route(const std::string& path, Response r);
    // One response per request, in order; the last one repeats.
    void route_sequence(const std::string& path, std::vector<Response> rs);

    std::vector<Request> requests() const;
    size_t count(const std::string& method, const std::string& path) const;

private:
    void accept_loop();
    void serve(int fd);

    struct Route {
        std::vector<Response> responses;
        size_t next = 0;
    };

    int listen_fd_ = -1;
    uint16_t port_ = 0;
    void* ctx_ = nullptr;  // SSL_CTX
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::map<std::string, Route> routes_;
    std::vector<Request> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace test_support
