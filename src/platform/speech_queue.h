// Speech for a synthesizer that says one text at a time (speech-dispatcher). The texts wait
// here rather than in the synthesizer, and only a few of them: when a server sends messages
// faster than anyone can listen, the oldest texts that wait give way to the newest, so what is
// said stays current and nothing piles up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform {

// What says the texts.
class Synthesizer {
public:
    virtual ~Synthesizer() = default;
    // Starts saying text and gives the id that its end will be reported under, or none when it
    // could not be started. May wait for the synthesizer's answer.
    virtual std::optional<uint64_t> say(const std::string& text) = 0;
    // Stops what is being said.
    virtual void cancel() = 0;
};

class SpeechQueue {
public:
    // Texts that may wait behind the one being said.
    static constexpr size_t default_waiting = 3;

    // Its thread hands the texts to synth, one when the one before has ended.
    explicit SpeechQueue(Synthesizer& synth, size_t max_waiting = default_waiting);
    ~SpeechQueue();
    SpeechQueue(const SpeechQueue&) = delete;
    SpeechQueue& operator=(const SpeechQueue&) = delete;

    // Never waits for the synthesizer. interrupt: what is being said stops and the texts that
    // wait are dropped before text (which may be empty) is queued.
    void speak(const std::string& text, bool interrupt);
    // The synthesizer has ended or cancelled the text of this id (called from any thread).
    void finished(uint64_t id);

    // Texts waiting now, and texts that gave way (or were dropped by an interruption) so far.
    size_t waiting() const;
    uint64_t given_way() const;

    // How long a text counts as being said when the synthesizer never reports its end.
    static std::chrono::milliseconds assumed_length(const std::string& text);

private:
    void run();

    Synthesizer& synth_;
    const size_t max_waiting_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::string> waiting_;
    bool cancel_ = false;
    bool stop_ = false;
    // The text being said: its id, and when it counts as ended without a report.
    std::optional<uint64_t> saying_;
    std::chrono::steady_clock::time_point saying_until_{};
    // Ends reported before say() gave their id back (the report can overtake the answer).
    std::deque<uint64_t> early_ends_;
    uint64_t given_way_ = 0;
    std::thread thread_;
};

}  // namespace platform
