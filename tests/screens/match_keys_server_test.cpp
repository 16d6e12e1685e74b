// The match's command keys against the scripted server: what reaches the server, one packet a
// key, and the ping's round trip through the real tick.
#include "net/net_fixture.h"
#include "net/tick.h"
#include "screens/match_extras.h"
#include "state/key_constants.h"

namespace {

namespace kc = key_constants;

class MatchKeysServer : public net_test::NetFixture {
protected:
    void SetUp() override {
        NetFixture::SetUp();
        v::name = "bob";
        v::stunned = false;
        v::pinging = false;
        // The speed check would come between the packets the script expects.
        net::speedhacktimer.set(-100'000'000);
    }
    void TearDown() override {
        v::shift = v::alt = v::ctrl = false;
        v::pinging = false;
        NetFixture::TearDown();
    }
    void key(int scancode, const std::string& mods = "") {
        v::shift = mods.find('s') != std::string::npos;
        v::alt = mods.find('a') != std::string::npos;
        v::ctrl = mods.find('c') != std::string::npos;
        platform::Event ev;
        ev.type = platform::Event::Type::key_down;
        ev.scancode = scancode;
        screens::match_extras_key(ev);
    }
};

TEST_F(MatchKeysServer, EachKeySendsOnePacketAndTheScannerRequestTwoCommandsInOne) {
    server.accept()
        .expect("facing 90|n|scanner 0")
        .expect("belt_information")
        .expect("holster_put ak 47")
        .expect("use_skill 2")
        .expect("player_info bob")
        .expect("ping")
        .send("pong")
        .expect("ping");
    server.start();
    connect_client();
    v::facing = 90;
    v::scopedistance = 0;
    v::current_weapon = "ak 47";
    key(kc::K_w);
    key(kc::K_i, "as");
    key(kc::K_BACKQUOTE, "as");
    key(kc::K_g, "s");
    key(kc::K_i, "s");
    key(kc::K_F1);
    key(kc::K_F1);  // outstanding: nothing
    ASSERT_TRUE(poll_until([] {
        net::mainloop();
        return !v::pinging;
    }));
    key(kc::K_F1);
    ASSERT_TRUE(server.finish()) << server.failure();
    EXPECT_EQ(server.received().size(), 7u);
}

}  // namespace
