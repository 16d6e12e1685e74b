// Trying the game as the README says: scripts/make_trial_package makes the program folder, and
// scripts/try starts the practice server and the game against it. Nothing else is set up: no
// scripted server, no settings file, no sound package of the test's own.
#include "e2e_fixture.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "audio/cipher.h"
#include "screens/sound_names.h"
#include "state/sd.h"
#include "state/value.h"
#include "support/wait.h"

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

    // Enter in the lobby, "find a match" in its menu: the practice match begins.
    void find_a_match() {
        STEP(press("Return"));
        STEP(expect_said("lobby menu"));
        STEP(press("Down"));
        STEP(expect_said("find a match"));
        STEP(press("Return"));
        STEP(expect_said(kPracticeHall));
    }
    // F4 in a practice match: the server's menu, on its first option.
    void open_the_practice_menu() {
        STEP(press("F4"));
        STEP(expect_said("server menu"));
        STEP(press("Down"));
        STEP(expect_said("die (to practise the respawn question)"));
    }

    // Presses keys ("x", or a chord "shift+x") until done() holds. The game reads Shift and Alt
    // once a pass, before it takes the pass's key presses: a modifier that went down in the same
    // instant as the key may not count yet. So a chord's modifiers go down first and the game is
    // seen to have taken a pass with them held (B, which says the zone with any modifier), then
    // the key is pressed, and after the modifiers are let go the game is seen to take a pass
    // without them, before the next key of the scenario (unless the chord opened a prompt, whose
    // typing reads no modifier, and where B would be typed: `settle` false).
    template <class Done>
    void press_until(const std::string& keys, Done done, const std::string& awaited, bool settle = true) {
        std::vector<std::string> parts;
        std::stringstream in(keys);
        for (std::string part; std::getline(in, part, '+');) parts.push_back(part);
        const std::string key = parts.back();
        parts.pop_back();
        static const std::map<std::string, std::string> modifiers = {{"shift", "Shift_L"}, {"alt", "Alt_L"}};
        for (const auto& m : parts) ASSERT_TRUE(game->key_down(modifiers.at(m))) << keys;
        if (!parts.empty()) {
            STEP(zone_said(false));
        }
        // A plain key goes through "key"; within a chord it is pressed and released by itself, as
        // "key" would let go of the held modifiers.
        const bool pressed = parts.empty() ? game->key(key) : game->key_down(key) && game->key_up(key);
        const bool happened = pressed && done();
        for (auto m = parts.rbegin(); m != parts.rend(); ++m) ASSERT_TRUE(game->key_up(modifiers.at(*m))) << keys;
        ASSERT_TRUE(pressed) << "xdotool could not press " << keys;
        ASSERT_TRUE(happened) << keys << " brought no " << awaited;
        if (!parts.empty() && settle) {
            STEP(zone_said(true));
        }
    }
    // B in a match: the zone is said. With `plain` through xdotool's "key" (held modifiers let
    // go); otherwise pressed within the modifiers held.
    void zone_said(bool plain) {
        const bool pressed = plain ? game->key("b") : game->key_down("b") && game->key_up("b");
        ASSERT_TRUE(pressed) << "xdotool could not press b";
        STEP(expect_said("current location: ", ts::generous_wait, true));
    }
    // Keys that do nothing in the state the scenario is in: pressed (in a match a chord as
    // press_until presses it, elsewhere as xdotool sends it), then a key whose answer comes after
    // theirs would have come. Nothing is said between (but the zone, which B says), and no sound
    // holding `sound` is opened.
    void silent(const std::string& keys, const std::string& probe, const std::string& answer,
                const std::string& sound = "", bool in_match = true) {
        game->skip_spoken();
        const size_t from = game->spoken().size();
        const size_t sounds_before = sound.empty() ? 0 : sounds_holding(sound);
        if (in_match) {
            STEP(press_until(keys, [] { return true; }, "press"));
        } else {
            STEP(press(keys));
        }
        STEP(answered(probe, answer));
        STEP(nothing_between(from, keys, {answer}));
        if (!sound.empty()) {
            EXPECT_EQ(sounds_holding(sound), sounds_before) << keys << " played " << sound;
        }
    }
    // A key held while the game answers probe keys (two at least, so that a pass has read it
    // held), then let go: nothing said but the probes' answers, no sound holding `sound`.
    using Probes = std::vector<std::pair<std::string, std::string>>;
    void silent_while_held(const std::string& key, const Probes& probes, const std::string& sound) {
        game->skip_spoken();
        const size_t from = game->spoken().size();
        const size_t sounds_before = sounds_holding(sound);
        ASSERT_TRUE(game->key_down(key));
        bool probed = true;
        for (const auto& [probe, answer] : probes)
            probed = probed && game->key_down(probe) && game->key_up(probe) &&
                     game->wait_spoken(answer, ts::generous_wait, true);
        ASSERT_TRUE(game->key_up(key));
        ASSERT_TRUE(probed) << "a probe brought no answer while " << key << " was held";
        std::vector<std::string> answers;
        for (const auto& p : probes) answers.push_back(p.second);
        STEP(nothing_between(from, key + " held", answers));
        EXPECT_EQ(sounds_holding(sound), sounds_before) << key << " held played " << sound;
    }
    // The zone, said twice while a key is held.
    void silent_while_held_at(const std::string& key, const std::string& zone) {
        const std::string said = "current location: " + zone;
        STEP(silent_while_held(key, {{"b", said}, {"b", said}}, "step"));
    }
    // Every line said since `from` is one of the answers awaited (or the zone, said for a chord).
    void nothing_between(size_t from, const std::string& keys, const std::vector<std::string>& answers) {
        const auto lines = game->spoken();
        for (size_t i = from; i < lines.size(); ++i) {
            const bool awaited = lines[i].rfind("current location: ", 0) == 0 ||
                                 std::any_of(answers.begin(), answers.end(), [&](const std::string& a) {
                                     return lines[i].find(a) != std::string::npos;
                                 });
            EXPECT_TRUE(awaited) << keys << " said \"" << lines[i] << "\"";
        }
    }
    // Escape in a match: in its first 15 seconds the game says that it is too soon, and Escape is
    // pressed again (a second later) until the game asks; then yes, and the lobby.
    void leave_the_match() {
        const std::string too_soon = "you can't go back to the lobby immediately";
        const std::string question = "Do you really want to leave the map and return to the lobby?";
        game->skip_spoken();
        const bool asked = ts::wait_until(
            [&] {
                const size_t from = game->spoken().size();
                if (!game->key("Escape")) return false;
                bool answered = false, asking = false;
                ts::wait_until([&] {
                    const auto lines = game->spoken();
                    for (size_t i = from; i < lines.size(); ++i) {
                        asking = asking || lines[i] == question;
                        answered = answered || asking || lines[i] == too_soon;
                    }
                    return answered;
                }, ts::generous_wait, 20ms);
                return asking;
            },
            std::chrono::minutes(3), 1s);
        ASSERT_TRUE(asked) << "Escape never asked to leave the match";
        STEP(expect_said(question));
        STEP(press("Down"));
        STEP(expect_said("yes"));
        STEP(press("Return"));
        STEP(expect_said(kLobbyWelcome));
    }
    // A key and the line it makes the game say (or a line holding that text).
    void answered(const std::string& keys, const std::string& text, bool partial = true, bool settle = true) {
        STEP(press_until(
            keys, [&] { return game->wait_spoken(text, ts::generous_wait, partial); }, "\"" + text + "\"", settle));
    }
    // How many sounds of the trace so far hold the text.
    size_t sounds_holding(const std::string& text) const {
        const auto played = game->sounds();
        return static_cast<size_t>(std::count_if(played.begin(), played.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }
    // Waits until more sounds than `before` hold the text.
    void expect_more_sounds(const std::string& text, size_t before) {
        ASSERT_TRUE(ts::wait_until([&] { return sounds_holding(text) > before; }, ts::generous_wait, 20ms))
            << "no new sound holding " << text;
    }
    // A key (pressed, or held until the sound comes) that makes the game play a new sound holding
    // the text.
    void sounded(const std::string& keys, const std::string& text) {
        const size_t before = sounds_holding(text);
        STEP(press_until(keys, [&] {
            return ts::wait_until([&] { return sounds_holding(text) > before; }, ts::generous_wait, 20ms);
        }, "sound holding " + text));
    }
    void sounded_while_held(const std::string& key, const std::string& text) {
        const size_t before = sounds_holding(text);
        ASSERT_TRUE(game->key_down(key));
        const bool heard = ts::wait_until([&] { return sounds_holding(text) > before; }, ts::generous_wait, 20ms);
        ASSERT_TRUE(game->key_up(key));
        ASSERT_TRUE(heard) << "holding " << key << " played no new sound holding " << text;
    }
    // A prompt opened by the key, the text typed into it and what the game says then.
    void prompted(const std::string& keys, const std::string& prompt, const std::string& typed,
                  const std::string& answer) {
        STEP(answered(keys, prompt, true, false));
        STEP(type(typed));
        STEP(answered("Return", answer));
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

// A newcomer's first try, as the README's "What you do and hear" walks it, step by step with its
// keys in its order, hearing what it says is heard: the folder, the practice server and the game,
// an account made and logged in, a practice match with a walk into the hall's wall and a shot, a
// death answered with yes, the lobby again, and the end of the program. No sound the game opened
// is missing from the package, and nothing said is an error.
TEST_F(Trial, ANewcomerCreatesAnAccountPlaysAPracticeMatchDiesAndLeaves) {
    STEP(make_trial_folder());
    // 1. scripts/try; a language. 2. The rules.
    game = std::make_unique<ts::GameProcess>(*display, folder, dir / "home",
                                             std::vector<std::string>{source("scripts/try")}, build_env());
    STEP(expect_said("Loading game. Please wait"));
    STEP(choose_english_and_agree_to_the_rules());
    // 3. An account, and the message box that confirms it.
    STEP(create_an_account("amy", "s3cret"));
    // 4. Logging in: the lobby's music, its welcome and the practice server's.
    STEP(log_in_from_the_main_menu());
    STEP(expect_said("This is the practice server, on your own machine.", ts::generous_wait, true));
    EXPECT_TRUE(game->wait_sound("sounds\\lobbymusicintro.ogg"));
    // 5. A practice match.
    STEP(find_a_match());
    // 6. West to the hall's brick wall: steps on concrete, then the wall's bump; then a shot.
    ASSERT_TRUE(game->key_down("Left"));
    STEP(expect_said("You walked into a brick wall: that was its sound."));
    ASSERT_TRUE(game->key_up("Left"));
    EXPECT_TRUE(game->wait_sound("sounds\\concrete1step"));
    EXPECT_TRUE(game->wait_sound("sounds\\wallbrick.ogg"));
    ASSERT_TRUE(game->key_down("Control_R"));
    EXPECT_TRUE(game->wait_sound("colt_m1911fire"));
    ASSERT_TRUE(game->key_up("Control_R"));
    EXPECT_TRUE(game->wait_sound("colt_m1911dist.ogg"));
    // 7. A death, the question, yes, and back in the hall.
    STEP(open_the_practice_menu());
    STEP(press("Return"));
    STEP(expect_said("would you like to respawn?"));
    EXPECT_TRUE(game->wait_sound("sounds\\death.ogg"));
    STEP(press("Down"));
    STEP(expect_said("yes"));
    STEP(press("Return"));
    EXPECT_TRUE(game->wait_sound("sounds\\spawning.ogg"));
    STEP(expect_said(kPracticeHall));
    // 8. Back to the lobby through the practice menu.
    STEP(open_the_practice_menu());
    STEP(press("Down"));
    STEP(expect_said("back to the start"));
    STEP(press("Down"));
    STEP(expect_said("back to the lobby"));
    STEP(press("Return"));
    STEP(expect_said(kLobbyWelcome));
    // 9. Out to the main menu, and the end.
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

// Every key of the README's match table, pressed in one practice match on the practice server,
// gets a spoken answer or a sound: the game's own keys, and those the practice server answers.
TEST_F(Trial, EveryMatchKeyIsAnsweredOnThePracticeServer) {
    STEP(make_trial_folder());
    game = std::make_unique<ts::GameProcess>(*display, folder, dir / "home",
                                             std::vector<std::string>{source("scripts/try")}, build_env());
    STEP(pass_the_update_check());
    STEP(choose_english_and_agree_to_the_rules());
    STEP(create_an_account("amy", "s3cret"));
    STEP(log_in_from_the_main_menu());
    STEP(find_a_match());
    // In its first 15 seconds the match is not left.
    STEP(answered("Escape", "you can't go back to the lobby immediately", false));
    // Page Up and Page Down away from the ladder: nothing to climb.
    STEP(silent_while_held_at("Prior", "the hall"));
    STEP(silent_while_held_at("Next", "the hall"));

    // Where the player is and faces.
    STEP(answered("f", "facing north"));
    STEP(answered("shift+f", "snapping"));
    STEP(answered("shift+f", "snapping"));
    STEP(answered("c", "0,  0,  0"));
    STEP(answered("shift+c", "there are no corpses around you"));
    STEP(answered("b", "current location: the hall", false));
    // A jump keeps the hall's name: only its landing is heard, no other zone is said.
    STEP(sounded("space", "sounds\\jump"));
    STEP(expect_more_sounds("concrete1land", 0));
    STEP(answered("b", "current location: the hall", false));
    // Aiming and turning.
    STEP(answered("s", "facing half up", false));
    STEP(answered("x", "facing straight forward", false));
    STEP(answered("e", "northeast", false));
    STEP(answered("q", "north", false));
    STEP(answered("shift+s", "south", false));
    STEP(answered("shift+s", "north", false));
    // Tracking a location.
    STEP(answered("l", "which location do you want to track?"));
    STEP(answered("Down", "the hall's doorway"));
    STEP(answered("Return", "tracking the hall's doorway", false));
    STEP(answered("n", " and up "));
    STEP(answered("shift+n", "stopt tracking the hall's doorway", false));
    // Firing with the pistol the match starts with.
    STEP(sounded_while_held("Control_R", "colt_m1911fire"));

    // Shift+D says the zoom only with the scope up.
    STEP(silent("shift+d", "b", "current location: the hall"));

    // The weapon menu: Left and Right in a category without weapons do nothing; the
    // sub-machine guns' mp5 drawn, and the menu open until Escape: meanwhile the match's keys
    // do nothing.
    STEP(answered("Tab", "weapon menu: melee", false));
    STEP(answered("3", "revolvers", false));
    STEP(silent("Right", "4", "shotguns", "", false));
    STEP(silent("Left", "5", "sub_machine_guns", "", false));
    STEP(answered("Right", "mp5", false));
    STEP(answered("Return", "You draw your mp5.", false));
    STEP(silent("r", "5", "sub_machine_guns", "", false));
    STEP(silent("shift+r", "5", "sub_machine_guns", "", false));
    STEP(silent("d", "5", "sub_machine_guns", "", false));
    STEP(silent_while_held("Control_R", {{"Down", "assault_rifles"}, {"Up", "sub_machine_guns"}}, "mp5fire"));
    STEP(sounded("Escape", "wpnmenuclose"));
    // The scope, reloading, ammunition, health.
    STEP(answered("d", "You look through the scope of your mp5."));
    STEP(answered("shift+d", "% zoomed in with your scope."));
    STEP(answered("Right", "looking by your self.", false));
    STEP(answered("Left", "looking through the scope.", false));
    STEP(answered("d", "you stop looking through the scope of your mp5", false));
    STEP(answered("r", "You reload your mp5.", false));
    STEP(answered("shift+r", "You unload your mp5."));
    STEP(answered("a", "Your weapon never runs out here.", false));
    STEP(answered("h", "health 100", false));
    // The radar in every direction, and off.
    STEP(answered("shift+Up", "radar forward", false));
    STEP(answered("shift+Right", "radar right", false));
    STEP(answered("shift+Down", "radar backward", false));
    STEP(answered("shift+Left", "radar left", false));
    STEP(answered("shift+Prior", "radar upward", false));
    STEP(answered("shift+Next", "radar downward", false));
    STEP(answered("shift+Next", "radar disabled", false));
    // The scanner and the infrared sweep.
    STEP(answered("w", "Your scanner finds no other player"));
    STEP(answered("shift+w", "Scanner mode: objects.", false));
    STEP(sounded("v", "infrared_scannerclick"));
    STEP(expect_more_sounds("infrared_scannerfailed", 0));
    STEP(answered("shift+v", "your last scan with the infra red scanner found 0 players"));
    // Skills, the holster and the belt.
    STEP(answered("g", "You sprint"));
    STEP(answered("shift+g", "Rapid fire"));
    STEP(answered("grave", "You take your knife from the holster.", false));
    STEP(expect_said("You draw your knife.", ts::generous_wait, false));
    STEP(answered("shift+grave", "Your holster is empty.", false));
    STEP(answered("alt+grave", "You put your knife in the holster.", false));
    STEP(answered("shift+grave", "Your holster holds your knife.", false));
    STEP(answered("alt+i", "Your belt holds medicine"));
    STEP(answered("alt+1", "bandage, 1 of 2 in medicine", false));
    STEP(answered("alt+2", "flashlight, 1 of 2 in tools", false));
    STEP(answered("alt+3", "smoke grenade, 1 of 1 in grenades", false));
    STEP(answered("alt+4", "pistol magazine, 1 of 2 in ammunition", false));
    STEP(answered("alt+5", "apple, 1 of 2 in food", false));
    STEP(answered("alt+Right", "water bottle, 2 of 2 in food", false));
    STEP(answered("alt+Left", "apple, 1 of 2 in food", false));
    STEP(answered("alt+s", "nothing more to store in your belt"));
    STEP(answered("alt+g", "nobody to give anything to"));
    STEP(answered("Return", "You use your apple."));
    STEP(answered("shift+Return", "There is nothing here to push."));
    STEP(answered("z", "There is nothing here to interact with."));

    // East to the workshop door: Z opens it, Enter closes it.
    STEP(answered("e", "northeast", false));
    STEP(answered("e", "east", false));
    ASSERT_TRUE(game->key_down("Up"));
    STEP(expect_said("You walked into the workshop door: that was its sound. Z or Enter opens it."));
    ASSERT_TRUE(game->key_up("Up"));
    EXPECT_TRUE(game->wait_sound("sounds\\concrete1step"));
    STEP(answered("z", "The workshop door opens: the workshop is east.", false));
    EXPECT_TRUE(game->wait_sound("dooropen.ogg"));
    STEP(answered("Return", "The workshop door closes.", false));
    EXPECT_TRUE(game->wait_sound("doorclose.ogg"));
    // "back to the start" says where the player is.
    STEP(open_the_practice_menu());
    STEP(answered("Down", "back to the start", false));
    STEP(answered("Return", "You are back at the start, in the middle of the hall, facing north.", false));

    // The map builder, the menus and the ping.
    STEP(answered("p", "builder menu. Please select an option"));
    STEP(press("Escape"));
    STEP(sounded("F1", "pong.ogg"));
    STEP(answered("F2", "You are the only player here.", false));
    STEP(answered("shift+F2", "On the practice map: amy, alone.", false));
    STEP(answered("F3", "this is the settings menu."));
    STEP(press("Escape"));
    // The message buffers, chat, team and staff chat, replies and information.
    STEP(answered("F5", "this buffer can't be muted", false));
    STEP(prompted("slash", "type your message here.", "hello", "[practice] amy says: hello"));
    STEP(answered("bracketright", "chats: "));
    STEP(answered("shift+comma", "amy says: hello"));
    STEP(prompted("shift+BackSpace", "type your response to amy", "hi there", "amy answered to amy: hi there."));
    STEP(answered("period", "amy answered to amy: hi there."));
    STEP(answered("comma", "amy says: hello"));
    STEP(answered("BackSpace", "amy is practising.", false));
    STEP(prompted("y", "type your team chat message", "team plan", "amy says in the team chat: team plan"));
    STEP(prompted("shift+slash", "type your staff chat message", "staff note", "amy says in the staff chat: staff note"));
    STEP(prompted("backslash", "type your reply to your last private message", "psst",
                  "The practice server has nobody who sent you a private message."));
    STEP(answered("i", "amy is practising.", false));
    STEP(answered("bracketleft", "all: "));
    STEP(sounded("Home", "mastervolume"));
    STEP(sounded("End", "mastervolume"));

    // The ladder in the garden: Page Up climbs, Page Down climbs back; then the walking keys.
    STEP(press("F4"));
    STEP(expect_said("server menu"));
    STEP(answered("End", "to the foot of the ladder", false));
    STEP(answered("Return", "You are at the foot of the ladder in the garden."));
    // Page Down at the ladder's foot does nothing; Page Up climbs to the tower, where it does
    // nothing more; Page Down climbs back to the grass.
    STEP(silent_while_held_at("Next", "the garden"));
    STEP(sounded_while_held("Prior", "ladderstep"));
    STEP(sounded_while_held("Prior", "woodstep"));
    STEP(answered("b", "current location: the lookout tower", false));
    STEP(silent_while_held_at("Prior", "the lookout tower"));
    STEP(sounded_while_held("Next", "grassstep"));
    STEP(answered("b", "current location: the garden", false));
    STEP(sounded_while_held("Down", "grassstep"));
    STEP(sounded_while_held("Left", "grassstep"));
    STEP(sounded_while_held("Right", "grassstep"));
    STEP(sounded_while_held("Up", "grassstep"));
    // Held with Shift, E turns step by step: the turning is heard.
    ASSERT_TRUE(game->key_down("Shift_L"));
    STEP(sounded_while_held("e", "sounds\\turn"));
    ASSERT_TRUE(game->key_up("Shift_L"));

    // Escape leaves the match for the lobby (once its first 15 seconds are over).
    STEP(leave_the_match());

    for (const auto& line : game->spoken()) {
        EXPECT_EQ(line.find("unnamed area"), std::string::npos) << line;
        EXPECT_EQ(line.rfind("error", 0), std::string::npos) << line;
    }
    for (const auto& line : game->sounds()) EXPECT_EQ(line.find("file not found"), std::string::npos) << line;
}

}  // namespace
}  // namespace e2e
