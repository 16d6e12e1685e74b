// The world's looping sounds and acoustic regions: sound sources, ambiences, bounded sources,
// muffling zones (the muffling pass that sets every looping sound's level for the listener's
// point) and the unused intercepting sources.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "world/geometry.h"
#include "world/sound_port.h"

namespace map {

// A looping sound that fills its box, always audible under the pool's distance rules.
struct src {
    int64_t id = 0;
    double minx = 0, maxx = 0, miny = 0, maxy = 0, minz = 0, maxz = 0;
    int64_t volume = 0;
    std::string soundname;
    std::shared_ptr<pool_sound> sound;
    int64_t last_volume = 0;  // the level the muffling pass last gave the stream
    grid_cells cells;
    uint64_t pass_seen = 0;   // the muffling pass that last looked at this record

    // Starts the sound (looping, at the box's low corner, for a listener at the player).
    // Throws when the pool cannot start it.
    src(double minx, double maxx, double miny, double maxy, double minz, double maxz,
        std::string soundname, int64_t volume = 0, int64_t id = 0);
};

// A looping sound heard while the listener is inside its box.
struct ambience {
    double minx = 0;
    bool muted = true;
    bool demped = false;
    int64_t volume = 0;
    double maxx = 0, miny = 0, maxy = 0, minz = 0, maxz = 0;
    std::string soundname;
    std::shared_ptr<pool_sound> sound;
    grid_cells cells;
    uint64_t pass_seen = 0;
    int64_t pass_level = 0;  // the level the muffling pass last gave the stream

    // Starts the sound silent. Throws when the pool cannot start it.
    ambience(double minx, double maxx, double miny, double maxy, double minz, double maxz,
             std::string soundname, int64_t volume = 0);
};

// One box of a bounded source.
struct bounded_zone {
    int64_t minx = 0, maxx = 0, miny = 0, maxy = 0, minz = 0, maxz = 0;
    bounded_zone(int64_t minx, int64_t maxx, int64_t miny, int64_t maxy, int64_t minz,
                 int64_t maxz);
};

// A looping sound that fills its box but is heard only while the listener is in one of its
// zones.
struct bounded_source {
    int64_t current_zone_id = -1;
    std::vector<bounded_zone> bounded_zones;
    double minx = 0, maxx = 0, miny = 0, maxy = 0, minz = 0, maxz = 0;
    bool muted = true;
    int64_t volume = 0;
    std::string soundname;
    std::string data;
    std::shared_ptr<pool_sound> sound;
    uint64_t pass_seen = 0;

    // Reads the zones text, then starts the sound silent: pieces cut at "||", each trimmed and
    // cut at single blanks; a piece of six words or more gives a zone of its first six (whole
    // numbers). Throws, before any sound starts, on a word that is not a whole number.
    bounded_source(double minx, double maxx, double miny, double maxy, double minz, double maxz,
                   std::string soundname, int64_t volume, std::string data = "");
};

// Never created by the game; kept for completeness of the module.
struct intercepting_source {
    double minx = 0, maxx = 0, miny = 0, maxy = 0, minz = 0, maxz = 0;
    int64_t filter = 0;
    int64_t id = 0;
    std::vector<src*> sources;

    intercepting_source(double minx, double maxx, double miny, double maxy, double minz,
                        double maxz, int64_t filter = 0, int64_t id = 0);
    void check_sources() {}
    void set_filter(int64_t) {}
};

// The line y = a·x + b through two points; a is 0 when the line is vertical.
std::pair<double, double> create_formule(double x1, double y1, double x2, double y2);

inline element_list<src> srcs;
inline grid<src> srcs_x;  // entered on spawn; no query reads it
inline element_list<bounded_source> bounded_sources;
inline element_list<ambience> ambiences;
inline grid<ambience> ambiences_x;  // entered on spawn; no query reads it

// Spawns. spawn_src runs the muffling pass and refreshes the listener; spawn_ambience
// refreshes the listener; spawn_bounded_source does neither. Errors from the pool go to the
// caller and nothing is listed.
void spawn_src(double minx, double maxx, double miny, double maxy, double minz, double maxz,
               const std::string& soundname, int64_t volume = 0, int64_t id = 0);
void spawn_ambience(double minx, double maxx, double miny, double maxy, double minz, double maxz,
                    const std::string& soundname, int64_t volume = 0);
void spawn_bounded_source(double minx, double maxx, double miny, double maxy, double minz,
                          double maxz, const std::string& soundname, int64_t volume,
                          const std::string& data = "");

// Sound name -> decibels of the muffling zones that hold the rounded point; where two name the
// same sound, the one entered into the cell last gives the value.
std::vector<std::pair<std::string, int64_t>> get_demper_zones(double x, double y, double z);
// Sets the level of every source, ambience and bounded source for a listener at the point.
void demper_zoneloop(double x, double y, double z);
// The pass remembers what it saw so that a run of spawns at one point costs linear time; this
// makes the next pass look at every record again (for code that changed a record's flags).
void forget_last_pass();

void pause_all_sources(int64_t volume = 100);
void resume_all_sources();
void fade_all_sources(double time, double steps);
void pause_all_ambiences(int64_t volume = 100);
void resume_all_ambiences();
void fade_all_ambiences(double time, double steps);
void pause_all_bounded_sources(int64_t volume = 100);
void resume_all_bounded_sources();
void fade_all_bounded_sources(double time, double steps);

// Names of the sources (not under a muffling zone naming them) and ambiences that hold the
// point, each once per record.
std::vector<std::string> get_sounds(double x, double y, double z);

// Takes a source out of srcs and srcs_x (its stream is left as it is).
bool remove_src(const src* s);
// Takes every source of one owner out of srcs and srcs_x, the others keeping their order, and
// hands them over (with their streams still playing) so the caller can end them.
std::vector<std::unique_ptr<src>> take_owned_sources(int64_t id);

// A run of spawns (a map text) during which the listener is refreshed once, at the end of the
// run, instead of after every source and ambience: every item ends up placed exactly as the
// refresh after each spawn would leave it, without re-placing the whole pool each time.
// Runs nest; the outermost end refreshes, when any spawn asked for it. During the run the grids
// defer their writes and write them together at its end (or when read), also when an error
// ends the run (see grid.h).
class spawn_batch {
public:
    spawn_batch();
    ~spawn_batch() noexcept(false);
    spawn_batch(const spawn_batch&) = delete;
    spawn_batch& operator=(const spawn_batch&) = delete;
};

// Hands the player's position and facing to the pool's listener, at the end of the run of
// spawns when one is under way, else at once.
void request_listener_refresh();

// Empties the lists and grids of sources, ambiences and bounded sources (their pool items are
// the caller's to end).
void clear_regions();

}  // namespace map
