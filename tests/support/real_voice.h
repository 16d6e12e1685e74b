// A speech-dispatcher with a real voice for end-to-end runs: espeak-ng speaking into a PulseAudio
// server of the test's own (a null sink, which plays at the pace of real time), both in a
// private runtime folder, and the daemon's own log read back: when each text came, began, ended
// or was stopped, and when cancels came, by the daemon's clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

// True when speech-dispatcher, its espeak-ng voice and PulseAudio are on this machine.
bool real_voice_available();

class RealVoice {
public:
    explicit RealVoice(const std::filesystem::path& folder);
    ~RealVoice();
    RealVoice(const RealVoice&) = delete;
    RealVoice& operator=(const RealVoice&) = delete;

    // Empty when both run; else why they do not.
    const std::string& failure() const { return failure_; }
    // The environment that makes the game speak through this daemon (and never start another).
    std::map<std::string, std::string> game_environment() const;

    // One text as the daemon handled it; times in microseconds of the daemon's log, -1 for never.
    struct Message {
        std::string text;
        int64_t queued = -1, begun = -1, ended = -1, stopped = -1;
        bool dropped = false;  // cancelled before it began
    };
    struct Log {
        std::vector<Message> messages;
        std::vector<int64_t> cancels;
        // The first message of this text from index `from` on; nullptr when none.
        const Message* find(const std::string& text, size_t from = 0) const;
        // Whether a cancel cut m off: it came before m began (m was dropped) or while m was
        // being said (the voice may report the end or the stop of a message cut late).
        bool cut_off(const Message& m) const;
    };
    Log log() const;
    // Waits until done(log()) holds; false at the time-out.
    bool wait(const std::function<bool(const Log&)>& done, std::chrono::milliseconds timeout) const;
    // The daemon's log lines about messages, cancels and the voice's reports, for a failure
    // message.
    std::string report() const;

private:
    std::filesystem::path folder_;
    pid_t pulse_ = -1;
    pid_t daemon_ = -1;
    std::string failure_;
};

}  // namespace test_support
