#include "platform/speech_queue.h"

#include <algorithm>

namespace platform {

namespace {
using steady = std::chrono::steady_clock;
constexpr size_t kept_early_ends = 16;
}  // namespace

SpeechQueue::SpeechQueue(Synthesizer& synth, size_t max_waiting)
    : synth_(synth), max_waiting_(std::max<size_t>(max_waiting, 1)), thread_([this] { run(); }) {}

SpeechQueue::~SpeechQueue() {
    {
        std::lock_guard g(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

std::chrono::milliseconds SpeechQueue::assumed_length(const std::string& text) {
    // Far slower than any voice: a synthesizer that reports ends is never cut short, and one
    // that does not still gets the next text in the end.
    const int64_t ms = 2000 + 100 * static_cast<int64_t>(std::min<size_t>(text.size(), 280));
    return std::chrono::milliseconds(ms);
}

void SpeechQueue::speak(const std::string& text, bool interrupt) {
    {
        std::lock_guard g(lock_);
        if (interrupt) {
            given_way_ += waiting_.size();
            waiting_.clear();
            cancel_ = true;
        }
        if (!text.empty()) {
            waiting_.push_back(text);
            while (waiting_.size() > max_waiting_) {
                waiting_.pop_front();
                ++given_way_;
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

uint64_t SpeechQueue::given_way() const {
    std::lock_guard g(lock_);
    return given_way_;
}

void SpeechQueue::run() {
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
        if (saying_ && steady::now() >= saying_until_) saying_.reset();  // its end was never reported
        if (saying_ || waiting_.empty()) {
            if (saying_) wake_.wait_until(g, saying_until_);
            else wake_.wait(g);
            continue;
        }
        const std::string text = std::move(waiting_.front());
        waiting_.pop_front();
        g.unlock();
        const std::optional<uint64_t> id = synth_.say(text);
        g.lock();
        if (!id) continue;  // not said: the next text may be
        const auto early = std::find(early_ends_.begin(), early_ends_.end(), *id);
        if (early != early_ends_.end()) {
            early_ends_.erase(early);
            continue;
        }
        saying_ = *id;
        saying_until_ = steady::now() + assumed_length(text);
    }
}

}  // namespace platform
