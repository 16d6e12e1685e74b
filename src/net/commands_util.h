// Reading a server command's arguments the way every handler of the table needs them.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "net/dispatch.h"
#include "net/words.h"

namespace net::commands {

// Word i as a finite number; "inf" and "nan" from the server fail the command.
inline double finite(const command& c, size_t i) {
    double d = c.number(i);
    if (!std::isfinite(d)) throw CommandError("not a finite number: '" + c.word(i) + "'");
    return d;
}

// Word i as a whole number that fits the game's int fields.
inline int small_whole(const command& c, size_t i) {
    int64_t n = c.whole(i);
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        throw CommandError("number out of range: '" + c.word(i) + "'");
    return static_cast<int>(n);
}

// Word i as a count that a server may ask for: 1 .. 1000.
inline int count(const command& c, size_t i) {
    int64_t n = c.whole(i);
    if (n < 1 || n > 1000) throw CommandError("count out of range: '" + c.word(i) + "'");
    return static_cast<int>(n);
}

// The text cut at every line feed; every line is an entry, an empty last one included.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            out.push_back(text.substr(pos));
            return out;
        }
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
}

// A list a server hands the client holds at most this many entries.
inline constexpr size_t max_server_list = 10000;
// Message buffers a server can make the client hold.
inline constexpr size_t max_buffers = 64;
// The longest text a server may put on the clipboard.
inline constexpr size_t max_clipboard_bytes = 64 * 1024;
// The longest wait a server may hold the client in.
inline constexpr int64_t max_sound_wait_ms = 60000;

// Whether a server word may go back to the server inside an answer: it must not end or split
// the packet, and carries no control character.
inline bool splicable(const std::string& word) {
    if (word.find("|n|") != std::string::npos || word.find("|end|") != std::string::npos) return false;
    for (unsigned char ch : word)
        if (ch < 0x20 || ch == 0x7f) return false;
    return true;
}

}  // namespace net::commands
