#include "sound_pool/sound_positioning.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sound_pool {
namespace sound_positioning {

double clip(double value, double min_value, double max_value) {
    return std::max(min_value, std::min(value, max_value));
}

facing_turn facing_turn::of(double theta_degrees) {
    const double radians = theta_degrees * (std::numbers::pi / 180.0);
    return facing_turn{std::cos(radians), std::sin(radians)};
}

std::optional<placement> place_3d(double listener_x, double listener_y, double listener_z,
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

    if (rotated_x < listener_x) {
        const double delta_x = listener_x - rotated_x;
        p.pan -= delta_x * pan_step;
        p.volume -= delta_x * volume_step;
    } else if (rotated_x > listener_x) {
        const double delta_x = rotated_x - listener_x;
        p.pan += delta_x * pan_step;
        p.volume -= delta_x * volume_step;
    }

    if (rotated_y < listener_y) {
        p.pitch -= pitch_drop;
        const double delta_y = listener_y - rotated_y;
        p.volume -= delta_y * volume_step;
    } else if (rotated_y > listener_y) {
        const double delta_y = rotated_y - listener_y;
        p.volume -= delta_y * volume_step;
    }

    // Height is not turned.
    if (source_z < listener_z) {
        p.pitch -= pitch_drop;
        const double delta_z = listener_z - source_z;
        p.volume -= delta_z * volume_step;
    } else if (source_z > listener_z) {
        const double delta_z = source_z - listener_z;
        p.volume -= delta_z * volume_step;
    }
    return p;
}

placement_1d place_1d(double listener_x, double source_x, double pan_step, double volume_step,
                      double start_pan, double start_volume) {
    placement_1d p{start_pan, start_volume};
    if (source_x < listener_x) {
        const double delta = listener_x - source_x;
        p.pan -= delta * pan_step;
        p.volume -= delta * volume_step;
    } else if (source_x > listener_x) {
        const double delta = source_x - listener_x;
        p.pan += delta * pan_step;
        p.volume -= delta * volume_step;
    }
    if (p.pan < -100) p.pan = -100;
    if (p.pan > 100) p.pan = 100;
    if (p.volume < -100) p.volume = -100;
    return p;
}

std::string get_platform(double x, double y, double z, const filter_list& filterlist) {
    std::string tile;
    for (const filter_box& b : filterlist) {
        if (b.minx <= x && x <= b.maxx && b.miny <= y && y <= b.maxy && b.minz <= z &&
            z <= b.maxz && b.id == 0)
            tile = b.tile;
    }
    return tile;
}

std::pair<double, double> crieer_formule(double ox, double oy, double nx, double ny) {
    if (nx == ox) return {0.0, oy};
    const double a = (ny - oy) / (nx - ox);
    return {a, oy - ox * a};
}

}  // namespace sound_positioning

namespace Rotation_Matrix_Function {

std::pair<double, double> rotate_matrix(double x, double y, double angle, double x_shift,
                                        double y_shift, const std::string& units) {
    x -= x_shift;
    y -= y_shift;
    if (units == "DEGREES") angle = angle * (std::numbers::pi / 180.0);
    const double xr = x * std::cos(angle) - y * std::sin(angle);
    const double yr = x * std::sin(angle) + y * std::cos(angle);
    return {xr + x_shift, yr + y_shift};
}

}  // namespace Rotation_Matrix_Function
}  // namespace sound_pool
