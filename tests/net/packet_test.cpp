#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "net/packet.h"
#include "platform/crypto.h"
#include "support/game_server.h"
#include "support/temp_dir.h"

namespace {

const std::string kKey = "0123456789abcdef";
const std::string kKeyHex = "30313233343536373839616263646566";

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary);
    out << data;
}

int run_openssl(const std::string& args) {
    std::string cmd = "openssl enc -aes-128-ecb -K " + kKeyHex + " " + args + " 2>/dev/null";
    return std::system(cmd.c_str());
}

// Packet texts of several lengths around the block size, and text that is not ASCII.
const std::vector<std::string> kTexts = {
    "ping|n|",
    "connect bob secret 1234-ABCD 1.57.3|n|",
    "0123456789abc|n|",  // exactly 16 bytes with its "|n|": a whole block of pad bytes
    "chat h\xC3\xA9llo w\xC3\xB6rld \xE2\x82\xAC|n|",
    "",
};

TEST(PacketCipher, AgreesWithOpensslCommandLineBothWays) {
    test_support::TempDir dir;
    for (const auto& text : kTexts) {
        SCOPED_TRACE(text);
        // Ours to theirs: openssl deciphers our frame's hex.
        std::string wire = net::to_hex(net::aes_cipher(text, kKey)) + "|end|";
        std::string hex = wire.substr(0, wire.size() - 5);
        write_file(dir / "ours.bin", net::from_hex(hex));
        ASSERT_EQ(run_openssl("-d -in " + (dir / "ours.bin").string() + " -out " + (dir / "plain.txt").string()), 0);
        EXPECT_EQ(read_file(dir / "plain.txt"), text);

        // Theirs to ours: openssl enciphers, we decode the hex text with "|end|".
        write_file(dir / "in.txt", text);
        ASSERT_EQ(run_openssl("-in " + (dir / "in.txt").string() + " -out " + (dir / "theirs.bin").string()), 0);
        std::string theirs = read_file(dir / "theirs.bin");
        EXPECT_EQ(net::to_hex(theirs), hex);
        EXPECT_EQ(net::decode(net::to_hex(theirs) + "|end|", kKey), text);
    }
}

TEST(PacketCipher, UnpaddedBlocksAgreeWithOpenssl) {
    test_support::TempDir dir;
    std::string plain = "0123456789abcdefFEDCBA9876543210";
    write_file(dir / "in.bin", plain);
    ASSERT_EQ(run_openssl("-nopad -in " + (dir / "in.bin").string() + " -out " + (dir / "out.bin").string()), 0);
    std::string theirs = read_file(dir / "out.bin");
    EXPECT_EQ(platform::crypto::aes128_ecb_encrypt(plain, kKey, false), theirs);
    EXPECT_EQ(platform::crypto::aes128_ecb_decrypt(theirs, kKey, false), plain);
    EXPECT_THROW(platform::crypto::aes128_ecb_encrypt("not whole", kKey, false), platform::crypto::CryptoError);
}

TEST(PacketCipher, FrameIsLowerCaseHexOfTextWithSeparatorThenEnd) {
    std::string wire = net::frame("ping", kKey);
    // 4 letters and "|n|" are 7 bytes: one block, 32 digits, then "|end|".
    ASSERT_EQ(wire.size(), 37u);
    EXPECT_EQ(wire.substr(32), "|end|");
    EXPECT_EQ(wire.find_first_not_of("0123456789abcdef"), 32u);
    EXPECT_EQ(wire, test_support::wire_packet("ping|n|", kKey));
    EXPECT_EQ(net::decode(wire, kKey), "ping|n|");
}

TEST(PacketCipher, WireLengthFollowsTheBlockRule) {
    // 32 x (floor(L / 16) + 1) + 5 for a text of L bytes with its "|n|".
    for (size_t n : {0u, 1u, 12u, 13u, 14u, 29u, 45u, 200u}) {
        std::string message(n, 'x');
        size_t len = n + 3;
        EXPECT_EQ(net::frame(message, kKey).size(), 32 * (len / 16 + 1) + 5) << n;
    }
    EXPECT_EQ(net::frame(std::string(13, 'a'), kKey).size(), 69u);
}

TEST(PacketCipher, UpperCaseHexIsRead) {
    std::string wire = net::frame("start_game", kKey);
    std::string upper;
    for (char c : wire) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    upper.replace(upper.size() - 5, 5, "|end|");
    EXPECT_EQ(net::decode(upper, kKey), "start_game|n|");
}

