#include "net/packet.h"

#include <algorithm>
#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/crypto.h"
#include "state/text.h"

namespace net {

std::string to_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

namespace {
// Each byte's value as a hexadecimal digit, or -1: a packet is hundreds of digits, and a table
// read costs less than three range tests per digit.
constexpr auto hex_values = [] {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int c = '0'; c <= '9'; ++c) t[c] = int8_t(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) t[c] = int8_t(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) t[c] = int8_t(c - 'A' + 10);
    return t;
}();
}  // namespace

std::string from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) throw PacketError("odd number of hexadecimal digits");
    std::string out(hex.size() / 2, '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(hex.data());
    char* o = out.data();
    int bad = 0;
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen digits to eight bytes at a time: a digit's value from its range, the pairs joined
    // within each 16-bit lane.
    const auto within = [](__m128i c, char lo, char hi) {
        return _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8(static_cast<char>(lo - 1))),
                             _mm_cmplt_epi8(c, _mm_set1_epi8(static_cast<char>(hi + 1))));
    };
    for (; 2 * i + 16 <= hex.size(); i += 8) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
        const __m128i lower = _mm_or_si128(c, _mm_set1_epi8(0x20));
        const __m128i is_digit = within(c, '0', '9');
        const __m128i is_letter = within(lower, 'a', 'f');
        if (_mm_movemask_epi8(_mm_or_si128(is_digit, is_letter)) != 0xFFFF) {
            bad = -1;
            break;
        }
        const __m128i value =
            _mm_or_si128(_mm_and_si128(is_digit, _mm_sub_epi8(c, _mm_set1_epi8('0'))),
                         _mm_andnot_si128(is_digit, _mm_sub_epi8(lower, _mm_set1_epi8('a' - 10))));
        const __m128i high = _mm_slli_epi16(_mm_and_si128(value, _mm_set1_epi16(0x00FF)), 4);
        const __m128i low = _mm_srli_epi16(value, 8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + i), _mm_packus_epi16(_mm_or_si128(high, low), _mm_setzero_si128()));
    }
#endif
    for (; i < out.size() && bad >= 0; ++i) {
        const int hi = hex_values[in[2 * i]], lo = hex_values[in[2 * i + 1]];
        bad |= hi | lo;  // a -1 anywhere leaves the sign bit set
        o[i] = static_cast<char>(hi * 16 + lo);
    }
    if (bad < 0) throw PacketError("non-hexadecimal digit in packet");
    return out;
}

bool valid_utf8(std::string_view s) { return text::valid_utf8(s); }

std::string aes_cipher(std::string_view text, std::string_view key) {
    try {
        return platform::crypto::aes128_ecb_encrypt(text, key, true);
    } catch (const platform::crypto::CryptoError& e) {
        throw PacketError(e.what());
    }
}

std::string aes_decipher(std::string_view encrypted, std::string_view key) {
    std::string plain;
    try {
        plain = platform::crypto::aes128_ecb_decrypt(encrypted, key, true);
    } catch (const platform::crypto::CryptoError& e) {
        throw PacketError(e.what());
    }
    if (!valid_utf8(plain)) throw PacketError("the packet text is not valid UTF-8");
    return plain;
}

std::string frame(std::string_view message, std::string_view key) {
    std::string text(message);
    text += separator;
    std::string wire = to_hex(aes_cipher(text, key));
    wire += end_marker;
    return wire;
}

std::string decode(std::string_view packet, std::string_view key) {
    // A packet is nearly always one run of digits and the end marker after it: those digits are
    // read where they are.
    const size_t first_end = packet.find(end_marker);
    if (first_end == std::string_view::npos) return aes_decipher(from_hex(packet), key);
    if (first_end + end_marker.size() == packet.size()) return aes_decipher(from_hex(packet.substr(0, first_end)), key);
    std::string hex;
    hex.reserve(packet.size());
    size_t pos = 0;
    while (pos < packet.size()) {
        size_t found = packet.find(end_marker, pos);
        if (found == std::string_view::npos) {
            hex.append(packet.substr(pos));
            break;
        }
        hex.append(packet.substr(pos, found - pos));
        pos = found + end_marker.size();
    }
    return aes_decipher(from_hex(hex), key);
}

