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
#include "world/geometry.h"
#include "world/map.h"
#include "world/recording_pool.h"

namespace {

namespace fs = std::filesystem;
namespace ts = test_support;
using namespace std::chrono_literals;

const std::string kPracticeKey = "0f1e2d3c4b5a6978";


// One connection to the server, as the game's login makes one.
struct Connection {
    explicit Connection(int port) {
        socket.connect("127.0.0.1", static_cast<uint16_t>(port), 60000);
        socket.set_blocking(false);
    }
    void send(const std::string& text, const std::string& key = kPracticeKey) {
        socket.send_all(net::frame(text, key), 60000);
    }
    // The next packet's text, without its last "|n|"; "" when none came within 60 seconds or the
    // server closed the connection.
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
            const auto r = socket.read(got, 65536);
            if (r == platform::TcpSocket::Read::data) incoming.append(got);
            else if (r == platform::TcpSocket::Read::would_block) std::this_thread::sleep_for(2ms);
            else return "";
        }
    }
    // True when the server closes the connection within 60 seconds, whatever it sent before.
    bool closed_by_the_server() {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            std::string got;
            const auto r = socket.read(got, 65536);
            if (r == platform::TcpSocket::Read::closed || r == platform::TcpSocket::Read::error) return true;
            if (r == platform::TcpSocket::Read::would_block) std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    platform::TcpSocket socket;
    net::ReceiveBuffer incoming;
};

class PracticeServer : public ::testing::Test {
protected:
    PracticeServer() = default;
    // The server started with these options besides its port file.
    explicit PracticeServer(std::vector<std::string> options) : options_(std::move(options)) {}

    void SetUp() override {
        fs::create_directories(dir.path() / "game");
        std::ofstream(dir.path() / "game" / "harrowmere.conf") << "packet_key = " << kPracticeKey << "\n";
        std::vector<std::string> args = {(fs::path(HARROWMERE_BINARY_DIR) / "practice_server").string(), "--port-file",
                                         (dir.path() / "port").string()};
        args.insert(args.end(), options_.begin(), options_.end());
        server = std::make_unique<ts::BackgroundProgram>(
            args, std::map<std::string, std::string>{{"HARROWMERE_HOME", (dir.path() / "game").string()}});
        ASSERT_TRUE(server->started());
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (port == 0 && std::chrono::steady_clock::now() < end) {
            std::ifstream f(dir.path() / "port");
            if (!(f >> port)) std::this_thread::sleep_for(10ms);
        }
        ASSERT_NE(port, 0) << "the practice server gave no port";
    }

    // A new connection, as the game's login makes one; the one the helpers below use.
    void connect() { connection = std::make_unique<Connection>(port); }
    void send(const std::string& text, const std::string& key = kPracticeKey) { connection->send(text, key); }
    std::string next() { return connection->next(); }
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
    // Four connections with a player logged in on each: p0 to p3, in that order.
    std::vector<std::unique_ptr<Connection>> logged_in_players() {
        std::vector<std::unique_ptr<Connection>> players;
        for (int i = 0; i < 4; ++i) {
            players.push_back(std::make_unique<Connection>(port));
            players.back()->send("connect p" + std::to_string(i) + " pw 0A1B 1.57.3");
            EXPECT_EQ(players.back()->next(), "loggedin");
        }
        return players;
    }
    // Logs amy in on a new connection and starts a practice match up to her spawn.
    void start_a_match() {
        connect();
        exchange("connect amy s3cret 0A1B 1.57.3", "loggedin");
        send("server_menu_answer lobby_menu find a match");
        EXPECT_EQ(next(), "start_match");
        EXPECT_EQ(next().rfind("mapdata ", 0), 0u);
        send("set_name amy");
        EXPECT_EQ(next().rfind("go 0 0 0|n|set_facing 0 0|n|spawn_player", 0), 0u);
        EXPECT_EQ(next().rfind("add_buffer_item misc You are in the hall", 0), 0u);
    }

    ts::TempDir dir;
    std::unique_ptr<ts::BackgroundProgram> server;
    int port = 0;
    std::unique_ptr<Connection> connection;

private:
    std::vector<std::string> options_;
};

