// The match loop on the manual clock with scripted keys, on small maps built from the world's
// spawns: its entry, leaving, walking, climbing, turning, aiming, firing, jumping and scope.
#include <signal.h>

#include <cmath>

#include "combat/player.h"
#include "screen_fixture.h"
#include "screens/match.h"
#include "screens/program.h"
#include "screens/screens.h"
#include "state/rotation.h"
#include "state/text.h"
#include "support/session_signals.h"
#include "widgets/ui.h"
#include "world/geometry.h"

namespace {

using namespace screen_flow_test;
using screens::next;

constexpr Key E = letter('e'), Q = letter('q'), S = letter('s'), X = letter('x'), D = letter('d'), F = letter('f');

class Match : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        reset_match();
    }
    // A fresh row of a table: the journal, the schedule and the match state.
    void fresh() {
        journal.clear();
        steps.clear();
        next_step = 0;
        t0 = fake.clock->now_ms();
        v::which_menu.clear();
        fake.events->release_all();
        reset_match();
    }
    virtual void reset_match() {
        map::clear_geometry();
        v::x = v::y = v::z = value::Number(0);
        v::lx = v::ly = v::lz = value::Number(0);
        v::facing = 0;
        v::updown = 0;
        v::walktime = 180;
        v::step = false;
        v::jumping = v::falling = v::stunned = v::heavy_weapon = false;
        v::scoping = v::scope_viewing = false;
        v::scopedistance = v::max_scopedistance = 0;
        v::current_weapon.clear();
        v::exiting = false;
        v::askexit = 0;
        v::shiftexit = 0;
        v::c4_use = false;
        v::infraredscanner = true;
        v::skill_data = value::Dict{};
        v::rapid_fire = false;
        v::right_ctrl = 1;
        v::precize_turning = true;
        v::sorts = v::default_sorts();
        screens::jumps = 3;
        // The program's stopwatches on the manual clock, just started.
        screens::walktimer = timer::timer();
        screens::turntimer = timer::timer();
        screens::scopetimer = timer::timer();
        screens::zoomtimer = timer::timer();
        screens::can_jumptimer = timer::timer();
        v::firetimer = timer::timer();
        v::steptimer = timer::timer();
        v::infrared_scanner_timer = timer::timer();
    }
    void TearDown() override {
        map::clear_geometry();
        ScreenTest::TearDown();
    }
    // Ends the match from the server's side at `ms`.
    void end_at(int64_t ms, const std::string& which = "") {
        at(ms, [which] {
            if (!which.empty()) v::which_menu = which;
            v::mainmenu = true;
        });
    }
    void modifiers_at(int64_t ms, bool shift, bool alt = false, bool ctrl = false) {
        at(ms, [=] {
            v::shift = shift;
            v::alt = alt;
            v::ctrl = ctrl;
        });
    }
    // Runs the match and gives the commands it sent after its two entry commands.
    std::vector<std::string> play(next expected = next::main_menu) {
        EXPECT_EQ(screens::game(), expected);
        auto s = sent();
        if (s.size() >= 2) s.erase(s.begin(), s.begin() + 2);
        return s;
    }
    std::vector<std::string> said() const {
        std::vector<std::string> out;
        for (const auto& e : journal)
            if (e.rfind("say:", 0) == 0) out.push_back(e.substr(4));
        return out;
    }
    size_t sent_count(const std::string& prefix) const {
        size_t n = 0;
        for (const auto& c : sent()) n += c.rfind(prefix, 0) == 0;
        return n;
    }
};

// ---- entry and leaving ----

TEST_F(Match, EntrySendsNameAndMapRequestAndClearsTheLastMatch) {
    v::exiting = true;  // a leave request left over from the last match
    v::start_game = true;
    v::lobby = true;
    v::can_fire = false;
    v::players.emplace_back("ghost", nullptr);
    player::shooting_players.push_back(nullptr);
    end_at(3000);
    EXPECT_EQ(screens::game(), next::main_menu);
    const auto s = sent();
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s[0], "set_name tester");
    EXPECT_EQ(s[1], "object_mapdata");
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ(now(), 3001) << "the old leave request must not end this match after 2000 ms";
    EXPECT_FALSE(v::start_game);
    EXPECT_FALSE(v::lobby);
    EXPECT_TRUE(v::can_fire);
    EXPECT_TRUE(v::players.empty());
    EXPECT_TRUE(player::shooting_players.empty());
    EXPECT_FALSE(v::mainmenu);
}

