/*
 * Checks the sound pool by playing short generated tones and then comparing item fields, stream
 * state or the rendered audio with worked values. Time passes only as audio::render mixes frames,
 * so a sound ends exactly when a test has rendered past its length. Plays, listener updates and
 * clean-ups share one pool's countdown, item list, last listener and settings, so the order of
 * steps within a test matters. The tests up to the engine section mostly read the values an item
 * holds; those built on Heard measure level, pitch and reverb tail in the output. The table of
 * play kinds near the end runs one check over four ways to play.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "pool_fixture.h"

using namespace pool_test;
using sound_pool::item_ptr;
using sound_pool::play_result;

namespace {

// Derives from the fixture to add one pool and three sounds. Tests about clean-up depend on the
// two lengths: a.ogg and b.ogg end within half a second of rendering, while long.ogg still plays
// then.
class Pool : public PoolFixture {
protected:
    // The base must run first: it creates the sounds folder that the tones are written to, makes
    // the temporary folder the working one and sets the key.
    void SetUp() override {
        PoolFixture::SetUp();
        tone("sounds/a.ogg");
        tone("sounds/b.ogg");
        // Three seconds are 132300 frames at 44100 per second, so this sound outlasts the one
        // second of a default play_out() and needs play_out(3.5) to end.
        tone("sounds/long.ogg", 1000, 3.0);
    }
    // Built together with the test object, before SetUp has set the key or the working folder. The
    // empty list means that no sound counts as required, so a missing one gives -1 until a test
    // fills sound_list.
    sound_pool::sound_pool pool{std::vector<std::string>{}};
};

// The first handle is the item's sound, the second its engine stream. The stream is tested before
// it is asked anything, because an item that ended, was reset or went out of range has none.
bool playing(const item_ptr& s) { return s->handle->handle && s->handle->handle.is_playing(); }

}  // namespace

// ---- Clean-up countdown ------------------------------------------------------------------------

TEST_F(Pool, CleanUpCountdown) {
    // Each row: a step, then the countdown and the number of items after it.
    struct Row {
        const char* what;
        int clean_frequency;
        size_t items;
    };
    std::vector<Row> seen;
    // A failed ASSERT inside this lambda leaves only the lambda, not the test. The row is then not
    // recorded, which the size check further down turns into a failure.
    auto play = [&](const char* what) {
        ASSERT_TRUE(pool.play_stationary("sounds\\a.ogg", false).is_item());
        seen.push_back({what, pool.clean_frequency, pool.items.size()});
    };
    // The countdown starts at 3 and loses 1 with each play: 2, 1, 0. From 0 downwards a play also
    // cleans up, and as long as that removes nothing the count just goes on falling, here to -1.
    play("first play: no clean-up");
    play("second play: no clean-up");
    play("third play: clean-up, nothing ended");
    play("fourth play: clean-up again, nothing ended");
    // One second is rendered and the tones last 0.3 seconds, so the four items have ended. The
    // fifth play's clean-up removes them but keeps the item it has just made, which leaves 1 item
    // and a countdown of 3.
    play_out();
    play("fifth play: clean-up removes four, countdown back to 3");
    play("sixth play: countdown only");

    const std::vector<Row> expected = {{"", 2, 1}, {"", 1, 2}, {"", 0, 3}, {"", -1, 4}, {"", 3, 1},
                                       {"", 2, 2}};
    // Must stop the test on a mismatch, since the loop below indexes both vectors with the same
    // counter.
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].clean_frequency, expected[i].clean_frequency) << seen[i].what;
        EXPECT_EQ(seen[i].items, expected[i].items) << seen[i].what;
    }
}

// A clean-up after a play looks again at older items only when something may have changed: each
// way an older item can become one to drop must still drop it at the next play.
TEST_F(Pool, CleanUpAfterAPlayDropsWhatStoppedOrChangedSinceTheLastOne) {
    // One way of treating an older item between two plays. The function receives the first of four
    // playing items, and dropped says whether the very next play has to remove it from the list.
    struct Case {
        const char* what;
        std::function<void(const item_ptr&)> change;
        bool dropped;
    };
    const std::vector<Case> cases = {
        {"nothing", [](const item_ptr&) {}, false},
        {"stopped through its stream", [](const item_ptr& s) { s->handle->handle.stop(); }, true},
        {"its stream freed", [](const item_ptr& s) { s->handle->close(); }, true},
        {"reset by the pool", [&](const item_ptr& s) { pool.destroy_sound(s); }, true},
        {"played to its end", [](const item_ptr&) { play_out(3.5); }, true},
        {"stopped after a clean-up gave back another's ended stream",
         [&](const item_ptr& s) {
             // After half a second a.ogg has ended and the long sounds have not, so the next play
             // removes that one item and puts the countdown back to 3. The two plays after it
             // bring it to 2 and 1.
             pool.play_stationary("sounds\\a.ogg", false);
             play_out(0.5);
             pool.play_stationary("sounds\\long.ogg", false);  // drops it: the countdown starts again
             pool.play_stationary("sounds\\long.ogg", false);
             pool.play_stationary("sounds\\long.ogg", false);
             // The item stops while the countdown stands at 1. The play that follows in the loop
             // below takes it to 0, so its clean-up has to notice a stop that came after the last
             // removal.
             s->handle->handle.stop();
         },
         true},
        {"a clean-up gave back another's ended stream, nothing else",
         [&](const item_ptr&) {
             // The same plays without the stop. The old item has sounded for only half of its 3
             // seconds, so the clean-up at countdown 0 must leave it listed.
             pool.play_stationary("sounds\\a.ogg", false);
             play_out(0.5);
             pool.play_stationary("sounds\\long.ogg", false);
             pool.play_stationary("sounds\\long.ogg", false);
             pool.play_stationary("sounds\\long.ogg", false);
         },
         false},
        {"paused, then resumed after its stream went",
         [&](const item_ptr& s) {
             // Being paused is what keeps a silent item through a clean-up. Once resumed without a
             // stream it is neither paused nor playing, so nothing holds it in the list any more.
             pool.pause_sound(s);
             s->handle->close();
             pool.resume_sound(s);
         },
         true},
    };
    for (const auto& c : cases) {
        // destroy_all only resets the items in place; clean_unused then takes them off the list
        // and puts the countdown back to 3. Both are needed for every case to start from the same
        // state.
        pool.destroy_all();
        pool.clean_unused();
        ASSERT_TRUE(pool.items.empty()) << c.what;
        item_ptr old = pool.play_stationary("sounds\\long.ogg", false);
        // With the play above this makes four, which brings the countdown from 3 to -1. The play
        // after the change therefore cleans up at once, unless the change itself caused a removal
        // and so restarted the count.
        for (int i = 0; i < 3; ++i) pool.play_stationary("sounds\\long.ogg", false);
        ASSERT_LE(pool.clean_frequency, 0) << c.what;  // every play cleans up from here on
        ASSERT_EQ(pool.items.size(), 4u) << c.what;
        c.change(old);
        ASSERT_TRUE(pool.play_stationary("sounds\\long.ogg", false).is_item()) << c.what;
        // The search compares pointers. Because old still owns its object, a later item cannot get
        // the same address and be mistaken for it.
        const bool still_there = std::find(pool.items.begin(), pool.items.end(), old) != pool.items.end();
        EXPECT_EQ(!still_there, c.dropped) << c.what;
    }
}

// Separates two events that the clean-up must both notice: the engine ending a stream, and the
// item losing its persistent flag. By the time of the reset the stream is already gone, so no
// change in the engine can announce it.
TEST_F(Pool, AnIdleItemResetWithoutItsStreamIsDroppedByTheNextPlaysCleanUp) {
    item_ptr kept = pool.play_stationary("sounds\\a.ogg", true);
    // The persistent play took the countdown to 2, and these three take it to 1, 0 and -1. The
    // later plays in this test therefore each run a clean-up.
    for (int i = 0; i < 3; ++i) pool.play_stationary("sounds\\long.ogg", false);
    audio::render(22050);  // a.ogg has ended, the long ones play on
    for (int i = 0; i < 3; ++i) pool.play_stationary("sounds\\long.ogg", false);
    ASSERT_TRUE(std::find(pool.items.begin(), pool.items.end(), kept) != pool.items.end());
    ASSERT_FALSE(kept->handle->handle) << "the ended persistent item gave its stream back";
    // Nothing in the engine changes here: only the item does.
    pool.destroy_sound(kept);
    // The reset cleared the persistent flag that had kept the ended item listed, so this single
    // play has to be enough to remove it.
    pool.play_stationary("sounds\\long.ogg", false);
    EXPECT_TRUE(std::find(pool.items.begin(), pool.items.end(), kept) == pool.items.end());
}

// An empty name is turned away before the countdown is touched: it stays at 3 and no item is made.
// The positioned plays behave differently, as the test over every kind of play shows.
TEST_F(Pool, EmptyStationaryNameLeavesTheCountdown) {
    EXPECT_TRUE(pool.play_stationary("") == -1);
    EXPECT_EQ(pool.clean_frequency, 3);
    EXPECT_TRUE(pool.items.empty());
}

// Three items cover the reasons to stay listed: persistent though ended, neither persistent nor
// playing, and looping. Only the second goes in the first clean-up, and the other two keep their
// order.
TEST_F(Pool, PersistentStaysNonPersistentGoesDestroyAllThenCleanUpEmpties) {
    item_ptr kept = pool.play_stationary("sounds\\a.ogg", true);
    item_ptr gone = pool.play_stationary("sounds\\b.ogg", false);
    item_ptr loop = pool.play_stationary("sounds\\a.ogg", false, true);
    play_out();
    EXPECT_FALSE(playing(kept));
    EXPECT_TRUE(playing(loop));
    pool.clean_unused();
    ASSERT_EQ(pool.items.size(), 2u);
    EXPECT_EQ(pool.items[0], kept);
    EXPECT_EQ(pool.items[1], loop);
    EXPECT_EQ(pool.clean_frequency, 3);

    pool.destroy_all();
    // Reset in place: silent, no stream, still listed until the next clean-up.
    EXPECT_EQ(pool.items.size(), 2u);
    // The reset also clears the looping and persistent flags. Without that the clean-up at the end
    // of this test would still keep both items.
    EXPECT_FALSE(loop->handle->handle);
    EXPECT_TRUE(loop->filename.empty());
    EXPECT_FALSE(loop->looping);
    auto out = audio::render(4096);
    EXPECT_EQ(test_support::peak(out, 0, 0, 4096), 0.0);
    pool.clean_unused();
    EXPECT_TRUE(pool.items.empty());
    // The caller's handle outlives its removal.
    EXPECT_TRUE(gone->filename == "sounds\\b.ogg");
}

// Pausing stops the stream and returns it to position 0, so a resumed sound begins again instead
// of going on from half a second. Both calls return false when there is nothing to change.
TEST_F(Pool, PausedItemSurvivesCleanUpAndResumesFromTheStart) {
    item_ptr s = pool.play_stationary("sounds\\long.ogg", false);
    audio::render(22050);
    EXPECT_GT(s->handle->handle.get_position(), 0u);
    EXPECT_TRUE(pool.pause_sound(s));
    EXPECT_FALSE(pool.pause_sound(s));  // already paused
    EXPECT_EQ(s->handle->handle.get_position(), 0u);
    // The item is silent and not persistent, so its paused state is the one thing that keeps it
    // listed here.
    pool.clean_unused();
    ASSERT_EQ(pool.items.size(), 1u);
    EXPECT_TRUE(pool.resume_sound(s));
    EXPECT_FALSE(pool.resume_sound(s));
    EXPECT_TRUE(playing(s));
    // The sound restarted from the beginning and needs its full 3 seconds again, whatever was
    // rendered before the pause.
    play_out(3.5);
    pool.clean_unused();
    EXPECT_TRUE(pool.items.empty());
}

// A persistent item stays listed after its end but is no longer active. pause_sound must refuse it
// and leave the flag alone, or an ended sound could later be resumed as if it had been paused.
TEST_F(Pool, PauseNeedsAnActiveItem) {
    item_ptr s = pool.play_stationary("sounds\\a.ogg", true);
    play_out();
    EXPECT_FALSE(pool.sound_is_active(s));
    EXPECT_FALSE(pool.pause_sound(s));
    EXPECT_FALSE(s->paused);
}

TEST_F(Pool, PauseAllResumeAll) {
    item_ptr a = pool.play_stationary("sounds\\long.ogg");
    item_ptr b = pool.play_stationary("sounds\\long.ogg", true, true);
    pool.pause_all();
    EXPECT_TRUE(a->paused);
    EXPECT_TRUE(b->paused);
    EXPECT_FALSE(playing(a));
    EXPECT_FALSE(playing(b));
    pool.resume_all();
    EXPECT_TRUE(playing(a));
    EXPECT_TRUE(playing(b));
    EXPECT_FALSE(b->handle->handle.looping());  // resumed once, as a one-shot
}

// ---- Ranges ---------------------------------------------------------------------------------------

TEST_F(Pool, OrderOfRangeArguments) {
    // The ranges are passed as 1 to 6 so that any swapped pair shows. The play takes upper before
    // lower, so 5 is upper and 6 is lower.
    play_result p = pool.play_extended_3d("sounds\\a.ogg", 0, 0, 0, 10, 10, 10, 1, 2, 3, 4, 5, 6, 0,
                                          0, 0, 100, true, false);
    ASSERT_TRUE(p.is_item());
    struct Row {
        const char* name;
        double got, want;
    };
    for (Row r : {Row{"left", p->left_range, 1}, Row{"right", p->right_range, 2},
                  Row{"backward", p->backward_range, 3}, Row{"forward", p->forward_range, 4},
                  Row{"upper", p->upper_range, 5}, Row{"lower", p->lower_range, 6}})
        EXPECT_EQ(r.got, r.want) << "play_extended_3d " << r.name;

    // Same numbers, other order: this call takes lower before upper, so 5 is now lower and 6 is
    // upper. Copying an argument list from the play to the update would turn the box upside down.
    pool.update_sound_range_3d(p, 1, 2, 3, 4, 5, 6);
    for (Row r : {Row{"left", p->left_range, 1}, Row{"right", p->right_range, 2},
                  Row{"backward", p->backward_range, 3}, Row{"forward", p->forward_range, 4},
                  Row{"lower", p->lower_range, 5}, Row{"upper", p->upper_range, 6}})
        EXPECT_EQ(r.got, r.want) << "update_sound_range_3d " << r.name;

    // A range update with fewer axes sets the axes it does not take to 0 instead of keeping them:
    // the plane form clears lower and upper, the line form below clears backward and forward as
    // well.
    pool.update_sound_range_2d(p, 7, 8, 9, 10);
    EXPECT_EQ(p->lower_range, 0);
    EXPECT_EQ(p->upper_range, 0);
    EXPECT_EQ(p->forward_range, 10);
    pool.update_sound_range_1d(p, 11, 12);
    EXPECT_EQ(p->backward_range, 0);
    EXPECT_EQ(p->right_range, 12);
}

// The item at 0 with a right range of 3 covers x from 0 to 3. From x = 5 the nearest point is 3,
// hence distance 2; from (1, 0, 0), inside the range, it is 0. With is_3d off only the x axis
// counts, and a stationary item is at distance 0 from everywhere.
TEST(PoolItem, NearestPointAndDistance) {
    sound_pool::sound_pool_item::options o;
    o.right_range = 3;
    sound_pool::sound_pool_item item("x", o);
    EXPECT_EQ(item.get_total_distance(5, 0, 0), 2);
    EXPECT_EQ(item.get_total_distance(2, 1, 0), 1);
    EXPECT_EQ(item.get_total_distance(1, 0, 0), 0);
    sound_pool::sound_pool_item point("x");
    EXPECT_EQ(point.get_total_distance(3, -4, 2), 9);  // summed axes, not straight-line
    point.is_3d = false;
    EXPECT_EQ(point.get_total_distance(3, -4, 2), 3);
    point.stationary = true;
    EXPECT_EQ(point.get_total_distance(3, -4, 2), 0);
    EXPECT_EQ(point.start_pitch, 0);
    EXPECT_FALSE(point.loaded());
}

// change_volume acts on the current level and leaves start_volume at -10. A value of -100 also
// sets muted, while -20 does not. The reset then returns the flags to their defaults, with is_3d
// true again and muted cleared.
TEST(PoolItem, ChangeVolumeMutesAndResetEmpties) {
    sound_pool::sound_pool_item::options o;
    o.start_volume = -10;
    o.looping = true;
    o.persistent = true;
    sound_pool::sound_pool_item item("sounds\\a.ogg", o);
    EXPECT_EQ(item.master, -10);
    item.change_volume(-20);
    EXPECT_EQ(item.start_volume, -10);
    EXPECT_EQ(item.handle->volume(), -20);
    EXPECT_FALSE(item.handle->muted);
    item.change_volume(-100);
    EXPECT_TRUE(item.handle->muted);
    item.reset();
    EXPECT_TRUE(item.filename.empty());
    EXPECT_FALSE(item.looping);
    EXPECT_FALSE(item.persistent);
    EXPECT_TRUE(item.is_3d);
    EXPECT_FALSE(item.handle->muted);
}

// ---- Distance ---------------------------------------------------------------------------------------

TEST_F(Pool, BeyondMaxDistance) {
    pool.max_distance = 10;
    pool.last_listener_x = 1;
    // The sound is 20 units off with a limit of 10, so the play gives -2. It must leave no trace:
    // no item, and the last listener stays at the 1 set above although the play passed 0.
    EXPECT_TRUE(pool.play_3d("sounds\\a.ogg", 0, 0, 0, 20, 0, 0) == -2);
    EXPECT_TRUE(pool.items.empty());
    EXPECT_EQ(pool.last_listener_x, 1);

    // A looping one is kept unloaded, loads when the listener comes within range and unloads
    // when it leaves again.
    play_result far = pool.play_3d("sounds\\a.ogg", 0, 0, 0, 20, 0, 0, true, false, true);
    ASSERT_TRUE(far.is_item());
    EXPECT_EQ(pool.items.size(), 1u);
    EXPECT_FALSE(far->loaded());
    EXPECT_EQ(pool.last_listener_x, 0);
    // From 15 to 20 is 5 units, within the limit of 10, so the item gets a stream and starts
    // looping. From -5 it is 25 units and the stream is closed again, while the item stays in the
    // list.
    pool.update_listener_3d(15, 0, 0);
    ASSERT_TRUE(far->loaded());
    EXPECT_TRUE(playing(far));
    EXPECT_TRUE(far->handle->handle.looping());
    pool.update_listener_3d(-5, 0, 0);
    EXPECT_FALSE(far->loaded());
    // Paused while away: comes back loaded but stopped.
    far->paused = true;
    pool.update_listener_3d(15, 0, 0);
    ASSERT_TRUE(far->loaded());
    EXPECT_FALSE(playing(far));
}

// A failed load during a listener update is treated unlike a failed play. There is no message box,
// no speech and no end of the program, even for a listed sound; the item stays unloaded and each
// later update in range may try again.
TEST_F(Pool, AFailedReloadInRangeIsSilentNeverFatalAndTriedAgain) {
    tone("sounds/loop.ogg", 500, 1.0);
    pool.sound_list = {"loop.ogg"};  // listed: even so, a failed reload ends nothing
    pool.max_distance = 10;
    item_ptr s = pool.play_3d("sounds\\loop.ogg", 0, 0, 0, 5, 0, 0, true, false, true);
    ASSERT_TRUE(s->loaded());
    pool.update_listener_3d(100, 0, 0);
    ASSERT_FALSE(s->loaded());
    // Gone while away, then damaged.
    for (bool damaged : {false, true}) {
        std::filesystem::remove(dir / "sounds" / "loop.bin");
        // The cache folder goes too, so that nothing kept there can stand in for the file that was
        // removed.
        std::filesystem::remove_all(dir / "cache");
        if (damaged) std::ofstream(dir / "sounds" / "loop.bin", std::ios::binary) << "not a sound at all";
        // The listener is 1 unit away, so this update does attempt the load. The item must stay
        // listed, as the retry at the end depends on it.
        EXPECT_NO_THROW(pool.update_listener_3d(6, 0, 0)) << damaged;
        EXPECT_FALSE(s->loaded()) << damaged;
        EXPECT_EQ(pool.items.size(), 1u) << damaged;
    }
    EXPECT_TRUE(box->shown.empty());
    EXPECT_EQ(speech->count(), 0u);
    // Back in the package: the next update in range takes it up again, playing.
    tone("sounds/loop.ogg", 500, 1.0);
    pool.update_listener_3d(7, 0, 0);
    ASSERT_TRUE(s->loaded());
    EXPECT_TRUE(playing(s));
}

// The limit is lowered only after the play, and the listener then moves 95 units away. A one-shot
// sound that lost its stream could not pick up where it was, so only looping items are unloaded by
// distance.
TEST_F(Pool, NonLoopingItemsAreNeverUnloaded) {
    item_ptr s = pool.play_3d("sounds\\long.ogg", 0, 0, 0, 5, 0, 0);
    pool.max_distance = 1;
    pool.update_listener_3d(100, 0, 0);
    EXPECT_TRUE(s->loaded());
}

// ---- Missing and broken sounds ------------------------------------------------------------------------

TEST_F(Pool, MissingUnlistedSoundIsQuiet) {
    EXPECT_TRUE(pool.play_stationary("sounds\\nothere.ogg") == -1);
    EXPECT_TRUE(pool.play_3d("sounds\\nothere.ogg", 0, 0, 0, 1, 1, 1) == -1);
    EXPECT_TRUE(pool.play_2d("sounds\\nothere.ogg", 0, 0, 1, 1) == -1);
    EXPECT_TRUE(pool.play_1d("sounds\\nothere.ogg", 0, 1) == -1);
    EXPECT_TRUE(pool.items.empty());
    EXPECT_TRUE(box->shown.empty());
    EXPECT_EQ(speech->count(), 0u);
}

// The list is matched against the last part of the name, with case counting, and either kind of
// slash ends a folder. The exit handler set by the fixture throws, which is how the test survives
// the end of the program and reads the status.
TEST_F(Pool, MissingListedSoundEndsTheProgram) {
    pool.sound_list = {"gone.ogg", "Other.ogg"};
    // Case counts: "other.ogg" is not "Other.ogg".
    EXPECT_TRUE(pool.play_stationary("sounds\\other.ogg") == -1);
    EXPECT_TRUE(box->shown.empty());
    // The list holds just "gone.ogg", yet a name within a subfolder and one with a forward slash
    // both match it.
    for (const char* name : {"sounds\\weapons\\gone.ogg", "sounds/gone.ogg"}) {
        box->shown.clear();
        try {
            pool.play_stationary(name);
            ADD_FAILURE() << "the program went on after " << name;
        } catch (const program_exit& e) {
            EXPECT_EQ(e.status, 1);
        }
        ASSERT_EQ(box->shown.size(), 1u);
        EXPECT_EQ(box->shown[0].title, "Error");
        EXPECT_EQ(box->shown[0].text,
                  "gone.ogg. The sound package of the game is not complete. Please reinstall the game.");
    }
    EXPECT_THROW(pool.play_3d("sounds\\gone.ogg", 0, 0, 0, 1, 0, 0), program_exit);
}

// Names that climb out of the folder or start at a root or drive are refused before the list is
// consulted. The list deliberately holds the last parts "a.ogg" and "passwd", so looking them up
// first would end the program here.
TEST_F(Pool, RefusedNameCountsAsMissingAndIsNeverFatal) {
    pool.sound_list = {"a.ogg", "passwd"};
    for (const char* name : {"..\\sounds\\a.ogg", "/etc/passwd", "C:\\sounds\\a.ogg", "sounds\\..\\..\\a.ogg"}) {
        EXPECT_TRUE(pool.play_stationary(name) == -1) << name;
        EXPECT_TRUE(pool.play_3d(name, 0, 0, 0, 1, 0, 0) == -1) << name;
    }
    EXPECT_TRUE(box->shown.empty());
    EXPECT_TRUE(pool.items.empty());
}

// Keeps damaged apart from missing. A file that is there but cannot be decoded makes the play
// return -1 and, on the first try, speaks an error; only a listed file that is absent shows the
// message box and ends the program.
TEST_F(Pool, BrokenFileOfAListedSoundFailsEveryPlayAndTheGameGoesOn) {
    std::ofstream(dir / "sounds" / "broken.bin", std::ios::binary) << "seventeen bytes!!";
    EXPECT_TRUE(pool.play_stationary("sounds\\broken.ogg") == -1);
    EXPECT_EQ(speech->count(), 1u);  // the error text, untranslated
    EXPECT_TRUE(pool.items.empty());
    EXPECT_TRUE(pool.play_3d("sounds\\broken.ogg", 0, 0, 0, 1, 0, 0) == -1);
    // Listed: damaged is not missing, so no play ends the program.
    pool.sound_list = {"broken.ogg"};
    // Now that the name is listed, a missing file would throw program_exit here. The file exists,
    // so each kind of play below has to return -1 and make no item.
    EXPECT_TRUE(pool.play_stationary("sounds\\broken.ogg") == -1);
    EXPECT_NO_THROW({
        EXPECT_TRUE(pool.play_3d("sounds\\broken.ogg", 0, 0, 0, 1, 0, 0) == -1);
        EXPECT_TRUE(pool.play_2d("sounds\\broken.ogg", 0, 0, 1, 1) == -1);
        EXPECT_TRUE(pool.play_1d("sounds\\broken.ogg", 0, 1) == -1);
        EXPECT_TRUE(pool.play_extended_3d("sounds\\broken.ogg", 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 100, false, false, false) == -1);
    });
    EXPECT_TRUE(box->shown.empty());
    EXPECT_TRUE(pool.items.empty());
    // A file that is not a sound at all, once decrypted, is no different.
    std::ofstream(dir / "sounds" / "noise.bin", std::ios::binary) << std::string(64, 'x');
    pool.sound_list = {"noise.ogg"};
    EXPECT_NO_THROW(EXPECT_TRUE(pool.play_3d("sounds\\noise.ogg", 0, 0, 0, 1, 0, 0) == -1));
    EXPECT_TRUE(box->shown.empty());
}

// ---- Shared settings -----------------------------------------------------------------------------

TEST_F(Pool, SettingsGuardRestoresOnEveryPath) {
    // Values unlike the ones set under the guard, so that each field shows whether it was put
    // back. behind_pitch_decrease is not set here, and the check below expects the pool's initial
    // 4 for it.
    pool.pan_step = 1.0;
    pool.volume_step = 1.0;
    pool.filter = 0;
    pool.reverb = -1;
    pool.mix = -100;
    try {
        // The guard takes its copy when it is built, so it must come before the first change. Its
        // destructor runs as the exception leaves the block, before the handler is entered.
        sound_pool::settings_guard guard(pool);
        pool.pan_step = 8.5;
        pool.volume_step = 0.85;
        pool.behind_pitch_decrease = 7;
        pool.filter = 2000;
        pool.reverb = 1500;
        pool.mix = -25;
        pool.play_3d("sounds\\a.ogg", 0, 0, 0, 1, 0, 0);
        throw std::runtime_error("a failure half-way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(pool.pan_step, 1.0);
    EXPECT_EQ(pool.volume_step, 1.0);
    EXPECT_EQ(pool.behind_pitch_decrease, 4.0);
    EXPECT_EQ(pool.filter, 0);
    EXPECT_EQ(pool.reverb, -1);
    EXPECT_EQ(pool.mix, -100);
    // The item keeps the steps it was made with.
    ASSERT_EQ(pool.items.size(), 1u);
    EXPECT_EQ(pool.items[0]->pan_step, 8.5);
}

// ---- Stationary and line sounds -----------------------------------------------------------------------

TEST_F(Pool, StationaryStartValues) {
    // A start volume above 0 is held at 0, which is full level: 3 becomes 0 and the stream gets a
    // gain of 1.0.
    item_ptr loud = pool.play_stationary_extended("sounds\\a.ogg", 0, 0, 3, 100);
    EXPECT_EQ(loud->handle->volume(), 0);
    EXPECT_FLOAT_EQ(loud->handle->handle.get_volume(), 1.0f);
    // Pool units are turned into engine units: pan -30 becomes -0.3, -6 dB becomes a gain of
    // 10^(-6/20), about 0.501, and a pitch of 50 gives half the sound's own frequency.
    item_ptr soft = pool.play_stationary_extended("sounds\\a.ogg", 0, -30, -6, 50);
    EXPECT_EQ(soft->handle->volume(), -6);
    EXPECT_NEAR(soft->handle->handle.get_volume(), std::pow(10.0, -6 / 20.0), 1e-6);
    EXPECT_FLOAT_EQ(soft->handle->handle.get_pan(), -0.3f);
    EXPECT_FLOAT_EQ(soft->handle->handle.get_frequency(), 0.5f * float(soft->handle->freq));
    // The offset is in frames: 88200 is two seconds into a sound of 132300 frames. The position
    // must be at least that, since it began there.
    item_ptr offset = pool.play_stationary_extended("sounds\\long.ogg", 44100 * 2, 0, 0, 100);
    EXPECT_GE(offset->handle->handle.get_position(), uint64_t(44100 * 2));
    // Stationary sounds are never placed.
    pool.update_listener_3d(50, 50, 0, 90);
    EXPECT_EQ(soft->handle->pan(), -30);
}

TEST_F(Pool, MasterVolumeLowersStartVolumes) {
    pool.master_volume = -4;
    // The pool's master volume is subtracted from the given start volume: -10 - (-4) = -6. The
    // item stores the result, not the -10 it was called with.
    play_result p = pool.play_extended_2d("sounds\\a.ogg", 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, -10, 100);
    ASSERT_TRUE(p.is_item());
    EXPECT_EQ(p->start_volume, -6);
}

TEST_F(Pool, PlaneAndLineSounds) {
    pool.facing = 90;
    // The sound is 3 units east at the initial steps of 20 pan and 2 volume per unit, hence 60 and
    // -6. The play places it for a listener facing north although facing is 90; with that facing
    // it would lie straight ahead, at pan 0.
    play_result plane = pool.play_2d("sounds\\long.ogg", 0, 0, 3, 0);
    ASSERT_TRUE(plane.is_item());
    EXPECT_EQ(plane->handle->pan(), 60);
    EXPECT_EQ(plane->handle->volume(), -6);
    EXPECT_EQ(plane->handle->pitch(), 100);

    play_result line = pool.play_1d("sounds\\long.ogg", 0, -10);
    ASSERT_TRUE(line.is_item());
    // The line update turns the pool back to facing 0 but leaves the line sound centred and at
    // full level. Line sounds are stationary, so the 15 units between them change nothing.
    pool.update_listener_1d(5);
    EXPECT_EQ(pool.facing, 0);
    EXPECT_FALSE(line->handle->handle.get_pan() != 0.0f);
    EXPECT_FLOAT_EQ(line->handle->handle.get_volume(), 1.0f);
    EXPECT_EQ(line->handle->pitch(), 100);

    // A three-dimensional sound due east sounds on the right after a plane listener update.
    item_ptr east = pool.play_3d("sounds\\long.ogg", 0, 0, 0, 9, 0, 0);
    // Facing south puts the east on the left. The plane update that follows takes no facing and
    // goes back to north, so the same sound moves to the right again.
    pool.update_listener_3d(0, 0, 0, 180);
    EXPECT_LT(east->handle->pan(), 0);
    pool.update_listener_2d(5, 0);
    EXPECT_GT(east->handle->pan(), 0);
}

// With no items there is nothing to place, and the update stores only the facing. Code that reads
// the last listener after an update on an empty pool gets the older position.
TEST_F(Pool, ListenerUpdateOnEmptyPoolOnlyTurns) {
    pool.update_listener_3d(4, 5, 6, 270);
    EXPECT_EQ(pool.facing, 270);
    EXPECT_EQ(pool.last_listener_x, 0);
    EXPECT_EQ(pool.last_listener_y, 0);
    EXPECT_EQ(pool.last_listener_z, 0);
}

// ---- Worked values through the pool ----------------------------------------------------------------------

TEST_F(Pool, WorkedValuesThroughThePool) {
    struct Row {
        double facing, pan, volume, pitch;
    };
    pool.pan_step = 8.5;
    pool.volume_step = 0.85;
    pool.behind_pitch_decrease = 4;
    item_ptr s = pool.play_3d("sounds\\long.ogg", 0, 0, 0, 3, 4, 0, true, false, true);
    ASSERT_TRUE(s);
    // The sound lies 3 east and 4 north, 7 units by summed axes, so the volume is -7 * 0.85 =
    // -5.95 whatever the facing. The pan follows the sideways part: 3 * 8.5 = 25.5 facing north,
    // -4 * 8.5 = -34 facing east. Facing south puts the sound behind, which takes 4 off the pitch.
    // The first row is repeated at the end to show that nothing builds up.
    for (Row r : {Row{0, 25.5, -5.95, 100}, Row{90, -34, -5.95, 100}, Row{180, -25.5, -5.95, 96},
                  Row{0, 25.5, -5.95, 100}}) {
        pool.update_listener_3d(0, 0, 0, r.facing);
        EXPECT_NEAR(s->handle->pan(), r.pan, 1e-9) << r.facing;
        EXPECT_NEAR(s->handle->volume(), r.volume, 1e-9) << r.facing;
        EXPECT_NEAR(s->handle->pitch(), r.pitch, 1e-9) << r.facing;
        // And what reached the stream.
        EXPECT_NEAR(s->handle->handle.get_pan(), r.pan / 100, 1e-6) << r.facing;
        EXPECT_NEAR(s->handle->handle.get_volume(), std::pow(10.0, r.volume / 20), 1e-6) << r.facing;
        EXPECT_NEAR(s->handle->handle.get_frequency(), r.pitch / 100 * s->handle->freq, 1e-2) << r.facing;
    }
}

// An item with ranges is a box, and its nearest point takes the place of its centre in all sums.
// When the listener is inside there is no direction to give, so the last placement is kept.
TEST_F(Pool, ItemsAreHeardFromTheirNearestPointAndNotPlacedInside) {
    pool.pan_step = 10;
    pool.volume_step = 1;
    // The backward and forward ranges of 5 stretch the item from y = -5 to y = 5 at x = 10. From
    // the origin the nearest point is (10, 0, 0): pan 10 * 10 = 100, volume -10.
    play_result wall = pool.play_extended_3d("sounds\\long.ogg", 0, 0, 0, 10, 0, 0, 0, 0, 5, 5, 0, 0,
                                             0, 0, 0, 100, true, false, true);
    ASSERT_TRUE(wall.is_item());
    EXPECT_EQ(wall->handle->pan(), 100);
    EXPECT_EQ(wall->handle->volume(), -10);
    pool.update_listener_3d(10, 3, 0);  // inside the box: left as it was
    EXPECT_EQ(wall->handle->pan(), 100);
    EXPECT_EQ(wall->handle->volume(), -10);
    pool.update_listener_3d(8, 9, 0);  // nearest point (10, 5, 0)
    // From (8, 9, 0) the point is 2 to the right and 4 back: pan 20, volume -(2 + 4) = -6, and
    // being behind lowers the pitch by 4.
    EXPECT_EQ(wall->handle->pan(), 20);
    EXPECT_EQ(wall->handle->volume(), -6);
    EXPECT_EQ(wall->handle->pitch(), 96);
    // Moving and turning an item.
    pool.update_sound_3d(wall, 8, 20, 0);
    // The box moves with the item and now spans y from 15 to 25. The nearest point (8, 15, 0) is
    // straight ahead at 6 units, so the pan is 0 and the volume -6.
    EXPECT_EQ(wall->handle->pan(), 0);
    EXPECT_EQ(wall->handle->volume(), -6);
    // Start values are added to the placement instead of replacing it: pan 0 + 10, volume -6 - 3 =
    // -9.
    pool.update_sound_start_values(wall, 10, -3, 100);
    EXPECT_EQ(wall->handle->pan(), 10);
    EXPECT_EQ(wall->handle->volume(), -9);
    // Muted: placement leaves it alone until unmuted.
    wall->change_volume(-100);
    pool.update_listener_3d(0, 0, 0);
    EXPECT_EQ(wall->handle->volume(), -100);
    // Clears the mute, but the placed level returns only with the next update. From the origin the
    // nearest point is 8 + 15 = 23 units off, giving -23: the 0 passed here has taken over from
    // the start volume of -3, which would have given -26.
    wall->change_volume(0);
    pool.update_listener_3d(0, 0, 0);
    EXPECT_EQ(wall->handle->volume(), -23);
}

// A one-shot sound that stopped is left unplaced while silent; resuming it places it for the
// listener as it is then.
TEST_F(Pool, SilentItemIsPlacedWhenResumed) {
    pool.pan_step = 10;
    pool.volume_step = 1;
    item_ptr s = pool.play_3d("sounds\\long.ogg", 0, 0, 0, 2, 0, 0);
    EXPECT_EQ(s->handle->pan(), 20);
    // While the item is paused the next two updates may skip it, so its pan of 20 goes out of
    // date.
    ASSERT_TRUE(pool.pause_sound(s));
    pool.update_listener_3d(4, 0, 0);
    pool.update_listener_3d(5, 0, 0);
    EXPECT_EQ(pool.items.size(), 1u);
    // Resuming has to place the item first, using the listener stored by the last update: 2 - 5 =
    // -3 units, so pan -30 and volume -3, and the stream gets the same pan.
    ASSERT_TRUE(pool.resume_sound(s));
    EXPECT_EQ(s->handle->pan(), -30);
    EXPECT_EQ(s->handle->volume(), -3);
    EXPECT_NEAR(s->handle->handle.get_pan(), -0.3, 1e-6);
    // Restarted through its own sound instead: picked up by the listener updates.
    ASSERT_TRUE(pool.pause_sound(s));
    pool.update_listener_3d(6, 0, 0);
    s->handle->play();
    // Playing through the item's own sound bypasses the pool, so it learns of the restart only
    // from a listener update. Four updates at one position are made and the placement is checked
    // after the last: 2 - 7 = -5 units, pan -50.
    for (int i = 0; i < 4; ++i) pool.update_listener_3d(7, 0, 0);
    EXPECT_EQ(s->handle->pan(), -50);
}

// A result holds either an item with code 0 or no item with a negative code: -1 for a sound that
// could not be played, -2 for one too far away. Test is_item() before using the arrow on it.
TEST_F(Pool, PlayResultCodes) {
    play_result item = pool.play_stationary("sounds\\a.ogg");
    EXPECT_TRUE(item.is_item());
    EXPECT_EQ(item.code(), 0);
    EXPECT_FALSE(item == -1);
    play_result missing = pool.play_stationary("sounds\\zz.ogg");
    EXPECT_FALSE(missing.is_item());
    EXPECT_EQ(missing.code(), -1);
    EXPECT_EQ(missing.item(), nullptr);
    pool.max_distance = 1;
    EXPECT_EQ(pool.play_3d("sounds\\a.ogg", 0, 0, 0, 5, 5, 5).code(), -2);
}
// ---- Placement heard through the engine -------------------------------------------------------------

namespace {

using test_support::rms;
using test_support::to_db;

// Renders a while and gives the left and right levels in dB over the last part.
std::pair<double, double> levels(int frames = 8192) {
    auto out = audio::render(frames);
    // Skips the first quarter, so that the start of a sound or a change of level just before the
    // render does not enter the measurement.
    const size_t from = size_t(frames) / 4;
    return {to_db(rms(out, 0, from, size_t(frames))), to_db(rms(out, 1, from, size_t(frames)))};
}

// Uses steps that are easy to tell apart in the output, and sounds long enough for several
// renders. hum.ogg lasts 88200 frames, so a test that renders more than that from one play would
// measure silence.
class Heard : public Pool {
protected:
    void SetUp() override {
        Pool::SetUp();
        tone("sounds/hum.ogg", 1000, 2.0);
        // A short burst and then silence within the same sound, so a reverb tail is heard.
        make("sounds/burst.ogg",
             audio::writer::concat(audio::writer::noise(0.05), audio::writer::silence(0.5)));
        pool.pan_step = 8.5;
        pool.volume_step = 0.85;
        pool.behind_pitch_decrease = 4;
    }
};

}  // namespace

TEST_F(Heard, EastOfAListenerFacingNorthIsOnTheRightFacingItCentresIt) {
    item_ptr s = pool.play_3d("sounds\\hum.ogg", 0, 0, 0, 5, 0, 0);
    auto [left, right] = levels();
    EXPECT_GT(right - left, 3.0);  // pan 42.5: the left side at 0.575
    EXPECT_NEAR(left - right, to_db(1 - 0.425), 0.3);
    // The sound is now straight ahead, so both sides must be equally loud. The earlier difference
    // came from direction alone; the distance is still 5.
    pool.update_listener_3d(0, 0, 0, 90);
    auto [l2, r2] = levels();
    EXPECT_NEAR(l2, r2, 0.1);
    // West of it instead: the left side is the louder.
    pool.update_listener_3d(0, 0, 0, 180);
    auto [l3, r3] = levels();
    EXPECT_GT(l3 - r3, 3.0);
}

// The tone is 1000 Hz and the pitch of a sound behind becomes 100 - 20 = 80, so 800 Hz is
// expected. Frequency is measured by counting zero crossings, which needs a single tone in the
// output.
TEST_F(Heard, BehindIsLoweredInPitch) {
    pool.behind_pitch_decrease = 20;  // a drop large enough to measure in a short render
    item_ptr ahead = pool.play_3d("sounds\\hum.ogg", 0, 0, 0, 0, 3, 0);
    auto out = audio::render(8192);
    const double f_ahead = test_support::zero_crossing_hz(out, 0, 1024, 8192);
    pool.destroy_all();
    // Lets the mixer run on without the first sound, so that none of it is left in the render that
    // measures the second.
    audio::render(1024);
    item_ptr behind = pool.play_3d("sounds\\hum.ogg", 0, 0, 0, 0, -3, 0);
    out = audio::render(8192);
    const double f_behind = test_support::zero_crossing_hz(out, 0, 1024, 8192);
    EXPECT_NEAR(f_ahead, 1000, 5);
    EXPECT_NEAR(f_behind, 800, 5);
    // Turning round puts it ahead again.
    pool.update_listener_3d(0, 0, 0, 180);
    out = audio::render(8192);
    EXPECT_NEAR(test_support::zero_crossing_hz(out, 0, 2048, 8192), 1000, 5);
}

// Each row lies 3 or 10 units further than the reference at 1 unit, and 2 dB per unit gives -6 or
// -20. The row (0, 2, 2) tells the two ways to measure apart: summed axes make 4 units, a straight
// line would make 2.83 and only about -3.7 dB.
TEST_F(Heard, VolumeFallsByTheStepPerUnitOfManhattanDistance) {
    pool.volume_step = 2;
    struct Row {
        double x, y, z;
        double db;  // expected level relative to one unit ahead
    };
    item_ptr ref = pool.play_3d("sounds\\hum.ogg", 0, 0, 0, 0, 1, 0);
    const double base = levels().first;
    pool.destroy_all();
    // Every row destroys its sound before the next play, because two tones at once would add up in
    // the level.
    for (Row r : {Row{0, 4, 0, -6}, Row{0, 2, 2, -6}, Row{0, 1, -3, -6}, Row{0, 11, 0, -20}}) {
        item_ptr s = pool.play_3d("sounds\\hum.ogg", 0, 0, 0, r.x, r.y, r.z);
        const double got = levels().first;
        EXPECT_NEAR(got - base, r.db, 0.2) << r.x << "," << r.y << "," << r.z;
        pool.destroy_all();
    }
}

// The filter is read from the pool when a play in space starts and then belongs to that sound. A
// caller can thus set it for one play and put it back at once, which is what the guard is for.
TEST_F(Heard, WallFilterIsAppliedOnceAsThePlayStarts) {
    item_ptr clear = pool.play_3d("sounds\\hum.ogg", 0, 0, 0, 0, 1, 0);
    const double open = levels().first;
    pool.destroy_all();
    {
        sound_pool::settings_guard guard(pool);
        // A filter at the frequency of the tone gives the largest change in level, about -15 dB.
        // The clear play before it has the same position, so distance cancels out of the
        // comparison.
        pool.filter = 1000;  // a cut centred on the tone
        item_ptr muffled = pool.play_3d("sounds\\hum.ogg", 0, 0, 0, 0, 1, 0);
        const double walled = levels(16384).first;
        EXPECT_NEAR(walled - open, -15, 1.5);
        // Later changes of the pool's filter do not reach a playing sound, in either direction.
        pool.filter = 0;
        pool.update_listener_3d(0, 0, 0);
        EXPECT_NEAR(levels(16384).first - open, -15, 1.5);
        pool.filter = 2000;
        pool.update_listener_3d(0, 0.5, 0);
        EXPECT_NEAR(levels(16384).first - open + 0.425, -15, 1.5);
        pool.destroy_all();
    }
    EXPECT_EQ(pool.filter, 0);
    // Stationary sounds never take it.
    pool.filter = 1000;
    // Stationary sounds lose nothing to distance, so this one is louder than the clear reference
    // at 1 unit by one volume step, 0.85 dB, even with the filter set.
    pool.play_stationary("sounds\\hum.ogg");
    EXPECT_NEAR(levels().first, open + 0.85, 0.3);
}

TEST_F(Heard, ReverbIsAppliedAsThePlayStartsWhenTimeAndMixAllowIt) {
    // Plays the burst under temporary settings and returns the level of what follows it. Measuring
    // starts at frame 4410, twice the length of the burst, and the file itself is silent from
    // there on, so anything above zero is reverb.
    auto tail_after_burst = [&](double reverb, double mix) {
        sound_pool::settings_guard guard(pool);
        pool.reverb = reverb;
        pool.mix = mix;
        pool.play_3d("sounds\\burst.ogg", 0, 0, 0, 0, 1, 0);
        auto out = audio::render(22050);
        pool.destroy_all();
        audio::render(512);
        return rms(out, 0, 4410, 22050);  // from 0.1 s: the burst itself lasts 0.05 s
    };
    // Exactly 0.0 is expected, not just a small value: with a reverb time of 0 no effect may be
    // attached at all. Both the time and the mix have to allow it.
    EXPECT_EQ(tail_after_burst(0, -25), 0.0);
    EXPECT_EQ(tail_after_burst(1500, -1), 0.0);  // a mix of -1 dB or more means none
    EXPECT_GT(tail_after_burst(1500, -3), 1e-3);
    EXPECT_EQ(pool.reverb, 0);
    EXPECT_EQ(pool.mix, -25);
}

// ---- Ended items --------------------------------------------------------------------------------

TEST_F(Pool, EndedPersistentItemsGiveBackTheirStreams) {
    make("sounds/tick.ogg", audio::writer::tone(2000, 0.01));
    // More one-shot plays than the engine has streams, as a long session of menu clicks makes.
    size_t played = 0;
    // Each tick lasts 441 frames, and the 1024 rendered after a round end all 100. The persistent
    // items pile up to 5000, so the plays can go on succeeding only if ended items hand their
    // streams back along the way.
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 100; ++i)
            if (pool.play_stationary("sounds\\tick.ogg").is_item()) ++played;
        audio::render(1024);
    }
    EXPECT_EQ(played, 5000u);
    EXPECT_EQ(pool.items.size(), 5000u);
    EXPECT_EQ(speech->count(), 0u);
    // Items and streams are counted apart: 5000 items stay listed while the live streams remain
    // near what one or two rounds use.
    EXPECT_LT(audio::get_stats().live_streams, 200u);
    // Silent for good, and they keep what they were given.
    const item_ptr& first = pool.items.front();
    EXPECT_FALSE(pool.sound_is_active(first));
    EXPECT_EQ(first->handle->pitch(), 100);
    pool.destroy_all();
    pool.clean_unused();
    EXPECT_TRUE(pool.items.empty());
}

TEST_F(Pool, EndedPositionedItemIsNotPlacedAgain) {
    pool.pan_step = 10;
    item_ptr s = pool.play_3d("sounds\\a.ogg", 0, 0, 0, 2, 0, 0);
    play_out();
    // Placing it anew would give 2 - 4 = -2 units and a pan of -20. The ended item must instead
    // have lost its stream and keep the 20 it last sounded with.
    pool.update_listener_3d(4, 0, 0);
    EXPECT_FALSE(s->loaded());
    EXPECT_EQ(s->handle->pan(), 20);  // as it last sounded
    pool.update_listener_3d(5, 0, 0);
    EXPECT_EQ(pool.items.size(), 1u);
}

// An item the clean-up lets go of may be played again; it must then be what a new item would be,
// and one that somebody still holds must be left as it was.
TEST_F(Pool, ADroppedItemPlaysAgainAsNewAndOneStillHeldIsLeftAlone) {
    // A copy of the fields that a reused item could carry over from its former life. Plain values
    // are taken, so a later change to the item does not alter the copy.
    struct seen {
        std::string filename, name;
        double x, y, z, start_volume, master, pan_step;
        bool idle, effect, playing;
        double pan, volume, pitch;
    };
    auto look = [](const item_ptr& s) {
        return seen{s->filename, s->checked_name ? s->checked_name->text() : "", s->x, s->y, s->z,
                    s->start_volume, s->master, s->pan_step, s->idle_, s->handle->effect.has_value(),
                    playing(s), s->handle->pan(), s->handle->volume(), s->handle->pitch()};
    };
    auto same = [](const seen& a, const seen& b) {
        return a.filename == b.filename && a.name == b.name && a.x == b.x && a.y == b.y && a.z == b.z &&
               a.start_volume == b.start_volume && a.master == b.master && a.pan_step == b.pan_step &&
               a.idle == b.idle && a.effect == b.effect && a.playing == b.playing && a.pan == b.pan &&
               a.volume == b.volume && a.pitch == b.pitch;
    };
    // Worn items: filtered, louder, elsewhere, muted, placed by a listener update.
    pool.filter = 500;
    pool.pan_step = 3;
    // This pointer is kept to the end of the test, so the pool is not the only owner. That is the
    // difference between this item and the four below.
    item_ptr held = pool.play_extended_3d("sounds\\b.ogg", 0, 0, 0, -4, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, -3, 90, false,
                                          false);
    const seen held_before = look(held);
    // The local pointer goes away with each round, which leaves the pool as the only holder. Five
    // plays in all bring the countdown to -2, so the first play after they end will clean up.
    for (int i = 0; i < 4; ++i) {
        item_ptr worn = pool.play_extended_3d("sounds\\b.ogg", 0, 0, 0, -4, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, -3, 90,
                                              false, false);
        worn->change_volume(-100);
    }
    pool.update_listener_3d(1, 1, 0, 30);
    play_out();
    // Puts the three settings changed above back to what a new pool has. The comparison with fresh
    // needs both pools to start from equal settings.
    pool.filter = 0;
    pool.pan_step = 20;
    pool.facing = 0;

    sound_pool::sound_pool fresh{std::vector<std::string>{}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        play_result again = pool.play_3d("sounds\\a.ogg", 0, 0, 0, 3, 1, 0, false);
        play_result first = fresh.play_3d("sounds\\a.ogg", 0, 0, 0, 3, 1, 0, false);
        ASSERT_TRUE(again.is_item());
        ASSERT_TRUE(first.is_item());
        // Doubles are compared exactly, which works because both pools compute them from the same
        // numbers. Six rounds go past the first clean-up, so items let go in it have the chance to
        // come back.
        EXPECT_TRUE(same(look(again.item()), look(first.item())));
        EXPECT_NE(again.item(), held);
    }
    // The held item left the list like the others. Only its stream was taken back; the name,
    // position and effect must still read as before.
    EXPECT_TRUE(std::find(pool.items.begin(), pool.items.end(), held) == pool.items.end());
    const seen held_after = look(held);
    EXPECT_EQ(held_after.filename, held_before.filename);
    EXPECT_EQ(held_after.name, held_before.name);
    EXPECT_EQ(held_after.x, held_before.x);
    EXPECT_TRUE(held_after.effect);
    EXPECT_FALSE(held->loaded()) << "an ended stream goes back to the engine, also while a holder keeps the item";
    fresh.destroy_all();
}

// ---- Every kind of play -------------------------------------------------------------------------

namespace {

// One play of each kind with the listener at (1, 2, 3) (as far as the kind takes it), the
// sound 3 units east of it, the given offset, start volume and looping.
struct Kind {
    const char* name;
    std::function<play_result(sound_pool::sound_pool&, const std::string&, int64_t, double, bool)>
        play;
};

const std::vector<Kind>& kinds() {
    // The order matters: two tests below pair this table with their own rows by index, so a new
    // kind or another order has to be matched there. All four make persistent items and pass a pan
    // of 0 and a pitch of 100.
    static const std::vector<Kind> all = {
        {"stationary",
         [](sound_pool::sound_pool& p, const std::string& f, int64_t offset, double volume,
            bool looping) {
             return p.play_stationary_extended(f, offset, 0, volume, 100, true, looping);
         }},
        {"line",
         [](sound_pool::sound_pool& p, const std::string& f, int64_t offset, double volume,
            bool looping) {
             return p.play_extended_1d(f, 1, 4, 0, 0, offset, 0, volume, 100, true, looping);
         }},
        {"plane",
         [](sound_pool::sound_pool& p, const std::string& f, int64_t offset, double volume,
            bool looping) {
             return p.play_extended_2d(f, 1, 2, 4, 2, 0, 0, 0, 0, offset, 0, volume, 100, true,
                                       looping);
         }},
        {"space",
         [](sound_pool::sound_pool& p, const std::string& f, int64_t offset, double volume,
            bool looping) {
             return p.play_extended_3d(f, 1, 2, 3, 4, 2, 3, 0, 0, 0, 0, 0, 0, offset, 0, volume,
                                       100, true, false, looping);
         }},
    };
    return all;
}

}  // namespace

// The same expectations must hold for all four kinds. A new pool for each keeps the countdown
// readable: 2 after one play. Nothing is rendered before the position is read, so it is exactly
// the offset of 4000 frames.
TEST_F(Pool, EveryPlayCountsDownLowersByTheMasterVolumeAndStartsAtItsOffset) {
    for (const Kind& k : kinds()) {
        sound_pool::sound_pool p{std::vector<std::string>{}};
        p.master_volume = -4;
        play_result r = k.play(p, "sounds\\long.ogg", 4000, -10, false);
        ASSERT_TRUE(r.is_item()) << k.name;
        EXPECT_EQ(p.clean_frequency, 2) << k.name;
        // -10 - (-4) = -6, and both the stored start volume and the level that placement works
        // from take it.
        EXPECT_EQ(r->start_volume, -6) << k.name;
        EXPECT_EQ(r->master, -6) << k.name;
        EXPECT_EQ(r->start_offset, 4000) << k.name;
        EXPECT_EQ(r->handle->handle.get_position(), 4000u) << k.name;
        EXPECT_TRUE(playing(r)) << k.name;
        ASSERT_EQ(p.items.size(), 1u) << k.name;
        EXPECT_EQ(p.items[0], r.item()) << k.name;
        play_result from_start = k.play(p, "sounds\\long.ogg", 0, 0, false);
        EXPECT_EQ(from_start->handle->handle.get_position(), 0u) << k.name;
        audio::stop_all();
    }
    // Plays that fail count down too; only an empty stationary name does not.
    EXPECT_TRUE(pool.play_3d("", 0, 0, 0, 1, 0, 0) == -1);
    // An empty name in space fails with -1 but still counts, from 3 to 2; the two plays that are
    // too far take it to 1 and 0. Only the stationary play with an empty name leaves it there.
    EXPECT_EQ(pool.clean_frequency, 2);
    pool.max_distance = 1;
    EXPECT_TRUE(pool.play_3d("sounds\\a.ogg", 0, 0, 0, 5, 0, 0) == -2);
    EXPECT_EQ(pool.clean_frequency, 1);
    EXPECT_TRUE(pool.play_2d("sounds\\a.ogg", 0, 0, 5, 0) == -2);
    EXPECT_EQ(pool.clean_frequency, 0);
    EXPECT_TRUE(pool.play_stationary("") == -1);
    EXPECT_EQ(pool.clean_frequency, 0);
}

TEST_F(Pool, EveryPlayStoresTheListenerItTakes) {
    struct Row {
        const char* kind;
        double x, y, z;  // the pool's last listener after the play
    };
    const std::vector<Row> rows = {
        {"stationary", 7, 7, 7}, {"line", 1, 7, 7}, {"plane", 1, 2, 7}, {"space", 1, 2, 3}};
    for (size_t i = 0; i < rows.size(); ++i) {
        sound_pool::sound_pool p{std::vector<std::string>{}};
        // 7 marks what was not written. A line play must store x alone, a plane play x and y, a
        // play in space all three, and a stationary play none.
        p.last_listener_x = p.last_listener_y = p.last_listener_z = 7;
        ASSERT_TRUE(kinds()[i].play(p, "sounds\\a.ogg", 0, 0, false).is_item()) << rows[i].kind;
        EXPECT_EQ(p.last_listener_x, rows[i].x) << rows[i].kind;
        EXPECT_EQ(p.last_listener_y, rows[i].y) << rows[i].kind;
        EXPECT_EQ(p.last_listener_z, rows[i].z) << rows[i].kind;
    }
}

TEST_F(Pool, OnlyPlaysInSpaceTakeTheWallFilter) {
    // In the order of the table of kinds, so only the last, the play in space, is expected to
    // carry an effect.
    const std::vector<bool> filtered = {false, false, false, true};
    for (size_t i = 0; i < kinds().size(); ++i) {
        sound_pool::sound_pool p{std::vector<std::string>{}};
        p.filter = 1000;
        play_result r = kinds()[i].play(p, "sounds\\a.ogg", 0, 0, false);
        ASSERT_TRUE(r.is_item()) << kinds()[i].name;
        EXPECT_EQ(r->handle->effect.has_value(), filtered[i]) << kinds()[i].name;
        p.filter = 0;
        play_result none = kinds()[i].play(p, "sounds\\a.ogg", 0, 0, false);
        EXPECT_FALSE(none->handle->effect.has_value()) << kinds()[i].name;
    }
}

TEST_F(Pool, MissingSoundInEveryKindOfPlay) {
    for (const Kind& k : kinds()) {
        // The list holds one name, so the two plays take different paths: "absent.ogg" is not
        // listed and gives -1, while "gone.ogg" shows the message box and ends the program through
        // the throwing handler.
        sound_pool::sound_pool p{std::vector<std::string>{"gone.ogg"}};
        box->shown.clear();
        EXPECT_TRUE(k.play(p, "sounds\\other\\absent.ogg", 0, 0, false) == -1) << k.name;
        EXPECT_TRUE(p.items.empty()) << k.name;
        EXPECT_TRUE(box->shown.empty()) << k.name;
        try {
            k.play(p, "sounds\\other\\gone.ogg", 0, 0, false);
            ADD_FAILURE() << k.name << " went on without a listed sound";
        } catch (const program_exit& e) {
            EXPECT_EQ(e.status, 1) << k.name;
        }
        ASSERT_EQ(box->shown.size(), 1u) << k.name;
        EXPECT_EQ(box->shown[0].text,
                  "gone.ogg. The sound package of the game is not complete. Please reinstall the game.")
            << k.name;
    }
}

TEST_F(Pool, FarPlaysInThePlaneAndOnTheLine) {
    pool.max_distance = 10;
    pool.last_listener_x = pool.last_listener_y = pool.last_listener_z = 7;
    // 8 along each axis is within 10, but the sum of 16 is not, so the play is refused. The stored
    // listener keeps its 7s.
    EXPECT_TRUE(pool.play_2d("sounds\\a.ogg", 0, 0, 8, 8) == -2);
    EXPECT_TRUE(pool.items.empty());
    EXPECT_EQ(pool.last_listener_x, 7);
    EXPECT_EQ(pool.last_listener_y, 7);

    // Persistent and looping, so the same distance now gives an item without a stream. This play
    // counts as made and stores the x and y it was given, but not z.
    play_result far = pool.play_2d("sounds\\a.ogg", 0, 0, 8, 8, true, true);
    ASSERT_TRUE(far.is_item());
    EXPECT_FALSE(far->loaded());
    EXPECT_EQ(pool.items.size(), 1u);
    EXPECT_EQ(pool.last_listener_x, 0);
    EXPECT_EQ(pool.last_listener_y, 0);
    EXPECT_EQ(pool.last_listener_z, 7);
    pool.update_listener_2d(5, 5);
    EXPECT_TRUE(far->loaded());
    EXPECT_TRUE(playing(far));

    // A line sound is stationary: never too far.
    play_result line = pool.play_1d("sounds\\a.ogg", 0, 500);
    // 500 units with a limit of 10 still gives a playing item, because a line sound is marked
    // stationary and its distance counts as 0. It is also given no pitch drop for being behind.
    ASSERT_TRUE(line.is_item());
    EXPECT_TRUE(line->stationary);
    EXPECT_FALSE(line->is_3d);
    EXPECT_EQ(line->behind_pitch_decrease, 0.0);
}

// Tells apart the items that take new start values directly from those that get them by placement.
// start_volume is stored for all of them as -5 - (-1) = -4, but only stationary and line sounds
// show pan 10 and volume -4 at once.
TEST_F(Pool, StartValuesReachStationaryAndLineSoundsAtOnce) {
    struct Row {
        const char* what;
        item_ptr item;
        double pan, volume, pitch;  // what the sound reads afterwards
    };
    pool.master_volume = -1;
    // Makes an item that is in no pool and has no stream, so the update is tested on the stored
    // values alone.
    auto detached = [](bool stationary, bool is_3d) {
        sound_pool::sound_pool_item::options o;
        o.stationary = stationary;
        o.is_3d = is_3d;
        return std::make_shared<sound_pool::sound_pool_item>("sounds\\a.ogg", o);
    };
    // A flat item that is not stationary takes only the pitch at once, and one in space takes
    // nothing until it is placed, so its pan, volume and pitch still read 0.
    const std::vector<Row> rows = {
        {"stationary, playing", pool.play_stationary("sounds\\long.ogg").item(), 10, -4, 80},
        {"stationary, no stream", detached(true, true), 10, -4, 80},
        {"line, playing", pool.play_1d("sounds\\long.ogg", 0, -10).item(), 10, -4, 80},
        {"flat, not placed, no stream", detached(false, false), 0, 0, 80},
        {"space, no stream", detached(false, true), 0, 0, 0},
    };
    for (const Row& r : rows) {
        ASSERT_NE(r.item, nullptr) << r.what;
        EXPECT_TRUE(pool.update_sound_start_values(r.item, 10, -5, 80)) << r.what;
        EXPECT_EQ(r.item->start_volume, -4) << r.what;
        EXPECT_EQ(r.item->handle->pan(), r.pan) << r.what;
        EXPECT_EQ(r.item->handle->volume(), r.volume) << r.what;
        EXPECT_EQ(r.item->handle->pitch(), r.pitch) << r.what;
    }
    EXPECT_FLOAT_EQ(rows[0].item->handle->handle.get_pan(), 0.1f);
}

TEST_F(Pool, MovesAndRangeChangesPlaceForANorthFacingUnlessTold) {
    pool.pan_step = 10;
    pool.volume_step = 1;
    item_ptr s = pool.play_3d("sounds\\long.ogg", 0, 0, 0, 3, 0, 0, true, false, true);
    ASSERT_TRUE(s);
    struct Row {
        const char* what;
        std::function<void()> step;
        double pan;
    };
    // The rows run in order on one item. The listener stays at the origin, and each turn to the
    // south brings the pan to -30, so that a following step which places for north shows as a
    // change to 30. The last row puts the sound at x = -2, which for north is -20.
    const std::vector<Row> rows = {
        {"listener facing south", [&] { pool.update_listener_3d(0, 0, 0, 180); }, -30},
        {"moved, no facing", [&] { pool.update_sound_3d(s, 3, 0, 0); }, 30},
        {"listener facing south again", [&] { pool.update_listener_3d(0, 0, 0, 180); }, -30},
        {"moved, facing south", [&] { pool.update_sound_3d(s, 3, 0, 0, 180); }, -30},
        {"range changed", [&] { pool.update_sound_range_3d(s, 0, 0, 0, 0, 0, 0); }, 30},
        {"listener facing south once more", [&] { pool.update_listener_3d(0, 0, 0, 180); }, -30},
        {"start values changed", [&] { pool.update_sound_start_values(s, 0, 0, 100); }, 30},
        {"plane move", [&] { pool.update_sound_2d(s, -2, 0); }, -20},
    };
    for (const Row& r : rows) {
        r.step();
        EXPECT_EQ(s->handle->pan(), r.pan) << r.what;
        EXPECT_EQ(pool.facing, 180) << r.what;  // only listener updates turn the pool
    }
}

TEST_F(Pool, LoopingItemWithoutStreamIsActiveButNotPlaying) {
    pool.max_distance = 10;
    // 50 units with a limit of 10, but looping, so the item is kept without a stream. Such an item
    // counts as active, since it can sound again, and as not playing; the pause and resume calls
    // below each rely on one of the two.
    play_result far = pool.play_extended_3d("sounds\\long.ogg", 0, 0, 0, 50, 0, 0, 0, 0, 0, 0, 0,
                                            0, 4000, 0, 0, 100, false, false, true);
    ASSERT_TRUE(far.is_item());
    ASSERT_FALSE(far->loaded());
    EXPECT_TRUE(pool.sound_is_active(far));
    EXPECT_FALSE(pool.sound_is_playing(far));
    pool.pause_all();  // pauses only what plays
    EXPECT_FALSE(far->paused);
    EXPECT_TRUE(pool.pause_sound(far));
    EXPECT_TRUE(far->paused);
    EXPECT_FALSE(pool.pause_sound(far));
    pool.resume_all();  // resumes only items with a stream
    EXPECT_TRUE(far->paused);
    EXPECT_TRUE(pool.resume_sound(far));
    EXPECT_FALSE(far->paused);
    // Back in range it loads at its offset and loops.
    pool.update_listener_3d(45, 0, 0);
    // From 45 to 50 is 5 units. Had the item still been paused it would have loaded without
    // playing, so the resume above is needed for the last of these checks.
    ASSERT_TRUE(far->loaded());
    EXPECT_EQ(far->handle->handle.get_position(), 4000u);
    EXPECT_TRUE(far->handle->handle.looping());
    EXPECT_TRUE(playing(far));
    // A non-persistent looping item stays through clean-ups.
    pool.clean_unused();
    EXPECT_EQ(pool.items.size(), 1u);
}

TEST_F(Heard, PlaneAndLinePlaysTakeTheReverb) {
    for (const Kind& k : kinds()) {
        // The guard ends with each call, so the reverb of one play does not carry into the next.
        // The mix of -3 is low enough for the effect to be applied, which leaves the time as the
        // only thing that varies.
        auto tail = [&](double reverb) {
            sound_pool::settings_guard guard(pool);
            pool.reverb = reverb;
            pool.mix = -3;
            EXPECT_TRUE(k.play(pool, "sounds\\burst.ogg", 0, 0, false).is_item()) << k.name;
            auto out = audio::render(22050);
            pool.destroy_all();
            audio::render(512);
            return rms(out, 0, 4410, 22050);
        };
        EXPECT_EQ(tail(0), 0.0) << k.name;
        // A stationary play ignores the reverb setting, so even with a time of 1500 its tail must
        // be exactly zero.
        if (std::string(k.name) == "stationary")
            EXPECT_EQ(tail(1500), 0.0) << k.name;
        else
            EXPECT_GT(tail(1500), 1e-3) << k.name;
    }
}
