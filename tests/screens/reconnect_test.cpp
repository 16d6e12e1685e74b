// The reconnection against the scripted server.
#include <algorithm>
#include <set>

#include "net/net_fixture.h"
#include "screens/death.h"

namespace {

using net_test::kKey;

class Reconnect : public net_test::NetFixture {
protected:
    void SetUp() override {
        NetFixture::SetUp();
        settings = std::make_unique<test_support::ScopedInstallSettings>(
            std::vector<std::pair<std::string, std::string>>{{"server_address", "127.0.0.1"},
                                                             {"server_port", std::to_string(server.port())},
                                                             {"packet_key", kKey},
                                                             {"settings_key", "0123456789abcdef"}});
        v::name = "bob";
        v::password = "pw";
        v::comp_id = "ID-1";
        // The connect thread works in real time: the manual clock only counts what is asked.
        fake.clock->advance_on_sleep = false;
        fake.events->on_idle = [this] {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            auto said = fake.speech->texts();
            if (!dialog_closed && std::find(said.begin(), said.end(), dialog) != said.end()) {
                dialog_closed = true;
                fake.events->press(40, 13);
            }
        };
        // What the player had, and what a lost connection left behind.
        v::add_buffer_item("chats", "[lobby] ann: hi");
        v::add_buffer_item("pm", "private message from ann: psst");
        v::buffers[1].muted = true;
        v::bufferpos = 2;
        v::reconnecting = true;
        v::dieing = v::death = true;
        fake.speech->clear();
    }
    // A failed reconnection reads the settings file again, from a private settings folder.
    test_support::TempDir settings_dir;
    test_support::ScopedEnv config_home{"XDG_CONFIG_HOME", settings_dir.str()};
    std::unique_ptr<test_support::ScopedInstallSettings> settings;
    std::string dialog = "error: the password of this player is not correct.";
    bool dialog_closed = false;
};

TEST_F(Reconnect, SuccessOpensTheLobbyWithTheBuffersAsTheyWere) {
    v::preserve_buffers_for_reconnect();  // taken when the connection was lost
    v::buffers[1].items.clear();          // what happens to them meanwhile is undone
    v::add_buffer_item("misc", "noise");
    fake.speech->clear();
    server.accept().expect("connect bob pw ID-1 1.57.3").send("loggedin");
    server.start();
    EXPECT_EQ(screens::reconnect(), screens::next::lobby);
    ASSERT_TRUE(server.finish()) << server.failure();
    const auto said = fake.speech->texts();
    ASSERT_GE(said.size(), 3u);
    EXPECT_EQ(said[0], "reconnecting in 12 seconds...");
    EXPECT_EQ(said[1], "connecting. Please wait");
    EXPECT_GE(fake.clock->slept_ms.load(), 12000) << "twelve seconds of silence";
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(v::buffers[1].items, std::deque<std::string>{"[lobby] ann: hi"});
    EXPECT_TRUE(v::buffers[1].muted);
    EXPECT_EQ(v::bufferpos, 2);
    EXPECT_FALSE(v::reconnect_buffer_snapshot.has_value());
    EXPECT_FALSE(v::reconnecting);
    EXPECT_FALSE(v::dieing || v::death) << "no death from the old connection is pending";
    EXPECT_TRUE(net::connected);
}

// The manual clock with a note of every wait asked of it and of what had been said by then.
class WaitLog : public test_support::ManualClock {
public:
    explicit WaitLog(test_support::SpeechRecorder* speech) : speech_(speech) { advance_on_sleep = false; }
    void sleep_ms(int64_t ms) override {
        waits.push_back({ms, speech_->texts()});
        ManualClock::sleep_ms(ms);
    }
    struct Wait {
        int64_t ms;
        std::vector<std::string> said_before;
    };
    std::vector<Wait> waits;

private:
    test_support::SpeechRecorder* speech_;
};

// Announced, then twelve seconds of waiting, then the login at once: every wait between the
// announcement and the login adds up to 12 s, and the login starts before any other wait.
TEST_F(Reconnect, WaitsTwelveSecondsThenLogsInAtOnce) {
    test_support::Scoped<WaitLog> clock(&fake.speech.get());
    server.accept().expect("connect bob pw ID-1 1.57.3").send("loggedin");
    server.start();
    EXPECT_EQ(screens::reconnect(), screens::next::lobby);
    ASSERT_TRUE(server.finish()) << server.failure();
    const std::string announced = "reconnecting in 12 seconds...", connecting = "connecting. Please wait";
    auto has = [](const std::vector<std::string>& said, const std::string& text) {
        return std::find(said.begin(), said.end(), text) != said.end();
    };
    int64_t before_login = 0;
    for (const auto& w : clock->waits) {
        if (has(w.said_before, connecting)) break;
        EXPECT_TRUE(has(w.said_before, announced)) << "a wait of " << w.ms << " ms before the announcement";
        before_login += w.ms;
    }
    EXPECT_EQ(before_login, 12000) << "waited before logging in";
    const auto said = fake.speech->texts();
    ASSERT_GE(said.size(), 2u);
    EXPECT_EQ(said[0], announced);
    EXPECT_EQ(said[1], connecting);
}

TEST_F(Reconnect, FailureDropsTheSnapshotAndOpensTheMainMenu) {
    server.accept().expect("connect bob pw ID-1 1.57.3").send("wrong_password");
    server.start();
    EXPECT_EQ(screens::reconnect(), screens::next::main_menu);
    ASSERT_TRUE(server.finish()) << server.failure();
    EXPECT_TRUE(dialog_closed) << "the login told the player why";
    EXPECT_FALSE(v::reconnect_buffer_snapshot.has_value()) << "a later reconnection must not bring these back";
    EXPECT_FALSE(v::reconnecting);
    EXPECT_FALSE(net::connected);
    // Messages of a later session are never overwritten by the dropped snapshot.
    v::add_buffer_item("chats", "new");
    v::restore_buffers_after_reconnect();
    EXPECT_EQ(v::buffers[1].items.back(), "new");
}

}  // namespace