TEST_F(Match, EscapeIsRefusedForTheFirstFifteenSeconds) {
    struct Case {
        int64_t at;
        bool leaves;
    };
    for (const Case c : {Case{14999, false}, Case{15000, true}}) {
        fresh();
        press_at(c.at, ESCAPE);
        end_at(20000);  // only reached when nothing else ends the match
        const auto s = play(c.leaves ? next::lobby : next::main_menu);
        if (c.leaves) {
            EXPECT_EQ(s, std::vector<std::string>{"disconnect_check"});
            EXPECT_EQ(now(), c.at + 2001) << "the match ends in the first pass more than 2000 ms later";
            EXPECT_FALSE(v::exiting);
        } else {
            EXPECT_TRUE(s.empty());
            EXPECT_EQ(said(), std::vector<std::string>{"you can't go back to the lobby immediately"});
            EXPECT_EQ(now(), 20001) << "the server ended it; the loop stops at its next check";
        }
    }
}

TEST_F(Match, StopExitingKeepsTheMatchGoing) {
    press_at(15000, ESCAPE);
    at(16000, [] { v::exiting = false; });  // the server's "stop_exiting"
    end_at(25000);
    EXPECT_EQ(screens::game(), next::lobby) << "the server's later end goes where the request pointed";
    EXPECT_EQ(now(), 25001);
}

TEST_F(Match, ShiftExitDecidesWhichEscapeLeaves) {
    struct Case {
        int shiftexit;
        bool shift;
        bool leaves;
    };
    for (const Case c : {Case{1, false, false}, Case{1, true, true}, Case{0, true, true}, Case{0, false, true}}) {
        fresh();
        v::shiftexit = c.shiftexit;
        modifiers_at(15000, c.shift);
        press_at(15000, ESCAPE);
        end_at(30000);
        const auto s = play(c.leaves ? next::lobby : next::main_menu);
        EXPECT_EQ(s.size(), c.leaves ? 1u : 0u) << c.shiftexit << " " << c.shift;
        v::shift = false;
    }
}

TEST_F(Match, AnsweringNoToTheLeaveQuestionSendsNothingToLeave) {
    v::askexit = 1;
    press_at(15000, ESCAPE);
    press_at(15010, ESCAPE);  // closes the question: no
    end_at(20000);
    const auto s = play();
    EXPECT_EQ(std::count(s.begin(), s.end(), "disconnect_check"), 0);
    EXPECT_TRUE(any_containing("Do you really want to leave the map and return to the lobby?"));
    EXPECT_FALSE(v::exiting);
}

TEST_F(Match, ThePassThatEndsTheMatchRunsToItsEnd) {
    end_at(10);
    press_at(11, X);  // reaches the key step of the pass whose leave check ended the loop
    press_at(12, X);  // no pass is left to take it
    const auto s = play();
    EXPECT_EQ(s, (std::vector<std::string>{"player_sound tester sounds\\aim-1.ogg 0", "updown -1"}));
    EXPECT_EQ(now(), 11);
}

TEST_F(Match, TheServerKickGoesToTheMainMenu) {
    end_at(500, "mainmenu");
    EXPECT_EQ(screens::game(), next::main_menu);
}

TEST_F(Match, C4PromptWaitsForTheStunAndIsAskedOnce) {
    v::c4_use = true;
    v::stunned = true;
    at(300, [] { v::stunned = false; });
    // The slider opens at 20; Return takes it.
    at(400, [this] { press(RETURN); });
    end_at(600);
    const auto s = play();
    EXPECT_EQ(std::count(s.begin(), s.end(), "spawn_c4 20"), 1);
    EXPECT_TRUE(any_containing("say:c4 detonation time set to 20 seconds"));
    EXPECT_FALSE(v::c4_use);
}

TEST_F(Match, C4PromptCancelledSendsTheRemoveSound) {
    v::c4_use = true;
    at(100, [this] { press(ESCAPE); });
    end_at(300);
    const auto s = play();
    EXPECT_TRUE(any_containing("say:canceled"));
    EXPECT_EQ(std::count(s.begin(), s.end(), "player_sound tester sounds\\c4remove.ogg 0"), 1);
    EXPECT_EQ(sent_count("spawn_c4"), 0u);
}

TEST_F(Match, C4PromptClosedWithoutAValueIsACancel) {
    v::c4_use = true;
    // The connection goes as the slider opens: it closes without a value.
    tick_result = [this] { return std::optional<int>(ticks > 1 ? 1 : 0); };
    end_at(300);
    const auto s = play();
    EXPECT_TRUE(any_containing("say:canceled"));
    EXPECT_EQ(std::count(s.begin(), s.end(), "player_sound tester sounds\\c4remove.ogg 0"), 1);
    EXPECT_EQ(sent_count("spawn_c4"), 0u);
}

TEST_F(Match, ScannerComesBackAfterItsLockOut) {
    v::infraredscanner = false;
    v::infrared_scanner_time = 0;
    end_at(50);
    const auto s = play();
    EXPECT_EQ(s, std::vector<std::string>{"player_sound tester sounds\\infrared_scannerinterferencestop.ogg 0"});
    EXPECT_TRUE(v::infraredscanner);
}