const std::string kSpawn =
    "go 0 0 0|n|set_facing 0 0|n|spawn_player 0 0 0 amy|n|get_weapons knife||colt_m1911||mp5|n|set_weapon "
    "colt_m1911|n|set_player_weapon amy colt_m1911|n|set_skill_data {'sprint': {'active': True, 'level': 1}, "
    "'rapid fire': {'active': True, 'level': 1}}";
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
    // The chat line names the player as its second word, as a reply to it takes it.
    exchange("chat hello all", "add_buffer_item chats [practice] amy says: hello all");
    exchange("lobby_menu", "server_menu lobby_menu find a match\nhow to play\nabout this server");
    exchange("server_menu", "server_menu server_menu how to play\nabout this server");
    exchange("player_menu", "add_buffer_item misc You are the only player here.");
    exchange("reply hi", "speak The practice server has nobody who sent you a private message.");
    // Staff chat asks for its text in the lobby too.
    exchange("staff_chat", "input type_your_staff_chat_message ");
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
        EXPECT_EQ(map::get_wall(6, 0, 0), "");               // east of the start: the door, an object
        EXPECT_EQ(map::get_wall(0, 6, 0), "");               // north of the start: the doorway
        EXPECT_EQ(map::get_platform(13, 19, 3), "ladder");
        EXPECT_EQ(map::get_platform(13, 19, 6), "wood");      // the lookout tower
        EXPECT_NE(map::get_staircase(-14, 12, 2), -1);
        EXPECT_EQ(map::get_platform(-11, 25, 0), "blank");    // the old well
        EXPECT_EQ(map::get_platform(-11, 25, -14), "mud");    // fourteen units down
        // Every place keeps its name at the top of a jump, five units above its floor.
        const struct {
            double x, y, z;
            const char* zone;
        } places[] = {
            {0, 0, 0, "the hall"},         {0, 0, 5, "the hall"},
            {0, 6, 5, "the hall's doorway"}, {6, 0, 5, "the workshop door"},
            {11, 0, 5, "the workshop"},    {11, 6, 5, "the workshop's doorway"},
            {0, 20, 5, "the garden"},      {-14, 12, 7, " the stairs"},  // a staircase's zone text keeps its leading blank
           
            {-14, 17, 9, "the balcony"},   {13, 21, 11, "the lookout tower"},
        };
        for (const auto& p : places)
            EXPECT_EQ(map::get_zone(p.x, p.y, p.z), p.zone) << "at " << p.x << ", " << p.y << ", " << p.z;
        map::load_map("");
        net::trace_path = trace;
    }

    // The match starts with the player at the start and a pistol in hand.
    send("set_name amy");
    EXPECT_EQ(next(), kSpawn);
    EXPECT_EQ(next(), kInTheHall);
    // The map's objects: the crate and the closed workshop door.
    exchange("object_mapdata",
             "spawn_object 4 4 3 3 0 1 crate 1 2|n|set_object_mapdata 2 wall 0 0 0 0 0 0 wallcrate|n|spawn_object 6 6 "
             "-1 1 0 4 door 1 1|n|set_object_mapdata 1 wall 0 0 0 0 0 0 walldoor");
    unanswered("move_player amy 0.0 1.0 0|n|player_sound amy sounds\\concrete1step2.ogg 0");
    // The first bump into each kind of wall is explained.
    exchange("player_sound amy sounds\\wallbrick.ogg 0",
             "add_buffer_item misc You walked into a brick wall: that was its sound.");
    unanswered("player_sound amy sounds\\wallbrick.ogg 0");
    exchange("player_sound amy sounds\\walldoor.ogg 0",
             "add_buffer_item misc You walked into the workshop door: that was its sound. Z or Enter opens it.");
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
             "lobby\nhow to play\nto the foot of the ladder");
    exchange("server_menu_answer server_menu die (to practise the respawn question)", "death");
    exchange("server_menu_answer server_menu back to the start",
             "go 0 0 0|n|set_facing 0 0|n|speak You are back at the start, in the middle of the hall, facing north.");
    exchange("server_menu_answer server_menu to the foot of the ladder",
             "go 13 19 0|n|set_facing 0 0|n|speak You are at the foot of the ladder in the garden. Page up climbs to "
             "the lookout tower, page down climbs down.");
    exchange("disconnect_check", "go_lobby");
    // Out of the match its menu is the lobby's again.
    exchange("server_menu", "server_menu server_menu how to play\nabout this server");
}

