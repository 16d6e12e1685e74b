#include "net/packet.h"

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
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) throw PacketError("odd number of hexadecimal digits");
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = hex_value(hex[i]);
        int lo = hex_value(hex[i + 1]);
        if (hi < 0 || lo < 0) throw PacketError("non-hexadecimal digit in packet");
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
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
    std::vector<std::string> parts;
    std::string text(plain);
    text += separator;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t found = text.find(separator, pos);
        if (found == std::string::npos) found = text.size();
        if (found > pos) parts.emplace_back(text.substr(pos, found - pos));
        pos = found + separator.size();
    }
    return parts;
}

void ReceiveBuffer::append(std::string_view text) {
    if (text.empty()) return;
    // An "|end|" may straddle the old tail and the new text: search from just before the join.
    size_t old = data_.size();
    size_t from = old >= end_marker.size() - 1 ? old - (end_marker.size() - 1) : 0;
    from = std::max(from, after_last_end_);
    data_.append(text);
    size_t last = data_.rfind(end_marker);
    if (last != std::string::npos && last >= from) {
        after_last_end_ = last + end_marker.size();
        if (first_end_ == std::string::npos) first_end_ = data_.find(end_marker, from);
    }
}

void ReceiveBuffer::rescan_first_end() {
    first_end_ = start_ < after_last_end_ ? data_.find(end_marker, start_) : std::string::npos;
    if (first_end_ != std::string::npos && first_end_ + end_marker.size() > after_last_end_)
        first_end_ = std::string::npos;
}

std::string ReceiveBuffer::take_packet() {
    if (first_end_ == std::string::npos) return "";
    size_t stop = first_end_ + end_marker.size();
    std::string packet = data_.substr(start_, stop - start_);
    start_ = stop;
    if (start_ == data_.size()) {
        data_.clear();
        start_ = 0;
        after_last_end_ = 0;
        first_end_ = std::string::npos;
        return packet;
    }
    // Compact when the consumed front outweighs what is left.
    if (start_ > 4096 && start_ > data_.size() / 2) {
        data_.erase(0, start_);
        after_last_end_ -= start_;
        start_ = 0;
    }
    rescan_first_end();
    return packet;
}

void ReceiveBuffer::clear() {
    data_.clear();
    start_ = 0;
    first_end_ = std::string::npos;
    after_last_end_ = 0;
}

}  // namespace net
