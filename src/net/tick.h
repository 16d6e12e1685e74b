// The per-frame tick's pieces: jumping and falling, the timed sound wait, distances.
#pragma once

#include <string>

#include "state/value.h"

namespace net {

// One step of jumping and falling (called by the tick on every pass; its own timers pace it).
void fallloop();

// Plays sound stationary, then waits time ms, dropping window events and (online) running
// the per-frame tick on every pass.
void play_sound_dlg(const std::string& sound, int64_t time, bool online = true);

double get_3d_distance(double x1, double y1, double z1, double x2, double y2, double z2);

// "move_player <name> <x> <y> <z>" at the player's position now.
std::string move_player_command();

}  // namespace net
