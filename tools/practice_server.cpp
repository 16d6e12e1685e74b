// A practice server for trying the game alone on this machine: it speaks the game's packet
// format from the server's side, with the packet key of the program folder's harrowmere.conf
// ($HARROWMERE_HOME, as the game reads it), on 127.0.0.1 only.
//
//   practice_server [--port N] [--port-file FILE] [--login-limit-ms N] [--idle-limit-ms N]
//                                                   serve (port 0, the default: a free port)
//   practice_server --sounds                        the sounds the practice map names, one a line
//
// It takes "create_account" and "connect" (any name and password log in; it keeps nothing once
// it ends), opens the lobby with a welcome, answers chats, pings and the lobby, player and
// server menus, and on "find a match" sends its practice map and starts the match. In the match
// it follows the player's moves and shots, tells the player what a wall bump was, counts
// falling damage (the old well's fall is deadly), and answers every key the game sends a command
// for: weapons drawn from the weapon menu, the scope, reloading, the scanner, a holster and a
// belt with a few things in them, two skills, the workshop door and the crate beside it, the map
// builder, staff and team chat. What it does not model it says so in one spoken line. Its server
// menu (F4) lets the player die on purpose, to hear the death and answer the respawn question.
// It is a tool for trying the client, not a game server: one player's world per connection,
// nothing shared, nothing saved.
//
// What it keeps is bounded: four connections at once, 1,000 accounts of names of at most 64
// characters, 1 MiB of unfinished packet a connection. A connection that has not logged in within
// --login-limit-ms (10 s) is closed, and one that has sent no whole packet for --idle-limit-ms (10
// minutes) gives its place to a new connection when all four are taken; so is the oldest
// connection that has not logged in yet.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/packet.h"
#include "net/words.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "state/text.h"

namespace {

// The practice map: the hall where every match starts (brick walls, a doorway north, a door east
// to the workshop, a reverb zone, a pipe's hum muffled through the wall), the workshop behind
// that door (entered from the garden too), and the garden with a fountain, birds, puddles, a
// staircase up to a balcony, a ladder up to a lookout tower and the old well, whose fall nobody
// survives. The workshop door and the crate beside it are map objects (they open and move), sent
// when the game asks for the map's objects.
// Map words: a box is minx maxx miny maxy minz maxz; x grows east, y north, z up. Each zone
// reaches six units above its floor: a jump rises five, and the player stays in the zone.
const char* const kMap =
    // The hall.
    "platform -6 6 -6 6 0 0 concrete1\n"
    "wall -6 6 -6 -6 0 4 wallbrick\n"
    "wall -6 -6 -5 5 0 4 wallbrick\n"
    "wall -6 -2 6 6 0 4 wallbrick\n"
    "wall 2 6 6 6 0 4 wallbrick\n"
    "wall 6 6 -5 -2 0 4 wallbrick\n"
    "wall 6 6 2 5 0 4 wallbrick\n"
    "zone -5 5 -5 5 0 6 the hall\n"
    "zone -1 1 6 6 0 6 the hall's doorway\n"
    "zone 6 6 -1 1 0 6 the workshop door\n"
    "rv -5 5 -5 5 0 6 -12 1200\n"
    "dz -5 5 -5 5 0 6 largepipe.ogg -20\n"
    "location 0 5 0 the hall's doorway\n"
    // The workshop.
    "platform 7 16 -6 6 0 0 metal1\n"
    "wall 7 16 -6 -6 0 4 wallmetal\n"
    "wall 16 16 -5 5 0 4 wallmetal\n"
    "wall 7 9 6 6 0 4 wallmetal\n"
    "wall 13 16 6 6 0 4 wallmetal\n"
    "zone 7 15 -5 5 0 6 the workshop\n"
    "zone 10 12 6 6 0 6 the workshop's doorway\n"
    "rv 7 15 -5 5 0 6 -18 600\n"
    "src 12 12 -3 -3 0 1 largepipe.ogg -5\n"
    "location 11 7 0 the workshop's doorway\n"
    // The garden, fenced.
    "platform -16 16 7 30 0 0 grass\n"
    "wall -16 -7 6 6 0 3 wallfence\n"
    "wall -16 16 31 31 0 3 wallfence\n"
    "wall -16 -16 7 30 0 3 wallfence\n"
    "wall 16 16 7 30 0 3 wallfence\n"
    "zone -15 15 7 30 0 6 the garden\n"
    "ambience -15 15 7 30 0 4 birds1.ogg -10\n"
    "sub_tile -3 3 7 9 0 0 puddle\n"
    "src 10 10 24 24 0 0 fountain.ogg -5\n"
    "location 10 23 0 the fountain\n"
    // A staircase rising north to the balcony.
    "staircase -15 -13 10 14 0 10 wood wallwood 1 the stairs\n"
    "platform -15 -13 15 20 4 4 hardwood\n"
    "zone -15 -13 15 20 4 10 the balcony\n"
    "location -14 9 0 the stairs\n"
    // A ladder up to the lookout tower.
    "platform 13 13 19 19 1 5 ladder\n"
    "platform 12 15 19 23 6 6 wood\n"
    "zone 12 15 19 23 6 12 the lookout tower\n"
    "ambience 12 15 19 23 6 12 wind.ogg -10\n"
    "location 13 18 0 the ladder\n"
    // The old well: a shaft of fourteen units with water at the bottom.
    "platform -12 -10 24 26 0 0 blank\n"
    "platform -12 -10 24 26 -14 -14 mud\n"
    "wall -13 -13 23 27 -14 -1 wallbrick\n"
    "wall -9 -9 23 27 -14 -1 wallbrick\n"
    "wall -12 -10 23 23 -14 -1 wallbrick\n"
    "wall -12 -10 27 27 -14 -1 wallbrick\n"
    "zone -12 -10 24 26 -14 0 the old well\n"
    "src -11 -11 25 25 -13 -13 dripping_water1.ogg -5\n"
    "location -11 22 0 the old well\n";

// Where every match and every respawn starts.
constexpr const char* kStart = "0 0 0";

const char* const kWeapons = "knife||colt_m1911||mp5";
const char* const kWeapon = "colt_m1911";

const char* const kHowToPlay =
    "You are alone on the practice server. In a match, the arrow keys walk, q and e turn, f says where you face, "
    "c says where you are, b names the zone, l tracks a location and n says the way to it, page up and page down "
    "climb, space jumps, control fires, and escape leaves the match. Z or enter at the workshop door, in the middle "
    "of the hall's east wall, opens it, and shift enter pushes the crate beside it. F4 in a match opens this "
    "server's menu, where you can die on purpose to hear the respawn question or go to the foot of the ladder. "
    "Square brackets choose a message buffer, comma and period read it.";
const char* const kAbout =
    "This practice server runs on your own machine for trying the game. Any name and password log in, nothing is "
    "kept, and the map is always the same: a hall, a workshop and a garden with stairs, a ladder and an old well.";

std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> out;
    std::string chunk;
    std::istringstream in(text);
    while (std::getline(in, chunk, at)) out.push_back(chunk);
    return out;
}

