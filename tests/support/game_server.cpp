/*
 * Plays a prepared script against a connecting client on a background thread and records every
 * packet that client sends. The builder methods append to steps_, start() launches thread_main,
 * and that walks the steps in order, stopping at a failure. pump is where recorded bytes enter: it
 * cuts them into packets and deciphers them, and next_packet hands them to the expect steps one by
 * one. mutex_ guards what the test thread and the script thread share, and cv_ wakes whichever
 * waits. After the script the thread keeps recording until the destructor sets stop_.
 */
#include "support/game_server.h"

#include <chrono>
#include <stdexcept>

#include "platform/crypto.h"

namespace test_support {
namespace {

std::string hex(const std::string& bytes) {
    // The loop variable is unsigned so that c >> 4 stays within 0 to 15; a negative char would
    // index before the table. Byte 0xAF gives "af".
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

std::string unhex(const std::string& h) {
    // Both this throw and the one from std::stoi on a pair it cannot parse are caught in pump.
    if (h.size() % 2) throw std::runtime_error("odd hex");
    std::string out;
    for (size_t i = 0; i < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

using Clock = std::chrono::steady_clock;

}  // namespace

std::string wire_packet(const std::string& text, const std::string& key) {
    // Hex digits never contain '|', so the end marker cannot turn up inside the payload. A 5-byte
    // text pads to one 16-byte block and goes out as 32 digits plus the 5 marker characters.
    return hex(platform::crypto::aes128_ecb_encrypt(text, key, true)) + "|end|";
}

GameServer::GameServer(std::string key) : key_(std::move(key)), listener_(0) {}

GameServer::~GameServer() {
    {
        // Setting stop_ under the lock keeps a waiter from missing the wake-up between its check
        // and its sleep. The join has to finish before the members go away, so a step supplied by
        // the test must return by itself. Without start() there is no thread to join.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

GameServer& GameServer::accept() {
    steps_.push_back({Step::Kind::accept, "", nullptr});
    return *this;
}
GameServer& GameServer::expect(std::string message) {
    steps_.push_back({Step::Kind::expect, std::move(message), nullptr});
    return *this;
}
GameServer& GameServer::expect_word(std::string word) {
    steps_.push_back({Step::Kind::expect_word, std::move(word), nullptr});
    return *this;
}
GameServer& GameServer::send(const std::string& message) {
    // The packet is framed when the step is added, so the script thread only has to write finished
    // bytes.
    return send_raw(wire_packet(message + "|n|", key_));
}
GameServer& GameServer::send_raw(std::string bytes, bool may_fail) {
    steps_.push_back({Step::Kind::send, std::move(bytes), nullptr, may_fail});
    return *this;
}
GameServer& GameServer::close() {
    steps_.push_back({Step::Kind::close, "", nullptr});
    return *this;
}
GameServer& GameServer::wait_client_close() {
    steps_.push_back({Step::Kind::wait_close, "", nullptr});
    return *this;
}
GameServer& GameServer::run(std::function<void()> step) {
    steps_.push_back({Step::Kind::run, "", std::move(step)});
    return *this;
}
GameServer& GameServer::with_connection(std::function<void(platform::TcpSocket&)> step) {
    // The false fills may_fail, so that the function lands in on_connection, the last field.
    steps_.push_back({Step::Kind::with_connection, "", nullptr, false, std::move(step)});
    return *this;
}

void GameServer::send_now(const std::string& message) { send_raw_now(wire_packet(message + "|n|", key_)); }

// Waits for the script's accept step to set conn_, then writes without holding mutex_, so a slow
// write does not block the recording. The pointer is only borrowed: the script must not accept
// another connection while this runs.
void GameServer::send_raw_now(const std::string& bytes) {
    platform::TcpSocket* c;
    {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return conn_ != nullptr; });
        c = conn_.get();
    }
    if (!c) throw std::runtime_error("no connection to send on");
    c->send_all(bytes, kWaitMs);
}

// Call it once, after the last step is added: the thread reads steps_ without a lock, and
// assigning over a running std::thread ends the program.
void GameServer::start() { thread_ = std::thread([this] { thread_main(); }); }

// Takes mutex_ itself, so the caller must not hold it. The earliest reason is kept, since later
// ones tend to follow from it.
void GameServer::fail(const std::string& why) {
    std::lock_guard lock(mutex_);
    if (failure_.empty()) failure_ = why;
}

std::string GameServer::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

// Does one read on the script thread. True means the connection is still usable, even when no data
// was pending; false means there is no open connection or the read ended it.
bool GameServer::pump(int wait_ms) {
    if (!conn_ || !conn_->is_open()) return false;
    std::string got;
    auto r = conn_->read(got, 65536);
    if (r == platform::TcpSocket::Read::closed || r == platform::TcpSocket::Read::error) {
        std::lock_guard lock(mutex_);
        client_closed_ = true;
        return false;
    }
    if (r == platform::TcpSocket::Read::would_block) {
        std::unique_lock lock(mutex_);
        // Waiting on cv_ instead of sleeping lets the destructor cut the pause short.
        cv_.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] { return stop_; });
        return true;
    }
    std::lock_guard lock(mutex_);
    raw_ += got;
    // A read can end in the middle of a packet, so the unfinished tail stays in buffer_ for the
    // next one. "ab12|end|cd" yields the packet "ab12" and leaves "cd".
    buffer_ += got;
    size_t end;
    while ((end = buffer_.find("|end|")) != std::string::npos) {
        std::string packet = buffer_.substr(0, end);
        buffer_.erase(0, end + 5);
        std::string text;
        try {
            text = platform::crypto::aes128_ecb_decrypt(unhex(packet), key_, true);
        } catch (const std::exception& e) {
            // A packet that cannot be deciphered is recorded as a readable text, so an expect step
            // reports it as a mismatch and the exception does not escape the thread.
            text = std::string("<undecodable: ") + e.what() + ">";
        }
        // Takes off one terminator only: "a|n||n|" becomes "a|n|".
        if (text.size() >= 3 && text.compare(text.size() - 3, 3, "|n|") == 0) text.resize(text.size() - 3);
        packets_.push_back(text);
    }
    cv_.notify_all();
    return true;
}

// Looks in packets_ before reading, because one read may bring several packets and some may be
// left over from before the client closed. consumed_ moves forward and nothing is erased, so
// received() still returns the whole history.
bool GameServer::next_packet(std::string& out, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
        {
            std::lock_guard lock(mutex_);
            if (stop_) return false;
            if (consumed_ < packets_.size()) {
                out = packets_[consumed_++];
                return true;
            }
        }
        if (!pump(1)) {
            std::lock_guard lock(mutex_);
            if (consumed_ < packets_.size()) {
                out = packets_[consumed_++];
                return true;
            }
            return false;
        }
    }
    return false;
}

void GameServer::thread_main() {
    for (auto& step : steps_) {
        {
            std::lock_guard lock(mutex_);
            // Leaves the loop over the steps, not the function: done_ is still set below, so
            // finish() returns promptly after a failure.
            if (stop_ || !failure_.empty()) break;
        }
        switch (step.kind) {
            case Step::Kind::accept: {
                std::unique_ptr<platform::TcpSocket> c;
                auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
                while (!c && Clock::now() < deadline) {
                    {
                        std::lock_guard lock(mutex_);
                        if (stop_) break;
                    }
                    // Short slices let the loop notice stop_ between attempts.
                    c = listener_.accept(20);
                }
                if (!c) {
                    fail("no connection came");
                    break;
                }
                // pump relies on reads that return at once with would_block.
                c->set_blocking(false);
                std::lock_guard lock(mutex_);
                conn_ = std::move(c);
                // Half a packet from an earlier connection must not be joined to this one's bytes.
                // packets_ and consumed_ carry on across connections.
                buffer_.clear();
                client_closed_ = false;
                ++connections_;
                cv_.notify_all();
                break;
            }
            case Step::Kind::expect:
            case Step::Kind::expect_word: {
                std::string got;
                if (!next_packet(got, kWaitMs)) {
                    fail("expected '" + step.text + "', nothing came");
                    break;
                }
                // The added space makes the match end at a whole word: for "move", the packets
                // "move 3" and "move" pass and "moved" does not.
                bool ok = step.kind == Step::Kind::expect
                              ? got == step.text
                              : got.compare(0, step.text.size() + 1, step.text + " ") == 0 || got == step.text;
                if (!ok) fail("expected '" + step.text + "', got '" + got + "'");
                break;
            }
            case Step::Kind::send:
                try {
                    if (!conn_) throw std::runtime_error("no connection");
                    conn_->send_all(step.text, kWaitMs);
                } catch (const std::exception& e) {
                    if (!step.may_fail) fail(std::string("send failed: ") + e.what());
                }
                break;
            case Step::Kind::close:
                if (conn_) conn_->close();
                break;
            case Step::Kind::wait_close: {
                auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
                while (Clock::now() < deadline && pump(1)) {
                    std::lock_guard lock(mutex_);
                    if (stop_) break;
                }
                std::lock_guard lock(mutex_);
                // Written directly because mutex_ is already held here and fail() would lock it
                // again.
                if (!client_closed_ && !stop_) failure_ = "the client did not close the connection";
                break;
            }
            case Step::Kind::run:
                // Runs without mutex_, so the step may call received() or failure(). It must not
                // throw, as nothing here catches it.
                step.fn();
                break;
            case Step::Kind::with_connection:
                if (!conn_) {
                    fail("no connection");
                    break;
                }
                // Bytes the step reads itself bypass pump and do not show up in received() or
                // raw_received().
                step.on_connection(*conn_);
                break;
        }
    }
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    cv_.notify_all();
    // Keep recording what the client sends until the test ends.
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (stop_) break;
        }
        if (!pump(2)) {
            std::unique_lock lock(mutex_);
            // With the connection gone pump returns immediately, and this pause keeps the loop
            // from spinning.
            cv_.wait_for(lock, std::chrono::milliseconds(2), [this] { return stop_; });
        }
    }
}

bool GameServer::finish(int timeout_ms) {
    std::unique_lock lock(mutex_);
    bool ended = cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return done_; });
    // A timeout is recorded only when no step has failed already, so the more telling reason
    // survives.
    if (!ended && failure_.empty()) failure_ = "the script did not end in time";
    return ended && failure_.empty();
}

std::vector<std::string> GameServer::received() const {
    std::lock_guard lock(mutex_);
    return packets_;
}

std::string GameServer::raw_received() const {
    std::lock_guard lock(mutex_);
    return raw_;
}

bool GameServer::wait_received(size_t n, int timeout_ms) const {
    std::unique_lock lock(mutex_);
    // Counts packets since the start, including those an expect step has used. Only pump adds to
    // them, so calling this from a run step blocks the very thread that would deliver new ones.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return packets_.size() >= n; });
}

int GameServer::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

}  // namespace test_support
