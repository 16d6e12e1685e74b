// Every sound the game names by itself, in one table: the fixed names of its menus, screens and
// keys, and the families it builds from its own lists (a step for each floor tile, a bump for
// each wall kind, the shots of each weapon, ...). Sounds that only a server or a map names are
// not here. The trial package is made from this list, and a test reads the source for sound
// names that the list lacks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sound_names {

// What a sound is for, which decides how a generated stand-in sounds.
enum class kind {
    interface,     // menus, dialogs, typing, keys
    ping,          // short signals: scanner, radar, tracking, rewards
    rise,          // something starts or is gained
    drop,          // something ends or is lost
    music_intro,   // a music track's intro
    music_loop,    // a music track's loop
    loop,          // a looping sound of the world (sources, ambiences, searching)
    step,          // footsteps and stair steps
    landing,       // landings and falls
    jump,
    wall,          // a wall's own sound (bumps, the radar)
    shot,          // a weapon's near shot
    distant_shot,  // a weapon's far-away layer
    tail,          // the end of a burst of fire
};

// One family: a pattern of names below "sounds\" without ".ogg". "{a|b}" stands for each of
// its alternatives, "{1..5}" for each whole number of the range, and a named list for each of
// its entries: {floor} (the builder's floor tiles and "", no floor), {sub} (its sub-tiles and
// ""), {wall} (its wall kinds), {weapon} (the weapon table), {source} (the builder's sound
// sources) and {track} (the game's music tracks).
struct family {
    std::string_view pattern;
    kind what;
};
const std::vector<family>& families();

// One sound: its name as the game plays it ("sounds\menuclick.ogg", one backslash) and its kind.
struct entry {
    std::string name;
    kind what;
};
// Every name the families make, each once, in the table's order.
const std::vector<entry>& every_sound();

// The names one pattern makes (without "sounds\" and ".ogg"). Throws std::invalid_argument for
// an unknown list or a malformed pattern.
std::vector<std::string> expand(std::string_view pattern);

// The kind of a name of the list ("sounds\x.ogg" or "sounds/x.ogg"); none for a name it lacks.
std::optional<kind> kind_of(const std::string& name);

}  // namespace sound_names