// The two map objects, as the game asks for them at the start of a match: the workshop door in
// the hall's east wall, and a crate beside it that the player can push.
constexpr int kDoor = 1;
constexpr int kCrate = 2;
const char* const kDoorObject = "spawn_object 6 6 -1 1 0 4 door 1 1|n|set_object_mapdata 1 wall 0 0 0 0 0 0 walldoor";
const char* const kObjectSounds[] = {"dooropen.ogg", "doorclose.ogg", "cratepush.ogg"};
const char* const kObjectWalls[] = {"walldoor", "wallcrate"};
// Where the crate stands when a match starts.
constexpr int kCrateX = 4, kCrateY = 3;

// Every sound the practice map names (sources, ambiences, muffled sounds) and the sounds of its
// floors and walls, as the game names them; with its objects' walls and sounds.
std::set<std::string> map_sounds() {
    std::set<std::string> out;
    auto add = [&](const std::string& name) { out.insert("sounds/" + name + ".ogg"); };
    for (const auto& line : split(kMap, '\n')) {
        const auto w = split(line, ' ');
        if (w.size() < 8) continue;
        const std::string& kind = w[0];
        if (kind == "src" || kind == "ambience" || kind == "dz") out.insert("sounds/" + w[7]);
        if (kind == "wall") add(w[7]);
        if (kind == "staircase" && w.size() > 8) add(w[8]);
        if (kind == "platform" || kind == "staircase") {
            for (int n = 1; n <= 5; ++n) add(w[7] + "step" + std::to_string(n));
            add(w[7] + "land");
            add(w[7] + "fall");
        }
        if (kind == "sub_tile")
            for (int n = 1; n <= 8; ++n) add("sub" + w[7] + "step" + std::to_string(n));
    }
    for (const char* wall : kObjectWalls) add(wall);
    for (const char* sound : kObjectSounds) out.insert(std::string("sounds/") + sound);
    return out;
}

// A name, or a password, longer than these (in characters) is refused: what the server keeps
// stays small.
constexpr size_t kMaxNameCharacters = 64;
constexpr size_t kMaxPasswordCharacters = 256;
// Accounts made with "create_account" since the server started: at most this many names, so
// at most kMaxAccounts * kMaxNameCharacters * 4 bytes of names (UTF-8 takes at most 4 a character).
constexpr size_t kMaxAccounts = 1000;
// Never torn down, as a session's detached thread may still be creating one while the program exits.
struct account_set {
    std::mutex lock;
    std::set<std::string> names;
};
account_set& accounts() {
    static auto* set = new account_set;
    return *set;
}

