// Placement of one sound around a listener: pan, volume and pitch from the listener's position
// and facing and the source's position. Pure arithmetic; the only state it touches is the
// sound it is given.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sound_pool {

// A box of the (unused) filter list: a platform that could colour a sound by the tile it lies
// on. Bounds are inclusive.
struct filter_box {
    double minx = 0, maxx = 0, miny = 0, maxy = 0, minz = 0, maxz = 0;
    int id = 0;
    std::string tile;
};
using filter_list = std::vector<filter_box>;

namespace sound_positioning {

// value held within [min_value, max_value].
inline double clip(double value, double min_value, double max_value) {
    return std::max(min_value, std::min(value, max_value));
}

// The worked-out pan, volume and pitch, before clamping.
struct placement {
    double pan = 0;
    double volume = 0;
    double pitch = 100;
};

// The turn of the facing, worked out once for many placements with the same facing.
struct facing_turn {
    double cos_theta = 1;
    double sin_theta = 0;
    static facing_turn of(double theta_degrees);
};

// Pan and volume for a source to the left (pan down) or right (pan up) of the listener.
inline void sideways(double listener_x, double source_x, double pan_step, double volume_step, double& pan,
                     double& volume) {
    if (source_x < listener_x) {
        const double delta = listener_x - source_x;
        pan -= delta * pan_step;
        volume -= delta * volume_step;
    } else if (source_x > listener_x) {
        const double delta = source_x - listener_x;
        pan += delta * pan_step;
        volume -= delta * volume_step;
    }
}

// The distance along the facing or the height: it takes volume on either side, and a source
// behind or below the listener plays lower as well.
inline void lower_side(double listener, double source, double pitch_drop, double volume_step, placement& p) {
    if (source < listener) {
        p.pitch -= pitch_drop;
        const double delta = listener - source;
        p.volume -= delta * volume_step;
    } else if (source > listener) {
        const double delta = source - listener;
        p.volume -= delta * volume_step;
    }
}

// The values the three-dimensional formula works out; none when the source stands exactly on
// the listener (then nothing is set at all). Inline: every placed sound works it out with every
// move.
inline std::optional<placement> place_3d(double listener_x, double listener_y, double listener_z,
                                         double source_x, double source_y, double source_z,
                                         const facing_turn& turn, double pan_step, double volume_step,
                                         double behind_pitch_decrease, double start_pan,
                                         double start_volume, double start_pitch) {
    const double relative_x = source_x - listener_x;
    const double relative_y = source_y - listener_y;
    const double relative_z = source_z - listener_z;
    if (relative_x == 0 && relative_y == 0 && relative_z == 0) return std::nullopt;

    // Turn the source about the listener so that "ahead" is +y and "right" is +x.
    const double rotated_x = relative_x * turn.cos_theta - relative_y * turn.sin_theta + listener_x;
    const double rotated_y = relative_x * turn.sin_theta + relative_y * turn.cos_theta + listener_y;

    placement p{start_pan, start_volume, start_pitch};
    const double pitch_drop = std::fabs(behind_pitch_decrease);

    sideways(listener_x, rotated_x, pan_step, volume_step, p.pan, p.volume);

    lower_side(listener_y, rotated_y, pitch_drop, volume_step, p);
    // Height is not turned.
    lower_side(listener_z, source_z, pitch_drop, volume_step, p);
    return p;
}

// Sets on the sound only what differs from the worked-out values; the comparison is made before
// clamping, so a value beyond a bound is handed again to the sound, which finds it unchanged.
// Sound reads pan(), volume() and pitch() and sets them with pan(v), volume(v) and pitch(v).
template <class Sound>
void apply_placement(Sound& handle, const placement& p, bool keep_pitch) {
    const bool pan = handle.pan() != p.pan;
    const bool volume = handle.volume() != p.volume;
    const bool pitch = !keep_pitch && handle.pitch() != p.pitch;
    if constexpr (requires { handle.change(std::optional<double>{}, std::optional<double>{}, std::optional<double>{}); }) {
        // All three in one go where the sound can take them so.
        if (!pan && !volume && !pitch) return;
        handle.change(pan ? std::optional<double>(clip(p.pan, -100, 100)) : std::nullopt,
                      volume ? std::optional<double>(clip(p.volume, -100, 100)) : std::nullopt,
                      pitch ? std::optional<double>(p.pitch > 0 ? p.pitch : 0.0) : std::nullopt);
    } else {
        if (pan) handle.pan(clip(p.pan, -100, 100));
        if (volume) handle.volume(clip(p.volume, -100, 100));
        if (pitch) handle.pitch(p.pitch > 0 ? p.pitch : 0.0);
    }
}

// Places the sound for a listener at (listener_x, listener_y, listener_z) facing theta degrees
// (0 north, 90 east). A muted sound, or a source on the listener, is left as it is.
template <class Sound>
void position_sound_custom_3d(Sound& handle, double listener_x, double listener_y,
                              double listener_z, double source_x, double source_y,
                              double source_z, const facing_turn& turn, double pan_step,
                              double volume_step, double behind_pitch_decrease, double start_pan,
                              double start_volume, double start_pitch, bool keep_pitch,
                              const filter_list* /*filterlist*/) {
    if (source_x - listener_x == 0 && source_y - listener_y == 0 && source_z - listener_z == 0)
        return;
    if (handle.muted) return;
    auto p = place_3d(listener_x, listener_y, listener_z, source_x, source_y, source_z, turn,
                      pan_step, volume_step, behind_pitch_decrease, start_pan, start_volume,
                      start_pitch);
    if (p) apply_placement(handle, *p, keep_pitch);
}

template <class Sound>
void position_sound_custom_3d(Sound& handle, double listener_x, double listener_y,
                              double listener_z, double source_x, double source_y,
                              double source_z, double theta, double pan_step, double volume_step,
                              double behind_pitch_decrease, double start_pan, double start_volume,
                              double start_pitch, bool keep_pitch,
                              const filter_list* filterlist) {
    position_sound_custom_3d(handle, listener_x, listener_y, listener_z, source_x, source_y,
                             source_z, facing_turn::of(theta), pan_step, volume_step,
                             behind_pitch_decrease, start_pan, start_volume, start_pitch,
                             keep_pitch, filterlist);
}

template <class Sound>
void position_sound_3d(Sound& handle, double listener_x, double listener_y, double listener_z,
                       double source_x, double source_y, double source_z, double theta,
                       double pan_step, double volume_step, double behind_pitch_decrease,
                       bool keep_pitch, const filter_list* filterlist) {
    position_sound_custom_3d(handle, listener_x, listener_y, listener_z, source_x, source_y,
                             source_z, theta, pan_step, volume_step, behind_pitch_decrease, 0.0,
                             0.0, 100.0, keep_pitch, filterlist);
}

// The one-dimensional formula: pan and volume from the distance along x. No facing, no pitch,
// no muted test, no early end; the comparison is made after clamping.
struct placement_1d {
    double pan = 0;
    double volume = 0;
};
placement_1d place_1d(double listener_x, double source_x, double pan_step, double volume_step,
                      double start_pan, double start_volume);

template <class Sound>
void position_sound_custom_1d(Sound& handle, double listener_x, double source_x, double pan_step,
                              double volume_step, double start_pan, double start_volume) {
    placement_1d p = place_1d(listener_x, source_x, pan_step, volume_step, start_pan, start_volume);
    if (handle.pan() != p.pan) handle.pan(p.pan);
    if (handle.volume() != p.volume) handle.volume(p.volume);
}

template <class Sound>
void position_sound_1d(Sound& handle, double listener_x, double source_x, double pan_step,
                       double volume_step) {
    position_sound_custom_1d(handle, listener_x, source_x, pan_step, volume_step, 0.0, 0.0);
}

// The tile of the last box with id 0 that holds the point, or empty.
std::string get_platform(double x, double y, double z, const filter_list& filterlist);

// The line y = a·x + b through two points; (0, oy) when the line is vertical.
std::pair<double, double> crieer_formule(double ox, double oy, double nx, double ny);

}  // namespace sound_positioning

namespace Rotation_Matrix_Function {
// Turns (x, y) counter-clockwise by angle about (x_shift, y_shift); angle in degrees when units
// is "DEGREES", else in radians.
std::pair<double, double> rotate_matrix(double x, double y, double angle, double x_shift = 0,
                                        double y_shift = 0,
                                        const std::string& units = "DEGREES");
}  // namespace Rotation_Matrix_Function

}  // namespace sound_pool
