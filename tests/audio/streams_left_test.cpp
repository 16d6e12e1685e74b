// How many streams are left, and a stream made right after another was freed while the mixer
// runs on its own clock.
#include <gtest/gtest.h>

#include <vector>

#include "audio/engine.h"
#include "output_fixture.h"
#include "support/sound_package.h"
#include "support/temp_dir.h"

namespace {

class StreamsLeft : public audio_test::OutputTest {};

TEST_F(StreamsLeft, AFreedStreamCountsAtOnceAndANewOneWaitsForItsPlace) {
    test_support::ScopedEnv no_audio("HARROWMERE_NO_AUDIO", "1");
    EXPECT_FALSE(audio::open_device());
    ASSERT_EQ(audio::mode(), audio::output_mode::silent_clock);
    test_support::TempDir dir;
    audio::decoded_file decoded;
    audio::stream::from_file(test_support::write_sound(dir / "t.wav", audio::writer::tone(440, 0.5)), 0, decoded);
    ASSERT_TRUE(decoded);

    std::vector<audio::stream> all;
    const int left = audio::streams_left();
    for (int i = 0; i < 10; ++i) all.push_back(audio::stream::from_decoded(decoded));
    EXPECT_EQ(audio::streams_left(), left - 10);
    while (audio::streams_left() > 0) all.push_back(audio::stream::from_decoded(decoded));
    try {
        audio::stream::from_decoded(decoded);
        ADD_FAILURE() << "a stream was made with none left";
    } catch (const audio::error& e) {
        EXPECT_EQ(e.code(), audio::err::mem);
    }

    // Freed, they count as left at once, and streams made straight away wait for their places.
    for (int round = 0; round < 3; ++round) {
        all.resize(all.size() - 20);
        EXPECT_EQ(audio::streams_left(), 20);
        for (int i = 0; i < 20; ++i) ASSERT_NO_THROW(all.push_back(audio::stream::from_decoded(decoded))) << i;
        EXPECT_EQ(audio::streams_left(), 0);
    }
    all.clear();
    EXPECT_EQ(audio::streams_left(), left + 0);
}

}  // namespace
