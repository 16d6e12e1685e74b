// The per-frame tick on the manual clock: one pass per millisecond, every packet with its time.
#include <signal.h>

#include "audio/engine.h"
#include "combat/player.h"
#include "net/dispatch.h"
#include "net/tick.h"
#include "net_fixture.h"
#include "sound_pool/sound_pool.h"
#include "support/session_signals.h"
#include "support/sound_package.h"
#include "widgets/ui.h"
#include "world/geometry.h"
#include "world/regions.h"
#include "world/sound_port.h"

namespace {

using net_test::kKey;
using net_test::NetFixture;

// These tests drive net::mainloop by hand and check at which millisecond each step acts and which
// packet it sends. Tick::run makes one pass per millisecond, notes the time whenever the count of
// sent packets rises, and then pairs those times with the texts the scripted server received. That
// works only if the timers and start_ begin together, which restart_all takes care of. TickSounds
// adds a real sound pool and a recording port for the world's sounds, so that reverb, listener and
// volumes can be read back after a pass. The game's state is global, so the fixtures reset it
// around each test.
struct Sent {
    int64_t at;
    std::string text;
    // Lets EXPECT_EQ compare whole vectors of packets, time and text together.
    bool operator==(const Sent&) const = default;
};
// Makes a failed comparison readable: each packet prints as its time and its text.
std::ostream& operator<<(std::ostream& os, const Sent& s) { return os << s.at << ": " << s.text; }

// Builds the nested form the tick reads: skill name to a dictionary with "active" and "level". The
// level stays a value::Value, so a test can choose its type.
value::Dict skills(std::initializer_list<std::tuple<const char*, bool, value::Value>> list) {
    value::Dict d;
    for (const auto& [name, active, level] : list) {
        value::Dict fields;
        fields.set("active", active);
        fields.set("level", level);
        d.set(name, fields);
    }
    return d;
}

class Tick : public NetFixture {
protected:
    void SetUp() override {
        NetFixture::SetUp();
        player::shooting_players.clear();
        connect_bob_on_grass();
        // Each pass: the test moves the clock by 1 ms; the frame clock's waits do not.
        fake.clock->advance_on_sleep = false;
        // Comes last, because connecting may move the clock; the times in the tests count from
        // here.
        restart_all();
    }
    void TearDown() override {
        map::clear_geometry();
        v::players.clear();
        player::shooting_players.clear();
        NetFixture::TearDown();
    }
    // Restarting the timers at one moment makes expected times exact: a step that needs more than
    // 400 ms acts at 401, not a few milliseconds off.
    void restart_all() {
        for (timer::timer* t : {&v::messagetimer, &v::rapid_firetimer, &v::sprinttimer, &v::sprint_stagetimer,
                                &v::steptimer, &v::stuntimer, &v::holstertimer, &v::jumptimer, &v::falltimer,
                                &net::speedhacktimer})
            t->restart();
        // set() gives a timer the time it has already run, so this one starts with 100 ms behind
        // it.
        net::fallchecktimer.set(100);
        start_ = fake.clock->now_ms();
    }
    int64_t now() { return fake.clock->now_ms() - start_; }

    // Runs passes until `until` ms after the start, one per millisecond; each pass's result and
    // the packets it sent, timed.
    std::vector<Sent> run(int64_t until, const std::function<void(int64_t)>& after_pass = nullptr) {
        std::vector<int64_t> times;
        uint64_t first = net::packets_sent;
        // The end is included: run(300) makes 301 passes, at 0 to 300, and leaves the clock at
        // 301. A following run(301) therefore makes exactly one more pass.
        while (now() <= until) {
            uint64_t n = net::packets_sent;
            last_result = net::mainloop();
            // A pass may send several packets; each gets the time of that pass.
            for (uint64_t k = n; k < net::packets_sent; ++k) times.push_back(now());
            if (after_pass) after_pass(now());
            fake.clock->advance_ms(1);
        }
        size_t total = static_cast<size_t>(net::packets_sent - base_);
        // The server receives on its own time, so the texts may be read only once all packets sent
        // since base_ have arrived.
        EXPECT_TRUE(server.wait_received(total));
        auto texts = server.received();
        std::vector<Sent> out;
        // Packets sent before this run come first in the server's list. If two went out earlier,
        // first - base_ is 2 and times[0] belongs to texts[2].
        for (size_t i = 0; i < times.size(); ++i) out.push_back({times[i], texts.at(static_cast<size_t>(first - base_) + i)});
        return out;
    }
    static std::vector<Sent> without_speed_checks(const std::vector<Sent>& s) {
        std::vector<Sent> out;
        for (const auto& x : s)
            if (x.text != "speedhackcheck") out.push_back(x);
        return out;
    }

