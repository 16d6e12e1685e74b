#include "net/echo.h"

#include "net/packet.h"
#include "net/words.h"

namespace net::echo {

void local_echo(const std::string& message) {
    std::string text = message;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t found = text.find(separator, pos);
        if (found == std::string::npos) found = text.size();
        std::string piece = text.substr(pos, found - pos);
        pos = found + separator.size();
        if (piece.empty()) continue;
        auto words = split_words(piece);
        if (words.empty()) throw CommandError("a command of the message has no words");
        if (words[0] == "player_sound" && words.size() >= 4) {
            bool looping = to_int(words[3]) == 1;
            (void)looping;
        } else if (words[0] == "move_player" && words.size() >= 5) {
            (void)to_real(words[2]);
            (void)to_real(words[3]);
            (void)to_real(words[4]);
        }
    }
}

}  // namespace net::echo
