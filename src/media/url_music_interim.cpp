// Placeholder until web-link music is built: links are not played.
#include "media/url_music.h"

namespace url_music {
namespace {
int volume = -15;
}

void play(const std::string&, int start_volume) { volume = start_volume; }
void stop() {}
bool is_active() { return false; }
int change_volume(int) { return volume; }

}  // namespace url_music
