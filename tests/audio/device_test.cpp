// How the output is opened for each sound server, and the installation setting that trades a
// key's quick sound for safety from dropouts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/engine.h"
#include "support/fakes.h"

namespace {

TEST(DevicePlan, EachSoundServerGetsItsPeriodAndBuffer) {
    struct row {
        const char* driver;
        int latency_ms;
        int period_frames;
        int server_buffer_ms;
    };
    const std::vector<row> rows = {
        // PulseAudio (and PipeWire's PulseAudio service): the server holds the latency, the mixer
        // tops it up in periods of about a quarter of it, never longer than 512 frames.
        {"pulseaudio", 40, 512, 40},
        {"pulseaudio", 20, 256, 20},
        {"pulseaudio", 10, 128, 10},
        {"pulseaudio", 200, 512, 200},
        // ALSA keeps two periods, PipeWire's graph about as much: half the latency a period.
        {"alsa", 40, 1024, 0},
        {"alsa", 100, 2048, 0},
        {"pipewire", 40, 1024, 0},
        {"pipewire", 10, 256, 0},
        // Nobody listens to these.
        {"disk", 40, 512, 0},
        {"dummy", 300, 512, 0},
        // Out of range: brought to 10..500.
        {"pulseaudio", 1, 128, 10},
        {"pulseaudio", 100000, 512, 500},
        {"alsa", 100000, 8192, 0},
    };
    for (const row& r : rows) {
        const audio::device_plan p = audio::plan_device(r.driver, r.latency_ms);
        EXPECT_EQ(p.period_frames, r.period_frames) << r.driver << " " << r.latency_ms;
        EXPECT_EQ(p.server_buffer_ms, r.server_buffer_ms) << r.driver << " " << r.latency_ms;
    }
}

TEST(DevicePlan, TheLatencySettingIsReadCheckedAndBounded) {
    struct row {
        std::vector<std::pair<std::string, std::string>> settings;
        int latency_ms;
    };
    const std::vector<row> rows = {
        {{}, audio::default_latency_ms},
        {{{"audio_latency_ms", "60"}}, 60},
        {{{"audio_latency_ms", "25"}}, 25},
        {{{"audio_latency_ms", "4"}}, 10},
        {{{"audio_latency_ms", "9000"}}, 500},
        {{{"audio_latency_ms", "fast"}}, audio::default_latency_ms},
        {{{"audio_latency_ms", "30ms"}}, audio::default_latency_ms},
        {{{"audio_latency_ms", "99999999999999999999"}}, audio::default_latency_ms},
    };
    for (const row& r : rows) {
        test_support::ScopedInstallSettings install(r.settings);
        EXPECT_EQ(audio::configured_latency_ms(), r.latency_ms)
            << (r.settings.empty() ? std::string("none") : r.settings[0].second);
    }
}

}  // namespace
