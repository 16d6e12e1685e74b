// The text field's keys: the time a key takes in a field that holds 64 KiB of text, and in an
// empty one (a typed character, Left and Right, Home and End, Ctrl+Left and Ctrl+Right, with the
// caret at the end and in the middle). Speech and sounds go nowhere. Prints `name: value unit`
// lines; the ratio of the two is what matters.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "state/key_constants.h"
#include "state/v.h"
#include "widgets/ui.h"
#include "widgets/virtual_input.h"

namespace {

using clock_type = std::chrono::steady_clock;
namespace kc = key_constants;

struct quiet_speech : platform::Speech {
    void speak(const std::string&, bool) override {}
};

// No key is held but Ctrl, while a case asks for it.
struct no_keys : platform::Events {
    bool ctrl = false;
    bool poll(platform::Event&) override { return false; }
    bool key_held(int k) override { return ctrl && (k == widgets::keycode::LCTRL || k == widgets::keycode::RCTRL); }
    bool scancode_held(int) override { return false; }
    uint16_t modifiers() override { return 0; }
    void start_text_input() override {}
    void stop_text_input() override {}
};

platform::Event key(int scancode) {
    platform::Event e;
    e.type = platform::Event::Type::key_down;
    e.scancode = scancode;
    return e;
}

platform::Event typed(const std::string& text) {
    platform::Event e;
    e.type = platform::Event::Type::text_input;
    e.text = text;
    return e;
}

// 64 KiB of words, with some letters of two bytes.
std::string long_text() {
    std::string t;
    for (int i = 0; t.size() < 64 * 1024; ++i) t += (i % 7 == 0 ? "caf\xC3\xA9 " : "word ");
    return t.substr(0, 64 * 1024 - 1) + "x";
}

// The best of several runs of the time one key takes, in microseconds: each run gives the field
// the same pair of keys over and over, from the given text and caret.
double us_per_key(const std::string& start, bool caret_in_middle, no_keys& keys, bool ctrl,
                  const std::vector<platform::Event>& pair) {
    double best = 1e300;
    for (int run = 0; run < 7; ++run) {
        virtual_input::virtual_input field("x");
        field.set_text(start);
        if (caret_in_middle) field.set_cursor(field.length() / 2);
        keys.ctrl = ctrl;
        constexpr int rounds = 2000;
        const auto t0 = clock_type::now();
        for (int i = 0; i < rounds; ++i)
            for (const auto& e : pair) {
                if (e.type == platform::Event::Type::text_input) field.add_text(e);
                else field.update(e);
            }
        const double us = std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
        keys.ctrl = false;
        best = std::min(best, us / (rounds * double(pair.size())));
    }
    return best;
}

}  // namespace

int main() {
    platform::set_speech(std::make_unique<quiet_speech>());
    auto events = std::make_unique<no_keys>();
    no_keys& keys = *events;
    platform::set_events(std::move(events));
    widgets::set_sound_hooks({[](const std::string&, bool) {}, [] {}, [] {}});
    v::language = "English";
    v::typing_sounds = 0;
    v::speak_chars = 1;

    const std::string full = long_text();
    struct Case {
        const char* name;
        bool middle;
        bool ctrl;
        std::vector<platform::Event> keys;
    } cases[] = {
        // Typing grows the field by one character a key: 4,000 keys leave it 64 KiB and a bit.
        {"type_at_end", false, false, {typed("a"), typed("b")}},
        {"type_in_middle", true, false, {typed("a"), typed("b")}},
        {"left_right_in_middle", true, false, {key(kc::K_LEFT), key(kc::K_RIGHT)}},
        {"home_end", false, false, {key(kc::K_HOME), key(kc::K_END)}},
        {"word_left_right_in_middle", true, true, {key(kc::K_LEFT), key(kc::K_RIGHT)}},
    };
    for (const auto& c : cases) {
        // An empty field has no middle and no words: its keys act on the one character typed.
        const double empty = us_per_key(c.keys[0].type == platform::Event::Type::text_input ? "" : "word x",
                                        c.middle, keys, c.ctrl, c.keys);
        const double big = us_per_key(full, c.middle, keys, c.ctrl, c.keys);
        std::printf("text_field_%s_empty: %.3f us\n", c.name, empty);
        std::printf("text_field_%s_64k: %.3f us\n", c.name, big);
        std::printf("text_field_%s_ratio: %.2f x\n", c.name, big / empty);
    }
    std::fflush(stdout);
    return 0;
}