// The connections served at once: one player on this machine needs one, and a few more let a
// new login in while an old connection closes.
constexpr size_t kMaxConnections = 4;
// How long a connection may stay without logging in, and how long a logged-in one may send no
// whole packet before a new connection may take its place (set by the options of the same names).
int64_t login_limit_ms = 10000;
int64_t idle_limit_ms = 600000;

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A name as the game's commands carry it: one word of valid UTF-8 without control characters,
// of 1 to kMaxNameCharacters characters. The byte bound first, so a huge word is not walked.
bool usable_name(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameCharacters * 4 || !text::valid_utf8(name)) return false;
    size_t characters = 0;
    for (size_t i = 0; i < name.size(); ++characters) {
        const char32_t c = text::next_code_point(name, i);
        if (c <= U' ' || (c >= 0x7f && c <= 0x9f)) return false;
    }
    return characters <= kMaxNameCharacters;
}

// A password of at most kMaxPasswordCharacters characters; one that is not UTF-8 counts each
// damaged byte as one.
bool usable_password(const std::string& password) {
    return password.size() <= kMaxPasswordCharacters * 4 && text::length(password) <= kMaxPasswordCharacters;
}

// A weapon name said aloud: the game speaks underscores as blanks anyway.
std::string spoken(std::string name) {
    std::replace(name.begin(), name.end(), '_', ' ');
    return name;
}

// The practice inventory: three weapons, a holster and a belt of five categories.
constexpr std::array<const char*, 3> kWeaponList = {"knife", "colt_m1911", "mp5"};
struct belt_category {
    const char* name;
    std::vector<const char*> items;
};
const std::vector<belt_category> kBelt = {
    {"medicine", {"bandage", "first aid kit"}},
    {"tools", {"flashlight", "rope"}},
    {"grenades", {"smoke grenade"}},
    {"ammunition", {"pistol magazine", "sub machine gun magazine"}},
    {"food", {"apple", "water bottle"}},
};
// The skills the match starts with, in the game's literal form: G sprints, Shift+G fires faster.
const char* const kSkills =
    "set_skill_data {'sprint': {'active': True, 'level': 1}, 'rapid fire': {'active': True, 'level': 1}}";

// What the practice server answers to what it does not model, in one line.
std::string no_such_thing(const std::string& command) {
    static const std::map<std::string, std::string> texts = {
        {"spawn_c4", "The practice server has no C4."},
        {"weapon_store", "The practice server has no locker to store a weapon in."},
        {"give_weapon", "The practice server has nobody to give a weapon to."},
        {"delete_weapon", "The practice server keeps its three weapons: none can be removed."},
        {"rotate_weapon", "The practice server has no other order for its weapons."},
        {"belt_store", "The practice server has nothing more to store in your belt: it is full."},
        {"belt_give", "The practice server has nobody to give anything to."},
        {"build", "The practice server has no map building: its map stays as it is."},
        {"new_mapdata", "The practice server has no map building: its map stays as it is."},
        {"mapdata", "The practice server has no map text to give: its map stays as it is."},
        {"reply", "The practice server has nobody who sent you a private message."},
        {"pm_quote_reply", "The practice server has nobody to send a private message to."},
    };
    const auto found = texts.find(command);
    if (found != texts.end()) return found->second;
    return "The practice server has no such thing: " + spoken(command) + ".";
}

// Commands of the game that need no answer at all: movement, turning, aiming, shots and checks
// the server only follows.
bool needs_no_answer(const std::string& command) {
    static const std::set<std::string> quiet = {
        "facing", "updown", "move_player", "start_shooting", "speedhackcheck", "stop_player_sound",
        "stop_finding_match", "disconnect", "calculation_answer", "locker_simon_good", "locker_simon_fail",
        "server_mega_menu_answer", "input_answer",
    };
    return quiet.count(command) != 0;
}

