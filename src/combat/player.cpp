#include "combat/player.h"

#include <algorithm>
#include <cmath>

#include "platform/platform.h"
#include "sound_pool/file_look.h"
#include "sound_pool/resolver.h"
#include "sound_pool/sound.h"
#include "state/v.h"
#include "world/geometry.h"

namespace player {
namespace {

// The pool's placement steps as every caller leaves them, put back on every path.
struct restore_steps {
    sound_pool::sound_pool& pool;
    ~restore_steps() {
        pool.pan_step = 8.5;
        pool.volume_step = 0.85;
        pool.behind_pitch_decrease = 4;
        pool.filter = 0;
    }
};

bool stored_file_exists(const sound_pool::resolver::sound_name& name) {
    return sound_pool::look_at(name.stored_path()).exists;
}

// Keeps, in order, the sounds for which keep(item) holds; the others are let go of through the
// pool (which plays a later sound on an item nobody holds any more) at the moments that erasing
// them from the vector would release them, so streams are freed in the same order.
template <class Keep>
void keep_sounds(std::vector<sound_pool::item_ptr>& sounds, sound_pool::sound_pool& pool, Keep keep) {
    size_t kept = 0;
    for (size_t i = 0; i < sounds.size(); ++i) {
        if (!keep(sounds[i])) continue;
        if (kept != i) {
            pool.let_go(sounds[kept]);
            sounds[kept] = std::move(sounds[i]);
        }
        ++kept;
    }
    for (size_t i = kept; i < sounds.size(); ++i) pool.let_go(sounds[i]);
    sounds.resize(kept);
}

}  // namespace

player::player(double x_, double y_, double z_, std::string name_) : name(std::move(name_)) { move(x_, y_, z_); }

void player::move(double nx, double ny, double nz) {
    x = nx;
    y = ny;
    z = nz;
    update_sounds();
}

void player::add_sound(const std::string& soundname, bool looping, const std::string&) {
    const double lx = v::lx, ly = v::ly, lz = v::lz;
    const double d = get_3d_distance(x, y, z, lx, ly, lz);
    // The distance first: most sounds of a busy match are out of hearing, and the file test costs
    // a look at the disk. The name is checked once here; the pool, its cache and its failure
    // report take the checked name.
    if (d > 200 || !v::sp) return;
    // The file is looked at once for the test here and the cache's check behind the play.
    sound_pool::look_batch one_look;
    const auto checked = sound_pool::resolver::sound_name::check(soundname);
    if (!checked || !stored_file_exists(*checked)) {
        sound_pool::trace_sound("file not found: " + soundname);
        return;
    }
    sound_pool::sound_pool& pool = *v::sp;
    // Ended sounds go first: a player who keeps making sounds without moving would otherwise
    // pile them up, each holding one of the engine's streams. A stream ends only when the
    // engine's stop count grows, so while it stays, sounds all seen playing still play.
    const uint64_t stops = audio::stop_count();
    if (stops != all_playing_stops_ || sounds.size() != all_playing_count_) {
        bool paused = false;
        keep_sounds(sounds, pool, [&](const sound_pool::item_ptr& item) {
            if (!item) return false;
            if (item->paused) {
                paused = true;
                return true;
            }
            return pool.sound_is_playing(item);
        });
        if (paused) all_playing_stops_ = ~uint64_t(0);
        else all_playing_at(stops);
    }
    pool.facing = v::facing;
    auto [reverb, mix] = map::get_reverb_zone(x, y, z);
    pool.reverb = static_cast<double>(reverb);
    pool.mix = static_cast<double>(mix);
    restore_steps restore{pool};
    const bool own = name == v::name;
    if (own) {
        pool.behind_pitch_decrease = 0;
        pool.pan_step = 0;
    }
    double wall_limit = 40;
    if (soundname.find("dist.ogg") != std::string::npos && !own) {
        pool.pan_step = 1.7;
        pool.volume_step = 0.1;
        wall_limit = 150;
    }
    if (d <= wall_limit) pool.filter = static_cast<double>(map::calculate_walls(lx, ly, lz, x, y, z));
    auto played = pool.play_3d(*checked, lx, ly, lz, x, y, z, false, false, looping);
    if (!played.is_item()) return;
    const bool all_playing = all_playing_stops_ == stops && all_playing_count_ == sounds.size();
    sounds.push_back(played.item());
    // One that is not playing (a looping sound out of range) must be looked at again.
    if (all_playing && pool.sound_is_playing(played.item())) all_playing_at(stops);
    else all_playing_stops_ = ~uint64_t(0);
    if (looping) keep_loops_bounded(pool);
}

void player::keep_loops_bounded(sound_pool::sound_pool& pool) {
    size_t loops = 0;
    for (const auto& item : sounds) loops += item && item->looping;
    if (loops <= max_looping_sounds) return;
    // The oldest go: a server cannot fill the engine with the loops of one emitter.
    keep_sounds(sounds, pool, [&](const sound_pool::item_ptr& item) {
        if (loops <= max_looping_sounds || !item || !item->looping) return true;
        pool.destroy_sound(item);
        --loops;
        return false;
    });
    all_playing_stops_ = ~uint64_t(0);
}

void player::update_sounds() {
    if (!v::sp) return;
    sound_pool::sound_pool& pool = *v::sp;
    const bool own = name == v::name;
    if (sounds.empty()) return;
    // One facing for the whole move, and every sound's new placement reaches the mixer together.
    const auto turn = sound_pool::sound_positioning::facing_turn::of(v::facing);
    audio::batch together;
    const uint64_t stops = audio::stop_count();
    // While no stream can have stopped since every sound was seen playing, none is asked again.
    const bool known_playing = stops == all_playing_stops_ && sounds.size() == all_playing_count_;
    bool all_seen_playing = true;
    // Kept in place: a move comes with every step, and most sounds play on.
    keep_sounds(sounds, pool, [&](const sound_pool::item_ptr& item) {
        try {
            if (!known_playing && !pool.sound_is_playing(item)) return false;
            if (own) pool.behind_pitch_decrease = 0;
            pool.update_sound_3d(item, x, y, z, turn);
            if (own) pool.behind_pitch_decrease = 4;
        } catch (const std::exception&) {
            if (own) pool.behind_pitch_decrease = 4;
            all_seen_playing = false;
        }
        return true;
    });
    if (all_seen_playing) all_playing_at(stops);
    else all_playing_stops_ = ~uint64_t(0);
}

void player::stop_sound(const std::string& soundname) {
    if (!v::sp) return;
    sound_pool::sound_pool& pool = *v::sp;
    const bool own = name == v::name;
    std::vector<sound_pool::item_ptr> kept;
    for (auto& item : sounds) {
        try {
            if (!pool.sound_is_playing(item)) continue;
            if (own) {
                pool.behind_pitch_decrease = 0;
                pool.update_sound_3d(item, v::lx, v::ly, v::lz, v::facing);
                pool.behind_pitch_decrease = 4;
            } else {
                pool.update_sound_3d(item, x, y, z, v::facing);
            }
            kept.push_back(item);
        } catch (const std::exception&) {
            if (own) pool.behind_pitch_decrease = 4;
        }
    }
    std::vector<sound_pool::item_ptr> rest;
    for (auto& item : kept) {
        if (item->filename == soundname) {
            // Stopped for good: the stream goes back to the engine now, and the pool drops the
            // item at its next clean-up (a stopped loop would otherwise hold its stream forever).
            pool.destroy_sound(item);
        } else {
            rest.push_back(item);
        }
    }
    sounds = std::move(rest);
}

void player::end_looping_sounds() {
    if (!v::sp) return;
    for (auto& item : sounds)
        if (item && item->looping) v::sp->destroy_sound(item);
}

std::shared_ptr<player> find(std::string_view name) {
    const auto* record = v::players.find(name);
    return record ? *record : nullptr;
}

std::string get_player_index(const std::string& name) { return find(name) ? name : std::string(); }

void spawn_player(double x, double y, double z, const std::string& name) {
    v::players.set(name, std::make_shared<player>(x, y, z, name));
}

void remove_player(const std::string& name) {
    auto* found = v::players.find(name);
    if (!found) return;
    auto record = std::move(*found);
    v::players.erase(name);
    shooting_players.erase(std::remove(shooting_players.begin(), shooting_players.end(), record),
                           shooting_players.end());
}

double get_3d_distance(double x1, double y1, double z1, double x2, double y2, double z2) {
    return std::sqrt((x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2) + (z1 - z2) * (z1 - z2));
}

void speak(const std::string& text) { platform::speech().speak(text, false); }

}  // namespace player
