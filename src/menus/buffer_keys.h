// The game's buffer, chat and menu keys, one table for every screen that offers them (the lobby,
// the match loop and the audio player while online): staff chat, team chat and chat, moving
// between the message buffers and through their messages, muting a buffer, the player and
// server menus, the settings form, the answer to the last private message, and the question
// about the sender of a chat message. They keep no state of their own: everything is the global
// state's, so what is chosen on one screen stays chosen on the next.
#pragma once

#include <functional>
#include <string>

namespace buffer_keys {

// How a screen speaks and asks. The keys' own texts (buffer announcements, mute texts, the chat
// refusal, the sender question's refusals) go through speak: the screens translate them, the
// audio player speaks them untranslated. The buffers speak their messages themselves,
// translated. ask is the screen's one-line text prompt, run online; "" for no answer.
struct voice {
    std::function<void(const std::string&)> speak;
    std::function<std::string(const std::string&)> ask;
};

// The rows a screen offers beyond the common ones.
struct offer {
    bool team_chat = true;  // y asks for team chat (the lobby and the match; not the audio player)
};

// Carries out the key whose SDL scancode is given when one of the rows holds for it (Shift is
// v::shift, never the keyboard); true when a row acted. A key whose rows all fail (the first
// buffer's [ without Shift) does nothing and gives false, as does every key of no row.
bool handle(int scancode, const voice& say, offer rows = {});

// "<name>: <n> items", or "<name>: muted. <n> items", of the current buffer; "" without one.
std::string buffer_summary();
// [ (forward false) and ] (forward true): one buffer back or on, without wrapping, speaking the
// summary; with to_edge the first or the last buffer, speaking the summary even when already
// there.
void step_buffer(bool forward, bool to_edge, const voice& say);
// Mutes or unmutes the current buffer ("all" and "important" never).
void toggle_mute(const voice& say);
// Asks for a chat message and sends it when a chat token is left.
void chat(const voice& say);
// Asks for an answer to the last private message and sends it.
void reply_to_last_private_message(const voice& say);
// Backspace without Shift: asks the server about the author of the focused message of the
// "chats" buffer.
void sender_information(const voice& say);

}  // namespace buffer_keys