TEST_F(Match, AKeyBatchIsHandledWholeInOrderAndReleasesAreDropped) {
    at(10, [this] {
        fake.events->key_down(X.sc, X.kc);
        fake.events->key_up(X.sc, X.kc);
        fake.events->press(X.sc, X.kc);
        fake.events->press(S.sc, S.kc);
    });
    end_at(50);
    const auto s = play();
    EXPECT_EQ(s, (std::vector<std::string>{"player_sound tester sounds\\aim-1.ogg 0", "updown -1",
                                           "player_sound tester sounds\\aim-2.ogg 0", "updown -2",
                                           "player_sound tester sounds\\aim-1.ogg 0", "updown -1"}));
    EXPECT_EQ(v::updown, -1);
}

// Keys taken in one pass: each later one cuts what the keys before it made the match say, the
// match's own keys and those of its extras alike. A key alone in its pass was cut as the seam
// took it and is not cut again.
TEST_F(Match, EachKeyOfAPassCutsWhatTheKeysBeforeItSaid) {
    constexpr Key B = letter('b');
    speech->journal_cuts = true;
    press_together_at(5, {F, B, F});
    press_at(10, B);
    end_at(20);
    play();
    std::vector<std::string> heard;
    for (const auto& e : journal)
        if (e == "cut" || e.rfind("say", 0) == 0) heard.push_back(e);
    const std::string facing = "say:facing north at 0 degrees. You are facing straight forward";
    const std::string zone = "say:current location: unnamed area";
    EXPECT_EQ(heard, (std::vector<std::string>{facing, "cut", zone, "cut", facing, zone}));
}

// The desktop ends the session while a widget of the match is open: the widget and the match
// unwind (the start-up code then leaves as the main menu's exit does).
TEST_F(Match, TheEndOfTheSessionUnwindsTheMatchFromAnOpenWidget) {
    test_support::CaughtSessionEnd caught;
    constexpr Key F3{60, M | 60};
    press_at(10, F3);
    at(50, [] { raise(SIGTERM); });
    end_at(5000);
    EXPECT_THROW(screens::game(), platform::session_end);
    EXPECT_TRUE(any_containing("say:this is the settings menu")) << "the settings form was open";
    EXPECT_LT(now(), 5000);
}

TEST_F(Match, DeathHandOverAndTheTwoAnswers) {
    struct Case {
        std::vector<Key> keys;
        next result;
    };
    for (const Case& c : {Case{{DOWN, DOWN, RETURN}, next::lobby}, Case{{DOWN, RETURN}, next::main_menu}}) {
        fresh();
        at(100, [] { v::dieing = v::death = true; });
        at(4300, [this, &c] {
            for (Key k : c.keys) press(k);
        });
        end_at(9000);
        const auto s = play(c.result);
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s[0], "stop_shooting") << "sent before the death screen, whether firing or not";
        EXPECT_TRUE(any_containing("say:would you like to respawn?"));
        if (c.result == next::main_menu) {
            EXPECT_EQ(s.back(), "start_game|n|respawn");
            EXPECT_EQ(now(), 9001) << "the match went on after the respawn";
        } else {
            EXPECT_EQ(s.back(), "lobby|n|respawn");
            EXPECT_LT(now(), 9000);
        }
    }
}

// ---- walking ----

TEST_F(Match, FirstStepNorthFromAWholePosition) {
    map::spawn_platform(-5, 5, -5, 5, 0, 0, "grass");
    fake.random->push_int(3);
    fake.random->push_int(7);
    hold_at(1, UP);
    release_at(200, UP);
    end_at(300);
    const auto s = play();
    EXPECT_EQ(s, std::vector<std::string>{"move_player tester 0.0 1.0 0|n|player_sound tester sounds\\grassstep3.ogg "
                                          "0|n|player_sound tester sounds\\substep7.ogg 0"});
}

TEST_F(Match, StepsInEveryDirectionRelativeToTheFacing) {
    struct Case {
        Key key;
        int facing;
        double x, y;
    };
    for (const Case c : {Case{UP, 90, 1, 0}, Case{RIGHT, 0, 1, 0}, Case{DOWN, 0, 0, -1}, Case{LEFT, 300, -0.5, -0.866}}) {
        fresh();
        v::facing = c.facing;
        hold_at(1, c.key);
        release_at(181, c.key);
        end_at(250);
        const auto s = play();
        EXPECT_EQ(s.size(), 1u);
        EXPECT_NEAR(v::x, c.x, 1e-3) << c.key.sc;
        EXPECT_NEAR(v::y, c.y, 1e-3) << c.key.sc;
    }
}

