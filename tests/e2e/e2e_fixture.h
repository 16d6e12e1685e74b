// One end-to-end scenario: a virtual display, a program folder with a sound package and the
// scripted server's port and keys, a private home for the settings, and helpers that drive the
// real program with keys and wait for what it says and for the commands it sends.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/desktop.h"
#include "support/game_server.h"
#include "support/saved_account.h"
#include "support/temp_dir.h"

// Runs one step of a scenario and ends the scenario when the step failed.
#define STEP(...) ASSERT_NO_FATAL_FAILURE(__VA_ARGS__)

namespace e2e {

using namespace std::chrono_literals;
namespace ts = test_support;

inline const std::string kMainMenu =
    "main menu. Select an option with the arrow keys and press enter to select. You could also press escape to "
    "exit the game.";
inline const std::string kRulesIntro =
    "Before you can continue you have to agree to our rules. Please use tab and shift tab to navigate through the "
    "options., dialog";
inline const std::string kLobbyWelcome = "welcome amy to the lobby. Press enter to open the lobby menu.";
// A floor of grass around the start, and nothing else.
inline const std::string kFlatMap = "platform -10 10 -10 10 0 0 grass\n";

class EndToEnd : public ::testing::Test {
protected:
    EndToEnd() = default;
    // A scenario that brings its own server (and makes its program folder itself) starts none.
    explicit EndToEnd(bool scripted_server) : scripted_server_(scripted_server) {}

    void SetUp() override {
        if (!ts::desktop_tools_available()) GTEST_SKIP() << "Xvfb and xdotool are not installed";
        display = std::make_unique<ts::VirtualDisplay>();
        ASSERT_FALSE(display->name().empty()) << display->failure();
        folder.root = dir / "game";
        if (!scripted_server_) return;
        server = std::make_unique<ts::GameServer>(folder.packet_key);
        folder.make(server->port(), ts::default_sounds());
    }

    void TearDown() override {
        if (game && HasFailure()) {
            std::ostringstream r;
            r << game->report(40);
            if (server) {
                r << "commands the server received:\n";
                for (const auto& c : server->received()) r << "  " << c << "\n";
                if (!server->failure().empty()) r << "server script: " << server->failure() << "\n";
            }
            const auto played = game->sounds();
            r << "last sounds opened:\n";
            for (size_t i = played.size() > 30 ? played.size() - 30 : 0; i < played.size(); ++i)
                r << "  " << played[i] << "\n";
            ADD_FAILURE() << r.str();
        }
        game.reset();
    }

    // Starts the program (again) with the same folders, and the environment changes given.
    ts::GameProcess& start(const std::map<std::string, std::string>& extra_env = {}) {
        game.reset();
        game = std::make_unique<ts::GameProcess>(*display, folder, dir / "home", std::vector<std::string>{}, extra_env);
        return *game;
    }

    // Waits for a spoken line (or one that holds text, when partial), failing the scenario with
    // what was said when it does not come.
    void expect_said(const std::string& text, std::chrono::milliseconds timeout = ts::generous_wait, bool partial = false) {
        ASSERT_TRUE(game->wait_spoken(text, timeout, partial)) << "never said: \"" << text << "\"";
    }
    void press(const std::string& keys) { ASSERT_TRUE(game->key(keys)) << "xdotool could not press " << keys; }
    void type(const std::string& text) { ASSERT_TRUE(game->type(text)) << "xdotool could not type " << text; }

