// When the engine runs short of streams, the pool lets go of the sounds heard least so that a
// sound near the player plays.
#include <gtest/gtest.h>

#include <vector>

#include "pool_fixture.h"

using namespace pool_test;
using sound_pool::item_ptr;

namespace {

class StreamRoom : public PoolFixture {
protected:
    void SetUp() override {
        PoolFixture::SetUp();
        tone("sounds/hum.ogg", 500, 3.0);
        tone("sounds/near.ogg", 900, 0.5);
        audio::stream::from_file(test_support::write_sound(dir / "raw.wav", audio::writer::tone(300, 1.0)), 0, raw);
        pool.pan_step = 8.5;
        pool.volume_step = 0.85;
    }
    void TearDown() override {
        taken.clear();
        pool.destroy_all();
        pool.clean_unused();
        PoolFixture::TearDown();
    }
    // Streams taken outside the pool until only `left` remain.
    void leave_streams(int left) {
        while (audio::streams_left() > left) taken.push_back(audio::stream::from_decoded(raw));
    }
    audio::decoded_file raw;
    std::vector<audio::stream> taken;
    sound_pool::sound_pool pool{std::vector<std::string>{}};
};

}  // namespace

TEST_F(StreamRoom, TheFarthestAndQuietestGoFirstAndANearSoundPlays) {
    // 500 loops due east at 1 to 500 units: the farther, the quieter, down to -100 dB from 118
    // units on, where the farther goes first.
    leave_streams(700);
    std::vector<item_ptr> loops;
    for (int d = 1; d <= 500; ++d) loops.push_back(pool.play_3d("sounds\\hum.ogg", 0, 0, 0, d, 0, 0, true, false, true));
    ASSERT_EQ(audio::streams_left(), 200);

    // Short of streams: room is made for twice the 256 kept back, from the far end (all of it
    // out of hearing, 100 dB down).
    item_ptr near = pool.play_3d("sounds\\near.ogg", 0, 0, 0, 0.5, 0, 0, false);
    ASSERT_TRUE(near);
    EXPECT_TRUE(near->loaded());
    for (int d = 1; d <= 500; ++d) EXPECT_EQ(loops[size_t(d - 1)]->loaded(), d <= 188) << d;
    EXPECT_EQ(audio::streams_left(), 200 + 312 - 1);

    // No stream left and none heard less than a sound farther than all: that one does not play,
    // and nothing nearer is let go for it.
    leave_streams(0);
    auto far = pool.play_3d("sounds\\hum.ogg", 0, 0, 0, 1000, 0, 0, false);
    EXPECT_EQ(far.code(), -1);
    for (int d = 1; d <= 188; ++d) ASSERT_TRUE(loops[size_t(d - 1)]->loaded()) << d;

    // A sound beside the player plays: the 71 out of hearing go, and an eighth of the 117 heard,
    // the farthest.
    item_ptr beside = pool.play_3d("sounds\\near.ogg", 0, 0, 0, 0, 0.2, 0, false);
    ASSERT_TRUE(beside);
    EXPECT_TRUE(pool.sound_is_playing(beside));
    for (int d = 1; d <= 188; ++d) EXPECT_EQ(loops[size_t(d - 1)]->loaded(), d <= 117 - 14) << d;
}

// A silent sound (stopped, or muted by a zone) goes before any that is heard, and among sounds
// heard alike the oldest goes; an interface sound counts as heard at its own volume.
TEST_F(StreamRoom, SilentSoundsGoFirstThenTheOldestOfEqualOnes) {
    leave_streams(1000);
    std::vector<item_ptr> loops;
    for (int i = 0; i < 700; ++i) loops.push_back(pool.play_3d("sounds\\hum.ogg", 0, 0, 0, 0, 10, 0, true, false, true));
    loops[650]->change_volume(-100);
    loops[660]->handle->stop();
    ASSERT_EQ(audio::streams_left(), 300) << "nothing was let go while there was room";
    leave_streams(0);
    item_ptr menu = pool.play_stationary("sounds\\near.ogg", false);
    ASSERT_TRUE(menu);
    EXPECT_TRUE(pool.sound_is_playing(menu));
    // The two silent ones go, and an eighth of the 698 heard (87), the oldest.
    for (int i = 0; i < 700; ++i) EXPECT_EQ(loops[size_t(i)]->loaded(), i >= 87 && i != 650 && i != 660) << i;

    // A new sound like the others takes the place of the oldest of them.
    leave_streams(0);
    item_ptr same = pool.play_3d("sounds\\hum.ogg", 0, 0, 0, 0, 10, 0, true, false, true);
    ASSERT_TRUE(same);
    EXPECT_TRUE(pool.sound_is_playing(same));
    for (int i = 87; i < 700; ++i) {
        if (i == 650 || i == 660) continue;
        EXPECT_EQ(loops[size_t(i)]->loaded(), i >= 87 + 611 / 8) << i;
    }
    EXPECT_TRUE(menu->loaded()) << "the menu sound is heard more than any of them";
}
