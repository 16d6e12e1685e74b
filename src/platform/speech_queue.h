// Speech for a synthesizer that says one text at a time (speech-dispatcher, or espeak-ng into the
// game's own sound). The texts wait here rather than in the synthesizer, so that a key can drop
// them all at once. Every text is said, in the order given; only a flood that would take far
// longer than anyone listens makes the oldest waiting texts give way, and that is logged.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform {

// A text the synthesizer has started: the id its end will be reported under, and how long it
// takes at the voice's pace (after that it counts as ended, reported or not).
struct Utterance {
    uint64_t id = 0;
    std::chrono::milliseconds length{0};
};

// What says the texts.
class Synthesizer {
public:
    virtual ~Synthesizer() = default;
    // Starts saying text; none when it could not be started. May wait for the synthesizer.
    virtual std::optional<Utterance> say(const std::string& text) = 0;
    // Stops what is being said.
    virtual void cancel() = 0;
    // Called from any thread when speech is cut: a say() under way may give up early.
    virtual void cut_under_way() {}
};

// How long a voice takes over text at words_per_minute (a word counted as six characters,
// blank included), with a short pause at its end.
std::chrono::milliseconds speaking_time(const std::string& text, int words_per_minute);

// text as a voice can take it: every byte that is not part of a well-formed UTF-8 character
// becomes U+FFFD (a malformed or cut-off sequence as one, as UTF-8 decoders replace it), and a
// NUL, where speech-dispatcher's protocol and espeak-ng would end the text, becomes a blank.
std::string repaired_utf8(const std::string& text);

// The words a minute of speech-dispatcher's rate setting (-100 .. 100), as its espeak-ng voice
// maps it by default: 80 at -100, 170 at 0, 449 at 100.
int words_per_minute_of_rate(int rate);

class SpeechQueue {
public:
    // The flood bound. A hundred game texts (menu items, chat lines, server messages) take two
    // minutes and more to say, and 5000 characters about five minutes at a voice's normal pace:
    // nobody listens that far behind, the message buffers keep every chat line, and a burst of
    // ordinary play (a packet of messages, a chat burst) stays far below either.
    static constexpr size_t max_waiting_texts = 100;
    static constexpr size_t max_waiting_chars = 5000;

    using Log = std::function<void(const std::string&)>;

    // Its thread hands the texts to synth, one when the one before has ended. log takes the
    // note of texts that gave way to a flood (none given: stderr).
    explicit SpeechQueue(Synthesizer& synth, Log log = {});
    ~SpeechQueue();
    SpeechQueue(const SpeechQueue&) = delete;
    SpeechQueue& operator=(const SpeechQueue&) = delete;

    // Never waits for the synthesizer. interrupt: what is being said stops and the texts that
    // wait are dropped before text (which may be empty) is queued.
    void speak(const std::string& text, bool interrupt);
    // A key went down: what is being said stops and what waits is dropped.
    void cut() { speak({}, true); }
    // The synthesizer has ended or cancelled the text of this id (called from any thread).
    void finished(uint64_t id);

    // Texts waiting now and their characters; texts that gave way to a flood so far.
    size_t waiting() const;
    size_t waiting_chars() const;
    uint64_t given_way() const;

private:
    void run();

    Synthesizer& synth_;
    Log log_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::string> waiting_;
    size_t waiting_chars_ = 0;
    bool cancel_ = false;
    bool stop_ = false;
    // The text being said: its id, and when it counts as ended without a report.
    std::optional<uint64_t> saying_;
    std::chrono::steady_clock::time_point saying_until_{};
    // Ends reported before say() gave their id back (the report can overtake the answer).
    std::deque<uint64_t> early_ends_;
    uint64_t given_way_ = 0;
    uint64_t given_way_unlogged_ = 0;
    std::chrono::steady_clock::time_point first_unlogged_{};  // when the first unlogged text gave way
    std::thread thread_;
};

}  // namespace platform
