// Answering the focused message of a chat or private-message buffer, and the feedback of a
// turn, shared by the lobby and the match loop.
#pragma once

#include <string>

#include "screens/program.h"
#include "widgets/ui.h"

namespace screens {

// Shift+Backspace: asks for an answer to the message at the cursor of the current buffer
// ("chats", "team_chats", "staff_chats" or "pm") and sends it to its author, quoting it whole.
void reply_to_focused_buffer_message();

// Speaks the compass word and plays the tick when facing is one of the eight directions.
void notify_direction(double facing);
// Sends the own player's turn sound, at most once in any 320 ms.
void play_turn_sound();
// play_turn_sound, then notify_direction.
void update_turn(double facing);

// Whom a reply to `message` of the buffer `buffer_name` goes to, and the command that carries
// it; `refusal` is what the player hears when the message cannot be answered (then command
// and target are empty).
struct reply_target {
    std::string command;
    std::string target;
    std::string refusal;
};
reply_target find_reply_target(const std::string& buffer_name, const std::string& message);

// A word taken from another player's text that may go into a command as one word.
using widgets::safe_word;

}  // namespace screens