// The digits are read in place when the end marker closes them; a marker elsewhere, or none,
// is left out wherever it stands.
TEST(PacketCipher, EndMarkersAnywhereAreLeftOut) {
    const std::string wire = net::frame("move_player p1 201.5 202 0", kKey);
    const std::string hex = wire.substr(0, wire.size() - 5);
    for (const std::string& packet : {wire, hex, hex.substr(0, 10) + "|end|" + hex.substr(10) + "|end|",
                                      "|end|" + hex, hex + "|end||end|", hex.substr(0, 32) + "|end|" + hex.substr(32)})
        EXPECT_EQ(net::decode(packet, kKey), "move_player p1 201.5 202 0|n|") << packet;
}

TEST(PacketCipher, BadPacketsRaise) {
    std::string good = net::frame("start_game", kKey);
    std::string hex = good.substr(0, good.size() - 5);
    std::string wrong_pad = net::to_hex(platform::crypto::aes128_ecb_encrypt(std::string(15, 'a') + "\x02", kKey, false));
    std::string zero_pad = net::to_hex(platform::crypto::aes128_ecb_encrypt(std::string(15, 'a') + '\0', kKey, false));
    std::string big_pad = net::to_hex(platform::crypto::aes128_ecb_encrypt(std::string(15, 'a') + "\x11", kKey, false));
    std::string bad_utf8 = net::to_hex(net::aes_cipher("caf\xC3(|n|", kKey));
    struct Case {
        const char* what;
        std::string packet;
    } cases[] = {
        {"non-hex digit", "zz" + hex.substr(2) + "|end|"},
        {"odd digit count", hex.substr(1) + "|end|"},
        {"not whole blocks", hex.substr(0, 30) + "|end|"},
        {"empty", "|end|"},
        {"wrong pad bytes", wrong_pad + "|end|"},
        {"zero pad byte", zero_pad + "|end|"},
        {"pad byte above 16", big_pad + "|end|"},
        {"invalid UTF-8", bad_utf8 + "|end|"},
        {"wrong key", net::frame("start_game", "fedcba9876543210")},
    };
    for (const auto& c : cases) EXPECT_THROW(net::decode(c.packet, kKey), net::PacketError) << c.what;
}

// Hexadecimal digits are read sixteen at a time and the rest through a table: every byte value
// that is not a digit must be refused wherever it stands, and every digit of either case read as
// its value.
TEST(PacketCipher, EveryByteIsReadAsADigitOrRefused) {
    const std::string digits = "0123456789abcdefABCDEF";
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const bool digit = digits.find(c) != std::string::npos;
        for (size_t at : {0, 1, 6, 15, 16, 31, 32, 37}) {
            // 38 digits: two blocks of sixteen read together and six read one by one.
            std::string hex(38, '0');
            hex[at] = c;
            if (!digit) {
                EXPECT_THROW(net::from_hex(hex), net::PacketError) << "byte " << b << " at " << at;
                continue;
            }
            const std::string bytes = net::from_hex(hex);
            ASSERT_EQ(bytes.size(), 19u);
            const int value = std::stoi(std::string(1, c), nullptr, 16);
            for (size_t k = 0; k < bytes.size(); ++k) {
                const int want = k == at / 2 ? (at % 2 ? value : value * 16) : 0;
                EXPECT_EQ(static_cast<unsigned char>(bytes[k]), want) << "byte " << b << " at " << at;
            }
        }
    }
}

TEST(PacketCipher, KeyMustBeSixteenBytes) {
    EXPECT_THROW(net::aes_cipher("x", "short"), net::PacketError);
    EXPECT_THROW(net::aes_decipher(std::string(16, 'a'), std::string(17, 'k')), net::PacketError);
}

TEST(PacketCommands, SplitAtSeparatorDroppingEmptyPieces) {
    using V = std::vector<std::string>;
    EXPECT_EQ(net::split_commands("start_match|n|start_game|n|"), (V{"start_match", "start_game"}));
    EXPECT_EQ(net::split_commands("a|n||n|b"), (V{"a", "b"}));
    EXPECT_EQ(net::split_commands(""), V{});
    EXPECT_EQ(net::split_commands("   "), V{"   "});
    EXPECT_EQ(net::split_commands("speak a|b|n"), (V{"speak a|b", "n|"}));
}

