// Speech: speech-dispatcher, or a log file when HARROWMERE_SPEECH_LOG names one.
#include <libspeechd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/speech_queue.h"

namespace platform {
namespace {

// Appends one spoken text per line (line breaks inside a text become blanks). A log has no voice
// to wait for: every text is written the moment it is given, so nothing queues and nothing gives
// way, and an end-to-end run reads every text the game said, in order.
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

// Speech-dispatcher, said one text at a time: the texts wait in the queue (a few at most), not
// in the daemon, which would say every one of them however far behind they fall.
class DispatcherSynth : public Synthesizer {
public:
    ~DispatcherSynth() override {
        if (conn_) spd_close(conn_);
    }

    std::optional<uint64_t> say(const std::string& text) override {
        std::lock_guard<std::mutex> g(lock_);
        if (!connect()) return std::nullopt;
        const int id = spd_say(conn_, SPD_TEXT, text.c_str());
        if (id < 0) {
            // The daemon went away: drop the connection and try again later.
            spd_close(conn_);
            conn_ = nullptr;
            report("the connection to speech-dispatcher was lost");
            return std::nullopt;
        }
        return static_cast<uint64_t>(id);
    }

    void cancel() override {
        std::lock_guard<std::mutex> g(lock_);
        if (conn_) spd_cancel(conn_);
    }

    // The daemon's end and cancel reports, called on the library's own thread: only handed on,
    // to the queue of the newest speech (there is one in a program).
    static void on_report(size_t msg_id, size_t /*client_id*/, SPDNotificationType /*state*/) {
        std::lock_guard<std::mutex> g(reports_lock());
        if (current_reports_) current_reports_->finished(msg_id);
    }
    static std::mutex& reports_lock() {
        static std::mutex m;
        return m;
    }
    static inline SpeechQueue* current_reports_ = nullptr;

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
        } else {
            // Without these reports the queue still goes on, after each text's assumed length.
            conn_->callback_end = on_report;
            conn_->callback_cancel = on_report;
            spd_set_notification_on(conn_, SPD_END);
            spd_set_notification_on(conn_, SPD_CANCEL);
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

class DispatcherSpeech : public Speech {
public:
    DispatcherSpeech() : queue_(synth_) {
        std::lock_guard<std::mutex> g(DispatcherSynth::reports_lock());
        DispatcherSynth::current_reports_ = &queue_;
    }
    ~DispatcherSpeech() override {
        std::lock_guard<std::mutex> g(DispatcherSynth::reports_lock());
        if (DispatcherSynth::current_reports_ == &queue_) DispatcherSynth::current_reports_ = nullptr;
    }

    void speak(const std::string& text, bool interrupt) override { queue_.speak(text, interrupt); }

private:
    DispatcherSynth synth_;
    SpeechQueue queue_;
};

}  // namespace

std::unique_ptr<Speech> make_real_speech() {
    const char* log = std::getenv("HARROWMERE_SPEECH_LOG");
    if (log && *log) return std::make_unique<LogSpeech>(log);
    return std::make_unique<DispatcherSpeech>();
}

}  // namespace platform