TEST_F(Match, AWallIsBumpedOncePerWalkingInterval) {
    map::spawn_platform(-5, 5, -5, 5, 0, 0, "grass");
    map::spawn_wall(-5, 5, 1, 1, 0, 0, "brickwall");
    hold_at(1, UP);
    end_at(900);  // bumps at 180, 360, 540, 720 and 900: a full interval is enough
    const auto s = play();
    EXPECT_EQ(s, std::vector<std::string>(5, "player_sound tester sounds\\brickwall.ogg 0"));
    EXPECT_EQ(text::number(v::y), "0");
}

TEST_F(Match, NoStepWhileAnythingHoldsWalkingBack) {
    const std::vector<std::function<void()>> holds = {
        [] { v::shift = true; },          [] { v::alt = true; },     [] { v::stunned = true; },
        [] { v::heavy_weapon = true; },   [] { v::scoping = true; },
    };
    for (const auto& hold : holds) {
        fresh();
        // The arrow goes down alone, then something holds it back.
        hold_at(1, UP);
        at(2, hold);
        at(500, [] { v::shift = v::alt = v::stunned = v::heavy_weapon = v::scoping = false; });
        end_at(600);
        const auto s = play();
        // The timer kept running: the step comes in the pass the hold ends.
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].rfind("move_player tester 0.0 1.0 0", 0), 0u);
    }
}

// An arrow or Page key that goes down with Shift or Alt is a press of the radar, the belt or the
// web-link music: it neither walks nor climbs while it stays down, also after the modifier is
// let go first. Pressed again alone, it moves. Each case: how the chord is seen (the held
// keys of a pass, or only the key-down event of a chord that came and went between passes).
TEST_F(Match, AnArrowPressedWithShiftOrAltDoesNotMoveUntilItIsLetGo) {
    struct Case {
        Key key;
        bool alt;
        bool seen_held;  // the modifier is still down at the first pass that sees the key
    };
    const uint16_t shift_mod = 0x0001, alt_mod = 0x0100;
    for (const Case c : {Case{UP, false, true}, Case{RIGHT, false, true}, Case{DOWN, true, true},
                         Case{LEFT, true, true}, Case{RIGHT, false, false}, Case{LEFT, true, false},
                         Case{PAGEUP, false, true}, Case{PAGEDOWN, true, false}}) {
        fresh();
        map::spawn_platform(-5, 5, -5, 5, -1, 1, "grass");
        v::z = value::Number(0);
        const uint16_t mod = c.alt ? alt_mod : shift_mod;
        if (c.seen_held) {
            at(200, [this, c] {
                if (c.alt) v::alt = true;
                else v::shift = true;
                fake.events->hold(c.key.sc, c.key.kc);
            });
            at(230, [] { v::shift = v::alt = false; });  // the modifier is let go first
            at(1000, [this, c] { fake.events->release(c.key.sc, c.key.kc); });
            at(1100, [this, c] { fake.events->hold(c.key.sc, c.key.kc); });
        } else {
            at(200, [this, c, mod] { fake.events->key_down(c.key.sc, c.key.kc, mod); });
            at(1000, [this, c] { fake.events->key_up(c.key.sc, c.key.kc); });
            at(1100, [this, c] { fake.events->key_down(c.key.sc, c.key.kc); });
        }
        end_at(1150);
        const auto s = play();
        size_t moves = 0;
        for (const auto& cmd : s) moves += cmd.rfind("move_player", 0) == 0;
        EXPECT_EQ(moves, 1u) << c.key.sc << (c.seen_held ? " seen held" : " seen in its event") << ": "
                             << testing::PrintToString(s);
    }
}

// The modifier flags and the held keys of a pass come from one reading of the keyboard, taken
// by the tick: keys that go down after it (events taken while the tick still runs) wait for the
// next pass, so an arrow never walks without the Shift that went down before it.
TEST_F(Match, TheModifiersAndTheHeldKeysOfAPassAreOneReading) {
    tick_result = [this] {
        widgets::refresh_modifier_flags();  // as the real tick does
        // Past the walking interval, so that a step could come at once.
        if (now() == 300) {
            fake.events->hold(LSHIFT.sc, LSHIFT.kc);
            fake.events->hold(RIGHT.sc, RIGHT.kc);
        }
        if (now() == 500) fake.events->release_all();
        return std::optional<int>(0);
    };
    end_at(700);
    const auto s = play();
    EXPECT_EQ(sent_count("move_player"), 0u) << testing::PrintToString(s);
    EXPECT_FALSE(v::shift);
}

TEST_F(Match, HeldArrowsNeverMakeADiagonal) {
    hold_at(1, UP);
    hold_at(1, RIGHT);
    end_at(1000);
    const auto s = play();
    EXPECT_EQ(s.size(), 5u);
    EXPECT_NEAR(v::x, 0, 1e-9);
    EXPECT_NEAR(v::y, 5, 1e-9);
}

