// Placeholder until map loading keeps the tracks that a map text starts: no map plays music
// yet, so there is nothing to stop.
#include "screens/services.h"

namespace screens {

void stop_map_musics() {}

}  // namespace screens
