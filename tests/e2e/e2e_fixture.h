// One end-to-end scenario: a virtual display, a program folder with a sound package and the
// scripted server's port and keys, a private home for the settings, and helpers that drive the
// real program with keys and wait for what it says.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "screens/settings_file.h"
#include "state/v.h"
#include "support/desktop.h"
#include "support/game_server.h"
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

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ts::desktop_tools_available()) GTEST_SKIP() << "Xvfb and xdotool are not installed";
        display = std::make_unique<ts::VirtualDisplay>();
        ASSERT_FALSE(display->name().empty()) << display->failure();
        folder.root = dir / "game";
        server = std::make_unique<ts::GameServer>(folder.packet_key);
        folder.make(server->port(), ts::default_sounds());
    }

    void TearDown() override {
        if (game && HasFailure()) {
            std::ostringstream r;
            r << game->report(40) << "commands the server received:\n";
            for (const auto& c : server->received()) r << "  " << c << "\n";
            if (!server->failure().empty()) r << "server script: " << server->failure() << "\n";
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

    // Waits for a spoken line, failing the scenario with what was said when it does not come.
    void expect_said(const std::string& text, std::chrono::milliseconds timeout = ts::generous_wait, bool partial = false) {
        ASSERT_TRUE(game->wait_spoken(text, timeout, partial)) << "never said: \"" << text << "\"";
    }
    void press(const std::string& keys) { ASSERT_TRUE(game->key(keys)) << "xdotool could not press " << keys; }
    void type(const std::string& text) { ASSERT_TRUE(game->type(text)) << "xdotool could not type " << text; }

    // Start-up up to the point where the settings are read: these folders have no update
    // address, so the update check is off and asks nothing.
    void pass_the_update_check() {
        STEP(expect_said("Loading game. Please wait"));
        STEP(expect_said(" checking for updates..."));
    }

    // A settings file as a player who chose English, accepted the rules and made an account has
    // one, written by the game's own code in this process.
    void save_account(const std::string& name, const std::string& password) {
        ts::ScopedEnv home("HARROWMERE_HOME", folder.root.string());
        ts::ScopedEnv config("XDG_CONFIG_HOME", (dir / "home" / "config").string());
        platform::install_settings::reload();
        v::get();
        v::language = "English";
        v::rules = 1;
        v::name = name;
        v::password = password;
        screens::save_data();
        v::name.clear();
        v::password.clear();
        ts::ScopedEnv restore("HARROWMERE_HOME", "");
        platform::install_settings::reload();
    }

    ts::TempDir dir;
    ts::ProgramFolder folder;
    std::unique_ptr<ts::VirtualDisplay> display;
    std::unique_ptr<ts::GameServer> server;
    std::unique_ptr<ts::GameProcess> game;
};

}  // namespace e2e