// The parts are those of the text with one more separator after it, searched from the left:
// random texts of separator pieces show the tail that joins with that separator, too.
TEST(PacketCommands, SplitAgreesWithTheTextPlusOneSeparator) {
    auto reference = [](std::string_view plain) {
        std::vector<std::string> parts;
        std::string text(plain);
        text += "|n|";
        size_t pos = 0;
        while (pos < text.size()) {
            size_t found = text.find("|n|", pos);
            if (found == std::string::npos) found = text.size();
            if (found > pos) parts.push_back(text.substr(pos, found - pos));
            pos = found + 3;
        }
        return parts;
    };
    std::mt19937 rng(5);
    const char alphabet[] = {'|', 'n', 'a', ' '};
    for (int i = 0; i < 5000; ++i) {
        std::string plain;
        const int length = int(rng() % 12);
        for (int k = 0; k < length; ++k) plain += alphabet[rng() % 4];
        EXPECT_EQ(net::split_commands(plain), reference(plain)) << plain;
    }
}

TEST(ReceiveBuffer, HandsOutPacketsFromTheFrontOnePerCall) {
    net::ReceiveBuffer buf;
    buf.append("AAAA|end|BBBB|end|");
    EXPECT_EQ(buf.take_packet(), "AAAA|end|");
    EXPECT_EQ(buf.take_packet(), "BBBB|end|");
    EXPECT_EQ(buf.take_packet(), "");
    EXPECT_EQ(buf.size(), 0u);
}

TEST(ReceiveBuffer, IdenticalPacketsBothArrive) {
    net::ReceiveBuffer buf;
    buf.append("CAFE|end|CAFE|end|CAFE|end|");
    EXPECT_EQ(buf.take_packet(), "CAFE|end|");
    EXPECT_EQ(buf.take_packet(), "CAFE|end|");
    EXPECT_EQ(buf.take_packet(), "CAFE|end|");
    EXPECT_EQ(buf.take_packet(), "");
}

TEST(ReceiveBuffer, PacketSplitOverReadsIncludingTheMarker) {
    // Every split point of two packets, the marker itself included.
    const std::string stream = "0011aabb|end|ccdd|end|";
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        net::ReceiveBuffer buf;
        std::vector<std::string> out;
        buf.append(stream.substr(0, cut));
        for (std::string p; !(p = buf.take_packet()).empty();) out.push_back(p);
        buf.append(stream.substr(cut));
        for (std::string p; !(p = buf.take_packet()).empty();) out.push_back(p);
        EXPECT_EQ(out, (std::vector<std::string>{"0011aabb|end|", "ccdd|end|"})) << cut;
    }
}

TEST(ReceiveBuffer, ByteByByteArrival) {
    const std::string stream = "ab|end||end|cd|end|e";
    net::ReceiveBuffer buf;
    std::vector<std::string> out;
    for (char c : stream) {
        buf.append(std::string(1, c));
        for (std::string p; !(p = buf.take_packet()).empty();) out.push_back(p);
    }
    EXPECT_EQ(out, (std::vector<std::string>{"ab|end|", "|end|", "cd|end|"}));
    EXPECT_EQ(buf.text(), "e");
}

TEST(ReceiveBuffer, OverflowsOnlyWithoutAnEnd) {
    net::ReceiveBuffer buf(100);
    buf.append(std::string(90, 'a') + "|end|");
    buf.append(std::string(100, 'b'));
    EXPECT_FALSE(buf.overflowed());
    EXPECT_FALSE(buf.would_overflow("|end|" + std::string(100, 'c')));
    EXPECT_TRUE(buf.would_overflow("|end|" + std::string(101, 'c')));
    EXPECT_TRUE(buf.would_overflow("b"));
    EXPECT_FALSE(buf.would_overflow("b|end|"));
    buf.append("b");
    EXPECT_TRUE(buf.overflowed());
    buf.clear();
    EXPECT_FALSE(buf.overflowed());
    EXPECT_EQ(buf.take_packet(), "");
}

TEST(ReceiveBuffer, TheRoomOfALargeFrameIsGivenBackOnceItIsTaken) {
    const size_t big = size_t{8} << 20;
    for (const std::string tail : {"", "x"}) {
        SCOPED_TRACE(tail.empty() ? "nothing after it" : "a part of the next packet after it");
        net::ReceiveBuffer buf;
        for (size_t sent = 0; sent < big; sent += 65536) buf.append(std::string(65536, 'a'));
        // Grown by halves, not doubled.
        EXPECT_LE(buf.room(), big * 3 / 2 + 65536);
        buf.append("|end|" + tail);
        EXPECT_EQ(buf.take_packet().size(), big + 5);
        EXPECT_LE(buf.room(), size_t{1} << 20);
        EXPECT_EQ(buf.text(), tail);
        buf.append("y|end|");
        EXPECT_EQ(buf.take_packet(), tail + "y|end|");
    }
}