// Every key of a match the game sends a command for is answered: weapons, scope, reloading,
// scanner, the door and the crate, skills, holster, belt, builder, who is on the map, staff and
// team chat and the replies; what the server does not model says so in one line.
TEST_F(PracticeServer, EveryMatchKeyIsAnswered) {
    ASSERT_NO_FATAL_FAILURE(start_a_match());
    // Movement, turning, aiming and the speed check are followed, never answered.
    for (const char* quiet : {"facing 90", "updown 1", "speedhackcheck", "move_player amy 0.0 1.0 0", "facing 0"})
        unanswered(quiet);

    const struct {
        const char* command;
        const char* answer;
    } keys[] = {
        // The weapon menu's choice, and what the menu's other keys ask.
        {"draw_weapon mp5", "set_weapon mp5|n|set_player_weapon amy mp5|n|speak You draw your mp5."},
        {"draw_weapon bazooka", "speak You have no such weapon here."},
        {"weapon_info mp5", "speak mp5: a practice weapon. It never runs out here."},
        {"weapon_store mp5", "speak The practice server has no locker to store a weapon in."},
        // The scope, reloading, the scanner.
        {"start_scoping",
         "start_scoping 20|n|speak You look through the scope of your mp5. Up and down arrows zoom, shift d says the "
         "zoom, d again stops."},
        {"reload", "speak You reload your mp5."},
        {"unload", "speak You unload your mp5. Here it is full again at once."},
        {"facing 0|n|scanner 0", "speak Your scanner finds no other player: you are alone on the practice map."},
        {"scanner_mode", "speak Scanner mode: objects."},
        {"facing 0|n|scanner 0", "speak Your scanner finds the crate at 4, 3 and the workshop door at 6, 0, closed."},
        {"scanner_mode", "speak Scanner mode: players."},
        // Skills.
        {"use_skill 1", "start_sprint|n|speak You sprint: for a few seconds you walk faster."},
        {"use_skill 2", "start_rapid_fire|n|speak Rapid fire: for a while your pistol fires faster."},
        // The holster: a knife in it at the start.
        {"holster_information", "speak Your holster holds your knife."},
        {"holster_put mp5", "speak Your holster already holds your knife."},
        {"holster_take", "holster_take knife 500|n|speak You take your knife from the holster."},
        {"holster_information", "speak Your holster is empty."},
        {"holster_put mp5", "set_weapon nothing|n|set_player_weapon amy nothing|n|speak You put your mp5 in the holster."},
        {"start_scoping", "speak You have no scope on your nothing."},
        // The belt.
        {"belt_information",
         "speak Your belt holds medicine, tools, grenades, ammunition and food. Chosen: bandage, 1 of 2 in medicine. "
         "Alt 1 to 5 choose a category, alt left and right an item, enter uses it."},
        {"belt_category_move 3", "speak pistol magazine, 1 of 2 in ammunition"},
        {"belt_move 1", "speak sub machine gun magazine, 2 of 2 in ammunition"},
        {"belt_move 1", "speak sub machine gun magazine, 2 of 2 in ammunition"},
        {"belt_move 0", "speak pistol magazine, 1 of 2 in ammunition"},
        {"use_item", "speak You use your pistol magazine. On the practice server it does nothing more."},
        {"belt_store", "speak The practice server has nothing more to store in your belt: it is full."},
        {"belt_give", "speak The practice server has nobody to give anything to."},
        // Z away from the door, the map builder, who is here, and what is not modelled.
        {"interact",
         "speak There is nothing here to interact with. The workshop door is in the middle of the hall's east wall."},
        {"builder_menu", "builder_menu"},
        {"build platform 1 2 3 4 0 0 grass", "speak The practice server has no map building: its map stays as it is."},
        {"who_on_my_map", "speak On the practice map: amy, alone."},
        {"spawn_c4 30", "speak The practice server has no C4."},
        {"throw_grenade", "speak The practice server has no such thing: throw grenade."},
        // Staff and team chat ask for their text; the answer is the chat line.
        {"staff_chat", "input type_your_staff_chat_message "},
        {"input_answer type_your_staff_chat_message hello staff",
         "add_buffer_item staff_chats amy says in the staff chat: hello staff"},
        {"team_chat", "input type_your_team_chat_message "},
        {"input_answer type_your_team_chat_message hello team",
         "add_buffer_item team_chats amy says in the team chat: hello team"},
        {"chat_reply amy answered to amy: hi. Quoted message: [practice] amy says: hello",
         "add_buffer_item chats amy answered to amy: hi. Quoted message: [practice] amy says: hello"},
        {"reply hi", "speak The practice server has nobody who sent you a private message."},
    };
    for (const auto& k : keys) exchange(k.command, k.answer);
}