TEST_F(Match, UpAStaircaseWithTheFootstepLeftForLater) {
    // Steps rise northwards: y 0 at height 0, y 1 at height 1, and so on.
    map::spawn_staircase(0, 0, 0, 4, 0, 5, "stairs", "stairwall", 1);
    fake.random->push_int(4);
    hold_at(1, UP);
    release_at(181, UP);
    end_at(250);
    const auto s = play();
    EXPECT_EQ(s, (std::vector<std::string>{"player_sound tester sounds\\stairmove4.ogg 0",
                                           "move_player tester 0.0 1.0 1"}));
    EXPECT_TRUE(v::step);
    EXPECT_EQ(v::steptime, 100);
}

TEST_F(Match, DownAStaircaseWithTheFootstepLeftForLater) {
    map::spawn_staircase(0, 0, 0, 4, 0, 5, "stairs", "stairwall", 1);
    v::y = value::Number(2);
    v::z = value::Number(2);
    v::facing = 180;
    fake.random->push_int(2);
    hold_at(1, UP);
    release_at(181, UP);
    end_at(250);
    const auto s = play();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], "player_sound tester sounds\\stairmove2.ogg 0");
    EXPECT_EQ(s[1].rfind("move_player tester ", 0), 0u);
    EXPECT_EQ(s[1].substr(s[1].rfind(' ') + 1), "1");
    EXPECT_EQ(v::steptime, 75);
}

TEST_F(Match, UnsafeTileNamesNeverReachACommand) {
    map::spawn_platform(-5, 5, -5, 5, 0, 0, "gr ass");
    map::spawn_wall(-5, 5, 0, 0, 0, 0, "brick|n|kick");
    hold_at(1, UP);
    release_at(181, UP);
    hold_at(400, DOWN);
    release_at(700, DOWN);
    end_at(800);
    const auto s = play();
    EXPECT_EQ(s, std::vector<std::string>{"move_player tester 0.0 1.0 0"});
}

// ---- climbing ----

TEST_F(Match, ClimbingIntervalsFollowTheSkillLevel) {
    struct Case {
        std::optional<int> level;  // none: no skill entry
        value::Value active;       // the skill counts only when this equals true
        int64_t up, down;
    };
    const Case cases[] = {Case{std::nullopt, false, 300, 280}, Case{3, false, 300, 280}, Case{3, true, 240, 220},
                          Case{7, true, 160, 140},          Case{3, int64_t{1}, 240, 220}, Case{3, 1.0, 240, 220},
                          Case{3, int64_t{2}, 300, 280},    Case{3, "yes", 300, 280}};
    for (const Case& c : cases) {
        for (bool up : {true, false}) {
            fresh();
            if (c.level) {
                value::Dict skill;
                skill.set(value::Value("active"), c.active);
                skill.set(value::Value("level"), value::Value(int64_t{*c.level}));
                v::skill_data.set(value::Value("Learn how to climb"), value::Value(std::move(skill)));
            }
            v::z = value::Number(1);
            map::spawn_platform(0, 0, 0, 0, 0, 2, "ladder");
            int64_t climbed_at = -1;
            tick_result = [&] {
                if (climbed_at < 0 && v::z.real() != 1) climbed_at = now();
                return std::optional<int>(0);
            };
            hold_at(0, up ? PAGEUP : PAGEDOWN);
            end_at(400);
            play();
            // The tick of the next pass sees the climb made in the pass before.
            EXPECT_EQ(climbed_at - 1, up ? c.up : c.down) << (up ? "up " : "down ") << c.level.value_or(-1);
            EXPECT_EQ(text::number(v::z), up ? "2" : "0");
        }
    }
}

TEST_F(Match, ClimbingUnderAWallBumpsIt) {
    map::spawn_wall(0, 0, 0, 0, 1, 1, "metalwall");
    hold_at(0, PAGEUP);
    end_at(700);
    const auto s = play();
    EXPECT_EQ(s, std::vector<std::string>(2, "player_sound tester sounds\\metalwall.ogg 0"));
    EXPECT_EQ(text::number(v::z), "0");
}

// ---- turning ----

TEST_F(Match, SnapTurns) {
    struct Case {
        int from;
        Key key;
        int to;
        const char* word;
    };
    for (const Case c : {Case{0, E, 45, "northeast"}, Case{44, E, 45, "northeast"}, Case{315, E, 0, "north"},
                         Case{359, E, 0, "north"}, Case{0, Q, 315, "northwest"}, Case{1, Q, 0, "north"},
                         Case{45, Q, 0, "north"}, Case{46, Q, 45, "northeast"}, Case{100, E, 135, "southeast"}}) {
        fresh();
        v::facing = c.from;
        press_at(5, c.key);
        end_at(10);
        const auto s = play();
        EXPECT_EQ(v::facing, c.to) << c.from;
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s[0], "facing " + std::to_string(c.to));
        EXPECT_EQ(said(), std::vector<std::string>{c.word});
    }
}

