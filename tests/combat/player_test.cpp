// Other players as positioned emitters, on a real pool heard offline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>

#include "../sound_pool/pool_fixture.h"
#include "combat/player.h"
#include "net/net.h"
#include "net/tick.h"
#include "state/v.h"
#include "world/geometry.h"

namespace {

using sound_pool::item_ptr;

// Gives each test a clean world around one real pool: no players, no geometry, and a listener at
// the origin facing 90. A test spawns emitters, calls add_sound or move on them, then reads back
// the pool's settings, the items on the player's own list, or the rendered audio. The registry,
// the shooters and the geometry are globals, so they are cleared both before and after a test.
class Players : public pool_test::PoolFixture {
protected:
    void SetUp() override {
        PoolFixture::SetUp();
        v::get();
        map::clear_geometry();
        v::players.clear();
        player::shooting_players.clear();
        // Both global pointers borrow the fixture's own member, so what players start can be
        // inspected in pool. TearDown sets them to null because the member dies with the fixture.
        v::sp = v::msp = &pool;
        // Tests use "bob" as the local player and other names for remote ones; the placement steps
        // differ between the two.
        v::name = "bob";
        v::lx = 0;
        v::ly = 0;
        v::lz = 0;
        v::facing = 90;
        for (const char* name : {"sounds/step.ogg", "sounds/MP7dist.ogg", "sounds/loop.ogg"}) tone(name, 800, 0.2);
        // Must outlast play_out(0.5), by which time the 0.2 second tones have ended. The pruning
        // tests rest on that difference.
        tone("sounds/long.ogg", 600, 3.0);
    }
    void TearDown() override {
        v::players.clear();
        player::shooting_players.clear();
        v::sp = v::msp = nullptr;
        map::clear_geometry();
        PoolFixture::TearDown();
    }
    // Sentinel settings that a refused sound must leave as they are.
    void mark_pool() {
        // Each number differs from the one expect_restored looks for, so a play that touched a
        // setting and put the usual value back would still show.
        pool.pan_step = 1;
        pool.volume_step = 2;
        pool.behind_pitch_decrease = 3;
        pool.filter = 4;
        pool.reverb = 5;
        pool.mix = 6;
        pool.facing = 7;
    }
    // add_sound may change the pool's steps for a single play, for instance to 1.7 and 0.1 for a
    // distant sound, and must put the usual ones back. Reverb and mix are left out because they
    // keep the values of the emitter's zone after a play.
    void expect_restored() {
        EXPECT_DOUBLE_EQ(pool.pan_step, 8.5);
        EXPECT_DOUBLE_EQ(pool.volume_step, 0.85);
        EXPECT_DOUBLE_EQ(pool.behind_pitch_decrease, 4);
        EXPECT_DOUBLE_EQ(pool.filter, 0);
        EXPECT_DOUBLE_EQ(pool.facing, 90);
    }
    sound_pool::sound_pool pool{std::vector<std::string>{}};
};

// The limit is inclusive: at 200 the sound plays, at 200.5 it is refused.
TEST_F(Players, DistanceLimitOf200) {
    player::spawn_player(200, 0, 0, "eve");
    auto eve = player::find("eve");
    eve->add_sound("sounds\\long.ogg");
    EXPECT_EQ(eve->sounds.size(), 1u) << "exactly 200 away still plays";
    expect_restored();

    eve->move(200.5, 0, 0);
    // The marks are set after the move, so only the refused add_sound could disturb them. The long
    // sound from the first play is still running, which is why the list stays at one entry instead
    // of becoming empty.
    mark_pool();
    eve->add_sound("sounds\\long.ogg");
    EXPECT_EQ(eve->sounds.size(), 1u);
    EXPECT_DOUBLE_EQ(pool.pan_step, 1);
    EXPECT_DOUBLE_EQ(pool.filter, 4);
    EXPECT_DOUBLE_EQ(pool.reverb, 5);
}

TEST_F(Players, OnlyTheStoredBinFileCounts) {
    player::spawn_player(5, 0, 0, "eve");
    // A plain .ogg without its .bin twin.
    std::ofstream(std::filesystem::path("sounds") / "plain.ogg") << "OggS";
    // A missing file has to be noticed before any setting of the pool is written, otherwise the
    // pan step of 1 would be gone.
    mark_pool();
    player::find("eve")->add_sound("sounds\\plain.ogg");
    EXPECT_TRUE(player::find("eve")->sounds.empty());
    EXPECT_DOUBLE_EQ(pool.pan_step, 1);
    // A refused name counts as missing.
    player::find("eve")->add_sound("sounds\\..\\..\\etc\\passwd.ogg");
    // A name that climbs out of the sound folder is refused quietly: no exception, and nothing is
    // added to the list.
    EXPECT_TRUE(player::find("eve")->sounds.empty());
}

// A remote player's distant sound gets the gentle steps 1.7 and 0.1, chosen by file name and not
// by range, since 150 and 151 give the same result while step.ogg at 41 keeps 8.5 and 0.85. The
// local name wins over the file name: bob's MP7dist.ogg gets no panning and no pitch drop behind,
// with the usual volume step.
TEST_F(Players, PlacementStepsByRecordAndName) {
    struct Case {
        const char* who;
        double distance;
        const char* sound;
        double pan_step, volume_step, behind;
    } cases[] = {
        {"eve", 151, "sounds\\MP7dist.ogg", 1.7, 0.1, 4},
        {"eve", 150, "sounds\\MP7dist.ogg", 1.7, 0.1, 4},
        {"eve", 41, "sounds\\step.ogg", 8.5, 0.85, 4},
        {"bob", 30, "sounds\\MP7dist.ogg", 0, 0.85, 0},
    };
    for (const auto& c : cases) {
        // Spawning "eve" again replaces her record, so each case starts with an empty list and the
        // size check of one holds.
        player::spawn_player(c.distance, 0, 0, c.who);
        auto p = player::find(c.who);
        p->add_sound(c.sound);
        ASSERT_EQ(p->sounds.size(), 1u) << c.who << " " << c.distance;
        const item_ptr& item = p->sounds[0];
        EXPECT_DOUBLE_EQ(item->pan_step, c.pan_step) << c.who << " " << c.distance;
        EXPECT_DOUBLE_EQ(item->volume_step, c.volume_step) << c.who << " " << c.distance;
        EXPECT_DOUBLE_EQ(item->behind_pitch_decrease, c.behind) << c.who << " " << c.distance;
        EXPECT_FALSE(item->persistent);
        expect_restored();
    }
}

// The listener stays at the origin throughout, so the change from 1500 and -12 to zero can only
// come from the emitter moving from x 10, inside the zone, to x 30, outside it.
TEST_F(Players, ReverbAndMixOfThePlayersZoneStay) {
    map::spawn_reverb_zone(0, 20, -5, 5, -5, 5, -12, 1500);
    player::spawn_player(10, 0, 0, "eve");
    player::find("eve")->add_sound("sounds\\step.ogg");
    EXPECT_DOUBLE_EQ(pool.reverb, 1500);
    EXPECT_DOUBLE_EQ(pool.mix, -12);
    player::find("eve")->move(30, 0, 0);
    player::find("eve")->add_sound("sounds\\step.ogg");
    EXPECT_DOUBLE_EQ(pool.reverb, 0);
    EXPECT_DOUBLE_EQ(pool.mix, 0);
}

TEST_F(Players, RegistryOperations) {
    EXPECT_EQ(player::get_player_index("nobody"), "");
    player::spawn_player(1, 2, 3, "eve");
    player::spawn_player(4, 5, 6, "amy");
    // Holding this pointer keeps the old record alive after it is replaced, so its loop can still
    // be checked below.
    auto first = player::find("eve");
    first->add_sound("sounds\\loop.ogg", true);
    player::spawn_player(7, 8, 9, "eve");
    ASSERT_EQ(v::players.size(), 2u);
    // "amy" sorts before "eve", so finding "eve" in front shows that the registry keeps the order
    // of arrival, not of the alphabet.
    EXPECT_EQ(v::players.begin()->first, "eve") << "a replaced record keeps its place";
    EXPECT_NE(player::find("eve"), first);
    EXPECT_DOUBLE_EQ(player::find("eve")->x, 7);
    EXPECT_TRUE(pool.sound_is_playing(first->sounds[0])) << "the replaced record's loop plays on";
    EXPECT_EQ(player::get_player_index("amy"), "amy");

    auto amy = player::find("amy");
    player::shooting_players.push_back(amy);
    player::remove_player("amy");
    EXPECT_EQ(player::find("amy"), nullptr);
    // Removal also takes the player off the shooters' list, so the tick does not go on firing for
    // someone who has left. Removing the same name a second time changes nothing.
    EXPECT_TRUE(player::shooting_players.empty());
    player::remove_player("amy");
    EXPECT_EQ(v::players.size(), 1u);
}

// A name finds exactly its own record: names of one length that differ anywhere, names that
// are the start or end of another, case, the empty name and names that are not ASCII.
TEST_F(Players, FindTellsNamesApartWhereverTheyDiffer) {
    // The name built with an explicit length of 3 ends in a zero byte, which belongs to the name;
    // a lookup that stopped at the zero would mix it up with "p1". The two accented names differ
    // only in their second byte.
    const std::vector<std::string> names = {"p1",   "p2",   "q1",     "p12",         "p21",    "1p",    "P1",
                                            "p",    "",     "ab cd",  "ab_cd",       "\xC3\xA9ve", "\xC3\xA8ve",
                                            "eve",  "eve2", "2eve",   std::string("p1\0", 3), "ada lovelace"};
    // The index doubles as the x position, so a lookup that lands on the wrong record is caught by
    // its position as well as by its name.
    for (size_t i = 0; i < names.size(); ++i) player::spawn_player(double(i), 0, 0, names[i]);
    ASSERT_EQ(v::players.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        auto found = player::find(names[i]);
        ASSERT_NE(found, nullptr) << i;
        EXPECT_EQ(found->name, names[i]);
        EXPECT_DOUBLE_EQ(found->x, double(i)) << i;
    }
    // Near misses of stored names: a changed last letter, another case, a space at either end, or
    // a missing final letter. Each must give null, not the closest record.
    for (const char* absent : {"p3", "p11", "Eve", "eve ", " eve", "ada lovelacE", "\xC3\xA9v"})
        EXPECT_EQ(player::find(absent), nullptr) << absent;
}

TEST_F(Players, MovingPrunesFinishedSoundsAndTakesThePlayingOnes) {
    player::spawn_player(3, 0, 0, "eve");
    auto eve = player::find("eve");
    eve->add_sound("sounds\\step.ogg");
    eve->add_sound("sounds\\step.ogg");
    eve->add_sound("sounds\\long.ogg");
    ASSERT_EQ(eve->sounds.size(), 3u);
    // Ends the two short steps and leaves the long sound running. No further play follows, so it
    // is move alone that prunes the list and passes the new position on to the survivor.
    play_out(0.5);
    eve->move(4, 1, 0);
    ASSERT_EQ(eve->sounds.size(), 1u);
    EXPECT_EQ(eve->sounds[0]->filename, "sounds\\long.ogg");
    EXPECT_DOUBLE_EQ(eve->sounds[0]->x, 4);
    EXPECT_DOUBLE_EQ(eve->sounds[0]->y, 1);
}

// Plays and moves under changing facings are heard exactly as sounds placed one by one at the
// last position for the last facing, each with the steps it was started with.
TEST_F(Players, MovesAreHeardAsEachSoundPlacedByItself) {
    // The "dist" in the name earns this sound the distant steps, so the three sounds do not all
    // share the same ones. They also start at different positions and facings, which must leave no
    // trace after the last move.
    tone("sounds/longdist.ogg", 450, 3.0);
    tone("sounds/hum.ogg", 300, 0.2);
    player::spawn_player(6, 3, 0, "eve");
    auto eve = player::find("eve");
    eve->add_sound("sounds\\long.ogg");
    eve->move(-4, 5, 2);
    v::facing = 200;
    eve->add_sound("sounds\\longdist.ogg");
    eve->add_sound("sounds\\hum.ogg", true);
    eve->move(3, -7, 0);
    v::facing = 33;
    eve->move(-2.5, 1.25, -1);
    ASSERT_EQ(eve->sounds.size(), 3u);

    struct expected {
        std::string file;
        bool looping;
        double pan, volume, pitch;
    };
    std::vector<expected> want;
    // Only the final facing counts; 90 and 200, under which the sounds were started, must no
    // longer matter.
    const auto turn = sound_pool::sound_positioning::facing_turn::of(33);
    for (const item_ptr& item : eve->sounds) {
        // Recomputes the placement from scratch with the listener at the origin, using the steps
        // and start values stored in the item, because the pool's own settings may have changed
        // since the sound began.
        auto p = sound_pool::sound_positioning::place_3d(0, 0, 0, -2.5, 1.25, -1, turn, item->pan_step, item->volume_step,
                                                         item->behind_pitch_decrease, item->start_pan,
                                                         item->start_volume, item->start_pitch);
        ASSERT_TRUE(p);
        // The raw placement can leave the range a sound accepts, so it is limited first: a volume
        // of -120 counts as -100, and a negative pitch as 0.
        want.push_back({item->filename, item->looping, std::clamp(p->pan, -100.0, 100.0),
                        std::clamp(p->volume, -100.0, 100.0), std::max(p->pitch, 0.0)});
        // Checked at two levels, the sound's own values and what the engine received in its units.
        // Volume is in decibels, so -20 becomes a gain of 0.1; a pan of 50 becomes 0.5; a pitch of
        // 200 percent doubles the base frequency.
        const sound_pool::sound& snd = *item->handle;
        EXPECT_DOUBLE_EQ(snd.pan(), want.back().pan) << item->filename;
        EXPECT_DOUBLE_EQ(snd.volume(), want.back().volume) << item->filename;
        EXPECT_DOUBLE_EQ(snd.pitch(), want.back().pitch) << item->filename;
        // What the engine was told.
        EXPECT_FLOAT_EQ(snd.handle.get_volume(), float(std::pow(10.0, want.back().volume / 20.0))) << item->filename;
        EXPECT_FLOAT_EQ(snd.handle.get_pan(), float(want.back().pan / 100.0)) << item->filename;
        EXPECT_FLOAT_EQ(snd.handle.get_frequency(), float(want.back().pitch / 100.0 * snd.freq)) << item->filename;
    }
    EXPECT_EQ(want[1].file, "sounds\\longdist.ogg");
    EXPECT_DOUBLE_EQ(eve->sounds[1]->volume_step, 0.1) << "a distant sound keeps its own steps";

    // Nothing has been rendered since the sounds were added, so all three are heard from their
    // beginning, as the reference sounds will be. This must come before stop_all, which silences
    // them to leave the reference a quiet mixer.
    const auto heard = audio::render(8192);
    audio::stop_all();
    std::vector<sound_pool::sound> alone(want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        alone[i].load(want[i].file, true);
        alone[i].pan(want[i].pan);
        alone[i].volume(want[i].volume);
        alone[i].pitch(want[i].pitch);
        if (want[i].looping) alone[i].play_looped();
        else alone[i].play();
    }
    const auto reference = audio::render(8192);
    ASSERT_EQ(heard.size(), reference.size());
    // Guards against a hollow match: two silent buffers would also be equal sample by sample.
    EXPECT_GT(test_support::rms(reference, 0, 0, 8192) + test_support::rms(reference, 1, 0, 8192), 0.01);
    for (size_t k = 0; k < heard.size(); ++k) ASSERT_NEAR(heard[k], reference[k], 1e-6) << k;
}

// Whatever happened to a sound since the last play, the next play drops it when it no longer
// plays and keeps it when it plays or is paused.
TEST_F(Players, EveryEndedSoundIsDroppedBeforeTheNextPlay) {
    // One thing that can befall the first sound between two plays. first_kept tells whether it
    // still heads the list after the next play.
    struct row {
        const char* what;
        std::function<void(player::player&)> act;
        bool first_kept;
        size_t after;  // sounds after the next play
    };
    // Before act the list holds two live sounds, and the closing step.ogg adds one, so 3 means
    // both survived, 2 that the first was dropped, and 1 that both were. Most rows act on the
    // handle or the pool behind the player's back, so the player has to find out at its next play.
    // Paused sounds are not playing but must stay.
    const std::vector<row> rows = {
        {"nothing", [](player::player&) {}, true, 3},
        {"mixed a while", [](player::player&) { audio::render(4410); }, true, 3},
        {"moved", [](player::player& p) { p.move(4, 2, 0); }, true, 3},
        {"every one played to its end", [](player::player&) { play_out(3.5); }, false, 1},
        {"stopped", [](player::player& p) { p.sounds[0]->handle->stop(); }, false, 2},
        {"moved, then stopped", [](player::player& p) { p.move(4, 2, 0); p.sounds[0]->handle->stop(); }, false, 2},
        {"its stream closed", [](player::player& p) { p.sounds[0]->handle->close(); }, false, 2},
        {"destroyed by the pool", [this](player::player& p) { pool.destroy_sound(p.sounds[0]); }, false, 2},
        {"paused by the pool", [this](player::player& p) { pool.pause_sound(p.sounds[0]); }, true, 3},
        {"paused and resumed", [this](player::player& p) { pool.pause_sound(p.sounds[0]); pool.resume_sound(p.sounds[0]); }, true, 3},
    };
    for (const row& r : rows) {
        // Sounds of a replaced record play on, so those of the previous row are silenced before
        // eve is spawned again.
        audio::stop_all();
        player::spawn_player(3, 0, 0, "eve");
        auto eve = player::find("eve");
        eve->add_sound("sounds\\long.ogg");
        eve->add_sound("sounds\\long.ogg");
        ASSERT_EQ(eve->sounds.size(), 2u) << r.what;
        // A counted reference, so the item outlives its removal from the list and the comparison
        // below cannot meet a different item at the same address.
        const item_ptr first = eve->sounds[0];
        eve->sounds[1]->handle->stop();  // the second has ended before anything happens
        eve->add_sound("sounds\\long.ogg");
        // Three plays but two entries: the one stopped above was dropped when the third was added.
        ASSERT_EQ(eve->sounds.size(), 2u) << r.what;
        r.act(*eve);
        eve->add_sound("sounds\\step.ogg");
        EXPECT_EQ(eve->sounds.size(), r.after) << r.what;
        EXPECT_EQ(eve->sounds[0] == first, r.first_kept) << r.what;
        EXPECT_EQ(eve->sounds.back()->filename, "sounds\\step.ogg") << r.what;
    }
}

// A sound the pool has dropped and the player then lets go of carries a later play, which is
// placed and heard as a new one.
TEST_F(Players, ASoundLetGoOfCarriesALaterPlayAsANewOne) {
    player::spawn_player(3, 0, 0, "eve");
    auto eve = player::find("eve");
    for (int i = 0; i < 3; ++i) eve->add_sound("sounds\\step.ogg");
    ASSERT_EQ(eve->sounds.size(), 3u);
    // Plain pointers on purpose: a counted reference held here would keep the items in use, and
    // they could not be taken up again.
    std::vector<const sound_pool::sound_pool_item*> worn;
    for (const item_ptr& item : eve->sounds) worn.push_back(item.get());
    play_out(0.5);
    pool.play_stationary("sounds\\long.ogg", false);  // the pool's clean-up lets its references go
    ASSERT_TRUE(std::none_of(pool.items.begin(), pool.items.end(), [&](const item_ptr& item) {
        return std::find(worn.begin(), worn.end(), item.get()) != worn.end();
    }));
    eve->move(-4, 5, 0);  // and the player's
    ASSERT_TRUE(eve->sounds.empty());
    v::facing = 33;
    // Both the pool and the player have released the worn items by now, and this play has to pick
    // one of them up. Every trace of the old step sound must be gone: file name, position, idle
    // mark, effect and placement.
    eve->add_sound("sounds\\long.ogg");
    ASSERT_EQ(eve->sounds.size(), 1u);
    const item_ptr& again = eve->sounds[0];
    EXPECT_NE(std::find(worn.begin(), worn.end(), again.get()), worn.end()) << "no new item was made";
    EXPECT_EQ(again->filename, "sounds\\long.ogg");
    EXPECT_DOUBLE_EQ(again->x, -4);
    EXPECT_FALSE(again->idle_);
    EXPECT_FALSE(again->handle->effect);
    ASSERT_TRUE(again->handle->handle.is_playing());
    // What a brand new sound would get: the position of the last move, facing 33, the usual steps
    // 8.5, 0.85 and 4, and neutral start values of 0, 0 and 100.
    auto p = sound_pool::sound_positioning::place_3d(0, 0, 0, -4, 5, 0, sound_pool::sound_positioning::facing_turn::of(33),
                                                     8.5, 0.85, 4, 0, 0, 100);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(again->handle->pan(), std::clamp(p->pan, -100.0, 100.0));
    EXPECT_DOUBLE_EQ(again->handle->volume(), std::clamp(p->volume, -100.0, 100.0));
    EXPECT_DOUBLE_EQ(again->handle->pitch(), p->pitch);
}

TEST_F(Players, StopSoundStopsEveryMatch) {
    player::spawn_player(3, 0, 0, "eve");
    auto eve = player::find("eve");
    eve->add_sound("sounds\\loop.ogg", true);
    eve->add_sound("sounds\\loop.ogg", true);
    eve->add_sound("sounds\\long.ogg", true);
    // Copies, so the two loops can still be questioned after stop_sound has taken them off the
    // list. Sounds are matched by file name, and a name that matches none leaves the list alone.
    auto a = eve->sounds[0], b = eve->sounds[1];
    eve->stop_sound("sounds\\nothing.ogg");
    EXPECT_EQ(eve->sounds.size(), 3u);
    const int left = audio::streams_left();
    eve->stop_sound("sounds\\loop.ogg");
    ASSERT_EQ(eve->sounds.size(), 1u);
    EXPECT_FALSE(pool.sound_is_playing(a));
    EXPECT_FALSE(pool.sound_is_playing(b));
    EXPECT_FALSE(a->loaded()) << "a stopped sound gives its stream back at once";
    EXPECT_EQ(audio::streams_left(), left + 2);
    EXPECT_TRUE(pool.sound_is_playing(eve->sounds[0]));
}

// One emitter keeps its newest looping sounds up to the bound; one-shots do not count.
TEST_F(Players, ANewLoopPastTheBoundReplacesTheEmittersOldest) {
    player::spawn_player(3, 0, 0, "eve");
    auto eve = player::find("eve");
    const size_t bound = player::player::max_looping_sounds;
    const int left = audio::streams_left();
    eve->add_sound("sounds\\long.ogg");
    // Keeps hold of each loop, including those pushed off the list, so that their state can be
    // checked at the end.
    std::vector<item_ptr> loops;
    // Goes 40 past the bound, so loops 0 to 39 must be stopped and unloaded and the rest still
    // play. The one-shot started first stays at the front of the list.
    for (size_t i = 0; i < bound + 40; ++i) {
        eve->add_sound("sounds\\loop.ogg", true);
        loops.push_back(eve->sounds.back());
    }
    ASSERT_EQ(eve->sounds.size(), bound + 1);
    EXPECT_FALSE(eve->sounds[0]->looping) << "the one-shot stays";
    for (size_t i = 0; i < loops.size(); ++i) {
        const bool kept = i >= 40;
        EXPECT_EQ(pool.sound_is_playing(loops[i]), kept) << i;
        EXPECT_EQ(loops[i]->loaded(), kept) << i;
    }
    // The bound + 41 plays cost only bound + 1 streams, because each replaced loop has given its
    // stream back.
    EXPECT_EQ(audio::streams_left(), left - int(bound) - 1);
}

// Commands are separated by |n|. Those about the own player act locally even without a connection,
// although send then returns false. The empty command in the middle is skipped and the unknown
// player ignored, without stopping the ones after them.
TEST_F(Players, SendEchoesTheOwnSoundsAndMoves) {
    net::trace_path = "trace.log";
    net::disconnect();
    player::spawn_player(0, 0, 0, "bob");
    auto bob = player::find("bob");
    EXPECT_EQ(net::send("move_player bob 1.5 2 0|n||n|player_sound bob sounds\\loop.ogg 1|n|player_sound nobody sounds\\step.ogg 0"),
              std::optional<bool>(false));
    EXPECT_DOUBLE_EQ(bob->x, 1.5);
    EXPECT_DOUBLE_EQ(bob->y, 2);
    ASSERT_EQ(bob->sounds.size(), 1u);
    EXPECT_TRUE(bob->sounds[0]->looping);

    v::death = true;
    net::send("player_sound bob sounds\\step.ogg 0");
    EXPECT_EQ(bob->sounds.size(), 1u) << "nothing plays for the dead";
    v::death = false;

    // An echo that cannot read its command sends nothing.
    EXPECT_THROW(net::send("move_player bob x 2 0"), std::exception);
    // A command of nothing but spaces throws, unlike the wholly empty one accepted above.
    EXPECT_THROW(net::send("ping|n|   |n|pong"), std::exception);
}

// The tick's automatic fire: another player's automatic weapon repeats its shot (near and
// distant sounds) once per fire interval while the player shoots, and the burst ends with the
// tail one interval after the last shot; beyond 150 units no shot is heard.
TEST_F(Players, TickRepeatsAutomaticFireAndEndsTheBurstWithItsTail) {
    test_support::Scoped<test_support::ManualClock> clock;
    test_support::Scoped<test_support::FixedRandom> random;
    // Only advance_ms(1) at the end of each round may move time. If sleeping inside the loop
    // advanced the clock too, the recorded times would drift.
    clock->advance_on_sleep = false;
    for (const char* name : {"sounds/MP7fire1.ogg", "sounds/MP7fire2.ogg", "sounds/MP7fire3.ogg",
                             "sounds/MP7firetail.ogg", "sounds/MP7taildist.ogg"})
        tone(name, 700, 0.05);
    net::trace_path = "trace.log";
    net::disconnect();
    v::x = 0;
    v::y = 0;
    v::z = 0;
    player::spawn_player(10, 0, 0, "eve");
    player::spawn_player(0, 151, 0, "far");
    std::vector<std::shared_ptr<player::player>> shooters = {player::find("eve"), player::find("far")};
    for (auto& p : shooters) {
        p->weapon = "MP7";  // automatic, 55 ms
        p->shooting = 1;
        p->firetimer.restart();
        player::shooting_players.push_back(p);
    }
    // The draws choose the shot variants, MP7fire2 and then MP7fire3. Both belong to eve; if the
    // silent far player used one up, her second shot would not get the 3.
    random->push_int(2);
    random->push_int(3);
    net::connected = true;
    auto eve = shooters[0], far = shooters[1];
    std::vector<std::pair<int, std::string>> heard;
    for (int t = 0; t <= 200; ++t) {
        net::speedhacktimer.restart();
        // Whatever lies past this size after the tick was started by it, and is noted with the
        // current millisecond.
        size_t before = eve->sounds.size();
        ASSERT_EQ(net::mainloop(), std::optional<int>(0)) << "at " << t;
        for (size_t k = before; k < eve->sounds.size(); ++k) heard.push_back({t, eve->sounds[k]->filename});
        // The trigger is released between the shot at 112 and the next one due at 168, so the tail
        // takes that slot.
        if (t == 120)
            for (auto& p : shooters) {
                p->shooting = 0;
                p->tailing = true;
            }
        clock->advance_ms(1);
    }
    // The flag is global and was raised by hand, so it is lowered again before other tests run.
    net::connected = false;
    using H = std::vector<std::pair<int, std::string>>;
    // The interval is 55 ms but has to be exceeded, not just reached, so with ticks of 1 ms the
    // first shot falls at 56. The timer restarts there, which gives 112 and 168 rather than 110
    // and 165.
    EXPECT_EQ(heard, (H{{56, "sounds\\MP7fire2.ogg"},
                        {56, "sounds\\MP7dist.ogg"},
                        {112, "sounds\\MP7fire3.ogg"},
                        {112, "sounds\\MP7dist.ogg"},
                        {168, "sounds\\MP7firetail.ogg"},
                        {168, "sounds\\MP7taildist.ogg"}}));
    EXPECT_FALSE(eve->tailing);
    // Beyond 150 no shot is heard; the tail has no distance test of its own.
    std::vector<std::string> far_heard;
    for (auto& item : far->sounds) far_heard.push_back(item->filename);
    EXPECT_EQ(far_heard, (std::vector<std::string>{"sounds\\MP7firetail.ogg", "sounds\\MP7taildist.ogg"}));
}

}  // namespace
