// Sounds whose samples are not numbers, infinite or absurdly loud (a float sound file may hold
// anything a server's link names): the output stays finite and within full scale, nothing they
// pass through keeps them, and what is heard beside and after them is what would be heard had
// they been silence.
#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/dsp.h"
#include "audio/engine.h"
#include "memory_reader.h"
#include "support/sound_package.h"
#include "support/temp_dir.h"
#include "support/wait.h"

using namespace test_support;
namespace w = audio::writer;

namespace {

constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_value = std::numeric_limits<float>::infinity();
constexpr int rate = 44100;

// Where the bad samples lie in a test sound, and where its tone starts.
constexpr size_t bad_at = 2205;
constexpr size_t tone_frames = 11025;

// A mono sound: silence with `count` samples of `value` at bad_at, silence up to `tone_from`, and
// a tone to the end. value 0 gives the same sound with the bad samples silent.
wave with_bad_samples(float value, size_t count, size_t tone_from) {
    wave s = w::silence(double(tone_from) / rate);
    s.samples.resize(tone_from);
    for (size_t i = 0; i < count; ++i) s.samples[bad_at + i] = value;
    const wave tone = w::tone(440, double(tone_frames) / rate, rate, 0.3);
    s.samples.insert(s.samples.end(), tone.samples.begin(), tone.samples.end());
    return s;
}

// Another sound that plays beside the test sound the whole time: a bad sample that reached the
// mix would take it along.
const wave& companion() {
    static const wave s = w::tone(660, 5.0, rate, 0.1);
    return s;
}

using opener = std::function<audio::stream(const wave&)>;

// What is heard of the sound opened by open (beside the companion), from the start of both, for
// as long as the sound lasts. The limiter has forgotten everything before (a stretch of silence),
// and a streamed source has read all of it before it starts, so two hearings of the same sound
// are the same sample for sample.
std::vector<float> heard(const wave& sound, const opener& open, bool reverb, bool streamed = false) {
    audio::render(4 * audio::max_period_frames);
    auto beside = audio::stream::from_memory(wav_bytes(companion()));
    audio::stream s = open(sound);
    if (streamed) {
        EXPECT_GE(audio::get_stats().streamed_sources, 1u);
    }
    if (reverb) {
        const audio::fx room = s.add_fx(audio::fx_type::reverb);
        room.set_parameters(audio::reverb_params{0.0f, -6.0f, 100.0f, 0.5f});
    }
    const size_t frames = sound.frames();
    EXPECT_TRUE(wait_until([&] { return s.buffered_frames() >= frames; })) << s.buffered_frames();
    {
        audio::batch together;
        s.play();
        beside.play();
    }
    return audio::render(int(frames));
}

// Every sample a finite number within full scale; the first one that is not, else -1.
long first_out_of_range(const std::vector<float>& out) {
    for (size_t i = 0; i < out.size(); ++i)
        if (!(std::fabs(out[i]) <= 1.0f)) return long(i);
    return -1;
}

// The first sample from frame `from` on where a and b differ, else -1.
long first_difference(const std::vector<float>& a, const std::vector<float>& b, size_t from) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 2 * from; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return long(i);
    return -1;
}

class NonFinite : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(audio::mode(), audio::output_mode::offline);
        audio::stop_all();
        audio::set_master_volume(10000);
    }
    void TearDown() override { audio::set_stream_threshold_frames(30ull * rate); }
    TempDir dir;
    int files = 0;

    audio::stream from_float_file(const wave& s) {
        const auto path = write_sound(dir / ("sound" + std::to_string(++files) + ".wav"), s, w::format::wav_float);
        return audio::stream::from_file(path);
    }
};

// Each bad value, alone and as a block, with and without a reverb on its stream, from a float
// sound file. A sample that is not a number or is infinite is heard as silence: the whole output
// is the output of the file with silence in its place. One of the largest finite size is limited
// to full scale like any loud sound, and once its echo has died away and the limiter has come
// back, the tone after it is heard sample for sample.
TEST_F(NonFinite, BadSamplesInASoundFileNeverReachTheOutputNorSpoilWhatFollows) {
    struct row {
        const char* name;
        float value;
        size_t count;
    };
    const row rows[] = {
        {"NaN", nan_value, 1},       {"NaN block", nan_value, 512},   {"+Inf", inf_value, 1},
        {"+Inf block", inf_value, 512}, {"-Inf", -inf_value, 1},      {"-Inf block", -inf_value, 1000},
        {"FLT_MAX", FLT_MAX, 1},     {"FLT_MAX block", FLT_MAX, 512}, {"-FLT_MAX block", -FLT_MAX, 512},
    };
    const opener file = [this](const wave& s) { return from_float_file(s); };
    std::map<std::pair<bool, size_t>, std::vector<float>> clean;
    for (const row& r : rows) {
        for (bool reverb : {false, true}) {
            const std::string what = std::string(r.name) + (reverb ? " with reverb" : "");
            const bool finite = std::isfinite(r.value);
            // A loud sound's echo and the limiter's way back take a few seconds.
            const size_t tone_from = finite ? size_t(3 * rate) : size_t(rate / 4);
            auto& reference = clean[{reverb, tone_from}];
            if (reference.empty()) reference = heard(with_bad_samples(0.0f, 0, tone_from), file, reverb);
            const auto out = heard(with_bad_samples(r.value, r.count, tone_from), file, reverb);
            EXPECT_EQ(first_out_of_range(out), -1) << what;
            if (finite) {
                // Limited, not silenced: heard at full scale.
                EXPECT_GT(peak(out, 0, bad_at, bad_at + r.count + 64), 0.99) << what;
                EXPECT_EQ(first_difference(out, reference, tone_from), -1) << what;
            } else {
                EXPECT_EQ(first_difference(out, reference, 0), -1) << what;
            }
        }
    }
}

