// Jumping and falling: one map unit per step, each new height told to the server, the landing
// sounds and the falling damage.
#include <cmath>

#include "net/net.h"
#include "net/tick.h"
#include "platform/platform.h"
#include "state/rotation.h"
#include "state/text.h"
#include "state/utils.h"
#include "state/v.h"
#include "world/geometry.h"

namespace net {
namespace {

value::Number plus(const value::Number& n, int64_t d) {
    if (n.is_whole()) return value::Number(n.whole() + d);
    return value::Number(n.real() + static_cast<double>(d));
}

std::string floor_here() { return map::get_platform(v::x, v::y, v::z); }

bool no_floor(const std::string& floor) { return floor.empty() || floor == "blank"; }

std::string sound_of(const std::string& file) { return "player_sound " + v::name + " sounds\\" + file + " 0"; }

}  // namespace

std::string move_player_command() {
    return "move_player " + v::name + " " + text::number(v::x) + " " + text::number(v::y) + " " +
           text::number(v::z);
}

void fallloop() {
    if (map::platforms.empty() || v::lobby) return;
    std::string floor = floor_here();

    // Jump step: one unit up per 100 ms, unless the head meets a wall.
    if (v::jumping && v::jumptimer.elapsed() >= 100) {
        v::jumptimer.restart();
        v::jumpdist += 1;
        if (map::get_platform(v::x, v::y, plus(v::z, 1)) == "wall") {
            v::jumping = false;
            v::falling = true;
            v::jumpdist = 0;
        } else {
            v::z = plus(v::z, 1);
            send(move_player_command());
            floor = floor_here();
        }
    }

    // Walked off a floor.
    if (!v::falling && !v::jumping && v::falltimer.elapsed() >= 60 && no_floor(floor)) {
        v::falling = true;
        send(move_player_command() + "|n|" + sound_of("fall.ogg") + "|n|");
    }

    // Top of a jump: the first fall step comes 30 ms later.
    if (v::jumpdist >= 5) {
        v::jumpdist = 0;
        v::jumping = false;
        if (no_floor(floor)) {
            v::falling = true;
            v::falltimer.set(30);
        }
    }

    // Fall step: one unit down per 60 ms.
    if (v::falling && v::falltimer.elapsed() >= 60) {
        v::falltimer.restart();
        v::falldist += 1;
        v::z = plus(v::z, -1);
        send(move_player_command());
        floor = floor_here();
    }

    // Landing.
    if ((v::jumping || v::falling) && !no_floor(floor) && floor != "wall") {
        v::jumpdist = 0;
        v::jumping = false;
        v::falling = false;
        std::string subtile = map::get_sub_tile(v::x, v::y, v::z);
        std::string group = v::get_tile_type(map::get_platform(v::x, v::y, v::z), {"metal", "grass", "gravel"});
        if (v::falldist <= 10) {
            send(move_player_command() + "|n|" + sound_of(floor + "land.ogg") + "|n|" +
                 sound_of("sub" + subtile + "land.ogg") + "|n|" + sound_of(group + "landbass.ogg"));
        } else {
            int64_t damage = static_cast<int64_t>(v::falldist) * 20;
            int64_t n = platform::random().uniform_int(1, 3);
            send(move_player_command() + "|n|" + sound_of(floor + "fall.ogg") + "|n|" +
                 sound_of("hardfall" + std::to_string(n) + ".ogg") + "|n|falling_damage " +
                 std::to_string(damage) + "|n|" + sound_of("sub" + subtile + "fall.ogg") + "|n|");
        }
        v::falldist = 0;
    }

    // Inside a wall: up while in the air or below ground, else one unit ahead. The next
    // movement packet carries the corrected point.
    if (floor == "wall") {
        if (v::z < 0 || v::falling || v::jumping) {
            v::z = plus(v::z, 1);
        } else {
            auto [nx, ny] = rotation::move(v::x, v::y, v::facing);
            v::x = nx;
            v::y = ny;
        }
    }
}

double get_3d_distance(double x1, double y1, double z1, double x2, double y2, double z2) {
    return std::sqrt((x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2) + (z1 - z2) * (z1 - z2));
}

}  // namespace net
