// Speech: speech-dispatcher, or a log file when HARROWMERE_SPEECH_LOG names one.
#include <libspeechd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/files.h"
#include "platform/platform.h"

namespace platform {
namespace {

// Appends one spoken text per line (line breaks inside a text become blanks).
class LogSpeech : public Speech {
public:
    explicit LogSpeech(std::string path) : path_(std::move(path)) {}

    void speak(const std::string& text, bool /*interrupt*/) override {
        std::string line = text;
        for (char& c : line)
            if (c == '\n' || c == '\r') c = ' ';
        std::lock_guard<std::mutex> g(lock_);
        // Private messages are spoken too: the log is the player's alone (0600).
        try {
            files::append(path_, line + '\n', 0600);
        } catch (const std::exception&) {
            if (!warned_) {
                warned_ = true;
                std::fprintf(stderr, "harrowmere: cannot write the speech log %s\n", path_.c_str());
            }
        }
    }

private:
    std::string path_;
    std::mutex lock_;
    bool warned_ = false;
};

class DispatcherSpeech : public Speech {
public:
    ~DispatcherSpeech() override {
        if (conn_) spd_close(conn_);
    }

    void speak(const std::string& text, bool interrupt) override {
        std::lock_guard<std::mutex> g(lock_);
        if (!connect()) return;
        if (interrupt) spd_cancel(conn_);
        if (text.empty()) return;
        if (spd_say(conn_, SPD_TEXT, text.c_str()) < 0) {
            // The daemon went away: drop the connection and try again later.
            spd_close(conn_);
            conn_ = nullptr;
            report("the connection to speech-dispatcher was lost");
        }
    }

private:
    bool connect() {
        if (conn_) return true;
        auto now = std::chrono::steady_clock::now();
        if (tried_ && now - last_try_ < std::chrono::seconds(5)) return false;
        tried_ = true;
        last_try_ = now;
        char* error = nullptr;
        conn_ = spd_open2("harrowmere", "main", nullptr, SPD_MODE_THREADED, nullptr, 1, &error);
        if (!conn_) {
            report(std::string("cannot reach speech-dispatcher") + (error ? ": " + std::string(error) : ""));
        }
        std::free(error);
        return conn_ != nullptr;
    }

    void report(const std::string& what) {
        if (reported_) return;
        reported_ = true;
        std::fprintf(stderr, "harrowmere: %s; nothing will be spoken until it is back\n", what.c_str());
    }

    std::mutex lock_;
    SPDConnection* conn_ = nullptr;
    bool tried_ = false;
    bool reported_ = false;
    std::chrono::steady_clock::time_point last_try_{};
};

}  // namespace

std::unique_ptr<Speech> make_real_speech() {
    const char* log = std::getenv("HARROWMERE_SPEECH_LOG");
    if (log && *log) return std::make_unique<LogSpeech>(log);
    return std::make_unique<DispatcherSpeech>();
}

}  // namespace platform
