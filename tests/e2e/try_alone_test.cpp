// A newcomer's one command: scripts/try in a fresh clone, with no program folder made before,
// makes the trial folder itself and starts the game, which reaches its main menu.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "support/desktop.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class TryAlone : public EndToEnd {
protected:
    TryAlone() : EndToEnd(false) {}

    // The scripts as a fresh clone has them: nothing built beside them, no program folder.
    fs::path fresh_clone() {
        const fs::path clone = dir / "clone";
        fs::create_directories(clone);
        fs::copy(fs::path(HARROWMERE_SOURCE_DIR) / "scripts", clone / "scripts", fs::copy_options::recursive);
        return clone;
    }
};

TEST_F(TryAlone, AFreshCloneReachesTheMainMenuWithScriptsTryAlone) {
    const fs::path clone = fresh_clone();
    const fs::path made = clone / "game";
    ASSERT_FALSE(fs::exists(made));
    // The programs of this build (no set-up, no build of its own), and the program folder the
    // script chooses by itself: an empty HARROWMERE_HOME counts as none.
    game = std::make_unique<ts::GameProcess>(
        *display, folder, dir / "home", std::vector<std::string>{(clone / "scripts" / "try").string()},
        std::map<std::string, std::string>{{"HARROWMERE_BUILD", HARROWMERE_BINARY_DIR}, {"HARROWMERE_HOME", ""}});

    // Making the folder (a sound for every sound the game names) comes first: on a busy machine
    // that alone can take minutes.
    STEP(expect_said("Loading game. Please wait", std::chrono::minutes(10)));
    STEP(expect_said(" checking for updates..."));
    STEP(choose_english_and_agree_to_the_rules());
    STEP(expect_said(kMainMenu));

    // The folder the script made beside the clone's sources: a sound package and its keys.
    EXPECT_TRUE(fs::is_regular_file(made / "sounds" / "sound_list.dat"));
    std::ifstream conf(made / "harrowmere.conf");
    std::stringstream text;
    text << conf.rdbuf();
    for (const char* key : {"packet_key = ", "sound_key = ", "settings_key = "})
        EXPECT_NE(text.str().find(key), std::string::npos) << key << " is missing from\n" << text.str();
    EXPECT_FALSE(fs::exists(folder.root)) << "the fixture's own folder was used";

    STEP(press("Escape"));
    EXPECT_EQ(game->wait_exit(ts::generous_wait), 0);
}

// Without a desktop session the game could never read a key: the scripts that start it say so
// first and stop, before any set-up, build or program folder. The clone's set-up is a stand-in
// that only says it ran, so a script that went on would show it (and install nothing).
struct NoDesktop {
    const char* script;
    // The variables as the terminal has them: unset (env -u) or set to nothing.
    bool unset;
};

class StartWithoutADesktop : public ::testing::TestWithParam<NoDesktop> {};

TEST_P(StartWithoutADesktop, SaysItNeedsADesktopSessionAndStopsBeforeAnySetUp) {
    const NoDesktop c = GetParam();
    ts::TempDir dir;
    const fs::path clone = dir.path() / "clone";
    fs::create_directories(clone);
    fs::copy(fs::path(HARROWMERE_SOURCE_DIR) / "scripts", clone / "scripts", fs::copy_options::recursive);
    {
        std::ofstream setup(clone / "scripts" / "setup", std::ios::trunc);
        setup << "#!/bin/sh\necho 'the set-up ran'\nexit 1\n";
    }
    fs::permissions(clone / "scripts" / "setup", fs::perms::owner_all, fs::perm_options::replace);

    const std::string script = (clone / "scripts" / c.script).string();
    std::vector<std::string> args{script};
    std::map<std::string, std::string> env{{"HARROWMERE_HOME", ""}, {"SDL_VIDEODRIVER", ""}};
    if (c.unset)
        args = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "SDL_VIDEODRIVER", script};
    else
        env.insert({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    std::string out;
    const int status = ts::run_command(args, env, &out, ts::generous_wait);

    EXPECT_GT(status, 0) << out;
    EXPECT_NE(out.find(std::string("scripts/") + c.script + ": no desktop session here"), std::string::npos) << out;
    EXPECT_NE(out.find("from a terminal of your desktop session"), std::string::npos) << out;
    EXPECT_EQ(out.find("the set-up ran"), std::string::npos) << out;
    EXPECT_EQ(out.find("making it first"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(clone / "game")) << out;
    EXPECT_FALSE(fs::exists(clone / "build")) << out;
}

INSTANTIATE_TEST_SUITE_P(Scripts, StartWithoutADesktop,
                         ::testing::Values(NoDesktop{"try", true}, NoDesktop{"try", false}, NoDesktop{"run", true},
                                           NoDesktop{"run", false}),
                         [](const ::testing::TestParamInfo<NoDesktop>& info) {
                             return std::string(info.param.script) + (info.param.unset ? "_Unset" : "_Empty");
                         });

}  // namespace
}  // namespace e2e
