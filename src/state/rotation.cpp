#include "state/rotation.h"

#include <cmath>
#include <numbers>

namespace rotation {

namespace {

constexpr double pi = std::numbers::pi;
// Multiplying by one rounded factor (not by pi, then dividing by 180) gives the very values the
// game's peers compute, down to the last bit.
constexpr double deg_to_rad = pi / 180.0;
constexpr double rad_to_deg = 180.0 / pi;

// facing modulo 360, taking the sign of 360 (so -90 gives 270).
double wrap(double facing) {
    double m = std::fmod(facing, 360.0);
    if (m != 0.0) {
        if (m < 0) m += 360.0;
    } else {
        m = 0.0;  // never -0.0
    }
    return m;
}

// The facing of the table nearest to f; the first in table order on a tie.
size_t nearest(double f) {
    size_t best = 0;
    double best_diff = std::fabs(double(directions[0].facing) - f);
    for (size_t i = 1; i < directions.size(); ++i) {
        double diff = std::fabs(double(directions[i].facing) - f);
        if (diff < best_diff) {
            best = i;
            best_diff = diff;
        }
    }
    return best;
}

}  // namespace

std::pair<double, double> move(double x, double y, double facing, double times) {
    double r = facing * deg_to_rad;
    return {x + std::sin(r) * times, y + std::cos(r) * times};
}

std::pair<double, double> rotate_matrix(double x, double y, double angle, double x_shift, double y_shift,
                                        std::string_view units) {
    x -= x_shift;
    y -= y_shift;
    if (units == "DEGREES") angle *= deg_to_rad;
    double xr, yr;
    if (angle == pi) {
        // A half turn is exact: the sine of pi is not quite zero.
        xr = -x;
        yr = -y;
    } else {
        xr = x * std::cos(angle) - y * std::sin(angle);
        yr = x * std::sin(angle) + y * std::cos(angle);
    }
    return {xr + x_shift, yr + y_shift};
}

std::string get_dir(double facing) { return directions[nearest(wrap(facing))].word; }

int snap_to_closest_angle(double facing, std::string_view direction) {
    double f = wrap(facing);
    if (direction == "right") {
        for (const auto& d : directions)
            if (d.facing > f && d.facing < 360) return d.facing;
        return 0;
    }
    if (direction == "left") {
        for (auto it = directions.rbegin(); it != directions.rend(); ++it)
            if (it->facing < f) return it->facing;
        return 315;
    }
    return directions[nearest(f)].facing;
}

std::pair<double, double> calculate_rotation(double x1, double y1, double x2, double y2, double facing) {
    double dx = x2 - x1;
    double dy = y2 - y1;
    double rotation_x = std::atan2(dy, dx) * rad_to_deg;
    double distance = std::sqrt(dx * dx + dy * dy);
    double rotation_y = std::atan2(facing, distance) * rad_to_deg;
    return {rotation_x, rotation_y};
}

}  // namespace rotation
