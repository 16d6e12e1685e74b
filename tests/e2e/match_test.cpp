#include "e2e_fixture.h"

#include <atomic>
#include <regex>

namespace e2e {
namespace {

// A small map: grass with a dirt sub-tile around the start, a brick wall three units north and
// a location two units north.
const std::string kMap =
    "platform -10 10 -10 10 0 0 grass\n"
    "sub_tile -10 10 -10 10 0 0 dirt\n"
    "wall -10 10 3 3 0 5 brick\n"
    "location 0 2 0 the well\n";

class Match : public EndToEnd {
protected:
    void server_sends(const std::string& packet) { server->send_now(packet); }
};

// Log in, the lobby's welcome, a chat, the lobby menu answered, match finding, the map and the
// start of the match; in the match the facing report, a walk north to a tracked location and
// into a wall, and snapping both ways.
TEST_F(Match, FromTheLobbyIntoAMatchAndAWalkToATrackedLocation) {
    STEP(log_in_to_the_lobby());
    const auto login = server->received();
    ASSERT_FALSE(login.empty());
    EXPECT_TRUE(std::regex_match(login[0], std::regex("connect amy s3cret [0-9A-F-]+ 1\\.57\\.3"))) << login[0];
    seen = 1;
    STEP(expect_sent("lobby"));

    // A chat costs a token and goes out as typed.
    STEP(press("slash"));
    STEP(expect_said("type your message here. Press enter when you're done."));
    STEP(type("hello all"));
    STEP(press("Return"));
    STEP(expect_sent("chat hello all"));

    // The lobby menu comes from the server; its answer names the option.
    STEP(press("Return"));
    STEP(expect_sent("lobby_menu"));
    server_sends("server_menu lobby_menu find a match\nopen a chest");
    STEP(expect_said("lobby menu"));
    STEP(press("Down"));
    STEP(expect_said("find a match"));
    STEP(press("Return"));
    STEP(expect_sent("server_menu_answer lobby_menu find a match"));

    server_sends("start_match");
    STEP(expect_said("finding a match. Press enter to cancel"));
    STEP(begin_a_match(kMap));
    STEP(expect_sent("object_mapdata"));

    // The facing report.
    STEP(press("f"));
    STEP(expect_said("facing north at 0 degrees. You are facing straight forward"));

    // Track the well, then walk north to it and on into the wall.
    STEP(press("l"));
    STEP(expect_said("which location do you want to track?", ts::generous_wait, true));
    STEP(press("Down"));
    STEP(expect_said("the well", ts::generous_wait, true));
    STEP(press("Return"));
    STEP(expect_said("tracking the well"));
    ASSERT_TRUE(game->key_down("Up"));
    STEP(expect_sent("move_player amy 0\\.0 1\\.0 0\\|n\\|player_sound amy sounds\\\\grassstep[1-5]\\.ogg 0\\|n\\|"
                     "player_sound amy sounds\\\\subdirtstep[1-8]\\.ogg 0"));
    STEP(expect_sent("move_player amy 0\\.0 2\\.0 0.*"));
    STEP(expect_said("location found!"));
    STEP(expect_sent("player_sound amy sounds\\\\brick\\.ogg 0"));
    ASSERT_TRUE(game->key_up("Up"));

    // Snapping right and back left.
    STEP(press("e"));
    STEP(expect_sent("facing 45"));
    STEP(press("q"));
    STEP(expect_sent("facing 0"));

    // Firing with the right Ctrl key (the default setting) while it is held, then stopping.
    // The spoken line after it in the same packet shows that the weapon is in hand.
    server_sends("set_weapon mp7|n|speak mp7_in_hand");
    STEP(expect_said("mp7 in hand"));
    ASSERT_TRUE(game->key_down("Control_R"));
    STEP(expect_sent("facing 0\\|n\\|start_shooting\\|n\\|shoot"));
    ASSERT_TRUE(game->key_up("Control_R"));
    STEP(expect_sent("stop_shooting"));

    // A jump on grass: the move with the jump sounds.
    STEP(press("space"));
    STEP(expect_sent("move_player amy 0\\.0 2\\.0 0\\|n\\|player_sound amy sounds\\\\jump[1-3]\\.ogg 0\\|n\\|"
                     "player_sound amy sounds\\\\grassjump\\.ogg 0"));

    // The radar on forward and off again.
    STEP(press("shift+Up"));
    STEP(expect_said("radar forward"));
    STEP(press("shift+Up"));
    STEP(expect_said("radar disabled"));
}

// Deaths in a match answered both ways, the server sending the player back to the lobby,
// leaving the lobby with Escape, and the exit that exports the message buffers.
TEST_F(Match, DeathsTheLobbyAndLeaving) {
    STEP(log_in_to_the_lobby());
    seen = 1;
    STEP(expect_sent("lobby"));
    server_sends("add_buffer_item chats [lobby] ben: hi amy");
    STEP(expect_said("[lobby] ben: hi amy"));

    STEP(begin_a_match(kMap));

    // Dying: the question comes after four seconds; yes respawns in the match.
    server_sends("death");
    STEP(expect_said("would you like to respawn?"));
    STEP(press("Down"));
    STEP(expect_said("yes"));
    STEP(press("Return"));
    STEP(expect_sent("start_game\\|n\\|respawn"));
    STEP(press("f"));
    STEP(expect_said("facing north at 0 degrees. You are facing straight forward"));

    // No goes back to the lobby.
    server_sends("death");
    STEP(expect_said("would you like to respawn?"));
    STEP(press("Down"));
    STEP(expect_said("yes"));
    STEP(press("Down"));
    STEP(expect_said("no"));
    STEP(press("Return"));
    STEP(expect_sent("lobby\\|n\\|respawn"));
    STEP(expect_said(kLobbyWelcome, ts::generous_wait, true));

    // The server ends a match by sending the player to the lobby.
    STEP(begin_a_match(kMap));
    server_sends("go_lobby");
    STEP(expect_said(kLobbyWelcome, ts::generous_wait, true));

    // Escape asks first; yes goes to the main menu, whose Escape ends the program and exports
    // the buffers.
    STEP(leave_the_lobby());
    STEP(press("Escape"));
    EXPECT_EQ(game->wait_exit(ts::generous_wait), 0);
    ASSERT_TRUE(std::filesystem::is_directory(logs_folder()));
    EXPECT_TRUE(exported("[lobby] ben: hi amy")) << "the chat is in the exported buffers";
}

// A connection lost in the lobby: the reconnection waits 12 seconds, logs in again and brings
// the message buffers back as they were.
TEST_F(Match, ALostConnectionReconnectsAndKeepsTheBuffers) {
    save_account("amy", "s3cret");
    std::atomic<bool> lose{false};
    server->accept()
        .expect_word("connect")
        .send("loggedin")
        .run([&lose] {
            ts::wait_until([&lose] { return lose.load(); }, ts::generous_wait, 10ms);
        })
        .close()
        .accept()
        .expect_word("connect")
        .send("loggedin");
    server->start();

    STEP(start_and_log_in());
    server_sends("add_buffer_item chats [lobby] ben: before the storm");
    STEP(expect_said("[lobby] ben: before the storm"));

    lose = true;
    STEP(expect_said("reconnecting in 12 seconds..."));
    STEP(expect_said(kLobbyWelcome));
    ASSERT_TRUE(server->finish()) << server->failure();
    EXPECT_EQ(server->connections(), 2);

    // The chats buffer still holds the message from before the loss.
    STEP(press("bracketright"));
    STEP(expect_said("chats: 1 items"));
    STEP(press("shift+period"));
    STEP(expect_said("[lobby] ben: before the storm"));
}

}  // namespace
}  // namespace e2e