TEST_F(Match, HeldTurningWithShiftStepsOneDegreeAndWraps) {
    v::facing = 355;
    modifiers_at(0, true);
    hold_at(0, E);
    hold_at(0, Q);  // e wins while both are held
    release_at(700, E);
    release_at(700, Q);
    end_at(701);
    const auto s = play();
    v::shift = false;
    EXPECT_EQ(v::facing, 111) << "116 steps of more than 5 ms in 700 ms";
    EXPECT_EQ(said(), (std::vector<std::string>{"north", "northeast", "east"}));
    EXPECT_EQ(sent_count("facing"), 0u);
    EXPECT_EQ(sent_count("player_sound tester sounds\\turn"), 2u) << "at most one turn sound per 320 ms";
}

TEST_F(Match, NoTurningWhileStunnedOrZoomed) {
    v::stunned = true;
    press_at(5, E);
    at(10, [] {
        v::stunned = false;
        v::scopedistance = 2;
    });
    press_at(15, Q);
    end_at(20);
    const auto s = play();
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(v::facing, 0);
}

TEST_F(Match, TurningAroundKeepsOddDegrees) {
    struct Case {
        int from, to;
        const char* word;
    };
    for (const Case c : {Case{17, 197, "south"}, Case{270, 90, "east"}, Case{200, 20, "north"}}) {
        fresh();
        v::facing = c.from;
        fake.random->push_int(2);
        modifiers_at(5, true);
        press_at(5, S);
        end_at(10);
        const auto s = play();
        v::shift = false;
        EXPECT_EQ(s, (std::vector<std::string>{"facing " + std::to_string(c.to),
                                               "player_sound tester sounds\\turnhalf2.ogg 0"}));
        EXPECT_EQ(said(), std::vector<std::string>{c.word});
    }
}

TEST_F(Match, FacingReportAndSnappingToggle) {
    v::facing = 40;
    v::updown = 1;
    press_at(5, F);
    modifiers_at(6, true);
    press_at(6, F);
    press_at(7, F);
    end_at(10);
    play();
    v::shift = false;
    EXPECT_EQ(said(), (std::vector<std::string>{"facing northeast at 40 degrees. You are facing half up",
                                                "snapping with shift keys", "snapping without shift\u00a0keys"}));
    EXPECT_TRUE(v::precize_turning);
}

// ---- aiming ----

TEST_F(Match, AimingStopsAtTheEnds) {
    for (int i = 0; i < 3; ++i) press_at(5 + i, S);
    for (int i = 0; i < 5; ++i) press_at(20 + i, X);
    end_at(40);
    const auto s = play();
    EXPECT_EQ(said(), (std::vector<std::string>{"facing half up", "facing straight up", "facing half up",
                                                "facing straight forward", "facing half down", "facing straight down"}));
    EXPECT_EQ(s.size(), 12u);
    EXPECT_EQ(s[2], "player_sound tester sounds\\aim2.ogg 0");
    EXPECT_EQ(s[3], "updown 2");
    EXPECT_EQ(v::updown, -2);
}

// ---- firing ----

TEST_F(Match, FiringCadenceByWeaponAndSetting) {
    struct Case {
        const char* weapon;
        int right_ctrl;
        Key key;
        bool rapid;
        int64_t hold_ms;
        size_t shots;
        value::Value active = true;  // of the skill "rapid fire": it counts only when this equals true
    };
    const std::vector<Case> cases = {
        {"MP7", 1, LCTRL, false, 300, 5},            // automatic 55 ms: 56, 112, 168, 224, 280
        {"MP7", 1, RCTRL, false, 300, 5},            // either key fires
        {"MP7", 0, RCTRL, false, 300, 0},            // the right key alone does not
        {"knife", 1, LCTRL, false, 2000, 1},         // single shots: one per press
        {"beretta92A1", 1, LCTRL, true, 300, 0},     // rapid fire: 400 ms become 300, more needed
        {"beretta92A1", 1, LCTRL, true, 301, 1},
        {"beretta92A1", 1, LCTRL, true, 301, 1, int64_t{1}},
        {"beretta92A1", 1, LCTRL, true, 301, 0, int64_t{2}},   // a true value, but not equal to true
        {"beretta92A1", 1, LCTRL, true, 301, 0, "active"},
        {"beretta92A1", 1, LCTRL, false, 301, 0},
        {"beretta92A1", 1, LCTRL, false, 401, 1},
        {"MP7", 1, LCTRL, true, 300, 5},              // not a pistol: rapid fire leaves it alone
        {"nothing", 1, LCTRL, false, 300, 0},
    };
    for (const Case& c : cases) {
        fresh();
        v::current_weapon = c.weapon;
        v::right_ctrl = c.right_ctrl;
        v::rapid_fire = c.rapid;
        v::sorts[1].push_back("beretta92A1");
        if (c.rapid) {
            value::Dict skill;
            skill.set(value::Value("active"), c.active);
            skill.set(value::Value("level"), value::Value(int64_t{1}));
            v::skill_data.set(value::Value("rapid fire"), value::Value(std::move(skill)));
        }
        v::firetimer.restart();
        hold_at(0, c.key);
        modifiers_at(0, false, false, true);
        release_at(c.hold_ms, c.key);
        modifiers_at(c.hold_ms, false, false, false);
        end_at(c.hold_ms + 10);
        play();
        EXPECT_EQ(sent_count("facing 0|n|start_shooting|n|shoot"), c.shots) << c.weapon << " " << c.hold_ms;
        EXPECT_EQ(sent_count("stop_shooting"), c.shots ? 1u : 0u) << c.weapon;
    }
}

