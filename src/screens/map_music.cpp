/*
 * Stops each non-null track in map::musics; the list keeps its entries.
 */
#include "screens/services.h"

#include "sound_pool/music.h"
#include "world/loading.h"

namespace screens {

void stop_map_musics() {
    for (auto& track : map::musics)
        if (track) track->stop();
}

}  // namespace screens
