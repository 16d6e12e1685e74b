#include "e2e_fixture.h"

#include <algorithm>
#include <regex>

#include "support/web_server.h"

namespace e2e {
namespace {

// A player with a saved account, logged in to the lobby of the scripted server.
class LoggedIn : public EndToEnd {
protected:
    void log_in() {
        STEP(log_in_to_the_lobby());
        STEP(expect_sent("lobby"));
    }
};

// A map's web link whose stream turns out not to be audio only after the match has begun: the
// failure is spoken once and the match goes on at once, its keys answered, no dialog to close.
TEST_F(LoggedIn, AWebStreamThatFailsDuringAMatchIsSpokenAndTheMatchGoesOn) {
    ts::WebServer web;
    ts::WebRoute noise;
    for (int i = 0; i < 30000; ++i) noise.body.push_back(uint8_t((i * 131) ^ (i >> 3)));
    web.route("/radio", noise);
    STEP(log_in());

    STEP(begin_a_match(kFlatMap + "url_music " + web.url("/radio")));
    STEP(expect_said("url music error: audio::error: ", 60s, true));
    EXPECT_FALSE(web.requests().empty());

    // The match's next passes run: its keys act at once.
    STEP(press("h"));
    STEP(expect_sent("health"));
    STEP(press("f"));
    STEP(expect_said("facing north at 0 degrees. You are facing straight forward", 60s));
    const auto said = game->spoken();
    EXPECT_EQ(std::count_if(said.begin(), said.end(),
                            [](const std::string& s) { return s.rfind("url music error: ", 0) == 0; }),
              1);
}

// The buffer and chat keys of the lobby and of the audio player are one set: in the player they
// act on the same buffers, without the lobby's team chat; back in the lobby the buffer chosen in
// the player is still the current one.
TEST_F(LoggedIn, TheAudioPlayerAndTheLobbyShareTheBufferAndChatKeys) {
    std::vector<std::string> sounds = ts::default_sounds();
    sounds.insert(sounds.end(), {"sounds/song.ogg", "sounds/AD_song.ogg"});
    folder.make(server->port(), sounds);
    STEP(log_in());

    server->send_now("audio_player song.ogg");
    STEP(expect_said("audio player. Press F1 for help", 60s));
    STEP(press("bracketright"));
    STEP(expect_said("chats: 0 items", 60s));
    STEP(press("F5"));
    STEP(expect_said("chats muted", 60s));
    STEP(press("y"));  // no team chat in the player
    STEP(press("F2"));
    STEP(expect_sent("player_menu"));
    STEP(press("slash"));
    STEP(expect_said("type your message here. Press enter when you're done.", 60s));
    STEP(type("from the player"));
    STEP(press("Return"));
    STEP(expect_sent("chat from the player"));
    STEP(press("Escape"));
    STEP(expect_said("audio player closed", 60s));

    // The lobby: the same buffer is current, and y asks for team chat.
    STEP(press("bracketleft"));
    STEP(expect_said("all: 0 items", 60s));
    STEP(press("bracketright"));
    STEP(expect_said("chats: muted. 0 items", 60s));
    STEP(press("y"));
    STEP(expect_sent("team_chat"));
    EXPECT_EQ(sent_count(std::regex("team_chat")), 1u);
}

}  // namespace
}  // namespace e2e
