// The practice server as the game meets it: the built program on a free port of 127.0.0.1, the
// packet key of its program folder, and its answers to the commands the game sends; its map read
// by the game's own loader.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/net.h"
#include "net/packet.h"
#include "platform/socket.h"
#include "state/v.h"
#include "support/desktop.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "world/map.h"
#include "world/recording_pool.h"

namespace {

namespace fs = std::filesystem;
namespace ts = test_support;
using namespace std::chrono_literals;

const std::string kPracticeKey = "0f1e2d3c4b5a6978";

class PracticeServer : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.path() / "game");
        std::ofstream(dir.path() / "game" / "harrowmere.conf") << "packet_key = " << kPracticeKey << "\n";
        server = std::make_unique<ts::BackgroundProgram>(
            std::vector<std::string>{(fs::path(HARROWMERE_BINARY_DIR) / "practice_server").string(), "--port-file",
                                     (dir.path() / "port").string()},
            std::map<std::string, std::string>{{"HARROWMERE_HOME", (dir.path() / "game").string()}});
        ASSERT_TRUE(server->started());
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (port == 0 && std::chrono::steady_clock::now() < end) {
            std::ifstream f(dir.path() / "port");
            if (!(f >> port)) std::this_thread::sleep_for(10ms);
        }
        ASSERT_NE(port, 0) << "the practice server gave no port";
    }

    // A new connection, as the game's login makes one.
    void connect() {
        socket = std::make_unique<platform::TcpSocket>();
        socket->connect("127.0.0.1", static_cast<uint16_t>(port), 60000);
        socket->set_blocking(false);
        incoming.clear();
    }
    void send(const std::string& text, const std::string& key = kPracticeKey) {
        socket->send_all(net::frame(text, key), 60000);
    }
    // The next packet's text, without its last "|n|"; "" when none came within 60 seconds.
    std::string next() {
        const auto end = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            const std::string packet = incoming.take_packet();
            if (!packet.empty()) {
                std::string text = net::decode(packet, kPracticeKey);
                if (text.size() >= 3 && text.compare(text.size() - 3, 3, "|n|") == 0) text.resize(text.size() - 3);
                return text;
            }
            if (std::chrono::steady_clock::now() > end) return "";
            std::string got;
            const auto r = socket->read(got, 65536);
            if (r == platform::TcpSocket::Read::data) incoming.append(got);
            else if (r == platform::TcpSocket::Read::would_block) std::this_thread::sleep_for(2ms);
            else return "";
        }
    }
    // Sends a command and expects exactly this answer next.
    void exchange(const std::string& command, const std::string& answer) {
        send(command);
        EXPECT_EQ(next(), answer) << "answer to " << command;
    }
    // Sends a command that has no answer: a ping behind it is answered first.
    void unanswered(const std::string& command) {
        send(command);
        send("ping");
        EXPECT_EQ(next(), "pong") << command << " was answered";
    }

    ts::TempDir dir;
    std::unique_ptr<ts::BackgroundProgram> server;
    int port = 0;
    std::unique_ptr<platform::TcpSocket> socket;
    net::ReceiveBuffer incoming;
};

const std::string kSpawn =
    "go 0 0 0|n|set_facing 0 0|n|spawn_player 0 0 0 amy|n|get_weapons knife||colt_m1911||mp5|n|set_weapon "
    "colt_m1911|n|set_player_weapon amy colt_m1911";
const std::string kInTheHall =
    "add_buffer_item misc You are in the hall of the practice map, facing north, with a pistol. F4 opens the "
    "practice menu.";

TEST_F(PracticeServer, AccountsLogInAndTheLobbyAnswers) {
    connect();
    exchange("create_account amy s3cret 0A1B 1.57.3", "loggedin");
    connect();
    exchange("create_account amy other 0A1B 1.57.3", "already_exsist");
    connect();
    exchange("password_reset amy", "dlg The practice server keeps no passwords: any name and password log in.");

    // Nothing but the account requests is answered before a login.
    connect();
    send("lobby_menu");
    exchange("connect amy anything 0A1B 1.57.3", "loggedin");
    send("lobby");
    EXPECT_EQ(next().rfind("add_buffer_item misc This is the practice server", 0), 0u);
    unanswered("lobby");  // the welcome once a connection
    exchange("chat hello all", "add_buffer_item chats [practice] amy: hello all");
    exchange("lobby_menu", "server_menu lobby_menu find a match\nhow to play\nabout this server");
    exchange("server_menu", "server_menu server_menu how to play\nabout this server");
    exchange("player_menu", "add_buffer_item misc You are the only player here.");
    send("server_menu_answer lobby_menu how to play");
    EXPECT_EQ(next().rfind("add_buffer_item misc You are alone on the practice server.", 0), 0u);
    // A packet under another key is dropped; the connection goes on.
    send("ping", "aaaaaaaaaaaaaaaa");
    exchange("ping", "pong");
}

