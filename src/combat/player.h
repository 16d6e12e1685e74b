// Other players as positioned sound emitters, kept in v::players by name; the record under the
// player's own name (v::name) is the own emitter, heard without panning or the pitch drop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sound_pool/sound_pool.h"
#include "state/timer.h"

namespace player {

class player {
public:
    player(double x, double y, double z, std::string name);

    bool silenced = false;
    bool scope = false;
    std::string weapon;
    bool empty = true;
    int shooting = 0;
    bool tailing = false;
    timer::timer firetimer;
    double x = 0, y = 0, z = 0;
    std::string team;
    std::string name;
    std::vector<sound_pool::item_ptr> sounds;

    // New position; the playing sounds follow, finished ones are dropped.
    void move(double x, double y, double z);
    // Plays soundname at the player for the listener (v::lx, v::ly, v::lz), once or looping:
    // only when its ".bin" file exists and the listener is within 200 units.
    void add_sound(const std::string& soundname, bool looping = false, const std::string& name = "");
    void update_sounds();
    // Stops every sound of the emitter loaded from the file name `name`; their streams go back
    // to the engine at once.
    void stop_sound(const std::string& name);
    // Ends the emitter's looping sounds (a record that leaves the client takes them with it).
    void end_looping_sounds();

    // The most looping sounds one emitter holds: a new loop past them replaces the oldest.
    static constexpr size_t max_looping_sounds = 16;

private:
    void keep_loops_bounded(sound_pool::sound_pool& pool);
    // The engine's stop count and the number of sounds when every sound was last seen playing
    // (none paused): while both stay, no sound has ended, and add_sound need not look for ended
    // ones.
    uint64_t all_playing_stops_ = ~uint64_t(0);
    size_t all_playing_count_ = 0;
    void all_playing_at(uint64_t stops) {
        all_playing_stops_ = stops;
        all_playing_count_ = sounds.size();
    }
};

// The players that are firing (the records themselves).
inline std::vector<std::shared_ptr<player>> shooting_players;

// The record of name in v::players, or nullptr.
std::shared_ptr<player> find(std::string_view name);
// name when v::players holds it, else "".
std::string get_player_index(const std::string& name);
// A new record for name, replacing one of the same name in its place (its sounds play on).
void spawn_player(double x, double y, double z, const std::string& name);
// Takes name out of v::players and out of shooting_players; an unknown name changes nothing.
void remove_player(const std::string& name);
double get_3d_distance(double x1, double y1, double z1, double x2, double y2, double z2);
// Speaks text, untranslated.
void speak(const std::string& text);

}  // namespace player
