// The search sound that match finding holds outside the pool, heard through the engine.
#include "screens/services.h"
#include "sound_pool/pool_fixture.h"

namespace {

class HeldSound : public pool_test::PoolFixture {};

TEST_F(HeldSound, PlaysLoopedUntilReleased) {
    tone("sounds/matchsearch.ogg", 440, 0.2);
    auto held = screens::play_looped_sound("sounds\\matchsearch.ogg");
    auto out = audio::render(44100);  // a second: five rounds of the 0.2 s file
    EXPECT_GT(test_support::peak(out, 0, 40000, 44100), 0.1) << "still sounding after its length: looped";
    held.reset();
    audio::render(512);
    out = audio::render(4410);
    EXPECT_EQ(test_support::peak(out, 0, 0, 4410), 0.0) << "silent once the screen lets go of it";
}

TEST_F(HeldSound, AMissingFileIsSilentAndHarmless) {
    auto held = screens::play_looped_sound("sounds\\matchsearch.ogg");
    ASSERT_NE(held, nullptr);
    auto out = audio::render(4410);
    EXPECT_EQ(test_support::peak(out, 0, 0, 4410), 0.0);
    EXPECT_TRUE(box->shown.empty()) << "a sound outside the pool never ends the program";
}

}  // namespace