// One player's connection and world.
class session {
public:
    session(std::unique_ptr<platform::TcpSocket> socket, std::string key)
        : socket_(std::move(socket)), key_(std::move(key)), opened_ms_(now_ms()), last_heard_ms_(opened_ms_) {
        if (::pipe(wake_) != 0) throw std::runtime_error("no pipe for a connection");
    }
    ~session() {
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    void run() {
        try {
            socket_->set_blocking(false);
            while (serve_one_wait()) {
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "practice_server: a connection ended: %s\n", e.what());
        }
        socket_->close();
    }

    // Ends the connection from another thread: its wait wakes and it closes.
    void evict() {
        const char one = 1;
        if (::write(wake_[1], &one, 1) < 0) std::fprintf(stderr, "practice_server: a connection could not be woken\n");
    }

    bool logged_in() const { return logged_in_.load(); }
    int64_t opened_ms() const { return opened_ms_; }
    int64_t last_heard_ms() const { return last_heard_ms_.load(); }

private:
    // One wait for data (or the end of the time to log in, or an eviction) and what came; false
    // when the connection is over.
    bool serve_one_wait() {
        int timeout = -1;  // a logged-in connection waits as long as it stays open
        if (!logged_in_) {
            const int64_t left = opened_ms_ + login_limit_ms - now_ms();
            if (left <= 0) return false;
            timeout = static_cast<int>(std::min<int64_t>(left, 60000));
        }
        pollfd waits[2] = {{socket_->descriptor(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(waits, 2, timeout) < 0) return errno == EINTR;
        if (waits[1].revents) return false;
        if (!waits[0].revents) return true;
        for (;;) {
            std::string got;
            const auto r = socket_->read(got, 65536);
            if (r == platform::TcpSocket::Read::would_block) return true;
            if (r != platform::TcpSocket::Read::data) return false;
            incoming_.append(got);
            if (incoming_.overflowed()) return false;
            for (std::string packet = incoming_.take_packet(); !packet.empty(); packet = incoming_.take_packet())
                take(packet);
        }
    }

    void send(const std::string& text) { socket_->send_all(net::frame(text, key_), 20000); }
    void tell(const std::string& text) { send("add_buffer_item misc " + text); }
    void say(const std::string& text) { send("speak " + text); }

    void take(const std::string& packet) {
        std::string plain;
        try {
            plain = net::decode(packet, key_);
        } catch (const std::exception& e) {
            // Another packet key (the game could read nothing we sent either), or a text that is
            // not UTF-8, which the game never sends. Said once a connection.
            if (!unreadable_reported_)
                std::fprintf(stderr, "practice_server: a packet could not be read: %s (is the packet_key the game's?)\n",
                             e.what());
            unreadable_reported_ = true;
            return;
        }
        // Only a whole packet that reads keeps a connection's place: bytes trickled in without
        // ever finishing one leave it idle.
        last_heard_ms_ = now_ms();
        for (const auto& command : net::split_commands(plain)) {
            const auto words = net::split_words(command);
            if (!words.empty()) act(command, words);
        }
    }

    void act(const std::string& command, const std::vector<std::string>& w) {
        const std::string& what = w[0];
        if (what == "create_account" || what == "connect") return log_in(w);
        if (what == "password_reset" || what == "password_reset2")
            return send("dlg The practice server keeps no passwords: any name and password log in.");
        if (name_.empty()) return;  // nothing else before a login

        if (what == "lobby") return enter_lobby();
        if (what == "chat" && w.size() > 1)
            return send("add_buffer_item chats [practice] " + name_ + " says: " + net::rest_after(command, w, 1));
        if (what == "ping") return send("pong");
        if (what == "lobby_menu") return send("server_menu lobby_menu find a match\nhow to play\nabout this server");
        if (what == "server_menu") {
            if (in_match_)
                return send("server_menu server_menu die (to practise the respawn question)\nback to the start\n"
                            "back to the lobby\nhow to play\nto the foot of the ladder");
            return send("server_menu server_menu how to play\nabout this server");
        }
        if (what == "player_menu") return tell("You are the only player here.");
        if (what == "player_info") return tell((w.size() > 1 ? w[1] : name_) + " is practising.");
        // Staff and team chat ask for their text, as the game's prompt does for a chat. The blank
        // after the question leaves the field empty: what follows it is the field's first text.
        if (what == "staff_chat") return send("input type_your_staff_chat_message ");
        if (what == "team_chat") return send("input type_your_team_chat_message ");
        if (what == "input_answer" && w.size() > 2) return chat_answer(w[1], net::rest_after(command, w, 2));
        // A reply to a chat line (it names the player it answers) goes to the buffer it came from.
        if (what == "chat_reply" && w.size() > 1) return send("add_buffer_item chats " + net::rest_after(command, w, 1));
        if (what == "team_chat_reply" && w.size() > 1)
            return send("add_buffer_item team_chats " + net::rest_after(command, w, 1));
        if (what == "staff_chat_reply" && w.size() > 1)
            return send("add_buffer_item staff_chats " + net::rest_after(command, w, 1));
        if (what == "server_menu_answer" && w.size() > 2) return answer(w[1], net::rest_after(command, w, 2));
        // Nobody sends private messages here, in the lobby or a match.
        if (what == "reply" || what == "pm_quote_reply") return say(no_such_thing(what));

        // The match.
        if (what == "set_name") return start_playing();
        if (what == "object_mapdata") return send_objects();
        if (what == "player_sound" && w.size() > 2 && w[1] == name_) return heard(w[2]);
        if (what == "move_player" && w.size() > 4 && w[1] == name_) return moved(w[2], w[3], w[4]);
        if (what == "facing" && w.size() > 1) return turned(w[1]);
        if (what == "shoot") {
            shooting_ = true;
            return send("set_shooting " + name_ + " 1");
        }
        if (what == "stop_shooting") {
            if (!shooting_) return;
            shooting_ = false;
            return send("set_shooting " + name_ + " 0");
        }
        if (what == "falling_damage" && w.size() > 1) return hurt(w[1]);
        if (what == "health") return tell("health " + std::to_string(health_));
        if (what == "check_ammo") return tell("Your weapon never runs out here.");
        if (what == "respawn") {
            // "start_game" and "respawn": back in the match; "lobby" and "respawn": the lobby.
            if (in_match_) start_playing();
            return;
        }
        if (what == "start_game") return;
        if (what == "disconnect_check") {
            in_match_ = false;
            return send("go_lobby");
        }
        if (!in_match_ || needs_no_answer(what)) return;
        if (match_key(what, w)) return;
        say(no_such_thing(what));
    }

    // The commands of the match's keys; false for one the practice server does not model.
    bool match_key(const std::string& what, const std::vector<std::string>& w) {
        const std::string word1 = w.size() > 1 ? w[1] : "";
        if (what == "draw_weapon") return draw(word1), true;
        if (what == "weapon_menu_ammo_check" || what == "weapon_amount")
            return say("Your " + spoken(word1) + " never runs out here."), true;
        if (what == "weapon_info" || what == "weapon_spesific_info")
            return say(spoken(word1) + ": a practice weapon. It never runs out here."), true;
        if (what == "start_scoping") {
            if (weapon_ == "knife" || weapon_ == "nothing") return say("You have no scope on your " + spoken(weapon_) + "."), true;
            return send("start_scoping 20|n|speak You look through the scope of your " + spoken(weapon_) +
                        ". Up and down arrows zoom, shift d says the zoom, d again stops."),
                   true;
        }
        if (what == "reload" || what == "unload") {
            if (weapon_ == "knife" || weapon_ == "nothing") return say("Your " + spoken(weapon_) + " takes no ammunition."), true;
            return say(what == "reload" ? "You reload your " + spoken(weapon_) + "."
                                        : "You unload your " + spoken(weapon_) + ". Here it is full again at once."),
                   true;
        }
        if (what == "scanner") {
            if (!scanner_objects_) return say("Your scanner finds no other player: you are alone on the practice map."), true;
            return say("Your scanner finds the crate at " + std::to_string(crate_x_) + ", " + std::to_string(crate_y_) +
                       " and the workshop door at 6, 0, " + (door_open_ ? "open." : "closed.")),
                   true;
        }
        if (what == "scanner_mode") {
            scanner_objects_ = !scanner_objects_;
            return say(scanner_objects_ ? "Scanner mode: objects." : "Scanner mode: players."), true;
        }
        if (what == "use_item") return use_item(), true;
        if (what == "interact") return interact(), true;
        if (what == "push_object") return push(), true;
        if (what == "use_skill") return use_skill(word1), true;
        if (what == "holster_take") return holster_take(), true;
        if (what == "holster_put") return holster_put(word1), true;
        if (what == "holster_information")
            return say(holster_.empty() ? "Your holster is empty." : "Your holster holds your " + spoken(holster_) + "."), true;
        if (what == "belt_information") return belt_information(), true;
        if (what == "belt_category_move") return belt_category(word1), true;
        if (what == "belt_move") return belt_move(word1), true;
        if (what == "builder_menu") return send("builder_menu"), true;
        if (what == "who_on_my_map") return say("On the practice map: " + name_ + ", alone."), true;
        return false;
    }

    void log_in(const std::vector<std::string>& w) {
        if (w.size() < 3) return send("dlg the practice server needs a name and a password.");
        if (!usable_name(w[1]))
            return send("dlg the practice server takes names of 1 to " + std::to_string(kMaxNameCharacters) +
                        " letters, digits or signs, without blanks.");
        if (!usable_password(w[2]))
            return send("dlg the practice server takes passwords of at most " +
                        std::to_string(kMaxPasswordCharacters) + " characters.");
        if (w[0] == "create_account") {
            auto& known = accounts();
            std::lock_guard<std::mutex> g(known.lock);
            if (known.names.count(w[1])) return send("already_exsist");
            if (known.names.size() >= kMaxAccounts) return send("dlg the practice server has no room for more accounts.");
            known.names.insert(w[1]);
        }
        name_ = w[1];
        logged_in_ = true;
        send("loggedin");
    }

    void enter_lobby() {
        in_match_ = false;
        if (welcomed_) return;
        welcomed_ = true;
        tell("This is the practice server, on your own machine. Press enter for the lobby menu and choose find a "
             "match to play alone on the practice map.");
    }

    void chat_answer(const std::string& prompt, const std::string& text) {
        if (prompt == "type_your_staff_chat_message")
            return send("add_buffer_item staff_chats " + name_ + " says in the staff chat: " + text);
        if (prompt == "type_your_team_chat_message")
            return send("add_buffer_item team_chats " + name_ + " says in the team chat: " + text);
    }

    void answer(const std::string& menu, const std::string& option) {
        if (option == "find a match") {
            send("start_match");
            send(std::string("mapdata ") + kMap + "|n|start_game");
            in_match_ = true;
            door_open_ = false;
            crate_x_ = kCrateX, crate_y_ = kCrateY;
            return;
        }
        if (option == "how to play") return tell(kHowToPlay);
        if (option == "about this server") return tell(kAbout);
        if (menu != "server_menu" || !in_match_) return;
        if (option == "die (to practise the respawn question)") return send("death");
        if (option == "back to the start") {
            x_ = y_ = z_ = 0;
            facing_ = 0;
            return send(std::string("go ") + kStart +
                        "|n|set_facing 0 0|n|speak You are back at the start, in the middle of the hall, facing north.");
        }
        if (option == "to the foot of the ladder") {
            x_ = 13, y_ = 19, z_ = 0;
            facing_ = 0;
            return send("go 13 19 0|n|set_facing 0 0|n|speak You are at the foot of the ladder in the garden. Page up "
                        "climbs to the lookout tower, page down climbs down.");
        }
        if (option == "back to the lobby") {
            in_match_ = false;
            return send("go_lobby");
        }
    }

    // The start of a match and every respawn: the player at the start, with a pistol, a knife in
    // the holster, two skills and the belt's first category.
    void start_playing() {
        in_match_ = true;
        health_ = 100;
        bumped_.clear();
        x_ = y_ = z_ = 0;
        facing_ = 0;
        weapon_ = kWeapon;
        holster_ = "knife";
        belt_category_ = belt_item_ = 0;
        const std::string start = kStart;
        // The player's own record carries the weapon too: the shots it sounds are that weapon's.
        send("go " + start + "|n|set_facing 0 0|n|spawn_player " + start + " " + name_ + "|n|get_weapons " +
             kWeapons + "|n|set_weapon " + kWeapon + "|n|set_player_weapon " + name_ + " " + kWeapon + "|n|" + kSkills);
        tell("You are in the hall of the practice map, facing north, with a pistol. F4 opens the practice menu.");
    }

    // The door as it stands and the crate where it stands, for a match that asks.
    void send_objects() {
        std::string objects = "spawn_object " + std::to_string(crate_x_) + " " + std::to_string(crate_x_) + " " +
                              std::to_string(crate_y_) + " " + std::to_string(crate_y_) + " 0 1 crate 1 " +
                              std::to_string(kCrate) + "|n|set_object_mapdata " + std::to_string(kCrate) +
                              " wall 0 0 0 0 0 0 wallcrate";
        if (!door_open_) objects += std::string("|n|") + kDoorObject;
        send(objects);
    }

    // A sound of the player's own: the first bump into each kind of wall is explained.
    void heard(const std::string& file) {
        const std::string prefix = "sounds\\wall";
        if (file.compare(0, prefix.size(), prefix) != 0 || file.size() <= prefix.size() + 4) return;
        const std::string kind = file.substr(prefix.size(), file.size() - prefix.size() - 4);
        // The kinds of wall a player can meet are few; a client naming more is not remembered.
        if (bumped_.size() >= 16 && !bumped_.count(kind)) return;
        if (!bumped_.insert(kind).second) return;
        const std::string what = kind == "door"    ? "the workshop door"
                                 : kind == "crate" ? "a crate"
                                 : kind == "fence" ? "a fence"
                                                   : "a " + kind + " wall";
        const std::string how = kind == "door"    ? " Z or Enter opens it."
                                : kind == "crate" ? " Shift and Enter push it."
                                                  : "";
        tell("You walked into " + what + ": that was its sound." + how);
    }

    void moved(const std::string& x, const std::string& y, const std::string& z) {
        try {
            const double nx = std::stod(x), ny = std::stod(y), nz = std::stod(z);
            if (!std::isfinite(nx) || !std::isfinite(ny) || !std::isfinite(nz)) return;
            x_ = nx, y_ = ny, z_ = nz;
        } catch (const std::exception&) {
        }
    }

    void turned(const std::string& facing) {
        try {
            const double f = std::stod(facing);
            if (std::isfinite(f)) facing_ = f;
        } catch (const std::exception&) {
        }
    }

    void hurt(const std::string& amount) {
        long damage = 0;
        try {
            damage = std::stol(amount);
        } catch (const std::exception&) {
            return;
        }
        if (damage <= 0) return;
        health_ -= damage;
        if (health_ > 0) return tell("You lost " + std::to_string(damage) + " health.");
        health_ = 0;
        send("death");
    }

    void draw(const std::string& weapon) {
        if (std::find(kWeaponList.begin(), kWeaponList.end(), weapon) == kWeaponList.end())
            return say("You have no such weapon here.");
        weapon_ = weapon;
        send("set_weapon " + weapon + "|n|set_player_weapon " + name_ + " " + weapon + "|n|speak You draw your " +
             spoken(weapon) + ".");
    }

    void holster_take() {
        if (holster_.empty()) return say("Your holster is empty.");
        const std::string weapon = holster_;
        holster_.clear();
        // The game draws it itself after the delay and says "draw_weapon" then.
        send("holster_take " + weapon + " 500|n|speak You take your " + spoken(weapon) + " from the holster.");
    }

    void holster_put(const std::string& weapon) {
        if (weapon.empty() || weapon == "nothing") return say("You have nothing in hand to put in the holster.");
        if (std::find(kWeaponList.begin(), kWeaponList.end(), weapon) == kWeaponList.end())
            return say("You have no such weapon here.");
        if (!holster_.empty()) return say("Your holster already holds your " + spoken(holster_) + ".");
        holster_ = weapon;
        if (weapon == weapon_) weapon_ = "nothing";
        send("set_weapon " + weapon_ + "|n|set_player_weapon " + name_ + " " + weapon_ + "|n|speak You put your " +
             spoken(weapon) + " in the holster.");
    }

    std::string belt_item() const {
        const auto& c = kBelt[belt_category_];
        return std::string(c.items[belt_item_]) + ", " + std::to_string(belt_item_ + 1) + " of " +
               std::to_string(c.items.size()) + " in " + c.name;
    }

    void belt_information() {
        say("Your belt holds medicine, tools, grenades, ammunition and food. Chosen: " + belt_item() +
            ". Alt 1 to 5 choose a category, alt left and right an item, enter uses it.");
    }

    void belt_category(const std::string& which) {
        const size_t n = which.size() == 1 && which[0] >= '0' && which[0] <= '9' ? size_t(which[0] - '0') : kBelt.size();
        if (n >= kBelt.size()) return say("Your belt has five categories.");
        belt_category_ = n;
        belt_item_ = 0;
        say(belt_item());
    }

    void belt_move(const std::string& way) {
        const size_t count = kBelt[belt_category_].items.size();
        if (way == "1" && belt_item_ + 1 < count) ++belt_item_;
        if (way == "0" && belt_item_ > 0) --belt_item_;
        say(belt_item());
    }

    // Whether the player stands at the workshop door, on either side of it.
    bool at_the_door() const { return x_ >= 4.5 && x_ <= 7.5 && y_ >= -1.5 && y_ <= 1.5 && z_ < 3; }

    void toggle_door() {
        if (!door_open_) {
            door_open_ = true;
            return send("remove_object " + std::to_string(kDoor) +
                        "|n|play_sound dooropen.ogg 6 0 1 0|n|speak The workshop door opens: the workshop is east.");
        }
        if (std::lround(x_) == 6) return say("You stand in the doorway: step out of it to close the door.");
        door_open_ = false;
        send(std::string(kDoorObject) + "|n|play_sound doorclose.ogg 6 0 1 0|n|speak The workshop door closes.");
    }

    void use_item() {
        if (at_the_door()) return toggle_door();
        say("You use your " + std::string(kBelt[belt_category_].items[belt_item_]) +
            ". On the practice server it does nothing more.");
    }

    void interact() {
        if (at_the_door()) return toggle_door();
        say("There is nothing here to interact with. The workshop door is in the middle of the hall's east wall.");
    }

    // Shift+Enter beside the crate pushes it one unit the way the player faces (to the nearest
    // quarter turn), within the hall and never into the door.
    void push() {
        const long px = std::lround(x_), py = std::lround(y_);
        const long dx = crate_x_ - px, dy = crate_y_ - py;
        if (std::abs(dx) > 1 || std::abs(dy) > 1 || (dx == 0 && dy == 0) || z_ > 1.5)
            return say("There is nothing here to push. The crate stands in the hall, north of the workshop door.");
        const int quarter = static_cast<int>(std::lround(std::fmod(std::fmod(facing_, 360) + 360, 360) / 90)) % 4;
        static const int step_x[] = {0, 1, 0, -1}, step_y[] = {1, 0, -1, 0};
        static const char* const way[] = {"north", "east", "south", "west"};
        const long nx = crate_x_ + step_x[quarter], ny = crate_y_ + step_y[quarter];
        if (nx < -5 || nx > 5 || ny < -5 || ny > 5 || (nx == px && ny == py))
            return say("The crate does not move: a wall is behind it.");
        crate_x_ = static_cast<int>(nx), crate_y_ = static_cast<int>(ny);
        send("move_object " + std::to_string(kCrate) + " " + std::to_string(quarter * 90) + "|n|play_sound cratepush.ogg " +
             std::to_string(nx) + " " + std::to_string(ny) + " 0 0|n|speak You push the crate " + way[quarter] + ".");
    }

    void use_skill(const std::string& which) {
        if (which == "1") return send("start_sprint|n|speak You sprint: for a few seconds you walk faster.");
        if (which == "2")
            return send("start_rapid_fire|n|speak Rapid fire: for a while your pistol fires faster.");
        say("You have two skills here: G sprints, shift G fires faster.");
    }

    std::unique_ptr<platform::TcpSocket> socket_;
    std::string key_;
    const int64_t opened_ms_;
    std::atomic<int64_t> last_heard_ms_;
    std::atomic<bool> logged_in_{false};
    int wake_[2] = {-1, -1};
    net::ReceiveBuffer incoming_{size_t{1} << 20};
    std::string name_;
    bool welcomed_ = false;
    bool in_match_ = false;
    bool shooting_ = false;
    bool unreadable_reported_ = false;
    long health_ = 100;
    std::set<std::string> bumped_;
    // The player's world as this server follows it.
    double x_ = 0, y_ = 0, z_ = 0, facing_ = 0;
    std::string weapon_ = kWeapon;
    std::string holster_ = "knife";
    size_t belt_category_ = 0, belt_item_ = 0;
    bool scanner_objects_ = false;
    bool door_open_ = false;
    int crate_x_ = kCrateX, crate_y_ = kCrateY;
};

// The connections being served, for the accept loop to find a place for a new one. Never torn
// down: a session's detached thread may still forget itself while the program exits.
struct live_sessions {
    std::mutex lock;
    std::vector<std::shared_ptr<session>> sessions;
};
live_sessions& live_set() {
    static auto* set = new live_sessions;
    return *set;
}

// The connection a new one may replace when all places are taken: the oldest that has not
// logged in, else the logged-in one that has gone longest without a whole packet, when that is
// past the limit.
std::shared_ptr<session> replaceable(int64_t now) {
    std::shared_ptr<session> oldest_new, most_idle;
    for (const auto& s : live_set().sessions) {
        if (!s->logged_in()) {
            if (!oldest_new || s->opened_ms() < oldest_new->opened_ms()) oldest_new = s;
        } else if (now - s->last_heard_ms() > idle_limit_ms) {
            if (!most_idle || s->last_heard_ms() < most_idle->last_heard_ms()) most_idle = s;
        }
    }
    return oldest_new ? oldest_new : most_idle;
}

void forget(const std::shared_ptr<session>& s) {
    auto& set = live_set();
    std::lock_guard<std::mutex> g(set.lock);
    set.sessions.erase(std::remove(set.sessions.begin(), set.sessions.end(), s), set.sessions.end());
}

// Serves a new connection when there is a place for it, making one where a connection may give
// its own; otherwise closes it.
void serve(std::unique_ptr<platform::TcpSocket> socket, const std::string& key) {
    std::shared_ptr<session> s;
    {
        auto& set = live_set();
        auto& live = set.sessions;
        std::lock_guard<std::mutex> g(set.lock);
        if (live.size() >= kMaxConnections) {
            const auto gone = replaceable(now_ms());
            if (!gone) {
                socket->close();
                return;
            }
            gone->evict();
            live.erase(std::remove(live.begin(), live.end(), gone), live.end());
        }
        try {
            s = std::make_shared<session>(std::move(socket), key);
        } catch (const std::exception& e) {
            // No room for one more connection on this machine: it is closed, the server goes on.
            std::fprintf(stderr, "practice_server: a connection was refused: %s\n", e.what());
            return;
        }
        live.push_back(s);
    }
    try {
        std::thread([s] {
            s->run();
            forget(s);
        }).detach();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "practice_server: a connection was refused: %s\n", e.what());
        forget(s);
    }
}

int usage() {
    std::fprintf(stderr,
                 "usage: practice_server [--port N] [--port-file FILE] [--login-limit-ms N] [--idle-limit-ms N] "
                 "| --sounds\n");
    return 2;
}

// A whole number option within its bounds; false when it is none.
bool read_number(const std::string& text, long long low, long long high, long long& out) {
    try {
        size_t used = 0;
        const long long n = std::stoll(text, &used);
        if (used != text.size() || n < low || n > high) return false;
        out = n;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    long long port = 0;
    std::string port_file;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sounds") {
            for (const auto& s : map_sounds()) std::printf("%s\n", s.c_str());
            return 0;
        }
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (a == "--port-file") {
            port_file = value;
            continue;
        }
        long long limit = 0;
        if (a == "--port" && read_number(value, 0, 65535, port)) continue;
        // A day at most: a longer limit is no limit a player would notice.
        if (a == "--login-limit-ms" && read_number(value, 1, 86400000, limit)) {
            login_limit_ms = limit;
            continue;
        }
        if (a == "--idle-limit-ms" && read_number(value, 1, 86400000, limit)) {
            idle_limit_ms = limit;
            continue;
        }
        return usage();
    }
    const auto key = platform::install_settings::get("packet_key");
    if (!key || key->size() != 16) {
        std::fprintf(stderr,
                     "practice_server: %s/harrowmere.conf has no packet_key of 16 characters; "
                     "scripts/make_trial_package makes one.\n",
                     platform::folders::program().c_str());
        return 1;
    }
    try {
        platform::LoopbackListener listener(static_cast<uint16_t>(port));
        if (!port_file.empty()) {
            // Written whole, then renamed: a reader never sees half a number.
            const std::string part = port_file + ".part";
            std::ofstream(part) << listener.port() << "\n";
            std::filesystem::rename(part, port_file);
        }
        std::printf("practice_server: listening on 127.0.0.1 port %u\n", unsigned(listener.port()));
        std::fflush(stdout);
        for (;;) {
            auto socket = listener.accept(60000);
            if (socket) serve(std::move(socket), *key);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "practice_server: %s\n", e.what());
        return 1;
    }
}