// ---- jumping ----

TEST_F(Match, TwoJumpsThenTheSpokenWait) {
    map::spawn_platform(-5, 5, -5, 5, 0, 0, "metal");
    fake.random->push_int(1);
    press_at(5, SPACE);
    at(6, [] { v::jumping = false; });  // the tick's fall loop ended the first jump
    fake.random->push_int(2);
    press_at(7, SPACE);
    at(8, [] { v::jumping = false; });
    press_at(300, SPACE);
    end_at(310);
    const auto s = play();
    EXPECT_EQ(s, (std::vector<std::string>{
                     "move_player tester 0 0 0|n|player_sound tester sounds\\jump1.ogg 0|n|player_sound tester "
                     "sounds\\genericjump.ogg 0",
                     "move_player tester 0 0 0|n|player_sound tester sounds\\jump2.ogg 0|n|player_sound tester "
                     "sounds\\genericjump.ogg 0"}));
    EXPECT_EQ(said(), std::vector<std::string>{"you can't jump right now. Wait 3 seconds."});
    EXPECT_EQ(screens::jumps, 1);
}

TEST_F(Match, WaterJumpAndRegainUpToTheSkillLimit) {
    // The skill raises the limit only while its "active" equals true.
    const std::pair<value::Value, int> cases[] = {
        {true, 6}, {int64_t{1}, 6}, {1.0, 6}, {false, 4}, {int64_t{2}, 4}, {"yes", 4}};
    for (const auto& [active, jumps] : cases) {
        SCOPED_TRACE(testing::PrintToString(jumps));
        fresh();
        screens::jumps = 3;
        v::skill_data = value::Dict{};
        map::spawn_platform(-5, 5, -5, 5, 0, 0, "water_deep");
        value::Dict skill;
        skill.set(value::Value("active"), active);
        skill.set(value::Value("level"), value::Value(int64_t{2}));
        v::skill_data.set(value::Value("jump endurance"), value::Value(std::move(skill)));
        press_at(5, SPACE);
        end_at(20000);
        const auto s = play();
        EXPECT_EQ(s, std::vector<std::string>{"move_player tester 0 0 0|n|player_sound tester sounds\\waterjump.ogg 0"});
        EXPECT_EQ(screens::jumps, jumps);
    }
}

// The seconds left are rounded half to even: 2.5 is said as 2, 0.5 as 0 (and 1.5 as 2).
TEST_F(Match, TheSpokenWaitRoundsHalvesToEven) {
    struct Case {
        int64_t since_jump;  // ms from the jump to the refused press
        const char* said;
    };
    const std::vector<Case> cases = {
        {499, "3"}, {500, "2"}, {501, "2"}, {1500, "2"}, {2499, "1"}, {2500, "0"}, {2501, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.since_jump);
        fresh();
        map::spawn_platform(-5, 5, -5, 5, 0, 0, "metal");
        screens::jumps = 2;  // one jump in hand
        press_at(100, SPACE);
        at(101, [] { v::jumping = false; });
        press_at(100 + c.since_jump, SPACE);
        end_at(100 + c.since_jump + 10);
        const auto s = play();
        EXPECT_EQ(s.size(), 1u) << "the jump, then nothing";
        EXPECT_EQ(said(), std::vector<std::string>{std::string("you can't jump right now. Wait ") + c.said + " seconds."});
        EXPECT_EQ(screens::jumps, 1);
    }
}

TEST_F(Match, TheSpokenWaitIsNeverNegative) {
    screens::jumps = 1;
    screens::can_jumptimer = timer::timer();
    v::heavy_weapon = false;
    // The regain needs jumps <= max; with a full counter the timer runs past 3000 ms.
    screens::jumps = 5;
    press_at(3500, SPACE);
    at(3500, [] { screens::jumps = 1; });
    end_at(3510);
    play();
    EXPECT_EQ(said(), std::vector<std::string>{"you can't jump right now. Wait 0 seconds."});
}

