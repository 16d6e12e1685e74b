#include "widgets/virtual_input.h"

#include <map>
#include <utility>

#include "state/key_constants.h"
#include "state/text.h"
#include "state/v.h"
#include "widgets/letters.h"
#include "widgets/ui.h"

namespace virtual_input {

namespace kc = key_constants;

void speak(const std::string& text) {
    platform::speech().speak(v::vertaal_tekst(text, v::language), true);
}

namespace {

const std::map<std::string, std::string>& character_names() {
    static const std::map<std::string, std::string> names = {
        {"%", "percent"},       {",", "comma"},          {" ", "space"},         {".", "dot"},
        {"!", "exclamation mark"}, {"@", "at"},          {"#", "hashtag"},       {"$", "dollar"},
        {"^", "caret"},         {"&", "and"},            {"'", "appostrophe"},   {"\"", "quotation mark"},
        {")", "right paren"},   {"(", "left paren"},     {"]", "right bracket"}, {"[", "left bracket"},
        {"{", "left brace"},    {"}", "right brace"},    {"+", "plus"},          {"-", "minus"},
        {"=", "equals"},        {"/", "slash"},          {"<", "less"},          {">", "greater"},
        {"?", "question mark"}, {"`", "accent graf"},    {"_", "underscore"},    {"\\", "backslash"},
        {"|", "bar"},           {"", "empty"},           {":", "colon"},         {";", "semi"},
    };
    return names;
}

// Text input is on while at least one prompt or menu runs (see widgets::text_input_scope).
using TextInputSession = widgets::text_input_scope;

bool holds_separator(const std::string& s) { return !widgets::safe_to_send(s); }

void stop_shooting_if_firing() {
    if (v::firing) {
        v::firing = false;
        widgets::send("stop_shooting");
    }
}

void handle_events(virtual_input& field) {
    platform::Event ev;
    while (platform::events().poll(ev)) {
        if (ev.type == platform::Event::Type::text_input)
            field.add_text(ev);
        else if (ev.type == platform::Event::Type::key_down)
            field.update(ev);
    }
}

}  // namespace

virtual_input::virtual_input(std::string label_)
    : label(std::move(label_)), typing_sounds(v::typing_sounds), speak_chars(v::speak_chars) {
    speak(label);
}

std::string virtual_input::translate(const std::string& ch) const {
    const std::u32string cps = widgets::code_points(ch);
    bool any_cased = false, all_capitals = true;
    for (char32_t c : cps) {
        if (!widgets::is_cased(c)) continue;
        any_cased = true;
        if (!widgets::is_capital(c)) all_capitals = false;
    }
    if (any_cased && all_capitals && v::speak_cap == 1) return "capital " + ch;
    auto it = character_names().find(ch);
    if (it != character_names().end()) return it->second;
    return ch;
}

std::string virtual_input::name_at(int64_t index) const {
    if (hidden) return "*";
    const std::u32string t = widgets::code_points(text);
    if (index < 0 || index >= static_cast<int64_t>(t.size())) return translate("");
    return translate(widgets::utf8(t.substr(index, 1)));
}

std::string virtual_input::spoken_stretch(const std::u32string& stretch) const {
    if (hidden) return text::number(static_cast<int64_t>(stretch.size())) + "*";
    return widgets::utf8(stretch);
}

void virtual_input::play(const std::string& file) const {
    if (typing_sounds == 1) widgets::play_ui_sound("sounds\\" + file);
}

void virtual_input::cursormove(const std::string& direction) {
    const int64_t n = static_cast<int64_t>(text::length(text));
    if (direction == "l") {
        if (!text.empty()) --cursor;
    } else if (direction == "r") {
        ++cursor;
    }
    if (cursor >= n) {
        cursor = n;
        if (speak_chars == 1) speak(" ");
    } else {
        if (cursor < 0) cursor = 0;
        if (speak_chars == 1) speak(name_at(cursor));
    }
}

void virtual_input::update(const platform::Event& keyrec) {
    const int key = keyrec.scancode;
    const int64_t n = static_cast<int64_t>(text::length(text));
    if (!widgets::ctrl_held()) {
        if (key == kc::K_ESCAPE) {
            closing = true;
            submitedtext.clear();
            speak("canceled");
        } else if (key == kc::K_HOME) {
            if (text.empty()) return;
            cursor = 0;
            if (speak_chars == 1) speak(name_at(cursor));
        } else if (key == kc::K_END) {
            if (text.empty()) return;
            cursor = n - 1;
            cursormove("r");
        } else if (key == kc::K_UP || key == kc::K_DOWN) {
            speak(spoken_stretch(widgets::code_points(text)));
        } else if (key == kc::K_RETURN) {
            submitedtext = text;
            text.clear();
            cursor = 0;
            play("typeenter.ogg");
        } else if (key == kc::K_LEFT) {
            cursormove("l");
        } else if (key == kc::K_RIGHT) {
            cursormove("r");
        } else if (key == kc::K_TAB) {
            speak(label);
        }
        return;
    }
    if (key == kc::K_RIGHT) {
        if (cursor < n) word_right();
    } else if (key == kc::K_LEFT) {
        if (cursor > 0) word_left();
    } else if (key == kc::K_v) {
        paste();
    } else if (key == kc::K_c) {
        copy(false);
    } else if (key == kc::K_x) {
        copy(true);
    }
}

void virtual_input::word_right() {
    const std::u32string t = widgets::code_points(text);
    const int64_t n = static_cast<int64_t>(t.size());
    for (;;) {
        if (cursor >= n - 1) {
            cursor = n - 1;
            cursormove("r");
            return;
        }
        ++cursor;
        if (t[cursor] == U' ') break;
    }
    while (cursor < n - 1 && t[cursor] == U' ') ++cursor;
    int64_t e = cursor;
    for (;;) {
        bool noted = e >= n - 1;
        if (!noted && t[e] == U' ') {
            for (int64_t i = cursor; i < e && !noted; ++i) noted = t[i] != U' ';
        }
        ++e;
        if (noted) break;
    }
    speak(spoken_stretch(t.substr(cursor, e - cursor)));
}

void virtual_input::word_left() {
    const std::u32string t = widgets::code_points(text);
    int64_t c = cursor;
    for (;;) {
        --c;
        bool word_before = false;
        if (t[c] == U' ')
            for (int64_t i = c; i < cursor && !word_before; ++i) word_before = t[i] != U' ';
        if (word_before) {
            ++c;
            speak(spoken_stretch(t.substr(c, cursor - c)));
            cursor = c;
            return;
        }
        if (c == 0) {
            speak(spoken_stretch(t.substr(0, cursor)));
            cursor = 0;
            return;
        }
    }
}

void virtual_input::paste() {
    const std::u32string clip = widgets::code_points(platform::clipboard().get_text());
    std::u32string t = widgets::code_points(text);
    t.insert(static_cast<size_t>(cursor), clip);
    text = widgets::utf8(t);
    cursor += static_cast<int64_t>(clip.size());
    speak("text pasted");
    play("typepaste.ogg");
}

void virtual_input::copy(bool cut) {
    if (hidden) {
        // A password never leaves the field: not to the clipboard, not into speech.
        speak(cut ? "cutting is not available in a password field." : "copying is not available in a password field.");
        return;
    }
    platform::clipboard().set_text(text);
    speak(text + (cut ? " cut to clipboard." : " copied to clipboard."));
    if (cut) {
        text.clear();
        cursor = 0;
    }
}

void virtual_input::add_text(const platform::Event& keyrec) {
    const std::string& typed = keyrec.text;
    if (typed.empty()) return;
    const std::u32string cps = widgets::code_points(typed);
    if (numeric)
        for (char32_t c : cps)
            if (!widgets::is_numeric(c)) return;
    std::u32string t = widgets::code_points(text);
    t.insert(static_cast<size_t>(cursor), cps);
    text = widgets::utf8(t);
    if (typed == " ") {
        play("typespace.ogg");
        if (speak_chars == 1) speak(hidden ? "*" : "space");
    } else {
        play("typechar.ogg");
        if (speak_chars == 1) speak(hidden ? "*" : translate(typed));
    }
    cursor += static_cast<int64_t>(cps.size());
}

void virtual_input::loop() {
    if (actiontime != 300 && actiontimer.elapsed() > 300) actiontime = 300;
    if (platform::events().key_held(widgets::keycode::BACKSPACE) && actiontimer.elapsed() > actiontime) {
        actiontimer.restart();
        actiontime = 120;
        if (cursor > 0) {
            --cursor;
            play("typebackspace.ogg");
            speak(name_at(cursor));
            std::u32string t = widgets::code_points(text);
            t.erase(static_cast<size_t>(cursor), 1);
            text = widgets::utf8(t);
        }
    }
}

std::string input(const std::string& message, bool online, const std::string& text, bool hidden, bool numeric) {
    TextInputSession session;
    stop_shooting_if_firing();
    virtual_input field(message);
    if (!text.empty()) {
        field.text = text;
        field.cursor = static_cast<int64_t>(text::length(text));
    }
    field.hidden = hidden;
    field.numeric = numeric;
    for (;;) {
        if (online) {
            auto r = widgets::tick();
            if (r && *r == 1) {
                v::dieing = true;
                return "";
            }
        }
        field.loop();
        const bool last = !field.submitedtext.empty() || field.closing;
        handle_events(field);
        if (last) break;
        if (!online) widgets::idle_pass();
    }
    if (field.closing) return "";
    if (text::length(field.submitedtext) > 10000) {
        speak("input is to long");
        return "";
    }
    if (holds_separator(field.submitedtext)) {
        speak("There are 1 or more forbidden charactars in your tekst.");
        return "";
    }
    return field.submitedtext;
}

std::string calculation(const std::string& message) {
    TextInputSession session;
    timer::timer stopwatch;
    std::string question = widgets::replace_all(message, "+", "plus");
    question = widgets::replace_all(question, "-", "minus");
    question = widgets::replace_all(question, "*", "times");
    question = widgets::replace_all(question, "/", "divided by");
    stop_shooting_if_firing();
    virtual_input field(question);
    field.numeric = true;
    for (;;) {
        auto r = widgets::tick();
        if (r && *r == 1) {
            v::dieing = true;
            return "";
        }
        if (stopwatch.elapsed() > 4000) {
            speak("time is over");
            return "";
        }
        const bool last = !field.submitedtext.empty() || field.closing;
        field.loop();
        handle_events(field);
        if (last) break;
    }
    if (field.closing) return "";
    if (holds_separator(field.submitedtext)) {
        speak("There are 1 or more forbidden charactars in your tekst.");
        return "";
    }
    return field.submitedtext;
}

}  // namespace virtual_input
