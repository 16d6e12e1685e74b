// Received bytes through the receive buffer, the packet decoder and the command split.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/packet.h"
#include "net/words.h"

namespace {
const std::string kKey = "fuzzfuzzfuzzfuzz";

void split_and_read(const std::string& plain) {
    for (const auto& part : net::split_commands(plain)) {
        auto words = net::split_words(part);
        for (size_t k = 0; k <= words.size() && k < 4; ++k) (void)net::rest_after(part, words, k);
        for (const auto& w : words) {
            try {
                (void)net::to_int(w);
            } catch (const net::CommandError&) {
            }
            try {
                (void)net::to_real(w);
            } catch (const net::CommandError&) {
            }
        }
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        // A real packet around the input: it must come back unchanged.
        if (!net::valid_utf8(input)) return 0;
        std::string wire = net::frame(input, kKey);
        std::string plain = net::decode(wire, kKey);
        if (plain != input + "|n|") std::abort();
        split_and_read(plain);
        return 0;
    }
    // Raw bytes as the socket would hand them over, in pieces of a size the first byte picks.
    net::ReceiveBuffer buffer(4096);
    size_t step = 1 + (data[0] >> 1);
    for (size_t pos = 0; pos < input.size(); pos += step) {
        buffer.append(std::string_view(input).substr(pos, step));
        if (buffer.overflowed()) break;
        for (std::string packet; !(packet = buffer.take_packet()).empty();) {
            if (packet.size() < 5 || packet.compare(packet.size() - 5, 5, "|end|") != 0) std::abort();
            try {
                split_and_read(net::decode(packet, kKey));
            } catch (const net::PacketError&) {
            }
        }
    }
    return 0;
}
