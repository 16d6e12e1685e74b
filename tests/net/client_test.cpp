#include <atomic>
#include <chrono>
#include <malloc.h>
#include <regex>

#include "net/dispatch.h"
#include "net/net.h"
#include "world/map.h"

#if defined(__SANITIZE_ADDRESS__)
#define HARROWMERE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HARROWMERE_ASAN 1
#endif
#endif
#ifdef HARROWMERE_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes();
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*on_malloc)(const volatile void*, size_t),
                                                          void (*on_free)(const volatile void*));
#endif
#include "net_fixture.h"

namespace {

using net_test::kKey;
using net_test::NetFixture;
using test_support::wire_packet;

const char* kLost = "the connection to the server was lost. trying to reconnect.";

namespace flood {

// Bytes of the heap in use now (under AddressSanitizer, without its quarantine of freed blocks).
size_t live_heap_bytes() {
#ifdef HARROWMERE_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const auto m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

// The most the heap grew above its use at start(). Under AddressSanitizer every allocation and
// release of the thread that made it is counted (not the server's), so a peak inside one call
// is seen; elsewhere the whole heap is looked at each sample().
class heap_peak {
public:
    heap_peak() {
#ifdef HARROWMERE_ASAN
        static const bool hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
        (void)hooked;
#endif
        growth = 0;
        most = 0;
        counted = true;
        start_ = live_heap_bytes();
    }
    ~heap_peak() { counted = false; }
    void sample() {
#ifndef HARROWMERE_ASAN
        note(static_cast<int64_t>(live_heap_bytes()) - static_cast<int64_t>(start_));
#endif
    }
    size_t bytes() const { return static_cast<size_t>(std::max<int64_t>(most.load(), 0)); }

private:
    static void note(int64_t now) {
        int64_t seen = most.load(std::memory_order_relaxed);
        while (now > seen && !most.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
        }
    }
#ifdef HARROWMERE_ASAN
    static void on_malloc(const volatile void*, size_t size) {
        if (counted) note(growth += static_cast<int64_t>(size));
    }
    static void on_free(const volatile void* p) {
        if (counted) growth -= static_cast<int64_t>(__sanitizer_get_allocated_size(p));
    }
#endif
    static inline thread_local bool counted = false;
    static inline std::atomic<int64_t> growth{0}, most{0};
    size_t start_;
};

}  // namespace flood

TEST_F(NetFixture, SendFramesWritesAndTracesWithoutArguments) {
    server.accept().expect("ping").expect("connect bob s3cr3t ID 1.57.3");
    server.start();
    connect_client();
    EXPECT_EQ(net::send("ping"), std::optional<bool>(true));
    EXPECT_EQ(net::send("connect bob s3cr3t ID 1.57.3"), std::optional<bool>(true));
    ASSERT_TRUE(server.finish()) << server.failure();
    EXPECT_EQ(server.raw_received().substr(0, 37), net::frame("ping", kKey));

    std::string log = trace();
    EXPECT_NE(log.find(" send called packet=ping chars=4\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" sendall start packet=ping bytes=37 blocking_before=False\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" sendall ok packet=ping\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" send called packet=connect chars=28\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << "the password reached the trace log";
    // Every line: "YYYY MM DD HH:MM:SS text".
    std::regex line(R"(\d{4} \d{2} \d{2} \d{2}:\d{2}:\d{2} \S.*)");
    std::istringstream lines(log);
    for (std::string l; std::getline(lines, l);) EXPECT_TRUE(std::regex_match(l, line)) << l;
    // The socket is back in the mode it had.
    EXPECT_FALSE(net::socket()->blocking());
}

TEST_F(NetFixture, EmptyMessageDoesNothing) {
    EXPECT_EQ(net::send(""), std::nullopt);
    EXPECT_EQ(trace(), "");
}

TEST_F(NetFixture, SendWhileDisconnectedIsSkipped) {
    EXPECT_EQ(net::send("chat hello there"), std::optional<bool>(false));
    std::string log = trace();
    EXPECT_NE(log.find("send skipped because socket is disconnected packet=chat\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("hello"), std::string::npos);
    EXPECT_FALSE(fake.speech->said(kLost));
    EXPECT_FALSE(v::reconnecting);
}

TEST_F(NetFixture, ReplySplitOverSeveralWrites) {
    std::string wire = wire_packet("loggedin|n|", kKey);
    std::atomic<int> seen{0};
    server.accept();
    server.send_raw(wire.substr(0, 7)).run([&] { while (seen < 1) std::this_thread::yield(); });
    server.send_raw(wire.substr(7, 28)).run([&] { while (seen < 2) std::this_thread::yield(); });
    server.send_raw(wire.substr(35, wire.size() - 37)).run([&] { while (seen < 3) std::this_thread::yield(); });
    server.send_raw(wire.substr(wire.size() - 2));
    server.start();
    connect_client();
    size_t sizes[] = {7, 35, wire.size() - 2};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(poll_until([&] {
            EXPECT_EQ(net::get_pakket(), "");
            return net::total_data.size() == sizes[i];
        })) << i;
        seen = i + 1;
    }
    std::string packet = next_packet();
    EXPECT_EQ(packet, wire);
    EXPECT_EQ(net::decode_packet(packet), std::vector<std::string>{"loggedin"});
    ASSERT_TRUE(server.finish()) << server.failure();
}

TEST_F(NetFixture, TwoPacketsInOneWriteAndIdenticalPacketsAllArrive) {
    std::string a = wire_packet("start_match|n|", kKey);
    std::string b = wire_packet("go 1 2 3|n|death|n|", kKey);
    server.accept().send_raw(a + a + b + a);
    server.start();
    connect_client();
    EXPECT_EQ(next_packet(), a);
    // Everything has arrived by now: the rest come one per call, in order, without waiting.
    EXPECT_EQ(net::get_pakket(), a);
    EXPECT_EQ(net::get_pakket(), b);
    EXPECT_EQ(net::get_pakket(), a);
    EXPECT_EQ(net::get_pakket(), "");
    EXPECT_EQ(net::decode_packet(b), (std::vector<std::string>{"go 1 2 3", "death"}));
    ASSERT_TRUE(server.finish()) << server.failure();
}

TEST_F(NetFixture, BadPacketsAreDroppedAndTheClientGoesOn) {
    std::string good = wire_packet("start_game|n|", kKey);
    std::string hex = good.substr(0, good.size() - 5);
    // One block whose last plain byte is 0: whole blocks, but no valid pad bytes.
    std::string zero_end = net::to_hex(net::aes_cipher(std::string(15, 'x') + '\0', kKey)).substr(0, 32);
    server.accept()
        .send_raw("zz" + hex.substr(2) + "|end|")  // not hexadecimal
        .send_raw(zero_end + "|end|")              // pad byte 0
        .send_raw(hex.substr(0, 31) + "|end|")     // odd digit count
        .send_raw(good);
    server.start();
    connect_client();
    for (int i = 0; i < 3; ++i) {
        std::string p = next_packet();
        ASSERT_FALSE(p.empty()) << i;
        EXPECT_THROW(net::decode_packet(p), net::PacketError) << i;
    }
    EXPECT_EQ(net::decode_packet(next_packet()), std::vector<std::string>{"start_game"});
    EXPECT_TRUE(net::connected);
    ASSERT_TRUE(server.finish()) << server.failure();
}

TEST_F(NetFixture, PeerClosingMidPacketStartsReconnectionAnnouncedOnce) {
    std::string whole = wire_packet("kick|n|", kKey);
    std::string half = wire_packet("start_game|n|", kKey).substr(0, 20);
    server.accept().send_raw(whole + half).close();
    server.start();
    connect_client();
    ASSERT_TRUE(server.finish()) << server.failure();
    // The complete packet still comes out first.
    EXPECT_EQ(next_packet(), whole);
    ASSERT_TRUE(poll_until([] {
        net::get_pakket();
        return !net::connected;
    }));
    EXPECT_TRUE(v::reconnecting);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(net::get_pakket(), "");
    EXPECT_EQ(net::send("ping"), std::optional<bool>(false));
    auto texts = fake.speech->texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), kLost), 1);
    EXPECT_NE(trace().find("receive error: the server closed the connection"), std::string::npos);
}

TEST_F(NetFixture, PeerSendingMoreThanTheFrameLimitWithoutEndIsDisconnected) {
    const size_t flood = net::ReceiveBuffer::frame_limit + 100000;
    server.accept().send_raw(std::string(flood, 'a'), /*may_fail=*/true);
    server.start();
    connect_client();
    size_t largest = 0, most_room = 0;
    flood::heap_peak peak;
    ASSERT_TRUE(poll_until([&] {
        EXPECT_EQ(net::get_pakket(), "");
        peak.sample();
        largest = std::max(largest, net::total_data.size());
        most_room = std::max(most_room, net::total_data.room());
        return !net::connected;
    }));
    EXPECT_GT(largest, size_t{16} << 20) << "a frame up to the limit is taken in";
    EXPECT_LE(largest, net::ReceiveBuffer::frame_limit);
    EXPECT_LE(most_room, net::ReceiveBuffer::frame_limit);
    // The buffer's room while it moves to a larger one, and a pass's read: nothing else grows
    // with the frame, however much more the server sends.
    EXPECT_LE(peak.bytes(), 2 * net::ReceiveBuffer::frame_limit + 4 * net::read_per_pass)
        << peak.bytes() / (1 << 20) << " MiB";
    EXPECT_EQ(net::total_data.size(), 0u);
    EXPECT_LE(net::total_data.room(), size_t{1} << 20) << "the room of the refused frame is given back";
    EXPECT_NE(trace().find("receive error: more than 67108864 bytes without a packet end"), std::string::npos);
    EXPECT_TRUE(v::reconnecting);
    EXPECT_TRUE(fake.speech->said(kLost));
    ASSERT_TRUE(server.finish()) << server.failure();
}

TEST_F(NetFixture, FailedWriteStartsReconnectionOnceThenSkipsUntilConnected) {
    server.accept().close();
    server.start();
    connect_client();
    ASSERT_TRUE(server.finish()) << server.failure();
    // Writing to a closed peer fails within a few writes, without a signal.
    ASSERT_TRUE(poll_until([] { return net::send("speedhackcheck") == std::optional<bool>(false); }));
    EXPECT_FALSE(net::connected);
    EXPECT_FALSE(net::has_connected);
    EXPECT_TRUE(v::reconnecting);
    EXPECT_NE(trace().find("sendall error packet=speedhackcheck "), std::string::npos);
    EXPECT_EQ(net::send("speedhackcheck"), std::optional<bool>(false));
    EXPECT_NE(trace().find("send skipped because socket is disconnected packet=speedhackcheck"), std::string::npos);
    auto texts = fake.speech->texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), kLost), 1);
    // The socket was replaced by a fresh, unconnected one.
    EXPECT_THROW(net::socket()->peer_address(), platform::SocketError);
}

