// The game's chat, buffer and menu keys, shared by every screen that offers them while online
// (the audio player, the match loop): staff chat and chat, moving between the message buffers
// and their messages, muting a buffer, the player and server menus, the settings form and the
// reply to a private message. They keep no state of their own: everything is the global state's.
#pragma once

#include <functional>
#include <string>

namespace game_keys {

// Carries out the key whose SDL scancode is given, when it is one of these keys and its
// condition holds; true when a key acted. Texts of the keys themselves (buffer announcements,
// mute texts, the chat refusal) go through speak, untranslated; the buffers speak their
// messages themselves. Shift is read from v::shift, never from the keyboard.
bool handle(int scancode, const std::function<void(const std::string&)>& speak);

}  // namespace game_keys
