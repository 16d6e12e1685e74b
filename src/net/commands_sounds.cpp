// Movement and the sounds the server places: other players' moves and sounds, the local
// player's position and facing, sounds at points of the world, speech, clipboard and ping.
#include "combat/player.h"
#include "net/commands.h"
#include "net/commands_util.h"
#include "net/net.h"
#include "platform/platform.h"
#include "sound_pool/sound_pool.h"
#include "state/fault_log.h"
#include "state/v.h"
#include "world/geometry.h"
#include "world/regions.h"

namespace net::commands {

// Both values go through small_whole, so a number that does not fit an int fails the command
// instead of being cut.
void set_facing(const command& c) {
    v::facing = small_whole(c, 1);
    v::updown = small_whole(c, 2);
}

void go(const command& c) {
    v::x = finite(c, 1);
    v::y = finite(c, 2);
    v::z = finite(c, 3);
    // Runs after all three assignments because it works on the new position.
    map::demper_zoneloop(v::x, v::y, v::z);
}

void move_player(const command& c) {
    auto record = player::find(c.view(1));
    if (!record) return;
    // All three coordinates are read before the move, so a bad one fails the command with the
    // record untouched. For an unknown player they are not read at all.
    const double x = finite(c, 2), y = finite(c, 3), z = finite(c, 4);
    record->move(x, y, z);
}

void player_sound(const command& c) {
    // Read before the player is looked up, so a bad number fails the command even for an unknown
    // player. Only the value 1 loops.
    const bool looping = c.whole(3) == 1;
    if (auto record = player::find(c.view(1))) record->add_sound(c.word(2), looping, c.word(1));
}

void stop_player_sound(const command& c) {
    if (auto record = player::find(c.view(1))) record->stop_sound(c.word(2));
}

// Accepts two forms. "riflefiredist.ogg" matches at once; "riflefiredist2.ogg" loses its extension
// and the "2", and the rest ends in "dist". "distance.ogg" is no match, as "distanc" ends in
// "tanc".
bool is_distant_variant(std::string_view name) {
    if (name.find("dist.ogg") != std::string_view::npos) return true;
    constexpr std::string_view ext = ".ogg";
    // The size test comes first: for a name shorter than the extension the subtraction would wrap
    // around and substr would throw.
    if (name.size() < ext.size() || name.substr(name.size() - ext.size()) != ext) return false;
    std::string_view stem = name.substr(0, name.size() - ext.size());
    // A name that is just ".ogg" leaves nothing, and the size minus one below would wrap around.
    if (stem.empty()) return false;
    // Drop exactly one character (one code point of UTF-8) before the extension.
    size_t cut = stem.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem = stem.substr(0, cut);
    return stem.size() >= 4 && stem.substr(stem.size() - 4) == "dist";
}

namespace {

// The pool's placement settings at rest, put back on every path of a play.
struct resting_placement {
    sound_pool::sound_pool& pool;
    ~resting_placement() {
        pool.pan_step = 8.5;
        pool.volume_step = 0.85;
        pool.behind_pitch_decrease = 4;
        pool.filter = 0;
    }
};

}  // namespace

void play_sound(const command& c) {
    if (!v::sp) return;
    sound_pool::sound_pool& pool = *v::sp;
    // Declared before the first setting is changed, so the early returns and a CommandError from a
    // bad coordinate also restore the pool.
    resting_placement rest{pool};
    pool.behind_pitch_decrease = 0;
    const std::string& sound_name = c.word(1);
    const bool distant = is_distant_variant(sound_name);
    // The limit is inclusive: an ordinary sound is heard at 40 and dropped beyond it, a distant
    // layer carries to 150.
    const double max_range = distant ? 150 : 40;
    const double x = finite(c, 2), y = finite(c, 3), z = finite(c, 4);
    const int64_t sterio = c.whole(5);
    const std::string file = "sounds\\\\" + sound_name;
    // A stationary sound has no place in the world, so it skips the range, wall and lobby checks.
    // Its coordinates have been read by now and must still be finite numbers.
    if (sterio == 1) {
        pool.play_stationary(file, false);
        return;
    }
    const double lx = v::lx, ly = v::ly, lz = v::lz;
    const double range = player::get_3d_distance(x, y, z, lx, ly, lz);
    if (range > max_range) return;
    if (distant) {
        // Smaller steps than the resting 8.5 and 0.85, for a sound that may lie almost four times
        // as far away.
        pool.pan_step = 1.7;
        pool.volume_step = 0.1;
    }
    pool.filter = static_cast<double>(map::calculate_walls(x, y, z, lx, ly, lz));
    auto [reverb, mix] = map::get_reverb_zone(x, y, z);
    pool.reverb = static_cast<double>(reverb);
    pool.mix = static_cast<double>(mix);
    if (!v::lobby) pool.play_3d(file, lx, ly, lz, x, y, z, false, false, false, 100);
}

void copie(const command& c) {
    std::string text = c.rest(1);
    // A text of exactly the limit, 65536 bytes, is still taken. A longer one is dropped whole, not
    // shortened, and the clipboard keeps its content.
    if (text.size() > max_clipboard_bytes) {
        fault_log::report("a clipboard text longer than " + std::to_string(max_clipboard_bytes) +
                          " bytes was ignored");
        return;
    }
    platform::clipboard().set_text(text);
}

void speak(const command& c) {
    std::string text = c.rest(1);
    for (char& ch : text)
        if (ch == '_') ch = ' ';
    net::speak(text);
}

void pong(const command&) {
    // Clears the flag that ping_outstanding reads. The elapsed time is spoken as a whole number,
    // even when there is no pool to play the sound.
    v::pinging = false;
    net::speak(std::to_string(int64_t(v::pingtimer.elapsed())));
    if (v::msp) v::msp->play_stationary("sounds\\pong.ogg");
}

}  // namespace net::commands
