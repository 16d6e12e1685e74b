// The spoken message dialog: speaks a text, optionally framed by an opening and a closing
// sound, and holds its caller until Return, keypad Enter or Escape. It runs no per-frame tick.
#pragma once

#include <string>

namespace dlg {

// Translates text into the player's language and speaks it.
void speak(const std::string& text);

// The arrow keys speak message again; keys are told apart by key code.
void dlg(const std::string& message, bool playsounds = true);

}  // namespace dlg
