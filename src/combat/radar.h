// The radar probe: from the player's position a probe walks one unit a step for 29 steps and
// sounds the first wall it reaches (with the wall's own sound at twice its rate) and, on a level
// walk, the first place without floor.
#pragma once

#include <memory>
#include <vector>

namespace radar {

class radar {
public:
    int updown = 0;  // 0 level along facing, 1 rising, -1 sinking; else it stays put
    int air = 0;     // 1 once the gap sound was heard
    int dist = 0;    // steps walked without a wall
    double x = 0, y = 0, z = 0;
    double facing = 0;

    radar(double x, double y, double z, double facing, int updown);
};

// Probes not yet walked to their end, oldest first: empty whenever no walk runs.
inline std::vector<std::unique_ptr<radar>> radars;

// Makes a probe and walks it at once; returns when its sounds have started.
void spawn_radar(double x, double y, double z, double facing, int updown);
// Walks the oldest probe to its end and takes it out of the list, on every path.
void radarloop();
// Takes the probe itself (not an equal one) out of the list; nothing when it is not there.
void remove_radar(const radar* r);

}  // namespace radar