std::vector<std::string> split_commands(std::string_view plain) {
    // Every packet text ends as if one more separator followed it. Searching the text itself
    // gives the same parts unless its tail and that separator together hold one more separator
    // (a text ending in "|n"); only then is the separator really appended.
    std::string joined;
    std::string_view text = plain;
    bool tail_may_join = false;
    for (size_t k = 1; k < separator.size() && !tail_may_join; ++k) {
        if (plain.size() < k || plain.substr(plain.size() - k) != separator.substr(0, k)) continue;
        std::string window(separator.substr(0, k));
        window.append(separator);
        tail_may_join = window.starts_with(separator);
    }
    if (tail_may_join) {
        joined.reserve(plain.size() + separator.size());
        joined.append(plain);
        joined.append(separator);
        text = joined;
    }
    // Not counted first: a packet holds a few commands, and a long one's parts are moved, not
    // copied, as the list grows.
    std::vector<std::string> parts;
    parts.reserve(4);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t found = text.find(separator, pos);
        if (found == std::string_view::npos) found = text.size();
        if (found > pos) parts.emplace_back(text.substr(pos, found - pos));
        pos = found + separator.size();
    }
    return parts;
}

void ReceiveBuffer::append(std::string_view text) {
    if (text.empty()) return;
    // Packets already taken go first: the room they held is used again before any is added.
    if (data_.size() + text.size() > data_.capacity() && start_ > 0) compact();
    // A frame near the limit arrives in many appends: the room grows by half each time, and
    // not past the limit unless the text needs it, rather than doubling (which the string's own
    // growth would do), so a 64 MiB frame never holds 128 MiB.
    const size_t needed = data_.size() + text.size();
    if (needed > data_.capacity()) {
        std::string larger;
        larger.reserve(std::max(needed, std::min(data_.capacity() + data_.capacity() / 2, limit_)));
        larger.append(data_);
        data_.swap(larger);
    }
    // An "|end|" may straddle the old tail and the new text: search from just before the join.
    size_t old = data_.size();
    size_t from = old >= end_marker.size() - 1 ? old - (end_marker.size() - 1) : 0;
    from = std::max(from, after_last_end_);
    data_.append(text);
    // Only the new text (and the join) is searched: a long frame arriving in many pieces is not
    // searched again from its start with every piece.
    const std::string_view searched = std::string_view(data_).substr(from);
    const size_t found = searched.rfind(end_marker);
    if (found != std::string_view::npos) {
        const size_t last = from + found;
        after_last_end_ = last + end_marker.size();
        if (first_end_ == std::string::npos) {
            first_end_ = data_.find(end_marker, from);
        }
    }
}

void ReceiveBuffer::rescan_first_end() {
    first_end_ = std::string::npos;
    if (start_ >= after_last_end_) return;
    first_end_ = data_.find(end_marker, start_);
    if (first_end_ != std::string::npos && first_end_ + end_marker.size() > after_last_end_)
        first_end_ = std::string::npos;
}

std::string ReceiveBuffer::take_packet() {
    if (first_end_ == std::string::npos) return "";
    size_t stop = first_end_ + end_marker.size();
    std::string packet = data_.substr(start_, stop - start_);
    start_ = stop;
    if (start_ == data_.size()) {
        clear();
        return packet;
    }
    // Compact when the consumed front outweighs what is left.
    if (start_ > 4096 && start_ > data_.size() / 2) {
        compact();
        if (data_.capacity() > kept_room && data_.size() < data_.capacity() / 4) data_.shrink_to_fit();
    }
    rescan_first_end();
    return packet;
}

void ReceiveBuffer::compact() {
    data_.erase(0, start_);
    after_last_end_ -= start_;
    if (first_end_ != std::string::npos) first_end_ -= start_;
    start_ = 0;
}

void ReceiveBuffer::clear() {
    // The room of a large frame (a map) is given back; the room of ordinary traffic is kept.
    if (data_.capacity() > kept_room) std::string().swap(data_);
    data_.clear();
    start_ = 0;
    first_end_ = std::string::npos;
    after_last_end_ = 0;
}

}  // namespace net
