#include <atomic>
#include <regex>

#include "net/net.h"
#include "net_fixture.h"

namespace {

using net_test::kKey;
using net_test::NetFixture;
using test_support::wire_packet;

const char* kLost = "the connection to the server was lost. trying to reconnect.";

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

TEST_F(NetFixture, PeerSendingSixteenMebibytesWithoutEndIsDisconnected) {
    const size_t flood = (size_t{16} << 20) + 100000;
    server.accept().send_raw(std::string(flood, 'a'), /*may_fail=*/true);
    server.start();
    connect_client();
    size_t largest = 0;
    ASSERT_TRUE(poll_until([&] {
        EXPECT_EQ(net::get_pakket(), "");
        largest = std::max(largest, net::total_data.size());
        return !net::connected;
    }));
    EXPECT_LE(largest, (size_t{16} << 20) + 8192);
    EXPECT_EQ(net::total_data.size(), 0u);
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

}  // namespace