TEST_F(NetFixture, NextLossAfterANewConnectionIsAnnouncedAgain) {
    server.accept().close().accept().close();
    server.start();
    connect_client();
    ASSERT_TRUE(poll_until([] { return net::send("ping") == std::optional<bool>(false); }));
    connect_client();
    ASSERT_TRUE(poll_until([] { return net::send("ping") == std::optional<bool>(false); }));
    auto texts = fake.speech->texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), kLost), 2);
    ASSERT_TRUE(server.finish()) << server.failure();
}

TEST_F(NetFixture, DisconnectTwiceIsHarmless) {
    v::pinging = true;
    net::connected = true;
    net::disconnect();
    net::disconnect();
    EXPECT_FALSE(net::connected);
    EXPECT_FALSE(v::pinging);
    EXPECT_TRUE(net::socket()->is_open());
}

// ---- Back-pressure and stalled writes ----------------------------------------------------------


TEST_F(NetFixture, AFloodOfCompletePacketsIsHeldBackByTheSocketNotByMemory) {
    // A block of numbered packets, sent again and again far faster than one a pass: the client
    // must see 0, 1, ..., 999, 0, 1, ... with nothing lost.
    constexpr int kBlock = 1000;
    std::string block;
    for (int i = 0; i < kBlock; ++i) block += wire_packet("flood " + std::to_string(i) + " " + std::string(300, 'x') + "|n|", kKey);
    const size_t flood_bytes = size_t{256} << 20;
    std::atomic<size_t> sent{0};
    server.accept().with_connection([&](platform::TcpSocket& c) {
        try {
            while (sent < flood_bytes) {
                c.send_all(block, 20000);
                sent += block.size();
            }
        } catch (const platform::SocketError&) {
            // The client went away at the end of the test.
        }
    });
    server.start();
    connect_client();
    const size_t heap_before = flood::live_heap_bytes();
    size_t heap_peak = heap_before, buffer_peak = 0;
    size_t taken = 0;
    const auto start = std::chrono::steady_clock::now();
    while (taken < 5000 || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500)) {
        const std::string p = net::get_pakket();  // one a pass, as the game takes them
        heap_peak = std::max(heap_peak, flood::live_heap_bytes());
        buffer_peak = std::max(buffer_peak, net::total_data.size());
        if (p.empty()) {
            ASSERT_TRUE(net::connected);
            continue;
        }
        const auto parts = net::decode_packet(p);
        ASSERT_FALSE(parts.empty());
        ASSERT_EQ(parts[0].rfind("flood " + std::to_string(taken % kBlock) + " ", 0), 0u) << taken;
        ++taken;
        ASSERT_LT(std::chrono::steady_clock::now() - start, test_support::generous_wait);
    }
    EXPECT_TRUE(net::connected);
    EXPECT_GT(sent.load(), size_t{20} << 20) << "the server was not flooding";
    EXPECT_LT(sent.load(), flood_bytes) << "the socket never pushed back";
    EXPECT_LE(buffer_peak, net::ReceiveBuffer::waiting_limit + net::read_per_pass);
    EXPECT_LT(heap_peak - heap_before, size_t{64} << 20);
    EXPECT_FALSE(fake.speech->said(kLost));
    net::disconnect();
    ASSERT_TRUE(server.finish()) << server.failure();
}

