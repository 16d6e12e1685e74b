// The world's looping sounds heard through the real pool and the offline audio engine.
#include <gtest/gtest.h>

#include <fstream>

#include "audio/cipher.h"
#include "audio/sound_writer.h"
#include "sound_pool/package.h"
#include "sound_pool/pool_fixture.h"
#include "sound_pool/sound_pool.h"
#include "state/sd.h"
#include "state/state_loading.h"
#include "state/v.h"
#include "world/map.h"

namespace {

class Heard : public pool_test::PoolFixture {
protected:
    void SetUp() override {
        PoolFixture::SetUp();
        sound_pool::package::open_audio_output = false;
        sound_pool::package::unload();
        write_empty_list();
        sound_pool::package::load();
        v::connect_world_sounds();
        sound_pool::package::bind_state();
        map::clear_geometry();
        map::clear_regions();
        v::x = 5, v::y = 5, v::z = 0;
        v::facing = 0;
        // Quiet enough that raised to the ceiling it stays below full scale, where the output's
        // limiter leaves it alone.
        make("sounds/amb.ogg", audio::writer::tone(440, 2.0, 44100, 0.2));
        tone("sounds/src.ogg", 660, 2.0);
    }
    void TearDown() override {
        map::clear_regions();
        map::clear_geometry();
        sound_pool::package::unload();
        sound_pool::package::open_audio_output = true;
        v::x = 0, v::y = 0, v::z = 0;
        PoolFixture::TearDown();
    }
    void write_empty_list() {
        value::Dict d;
        d.set(value::Value("sound_list"), value::List{});
        const std::string plain = sd::dumps(value::Value(d));
        const auto data = audio::cipher::encrypt_ecb(
            std::vector<uint8_t>(plain.begin(), plain.end()), test_support::test_sound_key);
        std::ofstream out(dir / "sounds" / "sound_list.dat", std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    // The level in dB of the last three quarters of a short render (both channels summed).
    static double level() {
        auto out = audio::render(8192);
        return std::max(test_support::rms_db(out, 0, 2048, 8192),
                        test_support::rms_db(out, 1, 2048, 8192));
    }
    void walk_to(double x) {
        v::x = x;
        map::demper_zoneloop(v::x, v::y, v::z);
    }
};

TEST_F(Heard, AmbienceOpensAtItsBoxAndIsMuffledByItsZone) {
    map::spawn_ambience(0, 10, 0, 10, 0, 2, "amb.ogg", 0);
    ASSERT_EQ(map::ambiences.size(), 1u);
    EXPECT_EQ(sound_pool::package::pool().behind_pitch_decrease, 4.0);
    EXPECT_LT(level(), -90);  // looping, silent until the pass looks
    walk_to(5);
    const double open = level();
    EXPECT_GT(open, -30);
    map::spawn_demper_zone(0, 10, 0, 10, 0, 2, "amb.ogg", 20);
    const double muffled = level();
    EXPECT_NEAR(open - muffled, 20, 3);
    walk_to(50);  // out of its box and its zone at once
    EXPECT_LT(level(), -90);
    walk_to(5);  // back inside, under the zone
    EXPECT_NEAR(level(), muffled, 3);
}

// A zone that "reduces" by a negative amount raises the sound, but never past the ceiling.
TEST_F(Heard, AMufflingZoneWithANegativeReductionStopsAtTheCeiling) {
    map::spawn_ambience(0, 10, 0, 10, 0, 2, "amb.ogg", 0);
    walk_to(5);
    const double open = level();
    map::spawn_demper_zone(0, 10, 0, 10, 0, 2, "amb.ogg", -200);
    auto out = audio::render(8192);
    for (float x : out) ASSERT_TRUE(std::isfinite(x));
    const double raised = level();
    EXPECT_LE(raised - open, 12.2);
    EXPECT_GT(raised - open, 11.0);
}

TEST_F(Heard, SourceSoundsAtOnceAndBoundedSourceOnlyInItsZone) {
    map::spawn_bounded_source(0, 10, 0, 10, 0, 2, "amb.ogg", 0, "0 10 0 10 0 2");
    EXPECT_LT(level(), -90);
    map::spawn_src(0, 10, 0, 10, 0, 2, "src.ogg", -6);  // its pass opens the bounded source
    const double both = level();
    EXPECT_GT(both, -30);
    walk_to(60);  // out of the zone; the source only falls with distance
    const double far_source = level();
    EXPECT_LT(far_source, both);
    map::pause_all_sources();
    EXPECT_LT(level(), -90);
    map::resume_all_sources();
    EXPECT_NEAR(level(), far_source, 3);
}

TEST_F(Heard, MissingFileFailsTheSpawnAndListsNothing) {
    EXPECT_THROW(map::spawn_src(0, 1, 0, 1, 0, 1, "nothing.ogg"), std::exception);
    EXPECT_THROW(map::spawn_ambience(0, 1, 0, 1, 0, 1, "..\\..\\etc\\passwd"), std::exception);
    EXPECT_TRUE(map::srcs.empty());
    EXPECT_TRUE(map::ambiences.empty());
    EXPECT_EQ(sound_pool::package::pool().behind_pitch_decrease, 4.0);
}

}  // namespace