// ---- scope ----

class Scope : public Match {
protected:
    void reset_match() override {
        Match::reset_match();
        v::scoping = v::scope_viewing = true;
        v::max_scopedistance = 10;
        // The tick places the look point from the scope state at the start of every pass.
        tick_result = [] {
            const auto [lx, ly] = rotation::move(v::x, v::y, v::facing, v::scopedistance);
            v::lx = lx;
            v::ly = ly;
            v::lz = v::z;
            return std::optional<int>(0);
        };
    }
};

TEST_F(Scope, ZoomStopsAtABrickWallButNotAtGlass) {
    for (const char* tile : {"brickwall", "wallglass"}) {
        fresh();
        map::clear_geometry();
        map::spawn_wall(-5, 5, 4, 4, 0, 0, tile);
        hold_at(0, UP);
        end_at(1000);
        play();
        EXPECT_EQ(v::scopedistance, std::string(tile) == "brickwall" ? 3 : 10) << tile;
    }
}

TEST_F(Scope, ZoomSoundsAreSpacedAndDownStopsAtZero) {
    hold_at(800, UP);  // the last zoom sound is old: the first step sounds
    release_at(1500, UP);
    hold_at(1600, DOWN);
    end_at(2400);
    const auto s = play();
    EXPECT_EQ(v::scopedistance, 0);
    // 10 steps out 20 ms apart, 10 back: a sound at the first step and after 700 ms gaps.
    EXPECT_EQ(sent_count("player_sound tester sounds\\scopezoom"), 2u);
}

TEST_F(Scope, ViewsAndTheZoomReport) {
    v::scopedistance = 5;
    v::max_scopedistance = 20;
    v::x = value::Number(103.4);
    v::y = value::Number(35.5);
    v::z = value::Number(2);
    press_at(5, RIGHT);
    modifiers_at(6, true);
    press_at(6, D);
    modifiers_at(7, false);
    press_at(7, LEFT);
    end_at(10);
    const auto s = play();
    EXPECT_EQ(s, (std::vector<std::string>{"player_sound tester sounds\\lookenvironment.ogg 0",
                                           "player_sound tester sounds\\lookscope.ogg 0"}));
    EXPECT_EQ(said(), (std::vector<std::string>{
                          "looking by your self.",
                          "25% zoomed in with your scope. your scope is focussed on 103, 40, 2",
                          "looking through the scope."}));
}

TEST_F(Scope, ZoomReportWithNoReachSaysZero) {
    v::max_scopedistance = 0;
    modifiers_at(5, true);
    press_at(5, D);
    end_at(10);
    play();
    v::shift = false;
    ASSERT_EQ(said().size(), 1u);
    EXPECT_EQ(said()[0].rfind("0% zoomed in with your scope.", 0), 0u);
}

TEST_F(Scope, PuttingTheScopeDownAndTheGuard) {
    v::current_weapon = "dsr50";
    v::scopedistance = 3;
    press_at(1001, D);  // the guard has passed: down
    press_at(1500, D);  // within 1000 ms of putting it down: nothing
    press_at(2100, D);  // asks again
    end_at(2200);
    const auto s = play();
    EXPECT_EQ(s, (std::vector<std::string>{"player_sound tester sounds\\scopelookstop.ogg 0", "start_scoping"}));
    EXPECT_EQ(said(), std::vector<std::string>{"you stop looking through the scope of your dsr50"});
    EXPECT_EQ(v::scopedistance, 0);
    EXPECT_EQ(v::max_scopedistance, 0);
}

// ---- shared helpers ----

TEST(MatchNames, OnlyOneWordNamesAreSafe) {
    EXPECT_TRUE(screens::match::safe_name(""));
    EXPECT_TRUE(screens::match::safe_name("grass"));
    EXPECT_FALSE(screens::match::safe_name("gr ass"));
    EXPECT_FALSE(screens::match::safe_name("a|n|b"));
    EXPECT_FALSE(screens::match::safe_name("a|end|"));
    EXPECT_FALSE(screens::match::safe_name("a\tb"));
    EXPECT_FALSE(screens::match::safe_name("a\x01"));
    EXPECT_FALSE(screens::match::safe_name("a\u00a0b"));
}

TEST(MatchNames, OwnSoundsAndWhenThePlayerMayAct) {
    v::name = "ann";
    EXPECT_EQ(screens::match::own_sound("sounds\\x.ogg"), "player_sound ann sounds\\x.ogg 0");
    v::stunned = v::dieing = false;
    EXPECT_TRUE(screens::match::may_act());
    v::stunned = true;
    EXPECT_FALSE(screens::match::may_act());
    v::stunned = false;
    v::dieing = true;
    EXPECT_FALSE(screens::match::may_act());
    v::dieing = false;
}

}  // namespace
