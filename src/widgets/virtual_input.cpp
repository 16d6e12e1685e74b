/*
 * Edits a line of text by ear: key presses and typed characters change the text and the caret, and
 * speech tells what was passed, typed or removed. input and calculation each run a blocking loop
 * around one virtual_input, calling its loop for a held Backspace and handle_events for the queue.
 * Return moves the text to submitedtext and Escape sets closing, which the prompt notices on its
 * next pass. The caret is held both as a character index and as a byte offset, so every edit must
 * keep cursor_, cursor_byte_ and length_ in step with text_.
 */
#include "widgets/virtual_input.h"

#include <algorithm>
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

// Looked up by the whole string. The entry for "" serves name_at_cursor when the caret is behind
// the last character.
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

// A letter key can arrive both as key_down and as text_input; update ignores the key press unless
// Ctrl is held, so the letter goes in once.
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

// The two settings are copied here, so a change to v::typing_sounds or v::speak_chars while the
// prompt is open does not reach it.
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
    // any_cased keeps digits and signs out, which have no capitals. With v::speak_cap at 1, "A"
    // becomes "capital A", while "5" is spoken as itself.
    if (any_cased && all_capitals && v::speak_cap == 1) return "capital " + ch;
    auto it = character_names().find(ch);
    if (it != character_names().end()) return it->second;
    return ch;
}

namespace {

// Text made valid UTF-8 (what is not becomes U+FFFD), and its length in characters.
std::string valid_text(const std::string& s, int64_t& characters) {
    // set_text, paste and add_text all pass their text through here, because stepping by bytes and
    // counting characters agree only on valid UTF-8.
    if (text::valid_utf8(s)) {
        characters = static_cast<int64_t>(text::length(s));
        return s;
    }
    std::string out;
    characters = 0;
    for (size_t i = 0; i < s.size(); ++characters) text::append_utf8(out, text::next_code_point(s, i));
    return out;
}

}  // namespace

void virtual_input::set_text(const std::string& t) {
    text_ = valid_text(t, length_);
    cursor_ = length_;
    cursor_byte_ = text_.size();
}

void virtual_input::set_cursor(int64_t at) {
    cursor_ = std::clamp<int64_t>(at, 0, length_);
    cursor_byte_ = 0;
    // Byte offsets follow from the characters before them, so the walk starts at the front. In
    // "aéb" position 2 is byte 3.
    for (int64_t i = 0; i < cursor_; ++i) cursor_byte_ = next_byte(cursor_byte_);
}

size_t virtual_input::next_byte(size_t b) const {
    if (b >= text_.size()) return text_.size();
    text::next_code_point(text_, b);
    return b;
}

// Steps back to the first byte of a character: continuation bytes have the top bits 10, which the
// mask 0xC0 turns into 0x80. In "aé", from byte 3, byte 2 is a continuation, so the answer is 1.
size_t virtual_input::previous_byte(size_t b) const {
    if (b == 0) return 0;
    --b;
    while (b > 0 && (static_cast<unsigned char>(text_[b]) & 0xC0) == 0x80) --b;
    return b;
}

std::string virtual_input::name_at_cursor() const {
    if (hidden) return "*";
    if (cursor_byte_ >= text_.size()) return translate("");
    return translate(text_.substr(cursor_byte_, next_byte(cursor_byte_) - cursor_byte_));
}

// In a hidden field a stretch of 5 characters is spoken as "5*", so its length is told but not its
// content. The characters argument matters only there.
std::string virtual_input::spoken_stretch(size_t from_byte, size_t to_byte, int64_t characters) const {
    if (hidden) return text::number(characters) + "*";
    return text_.substr(from_byte, to_byte - from_byte);
}

// piece must be valid UTF-8 and characters its exact count, as valid_text delivers them. Putting
// "é" into "ac" at caret 1 moves the caret to character 2 and byte 3, with a length of 3.
void virtual_input::insert_at_cursor(const std::string& piece, int64_t characters) {
    text_.insert(cursor_byte_, piece);
    cursor_byte_ += piece.size();
    cursor_ += characters;
    length_ += characters;
}

void virtual_input::play(const std::string& file) const {
    if (typing_sounds == 1) widgets::play_ui_sound("sounds\\" + file);
}

