// Loading the map text that the server sends: the whole world is replaced by what its lines
// make, and the music it names starts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sound_pool/music.h"

namespace map {

// The music tracks the map text started; the next load stops them and empties the list.
inline std::vector<std::unique_ptr<music::music>> musics;

// Replaces the world with the one the text describes; keeps the text in v::mapdata. A line that
// cannot be read makes nothing and the next is read.
void load_map(const std::string& data = "");

// The same for a text that is no longer needed where it came from (a packet's): it is moved
// into v::mapdata and read there, rather than copied.
void load_map(std::string&& data);

// The web-link music player the load stops and starts. The program puts the real one in place
// when it starts (the world knows no media); unset, a map's web links stay silent. Tests record
// the calls.
struct url_music_player {
    void (*play)(const std::string& url, int start_volume);
    void (*stop)();
};
url_music_player& url_music_calls();

// Lines the last load refused because they went beyond what a map may hold.
inline size_t refused_lines = 0;

}  // namespace map
