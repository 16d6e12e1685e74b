#include "widgets/menu.h"

#include <algorithm>

#include "state/key_constants.h"
#include "state/text.h"
#include "state/v.h"
#include "widgets/letters.h"
#include "widgets/virtual_input.h"

namespace menu {

namespace kc = key_constants;

void speak(const std::string& text) {
    platform::speech().speak(v::vertaal_tekst(text, v::language), false);
}


std::string lower(const std::string& s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        size_t start = i;
        char32_t c = text::next_code_point(s, i);
        char32_t l = widgets::lower_letter(c);
        if (l == c)
            out.append(s, start, i - start);  // keeps damaged bytes as they were
        else
            text::append_utf8(out, l);
    }
    return out;
}

std::string key_character(const platform::Event& ev) {
    int k = ev.keycode;
    // The keypad's keys have key codes with the scancode bit set, yet its operators always type
    // their sign and its digits and point type theirs while Num Lock is on.
    constexpr int kp_divide = widgets::keycode::scancode_mask | 84, kp_period = widgets::keycode::scancode_mask | 99;
    constexpr uint16_t num_lock = 0x1000;  // KMOD_NUM
    if (k >= kp_divide && k <= kp_period && k != widgets::keycode::KP_ENTER) {
        static const char* const keypad = "/*-+\n1234567890.";
        const char c = keypad[k - kp_divide];
        const bool sign = k < widgets::keycode::KP_ENTER;
        return sign || (ev.mod & num_lock) ? std::string(1, c) : std::string();
    }
    // Other keys without a character have SDL key codes with the scancode bit set; below the
    // blank are the control keys (Return, Escape, Backspace, Tab); 127 is Delete.
    if (k < 32 || k == 127 || (k & widgets::keycode::scancode_mask) || k > 0x10FFFF) return "";
    std::string out;
    text::append_utf8(out, static_cast<char32_t>(k));
    return out;
}

Menu::Menu() { set_defaults(); }

void Menu::set_defaults() {
    preview.clear();
    frash = true;
    searched.clear();
    search.clear();
    cleansearchtimer = timer::timer();
    musictimer = timer::timer();
    close_sound.clear();
    edge_sound.clear();
    items.clear();
    subitems.clear();
    pos = -1;
    music.clear();
    click_sound.clear();
    open_sound.clear();
    enter_sound.clear();
}

void Menu::reset() { set_defaults(); }

void Menu::add_item(const std::string& what, const std::string& sub) {
    items.push_back(v::vertaal_tekst(what, v::language));
    subitems.push_back(sub.empty() ? what : sub);
}

void Menu::take_item(std::string&& what, std::string&& sub) {
    // English texts are shown as they stand: no translation, no copy.
    if (shown_as_given()) {
        if (sub.empty()) sub = what;
        items.push_back(std::move(what));
    } else {
        items.push_back(v::vertaal_tekst(what, v::language));
        if (sub.empty()) sub = std::move(what);
    }
    subitems.push_back(std::move(sub));
}

void Menu::make_room(size_t count) {
    for (auto* list : {&items, &subitems})
        if (list->capacity() - list->size() < count)
            list->reserve(std::max(list->size() + count, 2 * list->capacity()));
}

bool Menu::shown_as_given() { return v::language == "English"; }

std::string Menu::get_item() {
    if (pos < 0 || pos >= static_cast<int>(subitems.size())) return "";
    return subitems[pos];
}

void Menu::play_sound(const std::string& name) {
    if (name.empty()) return;
    widgets::play_ui_sound(name);
}

void online_menu::play_sound(const std::string& name) {
    if (name.empty()) return;
    // A name built from an item text that could end or split the packet is not sent.
    if (!widgets::safe_to_send(name)) return;
    widgets::send("player_sound " + v::name + " " + name + " 0");
}

