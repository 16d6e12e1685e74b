// The per-frame tick's pieces: jumping and falling, the timed sound wait, distances.
#pragma once

#include <string>

#include "state/timer.h"
#include "state/value.h"

namespace net {

// Paces the speed check (one "speedhackcheck" a second).
inline timer::timer speedhacktimer;
// Gate of the jump-and-fall step: runs once it shows 50 ms (never restarted).
inline timer::timer fallchecktimer;

// A skill of v::skill_data as the tick reads it: a missing entry, or a missing or unreadable
// field, reads as inactive at level 0.
struct skill_state {
    bool active = false;       // "active" holds any true value (a non-zero number, a text...)
    bool active_true = false;  // "active" equals true: the boolean true, or a number equal to 1
    double level = 0;
};
skill_state skill(const std::string& name);

// One step of jumping and falling (called by the tick on every pass; its own timers pace it).
void fallloop();

// Plays sound stationary, then waits time ms, dropping window events and (online) running
// the per-frame tick on every pass.
void play_sound_dlg(const std::string& sound, int64_t time, bool online = true);

double get_3d_distance(double x1, double y1, double z1, double x2, double y2, double z2);

// "move_player <name> <x> <y> <z>" at the player's position now.
std::string move_player_command();

}  // namespace net
