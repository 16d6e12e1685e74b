// The start menus' seam for playing a sound of the sound-learning menu: tests record the file
// names instead of playing them.
#pragma once

#include <functional>
#include <vector>
#include <string>

namespace menus {

// Plays sound_name ("sounds\x.ogg") once, outside the pool; unset, a sound of the sound
// package plays it, and it sounds until the next one starts or the menu is left.
using learn_sound_player = std::function<void(const std::string& sound_name)>;
learn_sound_player set_learn_sound_player(learn_sound_player player);

// The entries of the sound-learning menu: the spoken description and the file in "sounds".
struct learn_sound {
    const char* description;
    const char* file;
};
const std::vector<learn_sound>& learn_sounds();

}  // namespace menus
