/*
 * Implements the platform doubles that tests use in place of real time, chance, speech, input and
 * child processes. Tests feed them through push calls or public fields, the code under test uses
 * them through the platform interfaces, and the recorders keep what it did for later checks.
 * FixedRandom and the recorders take a lock at each access, so other threads may call them;
 * ScriptedEvents has no lock and belongs to one thread.
 */
#include "support/fakes.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "platform/session_end.h"
#include "state/timer.h"

namespace test_support {

int64_t real_now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ManualClock

int64_t ManualClock::now_ms() {
    int64_t us = now_us_.load();
    // Rounds down on both sides of zero, where plain division would round towards it: 1999 µs is 1
    // ms, -1 µs is -1 ms and -1001 µs is -2 ms.
    return us >= 0 ? us / 1000 : -((-us + 999) / 1000);
}

// Returns without really waiting. Each call is counted, but only a positive time adds to slept_ms,
// and the clock moves only when advance_on_sleep is set.
void ManualClock::sleep_ms(int64_t ms) {
    ++sleeps;
    if (ms <= 0) return;
    slept_ms += ms;
    if (advance_on_sleep) advance_ms(ms);
}

void ManualClock::advance_us(int64_t us) {
    now_us_ += us;
    // Each change of the time, here and in set_ms, is followed by a refresh of timer's clock, as
    // is a change of the clock itself in detail::set.
    timer::clock().refresh();
}

void ManualClock::set_ms(int64_t ms) {
    now_us_ = ms * 1000;
    timer::clock().refresh();
}

// FixedRandom

int64_t FixedRandom::uniform_int(int64_t low, int64_t high) {
    std::lock_guard<std::mutex> g(lock_);
    // Pushed values come first, in the order pushed, and are returned as they are: they are not
    // checked against low and high, and they do not advance the engine.
    if (!ints_.empty()) {
        int64_t v = ints_.front();
        ints_.pop_front();
        return v;
    }
    // The distribution requires low <= high, so reversed bounds are swapped.
    if (high < low) std::swap(low, high);
    return std::uniform_int_distribution<int64_t>(low, high)(engine_);
}

double FixedRandom::uniform_real(double low, double high) {
    std::lock_guard<std::mutex> g(lock_);
    if (!reals_.empty()) {
        double v = reals_.front();
        reals_.pop_front();
        return v;
    }
    // Written as a negation so that a NaN bound also returns low instead of reaching the
    // distribution.
    if (!(high > low)) return low;
    double x = std::uniform_real_distribution<double>(low, high)(engine_);
    // Rounding can make the distribution return high itself; this keeps the result below it.
    return x < high ? x : low;
}

void FixedRandom::push_int(int64_t v) {
    std::lock_guard<std::mutex> g(lock_);
    ints_.push_back(v);
}

void FixedRandom::push_real(double v) {
    std::lock_guard<std::mutex> g(lock_);
    reals_.push_back(v);
}

// SpeechRecorder

void SpeechRecorder::speak(const std::string& text, bool interrupt) {
    std::lock_guard<std::mutex> g(lock_);
    spoken_.push_back({text, interrupt});
}

std::vector<SpeechRecorder::Spoken> SpeechRecorder::spoken() const {
    std::lock_guard<std::mutex> g(lock_);
    return spoken_;
}

std::vector<std::string> SpeechRecorder::texts() const {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::string> out;
    for (const Spoken& s : spoken_) out.push_back(s.text);
    return out;
}

std::string SpeechRecorder::last_text() const {
    std::lock_guard<std::mutex> g(lock_);
    return spoken_.empty() ? std::string() : spoken_.back().text;
}

bool SpeechRecorder::said(const std::string& text) const {
    std::lock_guard<std::mutex> g(lock_);
    for (const Spoken& s : spoken_)
        if (s.text == text) return true;
    return false;
}

size_t SpeechRecorder::count() const {
    std::lock_guard<std::mutex> g(lock_);
    return spoken_.size();
}

void SpeechRecorder::clear() {
    std::lock_guard<std::mutex> g(lock_);
    spoken_.clear();
}

// ScriptedEvents

bool ScriptedEvents::poll(platform::Event& event) {
    // on_idle runs before the queue is looked at again below, so an event it pushes is delivered
    // by this same poll.
    if (queue_.empty() && on_idle) on_idle();
    // As the real seam: once the session is ending, polling unwinds whatever is open.
    platform::check_session_end();
    if (queue_.empty()) {
        const int64_t now = real_now_us();
        // Idle time is measured on the real clock, since a ManualClock may stand still while the
        // code under test polls forever. The first empty poll in a row sets the start, a delivered
        // event resets the count, and a max_idle_ms of 0 turns the limit off.
        if (idle_polls++ == 0) idle_since_us_ = now;
        if (max_idle_ms > 0 && now - idle_since_us_ >= max_idle_ms * 1000) {
            std::fprintf(stderr,
                         "ScriptedEvents: polled an empty queue for %lld ms (%lld times) in a row; the code "
                         "under test is waiting for input the test never gives\n",
                         static_cast<long long>((now - idle_since_us_) / 1000), static_cast<long long>(idle_polls));
            std::abort();
        }
        return false;
    }
    idle_polls = 0;
    event = queue_.front();
    queue_.pop_front();
    return true;
}

bool ScriptedEvents::key_held(int keycode) { return held_keys_.count(keycode) != 0; }
bool ScriptedEvents::scancode_held(int scancode) { return held_scancodes_.count(scancode) != 0; }

bool ScriptedEvents::open_window(const std::string& title, int, int) {
    window_open = true;
    window_title = title;
    return true;
}

void ScriptedEvents::push(const platform::Event& event) { queue_.push_back(event); }

void ScriptedEvents::key_down(int scancode, int keycode, uint16_t mod) {
    platform::Event e;
    e.type = platform::Event::Type::key_down;
    e.scancode = scancode;
    e.keycode = keycode;
    e.mod = mod;
    push(e);
    // The key counts as held from the moment of the push, not when the event is polled. After
    // press() it is therefore already released while both events still wait in the queue.
    hold(scancode, keycode);
}

void ScriptedEvents::key_up(int scancode, int keycode, uint16_t mod) {
    platform::Event e;
    e.type = platform::Event::Type::key_up;
    e.scancode = scancode;
    e.keycode = keycode;
    e.mod = mod;
    push(e);
    release(scancode, keycode);
}

void ScriptedEvents::press(int scancode, int keycode, uint16_t mod) {
    key_down(scancode, keycode, mod);
    key_up(scancode, keycode, mod);
}

void ScriptedEvents::type_text(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of a UTF-8 character, so each event carries a whole one:
        // 0xC3 >> 5 is 6, which means two bytes. A byte that cannot start a character is sent
        // alone.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        platform::Event e;
        e.type = platform::Event::Type::text_input;
        e.text = text.substr(i, n);
        push(e);
        i += n;
    }
}

