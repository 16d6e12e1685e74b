#include "e2e_fixture.h"

#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/key_witness.h"

namespace e2e {
namespace {

// A one-unit-wide staircase rising north from the start; a step to either side leaves it for
// the air.
const std::string kStairs = "staircase 0 0 0 4 0 4 metal stone 1\n";

class HeldKeys : public EndToEnd {
protected:
    size_t said_count(const std::string& text) const {
        const auto lines = game->spoken();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
    }
    // Holds the keys (pressed in order, released in reverse) for the time given.
    void hold(const std::vector<std::string>& keys, std::chrono::milliseconds time) {
        for (const auto& k : keys) ASSERT_TRUE(game->key_down(k)) << "xdotool could not press " << k;
        std::this_thread::sleep_for(time);
        for (auto k = keys.rbegin(); k != keys.rend(); ++k)
            ASSERT_TRUE(game->key_up(*k)) << "xdotool could not release " << *k;
    }

    void log_in_and_wait_in_the_lobby() {
        STEP(log_in_to_the_lobby());
        STEP(wait_sent("lobby"));
    }
    // A key whose command shows that every key pressed before it has been handled: the game
    // takes its keys in order, and the connection keeps the order of what they sent.
    void all_keys_handled(const std::string& key, const std::string& command, size_t times) {
        STEP(press(key));
        STEP(wait_sent(command, times));
    }
    // A match begun on the map given, its loop running: it answers keys.
    void enter_a_match(const std::string& map) {
        STEP(begin_a_match(map));
        STEP(wait_sent("object_mapdata"));
        STEP(press("f"));
        STEP(expect_said("facing north at 0 degrees. You are facing straight forward"));
    }
};

// Keys held for two seconds, long past the desktop's key repeat: Return in the lobby asks for
// the lobby menu once, Shift+Right turns the radar on once and h asks for the health once. A
// letter held in a text field types on, as it does anywhere on the desktop, and Return held
// there hands the text in once.
TEST_F(HeldKeys, AKeyHeldForTwoSecondsActsOnce) {
    STEP(log_in_and_wait_in_the_lobby());

    STEP(press("slash"));
    STEP(expect_said("type your message here. Press enter when you're done."));
    STEP(hold({"a"}, 1500ms));
    STEP(hold({"Return"}, 2s));
    STEP(wait_sent("chat aaa+"));
    STEP(all_keys_handled("F1", "ping", 1));
    EXPECT_EQ(sent_count(std::regex("chat .*")), 1u);
    EXPECT_EQ(sent_count(std::regex("lobby_menu")), 0u) << "the held Return stays the text field's";

    STEP(hold({"Return"}, 2s));
    STEP(wait_sent("lobby_menu"));
    STEP(all_keys_handled("F4", "server_menu", 1));
    EXPECT_EQ(sent_count(std::regex("lobby_menu")), 1u);

    STEP(enter_a_match(kStairs));
    STEP(hold({"shift", "Right"}, 2s));
    STEP(expect_said("radar right"));
    STEP(all_keys_handled("a", "check_ammo", 1));
    EXPECT_EQ(said_count("radar right"), 1u);
    EXPECT_EQ(said_count("radar disabled"), 0u);
    EXPECT_EQ(sent_count(std::regex("move_player.*")), 0u) << "Shift held: no step";

    STEP(hold({"h"}, 2s));
    STEP(wait_sent("health"));
    STEP(all_keys_handled("a", "check_ammo", 2));
    EXPECT_EQ(sent_count(std::regex("health")), 1u);
}

// Shift+Right and Alt+Left pressed as one chord are the radar's and the belt's: standing on a
// staircase, the player never steps off it. The plain arrow does step. What the X server
// delivered is looked at first: a machine too busy to send a chord as a chord (the arrow down or
// up without its modifier held) leaves nothing to judge, and the scenario says so.
TEST_F(HeldKeys, ShiftOrAltWithAnArrowNeverWalks) {
    ts::KeyWitness witness(display->name());
    ASSERT_TRUE(witness.failure().empty()) << witness.failure();
    const std::vector<int> shifts{witness.keycode("Shift_L"), witness.keycode("Shift_R")};
    const std::vector<int> alts{witness.keycode("Alt_L"), witness.keycode("Alt_R")};
    const int right = witness.keycode("Right"), left = witness.keycode("Left");
    ASSERT_TRUE(shifts[0] && alts[0] && right && left);

    STEP(log_in_and_wait_in_the_lobby());
    STEP(enter_a_match(kStairs));

    // A chord as a player plays it: the modifier down, the arrow down and up, the modifier up
    // (xdotool's "shift+Right" lets the modifier go first, which leaves the arrow held alone
    // for as long as a busy machine keeps xdotool waiting); then its four key events seen as X
    // delivered them.
    auto chord = [&](const std::string& modifier, const std::string& arrow, const std::vector<int>& modifiers,
                     int key) {
        const size_t from = witness.keys().size();
        STEP(hold({modifier, arrow}, 0ms));
        ASSERT_TRUE(witness.wait_for(from + 4, ts::generous_wait))
            << modifier << "+" << arrow << ": X delivered " << witness.describe(from);
        const auto& all = witness.keys();
        if (!ts::delivered_as_chord(std::vector<ts::KeyWitness::Key>(all.begin() + from, all.end()), modifiers, key))
            GTEST_SKIP() << modifier << "+" << arrow << " did not arrive as a chord, so the game cannot be judged: "
                         << "X delivered " << witness.describe(from);
    };
    for (int i = 0; i < 10; ++i) {
        chord("shift", "Right", shifts, right);
        if (IsSkipped() || HasFatalFailure()) return;
        STEP(expect_said(i % 2 == 0 ? "radar right" : "radar disabled"));
        chord("alt", "Left", alts, left);
        if (IsSkipped() || HasFatalFailure()) return;
        STEP(wait_sent("belt_move 0", static_cast<size_t>(i) + 1));
    }
    STEP(all_keys_handled("a", "check_ammo", 1));
    EXPECT_EQ(sent_count(std::regex("belt_move 0")), 10u);
    EXPECT_EQ(sent_count(std::regex("move_player.*")), 0u) << "a chord took a step";

    STEP(press("Right"));
    STEP(wait_sent("move_player amy 1\\.0 .*"));
}

}  // namespace
}  // namespace e2e
