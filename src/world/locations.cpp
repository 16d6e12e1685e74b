// Zone announcements, locations and the route text, and occlusion from the server's standard
// filter: the parts of the geometry that read the player's state.
#include <cmath>
#include <string>

#include "platform/platform.h"
#include "state/rotation.h"
#include "state/text.h"
#include "state/translator.h"
#include "state/v.h"
#include "world/geometry.h"

namespace map {

namespace {

// A whole number as plain digits, without its sign.
std::string unsigned_whole(double d) {
    d = std::fabs(d);
    if (d < 9.0e18) return std::to_string(static_cast<int64_t>(d));
    return text::number(d);
}

}  // namespace

void speak(const std::string& text) {
    ::platform::speech().speak(v::vertaal_tekst(text, v::language), false);
}

void zoneloop() {
    // Texts are compared, not zones: two neighbouring zones of one name say nothing.
    std::string here = get_zone(v::x, v::y, v::z);
    if (here == v::current_zone) return;
    v::current_zone = here;
    speak(here);
}

location::location(int64_t x_, int64_t y_, int64_t z_, std::string name_)
    : x(x_), y(y_), z(z_), name(std::move(name_)),
      id(::platform::random().uniform_int(0, 100000000)) {}

std::string location::get_instructions(double px, double py, double pz) const {
    px = round_half_even(px);
    py = round_half_even(py);
    pz = round_half_even(pz);
    // The location turned counter-clockwise by the facing about the player.
    const auto [nx, ny] = rotation::rotate_matrix(static_cast<double>(x), static_cast<double>(y),
                                                  static_cast<double>(v::facing), px, py);
    const double side = round_half_even(nx) - px;
    const double ahead = round_half_even(ny) - py;
    const double up = static_cast<double>(z) - pz;
    std::string route = (side >= 0 ? "right " : "left ") + unsigned_whole(side);
    route += (ahead >= 0 ? ", in front " : ", behind ") + unsigned_whole(ahead);
    route += (up >= 0 ? " and up " : " and down ") + unsigned_whole(up);
    return v::vertaal_tekst(route, v::language);
}

void spawn_location(int64_t x, int64_t y, int64_t z, const std::string& name) {
    locations.emplace_back(x, y, z, name);
}

int64_t calculate_walls(double x1, double y1, double z1, double x2, double y2, double z2,
                        int64_t forbidid) {
    return calculate_walls_from(v::standart_filter, x1, y1, z1, x2, y2, z2, forbidid);
}

}  // namespace map
