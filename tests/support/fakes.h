// Fakes of the platform seams for tests, and helpers that install them for one scope.
//
//   test_support::FakePlatform fake;          // every seam faked until the end of the scope
//   fake.events->press(SDL_SCANCODE_RETURN, SDLK_RETURN);
//   fake.clock->advance_ms(75);               // timers see it at once
//   EXPECT_EQ(fake.speech->last_text(), "...");
//
// Or one seam at a time: test_support::Scoped<test_support::SpeechRecorder> speech;
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace test_support {

// A clock that moves only when told. sleep_ms moves it too, so loops that sleep run at once.
class ManualClock : public platform::Clock {
public:
    using Seam = platform::Clock;
    explicit ManualClock(int64_t start_ms = 1'000'000) : now_us_(start_ms * 1000) {}

    int64_t now_ms() override;
    int64_t now_us() override { return now_us_.load(); }
    void sleep_ms(int64_t ms) override;

    // Each of these also refreshes the timers' shared clock, so elapsed() sees the move at once.
    void advance_ms(int64_t ms) { advance_us(ms * 1000); }
    void advance_us(int64_t us);
    void set_ms(int64_t ms);

    std::atomic<bool> advance_on_sleep{true};
    std::atomic<int64_t> slept_ms{0};  // total asked of sleep_ms
    std::atomic<int64_t> sleeps{0};    // number of sleep_ms calls

private:
    std::atomic<int64_t> now_us_;
};

// Seeded random numbers; values pushed with push_int / push_real come out first, in order.
class FixedRandom : public platform::Random {
public:
    using Seam = platform::Random;
    explicit FixedRandom(uint32_t seed = 12345) : engine_(seed) {}

    int64_t uniform_int(int64_t low, int64_t high) override;
    double uniform_real(double low, double high) override;

    void push_int(int64_t v);
    void push_real(double v);

private:
    std::mutex lock_;
    std::mt19937 engine_;
    std::deque<int64_t> ints_;
    std::deque<double> reals_;
};

class SpeechRecorder : public platform::Speech {
public:
    using Seam = platform::Speech;
    struct Spoken {
        std::string text;
        bool interrupt = false;
        bool operator==(const Spoken&) const = default;
    };

    void speak(const std::string& text, bool interrupt) override;

    std::vector<Spoken> spoken() const;
    std::vector<std::string> texts() const;
    std::string last_text() const;  // empty when nothing was spoken
    bool said(const std::string& text) const;
    size_t count() const;
    void clear();

private:
    mutable std::mutex lock_;
    std::vector<Spoken> spoken_;
};

// A scripted event queue and held-key state. Keys are given as (SDL scancode, SDL key code).
class ScriptedEvents : public platform::Events {
public:
    using Seam = platform::Events;

    bool poll(platform::Event& event) override;
    bool key_held(int keycode) override;
    bool scancode_held(int scancode) override;
    uint16_t modifiers() override { return mod_; }
    void start_text_input() override { text_input = true; }
    void stop_text_input() override { text_input = false; }
    bool open_window(const std::string& title, int width, int height) override;
    void set_window_title(const std::string& title) override { window_title = title; }

    void push(const platform::Event& event);
    // Queues a key-down and marks the key held (until key_up or release).
    void key_down(int scancode, int keycode, uint16_t mod = 0);
    // Queues a key-up and marks the key released.
    void key_up(int scancode, int keycode, uint16_t mod = 0);
    // Queues a key-down and its key-up: one press, the key not held afterwards.
    void press(int scancode, int keycode, uint16_t mod = 0);
    // Queues one text-input event per character (UTF-8 code point).
    void type_text(const std::string& text);
    void quit();
    // Held-key state without events.
    void hold(int scancode, int keycode);
    void release(int scancode, int keycode);
    void release_all();
    void set_modifiers(uint16_t mod) { mod_ = mod; }

    size_t pending() const { return queue_.size(); }
    void clear() { queue_.clear(); }

    // Called each time poll finds the queue empty, before it answers; it may push more events
    // (e.g. to answer what the code under test just said).
    std::function<void()> on_idle;
    // A loop that keeps polling an empty queue for this long (real time, from the first empty
    // poll after the last event) is stuck: the test program stops with a message instead of
    // hanging. Time, not a count of polls: a slow or busy machine polls more while it waits for
    // a server or a thread. 0 turns the guard off.
    int64_t max_idle_ms = 60000;
    int64_t idle_polls = 0;  // consecutive empty polls so far

    bool text_input = false;
    bool window_open = false;
    std::string window_title;

private:
    std::deque<platform::Event> queue_;
    int64_t idle_since_us_ = 0;  // real time of the first empty poll of the current run
    std::set<int> held_keys_;
    std::set<int> held_scancodes_;
    uint16_t mod_ = 0;
};

class ClipboardRecorder : public platform::Clipboard {
public:
    using Seam = platform::Clipboard;
    std::string get_text() override { return text; }
    void set_text(const std::string& t) override {
        text = t;
        sets.push_back(t);
    }
    std::string text;               // what get_text gives
    std::vector<std::string> sets;  // every set_text, in order
};

class MessageBoxRecorder : public platform::MessageBox {
public:
    using Seam = platform::MessageBox;
    struct Shown {
        std::string title, text;
        bool operator==(const Shown&) const = default;
    };
    void show_error(const std::string& title, const std::string& text) override {
        shown.push_back({title, text});
    }
    std::vector<Shown> shown;
};

class ProcessesRecorder : public platform::Processes {
public:
    using Seam = platform::Processes;
    struct Run {
        std::vector<std::string> argv;
        bool wait = false;
    };
    platform::ProcessResult run(const std::vector<std::string>& argv, bool wait) override;

    std::vector<Run> runs;
    // Results handed out in order; when none is left, `result` is given.
    std::deque<platform::ProcessResult> results;
    platform::ProcessResult result{true, 0, "", -1};

private:
    std::mutex lock_;
};

class BrowserRecorder : public platform::Browser {
public:
    using Seam = platform::Browser;
    bool open_url(const std::string& url) override {
        urls.push_back(url);
        return result;
    }
    std::vector<std::string> urls;
    bool result = true;
};

namespace detail {
inline std::unique_ptr<platform::Speech> set(std::unique_ptr<platform::Speech> p) {
    return platform::set_speech(std::move(p));
}
inline std::unique_ptr<platform::Events> set(std::unique_ptr<platform::Events> p) {
    return platform::set_events(std::move(p));
}
std::unique_ptr<platform::Clock> set(std::unique_ptr<platform::Clock> p);  // also refreshes the timers
inline std::unique_ptr<platform::Random> set(std::unique_ptr<platform::Random> p) {
    return platform::set_random(std::move(p));
}
inline std::unique_ptr<platform::Clipboard> set(std::unique_ptr<platform::Clipboard> p) {
    return platform::set_clipboard(std::move(p));
}
inline std::unique_ptr<platform::MessageBox> set(std::unique_ptr<platform::MessageBox> p) {
    return platform::set_message_box(std::move(p));
}
inline std::unique_ptr<platform::Processes> set(std::unique_ptr<platform::Processes> p) {
    return platform::set_processes(std::move(p));
}
inline std::unique_ptr<platform::Browser> set(std::unique_ptr<platform::Browser> p) {
    return platform::set_browser(std::move(p));
}
}  // namespace detail

// Installs a fake for the lifetime of the object, then puts the previous seam back.
template <class Fake>
class Scoped {
public:
    using Seam = typename Fake::Seam;
    template <class... Args>
    explicit Scoped(Args&&... args) {
        auto fake = std::make_unique<Fake>(std::forward<Args>(args)...);
        fake_ = fake.get();
        previous_ = detail::set(std::unique_ptr<Seam>(std::move(fake)));
    }
    ~Scoped() { detail::set(std::move(previous_)); }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

    Fake& get() { return *fake_; }
    Fake* operator->() { return fake_; }
    Fake& operator*() { return *fake_; }

private:
    Fake* fake_ = nullptr;
    std::unique_ptr<Seam> previous_;
};

// Every seam faked at once.
struct FakePlatform {
    Scoped<ManualClock> clock;
    Scoped<FixedRandom> random;
    Scoped<SpeechRecorder> speech;
    Scoped<ScriptedEvents> events;
    Scoped<ClipboardRecorder> clipboard;
    Scoped<MessageBoxRecorder> message_box;
    Scoped<ProcessesRecorder> processes;
    Scoped<BrowserRecorder> browser;
};

// Installation settings for one scope: writes harrowmere.conf with these entries into folder
// (a fresh temporary folder when empty), points HARROWMERE_HOME there and reloads; the old
// environment and settings come back at the end.
class ScopedInstallSettings {
public:
    explicit ScopedInstallSettings(const std::vector<std::pair<std::string, std::string>>& entries,
                                   const std::string& folder = "");
    explicit ScopedInstallSettings(std::initializer_list<std::pair<std::string, std::string>> entries,
                                   const std::string& folder = "")
        : ScopedInstallSettings(std::vector<std::pair<std::string, std::string>>(entries), folder) {}
    ~ScopedInstallSettings();
    ScopedInstallSettings(const ScopedInstallSettings&) = delete;
    ScopedInstallSettings& operator=(const ScopedInstallSettings&) = delete;
    const std::string& folder() const { return folder_; }

private:
    std::unique_ptr<TempDir> temp_;
    std::string folder_;
    std::unique_ptr<ScopedEnv> env_;
};

}  // namespace test_support