    // Taken when the fixture is constructed, before SetUp connects, so that packet number base_ is
    // entry 0 of the server's list.
    uint64_t base_ = net::packets_sent;
    int64_t start_ = 0;
    std::optional<int> last_result;
};

TEST_F(Tick, NotConnectedReturnsOneAndDoesNothing) {
    net::disconnect();
    // A mark: a pass that got as far as the walking interval would overwrite it.
    v::walktime = 999;
    int64_t sleeps = fake.clock->sleeps;
    EXPECT_EQ(net::mainloop(), std::optional<int>(1));
    EXPECT_EQ(fake.clock->sleeps, sleeps);
    EXPECT_EQ(v::walktime.real(), 999);
}

// The result is 0 for a normal pass and 1 while dying. An empty result is a third outcome, for a
// pass that a failure ended.
TEST_F(Tick, ResultIsOneWhileDying) {
    EXPECT_EQ(net::mainloop(), std::optional<int>(0));
    v::dieing = true;
    EXPECT_EQ(net::mainloop(), std::optional<int>(1));
}

TEST_F(Tick, WalkingIntervalByFloorWeaponAndSkills) {
    // A second floor from x 20 on, so a case chooses its floor by x alone: 10 is the grass, 30 is
    // water.
    map::spawn_platform(20, 40, 0, 40, 0, 0, "swim");
    struct Case {
        const char* what;
        double x;
        std::string weapon;
        value::Dict skill_data;
        bool sprinting;
        int stage;
        // The expected walktime in milliseconds. An active swim skill shortens the 400 by a tenth
        // per level: level 5 gives 200, level 3 gives 280. At sprint stage 5 the result is 120
        // whatever the weapon.
        double want;
    } cases[] = {
        {"no skills yet", 10, "", {}, false, 0, 180},
        {"SVD", 10, "SVD_Dragunov", {}, false, 0, 260},
        {"MG4", 10, "hk_mg4", {}, false, 0, 260},
        {"AR10", 10, "AR10", {}, false, 0, 220},
        {"MP7", 10, "MP7", {}, false, 0, 180},
        {"sprint stage 5", 10, "", skills({{"sprint", true, int64_t{1}}}), true, 5, 120},
        {"sprint replaces the weapon's", 10, "SVD_Dragunov", skills({{"sprint", true, int64_t{1}}}), true, 5, 120},
        {"sprint skill inactive", 10, "AR10", skills({{"sprint", false, int64_t{1}}}), true, 5, 220},
        {"swimming", 30, "", {}, false, 0, 400},
        {"swim level 5", 30, "", skills({{"Learn how to swim", true, int64_t{5}}}), false, 0, 200},
        {"swim level 3", 30, "", skills({{"Learn how to swim", true, int64_t{3}}}), false, 0, 400 * (1 - 3 / 10.0)},
        {"swim inactive", 30, "", skills({{"Learn how to swim", false, int64_t{5}}}), false, 0, 400},
    };
    for (const auto& c : cases) {
        v::x = c.x;
        v::current_weapon = c.weapon;
        v::skill_data = c.skill_data;
        v::sprinting = c.sprinting;
        v::sprint_stage = c.stage;
        // With both sprint timers at zero, the single pass below neither changes the stage nor
        // ends the sprint, so the interval belongs to the stage the case set.
        v::sprint_stagetimer.restart();
        v::sprinttimer.restart();
        EXPECT_EQ(net::mainloop(), std::optional<int>(0)) << c.what;
        EXPECT_DOUBLE_EQ(v::walktime.real(), c.want) << c.what;
    }
}

TEST_F(Tick, SprintClimbsToFiveEndsAtItsTimeAndFallsBack) {
    v::skill_data = skills({{"sprint", true, int64_t{1}}});
    v::sprinting = true;
    std::vector<std::pair<int64_t, int>> changes;
    int stage = 0;
    bool ended_at_logged = false;
    int64_t ended_at = -1;
    run(5200, [&](int64_t t) {
        // The assignment inside the call records the new stage and remembers it for the next
        // comparison.
        if (v::sprint_stage != stage) changes.emplace_back(t, stage = v::sprint_stage);
        if (!v::sprinting && !ended_at_logged) {
            ended_at_logged = true;
            ended_at = t;
        }
    });
    // A stage changes once its timer is past 400 ms, so every 401 ms up to 5 at 2005. The sprint
    // ends at 3500, when that timer is long past 400, so the first step down follows on the very
    // next pass; the others are again 401 ms apart.
    std::vector<std::pair<int64_t, int>> want = {{401, 1},  {802, 2},  {1203, 3}, {1604, 4}, {2005, 5},
                                                 {3501, 4}, {3902, 3}, {4303, 2}, {4704, 1}, {5105, 0}};
    EXPECT_EQ(changes, want);
    EXPECT_EQ(ended_at, 3500);
}

TEST_F(Tick, ASkillIsActiveByAnyTrueValueAndEqualsTrueOnlyByTrueOrOne) {
    struct Case {
        value::Value active;
        // any_true asks whether the value counts as true at all, equals_true whether it equals
        // true. So 2, 0.5 and "yes" are active but not equal to true, while 1 and 1.0 are both.
        bool any_true, equals_true;
    } cases[] = {
        {true, true, true},          {int64_t{1}, true, true}, {1.0, true, true},   {int64_t{2}, true, false},
        {0.5, true, false},          {"yes", true, false},     {false, false, false}, {int64_t{0}, false, false},
        {value::Value(), false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.any_true) + testing::PrintToString(c.equals_true));
        value::Dict fields;
        fields.set(value::Value("active"), c.active);
        fields.set(value::Value("level"), value::Value(int64_t{3}));
        v::skill_data = value::Dict{};
        v::skill_data.set(value::Value("Learn how to climb"), value::Value(std::move(fields)));
        const net::skill_state s = net::skill("Learn how to climb");
        EXPECT_EQ(s.active, c.any_true);
        EXPECT_EQ(s.active_true, c.equals_true);
        // The level is read even when the skill is inactive.
        EXPECT_EQ(s.level, 3);
    }
    v::skill_data = value::Dict{};
    EXPECT_FALSE(net::skill("Learn how to climb").active_true) << "a missing skill is inactive";
}

