// A spoken control for choosing a whole number between two bounds: Up and Down step by 1, by 10
// with Shift, by jumps x 10 with Shift and Ctrl; Return answers, Escape cancels, F1 explains.
#pragma once

#include <optional>
#include <string>

namespace slider {

// Translates text into the player's language and speaks it.
void speak(const std::string& text);

class slider {
public:
    slider(int min, int max, std::string text);

    int min;
    int max;
    std::string text;
    // true: the interface sounds go to the server as the own player's sounds.
    bool player_sound = false;
    // Prefix of the interface sounds' file names.
    std::string name;

    // word: "open", "click" or "enter".
    void play_sound(const std::string& word);
    // The chosen number on Return, -1 on Escape, none when running online and the per-frame
    // tick says to close.
    std::optional<int> run(bool online = false, int cursorpos = -1, int jumps = 10,
                           const std::string& value = "value");
};

}  // namespace slider
