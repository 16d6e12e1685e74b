#include "platform/speech_queue.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>

namespace platform {

namespace {
using steady = std::chrono::steady_clock;
constexpr size_t kept_early_ends = 16;
// While a flood goes on, the count of texts that gave way is logged at most this often.
constexpr auto flood_log_interval = std::chrono::seconds(10);

size_t code_points(const std::string& text) {
    size_t n = 0;
    for (const unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}
}  // namespace

std::string repaired_utf8(const std::string& text) {
    static const char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char lead = s[i];
        if (lead < 0x80) {
            out += lead == 0 ? ' ' : char(lead);
            ++i;
            continue;
        }
        // The length a lead byte announces, and the range its second byte must fall in (which
        // rules out overlong forms, surrogates and code points past U+10FFFF).
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead == 0xE0) length = 3, low = 0xA0;
        else if (lead == 0xED) length = 3, high = 0x9F;
        else if (lead >= 0xE1 && lead <= 0xEF) length = 3;
        else if (lead == 0xF0) length = 4, low = 0x90;
        else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
        else if (lead == 0xF4) length = 4, high = 0x8F;
        size_t good = length == 0 ? 0 : 1;  // bytes of the sequence that fit so far
        while (good > 0 && good < length && i + good < n) {
            const unsigned char c = s[i + good];
            if (c < (good == 1 ? low : 0x80) || c > (good == 1 ? high : 0xBF)) break;
            ++good;
        }
        if (good == length && length > 0) {
            out.append(text, i, length);
            i += length;
        } else {
            // The longest start of a sequence that could have been a character gives way as
            // one, and the byte that broke it starts afresh.
            out += replacement;
            i += good > 0 ? good : 1;
        }
    }
    return out;
}

std::chrono::milliseconds speaking_time(const std::string& text, int words_per_minute) {
    const int64_t wpm = std::clamp(words_per_minute, 20, 1000);
    const int64_t chars = static_cast<int64_t>(code_points(text));
    return std::chrono::milliseconds(150 + chars * 60'000 / (wpm * 6));
}

int words_per_minute_of_rate(int rate) {
    rate = std::clamp(rate, -100, 100);
    return rate < 0 ? 170 + (170 - 80) * rate / 100 : 170 + (449 - 170) * rate / 100;
}

SpeechQueue::SpeechQueue(Synthesizer& synth, Log log)
    : synth_(synth),
      log_(log ? std::move(log) : Log([](const std::string& line) { std::fprintf(stderr, "harrowmere: %s\n", line.c_str()); })),
      thread_([this] { run(); }) {}

SpeechQueue::~SpeechQueue() {
    {
        std::lock_guard g(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void SpeechQueue::speak(const std::string& text, bool interrupt) {
    if (interrupt) synth_.cut_under_way();
    {
        std::lock_guard g(lock_);
        if (interrupt) {
            waiting_.clear();
            waiting_chars_ = 0;
            cancel_ = true;
        }
        if (!text.empty()) {
            waiting_.push_back(text);
            waiting_chars_ += text.size();
            // The newest text always stays: the oldest give way.
            while (waiting_.size() > 1 &&
                   (waiting_.size() > max_waiting_texts || waiting_chars_ > max_waiting_chars)) {
                waiting_chars_ -= waiting_.front().size();
                waiting_.pop_front();
                ++given_way_;
                if (given_way_unlogged_++ == 0) first_unlogged_ = steady::now();
            }
        }
    }
    wake_.notify_all();
}

void SpeechQueue::finished(uint64_t id) {
    {
        std::lock_guard g(lock_);
        if (saying_ == id) {
            saying_.reset();
        } else {
            early_ends_.push_back(id);
            if (early_ends_.size() > kept_early_ends) early_ends_.pop_front();
        }
    }
    wake_.notify_all();
}

size_t SpeechQueue::waiting() const {
    std::lock_guard g(lock_);
    return waiting_.size();
}

size_t SpeechQueue::waiting_chars() const {
    std::lock_guard g(lock_);
    return waiting_chars_;
}

uint64_t SpeechQueue::given_way() const {
    std::lock_guard g(lock_);
    return given_way_;
}

void SpeechQueue::run() {
    // The synthesizer writes to speech-dispatcher's socket from this thread: a daemon that has
    // just gone away breaks the pipe, which must not end the program (the signal comes to the
    // thread that wrote, and here it waits unheard).
    sigset_t broken_pipe;
    sigemptyset(&broken_pipe);
    sigaddset(&broken_pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &broken_pipe, nullptr);
    std::unique_lock g(lock_);
    while (!stop_) {
        if (cancel_) {
            cancel_ = false;
            saying_.reset();
            g.unlock();
            synth_.cancel();
            g.lock();
            continue;
        }
        // What gave way is told when the flood has passed, and every few seconds while it lasts.
        if (given_way_unlogged_ > 0 && (waiting_.empty() || steady::now() - first_unlogged_ >= flood_log_interval)) {
            const std::string line = "speech could not keep up: " + std::to_string(given_way_unlogged_) +
                                     " texts gave way unsaid (" + std::to_string(given_way_) + " in all)";
            given_way_unlogged_ = 0;
            g.unlock();
            log_(line);
            g.lock();
            continue;
        }
        if (saying_ && steady::now() >= saying_until_) saying_.reset();  // its end was never reported
        if (saying_ || waiting_.empty()) {
            if (saying_) wake_.wait_until(g, saying_until_);
            else wake_.wait(g);
            continue;
        }
        const std::string text = std::move(waiting_.front());
        waiting_.pop_front();
        waiting_chars_ -= text.size();
        g.unlock();
        const std::optional<Utterance> said = synth_.say(text);
        g.lock();
        if (!said) continue;  // not said: the next text may be
        const auto early = std::find(early_ends_.begin(), early_ends_.end(), said->id);
        if (early != early_ends_.end()) {
            early_ends_.erase(early);
            continue;
        }
        saying_ = said->id;
        saying_until_ = steady::now() + said->length;
    }
}

}  // namespace platform
