/*
 * Walks a message piece by piece in order and applies sounds and moves to the matching player
 * objects, passing over other commands; a raise leaves the earlier pieces applied.
 */
#include "net/echo.h"

#include "combat/player.h"
#include "net/net.h"
#include "net/packet.h"
#include "net/words.h"
#include "state/v.h"
#include "world/regions.h"

namespace net::echo {

void local_echo(const std::string& message) {
    size_t pos = 0;
    while (pos <= message.size()) {
        size_t found = message.find(separator, pos);
        // The last piece runs to the end of the text, which puts pos past the size and ends the
        // loop.
        if (found == std::string::npos) found = message.size();
        std::string piece = message.substr(pos, found - pos);
        pos = found + separator.size();
        if (piece.empty()) continue;
        auto words = split_words(piece);
        if (words.empty()) throw CommandError("a command of the message has no words");
        if (words[0] == "player_sound" && words.size() >= 4 && !v::dieing && !v::death) {
            bool looping = to_int(words[3]) == 1;
            if (auto p = player::find(words[1])) p->add_sound(words[2], looping, words[1]);
        } else if (words[0] == "move_player" && words.size() >= 5) {
            // A failure here is spoken and the move below still happens.
            try {
                map::demper_zoneloop(v::x, v::y, v::z);
            } catch (const std::exception& e) {
                speak(error_report(e));
            }
            // All three are read before the lookup, so a bad coordinate raises even for an unknown
            // player.
            double x = to_real(words[2]), y = to_real(words[3]), z = to_real(words[4]);
            if (auto p = player::find(words[1])) p->move(x, y, z);
        }
    }
}

}  // namespace net::echo
