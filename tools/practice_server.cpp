// A practice server for trying the game alone on this machine: it speaks the game's packet
// format from the server's side, with the packet key of the program folder's harrowmere.conf
// ($HARROWMERE_HOME, as the game reads it), on 127.0.0.1 only.
//
//   practice_server [--port N] [--port-file FILE]   serve (port 0, the default: a free port)
//   practice_server --sounds                        the sounds the practice map names, one a line
//
// It takes "create_account" and "connect" (any name and password log in; it keeps nothing once
// it ends), opens the lobby with a welcome, answers chats, pings and the lobby, player and
// server menus, and on "find a match" sends its practice map and starts the match. In the match
// it follows the player's moves and shots, tells the player what a wall bump was, counts
// falling damage (the old well's fall is deadly), and its server menu (F4) lets the player die
// on purpose, to hear the death and answer the respawn question. It is a tool for trying the
// client, not a game server: one player's world per connection, nothing shared, nothing saved.
#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/packet.h"
#include "net/words.h"
#include "platform/platform.h"
#include "platform/socket.h"

namespace {

// The practice map: the hall where every match starts (brick walls, a doorway north, a closed
// door east, a reverb zone, a pipe's hum muffled through the wall), the workshop behind that door
// (entered from the garden), and the garden with a fountain, birds, puddles, a staircase up to a
// balcony, a ladder up to a lookout tower and the old well, whose fall nobody survives.
// Map words: a box is minx maxx miny maxy minz maxz; x grows east, y north, z up.
const char* const kMap =
    // The hall.
    "platform -6 6 -6 6 0 0 concrete1\n"
    "wall -6 6 -6 -6 0 4 wallbrick\n"
    "wall -6 -6 -5 5 0 4 wallbrick\n"
    "wall -6 -2 6 6 0 4 wallbrick\n"
    "wall 2 6 6 6 0 4 wallbrick\n"
    "wall 6 6 -5 -2 0 4 wallbrick\n"
    "wall 6 6 -1 1 0 4 walldoor\n"
    "wall 6 6 2 5 0 4 wallbrick\n"
    "zone -5 5 -5 5 0 4 the hall\n"
    "rv -5 5 -5 5 0 4 -12 1200\n"
    "dz -5 5 -5 5 0 4 largepipe.ogg -20\n"
    "location 0 5 0 the hall's doorway\n"
    // The workshop.
    "platform 7 16 -6 6 0 0 metal1\n"
    "wall 7 16 -6 -6 0 4 wallmetal\n"
    "wall 16 16 -5 5 0 4 wallmetal\n"
    "wall 7 9 6 6 0 4 wallmetal\n"
    "wall 13 16 6 6 0 4 wallmetal\n"
    "zone 7 15 -5 5 0 4 the workshop\n"
    "rv 7 15 -5 5 0 4 -18 600\n"
    "src 12 12 -3 -3 0 1 largepipe.ogg -5\n"
    "location 11 7 0 the workshop's doorway\n"
    // The garden, fenced.
    "platform -16 16 7 30 0 0 grass\n"
    "wall -16 -7 6 6 0 3 wallfence\n"
    "wall -16 16 31 31 0 3 wallfence\n"
    "wall -16 -16 7 30 0 3 wallfence\n"
    "wall 16 16 7 30 0 3 wallfence\n"
    "zone -15 15 7 30 0 3 the garden\n"
    "ambience -15 15 7 30 0 4 birds1.ogg -10\n"
    "sub_tile -3 3 7 9 0 0 puddle\n"
    "src 10 10 24 24 0 0 fountain.ogg -5\n"
    "location 10 23 0 the fountain\n"
    // A staircase rising north to the balcony.
    "staircase -15 -13 10 14 0 5 wood wallwood 1 the stairs\n"
    "platform -15 -13 15 20 4 4 hardwood\n"
    "zone -15 -13 15 20 4 6 the balcony\n"
    "location -14 9 0 the stairs\n"
    // A ladder up to the lookout tower.
    "platform 13 13 19 19 1 5 ladder\n"
    "platform 12 15 19 23 6 6 wood\n"
    "zone 12 15 19 23 6 8 the lookout tower\n"
    "ambience 12 15 19 23 6 8 wind.ogg -10\n"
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
    "climb, space jumps, control fires, and escape leaves the match. F4 in a match opens this server's menu, where "
    "you can die on purpose to hear the respawn question. Square brackets choose a message buffer, comma and "
    "period read it.";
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

// Every sound the practice map names (sources, ambiences, muffled sounds) and the sounds of its
// floors and walls, as the game names them.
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
    return out;
}

std::mutex accounts_lock;
std::set<std::string> accounts;  // made with "create_account" since the server started
constexpr size_t kMaxAccounts = 1000;

// One player's connection and world.
class session {
public:
    session(std::unique_ptr<platform::TcpSocket> socket, std::string key)
        : socket_(std::move(socket)), key_(std::move(key)) {}

    void run() {
        try {
            socket_->set_blocking(true);
            std::string got;
            for (;;) {
                got.clear();
                const auto r = socket_->read(got, 65536);
                if (r == platform::TcpSocket::Read::closed || r == platform::TcpSocket::Read::error) break;
                if (r != platform::TcpSocket::Read::data) continue;
                incoming_.append(got);
                if (incoming_.overflowed()) break;
                for (std::string packet = incoming_.take_packet(); !packet.empty(); packet = incoming_.take_packet())
                    take(packet);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "practice_server: a connection ended: %s\n", e.what());
        }
        socket_->close();
    }

private:
    void send(const std::string& text) { socket_->send_all(net::frame(text, key_), 20000); }
    void tell(const std::string& text) { send("add_buffer_item misc " + text); }