// ---- Large frames ------------------------------------------------------------------------------

// A map text as large as the loader's budgets allow arrives as one frame of about 40 MiB of hex,
// over several passes, and loads; the memory it takes is a small multiple of its size.
TEST_F(NetFixture, AMapTextOfTwentyMebibytesArrivesInOneFrameAndLoads) {
    std::string map = "platform 0 99 0 99 0 0 grass\n";
    for (int i = 0; i < 10000; ++i) {
        map += "location " + std::to_string(i % 100) + " " + std::to_string(i / 100) + " 0 point ";
        map += std::to_string(i) + "\n";
    }
    // Zones with long texts make up the rest: few grid entries, much text.
    const std::string zone_text(10000, 'z');
    int zones = 0;
    for (; map.size() < (size_t{20} << 20); ++zones) {
        const std::string x = std::to_string(zones % 100), y = std::to_string(zones / 100);
        map += "zone " + x + " " + x + " " + y + " " + y + " 0 0 zone" + std::to_string(zones) + " ";
        map += zone_text + "\n";
    }
    const std::string wire = wire_packet("mapdata " + map + "|n|", kKey);
    ASSERT_GT(wire.size(), size_t{40} << 20);
    ASSERT_LT(wire.size(), net::ReceiveBuffer::frame_limit);
    server.accept().send_raw(wire);
    server.start();
    connect_client();
    flood::heap_peak peak;
    size_t passes = 0;
    ASSERT_TRUE(poll_until([&] {
        net::netloop();
        ++passes;
        peak.sample();
        return !v::mapdata.empty();
    }));
    EXPECT_TRUE(net::connected);
    EXPECT_GE(passes, wire.size() / net::read_per_pass) << "a large frame comes in over several passes";
    EXPECT_EQ(v::mapdata.size(), map.size());
    EXPECT_TRUE(v::mapdata == map);
    EXPECT_EQ(map::locations.size(), 10000u);
    EXPECT_EQ(map::get_zone(7, 0, 0), "zone7 " + zone_text);
    const int last = zones - 1;
    EXPECT_EQ(map::get_zone(last % 100, last / 100, 0), "zone" + std::to_string(last) + " " + zone_text);
    EXPECT_LE(net::total_data.room(), size_t{1} << 20) << "the frame's room is given back";
    EXPECT_LT(peak.bytes(), 8 * map.size()) << peak.bytes() / (1 << 20) << " MiB";
    ASSERT_TRUE(server.finish()) << server.failure();
    map::load_map("");
}

