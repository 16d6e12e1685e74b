// The services that the lower folders ask of the ones above them, put in place once: the world,
// the pool, the media and the combat code know nothing of the folders above them.
#include "combat/weapon_menu.h"
#include "media/url_music.h"
#include "menus/menus.h"
#include "screens/program.h"
#include "screens/speech_sound.h"
#include "world/loading.h"

namespace screens {

void connect_layers() {
    // A map's web-link music: the load stops the player and starts each link it names.
    map::url_music_calls() = {[](const std::string& url, int start_volume) { url_music::play(url, start_volume); },
                              [] { url_music::stop(); }};
    // The weapon menu's question before it removes a weapon: the game's yes/no menu, online.
    weaponmenu::set_question([](const std::string& text) { return menus::yesno(text); });
    // Speech without speech-dispatcher: espeak-ng's voice in the game's own sound.
    use_game_sound_for_speech();
}

}  // namespace screens
