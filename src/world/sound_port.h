// What the world's looping sounds (sources, ambiences, bounded sources) ask of the shared pool
// of sounds, kept narrow so that tests record exactly what the pool receives.
#pragma once

#include <memory>
#include <string>

namespace map {

// One looping item of the pool. Dropping the handle leaves the item playing in the pool.
class pool_sound {
public:
    virtual ~pool_sound() = default;
    // Sets the item's stream to volume decibels at once.
    virtual void change_volume(double volume) = 0;
    // Stops the item's stream.
    virtual void stop() = 0;
};

class sound_port {
public:
    virtual ~sound_port() = default;
    // The pool's behind-pitch decrease, which an item keeps from the moment it is played.
    virtual void set_behind_pitch_decrease(double decrease) = 0;
    // Plays filename looping and not persistent, placed in 3-D at the sound point for a listener
    // at the listener point (which the pool then remembers). Null when the pool cannot play it.
    virtual std::shared_ptr<pool_sound> play_3d_looping(const std::string& filename,
                                                        double listener_x, double listener_y,
                                                        double listener_z, double sound_x,
                                                        double sound_y, double sound_z) = 0;
    // The item's extents from its point (-x, +x, -y, +y, -z, +z); placed again at once.
    virtual void update_sound_range_3d(pool_sound& s, double left, double right, double backward,
                                       double forward, double lower, double upper) = 0;
    // Moves the pool's listener and places every item again.
    virtual void update_listener_3d(double x, double y, double z, double facing) = 0;
};

// The port in use (the shared pool unless a test put another in).
sound_port& sounds();
// Puts another port in place and hands back the previous one.
std::unique_ptr<sound_port> set_sounds(std::unique_ptr<sound_port> port);

}  // namespace map
