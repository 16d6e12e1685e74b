// Plane geometry of the game's directions. x grows east, y grows north; a facing is in degrees,
// 0 is north and 90 is east, so facings turn clockwise. Positions are real numbers and nothing
// here brings results to whole numbers: callers that query the map round points themselves.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace rotation {

struct direction {
    int facing;
    const char* word;
};

// Compass words by facing. North stands twice, at 0 and at 360, so a facing just below 360 is
// nearest to 360.
inline constexpr std::array<direction, 9> directions = {{
    {0, "north"},
    {45, "northeast"},
    {90, "east"},
    {135, "southeast"},
    {180, "south"},
    {225, "southwest"},
    {270, "west"},
    {315, "northwest"},
    {360, "north"},
}};

// The point reached from (x, y) by going `times` units along `facing`: the facing's sine is
// added to x and its cosine to y. move(0, 0, 90) is (1, 6.123233995736766e-17), not (1, 0).
std::pair<double, double> move(double x, double y, double facing, double times = 1);

// (x, y) turned counter-clockwise by `angle` about (x_shift, y_shift); `angle` is in degrees
// when units is "DEGREES", else in radians. A turn by exactly pi negates the offsets exactly.
std::pair<double, double> rotate_matrix(double x, double y, double angle, double x_shift = 0,
                                        double y_shift = 0, std::string_view units = "DEGREES");

// The compass word nearest to facing (any value); a tie goes to the smaller facing.
std::string get_dir(double facing);

// "right": the next of the eight compass facings clockwise from facing; "left": the next
// counter-clockwise; anything else: the nearest, which can be 360.
int snap_to_closest_angle(double facing, std::string_view direction);

// The angle of the line from (x1, y1) to (x2, y2), counter-clockwise from east, in degrees, and
// the elevation, from the line's start, of a point `facing` units above its end.
std::pair<double, double> calculate_rotation(double x1, double y1, double x2, double y2, double facing);

}  // namespace rotation
