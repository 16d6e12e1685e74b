// The decoder thread sleeps while it has nothing to feed, and a new long file wakes it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/engine.h"
#include "support/sound_package.h"
#include "support/temp_dir.h"

namespace {

using namespace test_support;
using clock_type = std::chrono::steady_clock;

// Once the last streamed file is gone the decoder sleeps with no time limit; a file streamed
// after that is decoded and heard all the same (a wait that would never end fails at the minute).
TEST(DecoderThread, AFileStreamedAfterTheLastOneEndedIsDecodedAtOnce) {
    ASSERT_EQ(audio::mode(), audio::output_mode::offline);
    audio::stop_all();
    TempDir dir;
    wave src;
    src.rate = 44100;
    src.channels = 1;
    for (int i = 0; i < 44100 * 2; ++i) src.samples.push_back(0.25f);
    const auto path = write_sound(dir / "long.wav", src, audio::writer::format::wav_float);
    const uint64_t threshold = audio::stream_threshold_frames();
    audio::set_stream_threshold_frames(44100);
    const auto deadline = clock_type::now() + std::chrono::minutes(1);
    for (int round = 0; round < 2; ++round) {
        // Every streamed file gone, and the decoder has seen it (it lets go of closed sources).
        while (audio::get_stats().streamed_sources != 0 && clock_type::now() < deadline) {
            audio::render(512);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(audio::get_stats().streamed_sources, 0u) << "round " << round;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the decoder goes to sleep
        auto s = audio::stream::from_file(path);
        s.play();
        bool heard = false;
        while (!heard && clock_type::now() < deadline) {
            const auto out = audio::render(512);
            for (size_t k = 0; k < out.size() && !heard; k += 2) heard = out[k] > 0.2f;
            if (!heard) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(heard) << "round " << round;
        s.free();
    }
    audio::set_stream_threshold_frames(threshold);
}

}  // namespace
