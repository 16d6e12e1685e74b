#include "e2e_fixture.h"

#include <gmock/gmock.h>
#include <signal.h>

namespace e2e {
namespace {

// The desktop ends the session (a shutdown, a logout, Ctrl+C in the terminal the game was
// started from) while the game runs: it leaves as the main menu's exit does.
class EndOfSession : public EndToEnd {
protected:
    // Logs in to the lobby, where a chat arrives for the message buffers.
    void into_the_lobby() {
        STEP(log_in_to_the_lobby());
        server->send_now("add_buffer_item chats [lobby] ben: see you all");
        STEP(expect_said("[lobby] ben: see you all"));
    }
    void into_a_match() {
        STEP(begin_a_match(kFlatMap));
        STEP(wait_sent("object_mapdata"));
        // Shift+f switches the turning mode: a setting that only the save at the end keeps.
        STEP(press("shift+f"));
        STEP(expect_said("snapping with shift keys"));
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
    // What into_the_lobby and into_a_match changed is kept: the turning mode in the settings
    // file, the lobby's chat in the exported buffer logs.
    void expect_the_match_kept() const {
        const value::Dict settings = saved_settings();
        ASSERT_NE(settings.find(value::Value("precize_turning")), nullptr) << "no settings saved";
        EXPECT_EQ(*settings.find(value::Value("precize_turning")), value::Value(false));
        EXPECT_EQ(*settings.find(value::Value("name")), value::Value("amy"));
        EXPECT_TRUE(exported("[lobby] ben: see you all"));
    }
};

TEST_F(EndOfSession, SigtermInAMatchSavesTheSettingsAndExportsTheBuffers) {
    STEP(into_the_lobby());
    STEP(into_a_match());
    STEP(end_with(SIGTERM));
    STEP(expect_the_match_kept());
}

// The X server goes away in a match with no signal to the game (a logout can end the display
// first): the game leaves as a signal makes it leave, and says why on stderr.
TEST_F(EndOfSession, TheDisplayGoingAwayInAMatchSavesTheSettingsAndExportsTheBuffers) {
    STEP(into_the_lobby());
    STEP(into_a_match());
    display.reset();
    const int status = game->wait_exit(60s);
    EXPECT_EQ(game->sanitizer_report(), "");
    EXPECT_EQ(status, 0) << game->errors();
    EXPECT_THAT(game->errors(), ::testing::HasSubstr("the display went away"));
    STEP(expect_the_match_kept());
}

TEST_F(EndOfSession, SigintWithTheSettingsFormOpenInAMatch) {
    STEP(into_the_lobby());
    STEP(into_a_match());
    STEP(press("F3"));
    STEP(expect_said("this is the settings menu.", ts::generous_wait, true));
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
    STEP(expect_said("chats: 1 items"));
    STEP(press("F5"));
    STEP(expect_said("chats muted"));
    STEP(press("slash"));
    STEP(expect_said("type your message here. Press enter when you're done."));
    STEP(end_with(SIGHUP));
    const value::Dict settings = saved_settings();
    ASSERT_NE(settings.find(value::Value("chatsmuted")), nullptr) << "no settings saved";
    EXPECT_EQ(*settings.find(value::Value("chatsmuted")), value::Value(true));
    EXPECT_TRUE(exported("[lobby] ben: see you all"));
}

// The X server goes away (the desktop session ends without a signal to the game) while the main
// menu plays its music: the game ends without a fault on its way out, whatever order the objects
// that live to the end are torn down in.
TEST_F(EndOfSession, TheDisplayGoingAwayWithTheMenuMusicPlayingEndsTheGameCleanly) {
    save_account("amy", "s3cret");
    start();
    STEP(pass_the_update_check());
    STEP(expect_said(kMainMenu));
    ASSERT_TRUE(game->wait_sound("sounds\\menumusic.ogg")) << "the menu music never started";
    display.reset();
    const int status = game->wait_exit(60s);
    EXPECT_EQ(game->sanitizer_report(), "");
    // The game leaves as after a signal, with status 0; a sanitizer's report would end it
    // otherwise.
    EXPECT_EQ(status, 0) << game->errors();
}

}  // namespace
}  // namespace e2e
