// A fixture that runs the real widgets against scripted keys and a manual clock, and records in
// one journal, in order, what they speak ("say:" / "say!:" when interrupting), the interface
// sounds they play ("play:"), the sounds they stop ("stop_all") and the commands they send
// ("send:").
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "state/v.h"
#include "support/fakes.h"
#include "widgets/mega_menu.h"
#include "widgets/ui.h"

namespace widget_test {

struct Key {
    int sc;  // SDL scancode
    int kc;  // SDL key code
};
constexpr int M = widgets::keycode::scancode_mask;
constexpr Key RETURN{40, 13}, ESCAPE{41, 27}, BACKSPACE{42, 8}, TAB{43, 9}, SPACE{44, 32};
constexpr Key F1{58, M | 58}, HOME{74, M | 74}, PAGEUP{75, M | 75}, END{77, M | 77}, PAGEDOWN{78, M | 78};
constexpr Key RIGHT{79, M | 79}, LEFT{80, M | 80}, DOWN{81, M | 81}, UP{82, M | 82}, KP_ENTER{88, M | 88};
constexpr Key LCTRL{224, M | 224}, LSHIFT{225, M | 225}, RCTRL{228, M | 228}, RSHIFT{229, M | 229};
constexpr Key letter(char c) { return Key{4 + (c - 'a'), c}; }

class JournalSpeech : public platform::Speech {
public:
    using Seam = platform::Speech;
    std::vector<std::string>* journal = nullptr;
    void speak(const std::string& text, bool interrupt) override {
        journal->push_back((interrupt ? "say!:" : "say:") + text);
    }
    // Cuts are journaled only by the tests that look for them.
    bool journal_cuts = false;
    void cut() override {
        if (journal_cuts) journal->push_back("cut");
    }
};

class FakeTrack : public widgets::MusicTrack {
public:
    double vol = 0;
    bool stopped = false;
    double volume() override { return vol; }
    void set_volume(double db) override { vol = db; }
    void stop() override { stopped = true; }
};

class WidgetTest : public ::testing::Test {
protected:
    test_support::FakePlatform fake;
    test_support::Scoped<JournalSpeech> speech;
    std::vector<std::string> journal;
    int64_t t0 = 0;

    // The fake per-frame tick: each call is one paced frame (1 ms) and answers tick_result.
    std::function<std::optional<int>()> tick_result = [] { return std::optional<int>(0); };
    int ticks = 0;
    int reverb_offs = 0;
    std::vector<std::pair<std::string, int>> music_started;
    std::shared_ptr<FakeTrack> track;

    struct Step {
        int64_t at;
        std::function<void()> act;
    };
    std::vector<Step> steps;
    size_t next_step = 0;

    widgets::SoundHooks old_sounds;
    widgets::NetHooks old_net;
    widgets::MusicStarter old_music;

    void SetUp() override {
        speech->journal = &journal;
        t0 = fake.clock->now_ms();
        v::name = "tester";
        v::language = "";
        v::firing = false;
        v::dieing = false;
        v::shift = v::alt = v::ctrl = false;
        v::musicvolume = -15;
        v::speak_cap = 1;
        v::speak_chars = 1;
        v::typing_sounds = 1;
        mega_menu::lshift = mega_menu::rshift = mega_menu::shift = false;
        old_sounds = widgets::set_sound_hooks({
            [this](const std::string& name, bool persistent) {
                journal.push_back("play:" + name + (persistent ? "" : " (once)"));
            },
            [this] { journal.push_back("stop_all"); },
            [this] { ++reverb_offs; },
        });
        old_net = widgets::set_net_hooks({
            [this] {
                ++ticks;
                fake.clock->advance_ms(1);
                return tick_result();
            },
            [this](const std::string& cmd) { journal.push_back("send:" + cmd); },
        });
        old_music = widgets::set_music_starter([this](const std::string& name, int volume) {
            music_started.emplace_back(name, volume);
            track = std::make_shared<FakeTrack>();
            track->vol = volume;
            return track;
        });
        fake.events->on_idle = [this] { run_due_steps(); };
    }

    void TearDown() override {
        widgets::set_sound_hooks(old_sounds);
        widgets::set_net_hooks(old_net);
        widgets::set_music_starter(old_music);
    }

    // Milliseconds since the test began.
    int64_t now() { return fake.clock->now_ms() - t0; }

    void run_due_steps() {
        while (next_step < steps.size() && steps[next_step].at <= now()) {
            auto act = steps[next_step].act;
            ++next_step;
            act();
        }
    }

    // Schedules act for the first pass at or after `ms` (steps are kept in time order).
    void at(int64_t ms, std::function<void()> act) {
        Step s{ms, std::move(act)};
        auto pos = std::upper_bound(steps.begin() + next_step, steps.end(), s,
                                    [](const Step& a, const Step& b) { return a.at < b.at; });
        steps.insert(pos, std::move(s));
    }
    void press_at(int64_t ms, Key k) {
        at(ms, [this, k] { fake.events->press(k.sc, k.kc); });
    }
    void down_at(int64_t ms, Key k) {
        at(ms, [this, k] { fake.events->key_down(k.sc, k.kc); });
    }
    void up_at(int64_t ms, Key k) {
        at(ms, [this, k] { fake.events->key_up(k.sc, k.kc); });
    }
    void hold_at(int64_t ms, Key k) {
        at(ms, [this, k] { fake.events->hold(k.sc, k.kc); });
    }
    void release_at(int64_t ms, Key k) {
        at(ms, [this, k] { fake.events->release(k.sc, k.kc); });
    }
    void type_at(int64_t ms, const std::string& text) {
        at(ms, [this, text] { fake.events->type_text(text); });
    }
    // Key-downs that come together: the first pass at or after `ms` takes them all.
    void press_together_at(int64_t ms, std::vector<Key> ks) {
        at(ms, [this, ks] {
            for (Key k : ks) fake.events->press(k.sc, k.kc);
        });
    }
    // Queues a key-down now, before the widget runs.
    void press(Key k) { fake.events->press(k.sc, k.kc); }
    void down(Key k) { fake.events->key_down(k.sc, k.kc); }

    // The journal entries from index `from` on.
    std::vector<std::string> since(size_t from) const {
        return std::vector<std::string>(journal.begin() + static_cast<long>(std::min(from, journal.size())),
                                        journal.end());
    }
    size_t count(const std::string& entry) const {
        return static_cast<size_t>(std::count(journal.begin(), journal.end(), entry));
    }
    bool any_containing(const std::string& part) const {
        return std::any_of(journal.begin(), journal.end(),
                           [&](const std::string& e) { return e.find(part) != std::string::npos; });
    }
};

}  // namespace widget_test