// The workshop door and the crate are the match's objects: Z or Enter at the door opens and
// closes it, Shift+Enter beside the crate pushes it the way the player faces.
TEST_F(PracticeServer, TheWorkshopDoorOpensAndTheCrateMoves) {
    ASSERT_NO_FATAL_FAILURE(start_a_match());
    const std::string door = "spawn_object 6 6 -1 1 0 4 door 1 1|n|set_object_mapdata 1 wall 0 0 0 0 0 0 walldoor";
    exchange("object_mapdata", "spawn_object 4 4 3 3 0 1 crate 1 2|n|set_object_mapdata 2 wall 0 0 0 0 0 0 wallcrate|n|" + door);
    // Far from the crate nothing is pushed.
    exchange("push_object", "speak There is nothing here to push. The crate stands in the hall, north of the workshop door.");
    // At the door, from the hall: Z opens it, Enter closes it.
    unanswered("move_player amy 5.0 0.0 0");
    exchange("interact",
             "remove_object 1|n|play_sound dooropen.ogg 6 0 1 0|n|speak The workshop door opens: the workshop is east.");
    // In the doorway it stays open.
    unanswered("move_player amy 6.0 0.0 0");
    exchange("use_item", "speak You stand in the doorway: step out of it to close the door.");
    unanswered("move_player amy 7.0 1.0 0");
    exchange("use_item", door + "|n|play_sound doorclose.ogg 6 0 1 0|n|speak The workshop door closes.");
    // The crate, from its south side facing north, then from its west facing east.
    unanswered("move_player amy 4.0 2.0 0|n|facing 0");
    exchange("push_object", "move_object 2 0|n|play_sound cratepush.ogg 4 4 0 0|n|speak You push the crate north.");
    unanswered("move_player amy 3.0 4.0 0|n|facing 90");
    exchange("push_object", "move_object 2 90|n|play_sound cratepush.ogg 5 4 0 0|n|speak You push the crate east.");
    unanswered("move_player amy 4.0 4.0 0");
    exchange("push_object", "speak The crate does not move: a wall is behind it.");
    // A new match asks again and finds the door closed and the crate where it began.
    send("server_menu_answer lobby_menu find a match");
    EXPECT_EQ(next(), "start_match");
    EXPECT_EQ(next().rfind("mapdata ", 0), 0u);
    exchange("object_mapdata", "spawn_object 4 4 3 3 0 1 crate 1 2|n|set_object_mapdata 2 wall 0 0 0 0 0 0 wallcrate|n|" + door);
}

// n copies of one character (or of any text).
std::string practice_name_of(const std::string& character, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += character;
    return out;
}

// Names and passwords are bounded in characters, whatever script they are written in: what the
// server keeps of a login stays small. A name that is not UTF-8 or holds a control character is
// refused with the same answer.
TEST_F(PracticeServer, LongNamesAndPasswordsAreRefused) {
    const std::string kName = "the practice server takes names of 1 to 64 letters, digits or signs, without blanks.";
    const std::string kPassword = "dlg the practice server takes passwords of at most 256 characters.";
    const struct {
        std::string name, password, answer;
    } cases[] = {
        // At the limit in several scripts: one, two, three and four bytes a character.
        {practice_name_of("n", 64), "pw", "loggedin"},
        {practice_name_of("n", 65), "pw", "dlg " + kName},
        {practice_name_of("\u0436", 64), "pw", "loggedin"},           // Cyrillic zhe
        {practice_name_of("\u0436", 65), "pw", "dlg " + kName},
        {practice_name_of("\u540d", 64), "pw", "loggedin"},           // CJK "name"
        {practice_name_of("\u540d", 65), "pw", "dlg " + kName},
        {practice_name_of("\U0001F3AF", 64), "pw", "loggedin"},       // direct hit emoji
        {practice_name_of("\U0001F3AF", 65), "pw", "dlg " + kName},
        {"a" + practice_name_of("\u0436\u540d\U0001F3AF", 21), "pw", "loggedin"},  // mixed, 64
        {"ab" + practice_name_of("\u0436\u540d\U0001F3AF", 21), "pw", "dlg " + kName},
        {practice_name_of("n", 256 * 1024), "pw", "dlg " + kName},
        {"bell\x07name", "pw", "dlg " + kName},
        {"c1\xc2\x9b" "control", "pw", "dlg " + kName},
        {"amy", practice_name_of("p", 256), "loggedin"},
        {"amy", practice_name_of("p", 257), kPassword},
        {"bea", practice_name_of("\u0436", 256), "loggedin"},
        {"cal", practice_name_of("\U0001F3AF", 256), "loggedin"},
        {"dee", practice_name_of("\U0001F3AF", 257), kPassword},
    };
    for (const auto& c : cases) {
        connect();
        exchange("create_account " + c.name + " " + c.password + " 0A1B 1.57.3", c.answer);
    }
    // A packet that is not UTF-8 (a lone byte, a cut-off sequence, an overlong form, a surrogate)
    // is dropped unanswered, as the game's own packets never are; the connection goes on.
    for (const std::string bad : {"amy\xff", "amy\xe5\x90", "\xc0\xaf" "amy", "amy\xed\xa0\x80"}) {
        connect();
        send("create_account " + bad + " pw 0A1B 1.57.3");
        exchange("connect eve pw 0A1B 1.57.3", "loggedin");
    }
    // A refused name made no account: a shorter one of the same letters is new; an accepted one is known.
    for (const char* character : {"n", "\u0436", "\u540d", "\U0001F3AF"}) {
        connect();
        exchange("create_account " + practice_name_of(character, 63) + " pw 0A1B 1.57.3", "loggedin");
        connect();
        exchange("create_account " + practice_name_of(character, 64) + " pw 0A1B 1.57.3", "already_exsist");
    }
}