TEST_F(Tick, RapidFireEndsWithItsSound) {
    v::skill_data = skills({{"rapid fire", true, int64_t{2}}});
    v::rapid_fire = true;
    // The run goes on past 1600 to show that the stop sound is sent once and not on every later
    // pass.
    auto sent = without_speed_checks(run(1700));
    EXPECT_EQ(sent, (std::vector<Sent>{{1600, "player_sound bob sounds\\rapidfirestop.ogg 0"}}));
    EXPECT_FALSE(v::rapid_fire);
}

TEST_F(Tick, ChatTokensComeBackEvery2500MsUpToThree) {
    v::messages = 0;
    std::vector<std::pair<int64_t, int>> changes;
    int tokens = 0;
    // A token needs more than 2500 ms and its timer then starts again, hence 2501, 5002 and 7503.
    // A fourth would be due at 10004; the run covers that moment to show the limit of three.
    run(10100, [&](int64_t t) {
        if (v::messages != tokens) changes.emplace_back(t, tokens = v::messages);
    });
    EXPECT_EQ(changes, (std::vector<std::pair<int64_t, int>>{{2501, 1}, {5002, 2}, {7503, 3}}));
}

TEST_F(Tick, OneSpeedCheckASecond) {
    auto sent = run(3500);
    // This step acts at exactly 1000 ms, unlike the token and sprint stage steps, which wait until
    // their time has been passed.
    EXPECT_EQ(sent, (std::vector<Sent>{{1000, "speedhackcheck"}, {2000, "speedhackcheck"}, {3000, "speedhackcheck"}}));
}

TEST_F(Tick, HolsteredWeaponIsDrawnWhenItsTimeIsUp) {
    v::holster = "MP7";
    v::holstertime = 500;
    v::scoping = true;
    auto sent = without_speed_checks(run(600));
    // 501 is the first millisecond past holstertime. The holster is emptied in the same pass, so
    // the weapon is drawn only once.
    EXPECT_EQ(sent, (std::vector<Sent>{{501, "draw_weapon MP7"}}));
    EXPECT_EQ(v::current_weapon, "MP7");
    EXPECT_FALSE(v::scoping);
    EXPECT_EQ(v::holster, "");
}

TEST_F(Tick, FootstepIsSentOnceAfterItsDelay) {
    // Scripts the random draw that picks the footstep: floor name, "step" and 3 make "grassstep3".
    fake.random->push_int(3);
    v::step = true;
    v::steptime = 75;
    auto sent = without_speed_checks(run(200));
    EXPECT_EQ(sent, (std::vector<Sent>{{76, "player_sound bob sounds\\grassstep3.ogg 0"}}));
    // With no floor under the point the path has no floor name (in the lobby, so no fall).
    v::lobby = true;
    v::x = 100;
    fake.random->push_int(5);
    v::step = true;
    v::steptimer.restart();
    v::steptime = 100;
    // Moves the zero point to now, together with the restarted steptimer, so the step is again due
    // one millisecond past steptime, at 101.
    start_ = fake.clock->now_ms();
    sent = without_speed_checks(run(150));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], (Sent{101, "player_sound bob sounds\\step5.ogg 0"}));
}

