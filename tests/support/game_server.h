// A scripted game server on 127.0.0.1 (an ephemeral port) that speaks the real packet format:
// tests write a script of steps (accept, expect, send, close, ...) that runs on the server's own
// thread, and read back every packet the client sent.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "support/wait.h"

namespace test_support {

// The wire form of a packet text, framed here with OpenSSL directly: text (the caller adds
// "|n|" where it wants one), PKCS#7, AES-128-ECB, lower-case hex, "|end|".
std::string wire_packet(const std::string& text, const std::string& key);

class GameServer {
public:
    // How long the server waits for a connection, a packet or a write, and how long a test
    // waits for the server: what will happen gets a generous deadline.
    static constexpr int kWaitMs = static_cast<int>(generous_wait.count());

    explicit GameServer(std::string key);
    ~GameServer();
    GameServer(const GameServer&) = delete;
    GameServer& operator=(const GameServer&) = delete;

    uint16_t port() const { return listener_.port(); }

    // Script steps, run in order once start() is called.
    GameServer& accept();                               // the next connection
    GameServer& expect(std::string message);            // next packet's text, without its last "|n|"
    GameServer& expect_word(std::string first_word);    // next packet starts with this command
    GameServer& send(const std::string& message);       // message + "|n|", framed, one write
    GameServer& send_raw(std::string bytes, bool may_fail = false);  // bytes as they stand, one write
    GameServer& close();                                // closes the connection
    GameServer& wait_client_close();                    // waits until the client closes
    GameServer& run(std::function<void()> step);        // any step of the test's own
    // A step of the test's own on the connection itself (floods, slow readers); nothing else
    // reads it meanwhile.
    GameServer& with_connection(std::function<void(platform::TcpSocket&)> step);

    void start();

    // Writes at once from the calling thread (after the script's accept): for tests that drive
    // the client step by step. Raises when there is no connection.
    void send_now(const std::string& message);
    void send_raw_now(const std::string& bytes);
    // Waits for the script's end (at most timeout_ms); true when every step held.
    bool finish(int timeout_ms = kWaitMs);
    std::string failure() const;

    // Every packet text the client sent (deciphered, with its trailing "|n|" taken off), and
    // the raw bytes it sent.
    std::vector<std::string> received() const;
    std::string raw_received() const;
    // Waits until at least n packets have arrived; true when they did.
    bool wait_received(size_t n, int timeout_ms = kWaitMs) const;
    int connections() const;

private:
    struct Step {
        enum class Kind { accept, expect, expect_word, send, close, wait_close, run, with_connection } kind;
        std::string text;
        std::function<void()> fn;
        bool may_fail = false;
        std::function<void(platform::TcpSocket&)> on_connection = nullptr;
    };
    void thread_main();
    bool pump(int wait_ms);  // reads what is pending; false when the client closed
    bool next_packet(std::string& out, int timeout_ms);
    void fail(const std::string& why);

    std::string key_;
    platform::LoopbackListener listener_;
    std::unique_ptr<platform::TcpSocket> conn_;
    std::vector<Step> steps_;
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool done_ = false;
    bool stop_ = false;
    std::string failure_;
    std::string buffer_;
    std::string raw_;
    std::vector<std::string> packets_;
    size_t consumed_ = 0;
    int connections_ = 0;
    bool client_closed_ = false;
};

}  // namespace test_support