// Every way decoded sound reaches the mixer: a file and bytes in memory decoded whole, the same
// streamed by the decoder thread, and a link read through an opener. NaN, +Inf and -Inf, alone
// and in blocks, with a reverb on: heard as silence.
TEST_F(NonFinite, BadSamplesAreSilenceWhereverDecodedSoundComesFrom) {
    const size_t tone_from = rate / 4;
    auto bad = with_bad_samples(nan_value, 300, tone_from);
    bad.samples[bad_at + 400] = inf_value;
    for (size_t i = 0; i < 700; ++i) bad.samples[bad_at + 600 + i] = i % 2 ? -inf_value : inf_value;
    bad.samples[bad_at + 1500] = nan_value;
    const wave good = with_bad_samples(0.0f, 0, tone_from);

    struct row {
        const char* name;
        bool streamed;
        opener open;
    };
    const std::vector<row> rows = {
        {"file", false, [this](const wave& s) { return from_float_file(s); }},
        {"memory", false, [](const wave& s) { return audio::stream::from_memory(wav_bytes(s)); }},
        {"streamed file", true, [this](const wave& s) { return from_float_file(s); }},
        {"streamed memory", true, [](const wave& s) { return audio::stream::from_memory(wav_bytes(s)); }},
        {"link", true, [](const wave& s) {
             audio::set_url_opener([bytes = wav_bytes(s)](const std::string&) -> std::unique_ptr<audio::byte_reader> {
                 return std::make_unique<audio_test::memory_reader>(bytes);
             });
             auto stream = audio::stream::from_url("http://127.0.0.1/music.wav");
             audio::set_url_opener(nullptr);
             return stream;
         }},
    };
    for (const row& r : rows) {
        for (bool reverb : {false, true}) {
            const std::string what = std::string(r.name) + (reverb ? " with reverb" : "");
            // Long enough to stream: the decoder thread feeds it.
            audio::set_stream_threshold_frames(r.streamed ? 1000 : 30ull * rate);
            const auto reference = heard(good, r.open, reverb, r.streamed);
            const auto out = heard(bad, r.open, reverb, r.streamed);
            EXPECT_EQ(first_out_of_range(out), -1) << what;
            EXPECT_EQ(first_difference(out, reference, 0), -1) << what;
        }
    }
}

// The limiter on its own: whatever sum reaches it, a sample that is not a finite number is
// silence, and every other sample comes out as if that one had been silence from the start, in a
// quiet stretch and in one it turns down. A huge finite one is limited as any loud sample is.
TEST(NonFiniteLimiter, AnythingNotFiniteIsSilenceAndTheRestIsLimitedAsEver) {
    struct row {
        const char* name;
        float value;
        size_t at, count;
        float loudness;  // of the tone around it: above 1 the limiter turns it down
    };
    const row rows[] = {
        {"NaN", nan_value, 700, 1, 0.5f},
        {"NaN at a period's start", nan_value, 512, 1, 0.5f},
        {"NaN block", nan_value, 600, 300, 0.5f},
        {"+Inf", inf_value, 700, 1, 0.5f},
        {"+Inf block", inf_value, 600, 300, 0.5f},
        {"-Inf", -inf_value, 700, 1, 0.5f},
        {"-Inf block", -inf_value, 100, 1500, 0.5f},
        {"NaN in an overload", nan_value, 700, 1, 1.8f},
        {"+Inf block in an overload", inf_value, 600, 300, 1.8f},
        {"-Inf in an overload", -inf_value, 1030, 1, 1.8f},
        {"1e30", 1e30f, 700, 1, 0.5f},
        {"-1e30 block in an overload", -1e30f, 600, 300, 1.8f},
        {"FLT_MAX", FLT_MAX, 700, 1, 0.5f},
        {"-FLT_MAX block", -FLT_MAX, 600, 300, 1.8f},
    };
    const size_t frames = 4096;
    for (const row& r : rows) {
        std::vector<float> with(2 * frames), without;
        for (size_t i = 0; i < frames; ++i)
            with[2 * i] = with[2 * i + 1] = r.loudness * float(std::sin(2 * M_PI * 440.0 * double(i) / rate));
        without = with;
        for (size_t i = r.at; i < r.at + r.count; ++i) {
            with[2 * i] = r.value;
            with[2 * i + 1] = i % 2 ? r.value : 0.25f;  // one side only, now and then
            without[2 * i] = 0.0f;
            without[2 * i + 1] = i % 2 ? 0.0f : 0.25f;
        }
        auto limit_each_period = [&](std::vector<float>& v) {
            auto l = std::make_unique<audio::dsp::limiter>();
            for (size_t s = 0; s < frames; s += audio::max_period_frames)
                l->process(v.data() + 2 * s, audio::max_period_frames, rate);
        };
        limit_each_period(with);
        EXPECT_EQ(first_out_of_range(with), -1) << r.name;
        if (std::isfinite(r.value)) {
            // Turned down to full scale (the largest are turned down further: a gain of 1 over
            // them is too small for a float).
            if (std::fabs(r.value) <= 1e30f) {
                EXPECT_GT(std::fabs(with[2 * r.at]), 0.99f) << r.name;
            }
            continue;
        }
        limit_each_period(without);
        EXPECT_EQ(first_difference(with, without, 0), -1) << r.name;
    }
}

}  // namespace