TEST_F(Tick, JumpAndFallThroughTheTick) {
    // Both timers start far past their intervals, so the first step of the jump is due in the pass
    // at 0.
    v::jumptimer.set(1000);
    v::falltimer.set(1000);
    v::jumping = true;
    auto sent = without_speed_checks(run(700));
    std::vector<Sent> want = {
        {0, "move_player bob 10 10 1"},   {100, "move_player bob 10 10 2"}, {200, "move_player bob 10 10 3"},
        {300, "move_player bob 10 10 4"}, {400, "move_player bob 10 10 5"}, {430, "move_player bob 10 10 4"},
        {490, "move_player bob 10 10 3"}, {550, "move_player bob 10 10 2"}, {610, "move_player bob 10 10 1"},
        {670, "move_player bob 10 10 0"},
        {670,
         "move_player bob 10 10 0|n|player_sound bob sounds\\grassland.ogg 0|n|player_sound bob "
         "sounds\\subland.ogg 0|n|player_sound bob sounds\\grasslandbass.ogg 0"},
    };
    // The jump rises one unit every 100 ms to height 5 at 400. The fall begins at 430 and takes
    // one unit every 60 ms, reaching the ground at 670. That last pass sends two packets: the
    // move, and the landing, which repeats the move and adds three sounds.
    EXPECT_EQ(sent, want);
}

TEST_F(Tick, StunEndsAndHeavyWeaponFlag) {
    v::stunned = true;
    v::stuntime = 300;
    v::current_weapon = "m2_browning";
    // At exactly 300 ms the stun still holds, because it ends only once stuntime has been passed;
    // the single pass of run(301) then ends it.
    run(300);
    EXPECT_TRUE(v::stunned);
    EXPECT_TRUE(v::heavy_weapon);
    run(301);
    EXPECT_FALSE(v::stunned);
    v::current_weapon = "MP7";
    net::mainloop();
    // The flag is worked out anew from the current weapon on each pass, so changing the weapon is
    // enough to clear it.
    EXPECT_FALSE(v::heavy_weapon);
    for (const char* heavy : {"barrett_M107A1", "m2_browning", "dsr50"}) {
        v::current_weapon = heavy;
        net::mainloop();
        EXPECT_TRUE(v::heavy_weapon) << heavy;
    }
}

TEST_F(Tick, BlockedFireRepeatsStopShootingWhileTheOwnEntryShoots) {
    player::spawn_player(10, 10, 0, "bob");
    // Both conditions matter: firing is blocked and the player's own record still shoots. The
    // request is repeated on each of the three passes because nothing here sets shooting back.
    player::find("bob")->shooting = 1;
    v::can_fire = false;
    auto sent = without_speed_checks(run(2));
    EXPECT_EQ(sent, (std::vector<Sent>{{0, "stop_shooting"}, {1, "stop_shooting"}, {2, "stop_shooting"}}));
}

TEST_F(Tick, ServerPacketsOnePerPassAndAFailureEndsThePass) {
    // Three packets in one write: a good one, one that cannot be decoded, and another good one.
    std::string all = test_support::wire_packet("start_match|n|", kKey) + "nothex|end|" +
                      test_support::wire_packet("start_game|n|", kKey);
    server.send_raw_now(all);
    // The pass that gets the first packet drains the socket: the rest wait, one per pass.
    ASSERT_TRUE(poll_until([] { return net::mainloop() == std::optional<int>(0) && v::start_match; }));
    // Only the first packet has been taken out of the buffer; it still holds everything from
    // "nothex" on.
    EXPECT_EQ(net::total_data.size(), all.size() - all.find("nothex"));
    v::messages = 0;
    // A chat token is now overdue, so whether messages rises tells if the pass reached the steps
    // after the server packet.
    v::messagetimer.set(5000);
    EXPECT_EQ(net::mainloop(), std::nullopt) << "the bad packet ends the pass";
    EXPECT_EQ(v::messages, 0) << "the steps after the server packet did not run";
    EXPECT_FALSE(v::start_game);
    // The bad packet has left the buffer, so this pass carries out the third one and then hands
    // out the overdue token.
    EXPECT_EQ(net::mainloop(), std::optional<int>(0));
    EXPECT_TRUE(v::start_game);
    EXPECT_EQ(v::messages, 1);
}

// The desktop ends the session while a menu that a server packet opened is open: that is no
// failure of the pass to drop, and it leaves the tick for the start-up code.
TEST_F(Tick, TheEndOfTheSessionLeavesTheTickFromAServerMenu) {
    test_support::CaughtSessionEnd caught;
    bool menu_open = false;
    // Runs while the menu waits for a key, so the signal arrives in the middle of the pass that
    // opened it.
    fake.events->on_idle = [&menu_open] {
        menu_open = true;
        raise(SIGTERM);
    };
    server.send_now("server_menu lobby_menu find a match\nopen a chest");
    // An empty result would end the polling without an exception. If the tick treated the
    // session's end as an ordinary failed pass, this check would fail.
    EXPECT_THROW(poll_until([] { return !net::mainloop(); }), platform::session_end);
    EXPECT_TRUE(menu_open);
}

