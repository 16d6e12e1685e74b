/*
 * Works out the facing's turn and the one-dimensional placement, and answers small geometry
 * queries. The turn feeds the header's place_3d, while place_1d runs the header's sideways and
 * then clamps. Only the turn keeps state between calls, one copy per thread, so no lock is needed.
 */
#include "sound_pool/sound_positioning.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <numbers>

namespace sound_pool {
namespace sound_positioning {

facing_turn facing_turn::of(double theta_degrees) {
    // The facing changes far more seldom than sounds are placed for it: the last turn is kept
    // (for the same bits, so that -0 and 0 stay apart).
    thread_local uint64_t last_bits = std::bit_cast<uint64_t>(0.0);
    thread_local facing_turn last{1, 0};
    // Comparing bits also lets a repeated NaN match, which == never would.
    const uint64_t bits = std::bit_cast<uint64_t>(theta_degrees);
    if (bits == last_bits) return last;
    const double radians = theta_degrees * (std::numbers::pi / 180.0);
    // At 90 degrees this is about (0, 1), so place_3d turns a source one unit east into one unit
    // ahead.
    last = facing_turn{std::cos(radians), std::sin(radians)};
    last_bits = bits;
    return last;
}

placement_1d place_1d(double listener_x, double source_x, double pan_step, double volume_step,
                      double start_pan, double start_volume) {
    placement_1d p{start_pan, start_volume};
    sideways(listener_x, source_x, pan_step, volume_step, p.pan, p.volume);
    if (p.pan < -100) p.pan = -100;
    if (p.pan > 100) p.pan = 100;
    // Listener 0, source 6, steps 20 and 2, starts 0: pan 120 becomes 100, volume is -12.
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
    // Also catches two identical points, before the division by nx - ox.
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
    // x must stay unchanged until yr has used it.
    const double xr = x * std::cos(angle) - y * std::sin(angle);
    const double yr = x * std::sin(angle) + y * std::cos(angle);
    return {xr + x_shift, yr + y_shift};
}

}  // namespace Rotation_Matrix_Function
}  // namespace sound_pool
