#include "screens/match_finding.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/platform.h"
#include "screens/services.h"
#include "state/key_constants.h"
#include "state/text.h"
#include "state/timer.h"
#include "state/v.h"
#include "widgets/ui.h"

namespace screens {

void match_findingloop() {
    timer::timer endtimer;
    auto search = play_looped_sound("sounds\\matchsearch.ogg");
    speak("finding a match. Press enter to cancel");
    for (;;) {
        pass_tick();
        if (v::start_game) return;
        if (endtimer.elapsed() > 60000) {
            speak("didn't find any match");
            play("sounds\\matchnotfound.ogg");
            widgets::send("stop_finding_match");
            return;
        }
        platform::Event e;
        while (platform::events().poll(e)) {
            if (e.type == platform::Event::Type::key_down && e.scancode == key_constants::K_RETURN) {
                speak("match_finding_stopped");
                widgets::send("stop_finding_match");
                return;
            }
        }
    }
}

namespace {

// A reward's amount as a number, when it is one (True and False count as 1 and 0).
std::optional<double> amount_of(const value::Value& v) {
    if (auto i = v.get_if<int64_t>()) return static_cast<double>(*i);
    if (auto d = v.get_if<double>()) return std::isfinite(*d) ? std::optional<double>(*d) : std::nullopt;
    if (auto b = v.get_if<bool>()) return *b ? 1.0 : 0.0;
    return std::nullopt;
}

// Counts `amount` ticks (rounded up) `interval` ms apart, the first at once when asked,
// dropping key presses. The server is not read during a count.
void count_ticks(double amount, double interval, const char* tick_sound, bool first_at_once) {
    timer::timer intervaltimer;
    if (first_at_once) intervaltimer.set(static_cast<int64_t>(std::floor(interval)) + 1);
    for (int counted = 0; counted < amount;) {
        widgets::drop_pending_events();
        if (intervaltimer.elapsed() > interval) {
            intervaltimer.restart();
            if (tick_sound) play(tick_sound);
            ++counted;
            continue;
        }
        widgets::idle_pass();
    }
}

}  // namespace

void open_chest() {
    timer::timer waittimer;
    // The chest is taken whole now, and the flag cleared at once: a chest that the server
    // opens while this one runs sets it again and gets its own screen afterwards.
    const std::string kind = std::exchange(v::chest, std::string());
    const value::Dict rewards = v::chest_data;

    const char* layer = kind == "platinum"  ? "chest_layer_platinum.ogg"
                        : kind == "diamond" ? "chest_layer_diamond.ogg"
                                            : "chest_layer_normal.ogg";
    play(std::string("sounds\\\\") + layer);
    play("sounds\\\\chestopen.ogg");
    while (waittimer.elapsed() <= 3500) {
        platform::clock().sleep_ms(1);
        widgets::tick();
    }
    play("sounds\\\\chestopenwoosh.ogg");

    // A token reward has no count of its own: its list follows after the pace of the reward
    // before it, or a second when it comes first.
    double last_interval = 1000;
    for (const auto& [key_value, reward] : rewards.items) {
        const std::string key = text::str(key_value);
        const bool token = key == "team_token";
        const std::optional<double> value = amount_of(reward);
        if (token) {
            play("sounds\\\\tokenget.ogg");
            count_ticks(1, last_interval, nullptr, false);
        } else {
            // A value that is not a number counts as the smallest reward.
            const double amount = std::clamp(value.value_or(0) / 5.0, 1.0, 20.0);
            last_interval = 1000.0 / amount;
            count_ticks(amount, last_interval, "sounds\\\\skillpointget.ogg", true);
        }
        m.reset();
        m.pos = 0;
        m.enter_sound = "sounds\\chestclick.ogg";
        m.close_sound = "sounds\\chestclick.ogg";
        m.add_item(key);
        m.add_item(text::str(reward) + (token ? " tokens." : " skill points."));
        speak(key + "!");
        m.loop(key + "!", true);
    }
}

}  // namespace screens