// A large send to a server that takes too little of it fails after the write time-out in total,
// and starts the reconnection. The time-out is shortened here; the game's own is 10 s. The time
// is what is tested, so it is measured as a share of the time-out, with room for a busy machine
// and far less than the server would hold the send (a trickle for a minute).
class StalledSend : public NetFixture {
protected:
    void SetUp() override {
        NetFixture::SetUp();
        saved_timeout = net::write_timeout_ms;
        net::write_timeout_ms = 2000;
    }
    void TearDown() override {
        net::write_timeout_ms = saved_timeout;
        NetFixture::TearDown();
    }
    // Sends a message far larger than the socket buffers and checks that it failed in time: the
    // whole call takes at least the time-out (its deadline starts inside it), and from the first
    // byte reaching the server (framing so much text takes a while by itself) it takes at most
    // two and a half time-outs.
    void expect_the_send_fails_in_time() {
        // Small socket buffers, so that a modest message already outgrows them.
        v::s = std::make_shared<platform::TcpSocket>(65536);
        connect_client();
        const std::string big = "chat " + std::string(size_t{2} << 20, 'a');
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(net::send(big), std::optional<bool>(false));
        const auto end = std::chrono::steady_clock::now();
        const double timeout = net::write_timeout_ms / 1000.0;
        const double whole = std::chrono::duration<double>(end - start).count();
        const double from_first_byte = std::chrono::duration<double>(end - first_byte.load()).count();
        EXPECT_GE(whole / timeout, 1.0) << whole << " s";
        EXPECT_LE(from_first_byte / timeout, 2.5) << from_first_byte << " s";
        EXPECT_FALSE(net::connected);
        EXPECT_TRUE(v::reconnecting);
        EXPECT_TRUE(fake.speech->said(kLost));
        release = true;
    }
    // Server side: waits for the first byte of the send and notes when it came.
    void note_first_byte(platform::TcpSocket& c) {
        std::string got;
        test_support::wait_until([&] { return c.read(got, 1) == platform::TcpSocket::Read::data; },
                                 test_support::generous_wait, std::chrono::microseconds(200));
        first_byte = std::chrono::steady_clock::now();
    }
    int saved_timeout = 0;
    std::atomic<bool> release{false};
    std::atomic<std::chrono::steady_clock::time_point> first_byte{};
};

TEST_F(StalledSend, TheGamesOwnTimeOutIsTenSeconds) { EXPECT_EQ(saved_timeout, 10000); }

TEST_F(StalledSend, AServerThatStopsReadingFailsTheSendInTime) {
    server.accept().with_connection([&](platform::TcpSocket& c) {
        note_first_byte(c);
        test_support::wait_until([&] { return release.load(); }, test_support::generous_wait,
                                 std::chrono::milliseconds(5));
    });
    server.start();
    expect_the_send_fails_in_time();
    ASSERT_TRUE(server.finish()) << server.failure();
}

TEST_F(StalledSend, AServerThatReadsALittleNowAndThenFailsTheSendInTime) {
    server.accept().with_connection([&](platform::TcpSocket& c) {
        note_first_byte(c);
        // 64 KiB every half second: progress, but far too slow.
        const auto until = std::chrono::steady_clock::now() + test_support::generous_wait;
        while (!release && std::chrono::steady_clock::now() < until) {
            std::string got;
            for (size_t n = 0; n < 65536 && c.read(got, 65536 - n) == platform::TcpSocket::Read::data;)
                n = got.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    server.start();
    expect_the_send_fails_in_time();
    ASSERT_TRUE(server.finish()) << server.failure();
}

}  // namespace
