// What the player does with the message buffers and the chat from a screen's keys: step
// between buffers, mute one, chat, reply to the last private message and ask about the sender
// of a chat message.
#pragma once

#include <functional>
#include <string>

#include "screens/program.h"

namespace screens {

// Where the buffer actions speak: the screens' own voice by default; the audio player speaks
// its texts untranslated.
using voice = std::function<void(const std::string&)>;

// "<name>: <n> items", or "<name>: muted. <n> items", of the current buffer.
std::string buffer_summary();
// [ (forward false) and ] (forward true): one buffer back or on, without wrapping, speaking the
// summary; with to_edge the first or the last buffer, speaking the summary even when already
// there.
void step_buffer(bool forward, bool to_edge, const voice& say = speak);
// Mutes or unmutes the current buffer ("all" and "important" never).
void toggle_mute(const voice& say = speak);
// Asks for a chat message and sends it when a chat token is left.
void chat();
// Asks for a reply to the last private message and sends it.
void reply_to_last_private_message();
// Asks the server about the author of the focused message of the "chats" buffer.
void sender_information();

}  // namespace screens