TEST(ReceiveBuffer, TakenPacketsMakeRoomForWhatComesInsteadOfGrowingIt) {
    // A flooding server: a read of about 1 MiB whenever no more than the waiting limit is
    // unread, one packet taken a pass.
    const std::string packet = std::string(14995, 'a') + "|end|";
    std::string chunk;
    while (chunk.size() < (size_t{1} << 20)) chunk += packet;
    net::ReceiveBuffer buf;
    size_t most_room = 0, taken = 0;
    for (int pass = 0; pass < 20000; ++pass) {
        if (buf.unread_packets() <= net::ReceiveBuffer::waiting_limit) buf.append(chunk);
        ASSERT_EQ(buf.take_packet(), packet);
        ++taken;
        most_room = std::max(most_room, buf.room());
    }
    EXPECT_EQ(taken, 20000u);
    EXPECT_LE(most_room, (net::ReceiveBuffer::waiting_limit + 2 * chunk.size()) * 3 / 2);
}

TEST(ReceiveBuffer, LongRunStaysCompact) {
    net::ReceiveBuffer buf;
    for (int i = 0; i < 5000; ++i) {
        buf.append("0123456789|end|");
        ASSERT_EQ(buf.take_packet(), "0123456789|end|");
        buf.append("x");
        buf.append("y|end|");
        ASSERT_EQ(buf.take_packet(), "xy|end|");
    }
    EXPECT_EQ(buf.size(), 0u);
}

// CPU time this process has used, in seconds: a busy machine that takes the processor away from
// the test does not count.
double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// How long receiving may take: `slack` seconds of CPU time and `per_byte` more for each byte done.
struct CpuLimit {
    double start = cpu_seconds();
    double per_byte = 1e9;
    double slack = 1e9;
    bool passed(size_t bytes_done) const { return cpu_seconds() - start > slack + per_byte * double(bytes_done); }
    // Starts the count again once the text to receive is made: making it is not receiving it.
    void restart() { start = cpu_seconds(); }
};

// Receives `total` bytes cut into units of `unit` bytes, each unit as one way of receiving makes
// it (see the cases below); false when it went past the limit first.
using Receiving = std::function<bool(size_t unit, size_t total, CpuLimit& limit)>;