TEST_F(PracticeServer, AMatchOnThePracticeMapWithBumpsShotsFallsAndDeaths) {
    connect();
    exchange("connect amy s3cret 0A1B 1.57.3", "loggedin");
    send("lobby");
    next();
    send("server_menu_answer lobby_menu find a match");
    EXPECT_EQ(next(), "start_match");
    const std::string start = next();
    ASSERT_EQ(start.rfind("mapdata ", 0), 0u);
    ASSERT_GT(start.size(), 20u);
    EXPECT_EQ(start.substr(start.size() - 13), "|n|start_game");
    const std::string map_text = start.substr(8, start.size() - 8 - 13);

    // The game's own loader reads every line: rooms with walls and a door, a staircase, a
    // ladder, sources, ambiences, a muffling zone, reverb zones and locations.
    {
        ts::FakePlatform fake;
        world_test::ScopedRecordingPool pool;
        const std::string trace = net::trace_path;
        net::trace_path = (dir.path() / "client_login_trace.log").string();
        v::x = 0, v::y = 0, v::z = 0;
        map::load_map(map_text);
        EXPECT_EQ(map::refused_lines, 0u);
        EXPECT_GT(map::walls.size(), 15u);
        EXPECT_EQ(map::staircases.size(), 1u);
        EXPECT_GE(map::demper_zones.size(), 1u);
        EXPECT_GE(map::reverb_zones.size(), 2u);
        EXPECT_GE(map::srcs.size(), 3u);
        EXPECT_GE(map::ambiences.size(), 2u);
        EXPECT_GE(map::locations.size(), 5u);
        EXPECT_EQ(map::get_platform(0, 0, 0), "concrete1");  // the start, in the hall
        EXPECT_EQ(map::get_wall(-6, 0, 0), "wallbrick");     // west of the start
        EXPECT_EQ(map::get_wall(6, 0, 0), "walldoor");       // east of the start: the closed door
        EXPECT_EQ(map::get_wall(0, 6, 0), "");               // north of the start: the doorway
        EXPECT_EQ(map::get_platform(13, 19, 3), "ladder");
        EXPECT_EQ(map::get_platform(13, 19, 6), "wood");      // the lookout tower
        EXPECT_NE(map::get_staircase(-14, 12, 2), -1);
        EXPECT_EQ(map::get_platform(-11, 25, 0), "blank");    // the old well
        EXPECT_EQ(map::get_platform(-11, 25, -14), "mud");    // fourteen units down
        map::load_map("");
        net::trace_path = trace;
    }

    // The match starts with the player at the start and a pistol in hand.
    send("set_name amy");
    EXPECT_EQ(next(), kSpawn);
    EXPECT_EQ(next(), kInTheHall);
    unanswered("object_mapdata");
    unanswered("move_player amy 0.0 1.0 0|n|player_sound amy sounds\\concrete1step2.ogg 0");
    // The first bump into each kind of wall is explained.
    exchange("player_sound amy sounds\\wallbrick.ogg 0",
             "add_buffer_item misc You walked into a brick wall: that was its sound.");
    unanswered("player_sound amy sounds\\wallbrick.ogg 0");
    exchange("player_sound amy sounds\\walldoor.ogg 0",
             "add_buffer_item misc You walked into a closed door: that was its sound.");
    // Shots are heard through the player's own record; a stop only ends a shot that began.
    exchange("facing 0|n|start_shooting|n|shoot", "set_shooting amy 1");
    exchange("stop_shooting", "set_shooting amy 0");
    unanswered("stop_shooting");
    exchange("health", "add_buffer_item misc health 100");
    // A soft fall hurts; the old well's fall kills.
    exchange("falling_damage 60", "add_buffer_item misc You lost 60 health.");
    exchange("falling_damage 280", "death");
    // The respawn puts the player back at the start, healed.
    send("start_game|n|respawn");
    EXPECT_EQ(next(), kSpawn);
    EXPECT_EQ(next(), kInTheHall);
    exchange("health", "add_buffer_item misc health 100");
    // The practice menu: a death on purpose, and the way back to the lobby.
    exchange("server_menu",
             "server_menu server_menu die (to practise the respawn question)\nback to the start\nback to the "
             "lobby\nhow to play");
    exchange("server_menu_answer server_menu die (to practise the respawn question)", "death");
    exchange("server_menu_answer server_menu back to the start", "go 0 0 0|n|set_facing 0 0");
    exchange("disconnect_check", "go_lobby");
    // Out of the match its menu is the lobby's again.
    exchange("server_menu", "server_menu server_menu how to play\nabout this server");
}

}  // namespace