void ScriptedEvents::quit() {
    platform::Event e;
    e.type = platform::Event::Type::quit;
    push(e);
}

void ScriptedEvents::hold(int scancode, int keycode) {
    held_scancodes_.insert(scancode);
    held_keys_.insert(keycode);
}

void ScriptedEvents::release(int scancode, int keycode) {
    held_scancodes_.erase(scancode);
    held_keys_.erase(keycode);
}

void ScriptedEvents::release_all() {
    held_scancodes_.clear();
    held_keys_.clear();
}

// ProcessesRecorder

platform::ProcessResult ProcessesRecorder::run(const std::vector<std::string>& argv, bool wait) {
    std::lock_guard<std::mutex> g(lock_);
    runs.push_back({argv, wait});
    // Queued results are used up first, one a run; after that each run gets the same fallback,
    // result.
    if (!results.empty()) {
        platform::ProcessResult r = results.front();
        results.pop_front();
        return r;
    }
    return result;
}

namespace detail {
// Hands back the clock that was in place, so the caller can restore it later.
std::unique_ptr<platform::Clock> set(std::unique_ptr<platform::Clock> p) {
    auto previous = platform::set_clock(std::move(p));
    timer::clock().refresh();
    return previous;
}
}  // namespace detail

// ScopedInstallSettings

ScopedInstallSettings::ScopedInstallSettings(const std::vector<std::pair<std::string, std::string>>& entries,
                                             const std::string& folder) {
    if (folder.empty()) {
        temp_ = std::make_unique<TempDir>();
        folder_ = temp_->str();
    } else {
        folder_ = folder;
    }
    std::ofstream out(folder_ + "/harrowmere.conf", std::ios::binary | std::ios::trunc);
    for (const auto& [k, v] : entries) out << k << " = " << v << "\n";
    // Closed before the check, so that a failed flush is noticed too, and before the reload, so
    // that the file is complete when it is read.
    out.close();
    if (!out) throw std::runtime_error("cannot write harrowmere.conf in " + folder_);
    env_ = std::make_unique<ScopedEnv>("HARROWMERE_HOME", folder_);
    platform::install_settings::reload();
}

ScopedInstallSettings::~ScopedInstallSettings() {
    // The variable goes before the reload, which would otherwise still run with HARROWMERE_HOME
    // set to this folder. A temporary folder is removed only after this body, when temp_ is
    // destroyed.
    env_.reset();
    platform::install_settings::reload();
}

}  // namespace test_support