// Finding the packets costs the same for each byte received, however large the frame and however
// the text is cut into reads: a large frame read a byte at a time is not searched again from its
// start with every byte, and packets that wait are not searched or moved again with every one
// taken. Each way of receiving is timed on many small units; then a large unit of the same kind
// may cost a few times as much a byte (the cache), never the hundreds of times that work walking
// back over what came before costs. The large unit stops as soon as it falls behind, so a slow
// search fails quickly.
TEST(ReceiveBuffer, EachByteCostsTheSameInALargeFrameAsInSmallOnes) {
    // One frame of `unit` bytes a byte at a time, the packet looked for after every read as the
    // game's pass does.
    const Receiving frame_by_bytes = [](size_t unit, size_t total, CpuLimit& limit) {
        const std::string frame = std::string(unit - net::end_marker.size(), 'a') + "|end|";
        net::ReceiveBuffer buf;
        limit.restart();
        for (size_t done = 0; done < total; done += unit) {
            for (size_t at = 0; at < frame.size(); ++at) {
                buf.append(std::string_view(frame).substr(at, 1));
                if (at % 4096 == 0 && limit.passed(done + at)) return false;
                const std::string packet = buf.take_packet();
                if (!packet.empty()) {
                    EXPECT_EQ(packet.size(), frame.size());
                    EXPECT_EQ(at + 1, frame.size()) << "a packet before its end";
                }
            }
        }
        EXPECT_EQ(buf.size(), 0u);
        return true;
    };
    // `unit` bytes of small packets arriving in reads of at most 64 KiB while the game is busy,
    // then taken one at a time.
    const Receiving waiting_packets = [](size_t unit, size_t total, CpuLimit& limit) {
        const std::string packet = "0123456789abcdef|end|";
        std::string text;
        while (text.size() + packet.size() <= unit) text += packet;
        net::ReceiveBuffer buf;
        limit.restart();
        for (size_t done = 0; done < total; done += unit) {
            // Half the work of a byte is taking it in, half taking it out.
            for (size_t at = 0; at < text.size(); at += 65536) {
                buf.append(std::string_view(text).substr(at, 65536));
                if (limit.passed(done + at / 2)) return false;
            }
            size_t taken = 0;
            for (std::string p = buf.take_packet(); !p.empty(); p = buf.take_packet()) {
                if (++taken % 4096 == 0 && limit.passed(done + (text.size() + taken * packet.size()) / 2)) return false;
                EXPECT_EQ(p, packet);
            }
            EXPECT_EQ(taken, text.size() / packet.size());
        }
        return true;
    };
    struct Case {
        const char* what;
        Receiving receive;
        size_t small;  // bytes of each small unit
        size_t large;  // bytes of the large one
    };
    const Case cases[] = {
        {"a frame read a byte at a time", frame_by_bytes, 64, size_t{8} << 20},
        {"small packets waiting, taken one at a time", waiting_packets, 1024, size_t{16} << 20},
    };
    // A byte of the large unit may cost this many times a byte of the small ones, after a start
    // of this many seconds (a busy machine's page faults and caches; a search that walks back
    // over what came before needs hours for these sizes, so a wide margin still tells).
    constexpr double kFactor = 10, kSlack = 2;
    const size_t small_total = size_t{1} << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The quickest of three runs: the cost of a byte when nothing else gets in the way.
        double small = 1e9;
        for (int run = 0; run < 3; ++run) {
            CpuLimit unlimited;
            ASSERT_TRUE(c.receive(c.small, small_total, unlimited));
            small = std::min(small, cpu_seconds() - unlimited.start);
        }
        CpuLimit limit;
        limit.per_byte = kFactor * small / double(small_total);
        limit.slack = kSlack;
        EXPECT_TRUE(c.receive(c.large, c.large, limit))
            << "the large unit fell behind " << kFactor << " times the " << small << " s of " << small_total
            << " bytes in small units, for each byte";
        std::printf("%s: %.3f s for %zu bytes in small units, %.3f s for %zu bytes in one\n", c.what, small,
                    small_total, cpu_seconds() - limit.start, c.large);
    }
}

}  // namespace

// The cipher keeps its set-up between packets: another key, or a packet that fails, must not
// leave anything behind for the next one.
TEST(PacketCipher, KeysAndFailuresDoNotCarryOverBetweenPackets) {
    const std::string a = "0123456789abcdef", b = "fedcba9876543210";
    const std::string wire_a = net::frame("move_player p1 1 2 0", a);
    const std::string wire_b = net::frame("move_player p1 1 2 0", b);
    EXPECT_NE(wire_a, wire_b);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(net::decode(wire_a, a), "move_player p1 1 2 0|n|");
        EXPECT_EQ(net::decode(wire_b, b), "move_player p1 1 2 0|n|");
        EXPECT_THROW(net::decode(wire_a, b), net::PacketError);  // wrong key: bad pad bytes
        EXPECT_THROW(net::decode("00|end|", a), net::PacketError);  // not whole blocks
        EXPECT_EQ(net::frame("move_player p1 1 2 0", a), wire_a);
    }
    // Packets of every length up to six blocks, the key changing now and then, each against a
    // cipher set up afresh for that packet alone.
    const auto fresh = [](const std::string& plain, const std::string& key) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                     nullptr),
                  1);
        std::string out(plain.size() + 32, '\0');
        int len = 0, tail = 0;
        EXPECT_EQ(EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())),
                  1);
        EXPECT_EQ(EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &tail), 1);
        EVP_CIPHER_CTX_free(ctx);
        out.resize(static_cast<size_t>(len + tail));
        return out;
    };
    for (int i = 0; i < 100; ++i) {
        const std::string& key = i % 3 == 2 ? b : a;
        const std::string text = std::string(static_cast<size_t>(i), static_cast<char>('a' + i % 26)) + "|n|";
        const std::string wire = net::frame(text.substr(0, text.size() - 3), key);
        ASSERT_EQ(wire, net::to_hex(fresh(text, key)) + "|end|") << i;
        ASSERT_EQ(net::decode(wire, key), text) << i;
        if (i % 10 == 0) {
            EXPECT_THROW(net::decode(wire, key == a ? b : a), net::PacketError) << i;
        }
    }
}
