// The one pool of sounds: stationary interface sounds and sounds placed around a listener.
//
// Every user shares the same pool (v::sp, v::msp, the player module's and the form's sp), so
// its placement settings are shared too: a caller sets what it needs just before a play and
// puts it back afterwards; settings_guard does that on every path.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sound_pool/resolver.h"
#include "sound_pool/sound.h"
#include "sound_pool/sound_positioning.h"

namespace sound_pool {

class sound_pool;

// One sound of the pool with everything needed to place it: its position, the range box
// around it, the placement steps, the start values and the flags of clean-up and pausing.
class sound_pool_item {
public:
    // The named options of an item; a field left out takes its default.
    struct options {
        double x = 0, y = 0, z = 0;
        bool looping = false;
        double pan_step = 0, volume_step = 0, behind_pitch_decrease = 0;
        double start_pan = 0, start_volume = 0, start_pitch = 0;
        int64_t start_offset = 0;
        double upper_range = 0, lower_range = 0, left_range = 0, right_range = 0;
        double backward_range = 0, forward_range = 0;
        bool is_3d = true;
        bool stationary = false;
        bool persistent = false;
        bool paused = false;
        const filter_list* filterlist = nullptr;
    };

    explicit sound_pool_item(std::string filename = "");
    sound_pool_item(std::string filename, const options& o);

    bool silence = false;
    std::unique_ptr<sound> handle;  // the item's sound; never null
    std::string filename;
    // filename as the pool checked it when the item was played (none: refused, or not checked).
    std::optional<resolver::sound_name> checked_name;
    double x = 0, y = 0, z = 0;
    bool looping = false;
    double pan_step = 0, volume_step = 0, behind_pitch_decrease = 0;
    double start_pan = 0, start_volume = 0, start_pitch = 0;
    int64_t start_offset = 0;
    double upper_range = 0, lower_range = 0, left_range = 0, right_range = 0;
    double backward_range = 0, forward_range = 0;
    double master = 0;  // start_volume at creation: the reference of change_volume
    bool is_3d = true;
    bool stationary = false;
    bool persistent = false;
    bool paused = false;
    const filter_list* filterlist = nullptr;

    // A new volume in decibels: -100 or less mutes the sound against placement.
    void change_volume(double volume);
    // Makes the item new and empty; its sound (and stream) goes with it.
    void reset(const std::string& pack = "sounds/");
    // Unloads a looping item beyond max_distance, reloads one back within it, then places it.
    void update(double listener_x, double listener_y, double listener_z, double max_distance,
                double rotation = 0);
    // Places the sound from the point of the range box nearest to the listener.
    void update_listener_position(double listener_x, double listener_y, double listener_z,
                                  double rotation = 0);
    // Summed axis distance from the listener to the range box (x only when not is_3d).
    double get_total_distance(double listener_x, double listener_y, double listener_z) const;
    // The volume in dB that placing the item for that listener would give its sound.
    double placed_level(double listener_x, double listener_y, double listener_z,
                        const sound_positioning::facing_turn& turn) const;

    // Whether the sound holds a stream.
    bool loaded() const;

    // The pool's bookkeeping: an item whose sound has ended is left unplaced (it makes no sound)
    // until the pool starts it again; it is placed then.
    bool idle_ = false;

private:
    // What the last placement worked from, beyond the item's own fields (which change through
    // the pool's operations, each of which places the item or forgets this): the listener (the
    // pool's generation of it; 0 for none) and the sound as the placement left it. While all of
    // it holds, placing the item again would set nothing.
    uint64_t placed_for_ = 0;
    uint32_t placed_changes_ = 0;
    uint32_t placed_stream_ = 0;
    bool placed_muted_ = false;
    bool placed_for(uint64_t listener) const {
        return placed_for_ == listener && handle->changes() == placed_changes_ &&
               handle->handle.id() == placed_stream_ && handle->muted == placed_muted_;
    }
    void placed(uint64_t listener) {
        placed_for_ = listener;
        placed_changes_ = handle->changes();
        placed_stream_ = handle->handle.id();
        placed_muted_ = handle->muted;
    }

    // Makes a spare item what a new item(filename, o) would be, keeping its sound object and
    // the room of its strings.
    void renew(const std::string& filename, const options& o);
    // Sets every field the options give (the constructor and renew share it).
    void take(const options& o);
    // Gives back the stream and the name of an item the pool let go, as its destruction would.
    void retire();
    // The point of the range box nearest to (px, py, pz), in their place.
    void nearest_point(double& px, double& py, double& pz) const;
    void place(double listener_x, double listener_y, double listener_z,
               const sound_positioning::facing_turn& turn);
    void update(double listener_x, double listener_y, double listener_z, double max_distance,
                const sound_positioning::facing_turn& turn);
    friend class sound_pool;
};

using item_ptr = std::shared_ptr<sound_pool_item>;

// The result of a play: the item, or -1 (the sound failed to load), or -2 (a positioned sound
// beyond the pool's maximum distance was not started).
class play_result {
public:
    play_result(item_ptr item) : item_(std::move(item)) {}
    play_result(int code) : code_(code) {}

