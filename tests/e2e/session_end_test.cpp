#include "e2e_fixture.h"

#include <signal.h>

#include <fstream>
#include <regex>
#include <thread>

namespace e2e {
namespace {

const std::string kFlatMap = "platform -10 10 -10 10 0 0 grass\n";

// The desktop ends the session (a shutdown, a logout, Ctrl+C in the terminal the game was
// started from) while the game runs: it leaves as the main menu's exit does.
class EndOfSession : public EndToEnd {
protected:
    // Waits for a spoken line (or one that holds text, when partial), up to a minute.
    void hear(const std::string& text, bool partial = false) { expect_said(text, 60s, partial); }
    void wait_sent(const std::string& pattern) {
        const std::regex re(pattern);
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            for (const auto& c : server->received())
                if (std::regex_match(c, re)) return;
            std::this_thread::sleep_for(10ms);
        }
        FAIL() << "never sent a command matching " << pattern;
    }
    // Logs in to the lobby, where a chat arrives for the message buffers.
    void into_the_lobby() {
        save_account("amy", "s3cret");
        server->accept().expect_word("connect").send("loggedin");
        server->start();
        start();
        STEP(pass_the_update_check());
        STEP(hear(kMainMenu));
        STEP(press("Down"));
        STEP(hear("log in"));
        STEP(press("Return"));
        STEP(hear("welcome amy to the lobby. Press enter to open the lobby menu."));
        ASSERT_TRUE(server->finish(60000)) << server->failure();
        server->send_now("add_buffer_item chats [lobby] ben: see you all");
        STEP(hear("[lobby] ben: see you all"));
    }
    void into_a_match() {
        server->send_now("mapdata " + kFlatMap + "|n|start_game");
        STEP(wait_sent("object_mapdata"));
        // Shift+f switches the turning mode: a setting that only the save at the end keeps.
        STEP(press("shift+f"));
        STEP(hear("snapping with shift keys"));
    }
    // The signal ends the program with exit status 0.
    void end_with(int number) {
        ASSERT_TRUE(game->signal(number));
        EXPECT_EQ(game->wait_exit(60s), 0);
    }
    value::Dict saved_settings() const {
        const auto path = dir / "home" / "config" / "quenbrook" / "harrowmere" / "settings.dat";
        auto record = screens::read_record_file(path.string(), folder.settings_key);
        return record ? *record : value::Dict{};
    }
    bool exported(const std::string& text) const {
        const auto logs = dir / "home" / "Documents" / "harrowmere logs";
        if (!std::filesystem::is_directory(logs)) return false;
        for (const auto& entry : std::filesystem::directory_iterator(logs)) {
            std::ifstream f(entry.path());
            std::stringstream content;
            content << f.rdbuf();
            if (content.str().find(text) != std::string::npos) return true;
        }
        return false;
    }
};

TEST_F(EndOfSession, SigtermInAMatchSavesTheSettingsAndExportsTheBuffers) {
    STEP(into_the_lobby());
    STEP(into_a_match());
    STEP(end_with(SIGTERM));
    const value::Dict settings = saved_settings();
    ASSERT_NE(settings.find(value::Value("precize_turning")), nullptr) << "no settings saved";
    EXPECT_EQ(*settings.find(value::Value("precize_turning")), value::Value(false));
    EXPECT_EQ(*settings.find(value::Value("name")), value::Value("amy"));
    EXPECT_TRUE(exported("[lobby] ben: see you all"));
}

TEST_F(EndOfSession, SigintWithTheSettingsFormOpenInAMatch) {
    STEP(into_the_lobby());
    STEP(into_a_match());
    STEP(press("F3"));
    STEP(hear("this is the settings menu.", true));
    STEP(end_with(SIGINT));
    const value::Dict settings = saved_settings();
    ASSERT_NE(settings.find(value::Value("precize_turning")), nullptr) << "no settings saved";
    EXPECT_EQ(*settings.find(value::Value("precize_turning")), value::Value(false));
    EXPECT_TRUE(exported("[lobby] ben: see you all"));
}

TEST_F(EndOfSession, SighupWithATextFieldOpenInTheLobby) {
    STEP(into_the_lobby());
    // The chats buffer muted: its mute flag is a saved setting.
    STEP(press("bracketright"));
    STEP(hear("chats: 1 items"));
    STEP(press("F5"));
    STEP(hear("chats muted"));
    STEP(press("slash"));
    STEP(hear("type your message here. Press enter when you're done."));
    STEP(end_with(SIGHUP));
    const value::Dict settings = saved_settings();
    ASSERT_NE(settings.find(value::Value("chatsmuted")), nullptr) << "no settings saved";
    EXPECT_EQ(*settings.find(value::Value("chatsmuted")), value::Value(true));
    EXPECT_TRUE(exported("[lobby] ben: see you all"));
}

}  // namespace
}  // namespace e2e
