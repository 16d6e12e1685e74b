// Trying the game as the README says: scripts/make_trial_package makes the program folder, and
// scripts/try starts the practice server and the game against it. Nothing else is set up: no
// scripted server, no settings file, no sound package of the test's own.
#include "e2e_fixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "audio/cipher.h"
#include "screens/sound_names.h"
#include "state/sd.h"
#include "state/value.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// What the practice server says at the start of a practice match and after a respawn.
const std::string kPracticeHall =
    "You are in the hall of the practice map, facing north, with a pistol. F4 opens the practice menu.";

class Trial : public EndToEnd {
protected:
    Trial() : EndToEnd(false) {}

    static std::string source(const std::string& path) { return (fs::path(HARROWMERE_SOURCE_DIR) / path).string(); }
    // The programs of this build, for the scripts (no set-up, no build of their own).
    static std::map<std::string, std::string> build_env() { return {{"HARROWMERE_BUILD", HARROWMERE_BINARY_DIR}}; }

    // F4 in a practice match: the server's menu, on its first option.
    void open_the_practice_menu() {
        STEP(press("F4"));
        STEP(expect_said("server menu"));
        STEP(press("Down"));
        STEP(expect_said("die (to practise the respawn question)"));
    }

    // scripts/make_trial_package into the folder, as a newcomer runs it.
    void make_trial_folder() {
        auto env = build_env();
        env["HARROWMERE_HOME"] = folder.root.string();
        std::string out;
        const int status = ts::run_command({source("scripts/make_trial_package")}, env, &out, std::chrono::minutes(5));
        ASSERT_EQ(status, 0) << out;
    }

    // The names the folder's sound list holds ("sounds/x.ogg").
    std::set<std::string> package_list() {
        const std::string key = [&] {
            std::ifstream conf(folder.root / "harrowmere.conf");
            std::string line;
            while (std::getline(conf, line))
                if (line.rfind("sound_key = ", 0) == 0) return line.substr(12);
            return std::string();
        }();
        std::set<std::string> names;
        std::ifstream f(folder.root / "sounds" / "sound_list.dat", std::ios::binary);
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const auto plain = audio::cipher::decrypt_ecb(data, key);
        const auto record = sd::read_record(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
        if (!record) return names;
        const value::Value* list = record->find(value::Value("sound_list"));
        if (!list || !list->get_if<value::List>()) return names;
        for (const value::Value& e : list->get_if<value::List>()->items)
            if (const auto* text = e.get_if<std::string>()) names.insert("sounds/" + *text);
        return names;
    }
};

std::string slashes(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// The trial package holds every sound the game names by itself and every sound the practice map
// names, and nothing else.
TEST_F(Trial, TheTrialPackageHoldsEverySoundTheGameAndThePracticeMapName) {
    STEP(make_trial_folder());
    std::set<std::string> expected;
    for (const auto& e : sound_names::every_sound()) expected.insert(slashes(e.name));
    std::string out;
    ASSERT_EQ(ts::run_command({(fs::path(HARROWMERE_BINARY_DIR) / "practice_server").string(), "--sounds"}, {}, &out,
                              std::chrono::seconds(60)),
              0);
    std::stringstream lines(out);
    size_t map_sounds = 0;
    for (std::string line; std::getline(lines, line);) {
        expected.insert(line);
        ++map_sounds;
    }
    EXPECT_GT(map_sounds, 10u);
    EXPECT_TRUE(expected.count("sounds/fountain.ogg"));
    const auto listed = package_list();
    EXPECT_EQ(listed, expected);
    for (const auto& name : listed) {
        std::string file = name.substr(0, name.size() - 4) + ".bin";
        if (!fs::is_regular_file(folder.root / file)) {
            ADD_FAILURE() << "listed but not made: " << file;
            break;
        }
    }
}

// A newcomer's first try: the folder, the practice server and the game as the README says; an
// account made and logged in, the lobby without an error, a practice match with a walk into the
// hall's wall, a death answered with yes, the lobby again, and the end of the program. No sound
// the game opened is missing from the package.
TEST_F(Trial, ANewcomerCreatesAnAccountPlaysAPracticeMatchDiesAndLeaves) {
    STEP(make_trial_folder());
    game = std::make_unique<ts::GameProcess>(*display, folder, dir / "home",
                                             std::vector<std::string>{source("scripts/try")}, build_env());

    STEP(pass_the_update_check());
    STEP(choose_english_and_agree_to_the_rules());
    // An account on the practice server.
    STEP(create_an_account("amy", "s3cret"));

    // Logging in opens the lobby with its music and the server's welcome.
    STEP(log_in_from_the_main_menu());
    STEP(expect_said("This is the practice server", ts::generous_wait, true));
    ASSERT_TRUE(game->wait_sound("sounds\\lobbymusicintro.ogg"));

    // The lobby menu's "find a match" starts a practice match.
    STEP(press("Return"));
    STEP(expect_said("lobby menu"));
    STEP(press("Down"));
    STEP(expect_said("find a match"));
    STEP(press("Return"));
    STEP(expect_said(kPracticeHall));

    // West to the hall's brick wall: footsteps on concrete, then the wall's own sound.
    ASSERT_TRUE(game->key_down("Left"));
    STEP(expect_said("You walked into a brick wall: that was its sound."));
    ASSERT_TRUE(game->key_up("Left"));
    EXPECT_TRUE(game->wait_sound("sounds\\concrete1step"));
    EXPECT_TRUE(game->wait_sound("sounds\\wallbrick.ogg"));

    // A shot with the pistol the match starts with (the right Ctrl key fires by default).
    ASSERT_TRUE(game->key_down("Control_R"));
    EXPECT_TRUE(game->wait_sound("colt_m1911fire"));
    ASSERT_TRUE(game->key_up("Control_R"));
    EXPECT_TRUE(game->wait_sound("colt_m1911dist.ogg"));

    // The practice menu lets the player die: the death, the question, yes, and back in the hall.
    STEP(open_the_practice_menu());
    STEP(press("Return"));
    STEP(expect_said("would you like to respawn?"));
    EXPECT_TRUE(game->wait_sound("sounds\\death.ogg"));
    STEP(press("Down"));
    STEP(expect_said("yes"));
    STEP(press("Return"));
    STEP(expect_said(kPracticeHall));
    EXPECT_TRUE(game->wait_sound("sounds\\spawning.ogg"));

    // Back to the lobby, out to the main menu, and the end.
    STEP(open_the_practice_menu());
    STEP(press("Down"));
    STEP(expect_said("back to the start"));
    STEP(press("Down"));
    STEP(expect_said("back to the lobby"));
    STEP(press("Return"));
    STEP(expect_said(kLobbyWelcome));
    STEP(leave_the_lobby());
    STEP(press("Escape"));
    EXPECT_EQ(game->wait_exit(ts::generous_wait), 0);

    for (const auto& line : game->spoken()) {
        EXPECT_EQ(line.rfind("error", 0), std::string::npos) << line;
        EXPECT_EQ(line.rfind("Error", 0), std::string::npos) << line;
    }
    const auto played = game->sounds();
    EXPECT_GT(played.size(), 20u);
    for (const auto& line : played) EXPECT_EQ(line.find("file not found"), std::string::npos) << line;
    EXPECT_EQ(game->errors().find("file not found"), std::string::npos) << game->errors();
}

}  // namespace
}  // namespace e2e
