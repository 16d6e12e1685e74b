// The lobby against the scripted server: the real tick reads the server's flags.
#include "net/net_fixture.h"
#include "net/tick.h"
#include "screens/screens.h"
#include "screens/services.h"
#include "widgets/ui.h"

namespace {

// Runs the lobby over a client connection to a scripted server, so its flags are raised by
// arriving packets and not by the test's own hand. Each test writes the server's expects and
// sends, starts the server before connecting, runs screens::lobby() until it returns the next
// screen, and then asks server.finish() whether the script was followed. Music and the looped
// search sound are silent objects, while the idle hook ties game time to passes and gives a test
// its on_pass step.
class LobbyServer : public net_test::NetFixture {
protected:
    struct Silent : screens::held_sound {};
    struct Track : widgets::MusicTrack {
        double volume() override { return 0; }
        void set_volume(double) override {}
        void stop() override {}
    };
    void SetUp() override {
        NetFixture::SetUp();
        v::name = "bob";
        // The speed check would come between the packets the scripts expect.
        net::speedhacktimer.set(-100'000'000);
        old_music = screens::set_lobby_music_starter([](const std::string&, int) { return std::make_shared<Track>(); });
        old_loop = screens::set_looped_sound_starter([](const std::string&) { return std::make_unique<Silent>(); });
        fake.clock->advance_on_sleep = false;
        fake.events->on_idle = [this] {
            // Each pass: a millisecond of the game's time, and a moment for the server.
            fake.clock->advance_ms(1);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            if (on_pass) on_pass();
        };
    }
    void TearDown() override {
        // The starters outlive the test, so the ones handed back in SetUp return here before the
        // base fixture is torn down.
        screens::set_lobby_music_starter(old_music);
        screens::set_looped_sound_starter(old_loop);
        NetFixture::TearDown();
    }
    widgets::MusicStarter old_music;
    screens::LoopedSoundStarter old_loop;
    std::function<void()> on_pass;
};

TEST_F(LobbyServer, AMatchFoundAndStartedInOnePacketRunsTheSearchThenTheMatch) {
    // The |n| joins two commands in one packet, so the match can already be waiting when the
    // search begins.
    server.accept().expect("lobby").send("start_match|n|start_game");
    server.start();
    connect_client();
    EXPECT_EQ(screens::lobby(), screens::next::game);
    ASSERT_TRUE(server.finish()) << server.failure();
    EXPECT_TRUE(fake.speech->said("finding a match. Press enter to cancel"));
    EXPECT_FALSE(v::start_game);
    EXPECT_FALSE(v::start_match);
    // The search gave way to the match and was not cancelled, so no cancel may reach the server.
    for (const auto& p : server.received()) EXPECT_NE(p, "stop_finding_match");
}

TEST_F(LobbyServer, AConnectionLostDuringTheDeathQuestionGoesBackToTheLobbyForTheReconnection) {
    // The server closes only after the second stop_shooting, which puts the loss in the middle of
    // the death handling.
    server.accept().expect("lobby").send("death").expect("stop_shooting").expect("stop_shooting").close();
    server.start();
    connect_client();
    EXPECT_EQ(screens::lobby(), screens::next::lobby);
    ASSERT_TRUE(server.finish()) << server.failure();
    EXPECT_TRUE(fake.speech->said("would you like to respawn?"));
    EXPECT_TRUE(v::reconnecting) << "the next lobby hands over to the reconnection";
    EXPECT_FALSE(v::death);
}

TEST_F(LobbyServer, AChestOpenedWhileAnotherIsShownGetsItsOwnTurn) {
    fake.clock->advance_on_sleep = true;  // the opening wait sleeps its way through 3.5 s
    server.accept()
        .expect("lobby")
        .send("open_chest gold {'aim': 5}")
        .expect("stop_shooting")  // the first reward's list is open
        .send("open_chest diamond {'luck': 50}")
        .expect("stop_shooting")  // the second chest's list
        .send("start_game");
    server.start();
    connect_client();
    // Counts the rewards already closed. When "aim!" is spoken, announced is 1 against 0, so one
    // key is pressed; no other follows until "luck!" makes it 2.
    size_t answered = 0;
    on_pass = [&] {
        const auto said = fake.speech->texts();
        const size_t announced = std::count_if(said.begin(), said.end(), [](const std::string& t) {
            return !t.empty() && t.back() == '!';
        });
        if (announced > answered) {
            ++answered;
            fake.events->press(41, 27);
        }
    };
    EXPECT_EQ(screens::lobby(), screens::next::game);
    ASSERT_TRUE(server.finish()) << server.failure();
    const auto said = fake.speech->texts();
    // A text that was never said yields said.size(), so the second check below proves "luck!" was
    // spoken, and with it the first proves "aim!" was.
    auto at = [&](const std::string& t) { return std::find(said.begin(), said.end(), t) - said.begin(); };
    EXPECT_LT(at("aim!"), at("luck!"));
    EXPECT_LT(at("luck!"), static_cast<long>(said.size()));
    EXPECT_EQ(v::chest, "");
}

}  // namespace