TEST_F(Tick, ShootingPlayerThatLeftIsDropped) {
    player::spawn_player(10, 12, 0, "eve");
    auto eve = player::find("eve");
    eve->weapon = "MP7";
    eve->shooting = 1;
    player::shooting_players.push_back(eve);
    net::mainloop();
    EXPECT_EQ(player::shooting_players.size(), 1u);
    // The list still points to the record, but its name is no longer among the players; that is
    // what the next pass goes by.
    v::players.clear();
    net::mainloop();
    EXPECT_TRUE(player::shooting_players.empty());

    // A record replaced by a new spawn under its name is no longer the player's: it leaves too,
    // and a firing record still listed stays.
    player::spawn_player(10, 12, 0, "eve");
    player::spawn_player(1, 2, 0, "amy");
    player::shooting_players.push_back(player::find("eve"));
    player::shooting_players.push_back(player::find("amy"));
    // Spawning under a name in use makes a new record, so the pointer already in the list is not
    // the one find("eve") returns now.
    player::spawn_player(11, 12, 0, "eve");
    net::mainloop();
    ASSERT_EQ(player::shooting_players.size(), 1u);
    EXPECT_EQ(player::shooting_players[0], player::find("amy"));
}

TEST_F(Tick, InfraredScanReportsOnePlayerPerStepThenEnds) {
    player::spawn_player(10, 10, 0, "bob");  // the own entry is never reported
    // The own position is 10, 10, so amy is 10 away, cat 35 and dan 30. They are reported in the
    // order they were spawned, not by distance: cat comes before dan.
    player::spawn_player(20, 10, 0, "amy");
    player::spawn_player(10, 45, 0, "cat");
    player::spawn_player(10, 51, 0, "far");  // 41 away
    player::spawn_player(40, 10, 0, "dan");
    v::infrascanning = true;
    v::infrascanninglist.clear();
    v::infrascannertimer.restart();
    std::vector<std::pair<int64_t, std::vector<std::string>>> steps;
    size_t seen = 0;
    bool ended = false;
    int64_t ended_at = -1;
    run(1100, [&](int64_t t) {
        // Copies the whole list each time it has grown, so a step that added two names at once
        // would show.
        if (v::infrascanninglist.size() != seen) steps.push_back({t, v::infrascanninglist}), seen = v::infrascanninglist.size();
        if (!v::infrascanning && !ended) ended = true, ended_at = t;
    });
    using L = std::vector<std::string>;
    EXPECT_EQ(steps, (std::vector<std::pair<int64_t, L>>{
                         {251, L{"amy"}}, {502, L{"amy", "cat"}}, {753, L{"amy", "cat", "dan"}}}));
    // Steps come every 251 ms. The fourth, at 1004, finds nobody left to report and ends the scan.
    EXPECT_EQ(ended_at, 1004);
}

TEST_F(Tick, LookPointAndListener) {
    // Not scoping: the look point is the player, and the listener follows it outside the lobby.
    v::x = 12.5;
    net::mainloop();
    EXPECT_DOUBLE_EQ(v::lx.real(), 12.5);
    EXPECT_DOUBLE_EQ(v::listener_x.real(), 12.5);
    v::lobby = true;
    v::x = 14;
    net::mainloop();
    EXPECT_DOUBLE_EQ(v::lx.real(), 14);
    EXPECT_DOUBLE_EQ(v::listener_x.real(), 12.5) << "the listener stays put in the lobby";
    v::lobby = false;

    // Scoping down over a wall one unit below: one unit ahead, scopedistance below.
    map::spawn_platform(0, 40, 0, 40, -1, -1, "wall");
    v::x = 10;
    v::y = 10;
    v::z = 0;
    v::facing = 0;
    v::scoping = v::scope_viewing = true;
    // A negative value looks down. The wall stops the view one unit ahead, at y 11, while lz still
    // goes the full scopedistance down to -6.
    v::updown = -2;
    v::scopedistance = 6;
    net::mainloop();
    EXPECT_NEAR(v::lx.real(), 10, 1e-12);
    EXPECT_NEAR(v::ly.real(), 11, 1e-12);
    EXPECT_DOUBLE_EQ(v::lz.real(), -6);
    // Looking up, no wall is in the way: the look point is scopedistance ahead, 10 + 6 = 16, and
    // as far up.
    v::updown = 1;
    net::mainloop();
    EXPECT_NEAR(v::ly.real(), 16, 1e-12);
    EXPECT_DOUBLE_EQ(v::lz.real(), 6);
}

TEST_F(Tick, TimedSoundWaitKeepsTheTickRunningAndDropsKeys) {
    // The wait ends when the clock has moved on, and in this test only its sleeps move it; with
    // the fixture's setting it would never end.
    fake.clock->advance_on_sleep = true;
    // The next speed check is due 100 ms into the wait of 300 and the one after that a second
    // later, so exactly one falls inside.
    net::speedhacktimer.set(900);
    fake.events->press(40, 13);
    uint64_t before = net::packets_sent;
    net::play_sound_dlg("sounds\\wait.ogg", 300);
    EXPECT_EQ(fake.events->pending(), 0u);
    EXPECT_EQ(net::packets_sent, before + 1) << "the speed check went out during the wait";
    ASSERT_TRUE(server.wait_received(static_cast<size_t>(net::packets_sent - base_)));
    EXPECT_EQ(server.received().back(), "speedhackcheck");
    int64_t t = fake.clock->now_ms();
    // A wait of zero returns without a sleep, so the clock stands still.
    net::play_sound_dlg("sounds\\wait.ogg", 0);
    EXPECT_EQ(fake.clock->now_ms(), t);
}

