// The tabbed form: text items, check boxes and buttons that the player walks with Tab and
// Shift+Tab. Tab acts when it goes down, every other key when it is released.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace mega_menu {

// Set while a Shift key was found held and no release of it has reached a form since; they
// outlast a form, so the next form starts with what the last one left.
inline bool lshift = false;
inline bool rshift = false;
// lshift or rshift as they stood at the start of the current pass.
inline bool shift = false;

// Translates text into the player's language and speaks it.
void speak(const std::string& text);

class check_box {
public:
    explicit check_box(std::string text, int onoff = 0);
    std::string text;
    std::string sort;
    std::string name = "check_box";
    int onoff = 0;  // reads as on whenever it is not 0
    // "space" toggles the box; every key works out sort again.
    void update(const std::string& key);
    void refresh_sort();
};

// A line of text that the arrow keys read again.
class dlg {
public:
    explicit dlg(std::string text);
    std::string text;
    std::string sort = "dialog";
    std::string name = "dialog";
    void update(const std::string& key);
};

class button {
public:
    explicit button(std::string text);
    std::string text;
    std::string sort = "button";
    std::string name = "button";
    void update(const std::string&) {}
};

using item = std::variant<check_box, dlg, button>;

class mega_menu {
public:
    mega_menu() = default;
    int pos = 0;
    std::vector<item> items;

    void reset();
    // what: "check_box" (made off), "dlg" or "button"; any other kind adds nothing.
    void add_item(const std::string& what, const std::string& text = "");
    // Sets every check box labelled name; speaks and plays nothing.
    void change_check_box(const std::string& name, int value);
    // onoff of the first check box labelled name; -1 when there is none.
    int get_check_box(const std::string& name) const;
    // The pressed button's label, "" on Escape (and for a form without items), none when
    // running online and the per-frame tick says to close.
    std::optional<std::string> loop(const std::string& message = "", bool online = true);
};

}  // namespace mega_menu
