// Speech: speech-dispatcher (else espeak-ng in the game's own sound), or a log file when
// HARROWMERE_SPEECH_LOG names one.
#include <libspeechd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/speech_fallback.h"
#include "platform/speech_queue.h"

namespace platform {
namespace {

// Appends one spoken text per line (line breaks inside a text become blanks). A log has no voice
// to wait for: every text is written the moment it is given, so nothing queues and nothing gives
// way, and an end-to-end run reads every text the game said, in order.
// A key's cut is not written: the log holds what the game said, not what a voice got to say.
class LogSpeech : public Speech {
public:
    explicit LogSpeech(std::string path) : path_(std::move(path)) {}

    void speak(const std::string& text, bool /*interrupt*/) override {
        std::string line = repaired_utf8(text);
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

// Speech-dispatcher, said one text at a time: the texts wait in the queue, where a key can drop
// them, not in the daemon.
class DispatcherSynth : public Synthesizer {
public:
    ~DispatcherSynth() override { close_connection(); }

    std::optional<Utterance> say(const std::string& text) override {
        std::lock_guard<std::mutex> g(lock_);
        // A daemon that went away (restarted, say) is reached again at once, once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!connect()) return std::nullopt;
            // One character is said by its name ("*" as "star"), as a screen reader echoes a
            // key; as text, the daemon's punctuation rules would say nothing for it.
            // Priority "message": the daemon says such texts one after the other, where a new
            // "text" would cut off the one being said; a text handed over before the one before
            // has ended (its end report lost, the pace guessed short) waits there, and the
            // cancel of a cut drops it with the rest.
            const bool character = one_character(text);
            const int id = character ? spd_char(conn_, SPD_MESSAGE, text.c_str())
                                     : spd_say(conn_, SPD_MESSAGE, text.c_str());
            if (id >= 0) {
                // The character command gives no message id: its end is not matched, and it
                // counts as said after its time at the voice's pace.
                return Utterance{character ? 0 : static_cast<uint64_t>(id), speaking_time(text, words_per_minute_)};
            }
            // Refused on a new connection too: the daemon will not take the text, and the
            // connection stays.
            if (attempt == 1) {
                note_refusal(text);
                break;
            }
            close_connection();
            tried_ = false;
        }
        return std::nullopt;
    }

    void cancel() override {
        std::lock_guard<std::mutex> g(lock_);
        if (conn_) spd_cancel(conn_);
    }

    // False when the daemon could not be reached on the last try.
    bool reachable() {
        std::lock_guard<std::mutex> g(lock_);
        return conn_ != nullptr;
    }
    std::string failure() {
        std::lock_guard<std::mutex> g(lock_);
        return failure_;
    }

    // The daemon's end and cancel reports, called on the library's own thread: only handed on,
    // to the queue of the newest speech (there is one in a program).
    static void on_report(size_t msg_id, size_t /*client_id*/, SPDNotificationType /*state*/) {
        std::lock_guard<std::mutex> g(reports_lock());
        if (current_reports_) current_reports_->finished(msg_id);
    }
    // Never destroyed: the library's thread may report while the program exits.
    static std::mutex& reports_lock() {
        static std::mutex* const m = new std::mutex;
        return *m;
    }
    static inline SpeechQueue* current_reports_ = nullptr;

private:
    // Whether the library's event thread still reads the connection: when the daemon hangs up,
    // the thread closes the stream, marks it gone and ends.
    bool thread_reads() const { return __atomic_load_n(&conn_->stream, __ATOMIC_ACQUIRE) != nullptr; }

    // spd_close cancels the library's event thread and destroys the locks and conditions that
    // thread uses before it joins it: closing while the thread waits on them (right after a
    // command's answer, which the thread hands over and then waits to see taken) destroys them
    // under it. So the daemon is asked to hang up first, and the connection is closed once the
    // thread has seen the end and stopped by itself; a daemon already gone has ended it.
    void close_connection() {
        if (!conn_) return;
        if (thread_reads()) {
            spd_execute_command(conn_, "QUIT");
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (thread_reads() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        spd_close(conn_);
        conn_ = nullptr;
    }

    // A text the daemon would not take is not said: the player is told nothing, so the log
    // is, at most once every refusal_log_interval (a daemon that refuses everything would
    // otherwise write a line for each text). The text itself stays out of the log: it may be
    // a private message.
    void note_refusal(const std::string& text) {
        const auto now = std::chrono::steady_clock::now();
        ++refusals_unlogged_;
        if (refusal_logged_ && now - last_refusal_log_ < refusal_log_interval) return;
        const uint64_t others = refusals_unlogged_ - 1;
        std::fprintf(stderr, "harrowmere: speech-dispatcher refused a text of %zu bytes, which was not said%s\n",
                     text.size(),
                     others > 0 ? (" (and " + std::to_string(others) + " more since the last note)").c_str() : "");
        refusal_logged_ = true;
        last_refusal_log_ = now;
        refusals_unlogged_ = 0;
    }

    static bool one_character(const std::string& text) {
        size_t points = 0;
        for (const unsigned char c : text) {
            if (c < 0x20 || c == 0x7F) return false;  // a control character is no key's echo
            if ((c & 0xC0) != 0x80) ++points;
        }
        return points == 1;
    }

    bool connect() {
        if (conn_) return true;
        auto now = std::chrono::steady_clock::now();
        if (tried_ && now - last_try_ < retry_after_) return false;
        tried_ = true;
        last_try_ = now;
        char* error = nullptr;
        {
#if defined(__SANITIZE_ADDRESS__)
            // The library keeps a message of every failed connection for good (see retry_after_).
            __lsan::ScopedDisabler library_keeps;
#endif
            conn_ = spd_open2("harrowmere", "main", nullptr, SPD_MODE_THREADED, nullptr, 1, &error);
        }
        if (!conn_) {
            failure_ = std::string("cannot reach speech-dispatcher") + (error ? ": " + std::string(error) : "");
            while (!failure_.empty() && (failure_.back() == '\n' || failure_.back() == ' ')) failure_.pop_back();
            // Tried again later, less and less often: each failed try costs the library a
            // little memory that it never gives back.
            retry_after_ = std::min(retry_after_ * 2, std::chrono::seconds(300));
        } else {
            failure_.clear();
            retry_after_ = std::chrono::seconds(5);
            // Without these reports the queue still goes on, after each text's time at the
            // voice's pace.
            conn_->callback_end = on_report;
            conn_->callback_cancel = on_report;
            spd_set_notification_on(conn_, SPD_END);
            spd_set_notification_on(conn_, SPD_CANCEL);
            words_per_minute_ = words_per_minute_of_rate(spd_get_voice_rate(conn_));
        }
        std::free(error);
        return conn_ != nullptr;
    }

    std::mutex lock_;
    SPDConnection* conn_ = nullptr;
    bool tried_ = false;
    std::string failure_;
    int words_per_minute_ = words_per_minute_of_rate(0);
    std::chrono::steady_clock::time_point last_try_{};
    std::chrono::seconds retry_after_{5};
    static constexpr auto refusal_log_interval = std::chrono::seconds(10);
    bool refusal_logged_ = false;
    uint64_t refusals_unlogged_ = 0;
    std::chrono::steady_clock::time_point last_refusal_log_{};
};

// Speech-dispatcher while it can be reached; from the first time it cannot, espeak-ng's voice in
// the game's own sound, for the rest of the session. Both missing: nothing is said, and the
// game plays on.
class SpeakingSynth : public Synthesizer {
public:
    std::optional<Utterance> say(const std::string& text) override {
        if (Synthesizer* fallback = fallback_.load()) return fallback->say(text);
        std::optional<Utterance> said = dispatcher_.say(text);
        if (said || dispatcher_.reachable()) return said;
        if (!fallback_tried_) {
            fallback_tried_ = true;
            std::string why;
            owned_fallback_ = make_espeak_synth(make_speech_sound(), &why);
            const std::string reason = dispatcher_.failure();
            if (owned_fallback_) {
                std::fprintf(stderr, "harrowmere: %s; speaking through espeak-ng in the game's own sound instead\n",
                             reason.c_str());
                fallback_.store(owned_fallback_.get());
                return owned_fallback_->say(text);
            }
            std::fprintf(stderr, "harrowmere: %s, and %s: nothing will be spoken until speech-dispatcher is back\n",
                         reason.c_str(), why.c_str());
        }
        return std::nullopt;
    }

    void cancel() override {
        if (Synthesizer* fallback = fallback_.load()) fallback->cancel();
        else dispatcher_.cancel();
    }

    void cut_under_way() override {
        if (Synthesizer* fallback = fallback_.load()) fallback->cut_under_way();
    }

private:
    DispatcherSynth dispatcher_;
    bool fallback_tried_ = false;  // the queue's thread alone reads and writes it
    std::unique_ptr<Synthesizer> owned_fallback_;
    std::atomic<Synthesizer*> fallback_{nullptr};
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

    void speak(const std::string& text, bool interrupt) override { queue_.speak(for_the_voice(text), interrupt); }
    void cut() override { queue_.cut(); }

    // What a voice is handed for a text: repaired, so that all of it is said; and a text of
    // blanks alone as "blank", as a screen reader says a blank line. A lone blank would
    // otherwise be said as the character ("space"), which the game names itself where it
    // means the character (a typed or deleted blank), while a blank text (a text field's end)
    // says there is nothing.
    static std::string for_the_voice(const std::string& text) {
        std::string said = repaired_utf8(text);
        if (!said.empty() && said.find_first_not_of(" \t\n\r\v\f") == std::string::npos) return "blank";
        return said;
    }

private:
    SpeakingSynth synth_;
    SpeechQueue queue_;
};

}  // namespace

std::unique_ptr<Speech> make_real_speech() {
    const char* log = std::getenv("HARROWMERE_SPEECH_LOG");
    if (log && *log) return std::make_unique<LogSpeech>(log);
    return std::make_unique<DispatcherSpeech>();
}

}  // namespace platform