    // The commands the client sent, without the speed check that the tick sends every second.
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& c : server->received())
            if (c != "speedhackcheck") out.push_back(c);
        return out;
    }
    size_t sent_count(const std::regex& re) const {
        const auto cs = commands();
        return static_cast<size_t>(std::count_if(cs.begin(), cs.end(), [&](const auto& c) { return std::regex_match(c, re); }));
    }
    // Waits until at least `times` commands matching pattern were sent, wherever they stand.
    void wait_sent(const std::string& pattern, size_t times = 1) {
        const std::regex re(pattern);
        if (ts::wait_until([&] { return sent_count(re) >= times; }, ts::generous_wait, 10ms)) return;
        FAIL() << "sent " << sent_count(re) << " commands matching " << pattern << ", not " << times;
    }
    // Waits until the client has sent a command that matches pattern after the ones seen so far,
    // and counts it seen.
    void expect_sent(const std::string& pattern, std::chrono::milliseconds timeout = ts::generous_wait) {
        const std::regex re(pattern);
        const bool found = ts::wait_until(
            [&] {
                const auto cs = commands();
                for (size_t i = seen; i < cs.size(); ++i) {
                    if (std::regex_match(cs[i], re)) {
                        seen = i + 1;
                        return true;
                    }
                }
                return false;
            },
            timeout, 10ms);
        if (!found) FAIL() << "never sent a command matching " << pattern;
    }

    // Start-up up to the point where the settings are read: these folders have no update
    // address, so the update check is off and asks nothing.
    void pass_the_update_check() {
        STEP(expect_said("Loading game. Please wait"));
        STEP(expect_said(" checking for updates..."));
    }

    // A first start's questions: English from the language menu, then the rules agreed to.
    void choose_english_and_agree_to_the_rules() {
        STEP(expect_said("select a language"));
        STEP(press("Down"));
        STEP(expect_said("English. Default"));
        STEP(press("Return"));
        STEP(expect_said(kRulesIntro));
        STEP(press("Tab"));
        STEP(expect_said("view rules, button"));
        STEP(press("Tab"));
        STEP(expect_said("I agree to the rules, check_box: unchecked"));
        STEP(press("space"));
        STEP(expect_said("checked"));
        STEP(press("Tab"));
        STEP(expect_said("continue, button"));
        STEP(press("Return"));
    }

    // From the main menu of a player without an account (so "create an account" comes first, no
    // "log in"): an account made on the server, and its confirmation closed.
    void create_an_account(const std::string& name, const std::string& password) {
        STEP(expect_said(kMainMenu));
        STEP(press("Down"));
        STEP(expect_said("create an account"));
        STEP(press("Return"));
        STEP(expect_said("type your name here."));
        STEP(type(name));
        STEP(press("Return"));
        STEP(expect_said("type your password here."));
        STEP(type(password));
        STEP(press("Return"));
        STEP(expect_said("type your password again."));
        STEP(type(password));
        STEP(press("Return"));
        STEP(expect_said("press enter to connect"));
        STEP(press("Return"));
        STEP(expect_said(
            "Your account has been created successfully. You can now press log in in the main menu to start playing."));
        STEP(press("Return"));
    }

    // A settings file as a player who chose English, accepted the rules and made an account has
    // one.
    void save_account(const std::string& name, const std::string& password) {
        ts::save_account(folder, dir / "home", name, password);
    }

    // The scripted server's part of one login: a connect, answered with "loggedin".
    void serve_a_login() {
        server->accept().expect_word("connect").send("loggedin");
        server->start();
    }

    // From the main menu of amy's saved account, "log in" up to the lobby's welcome.
    void log_in_from_the_main_menu() {
        STEP(expect_said(kMainMenu));
        STEP(press("Down"));
        STEP(expect_said("log in"));
        STEP(press("Return"));
        STEP(expect_said(kLobbyWelcome));
    }

    // Starts the program with the environment changes given and logs in from the main menu.
    void start_and_log_in(const std::map<std::string, std::string>& extra_env = {}) {
        start(extra_env);
        STEP(pass_the_update_check());
        STEP(log_in_from_the_main_menu());
    }

    // amy with a saved account logged in to the lobby of a server that lets her in.
    void log_in_to_the_lobby(const std::map<std::string, std::string>& extra_env = {}) {
        save_account("amy", "s3cret");
        serve_a_login();
        STEP(start_and_log_in(extra_env));
        ASSERT_TRUE(server->finish()) << server->failure();
    }

    // The server starts a match on the map given; the client answers with its player's name.
    void begin_a_match(const std::string& map) {
        server->send_now("mapdata " + map + "|n|start_game");
        STEP(expect_sent("set_name amy"));
    }

    // Escape in the lobby and yes to its question: back in the main menu.
    void leave_the_lobby() {
        STEP(press("Escape"));
        STEP(expect_said("Do you really want to leave the lobby and return to the main menu?"));
        STEP(press("Down"));
        STEP(expect_said("yes"));
        STEP(press("Return"));
        STEP(expect_said(kMainMenu));
    }

    // Where the program exports the message buffers when it ends.
    std::filesystem::path logs_folder() const { return dir / "home" / "Documents" / "harrowmere logs"; }
    // True when one of the exported buffer logs holds text.
    bool exported(const std::string& text) const {
        if (!std::filesystem::is_directory(logs_folder())) return false;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(logs_folder())) {
            if (!entry.is_regular_file()) continue;
            std::ifstream f(entry.path());
            std::stringstream content;
            content << f.rdbuf();
            if (content.str().find(text) != std::string::npos) return true;
        }
        return false;
    }

    ts::TempDir dir;
    ts::ProgramFolder folder;
    std::unique_ptr<ts::VirtualDisplay> display;
    std::unique_ptr<ts::GameServer> server;
    std::unique_ptr<ts::GameProcess> game;
    // How many of the commands() expect_sent has passed.
    size_t seen = 0;

private:
    bool scripted_server_ = true;
};

}  // namespace e2e