std::optional<std::string> Menu::loop(const std::string& message, bool online) {
    if (online) {
        v::firing = false;
        widgets::send("stop_shooting");
    }
    search.clear();
    if (pos == -1) {
        speak(message);
        play_sound(open_sound);
        if (!music.empty())
            mus = widgets::start_menu_music(music, v::musicvolume);
        else
            mus = nullptr;
    }
    // Type-ahead takes the characters the keyboard layout gives ("!" for Shift+1).
    widgets::text_input_scope typing;
    for (;;) {
        widgets::refresh_modifier_flags();
        widgets::switch_pool_reverb_off();
        if (online) {
            auto r = widgets::tick();
            if (r && *r == 1) return std::nullopt;
        }
        if (cleansearchtimer.elapsed() > 300) {
            cleansearchtimer.restart();
            frash = true;
            search.clear();
        }
        widgets::music_volume_step(mus.get(), musictimer);
        // The whole batch is taken before any of it is handled: the text field of a search
        // waits for keys typed after it opened, and the batch's later keys stay the menu's.
        std::vector<platform::Event> batch;
        platform::Event ev;
        while (platform::events().poll(ev)) batch.push_back(ev);
        platform::BatchCuts cuts;
        for (size_t i = 0; i < batch.size(); ++i) {
            const auto& e = batch[i];
            if (e.type != platform::Event::Type::key_down) continue;
            cuts.before(e);
            // The text a key types follows its key-down (a key-up may come between).
            std::string typed;
            for (size_t j = i + 1; j < batch.size(); ++j) {
                if (batch[j].type == platform::Event::Type::key_up) continue;
                if (batch[j].type == platform::Event::Type::text_input) typed = batch[j].text;
                break;
            }
            std::optional<std::string> result;
            if (key_down(e, typed, online, result)) {
                if (result) return result;
                break;
            }
        }
        if (!online) widgets::idle_pass();
    }
}

bool Menu::key_down(const platform::Event& ev, const std::string& typed, bool online,
                    std::optional<std::string>& result) {
    const int key = ev.scancode;
    const int count = static_cast<int>(items.size());
    if (key == kc::K_f && search.empty() && v::ctrl) run_search(online);
    if (key == kc::K_SPACE && search.empty() && pos > -1 && pos < count && !preview.empty() &&
        pos < static_cast<int>(subitems.size())) {
        // The file is named after the item itself, not after its translation.
        std::string name = widgets::replace_all(preview, "%name", subitems[pos]);
        widgets::stop_all_ui_sounds();
        play_sound("sounds\\" + name);
    }
    if (key == kc::K_DOWN || key == kc::K_RIGHT) {
        if (pos <= count - 2) {
            ++pos;
            speak(items[pos]);
            play_sound(click_sound);
        } else {
            play_sound(edge_sound);
        }
        return false;
    }
    if (key == kc::K_HOME) {
        // An empty menu has nothing to jump to.
        if (count == 0) return false;
        pos = 0;
        speak(items[pos]);
        play_sound(click_sound);
        return false;
    }
    if (key == kc::K_END) {
        if (count == 0) return false;
        pos = count - 1;
        speak(items[pos]);
        play_sound(click_sound);
        return false;
    }
    if (key == kc::K_UP || key == kc::K_LEFT) {
        if (pos >= 1) {
            --pos;
            speak(items[pos]);
            play_sound(click_sound);
        } else {
            play_sound(edge_sound);
        }
        return false;
    }
    if (key == kc::K_RETURN && pos > -1 && pos < count) {
        play_sound(enter_sound);
        result = subitems[pos];
        return true;
    }
    if (key == kc::K_ESCAPE) {
        play_sound(close_sound);
        result = std::string();
        return true;
    }
    if (v::ctrl) return true;
    // Only a key that types nothing falls back to its key code (keypad keys, scripted keys).
    std::string ch = typed.empty() ? key_character(ev) : typed;
    if (ch.empty()) return true;
    if (ch == " " && search.empty()) return true;
    type_ahead(ch);
    return false;
}

void Menu::type_ahead(const std::string& ch) {
    cleansearchtimer.restart();
    search += ch;
    const std::u32string prefix = widgets::code_points(lower(search));
    const int count = static_cast<int>(items.size());
    auto candidate = [&](int i) {
        std::u32string item = widgets::code_points(lower(items[i]));
        return item.size() >= prefix.size() && item.compare(0, prefix.size(), prefix) == 0;
    };
    int found = -1;
    for (int i = 0; i < count && found < 0; ++i)
        if ((frash ? i > pos : i >= pos) && candidate(i)) found = i;
    if (found < 0) {
        for (int i = 0; i < count && found < 0; ++i) {
            bool same_as_focused = pos >= 0 && pos < count && items[i] == items[pos];
            if (candidate(i) && !same_as_focused) found = i;
        }
    }
    if (found >= 0 && found != pos) {
        pos = found;
        play_sound(click_sound);
        frash = false;
        speak(items[pos]);
    }
}

void Menu::run_search(bool online) {
    std::string answer = virtual_input::input("search for " + searched, online, searched);
    if (answer.empty()) return;
    searched = answer;
    const std::string needle = lower(answer);
    const int count = static_cast<int>(items.size());
    int found = -1;
    for (int i = pos + 1; i < count && found < 0; ++i)
        if (lower(items[i]).find(needle) != std::string::npos) found = i;
    for (int i = 0; i < count && found < 0; ++i)
        if (lower(items[i]).find(needle) != std::string::npos) found = i;
    if (found >= 0) {
        pos = found;
        speak(items[pos]);
    } else {
        speak("no results.");
    }
}

}  // namespace menu