    bool is_item() const { return item_ != nullptr; }
    // The item, null for -1 and -2.
    const item_ptr& item() const { return item_; }
    operator item_ptr() const { return item_; }
    sound_pool_item* operator->() const { return item_.get(); }
    // 0 for an item, else -1 or -2.
    int code() const { return item_ ? 0 : code_; }
    bool operator==(int code) const { return !item_ && code_ == code; }

private:
    item_ptr item_;
    int code_ = -1;
};

class sound_pool {
public:
    // Reads the sound list; a missing list ends the program (see sound_list.h).
    sound_pool();
    // A pool with the given list, for tests and tools; reads no file.
    explicit sound_pool(std::vector<std::string> list);

    bool encripted = true;
    double facing = 0.0;
    filter_list filterlist;
    double master_volume = 0;
    double filter = 0;
    double mix = -25;
    double reverb = 0;
    std::vector<item_ptr> items;
    double max_distance = 2000000;
    double pan_step = 20.0;
    double volume_step = 2.0;
    double behind_pitch_decrease = 4.0;
    double last_listener_x = 0, last_listener_y = 0, last_listener_z = 0;
    int clean_frequency = 3;
    std::vector<std::string> sound_list;

    // The sound list (sounds/sound_list.dat).
    void get_sound_list();
    bool is_sound_in_list(const std::string& soundname) const;
    // A sound failed to load: when the list names it, the program ends with a message box.
    void handle_no_sound(const std::string& soundname);
    void handle_no_sound(const resolver::sound_name& soundname);

    play_result play_stationary(const std::string& filename, bool persistent = true,
                                bool looping = false);
    play_result play_stationary_extended(const std::string& filename, int64_t offset,
                                         double start_pan, double start_volume,
                                         double start_pitch, bool persistent = true,
                                         bool looping = false);
    play_result play_1d(const std::string& filename, double listener_x, double sound_x,
                        bool persistent = true, bool looping = false);
    play_result play_extended_1d(const std::string& filename, double listener_x, double sound_x,
                                 double left_range, double right_range, int64_t offset,
                                 double start_pan, double start_volume, double start_pitch,
                                 bool persistent = true, bool looping = false);
    play_result play_2d(const std::string& filename, double listener_x, double listener_y,
                        double sound_x, double sound_y, bool persistent = true,
                        bool looping = false);
    play_result play_extended_2d(const std::string& filename, double listener_x,
                                 double listener_y, double sound_x, double sound_y,
                                 double left_range, double right_range, double backward_range,
                                 double forward_range, int64_t offset, double start_pan,
                                 double start_volume, double start_pitch, bool persistent = true,
                                 bool looping = false);
    play_result play_3d(const std::string& filename, double listener_x, double listener_y,
                        double listener_z, double sound_x, double sound_y, double sound_z,
                        bool persistent = true, bool keep_pitch = false, bool looping = false,
                        double pitch = 100);
    // Ranges in the order left, right, backward, forward, upper, lower.
    play_result play_extended_3d(const std::string& filename, double listener_x,
                                 double listener_y, double listener_z, double sound_x,
                                 double sound_y, double sound_z, double left_range,
                                 double right_range, double backward_range, double forward_range,
                                 double upper_range, double lower_range, int64_t offset,
                                 double start_pan, double start_volume, double start_pitch,
                                 bool persistent, bool keep_pitch, bool looping = false);
    // The same for a name checked where it entered (a player's emitter): not checked again.
    play_result play_3d(const resolver::sound_name& name, double listener_x, double listener_y,
                        double listener_z, double sound_x, double sound_y, double sound_z,
                        bool persistent = true, bool keep_pitch = false, bool looping = false,
                        double pitch = 100);

    bool sound_is_active(const item_ptr& s) const;
    bool sound_is_playing(const item_ptr& s) const;
    bool pause_sound(const item_ptr& s);
    bool resume_sound(const item_ptr& s);
    void pause_all();
    void resume_all();
    void destroy_all();

