// Background music from one web link that the map text names. One player for the whole
// process.
#pragma once

#include <string>

namespace url_music {

// Stops the current link's music, then plays `url` (trimmed; nothing when empty) at
// start_volume dB. Returns once the stream has started or failed; failures are shown in the
// message dialog ("url music error: ...").
void play(const std::string& url, int start_volume = -15);
// Stops and frees the current stream and forgets its link and downloaded file.
void stop();
// True while a web-link stream is current.
bool is_active();
// Steps the volume by whole dB within -100..0 and returns it; unchanged without a stream.
int change_volume(int step);

}  // namespace url_music
