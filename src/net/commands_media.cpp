// Media the server opens: the audio player.
#include "media/audio_player.h"
#include "net/commands.h"

namespace net::commands {

// Modal: the rest of the packet waits until the player closes.
void audio_player(const command& c) {
    widget_nesting nesting;
    if (!nesting.entered()) return;
    ::audio_player::audio_player("sounds\\" + c.word(1));
}

}  // namespace net::commands