    void update_listener_1d(double listener_x);
    void update_listener_2d(double listener_x, double listener_y);
    void update_listener_3d(double listener_x, double listener_y, double listener_z,
                            double rotation = 0);
    void update_sound_1d(const item_ptr& s, double x);
    void update_sound_2d(const item_ptr& s, double x, double y);
    bool update_sound_3d(const item_ptr& s, double x, double y, double z, double rotation = 0);
    // The same with the facing's turn worked out once by a caller that moves many sounds.
    bool update_sound_3d(const item_ptr& s, double x, double y, double z,
                         const sound_positioning::facing_turn& turn);
    bool update_sound_start_values(const item_ptr& s, double start_pan, double start_volume,
                                   double start_pitch);
    void update_sound_range_1d(const item_ptr& s, double left_range, double right_range);
    void update_sound_range_2d(const item_ptr& s, double left_range, double right_range,
                               double backward_range, double forward_range);
    // Ranges in the order left, right, backward, forward, lower, upper.
    bool update_sound_range_3d(const item_ptr& s, double left_range, double right_range,
                               double backward_range, double forward_range, double lower_range,
                               double upper_range);
    bool destroy_sound(const item_ptr& s);
    void clean_unused();
    // Lets go of a reference to an item of the pool. One that nobody else holds any more is kept
    // for a later play instead of being destroyed; its stream goes now, as it would with it.
    void let_go(item_ptr& item);

private:
    void count_down_to_clean_up();
    // What every placed play starts from: the pool's current steps and its master volume.
    sound_pool_item::options placed_options(double start_pan, double start_volume,
                                            double start_pitch, bool persistent, bool looping,
                                            int64_t offset) const;
    // Before a new sound takes a stream: when the engine runs short of streams, the pool lets go
    // of the sounds heard least (the quietest, then the farthest, then the oldest) that are not
    // heard more than the new one would be (level in dB, distance from the listener), so a
    // sound near the player always plays.
    void make_room(double level, double distance);
    // Streams kept for what plays outside the pool (music, the audio player) and for the moment
    // a freed stream takes to come back. Below it the pool makes room, up to twice as many, for
    // a while of plays: it looks for sounds to let go of now and then, not at every play.
    static constexpr int stream_reserve = 256;
    static bool short_of_streams();
    // Loads the item's sound; false (after the missing-sound check) when it failed.
    enum class load_result { ok, failed };
    load_result load_positioned(sound_pool_item& item, bool with_filter);
    play_result place_3d(const std::string& filename, const std::optional<resolver::sound_name>& name,
                         double listener_x, double listener_y, double listener_z, double sound_x,
                         double sound_y, double sound_z, double left_range, double right_range,
                         double backward_range, double forward_range, double upper_range,
                         double lower_range, int64_t offset, double start_pan, double start_volume,
                         double start_pitch, bool persistent, bool looping);
    void start(sound_pool_item& item);
    // A new item, made from a spare one when there is one.
    item_ptr new_item(const std::string& filename, const sound_pool_item::options& o);
    // Items let go of, ready to be played again: a busy match starts and ends hundreds of
    // one-shot sounds a second, and each would cost two allocations and their frees.
    std::vector<item_ptr> spare_;
    // Cleans items from first on; the ones before it stay.
    void clean_from(size_t first);
    // The clean-up a play or a listener update runs: only the items newer than the last
    // clean-up's while nothing can have stopped or changed since.
    void clean_changed();
    // The listener of the last listener update (its position and the turn of its facing) and
    // its generation, unique among all pools; 0 for none. A placement for another listener is
    // not remembered.
    double placed_x_ = 0, placed_y_ = 0, placed_z_ = 0, placed_cos_ = 1, placed_sin_ = 0;
    uint64_t listener_ = 0;
    uint64_t listener_for(double x, double y, double z, const sound_positioning::facing_turn& turn) const {
        return x == placed_x_ && y == placed_y_ && z == placed_z_ && turn.cos_theta == placed_cos_ &&
                       turn.sin_theta == placed_sin_
                   ? listener_
                   : 0;
    }
    // Remembers that item was just placed for the listener of the last placement (the pool's
    // last_listener and turn): a later listener update for the same listener passes it by. A
    // looping item in range that could not load its sound is not passed by: the next update
    // tries again.
    void placed(sound_pool_item& item, const sound_positioning::facing_turn& turn);
    size_t idle_recheck_ = 0;
    // What the last clean-up saw: the engine's stop count and the pool's item changes before it,
    // and the items it kept. While neither count has moved and the kept items are still the
    // first ones, they would all stay again: a clean-up after a play looks only at newer items.
    uint64_t cleaned_stops_ = 0;
    uint64_t cleaned_changes_ = 0;
    size_t cleaned_count_ = 0;
    const sound_pool_item* cleaned_last_ = nullptr;
    bool cleaned_ = false;
};

// The shared placement settings of a pool (steps, wall filter, reverb and mix), put back when
// the guard goes, on every path:
//     { sound_pool::settings_guard keep(*v::sp); v::sp->filter = f; v::sp->play_3d(...); }
// The facing is not among them: it follows the listener through update_listener_3d.
class settings_guard {
public:
    explicit settings_guard(sound_pool& pool);
    ~settings_guard();
    settings_guard(const settings_guard&) = delete;
    settings_guard& operator=(const settings_guard&) = delete;

private:
    sound_pool& pool_;
    double pan_step_, volume_step_, behind_pitch_decrease_, filter_, reverb_, mix_;
};

// ---- Fatal sound errors --------------------------------------------------------------------

// Shows a blocking error box (caption "Error") through the message-box seam.
void display_error(const std::string& message);

// Ends the program with an exit status. Tests replace the handler to observe it; a handler
// that returns is followed by the real exit.
using exit_handler = std::function<void(int status)>;
exit_handler set_exit_handler(exit_handler handler);
[[noreturn]] void end_program(int status);

// Decrypts a whole file with the sound key (AES-128, ECB, no padding removed).
void decrypt_file(const std::string& input_file, const std::string& output_file,
                  const std::string& key);

}  // namespace sound_pool