void virtual_input::cursormove(const std::string& direction) {
    if (direction == "l") {
        if (cursor_ > 0) {
            --cursor_;
            cursor_byte_ = previous_byte(cursor_byte_);
        }
    } else if (direction == "r") {
        if (cursor_ < length_) {
            ++cursor_;
            cursor_byte_ = next_byte(cursor_byte_);
        }
    }
    // Left at the start names the first character again; Right at the end says a blank.
    if (speak_chars != 1) return;
    // The caret has already moved, so the character now to its right is named: Left from the end
    // of "abc" says "c".
    speak(cursor_ >= length_ ? " " : name_at_cursor());
}

void virtual_input::update(const platform::Event& keyrec) {
    const int key = keyrec.scancode;
    // Ctrl divides the keys into two sets; while it is held, Escape, Return, Home, End and Tab do
    // nothing here.
    if (!widgets::ctrl_held()) {
        if (key == kc::K_ESCAPE) {
            closing = true;
            submitedtext.clear();
            speak("canceled");
        } else if (key == kc::K_HOME) {
            if (text_.empty()) return;
            cursor_ = 0;
            cursor_byte_ = 0;
            if (speak_chars == 1) speak(name_at_cursor());
        } else if (key == kc::K_END) {
            if (text_.empty()) return;
            cursor_ = length_;
            cursor_byte_ = text_.size();
            if (speak_chars == 1) speak(" ");
        } else if (key == kc::K_UP || key == kc::K_DOWN) {
            speak(spoken_stretch(0, text_.size(), length_));
        } else if (key == kc::K_RETURN) {
            // submitedtext is what the prompt's loop watches. Return in an empty field leaves it
            // empty, so the prompt stays open.
            submitedtext = text_;
            text_.clear();
            cursor_ = length_ = 0;
            cursor_byte_ = 0;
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
        // The word moves rely on these guards: word_right needs a character at the caret, and
        // word_left one before it, or their first step would leave the text.
        if (cursor_ < length_) word_right();
    } else if (key == kc::K_LEFT) {
        if (cursor_ > 0) word_left();
    } else if (key == kc::K_v) {
        paste();
    } else if (key == kc::K_c) {
        copy(false);
    } else if (key == kc::K_x) {
        copy(true);
    }
}

// The word moves walk only the characters they pass over.
void virtual_input::word_right() {
    // In "one two" from caret 0 the first loop stops at the blank at 3, the second moves on to 4,
    // and "two" is spoken with the caret on its first letter.
    const int64_t last = length_ - 1;
    int64_t c = cursor_;
    size_t b = cursor_byte_;
    for (;;) {
        // No blank lies ahead, so the caret goes to the last character and cursormove takes it one
        // further, to the end of the text, with its usual speech.
        if (c >= last) {
            cursor_ = last;
            cursor_byte_ = previous_byte(text_.size());
            cursormove("r");
            return;
        }
        ++c;
        b = next_byte(b);
        // Comparing one byte is enough, as no byte of a multi-byte UTF-8 character equals a blank.
        if (text_[b] == ' ') break;
    }
    while (c < last && text_[b] == ' ') {
        ++c;
        b = next_byte(b);
    }
    // The word, with the blank after it.
    int64_t e = c;
    size_t eb = b;
    for (;;) {
        // Taken before the step, so the character that ends the stretch is still included: in "one
        // two three" the word at 4 is spoken as "two ", 4 characters.
        const bool noted = e >= last || text_[eb] == ' ';
        ++e;
        eb = next_byte(eb);
        if (noted) break;
    }
    cursor_ = c;
    cursor_byte_ = b;
    speak(spoken_stretch(b, eb, e - c));
}

void virtual_input::word_left() {
    int64_t c = cursor_;
    size_t b = cursor_byte_;
    // Lets the walk pass the blanks directly left of the caret. In "one two" from 7 it stops at
    // the blank at 3 and says "two", with the caret at 4; from there the blank is passed and "one
    // " is spoken from 0.
    bool word_after = false;  // a character other than a blank between c and the caret
    for (;;) {
        --c;
        b = previous_byte(b);
        const bool blank = text_[b] == ' ';
        if (blank && word_after) {
            const size_t start = next_byte(b);
            // Spoken before the caret moves, because the old caret marks the end of the stretch.
            speak(spoken_stretch(start, cursor_byte_, cursor_ - (c + 1)));
            cursor_ = c + 1;
            cursor_byte_ = start;
            return;
        }
        if (!blank) word_after = true;
        // Tested after the blank check, so the first word, with no blank before it, is still
        // spoken and the walk cannot go below 0.
        if (c == 0) {
            speak(spoken_stretch(0, cursor_byte_, cursor_));
            cursor_ = 0;
            cursor_byte_ = 0;
            return;
        }
    }
}

void virtual_input::paste() {
    int64_t characters = 0;
    const std::string clip = valid_text(platform::clipboard().get_text(), characters);
    // The clip goes in at the caret and the existing text stays. Packet separators in it are not
    // looked for here but when the prompt returns its answer.
    insert_at_cursor(clip, characters);
    speak("text pasted");
    play("typepaste.ogg");
}

void virtual_input::copy(bool cut) {
    if (hidden) {
        // A password never leaves the field: not to the clipboard, not into speech.
        speak(cut ? "cutting is not available in a password field." : "copying is not available in a password field.");
        return;
    }
    // There is no selection: copy and cut take the whole text, wherever the caret stands.
    platform::clipboard().set_text(text_);
    speak(text_ + (cut ? " cut to clipboard." : " copied to clipboard."));
    if (cut) {
        text_.clear();
        cursor_ = length_ = 0;
        cursor_byte_ = 0;
    }
}

void virtual_input::add_text(const platform::Event& keyrec) {
    const std::string& typed = keyrec.text;
    if (typed.empty()) return;
    // One character that is not numeric refuses the whole event: "1a" adds nothing, not even the
    // 1.
    if (numeric)
        for (char32_t c : widgets::code_points(typed))
            if (!widgets::is_numeric(c)) return;
    int64_t characters = 0;
    const std::string piece = valid_text(typed, characters);
    insert_at_cursor(piece, characters);
    if (typed == " ") {
        play("typespace.ogg");
        if (speak_chars == 1) speak(hidden ? "*" : "space");
    } else {
        play("typechar.ogg");
        if (speak_chars == 1) speak(hidden ? "*" : translate(typed));
    }
}

void virtual_input::loop() {
    // actiontime is the wait in ms before the next removal. A removal sets it to 120, so a held
    // Backspace goes on at about that pace; once 300 ms pass without one it returns to 300. A
    // press after such a pause therefore acts at once.
    if (actiontime != 300 && actiontimer.elapsed() > 300) actiontime = 300;
    if (platform::events().key_held(widgets::keycode::BACKSPACE) && actiontimer.elapsed() > actiontime) {
        actiontimer.restart();
        actiontime = 120;
        if (cursor_ > 0) {
            --cursor_;
            const size_t start = previous_byte(cursor_byte_);
            play("typebackspace.ogg");
            // The character is named as it goes.
            cursor_byte_ = start;
            speak(name_at_cursor());
            // The erase comes after the speech, which still needs the character in text_.
            // next_byte measures it so that all its bytes go, 2 for "é".
            text_.erase(start, next_byte(start) - start);
            --length_;
        }
    }
}

std::string input(const std::string& message, bool online, const std::string& text, bool hidden, bool numeric) {
    // Lives until the function returns, so each way out gives up its use of text input.
    TextInputSession session;
    stop_shooting_if_firing();
    virtual_input field(message);
    if (!text.empty()) field.set_text(text);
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
        // Read before handle_events, so the pass that notices Return or Escape still empties the
        // queue before the loop ends.
        const bool last = !field.submitedtext.empty() || field.closing;
        handle_events(field);
        if (last) break;
        if (!online) widgets::idle_pass();
    }
    if (field.closing) return "";
    // Counted in characters, not bytes: exactly 10000 is accepted, also when accented letters take
    // two bytes each.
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
    // Starts before the question is spoken, so the time taken by that call counts towards the 4000
    // ms.
    timer::timer stopwatch;
    // Only the spoken question is rewritten: "12 - 5" is read as "12 minus 5". The signs are
    // replaced wherever they stand, also a hyphen inside a word.
    std::string question = widgets::replace_all(message, "+", "plus");
    question = widgets::replace_all(question, "-", "minus");
    question = widgets::replace_all(question, "*", "times");
    question = widgets::replace_all(question, "/", "divided by");
    stop_shooting_if_firing();
    virtual_input field(question);
    field.numeric = true;
    for (;;) {
        // The tick runs on every pass here, without an online switch, and the loop has no
        // idle_pass of its own.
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
