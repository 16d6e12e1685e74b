// The radar: an echo probe sent every v.radartime ms in the chosen direction while it is on.
#include <string>
#include <utility>

#include "combat/radar.h"
#include "media/url_music.h"
#include "screens/match_extras.h"
#include "screens/match_parts.h"
#include "screens/program.h"
#include "state/v.h"

namespace screens {

namespace {

// Built on first use and handed out by reference, so set_radar_probe can swap the stored function
// and the next pass calls the new one.
RadarProbe& probe_hook() {
    static RadarProbe probe = [](double x, double y, double z, double facing, int updown) {
        radar::spawn_radar(x, y, z, facing, updown);
    };
    return probe;
}

LinkMusic& link_music() {
    static LinkMusic music{[] { return url_music::is_active(); }, [](int step) { return url_music::change_volume(step); }};
    return music;
}

const char* const radar_words[] = {"", "radar forward", "radar right", "radar backward",
                                   "radar left", "radar upward", "radar downward"};

}  // namespace

RadarProbe set_radar_probe(RadarProbe probe) { return std::exchange(probe_hook(), std::move(probe)); }
LinkMusic set_link_music(LinkMusic music) { return std::exchange(link_music(), std::move(music)); }

void match_radar_pass() {
    if (radardir < 1 || radardir > 6) return;
    // radar_key leaves this stopwatch running, so a radar switched on after a pause longer than
    // v::radartime sends its first probe on the next pass.
    if (radartimer.elapsed() <= v::radartime) return;
    radartimer.restart();
    if (!probe_hook()) return;
    // The facing is given as the plain sum; the probe takes its sine and cosine.
    static const int turn[] = {0, 0, 90, 180, 270, 0, 0};
    // Indexed by radardir like turn: 5 and 6 keep the player's facing and differ only here. Left
    // at facing 350 gives 350 + 270 = 620; the sum is not wrapped.
    static const int updown[] = {0, 0, 0, 0, 0, 1, -1};
    probe_hook()(v::x.real(), v::y.real(), v::z.real(), static_cast<double>(v::facing + turn[radardir]),
                 updown[radardir]);
}

void radar_key(int dir) {
    if ((dir == 5 || dir == 6) && link_music().is_active && link_music().is_active()) {
        const int volume = link_music().change_volume ? link_music().change_volume(dir == 5 ? 1 : -1) : 0;
        speak("url music volume " + std::to_string(volume));
        return;
    }
    // dir must be 1 to 6, as it indexes radar_words and is stored for the next pass. Pressing 2
    // while 3 is on switches straight to 2.
    if (radardir == dir) {
        radardir = 0;
        speak("radar disabled");
    } else {
        radardir = dir;
        speak(radar_words[dir]);
    }
}

void match_extras_pass() {
    match_radar_pass();
    match_tracking_pass();
}

}  // namespace screens