// Four connections that say nothing do not keep the player out: a new connection takes the place
// of the oldest that has not logged in, at once.
TEST_F(PracticeServer, FourSilentConnectionsThenAPlayerWhoLogsIn) {
    std::vector<std::unique_ptr<Connection>> silent;
    for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<Connection>(port));
    // The server accepts connections in the order they came: the four are served first.
    connect();
    exchange("connect amy s3cret 0A1B 1.57.3", "loggedin");
    exchange("ping", "pong");
    EXPECT_TRUE(silent[0]->closed_by_the_server()) << "the oldest silent connection kept its place";
}

// Each limit is shortened alone, and to a second, not less: a player who logs in at once must
// still make it on a busy machine, where a connection can wait that long to be read.
class PracticeServerLimits : public PracticeServer {
protected:
    PracticeServerLimits() : PracticeServer({"--login-limit-ms", "1000"}) {}
};
class PracticeServerIdleLimit : public PracticeServer {
protected:
    PracticeServerIdleLimit() : PracticeServer({"--idle-limit-ms", "1000"}) {}
};

// A connection that does not log in within its time is closed by the server itself.
TEST_F(PracticeServerLimits, SilentConnectionsAreClosedAfterTheLoginTime) {
    std::vector<std::unique_ptr<Connection>> silent;
    for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<Connection>(port));
    for (auto& c : silent) EXPECT_TRUE(c->closed_by_the_server());
    connect();
    exchange("connect amy s3cret 0A1B 1.57.3", "loggedin");
    // A logged-in connection stays open past the login time.
    std::this_thread::sleep_for(2s);
    exchange("ping", "pong");
}

// Four logged-in connections that have gone silent past the idle time give a place to a new one;
// the one silent longest goes.
TEST_F(PracticeServerIdleLimit, IdleLoggedInConnectionsGiveTheirPlaceToANewOne) {
    auto idle = logged_in_players();
    std::this_thread::sleep_for(2s);  // all four past the idle time
    for (size_t i = 1; i < idle.size(); ++i) {
        idle[i]->send("ping");
        EXPECT_EQ(idle[i]->next(), "pong");
    }
    connect();
    exchange("connect amy s3cret 0A1B 1.57.3", "loggedin");
    EXPECT_TRUE(idle[0]->closed_by_the_server());
}

// A logged-in connection keeps its place by sending whole packets, not bytes: one that trickles
// the bytes of a packet it never finishes is idle, and gives its place to a new connection.
TEST_F(PracticeServerIdleLimit, ATricklingConnectionGivesItsPlaceToANewOne) {
    auto players = logged_in_players();
    // A byte every tenth of a second, for twice the idle time, of a packet far longer than that.
    const std::string unfinished = net::frame("chat " + std::string(4000, 'x'), kPracticeKey);
    size_t sent = 0;
    const auto trickle = [&] { players[0]->socket.send_all(unfinished.substr(sent++, 1), 60000); };
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < until) {
        trickle();
        std::this_thread::sleep_for(100ms);
    }
    for (size_t i = 1; i < players.size(); ++i) {
        players[i]->send("ping");
        EXPECT_EQ(players[i]->next(), "pong");
    }
    trickle();  // a byte at the very moment the new connection comes
    ASSERT_LT(sent, unfinished.size() - net::end_marker.size()) << "the trickled packet was finished";
    connect();
    exchange("connect amy s3cret 0A1B 1.57.3", "loggedin");
    EXPECT_TRUE(players[0]->closed_by_the_server()) << "the trickling connection kept its place";
}

// Four logged-in connections within the idle time keep their places: a fifth is closed.
TEST_F(PracticeServer, AFifthConnectionIsClosedWhileFourPlayersAreActive) {
    auto players = logged_in_players();
    connect();
    EXPECT_TRUE(connection->closed_by_the_server());
    for (auto& p : players) {
        p->send("ping");
        EXPECT_EQ(p->next(), "pong");
    }
}

}  // namespace