// ---- The tick and the shared pool ---------------------------------------------------------------

// What the world's looping sounds ask of the pool, recorded.
struct RecordedSound : map::pool_sound {
    // The file name the sound was started with; name() returns a reference to it, so it has to
    // live as long as the sound.
    std::string file;
    std::vector<double> volumes;
    void change_volume(double volume) override { volumes.push_back(volume); }
    void stop() override {}
    const std::string& name() const override { return file; }
};
// Stands in for the world's sound output: it keeps each started sound and ignores the other calls.
struct RecordingPort : map::sound_port {
    std::vector<std::shared_ptr<RecordedSound>> played;
    void set_behind_pitch_decrease(double) override {}
    void set_filter(double) override {}
    void set_reverb(double, double) override {}
    std::shared_ptr<map::pool_sound> play_3d(const std::string& filename, double, double, double, double, double,
                                             double, const map::play_options&) override {
        // The port and the caller share the sound, so a test can read the volumes set on it later.
        played.push_back(std::make_shared<RecordedSound>());
        played.back()->file = filename;
        return played.back();
    }
    void update_sound_range_3d(map::pool_sound&, double, double, double, double, double, double) override {}
    void update_sound_3d(map::pool_sound&, double, double, double, double) override {}
    void destroy_sound(map::pool_sound&) override {}
    void destroy_all() override {}
    void update_listener_3d(double, double, double, double) override {}
};

// A real pool over encrypted sound files in the program folder, as the game's v.sp and v.msp.
class TickSounds : public Tick {
protected:
    void SetUp() override {
        Tick::SetUp();
        std::filesystem::create_directories(dir.path() / "sounds");
        // Sound names are relative paths, so the working folder must be the one that holds the
        // sounds.
        std::filesystem::current_path(dir.path());
        sound_pool::key = test_support::test_sound_key;
        for (const char* name : {"sounds/infrared_scannerfound.ogg", "sounds/infrared_scannerteamfound.ogg",
                                 "sounds/infrared_scannerfailed.ogg", "sounds/loop.ogg"})
            test_support::write_encrypted_sound(dir.path(), name, audio::writer::tone(500, 0.3));
        pool = std::make_unique<sound_pool::sound_pool>(std::vector<std::string>{});
        // Both pointers lead to one pool, so whatever the tick plays or sets through either can be
        // read in one place.
        v::sp = v::msp = pool.get();
        // The earlier port is kept and put back in TearDown; the world's sounds are global and
        // outlive this test.
        previous_port = map::set_sounds(std::make_unique<RecordingPort>());
        map::clear_regions();
    }
    void TearDown() override {
        // The regions go while the port that started their sounds is still installed. After that,
        // v::sp and v::msp are emptied before the pool they point to is destroyed.
        map::clear_regions();
        map::set_sounds(std::move(previous_port));
        v::sp = v::msp = nullptr;
        pool.reset();
        audio::stop_all();
        sound_pool::key.reset();
        std::filesystem::current_path(old_cwd);
        v::lobby = v::scoping = v::scope_viewing = false;
        v::updown = 0;
        v::infrascanning = false;
        v::current_zone.clear();
        Tick::TearDown();
    }
    // The cast holds only between SetUp and TearDown, while the recording port is the installed
    // one.
    RecordingPort& port() { return static_cast<RecordingPort&>(map::sounds()); }
    // Starts an infrared scan that looks at once.
    void scan() {
        v::infrascanning = true;
        v::infrascanninglist.clear();
        // A step of the scan needs more than 250 ms, so with 300 already run the next pass takes
        // one.
        v::infrascannertimer.set(300);
    }
    std::string last_played() const { return pool->items.empty() ? "" : pool->items.back()->filename; }

    // Read during construction, before SetUp changes the working folder.
    std::filesystem::path old_cwd = std::filesystem::current_path();
    // Keeps cache files inside the test's temporary folder for as long as the fixture lives.
    test_support::ScopedEnv cache{"XDG_CACHE_HOME", (dir.path() / "cache").string()};
    std::unique_ptr<sound_pool::sound_pool> pool;
    std::unique_ptr<map::sound_port> previous_port;
};