    void take(const std::string& packet) {
        std::string plain;
        try {
            plain = net::decode(packet, key_);
        } catch (const std::exception&) {
            // Another packet key: the game could read nothing we sent either. Said once a connection.
            if (!unreadable_reported_)
                std::fprintf(stderr, "practice_server: a packet could not be read (is the packet_key the game's?)\n");
            unreadable_reported_ = true;
            return;
        }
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
        if (what == "chat" && w.size() > 1) return send("add_buffer_item chats [practice] " + name_ + ": " +
                                                         net::rest_after(command, w, 1));
        if (what == "ping") return send("pong");
        if (what == "lobby_menu") return send("server_menu lobby_menu find a match\nhow to play\nabout this server");
        if (what == "server_menu") {
            if (in_match_)
                return send("server_menu server_menu die (to practise the respawn question)\nback to the start\n"
                            "back to the lobby\nhow to play");
            return send("server_menu server_menu how to play\nabout this server");
        }
        if (what == "player_menu") return tell("You are the only player here.");
        if (what == "player_info") return tell((w.size() > 1 ? w[1] : name_) + " is practising.");
        if (what == "team_chat" || what == "staff_chat" || what == "reply")
            return tell("Nobody else is here to hear it.");
        if (what == "server_menu_answer" && w.size() > 2) return answer(w[1], net::rest_after(command, w, 2));

        // The match.
        if (what == "set_name") return start_playing();
        if (what == "player_sound" && w.size() > 2 && w[1] == name_) return heard(w[2]);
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
        if (what == "disconnect_check") {
            in_match_ = false;
            return send("go_lobby");
        }
    }

    void log_in(const std::vector<std::string>& w) {
        if (w.size() < 3) return send("dlg the practice server needs a name and a password.");
        if (w[0] == "create_account") {
            std::lock_guard<std::mutex> g(accounts_lock);
            if (accounts.count(w[1])) return send("already_exsist");
            if (accounts.size() >= kMaxAccounts) return send("dlg the practice server has no room for more accounts.");
            accounts.insert(w[1]);
        }
        name_ = w[1];
        send("loggedin");
    }

    void enter_lobby() {
        in_match_ = false;
        if (welcomed_) return;
        welcomed_ = true;
        tell("This is the practice server, on your own machine. Press enter for the lobby menu and choose find a "
             "match to play alone on the practice map.");
    }

    void answer(const std::string& menu, const std::string& option) {
        if (option == "find a match") {
            send("start_match");
            send(std::string("mapdata ") + kMap + "|n|start_game");
            in_match_ = true;
            return;
        }
        if (option == "how to play") return tell(kHowToPlay);
        if (option == "about this server") return tell(kAbout);
        if (menu != "server_menu" || !in_match_) return;
        if (option == "die (to practise the respawn question)") return send("death");
        if (option == "back to the start") return send(std::string("go ") + kStart + "|n|set_facing 0 0");
        if (option == "back to the lobby") {
            in_match_ = false;
            return send("go_lobby");
        }
    }

    // The start of a match and every respawn: the player at the start, with a pistol.
    void start_playing() {
        in_match_ = true;
        health_ = 100;
        bumped_.clear();
        const std::string start = kStart;
        // The player's own record carries the weapon too: the shots it sounds are that weapon's.
        send("go " + start + "|n|set_facing 0 0|n|spawn_player " + start + " " + name_ + "|n|get_weapons " +
             kWeapons + "|n|set_weapon " + kWeapon + "|n|set_player_weapon " + name_ + " " + kWeapon);
        tell("You are in the hall of the practice map, facing north, with a pistol. F4 opens the practice menu.");
    }

    // A sound of the player's own: the first bump into each kind of wall is explained.
    void heard(const std::string& file) {
        const std::string prefix = "sounds\\wall";
        if (file.compare(0, prefix.size(), prefix) != 0 || file.size() <= prefix.size() + 4) return;
        const std::string kind = file.substr(prefix.size(), file.size() - prefix.size() - 4);
        if (!bumped_.insert(kind).second) return;
        const std::string what = kind == "door" ? "a closed door" : kind == "fence" ? "a fence" : "a " + kind + " wall";
        tell("You walked into " + what + ": that was its sound.");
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

    std::unique_ptr<platform::TcpSocket> socket_;
    std::string key_;
    net::ReceiveBuffer incoming_{size_t{1} << 20};
    std::string name_;
    bool welcomed_ = false;
    bool in_match_ = false;
    bool shooting_ = false;
    bool unreadable_reported_ = false;
    long health_ = 100;
    std::set<std::string> bumped_;
};

int usage() {
    std::fprintf(stderr, "usage: practice_server [--port N] [--port-file FILE] | --sounds\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    long port = 0;
    std::string port_file;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sounds") {
            for (const auto& s : map_sounds()) std::printf("%s\n", s.c_str());
            return 0;
        }
        if ((a == "--port" || a == "--port-file") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (a == "--port-file") {
                port_file = value;
                continue;
            }
            try {
                port = std::stol(value);
            } catch (const std::exception&) {
                port = -1;
            }
            if (port < 0 || port > 65535) return usage();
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
        std::atomic<int> open_sessions{0};
        for (;;) {
            auto socket = listener.accept(60000);
            if (!socket) continue;
            // One player on this machine: a few connections at once at most (a new login while an
            // old connection closes), never an unbounded number.
            if (open_sessions.load() >= 4) {
                socket->close();
                continue;
            }
            ++open_sessions;
            std::thread([s = std::make_shared<session>(std::move(socket), *key), &open_sessions] {
                s->run();
                --open_sessions;
            }).detach();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "practice_server: %s\n", e.what());
        return 1;
    }
}
