// The server commands of the table, carried out through net::run_commands: state, players,
// weapons and shooting, movement, player sounds and positioned sounds on a real pool heard
// offline.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../sound_pool/pool_fixture.h"
#include "combat/player.h"
#include "net/commands.h"
#include "net/dispatch.h"
#include "net/literal.h"
#include "net/net.h"
#include "net/packet.h"
#include "net/words.h"
#include "state/fault_log.h"
#include "state/v.h"
#include "world/geometry.h"
#include "world/recording_pool.h"
#include "world/regions.h"

namespace {

using V = std::vector<std::string>;

// The fixture runs server commands against one real sound pool and the global state in v. That
// state outlives a single test, so SetUp puts back what the commands change and TearDown cuts the
// links from the globals to the pool, which dies with the fixture.
class Commands : public pool_test::PoolFixture {
protected:
    void SetUp() override {
        PoolFixture::SetUp();
        v::get();
        map::clear_geometry();
        v::players.clear();
        player::shooting_players.clear();
        // Both pointers name the same pool, so a sound lands in pool.items whichever pointer a
        // command plays through.
        v::sp = v::msp = &pool;
        v::name = "bob";
        v::x = v::y = v::z = 0;
        v::lx = v::ly = v::lz = 0;
        net::trace_path = (dir / "trace.log").string();
        fault_log::reset();  // each test has its own few lines a second
        net::disconnect();
        // These are the resting values that expect_resting compares with. A positioned sound may
        // be played with other steps, but the pool must show these again when the command ends,
        // even when it ends by throwing.
        pool.pan_step = 8.5;
        pool.volume_step = 0.85;
        pool.behind_pitch_decrease = 4;
        pool.filter = 0;
    }
    void TearDown() override {
        // Players hold shared pointers to sounds and v holds raw pointers to the pool. Both are
        // let go here, while the pool member still exists, so no global points to it once the
        // fixture is destroyed.
        v::players.clear();
        player::shooting_players.clear();
        v::sp = v::msp = nullptr;
        map::clear_geometry();
        PoolFixture::TearDown();
    }
    void run(const V& parts) { net::run_commands(parts); }
    // Checks that a command left the pool's shared settings at the values from SetUp. The label
    // tells which case of a table failed.
    void expect_resting(const std::string& where) {
        EXPECT_DOUBLE_EQ(pool.pan_step, 8.5) << where;
        EXPECT_DOUBLE_EQ(pool.volume_step, 0.85) << where;
        EXPECT_DOUBLE_EQ(pool.behind_pitch_decrease, 4) << where;
        EXPECT_DOUBLE_EQ(pool.filter, 0) << where;
    }
    // Gives the file names of a player's sounds in the order they are held, so one comparison
    // covers which layers play, how many and in what order.
    std::vector<std::string> names_of(const std::shared_ptr<player::player>& p) {
        std::vector<std::string> out;
        for (auto& item : p->sounds) out.push_back(item->filename);
        return out;
    }
    // Reads the whole trace file. A file that cannot be opened gives an empty string, so a search
    // for a message in it then fails instead of crashing.
    std::string trace() {
        std::ifstream in(net::trace_path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Members are destroyed in reverse order, so the pool goes first, while the manual clock,
    // fixed random source and clipboard recorder are still in place.
    test_support::Scoped<test_support::ManualClock> clock;
    test_support::Scoped<test_support::FixedRandom> random;
    test_support::Scoped<test_support::ClipboardRecorder> clipboard;
    sound_pool::sound_pool pool{std::vector<std::string>{}};
};

// ---- Local player's state ----

TEST_F(Commands, StateFlagsAndTimers) {
    v::stunned = true;
    // Time moves on before the packet so that an elapsed time of 0 afterwards shows a timer
    // restarted by its command rather than one untouched since SetUp.
    clock->advance_ms(5000);
    run({"start_rapid_fire", "start_sprint", "activate_c4", "stun_reset", "set_filter 9000",
         "disable_infrared_scanner 2500", "holster_take ak47 700", "stun 1200"});
    EXPECT_TRUE(v::rapid_fire);
    EXPECT_EQ(v::rapid_firetimer.elapsed(), 0);
    EXPECT_TRUE(v::sprinting);
    EXPECT_EQ(v::sprint_stage, 0);
    EXPECT_EQ(v::sprinttimer.elapsed(), 0);
    EXPECT_TRUE(v::c4_use);
    EXPECT_EQ(v::standart_filter, 9000);
    EXPECT_FALSE(v::infraredscanner);
    EXPECT_EQ(v::infrared_scanner_time, 2500);
    EXPECT_EQ(v::infrared_scanner_timer.elapsed(), 0);
    EXPECT_EQ(v::holster, "ak47");
    EXPECT_EQ(v::holstertime, 700);
    EXPECT_EQ(v::holstertimer.elapsed(), 0);
    // The stun command stands after stun_reset in the packet, and commands run in order, so the
    // flag ends up set.
    EXPECT_TRUE(v::stunned);
    EXPECT_EQ(v::stuntime, 1200);
    EXPECT_EQ(v::stuntimer.elapsed(), 0);
}

// A word that is no number fails its command where it stands: what came before stays done, and
// the rest of the packet is lost.
TEST_F(Commands, PartialStateWhenANumberFails) {
    struct Case {
        std::string command;
        std::function<void()> check;
    };
    clock->advance_ms(100);
    // A command stores its values while it reads its words, so the checks depend on the order of
    // those writes. "go 10.5 x 3" stores x = 10.5, fails on the second word and leaves y at 0.
    // "set_facing 90.5 0" stores nothing because a facing must be whole, and "inf" is refused as a
    // coordinate. Skill data that is cut short or is a list leaves the old data, here empty.
    const Case cases[] = {
        {"stun soon",
         [] {
             EXPECT_TRUE(v::stunned);
             EXPECT_EQ(v::stuntime, 0);
         }},
        {"disable_infrared_scanner long",
         [] {
             EXPECT_FALSE(v::infraredscanner);
             EXPECT_EQ(v::infrared_scanner_time, 0);
             EXPECT_EQ(v::infrared_scanner_timer.elapsed(), 0);
         }},
        {"holster_take MP7 later",
         [] {
             EXPECT_EQ(v::holster, "MP7");
             EXPECT_EQ(v::holstertime, 0);
         }},
        {"start_scoping far",
         [] {
             EXPECT_TRUE(v::scoping);
             EXPECT_TRUE(v::scope_viewing);
             EXPECT_EQ(v::max_scopedistance, 0);
         }},
        {"set_facing 90 up",
         [] {
             EXPECT_EQ(v::facing, 90);
             EXPECT_EQ(v::updown, 0);
         }},
        {"set_facing 90.5 0", [] { EXPECT_EQ(v::facing, 0); }},
        {"go 10.5 x 3",
         [] {
             EXPECT_DOUBLE_EQ(v::x, 10.5);
             EXPECT_EQ(v::y, value::Number(0));
         }},
        {"go 1 inf 3", [] { EXPECT_DOUBLE_EQ(v::x, 1); }},
        {"set_filter loud", [] { EXPECT_EQ(v::standart_filter, 15000); }},
        {"set_skill_data {'sprint': ", [] { EXPECT_EQ(v::skill_data.size(), 0u); }},
        {"set_skill_data [1, 2]", [] { EXPECT_EQ(v::skill_data.size(), 0u); }},
    };
    for (const auto& c : cases) {
        // The state goes back to its starting values before each case. Without this the facing of
        // 90 left by one case would still be there when the next expects 0. The pool pointers are
        // set again after it.
        v::get();
        v::sp = v::msp = &pool;
        clock->advance_ms(100);
        // The exception leaves run_commands, so the start_game that follows in the same packet is
        // not reached.
        EXPECT_ANY_THROW(run({c.command, "start_game"})) << c.command;
        c.check();
        EXPECT_FALSE(v::start_game) << c.command << ": the rest of the packet is lost";
    }
}

// "20" and "3" look whole on the wire but are stored as reals, while facing and updown are
// compared as whole numbers.
TEST_F(Commands, MovementAndFacing) {
    run({"go 10.5 20 3", "set_facing 270 -1"});
    EXPECT_DOUBLE_EQ(v::x, 10.5);
    EXPECT_FALSE(v::y.is_whole()) << "positions from the server are reals";
    EXPECT_DOUBLE_EQ(v::y, 20);
    EXPECT_FALSE(v::z.is_whole());
    EXPECT_EQ(v::facing, 270);
    EXPECT_EQ(v::updown, -1);
}

// A "go" sets the muffling of the map's sources for the new position at once, without waiting
// for the next pass of the tick.
TEST_F(Commands, GoSetsTheMufflingForTheNewPositionAtOnce) {
    // The recording pool has to be in place before the source is spawned, because the test reads
    // the source's volume changes from its first item.
    world_test::ScopedRecordingPool world_sounds;
    map::clear_regions();
    v::x = v::y = v::z = 0;
    // The source has a volume of -5 and the zone lowers it by 20, so inside the zone the expected
    // level is -5 - 20 = -25.
    map::spawn_src(0, 10, 0, 10, 0, 3, "birds1.ogg", -5);
    map::spawn_demper_zone(20, 30, 0, 10, 0, 3, "birds1.ogg", 20);
    ASSERT_EQ(map::srcs.size(), 1u);
    EXPECT_EQ(map::srcs[0]->last_volume, -5) << "outside the zone";
    struct Step {
        const char* command;
        int64_t level;
    };
    // The steps probe the zone's edges, x 20 to 30, y 0 to 10 and z 0 to 3. The corner 20 0 0 and
    // the top z = 3 count as inside. 30.6 is outside, so a position must not be cut down to 30
    // before the test.
    for (const Step& s : {Step{"go 25 5 1", -25}, Step{"go 24.6 9.5 3", -25}, Step{"go 5 5 1", -5},
                          Step{"go 20 0 0", -25}, Step{"go 30.6 5 1", -5}}) {
        run({s.command});
        EXPECT_EQ(map::srcs[0]->last_volume, s.level) << s.command;
        ASSERT_FALSE(world_sounds->items[0]->volumes.empty());
        EXPECT_EQ(world_sounds->items[0]->volumes.back(), s.level) << s.command << ": the stream too";
    }
    // The fixture clears the geometry but does not call this itself, so the test removes its
    // source and zone, and does so while the recording pool still exists.
    map::clear_regions();
}

// The second command leaves only its own key, so the data is not merged. The key "rapid fire"
// holds a space, which shows that the text after the command name is taken whole, not split into
// words.
TEST_F(Commands, SkillDataIsReplacedWhole) {
    run({"set_skill_data {'sprint': {'active': True, 'level': 2}}"});
    run({"set_skill_data {'rapid fire': {'active': False, 'level': 1}}"});
    ASSERT_EQ(v::skill_data.size(), 1u);
    EXPECT_NE(v::skill_data.find(value::Value("rapid fire")), nullptr);
}

TEST_F(Commands, NameListsKeepEveryLine) {
    run({"set_objlist crate\nbarrel\n", "set_itemlist medkit"});
    // The text is split at each newline and the piece after the last one is kept, so
    // "crate\nbarrel\n" gives three entries, the last empty.
    EXPECT_EQ(v::objlist, (V{"crate", "barrel", ""}));
    EXPECT_EQ(v::itemlist, (V{"medkit"}));
    // A list beyond what a server may hand over is refused whole.
    std::string many = "set_itemlist a";
    // One "a" and 10000 times "b" make 10001 entries. The refusal does not throw: the earlier list
    // stays and the next command of the packet still runs.
    for (int i = 0; i < 10000; ++i) many += "\nb";
    run({many, "start_match"});
    EXPECT_EQ(v::itemlist, (V{"medkit"}));
    EXPECT_TRUE(v::start_match);
}

// ---- Buffers ----

TEST_F(Commands, BufferItemsAndTheirBound) {
    run({"add_buffer_item chats hello there", "add_buffer_item misc"});
    // Returns a pointer into v::buffers, or null for an unknown name. The tests use it at once and
    // look it up again after a later run, which may have added buffers.
    auto find = [](const std::string& name) -> buffer::buffer* {
        for (auto& b : v::buffers)
            if (b.name == name) return &b;
        return nullptr;
    };
    EXPECT_EQ(find("chats")->items, (std::deque<std::string>{"hello there"}));
    EXPECT_EQ(find("misc")->items, (std::deque<std::string>{"add_buffer_item misc"}))
        << "nothing follows the name: the whole text";
    // An item is also entered in the "all" buffer, so the two commands, sent to different buffers,
    // give two items there.
    EXPECT_EQ(find("all")->items.size(), 2u);

    // A message that repeats the leading words loses them there too.
    run({"add_buffer_item chats I said add_buffer_item chats twice"});
    EXPECT_EQ(find("chats")->items.back(), "I said twice");

    // Each round uses a new name and so adds one buffer, until 64 exist. The loop ends only
    // because an unknown name creates a buffer.
    for (int i = 0; static_cast<int>(v::buffers.size()) < 64; ++i) run({"add_buffer_item extra" + std::to_string(i) + " x"});
    // With 64 buffers present a new name is dropped, with a line in the trace, while a known
    // buffer still takes items and the packet goes on.
    run({"add_buffer_item one_too_many hi", "add_buffer_item chats still", "start_match"});
    EXPECT_EQ(v::buffers.size(), 64u);
    EXPECT_EQ(find("one_too_many"), nullptr);
    EXPECT_EQ(find("chats")->items.back(), "still");
    EXPECT_TRUE(v::start_match);
    EXPECT_NE(trace().find("buffer"), std::string::npos);
}

TEST_F(Commands, BufferSoundPlaysForEachUnmutedMatch) {
    // The file must exist, or the counts below would stay the same for want of a sound and not
    // because of the mute or death.
    tone("sounds/ding.ogg", 900, 0.1);
    auto played = [&] { return pool.items.size(); };
    size_t before = played();
    run({"buffer_sound chats ding.ogg"});
    ASSERT_EQ(played(), before + 1);
    EXPECT_TRUE(pool.items.back()->stationary);
    v::buffers[1].muted = true;  // "chats"
    // One command names a muted buffer and the other a buffer that does not exist; neither adds a
    // sound to the pool.
    run({"buffer_sound chats ding.ogg", "buffer_sound nobody ding.ogg"});
    EXPECT_EQ(played(), before + 1);
    // The mute is lifted before death is set, so death alone must account for the silence that
    // follows.
    v::buffers[1].muted = false;
    v::death = true;
    run({"buffer_sound chats ding.ogg", "start_match"});
    EXPECT_EQ(played(), before + 1);
    EXPECT_TRUE(v::start_match);
}

// ---- Players ----

TEST_F(Commands, PlayerListTeamsSpawnAndRemove) {
    // The third spawn lacks a name and the last team names an unknown player. Both are passed over
    // without an exception, which leaves two players.
    run({"spawn_player 1 2 3 eve", "spawn_player 4 5 6 amy", "spawn_player 7 8 9", "set_team eve red",
         "set_team nobody blue"});
    ASSERT_EQ(v::players.size(), 2u);
    EXPECT_EQ(player::find("eve")->team, "red");
    EXPECT_DOUBLE_EQ(player::find("amy")->z, 6);

    // The check keeps players whose names are in the newline-separated list and drops the others.
    // "zed" is in the list but not known, and is not created.
    run({"players_check amy\nzed", "remove_player nobody"});
    EXPECT_EQ(player::find("eve"), nullptr);
    ASSERT_NE(player::find("amy"), nullptr);
    run({"remove_player amy"});
    EXPECT_TRUE(v::players.empty());

    run({"spawn_player 1 2 3 eve", "players_check nobody"});
    EXPECT_TRUE(v::players.empty()) << "no known name empties the list";

    // Thousands of players and a check naming every other one: the named stay, in their order.
    std::vector<std::string> spawns;
    std::string listed;
    for (int i = 0; i < 5000; ++i) {
        spawns.push_back("spawn_player 0 0 0 p" + std::to_string(i));
        // Only odd numbers are listed, p1 to p4999, which is half of the 5000 players.
        if (i % 2) listed += "p" + std::to_string(i) + "\n";
    }
    run(spawns);
    ASSERT_EQ(v::players.size(), 5000u);
    run({"players_check " + listed});
    ASSERT_EQ(v::players.size(), 2500u);
    EXPECT_EQ(v::players.begin()->first, "p1");
    EXPECT_EQ(player::find("p4998"), nullptr);
    EXPECT_NE(player::find("p4999"), nullptr);
}

// A record the server drops takes its looping sounds with it.
TEST_F(Commands, DroppedRecordsStopTheirLoops) {
    tone("sounds/loop.ogg", 500, 2.0);
    // There are three ways to lose a record: removal by name, a check that does not list the
    // player, and a spawn under a name already in use, which replaces the old record.
    struct Case {
        std::string drop;
    } cases[] = {{"remove_player eve"}, {"players_check amy"}, {"spawn_player 1 1 0 eve"}};
    for (const auto& c : cases) {
        v::players.clear();
        run({"spawn_player 5 0 0 eve", "spawn_player 6 0 0 amy", "player_sound eve sounds\\loop.ogg 1"});
        // The test keeps its own shared pointers to the record and the loop, so both objects
        // outlive the drop. The loop must therefore be stopped and unloaded explicitly; releasing
        // the record's reference would not be enough.
        auto eve = player::find("eve");
        ASSERT_EQ(eve->sounds.size(), 1u) << c.drop;
        auto loop = eve->sounds[0];
        ASSERT_TRUE(pool.sound_is_playing(loop)) << c.drop;
        run({c.drop});
        EXPECT_FALSE(pool.sound_is_playing(loop)) << c.drop;
        EXPECT_FALSE(loop->loaded()) << c.drop << ": its stream goes back";
    }
}

// Loops without end on one emitter, stopped, and then an ordinary sound beside the player: it
// plays, and every stream of the loops went back to the engine.
TEST_F(Commands, AServerCannotSilenceTheGame) {
    tone("sounds/loop.ogg", 500, 2.0);
    tone("sounds/ding.ogg", 1200, 0.5);
    // The count is taken before the flood, so the later checks hold whatever number of streams the
    // engine has.
    const int left = audio::streams_left();
    V flood = {"spawn_player 3 0 0 eve"};
    for (int i = 0; i < 5000; ++i) flood.push_back("player_sound eve sounds\\loop.ogg 1");
    run(flood);
    auto eve = player::find("eve");
    // Of 5000 requested loops only max_looping_sounds are held, and each of those takes one
    // stream. Without this bound the flood could use up the streams that other sounds need.
    EXPECT_EQ(eve->sounds.size(), player::player::max_looping_sounds);
    EXPECT_EQ(audio::streams_left(), left - int(player::player::max_looping_sounds));
    run({"stop_player_sound eve sounds\\loop.ogg"});
    // One stop command with the file's text ends every loop of that file on the player, not just
    // the first.
    EXPECT_TRUE(eve->sounds.empty());
    EXPECT_EQ(audio::streams_left(), left);
    pool.clean_unused();
    run({"play_sound ding.ogg 1 1 0 0"});
    ASSERT_FALSE(pool.items.empty());
    const auto ding = pool.items.back();
    // The literal stands for two backslashes: play_sound puts them between the folder and the
    // name.
    EXPECT_EQ(ding->filename, "sounds\\\\ding.ogg");
    EXPECT_TRUE(pool.sound_is_playing(ding));
    // Rendering the mix offline and measuring its level shows that the sound reaches the output,
    // which the playing flag alone would not prove.
    const auto heard = audio::render(4096);
    EXPECT_GT(test_support::rms(heard, 0, 0, 4096), 0.01) << "the sound is heard";
}

TEST_F(Commands, LobbyDyingAndDeathIgnoreTheirRowsAndTheNextRuns) {
    tone("sounds/step.ogg", 800, 0.1);
    tone("sounds/boom.ogg", 300, 0.1);
    // Pairs a state flag with a command it should suppress. The changed function looks for the
    // effect the command would have had.
    struct Case {
        bool* flag;
        std::string command;
        std::function<bool()> changed;
    };
    const Case cases[] = {
        {&v::lobby, "spawn_player 1 2 3 zed", [] { return player::find("zed") != nullptr; }},
        {&v::death, "buffer_sound chats step.ogg", [&] { return pool.items.size() != 0; }},
        {&v::dieing, "player_sound eve sounds\\step.ogg 0", [] { return !player::find("eve")->sounds.empty(); }},
        {&v::death, "player_sound eve sounds\\step.ogg 0", [] { return !player::find("eve")->sounds.empty(); }},
        {&v::dieing, "play_sound boom.ogg 1 0 0 0", [&] { return pool.items.size() != 0; }},
        {&v::death, "play_sound boom.ogg 1 0 0 1", [&] { return pool.items.size() != 0; }},
        {&v::pinging, "pong", [&] { return pool.items.size() != 0; }},
    };
    for (const auto& c : cases) {
        v::lobby = v::dieing = v::death = false;
        // Pinging starts true, and the line below that writes the case's flag stores true for
        // lobby, dieing and death but false for pinging. The pong case thus runs with no ping
        // outstanding, since it is the missing ping that makes pong do nothing.
        v::pinging = true;
        v::players.clear();
        pool.destroy_all();
        pool.items.clear();
        // The player is spawned directly and before the flag is set, so the commands for eve have
        // a record to act on.
        player::spawn_player(3, 0, 0, "eve");
        *c.flag = c.flag != &v::pinging;
        v::start_match = false;
        pool.pan_step = 1;  // a sentinel the ignored command must leave alone
        // The start_match at the end shows that an ignored command is skipped on its own and does
        // not end the packet.
        run({c.command, "start_match"});
        EXPECT_FALSE(c.changed()) << c.command;
        EXPECT_DOUBLE_EQ(pool.pan_step, 1) << c.command;
        EXPECT_TRUE(v::start_match) << c.command;
    }
}

// ---- Weapons and shooting ----

TEST_F(Commands, WeaponInHandAndScope) {
    v::scoping = v::scope_viewing = true;
    v::scopedistance = 12;
    clock->advance_ms(300);
    // A change of weapon leaves the scope and restarts the fire timer. The 300 ms that passed
    // before make that restart visible as 0.
    run({"set_weapon dsr50"});
    EXPECT_FALSE(v::scoping);
    EXPECT_FALSE(v::scope_viewing);
    EXPECT_EQ(v::scopedistance, 0);
    EXPECT_EQ(v::current_weapon, "dsr50");
    EXPECT_EQ(v::firetimer.elapsed(), 0);
    run({"start_scoping 40"});
    EXPECT_TRUE(v::scoping && v::scope_viewing);
    EXPECT_EQ(v::max_scopedistance, 40);
    EXPECT_EQ(v::scopedistance, 0);

    // For the silencer the player is looked up before the value is read, so "nobody x" passes
    // quietly, while "eve yes" below throws.
    run({"spawn_player 1 0 0 eve", "set_player_weapon eve MP7", "set_players_silencer eve 1",
         "set_player_weapon nobody MP7", "set_players_silencer nobody x"});
    auto eve = player::find("eve");
    EXPECT_EQ(eve->weapon, "MP7");
    EXPECT_TRUE(eve->silenced);
    // Only 1 turns the silencer on. Another number, such as 2, turns it off without failing.
    run({"set_players_silencer eve 2"});
    EXPECT_FALSE(eve->silenced);
    EXPECT_ANY_THROW(run({"set_players_silencer eve yes"}));
}

// A single shot of a weapon that is not automatic: which layers reach the emitter by weapon,
// distance from the local player and silencer.
TEST_F(Commands, SetShootingSingleShots) {
    // Tones are made for the near and distant layers of both weapons, plain and silenced, so an
    // absent layer in the results is a choice of the command and not a missing file.
    for (const char* w : {"beretta92A1", "ruger_security_6_revolver"})
        for (const char* what : {"fire2.ogg", "dist.ogg", "supressedfire2.ogg", "supresseddist.ogg"})
            tone(std::string("sounds/") + w + what, 700, 0.05);
    struct Case {
        std::string weapon;
        double distance;
        bool silenced;
        V heard;
    };
    const std::string b = "sounds\\\\beretta92A1", r = "sounds\\\\ruger_security_6_revolver";
    // The beretta plays both layers up to and including 150 and nothing at 160. The revolver plays
    // one plain layer, the near one up to 50 and the distant one beyond it, but both layers when
    // silenced.
    const Case cases[] = {
        {"beretta92A1", 30, false, {b + "fire2.ogg", b + "dist.ogg"}},
        {"beretta92A1", 160, false, {}},
        {"beretta92A1", 150, false, {b + "fire2.ogg", b + "dist.ogg"}},
        {"beretta92A1", 30, true, {b + "supressedfire2.ogg", b + "supresseddist.ogg"}},
        {"ruger_security_6_revolver", 45, false, {r + "fire2.ogg"}},
        {"ruger_security_6_revolver", 50, false, {r + "fire2.ogg"}},  // at 50 still the near shot
        {"ruger_security_6_revolver", 50.5, false, {r + "dist.ogg"}},
        {"ruger_security_6_revolver", 60, false, {r + "dist.ogg"}},
        {"ruger_security_6_revolver", 60, true, {r + "supressedfire2.ogg", r + "supresseddist.ogg"}},
    };
    for (const auto& c : cases) {
        v::players.clear();
        player::shooting_players.clear();
        // The local player stands away from the listener: the distance is the player's own.
        v::x = 100;
        // v::lx is put on eve's own position and v::x stays at 100. For the case at 160, a
        // distance taken from v::lx would be 0 and the shot would be heard; taken from v::x it is
        // 160 and nothing plays.
        v::lx = 100 + c.distance;
        player::spawn_player(100 + c.distance, 0, 0, "eve");
        auto eve = player::find("eve");
        eve->weapon = c.weapon;
        eve->silenced = c.silenced;
        clock->advance_ms(50);
        // The next random draw is fixed at 2, which selects the fire2 files, the only numbered
        // ones made above.
        random->push_int(2);
        run({"set_shooting eve 1"});
        const std::string label = c.weapon + " at " + std::to_string(c.distance) + (c.silenced ? " silenced" : "");
        EXPECT_EQ(names_of(eve), c.heard) << label;
        EXPECT_EQ(eve->shooting, 1) << label;
        EXPECT_EQ(player::shooting_players, (std::vector<std::shared_ptr<player::player>>{eve})) << label;
        if (!c.heard.empty()) {
            EXPECT_EQ(eve->firetimer.elapsed(), 0) << label;
        }
        expect_resting(label);
    }
}

TEST_F(Commands, SetShootingAutomaticArmsTheTail) {
    run({"spawn_player 5 0 0 eve", "set_player_weapon eve MP7"});
    auto eve = player::find("eve");
    // A start arms the tail only if the player is not empty, and then clears the empty flag. This
    // first start finds the flag set, so it arms no tail but prepares the next start to do so.
    run({"set_shooting eve 1"});
    EXPECT_TRUE(eve->sounds.empty()) << "the tick plays automatic fire";
    EXPECT_FALSE(eve->tailing) << "a newly known player starts empty: no tail at the first start";
    EXPECT_FALSE(eve->empty);
    ASSERT_EQ(player::shooting_players.size(), 1u);

    run({"set_shooting eve 0", "start_match"});
    EXPECT_EQ(eve->shooting, 0);
    EXPECT_EQ(player::shooting_players.size(), 1u) << "a stopped player stays listed";
    EXPECT_TRUE(v::start_match);

    run({"set_shooting eve 1"});
    EXPECT_TRUE(eve->tailing);
    EXPECT_EQ(player::shooting_players.size(), 1u) << "listed once";

    // The tail flag is put back by hand so that the next check shows what this start does and not
    // what the last one left.
    eve->tailing = false;
    // The third word sets the empty flag before the tail is decided, so no tail is armed. The
    // start then clears the flag, which is why it reads false afterwards.
    run({"set_shooting eve 1 1"});
    EXPECT_FALSE(eve->tailing) << "a start that marks the weapon empty arms no tail";
    EXPECT_FALSE(eve->empty);

    eve->tailing = false;
    run({"set_shooting eve 1 x"});
    EXPECT_TRUE(eve->tailing) << "a third word that is no number is ignored";

    // The state word of an unknown player is not read, so "nobody x" is harmless; for a known
    // player the same word throws.
    run({"set_shooting nobody 1", "set_shooting nobody x"});
    EXPECT_ANY_THROW(run({"set_shooting eve x"}));
}

// A stop of a player who is listed ends the command before its empty flag is read: "empty"
// stays as it was. A player not yet listed reads it.
TEST_F(Commands, SetShootingStopsLeaveTheEmptyFlagOfAListedPlayer) {
    struct Case {
        const char* what;
        bool listed, empty_before;
        std::string command;
        bool empty_after;
    };
    // In the first case the player is listed and not empty, and "0 1" leaves the flag false
    // although the third word is 1. In the last case the same command reaches a player not yet
    // listed and sets the flag, but does not list the player.
    const Case cases[] = {
        {"listed, stop marked empty", true, false, "set_shooting eve 0 1", false},
        {"listed, stop marked not empty", true, true, "set_shooting eve 0 0", true},
        {"listed, stop with a word that is no number", true, false, "set_shooting eve 0 x", false},
        {"not listed, stop marked empty", false, false, "set_shooting eve 0 1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        v::players.clear();
        player::shooting_players.clear();
        run({"spawn_player 5 0 0 eve", "set_player_weapon eve MP7"});
        auto eve = player::find("eve");
        if (c.listed) run({"set_shooting eve 1"});
        ASSERT_EQ(player::shooting_players.size(), c.listed ? 1u : 0u);
        // The flag is set after the start above, because a start clears it.
        eve->empty = c.empty_before;
        eve->tailing = false;
        run({c.command});
        EXPECT_EQ(eve->shooting, 0);
        EXPECT_EQ(eve->empty, c.empty_after);
        EXPECT_FALSE(eve->tailing);
        EXPECT_EQ(player::shooting_players.size(), c.listed ? 1u : 0u);
    }
}

TEST_F(Commands, SetShootingWhileDyingUpdatesButSoundsNothing) {
    // Both files exist, so the empty sound list below comes from the dying or dead state.
    tone("sounds/beretta92A1fire2.ogg", 700, 0.05);
    tone("sounds/beretta92A1dist.ogg", 700, 0.05);
    for (bool* flag : {&v::dieing, &v::death}) {
        v::dieing = v::death = false;
        v::players.clear();
        player::shooting_players.clear();
        run({"spawn_player 5 0 0 eve", "set_player_weapon eve beretta92A1"});
        *flag = true;
        run({"set_shooting eve 1"});
        auto eve = player::find("eve");
        EXPECT_TRUE(eve->sounds.empty());
        EXPECT_EQ(eve->shooting, 1);
        EXPECT_EQ(player::shooting_players.size(), 1u);
    }
}

// ---- Player sounds ----

TEST_F(Commands, LoopingPlayerSoundFollowsMovePlayer) {
    tone("sounds/loop.ogg", 500, 2.0);
    tone("sounds/step.ogg", 800, 0.1);
    run({"spawn_player 10 0 0 eve", "player_sound eve sounds\\loop.ogg 1", "player_sound eve sounds\\step.ogg 2"});
    auto eve = player::find("eve");
    ASSERT_EQ(eve->sounds.size(), 2u);
    auto loop = eve->sounds[0];
    EXPECT_TRUE(loop->looping);
    EXPECT_FALSE(eve->sounds[1]->looping) << "flag 2 is not looping";

    // The fourth word after the name is ignored. The move carries the looping sound along with the
    // player's own position.
    run({"move_player eve 4 1 0 extra"});
    EXPECT_DOUBLE_EQ(eve->x, 4);
    EXPECT_DOUBLE_EQ(loop->x, 4);
    EXPECT_DOUBLE_EQ(loop->y, 1);
    run({"move_player eve 7 7", "move_player nobody x y z"});
    EXPECT_DOUBLE_EQ(loop->x, 4) << "too few words, or an unknown name, moves nothing";
    // Half a second is longer than the 0.1 s step, so the next move meets a finished sound in the
    // player's list beside the loop.
    play_out(0.5);
    run({"move_player eve -3 2 0"});
    EXPECT_DOUBLE_EQ(loop->x, -3);
    EXPECT_TRUE(pool.sound_is_playing(loop));

    run({"stop_player_sound eve sounds/loop.ogg"});
    EXPECT_TRUE(pool.sound_is_playing(loop)) << "only the identical file text stops it";
    run({"stop_player_sound eve sounds\\loop.ogg"});
    EXPECT_FALSE(pool.sound_is_playing(loop));

    // The flag is read before the player is looked up.
    EXPECT_ANY_THROW(run({"player_sound nobody sounds\\step.ogg yes"}));
}

// A player who keeps making sounds without moving holds only the ones still playing.
TEST_F(Commands, PlayerSoundsOfAStandingPlayerDoNotPileUp) {
    tone("sounds/step.ogg", 800, 0.02);
    tone("sounds/loop.ogg", 500, 2.0);
    run({"spawn_player 3 0 0 eve", "player_sound eve sounds\\loop.ogg 1"});
    auto eve = player::find("eve");
    // Each step lasts 0.02 s and 0.05 s are played out, so it has ended before the next begins.
    // Finished sounds are dropped when a new one is added, so the last step is still held after
    // the loop: one loop and one step, not fifty.
    for (int i = 0; i < 50; ++i) {
        run({"player_sound eve sounds\\step.ogg 0"});
        play_out(0.05);
    }
    ASSERT_EQ(eve->sounds.size(), 2u) << "the loop and the step just started";
    EXPECT_TRUE(eve->sounds[0]->looping);
}

// ---- Positioned sounds ----

TEST_F(Commands, DistantVariants) {
    // A name counts as distant if it contains "dist.ogg", or "dist" and ".ogg" with exactly one
    // character between them. Text may follow, as in "gundist.ogg.old", but "dist12.ogg" has two
    // characters between and fails.
    EXPECT_TRUE(net::commands::is_distant_variant("gundist.ogg"));
    EXPECT_TRUE(net::commands::is_distant_variant("gundist.ogg.old"));
    EXPECT_TRUE(net::commands::is_distant_variant("gundist3.ogg"));
    EXPECT_TRUE(net::commands::is_distant_variant("gundist\xc3\xa9.ogg")) << "one character, two bytes";
    EXPECT_FALSE(net::commands::is_distant_variant("gundist12.ogg"));
    EXPECT_FALSE(net::commands::is_distant_variant("gun.ogg"));
    EXPECT_FALSE(net::commands::is_distant_variant("dist"));
    EXPECT_FALSE(net::commands::is_distant_variant("x.ogg"));
}

TEST_F(Commands, PlaySoundRangeDistantRuleAndLobby) {
    for (const char* n : {"sounds/boom.ogg", "sounds/gundist.ogg", "sounds/gundist3.ogg", "sounds/gundist12.ogg"})
        tone(n, 400, 0.05);
    struct Case {
        std::string name;
        double distance;
        bool lobby;
        bool plays;
        double pan_step, volume_step;
    };
    // Ordinary sounds reach 40 and distant variants 150, both limits included. Distant ones also
    // use flatter steps, 1.7 and 0.1 instead of 8.5 and 0.85. "gundist12.ogg" is ordinary, so it
    // is silent at 120 and plays at 40. The zeros in silent rows are not read.
    const Case cases[] = {
        {"gundist.ogg", 120, false, true, 1.7, 0.1},  {"gundist.ogg", 151, false, false, 0, 0},
        {"gundist3.ogg", 150, false, true, 1.7, 0.1}, {"gundist12.ogg", 120, false, false, 0, 0},
        {"gundist12.ogg", 40, false, true, 8.5, 0.85}, {"boom.ogg", 40, false, true, 8.5, 0.85},
        {"boom.ogg", 40.5, false, false, 0, 0},       {"boom.ogg", 10, true, false, 0, 0},
    };
    for (const auto& c : cases) {
        const std::string label = c.name + " at " + std::to_string(c.distance) + (c.lobby ? " in the lobby" : "");
        v::lobby = c.lobby;
        pool.destroy_all();
        pool.items.clear();
        // Here the distance is measured from v::lx. With v::x still 0, a sound at 50 + 40 = 90
        // would be out of reach if v::x were used.
        v::lx = 50;
        run({"play_sound " + c.name + " " + std::to_string(50 + c.distance) + " 0 0 0"});
        ASSERT_EQ(pool.items.size(), c.plays ? 1u : 0u) << label;
        if (c.plays) {
            auto item = pool.items[0];
            EXPECT_EQ(item->filename, "sounds\\\\" + c.name) << label;
            EXPECT_DOUBLE_EQ(item->pan_step, c.pan_step) << label;
            EXPECT_DOUBLE_EQ(item->volume_step, c.volume_step) << label;
            // The sound gets 0 while the pool rests at 4, so the command changes the pool's value
            // for this one sound and puts it back.
            EXPECT_DOUBLE_EQ(item->behind_pitch_decrease, 0) << label;
            EXPECT_FALSE(item->persistent) << label;
            EXPECT_FALSE(item->stationary) << label;
        }
        expect_resting(label);
    }
}

TEST_F(Commands, PlaySoundStationaryWallsReverbAndFailure) {
    tone("sounds/boom.ogg", 400, 0.05);
    // Stationary: whatever the distance, also in the lobby.
    v::lobby = true;
    run({"play_sound boom.ogg 900 900 0 1"});
    ASSERT_EQ(pool.items.size(), 1u);
    EXPECT_TRUE(pool.items[0]->stationary);
    EXPECT_FALSE(pool.items[0]->persistent);
    expect_resting("stationary");
    v::lobby = false;

    // A wall between: the cut is the sound's; the zone's reverb stays after the command.
    map::spawn_wall(5, 5, -10, 10, -10, 10, "brick", 0, 5000);
    // The zone covers the sound at x = 10. Its values -12 and 1500 are expected in pool.mix and
    // pool.reverb below.
    map::spawn_reverb_zone(0, 20, -5, 5, -5, 5, -12, 1500);
    pool.items.clear();
    run({"play_sound boom.ogg 10 0 0 0"});
    ASSERT_EQ(pool.items.size(), 1u);
    // Confirms that the wall really lies on the walk from the sound to the listener, so the effect
    // checked next has a cause.
    EXPECT_GT(map::calculate_walls(10, 0, 0, 0, 0, 0), 0);
    EXPECT_TRUE(pool.items[0]->handle->effect.has_value()) << "the wall cut is on the sound";
    EXPECT_DOUBLE_EQ(pool.reverb, 1500);
    EXPECT_DOUBLE_EQ(pool.mix, -12);
    expect_resting("walled");

    // A coordinate that is no number fails the command; the pool is back at rest all the same.
    EXPECT_ANY_THROW(run({"play_sound boom.ogg 1 x 0 0", "start_game"}));
    // The stationary flag must be a number too, and "nan" is refused as a coordinate just as a
    // plain word is.
    EXPECT_ANY_THROW(run({"play_sound boom.ogg 1 0 0 stereo"}));
    EXPECT_ANY_THROW(run({"play_sound boom.ogg nan 0 0 0"}));
    expect_resting("failed");
    EXPECT_FALSE(v::start_game);
}

// The wall cut is that of the walk from the sound to the listener, which is not the walk back
// (each coordinate steps toward its end on its own, so the two paths differ off the diagonal),
// and the reverb is that of the zone at the sound, not of the one at the listener.
TEST_F(Commands, PlaySoundWalksFromTheSoundToTheListenerAndTakesTheReverbAtTheSound) {
    tone("sounds/boom.ogg", 400, 0.05);
    struct Case {
        const char* where;
        double wall_minx, wall_maxx;  // a wall over y 1..2
        bool cut;
    };
    // From the sound at (10, 3), y falls to 0 while x goes from 10 to 7, so this walk crosses x 8
    // to 9 at y 1 to 2 and passes x 1 to 2 along y = 0. From the listener, y rises first, so that
    // walk meets the wall at x 1 to 2 instead.
    const Case cases[] = {
        {"a wall only the walk from the sound meets", 8, 9, true},
        {"a wall only the walk from the listener meets", 1, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        map::clear_geometry();
        map::clear_regions();
        map::spawn_wall(c.wall_minx, c.wall_maxx, 1, 2, -10, 10, "brick", 0, 5000);
        map::spawn_reverb_zone(8, 12, 2, 4, -5, 5, -12, 1500);  // at the sound
        map::spawn_reverb_zone(-2, 2, -2, 2, -5, 5, -30, 300);  // at the listener
        const int64_t from_sound = map::calculate_walls(10, 3, 0, 0, 0, 0);
        const int64_t from_listener = map::calculate_walls(0, 0, 0, 10, 3, 0);
        // These checks make sure the geometry separates the two directions before the command is
        // judged by it.
        ASSERT_EQ(from_sound > 0, c.cut) << "the walks differ here";
        ASSERT_EQ(from_listener > 0, !c.cut);
        v::lx = v::ly = v::lz = 0;
        pool.destroy_all();
        pool.items.clear();
        run({"play_sound boom.ogg 10 3 0 0"});
        ASSERT_EQ(pool.items.size(), 1u);
        const auto& effect = pool.items[0]->handle->effect;
        ASSERT_EQ(effect.has_value(), c.cut);
        if (c.cut) {
            // The value from the wall walk is used directly as the centre of the sound's filter,
            // so it also tells which direction was walked.
            EXPECT_FLOAT_EQ(effect->eq_parameters().center, float(from_sound));
        }
        EXPECT_DOUBLE_EQ(pool.reverb, 1500);
        EXPECT_DOUBLE_EQ(pool.mix, -12);
        expect_resting(c.where);
    }
}

// ---- Speech, clipboard and ping ----

TEST_F(Commands, SpeakCopieAndPong) {
    run({"speak hello_big_world"});
    EXPECT_EQ(speech->last_text(), "hello big world");
    run({"speak"});
    EXPECT_EQ(speech->last_text(), "speak") << "nothing follows the name: the whole text";

    // The bare command sets nothing. In the second, the command word and its space are removed
    // wherever they occur, while the final newline is kept, so one text reaches the clipboard.
    run({"copie", "copie the copie word copie here\n"});
    EXPECT_EQ(clipboard->sets, (V{"the word here\n"}));
    // This is 65537 characters, one more than the limit of 65536.
    run({"copie " + std::string(64 * 1024 + 1, 'a'), "start_match"});
    EXPECT_EQ(clipboard->sets.size(), 1u) << "a text beyond 64 KiB is refused";
    EXPECT_TRUE(v::start_match);

    tone("sounds/pong.ogg", 600, 0.05);
    speech->clear();
    run({"pong"});
    EXPECT_EQ(speech->count(), 0u) << "no ping outstanding";
    v::pinging = true;
    v::pingtimer.restart();
    clock->advance_ms(87);
    // The first pong speaks the 87 ms since the timer restarted and clears the pinging flag, so
    // the second finds no ping outstanding and adds neither speech nor sound.
    run({"pong", "pong"});
    EXPECT_FALSE(v::pinging);
    EXPECT_EQ(speech->texts(), (V{"87"}));
    ASSERT_EQ(pool.items.size(), 1u);
    EXPECT_EQ(pool.items[0]->filename, "sounds\\pong.ogg");
    EXPECT_TRUE(pool.items[0]->persistent);
}

TEST_F(Commands, BlockFireBlocksOwnFireEvenUnsent) {
    // The flag is set first so that the false below can only come from the command.
    v::can_fire = true;
    run({"block_fire"});
    EXPECT_FALSE(v::can_fire);
}

}  // namespace