TEST_F(TickSounds, ReverbAndMixComeFromTheZoneAtTheLookPointOnEveryPass) {
    map::spawn_reverb_zone(0, 20, 0, 20, -5, 5, /*mix=*/-12, /*reverb=*/300);
    for (bool lobby : {false, true}) {
        v::lobby = lobby;
        // Marks that differ from the zone's values, so a pass that wrote nothing would be noticed.
        pool->reverb = 7;
        pool->mix = 3;
        net::mainloop();
        EXPECT_EQ(pool->reverb, 300) << lobby;
        EXPECT_EQ(pool->mix, -12) << lobby;
        pool->reverb = 7;  // changed between passes: the next pass sets it again
        net::mainloop();
        EXPECT_EQ(pool->reverb, 300) << lobby;
    }
    v::lobby = false;
    // Scoping out of the zone: the look point, not the player, decides.
    v::scoping = v::scope_viewing = true;
    v::facing = 0;
    // From y 10 facing 0, the look point is at y 40, outside the zone that ends at 20, though the
    // player still stands in it. With no zone there, both values go to 0.
    v::scopedistance = 30;
    net::mainloop();
    EXPECT_EQ(pool->reverb, 0);
    EXPECT_EQ(pool->mix, 0);
}

TEST_F(TickSounds, ThePacketLoopSwitchesReverbOffBeforeEachPacket) {
    // Set by the packet's command: reverb and mix are already off when it runs.
    double reverb_seen = 99, mix_seen = 99;
    pool->reverb = 300;
    pool->mix = -12;
    pool->play_stationary("sounds\\loop.ogg", true, true);  // something for "restart" to end
    server.send_now("start_match");
    // The packet may take several rounds to arrive. Each round sets both values again, so those
    // kept at the end come from the call that carried out start_match.
    ASSERT_TRUE(poll_until([&] {
        pool->reverb = 300;
        pool->mix = -12;
        v::start_match = false;
        net::netloop();
        reverb_seen = pool->reverb;
        mix_seen = pool->mix;
        return v::start_match;
    }));
    EXPECT_EQ(reverb_seen, -1);
    EXPECT_EQ(mix_seen, 0);
    // Also when no packet came.
    pool->reverb = 300;
    pool->mix = -12;
    net::netloop();
    EXPECT_EQ(pool->reverb, -1);
    EXPECT_EQ(pool->mix, 0);
}

TEST_F(TickSounds, WhileScopingTheListenerAndTheOwnEmitterAreAtTheLookPoint) {
    player::spawn_player(10, 10, 0, "bob");
    // The box begins at y 14: the player at 10 is outside it, and the look point at 10 + 6 = 16 is
    // inside.
    map::spawn_ambience(0, 40, 14, 30, -5, 5, "amb.ogg", 0);
    map::spawn_demper_zone(0, 40, 14, 30, -5, 5, "amb.ogg", 20);
    auto& amb = *port().played.at(0);
    // The pool places its listener only when it holds an item.
    pool->play_3d("sounds\\loop.ogg", 10, 10, 0, 12, 10, 0, true, false, true);
    v::facing = 0;
    net::mainloop();  // not scoping: the listener is the player
    EXPECT_DOUBLE_EQ(v::listener_y.real(), 10);
    // Drops what was set before scoping, so the last volume must come from the pass at the look
    // point.
    amb.volumes.clear();
    v::scoping = v::scope_viewing = true;
    v::scopedistance = 6;
    net::mainloop();
    EXPECT_NEAR(pool->last_listener_y, 16, 1e-9);
    EXPECT_NEAR(player::find("bob")->y, 16, 1e-9);
    // The muffling pass ran at the look point: inside the ambience's box, under its zone.
    ASSERT_FALSE(amb.volumes.empty());
    EXPECT_EQ(amb.volumes.back(), -20);
    // Every pass, even when nothing changed.
    pool->last_listener_y = 0;
    player::find("bob")->y = 0;
    net::mainloop();
    EXPECT_NEAR(pool->last_listener_y, 16, 1e-9);
    EXPECT_NEAR(player::find("bob")->y, 16, 1e-9);
    // The game's listener stays where the player stood.
    EXPECT_DOUBLE_EQ(v::listener_y.real(), 10);
}

TEST_F(TickSounds, TheListenerIsPlacedAgainOnlyWhenItChanged) {
    // The pool places its listener only when it holds an item.
    pool->play_3d("sounds\\loop.ogg", 10, 10, 0, 12, 10, 0, true, false, true);
    // A stored position that differs from the player's makes the next pass place the listener.
    v::listener_x = -5;
    net::mainloop();
    EXPECT_DOUBLE_EQ(pool->last_listener_x, 10);
    pool->last_listener_x = -1;  // a mark: a new placement would overwrite it
    net::mainloop();
    EXPECT_DOUBLE_EQ(pool->last_listener_x, -1) << "placed again without a change";
    // Position and facing are both compared: turning on the spot places the listener again at the
    // same x.
    v::facing = 90;
    net::mainloop();
    EXPECT_DOUBLE_EQ(pool->last_listener_x, 10) << "a new facing places it again";
    EXPECT_EQ(v::listener_facing, 90);
    pool->last_listener_x = -1;
    v::x = 12;
    net::mainloop();
    EXPECT_DOUBLE_EQ(pool->last_listener_x, 12);
    EXPECT_DOUBLE_EQ(v::listener_x.real(), 12);
}

