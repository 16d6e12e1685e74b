// The game's packet format, the same in both directions: the packet text (commands joined by
// "|n|", with a trailing "|n|" from the sender), UTF-8, PKCS#7-padded AES-128-ECB under the
// packet key, lower-case hex, then "|end|". No header, no length: "|end|" alone ends a packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// A packet or a reply that cannot be read (hex, cipher, padding, UTF-8).
struct PacketError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr std::string_view end_marker = "|end|";
inline constexpr std::string_view separator = "|n|";

// Lower-case hex of bytes, and back (upper or lower case; odd counts and non-hex digits raise).
std::string to_hex(std::string_view bytes);
std::string from_hex(std::string_view hex);

// True when text is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view text);

// The cipher pair: aes_cipher pads and enciphers the UTF-8 text; aes_decipher deciphers,
// checks and removes the pad bytes and checks the UTF-8. Both raise PacketError.
std::string aes_cipher(std::string_view text, std::string_view key);
std::string aes_decipher(std::string_view encrypted, std::string_view key);

// The wire form of a message: message + "|n|", enciphered, as hex, then "|end|".
std::string frame(std::string_view message, std::string_view key);

// The plain text of one wire packet (every "|end|" removed, hex read, deciphered).
std::string decode(std::string_view packet, std::string_view key);

// The commands of a plain text: "|n|" appended, split at every "|n|", empty pieces dropped.
std::vector<std::string> split_commands(std::string_view plain);

// The received text not yet handed out as packets. Packets come out from the front, one per
// call, oldest first. A peer that sends more than `limit` bytes without an "|end|" overflows it.
class ReceiveBuffer {
public:
    // The largest frame a peer may send: the largest map text the loader takes, as hex (a
    // 20 MiB map is 40 MiB on the wire), with room to spare.
    static constexpr size_t frame_limit = size_t{64} << 20;
    // Past this many bytes of complete packets waiting, the client reads no more until it has
    // taken some, so TCP pushes back on a server that sends faster than the game takes packets.
    static constexpr size_t waiting_limit = size_t{16} << 20;

    explicit ReceiveBuffer(size_t limit = frame_limit) : limit_(limit) {}

    void append(std::string_view text);
    // The oldest complete packet with its "|end|", taken off the front; "" when none.
    std::string take_packet();
    // Bytes after the last "|end|" (all of them when there is none).
    size_t pending_without_end() const { return data_.size() - after_last_end_; }
    // Bytes of complete packets not taken yet.
    size_t unread_packets() const { return after_last_end_ > start_ ? after_last_end_ - start_ : 0; }
    bool overflowed() const { return pending_without_end() > limit_; }
    // Whether appending text would overflow the buffer (checked before it takes the room).
    bool would_overflow(std::string_view text) const {
        const size_t last = text.rfind(end_marker);
        return (last == std::string_view::npos ? pending_without_end() + text.size()
                                               : text.size() - last - end_marker.size()) > limit_;
    }
    bool has_packet() const { return first_end_ != std::string::npos; }
    size_t size() const { return data_.size() - start_; }
    // Bytes of memory the buffer holds, used or not.
    size_t room() const { return data_.capacity(); }
    void clear();
    std::string_view text() const { return std::string_view(data_).substr(start_); }

private:
    void rescan_first_end();
    // Drops the text of the packets already taken from the front.
    void compact();
    static constexpr size_t kept_room = size_t{1} << 20;
    std::string data_;
    size_t start_ = 0;                       // front of the unread text
    size_t first_end_ = std::string::npos;   // position of the first "|end|" at or after start_
    size_t after_last_end_ = 0;              // position just after the last "|end|" (or start_)
    size_t limit_;
};

}  // namespace net
