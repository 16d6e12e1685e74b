// What the world asks of the shared pool of sounds (looping sounds of sources, ambiences and
// objects, one-shot sounds of objects and the radar, and the pool's shared settings), kept
// narrow so that tests record exactly what the pool receives. The state loading joins it to the
// real pool.
#pragma once

#include <memory>
#include <string>

namespace map {

// One item of the pool. Dropping the handle leaves the item playing in the pool.
class pool_sound {
public:
    virtual ~pool_sound() = default;
    // Sets the item's stream to volume decibels at once.
    virtual void change_volume(double volume) = 0;
    // Stops the item's stream (rewound, not freed; the item stays in the pool).
    virtual void stop() = 0;
    // The file name the item was started with, as given to the play.
    virtual const std::string& name() const = 0;
};

// How a placed sound starts.
struct play_options {
    bool persistent = true;   // kept by the pool's clean-up after it ends
    bool keep_pitch = false;  // no pitch drop behind or below the listener
    bool looping = false;
    double pitch = 100;       // per cent of the file's own rate
};

class sound_port {
public:
    virtual ~sound_port() = default;
    // The pool's behind-pitch decrease, which an item keeps from the moment it is played.
    virtual void set_behind_pitch_decrease(double decrease) = 0;
    // The wall filter (Hz, 0 = none) and the reverb time (ms) and mix (dB) that the next
    // started sound takes.
    virtual void set_filter(double hz) = 0;
    virtual void set_reverb(double reverb, double mix) = 0;
    // Plays filename placed in 3-D at the sound point for a listener at the listener point
    // (which the pool then remembers). Null when the pool cannot start it (a file that cannot
    // be loaded, or a one-shot sound beyond the pool's reach).
    virtual std::shared_ptr<pool_sound> play_3d(const std::string& filename, double listener_x,
                                                double listener_y, double listener_z,
                                                double sound_x, double sound_y, double sound_z,
                                                const play_options& options) = 0;
    // A looping sound that is not persistent: the world's sources and ambiences.
    std::shared_ptr<pool_sound> play_3d_looping(const std::string& filename, double listener_x,
                                                double listener_y, double listener_z,
                                                double sound_x, double sound_y, double sound_z) {
        return play_3d(filename, listener_x, listener_y, listener_z, sound_x, sound_y, sound_z,
                       play_options{false, false, true, 100});
    }
    // The item's extents from its point (-x, +x, -y, +y, -z, +z); placed again at once, for
    // a listener facing north.
    virtual void update_sound_range_3d(pool_sound& s, double left, double right, double backward,
                                       double forward, double lower, double upper) = 0;
    // A new point for the item, placed again for the pool's last listener turned by rotation.
    virtual void update_sound_3d(pool_sound& s, double x, double y, double z,
                                 double rotation) = 0;
    // Ends the item's sound.
    virtual void destroy_sound(pool_sound& s) = 0;
    // Ends every sound of the pool.
    virtual void destroy_all() = 0;
    // Moves the pool's listener and places every item again.
    virtual void update_listener_3d(double x, double y, double z, double facing) = 0;
};

// The port in use (the shared pool once the state has loaded, unless a test put another in).
sound_port& sounds();
// Puts another port in place and hands back the previous one.
std::unique_ptr<sound_port> set_sounds(std::unique_ptr<sound_port> port);

}  // namespace map