TEST_F(TickSounds, InfraredScanSoundsForTeamEnemyAndNothing) {
    player::spawn_player(10, 10, 0, "bob");
    player::find("bob")->team = "red";
    player::spawn_player(20, 10, 0, "amy");
    player::find("amy")->team = "red";
    scan();
    net::mainloop();
    EXPECT_EQ(last_played(), "sounds\\infrared_scannerteamfound.ogg");
    EXPECT_FALSE(pool->items.back()->handle->effect) << "no wall between: no filter";
    EXPECT_EQ(pool->filter, 0);

    // An enemy behind a wall: the other sound, through the wall filter, which is then reset.
    player::spawn_player(10, 20, 0, "eve");
    player::find("eve")->team = "blue";
    map::spawn_wall(0, 40, 15, 15, -5, 5, "brick");
    // Only the timer is moved on and scan() is not called: the list keeps amy, so this step goes
    // on to eve. The wall at y 15 lies between her and the player at y 10.
    v::infrascannertimer.set(300);
    net::mainloop();
    EXPECT_EQ(last_played(), "sounds\\infrared_scannerfound.ogg");
    EXPECT_TRUE(pool->items.back()->handle->effect) << "heard through the wall";
    EXPECT_EQ(pool->filter, 0);

    // No team of one's own: everyone is an enemy, even another without a team.
    player::find("bob")->team = "";
    player::find("amy")->team = "";
    player::find("eve")->team = "";
    // scan() empties the list, so amy is reported first again. Her team equals the player's, but
    // both are empty, and that does not make them team mates.
    scan();
    net::mainloop();
    EXPECT_EQ(last_played(), "sounds\\infrared_scannerfound.ogg");

    // Nothing in range at all: the failure sound, once.
    v::players.clear();
    scan();
    const size_t before = pool->items.size();
    net::mainloop();
    EXPECT_FALSE(v::infrascanning);
    ASSERT_EQ(pool->items.size(), before + 1);
    EXPECT_EQ(last_played(), "sounds\\infrared_scannerfailed.ogg");
    // The step would be due again, but the scan has ended, so no second failure sound is added.
    v::infrascannertimer.set(300);
    net::mainloop();
    EXPECT_EQ(pool->items.size(), before + 1);
}

TEST_F(TickSounds, FacingModifierFlagsAndNoZoneTextsInTheLobby) {
    v::facing = 135;
    // The flags follow the keys held at the time of each pass: set while shift is down, cleared on
    // the first pass after its release.
    fake.events->hold(225, widgets::keycode::LSHIFT);
    net::mainloop();
    EXPECT_EQ(pool->facing, 135);
    pool->facing = 0;  // nothing changed for the listener: the tick sets it all the same
    net::mainloop();
    EXPECT_EQ(pool->facing, 135);
    EXPECT_TRUE(v::shift);
    EXPECT_FALSE(v::ctrl);
    fake.events->release_all();
    net::mainloop();
    EXPECT_FALSE(v::shift);

    map::spawn_zone(0, 40, 0, 40, -5, 5, "the square");
    v::lobby = true;
    // With no zone remembered, entering the square counts as a change. The lobby only holds the
    // announcement back: the first pass outside it speaks the name.
    v::current_zone.clear();
    net::mainloop();
    EXPECT_FALSE(fake.speech->said("the square"));
    v::lobby = false;
    net::mainloop();
    EXPECT_TRUE(fake.speech->said("the square"));
}

TEST_F(TickSounds, RestartEndsEverySoundBeforeItDisconnects) {
    std::vector<sound_pool::item_ptr> playing;
    // The test keeps its own pointers, so each sound can still be asked after the restart, whether
    // or not the pool still lists it.
    for (int i = 0; i < 3; ++i) playing.push_back(pool->play_stationary("sounds\\loop.ogg", true, true));
    for (const auto& s : playing) ASSERT_TRUE(pool->sound_is_playing(s));
    net::run_commands({"restart"});
    for (const auto& s : playing) EXPECT_FALSE(s->loaded());
    for (const auto& s : pool->items) EXPECT_FALSE(s->loaded());
    EXPECT_FALSE(net::connected);
    EXPECT_TRUE(v::reconnecting);
}

TEST(FrameClock, AtMostSixHundredPassesASecond) {
    test_support::Scoped<test_support::ManualClock> clock;
    // Scripted input: the display's own wait would rest each pass on the real clock.
    test_support::Scoped<test_support::ScriptedEvents> events;
    net::frame_clock fc;
    int64_t start = clock->now_ms();
    // At 600 passes a second each may take about 1.67 ms, so 600 of them come to about 1000 ms on
    // the manual clock. The lower bound shows that the limit holds, the upper one that it does not
    // wait longer than needed.
    for (int i = 0; i < 600; ++i) fc.tick(600);
    int64_t spent = clock->now_ms() - start;
    EXPECT_GE(spent, 995);
    EXPECT_LE(spent, 1002);
}

}  // namespace
