// A single-line text field edited by ear, and the two prompts built on it: input, which asks
// for a text, and calculation, which gives the player 4000 ms for a numeric answer. Characters
// come from text-input events, keys from key-down events, Backspace and Ctrl from the keyboard
// state; every text is spoken at once, cutting off what was being said.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "state/timer.h"

namespace virtual_input {

// Translates text into the player's language and speaks it, interrupting speech under way.
void speak(const std::string& text);

class virtual_input {
public:
    // Makes the field and speaks label.
    explicit virtual_input(std::string label);

    std::string label;
    // The text being edited (valid UTF-8: what is not becomes U+FFFD as it comes in).
    const std::string& text() const { return text_; }
    // Puts in a text, with the caret after its last character.
    void set_text(const std::string& t);
    // The caret, in characters: 0 .. length().
    int64_t cursor() const { return cursor_; }
    // Moves the caret to a character, kept within 0 .. length().
    void set_cursor(int64_t at);
    // The text's length in characters, kept as the text changes: a key costs the same time
    // whatever the field holds.
    int64_t length() const { return length_; }
    // Never speaks its characters (password fields), and never hands its text to the clipboard.
    bool hidden = false;
    // Typed text is taken only when every character is numeric.
    bool numeric = false;
    // The text handed in with Return; "" until then.
    std::string submitedtext;
    bool closing = false;
    int typing_sounds;
    int speak_chars;
    // Time since the last Backspace step, and the current Backspace interval (300 or 120 ms).
    timer::timer actiontimer;
    int64_t actiontime = 300;

    // The spoken name of a character or text.
    std::string translate(const std::string& ch) const;
    // "l" or "r": moves the caret one character and speaks what it lands on.
    void cursormove(const std::string& direction);
    // Once per pass: the held Backspace.
    void loop();
    // One key-down event.
    void update(const platform::Event& keyrec);
    // One text-input event, of one or more characters.
    void add_text(const platform::Event& keyrec);

private:
    // The name of the character at the caret (that of "" at the end).
    std::string name_at_cursor() const;
    // A stretch of the text as spoken: the characters, or their number and "*" when hidden.
    std::string spoken_stretch(size_t from_byte, size_t to_byte, int64_t characters) const;
    // Inserts valid UTF-8 of the given length at the caret, and moves the caret after it.
    void insert_at_cursor(const std::string& piece, int64_t characters);
    // Byte offsets of the character after and before the one at byte b.
    size_t next_byte(size_t b) const;
    size_t previous_byte(size_t b) const;
    void play(const std::string& file) const;
    void word_right();
    void word_left();
    void paste();
    void copy(bool cut);

    std::string text_;
    int64_t cursor_ = 0;
    size_t cursor_byte_ = 0;  // the caret as a byte offset in text_
    int64_t length_ = 0;
};

// Asks for a text. The field's text on Return; "" on Escape, when the text is longer than
// 10000 characters or holds a packet separator (each with its spoken message), and when running
// online and the per-frame tick says to close (v::dieing is then set).
std::string input(const std::string& message = "", bool online = true, const std::string& text = "",
                  bool hidden = false, bool numeric = false);

// Speaks an arithmetic question and returns the typed answer, or "" after 4000 ms ("time is
// over"), on Escape, for a text holding a packet separator, or when the tick says to close.
std::string calculation(const std::string& message = "");

}  // namespace virtual_input
