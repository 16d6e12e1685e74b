// The engine is heard, not trusted: every test renders offline and measures the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "audio/cipher.h"
#include "audio/engine.h"
#include "memory_reader.h"
#include "output_fixture.h"
#include "support/sound_package.h"
#include "support/temp_dir.h"
#include "support/wait.h"

using namespace test_support;
namespace w = audio::writer;

namespace {

audio::stream from_signal(const wave& s, uint32_t flags = 0) {
    return audio::stream::from_memory(wav_bytes(s), flags);
}

// A ramp of distinct values, so that any skipped or repeated frame shows.
wave ramp(size_t frames, int channels = 1, int rate = 44100) {
    wave s;
    s.rate = rate;
    s.channels = channels;
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) s.samples.push_back(float(i % 1000) / 2000.0f + 0.01f + 0.2f * float(c));
    return s;
}

// The settings a stream reports, each the same as another's.
void expect_same_settings(const audio::stream& a, const audio::stream& b) {
    EXPECT_EQ(b.get_volume(), a.get_volume());
    EXPECT_EQ(b.get_pan(), a.get_pan());
    EXPECT_EQ(b.get_frequency(), a.get_frequency());
}

// What each of two streams is heard as, played alone one after the other from its start.
std::pair<std::vector<float>, std::vector<float>> heard_in_turn(const audio::stream& a, const audio::stream& b,
                                                                int frames) {
    a.play();
    auto heard_a = audio::render(frames);
    a.stop();
    b.play();
    auto heard_b = audio::render(frames);
    b.stop();
    return {std::move(heard_a), std::move(heard_b)};
}

// The first `frames` frames a playing mono stream was heard as (the left channel; its positions
// count two a frame): from each render only as many frames as the stream's position moved on,
// for a source that fills in the background; fewer when they did not come within the generous
// wait.
std::vector<float> frames_as_played(const audio::stream& s, size_t frames) {
    std::vector<float> got;
    test_support::wait_until(
        [&] {
            const uint64_t before = s.get_position() / 2;
            auto out = audio::render(512);
            const uint64_t after = s.get_position() / 2;
            for (uint64_t k = 0; k < after - before; ++k) got.push_back(out[2 * k]);
            return got.size() >= frames;
        },
        test_support::generous_wait, std::chrono::microseconds(200));
    return got;
}

class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(audio::mode(), audio::output_mode::offline);
        audio::stop_all();
        audio::set_master_volume(10000);
        audio::render(1024);  // let the mixer settle
    }
};

// A tone quiet enough that +12 dB over it stays below full scale, where the output's limiter
// leaves it alone: the stream's own ceiling is heard as it is.
wave quiet_tone() { return w::tone(440, 0.5, 44100, 0.2); }

double level_db(float gain) {
    auto s = from_signal(quiet_tone());
    s.set_volume(gain);
    s.play();
    auto out = audio::render(22050);
    return to_db(rms(out, 0, 2048, 22050));
}

TEST_F(Engine, VolumeInDecibelsIsHeardAsSuch) {
    const double ref = level_db(1.0f);
    for (double dbv : {-6.0, -20.0, -40.0}) {
        const double got = level_db(float(std::pow(10.0, dbv / 20.0)));
        EXPECT_NEAR(got - ref, dbv, 0.2) << dbv;
    }
}

// Whatever gain a stream is given, its samples stay finite and at most +12 dB over the source.
TEST_F(Engine, NoStreamPlaysLouderThanTheCeiling) {
    const double inf = std::numeric_limits<double>::infinity();
    struct row {
        float gain;
        double max_db;  // expected level over unity, at most
        bool silent;
    };
    const row rows[] = {
        {float(std::pow(10.0, 200.0 / 20.0)), 12.0, false},
        {float(inf), 0, true},
        {std::nanf(""), 0, true},
        {-5.0f, 0, true},
        {3.0f, 12.0, false},
    };
    const double ref = level_db(1.0f);
    for (const row& r : rows) {
        auto s = from_signal(quiet_tone());
        s.set_volume(r.gain);
        EXPECT_LE(s.get_volume(), audio::max_gain) << r.gain;
        s.play();
        auto out = audio::render(22050);
        for (float x : out) ASSERT_TRUE(std::isfinite(x)) << r.gain;
        const double got = to_db(rms(out, 0, 2048, 22050));
        if (r.silent) {
            EXPECT_LT(got, -120) << r.gain;
        } else {
            EXPECT_LE(got - ref, r.max_db + 0.05) << r.gain;
            EXPECT_GT(got - ref, 9.0) << r.gain;  // loud, just not louder than the ceiling
        }
    }
}

// ---- The output's limiter ----

// Two tones of full amplitude in phase sum to 2.0: the output stays within full scale, its gain
// falls smoothly before the first crest, holds while the overload lasts (a clean tone at full
// scale, not a clipped one) and comes back smoothly after it, until the quiet tone beside them is
// again heard sample for sample.
TEST_F(Engine, AMixOfTwiceFullScaleIsLimitedSmoothlyAndComesBack) {
    const wave loud = w::tone(440, 0.5, 44100, 1.0);
    const wave quiet = w::tone(660, 4.0, 44100, 0.05);
    auto a = from_signal(loud), b = from_signal(loud), c = from_signal(quiet);
    {
        audio::batch together;
        a.play();
        b.play();
        c.play();
    }
    const int frames = 4 * 44100;
    const auto out = audio::render(frames);
    const int loud_frames = int(loud.frames());
    double last_gain = -1, biggest_step = 0, lowest = 1.0;
    for (int i = 0; i < frames; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            ASSERT_LE(std::fabs(out[2 * i + ch]), 1.0f) << i;
            ASSERT_EQ(out[2 * i], out[2 * i + 1]) << i;
        }
        const double in = (i < loud_frames ? 2.0 * loud.samples[size_t(i)] : 0.0) + quiet.samples[size_t(i)];
        if (std::fabs(in) < 0.04) continue;  // the ratio says little near a zero crossing
        const double g = out[2 * i] / in;
        if (last_gain >= 0) biggest_step = std::max(biggest_step, std::fabs(g - last_gain));
        lowest = std::min(lowest, g);
        last_gain = g;
    }
    // Smooth: from one sample to the next (a few apart at zero crossings) the gain moves by at
    // most a few steps of the 2 ms ramp.
    EXPECT_LT(biggest_step, 0.05);
    // Turned down to just within full scale, evenly: the crests of the loud part reach 0.99.
    EXPECT_NEAR(lowest, 1.0 / 2.05, 0.02);
    EXPECT_GT(peak(out, 0, 4410, size_t(loud_frames)), 0.99);
    // Evenly also means undistorted: over the loud part, the output is the input times one gain.
    const size_t from = 4410, to = size_t(loud_frames) - 1500;
    double gmin = 1, gmax = 0;
    for (size_t i = from; i < to; ++i) {
        const double in = 2.0 * loud.samples[i] + quiet.samples[i];
        if (std::fabs(in) < 0.5) continue;
        gmin = std::min(gmin, out[2 * i] / in);
        gmax = std::max(gmax, out[2 * i] / in);
    }
    EXPECT_LT(gmax - gmin, 0.01);
    // Back after about a second: the quiet tone is heard exactly as it is.
    for (size_t i = size_t(3 * 44100); i < size_t(frames); ++i) ASSERT_EQ(out[2 * i], quiet.samples[i]) << i;
}

// Below full scale nothing is touched: a mix that comes near full scale and one right after a
// loud moment has been forgotten are the sums of their streams, sample for sample.
TEST_F(Engine, AMixBelowFullScaleIsUnchangedSampleForSample) {
    const wave x = w::tone(440, 0.5, 44100, 0.6), y = w::tone(440, 0.5, 44100, 0.39);
    auto a = from_signal(x), b = from_signal(y);
    {
        audio::batch together;
        a.play();
        b.play();
    }
    const auto out = audio::render(int(x.frames()));
    float highest = 0;
    for (size_t i = 0; i < x.frames(); ++i) {
        ASSERT_EQ(out[2 * i], x.samples[i] + y.samples[i]) << i;
        ASSERT_EQ(out[2 * i + 1], x.samples[i] + y.samples[i]) << i;
        highest = std::max(highest, std::fabs(out[2 * i]));
    }
    EXPECT_GT(highest, 0.98f);
}

TEST_F(Engine, PanIsABalance) {
    struct row {
        float pan;
        double left, right;  // expected gains
    };
    for (row r : {row{-1.0f, 1, 0}, row{0.0f, 1, 1}, row{1.0f, 0, 1}, row{0.5f, 0.5, 1}, row{-0.25f, 1, 0.75}}) {
        auto s = from_signal(w::tone(440, 0.2));
        s.set_pan(r.pan);
        s.play();
        auto out = audio::render(8000);
        const double ref = rms(out, 0, 0, 8000) + rms(out, 1, 0, 8000);
        const double l = rms(out, 0, 0, 8000), rr = rms(out, 1, 0, 8000);
        const double unit = ref / (r.left + r.right);
        EXPECT_NEAR(l, unit * r.left, 1e-6) << r.pan;
        EXPECT_NEAR(rr, unit * r.right, 1e-6) << r.pan;
        if (r.pan == -1.0f) {
            EXPECT_EQ(peak(out, 1, 0, 8000), 0.0);
        }
        if (r.pan == 0.0f) {
            for (size_t i = 0; i < 8000; ++i) ASSERT_EQ(out[2 * i], out[2 * i + 1]);
        }
    }
}

TEST_F(Engine, FrequencyChangesThePitch) {
    auto s = from_signal(w::tone(440, 1.0));
    EXPECT_EQ(s.get_frequency(), 44100.0f);
    s.set_frequency(88200);
    s.play();
    auto out = audio::render(11025);
    EXPECT_NEAR(zero_crossing_hz(out, 0, 100, 11025), 880.0, 2.0);
    s.set_frequency(0);  // the file's own rate
    EXPECT_EQ(s.get_frequency(), 44100.0f);
    audio::render(512);
    out = audio::render(11025);
    EXPECT_NEAR(zero_crossing_hz(out, 0, 100, 11025), 440.0, 1.0);
}

TEST_F(Engine, AFileAtAnotherRatePlaysAtItsOwnPitch) {
    auto s = from_signal(w::tone(440, 1.0, 22050));
    EXPECT_EQ(s.sample_rate(), 22050);
    s.play();
    auto out = audio::render(22050);
    EXPECT_NEAR(zero_crossing_hz(out, 0, 100, 22050), 440.0, 1.0);
    // Half the frames of the file were used.
    EXPECT_EQ(s.get_position(), 11025u * 2);
}

double eq_attenuation_db(double tone_hz, float center) {
    auto plain = from_signal(w::tone(tone_hz, 1.0));
    plain.play();
    auto a = audio::render(44100);
    plain.free();
    auto cut = from_signal(w::tone(tone_hz, 1.0));
    audio::fx f = cut.add_fx(audio::fx_type::parametric_eq);
    f.set_parameters(audio::eq_params{center, 30.0f, -15.0f});
    cut.play();
    auto b = audio::render(44100);
    return to_db(rms(b, 0, 8000, 44100) / rms(a, 0, 8000, 44100));
}

TEST_F(Engine, WallFilterCutsItsCentreAndSparesThreeOctavesAway) {
    EXPECT_NEAR(eq_attenuation_db(1000, 1000), -15.0, 0.3);
    EXPECT_NEAR(eq_attenuation_db(500, 500), -15.0, 0.3);
    // Three octaves above and below: nearly untouched.
    EXPECT_GT(eq_attenuation_db(8000, 1000), -1.5);
    EXPECT_GT(eq_attenuation_db(125, 1000), -1.5);
    // One octave away the cut is partial.
    const double octave = eq_attenuation_db(2000, 1000);
    EXPECT_LT(octave, -3.0);
    EXPECT_GT(octave, -14.0);
}

TEST_F(Engine, EffectParametersAreClamped) {
    auto s = from_signal(w::tone(440, 0.1));
    audio::fx eq = s.add_fx(audio::fx_type::parametric_eq);
    eq.set_parameters(audio::eq_params{50000.0f, 100.0f, -40.0f});
    auto p = eq.eq_parameters();
    EXPECT_FLOAT_EQ(p.center, 14700.0f);
    EXPECT_FLOAT_EQ(p.bandwidth, 36.0f);
    EXPECT_FLOAT_EQ(p.gain, -15.0f);
    eq.set_parameters(audio::eq_params{10.0f, 0.0f, 40.0f});
    p = eq.eq_parameters();
    EXPECT_FLOAT_EQ(p.center, 80.0f);
    EXPECT_FLOAT_EQ(p.bandwidth, 1.0f);
    EXPECT_FLOAT_EQ(p.gain, 15.0f);
    audio::fx rv = s.add_fx(audio::fx_type::reverb);
    rv.set_parameters(audio::reverb_params{5.0f, -200.0f, 5000.0f, 2.0f});
    auto r = rv.reverb_parameters();
    EXPECT_FLOAT_EQ(r.in_gain, 0.0f);
    EXPECT_FLOAT_EQ(r.reverb_mix, -96.0f);
    EXPECT_FLOAT_EQ(r.reverb_time, 3000.0f);
    EXPECT_FLOAT_EQ(r.high_freq_rt_ratio, 0.999f);
    rv.set_parameters(audio::reverb_params{0.0f, 0.0f, NAN, 0.0f});
    r = rv.reverb_parameters();
    EXPECT_FLOAT_EQ(r.reverb_time, 0.001f);
    EXPECT_FLOAT_EQ(r.high_freq_rt_ratio, 0.001f);
    EXPECT_THROW(eq.set_parameters(audio::reverb_params{}), audio::error);
}

// Reverb time from the decay of the tail (T30: the slope between -5 and -35 dB).
double measured_rt60(float time_ms) {
    wave burst = w::concat(w::noise(0.05), w::silence(3.0));
    auto s = from_signal(burst);
    audio::fx rv = s.add_fx(audio::fx_type::reverb);
    rv.set_parameters(audio::reverb_params{0.0f, 0.0f, time_ms, 0.999f});
    s.play();
    auto out = audio::render(44100 * 3);
    // Energy in 10 ms windows after the burst.
    const size_t win = 441, start = 2205 + 441;
    std::vector<double> e;
    for (size_t i = start; i + win <= 44100 * 3; i += win) {
        double sum = 0;
        for (size_t j = i; j < i + win; ++j) sum += double(out[2 * j]) * out[2 * j] + double(out[2 * j + 1]) * out[2 * j + 1];
        e.push_back(10 * std::log10(sum + 1e-30));
    }
    // Schroeder-like: fit a line to the windows between -5 and -35 dB of the first.
    const double top = e.front();
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (size_t i = 0; i < e.size(); ++i) {
        if (e[i] > top - 5 || e[i] < top - 35) continue;
        const double x = double(i) * 0.01;
        sx += x; sy += e[i]; sxx += x * x; sxy += x * e[i];
        ++n;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);  // dB per second
    return -60.0 / slope;
}

TEST_F(Engine, ReverbTailDecaysSixtyDecibelsInItsTime) {
    EXPECT_NEAR(measured_rt60(1000.0f), 1.0, 0.15);
    EXPECT_NEAR(measured_rt60(500.0f), 0.5, 0.1);
}

TEST_F(Engine, ReverbMixSetsTheWetLevel) {
    // The tail's level follows the mix in dB.
    auto tail = [](float mix) {
        auto s = from_signal(w::concat(w::noise(0.05), w::silence(0.5)));
        audio::fx rv = s.add_fx(audio::fx_type::reverb);
        rv.set_parameters(audio::reverb_params{0.0f, mix, 1000.0f, 0.5f});
        s.play();
        auto out = audio::render(44100 / 2);
        return to_db(rms(out, 0, 4410, 22050));
    };
    EXPECT_NEAR(tail(-20.0f) - tail(0.0f), -20.0, 0.2);
}

TEST_F(Engine, LinkedStreamsStartOnTheSameFrame) {
    wave click = w::silence(0.1);
    click.samples[0] = 1.0f;
    auto a = from_signal(click);
    auto b = from_signal(click);
    a.set_pan(-1);
    b.set_pan(1);
    a.set_link(b);
    audio::render(300);  // the mixer is in the middle of its blocks
    a.play();
    EXPECT_TRUE(b.is_playing());
    auto out = audio::render(1000);
    EXPECT_EQ(first_above(out, 0, 0.5f), 0);
    EXPECT_EQ(first_above(out, 1, 0.5f), 0);
    a.pause();
    EXPECT_EQ(b.active(), audio::active::paused);
    a.play();
    a.stop();
    EXPECT_EQ(b.active(), audio::active::stopped);
    a.remove_link(b);
    a.play();
    EXPECT_FALSE(b.is_playing());
    EXPECT_THROW(a.remove_link(b), audio::error);
}

TEST_F(Engine, LoopingIsSeamless) {
    const size_t n = 1000;
    wave src = ramp(n);
    auto s = from_signal(src, audio::flag::loop);
    EXPECT_TRUE(s.looping());
    s.play();
    auto out = audio::render(3500);
    for (size_t k = 0; k < 3500; ++k) ASSERT_EQ(out[2 * k], src.samples[k % n]) << k;
    EXPECT_TRUE(s.is_playing());
    EXPECT_EQ(s.get_position(), (3500 % n) * 2);
    // Off: it ends at the end of the current pass.
    s.looping(false);
    out = audio::render(1000);
    EXPECT_FALSE(s.is_playing());
    EXPECT_EQ(s.get_position(), s.get_length());
    EXPECT_EQ(out[2 * 499], src.samples[999]);
    EXPECT_EQ(out[2 * 500], 0.0f);
}

TEST_F(Engine, BytePositionsAreExact) {
    auto s = from_signal(ramp(44100, 2));
    EXPECT_EQ(s.get_length(), 44100u * 2 * 2);
    EXPECT_DOUBLE_EQ(s.length_in_seconds(), 1.0);
    EXPECT_EQ(s.seconds_to_bytes(0.5), 22050u * 4);
    EXPECT_DOUBLE_EQ(s.bytes_to_seconds(88200), 0.5);
    EXPECT_EQ(s.seconds_to_bytes(0), 0u);
    s.play();
    audio::render(12345);
    EXPECT_EQ(s.get_position(), 12345u * 4);
    s.set_position(4000);
    EXPECT_EQ(s.get_position(), 4000u);  // before the mixer has seen it
    auto out = audio::render(10);
    EXPECT_EQ(out[0], ramp(44100, 2).samples[2000]);
    EXPECT_EQ(s.get_position(), 4040u);
    // Positions fall on frames.
    s.set_position(4003);
    EXPECT_EQ(s.get_position(), 4000u);
    try {
        s.set_position(s.get_length() + 4);
        FAIL();
    } catch (const audio::error& e) {
        EXPECT_EQ(e.code(), 7);
        EXPECT_STREQ(e.what(), "7, invalid position");
    }
    s.set_position(s.get_length() - 40);
    audio::render(100);
    EXPECT_EQ(s.active(), audio::active::stopped);
    EXPECT_EQ(s.get_position(), s.get_length());
}

TEST_F(Engine, PlayPauseStopAndTheirErrors) {
    auto s = from_signal(ramp(4410));
    EXPECT_EQ(s.active(), audio::active::stopped);
    try {
        s.pause();
        FAIL();
    } catch (const audio::error& e) {
        EXPECT_EQ(e.code(), 24);
        EXPECT_STREQ(e.what(), "24, not playing");
    }
    s.play();
    audio::render(1000);
    s.pause();
    EXPECT_EQ(s.active(), audio::active::paused);
    try {
        s.pause();
        FAIL();
    } catch (const audio::error& e) {
        EXPECT_EQ(e.code(), 14);
    }
    audio::render(1000);
    EXPECT_EQ(s.get_position(), 2000u);  // paused: no progress
    s.play();
    audio::render(1000);
    EXPECT_EQ(s.get_position(), 4000u);
    s.stop();
    EXPECT_EQ(s.active(), audio::active::stopped);
    EXPECT_EQ(s.get_position(), 4000u);  // stop keeps the position
    s.play();
    audio::render(1000);
    EXPECT_EQ(s.get_position(), 6000u);
    s.play(true);  // restart
    EXPECT_EQ(s.get_position(), 0u);
    audio::render(5000);  // to the end
    EXPECT_FALSE(s.is_playing());
    s.play();  // an ended stream starts again
    audio::render(10);
    EXPECT_EQ(s.get_position(), 20u);
    s.free();
    EXPECT_FALSE(s);
    try {
        s.play();
        FAIL();
    } catch (const audio::error& e) {
        EXPECT_EQ(e.code(), 5);
        EXPECT_STREQ(e.what(), "5, invalid handle");
    }
}

TEST_F(Engine, OpeningFilesReportsTheLibraryErrors) {
    TempDir dir;
    try {
        audio::stream::from_file((dir / "missing.ogg").string());
        FAIL();
    } catch (const audio::error& e) {
        EXPECT_EQ(e.code(), 2);
        EXPECT_STREQ(e.what(), "2, can't open the file");
    }
    w::write_file((dir / "junk.ogg").string(), std::vector<uint8_t>(1000, 0x5A));
    w::write_file((dir / "empty.ogg").string(), {});
    for (const char* name : {"junk.ogg", "empty.ogg"}) {
        try {
            audio::stream::from_file((dir / name).string());
            FAIL() << name;
        } catch (const audio::error& e) {
            EXPECT_EQ(e.code(), 41) << name;
            EXPECT_STREQ(e.what(), "41, unsupported file format");
        }
    }
    // Only web links are read.
    EXPECT_THROW(audio::stream::from_url("file:///etc/passwd"), audio::error);
    EXPECT_EQ(audio::last_error_code(), 48);
}

TEST_F(Engine, OggVorbisFilesDecodeOnceAndAreShared) {
    TempDir dir;
    const auto path = write_sound(dir / "tone.ogg", w::tone(440, 0.5));
    const auto before = audio::get_stats();
    auto a = audio::stream::from_file(path);
    auto b = audio::stream::from_file(path);
    const auto after = audio::get_stats();
    EXPECT_EQ(after.decodes - before.decodes, 1u);
    EXPECT_EQ(after.shared_hits - before.shared_hits, 1u);
    EXPECT_EQ(a.get_length(), 22050u * 2);
    EXPECT_EQ(b.get_length(), a.get_length());
    a.play();
    b.play();
    auto out = audio::render(11025);
    EXPECT_NEAR(zero_crossing_hz(out, 0, 100, 11025), 440.0, 1.0);
    EXPECT_NEAR(rms(out, 0, 1000, 11025), 2 * 0.5 / std::sqrt(2.0), 0.02);
}

TEST_F(Engine, ChainedStreamFollowsWithoutAGapAtTheCurrentVolume) {
    auto intro = from_signal(ramp(1500));
    auto loop = from_signal(ramp(300));
    intro.chain(loop);
    intro.set_volume(0.5f);
    intro.play();
    audio::render(200);
    intro.set_volume(0.25f);  // changed during the intro (ramped over one block)
    audio::render(512);
    auto out = audio::render(1300);
    // The intro's frames 712..1499, then the loop's from its start at the intro's volume.
    const auto r15 = ramp(1500), r3 = ramp(300);
    for (size_t k = 0; k < 788; ++k) ASSERT_FLOAT_EQ(out[2 * k], 0.25f * r15.samples[712 + k]) << k;
    for (size_t k = 0; k < 300; ++k) ASSERT_FLOAT_EQ(out[2 * (788 + k)], 0.25f * r3.samples[k]) << k;
    EXPECT_FALSE(intro.is_playing());
    EXPECT_FALSE(loop.is_playing());  // the loop stream was not set to loop
    EXPECT_FLOAT_EQ(loop.get_volume(), 1.0f);  // the callers' value; the mixer inherited 0.25
    // A stop before the end starts nothing.
    auto i2 = from_signal(ramp(700));
    auto l2 = from_signal(ramp(300));
    i2.chain(l2);
    i2.play();
    audio::render(100);
    i2.stop();
    audio::render(2000);
    EXPECT_FALSE(l2.is_playing());
}

TEST_F(Engine, AStreamedLoopFollowsItsIntroWithoutAGap) {
    TempDir dir;
    const wave r15 = ramp(1500), r30 = ramp(3000);
    const auto loop_path = write_sound(dir / "loop.wav", r30, w::format::wav_float);
    audio::set_stream_threshold_frames(2000);
    auto intro = from_signal(r15);
    auto loop = audio::stream::from_file(loop_path);
    audio::set_stream_threshold_frames(30ull * 44100);
    EXPECT_EQ(intro.buffered_frames(), 1500u);
    // The decoder reads ahead from the start (waiting for it, not for time).
    test_support::wait_until([&] { return loop.buffered_frames() >= 3000; });
    ASSERT_GE(loop.buffered_frames(), 3000u);
    loop.looping(true);
    intro.chain(loop);
    intro.play();
    auto out = audio::render(4000);
    for (size_t k = 0; k < 1500; ++k) ASSERT_EQ(out[2 * k], r15.samples[k]) << k;
    for (size_t k = 0; k < 2500; ++k) ASSERT_EQ(out[2 * (1500 + k)], r30.samples[k]) << k;
    EXPECT_TRUE(loop.is_playing());
}

TEST_F(Engine, MasterVolumeScalesEverything) {
    auto s = from_signal(w::tone(440, 0.5), audio::flag::loop);
    s.play();
    auto a = audio::render(4410);
    audio::set_master_volume(1000);
    EXPECT_EQ(audio::master_volume(), 1000);
    audio::render(512);
    auto b = audio::render(4410);
    EXPECT_NEAR(to_db(rms(b, 0, 0, 4410) / rms(a, 0, 0, 4410)), -20.0, 0.2);
    audio::set_master_volume(20000);
    EXPECT_EQ(audio::master_volume(), 10000);
}

TEST_F(Engine, ManyStreamsComeAndGoWithoutMixing) {
    auto bytes = wav_bytes(ramp(100));
    for (int i = 0; i < 10000; ++i) {
        auto s = audio::stream::from_memory(bytes);
        s.set_volume(0.5f);
        s.play();
    }
    EXPECT_LT(audio::get_stats().live_streams, 100u);
}

// A steady level: what it adds to the output tells which streams the mixer played.
wave steady_level(float level, double seconds) {
    wave w = w::silence(seconds);
    for (float& x : w.samples) x = level;
    return w;
}

// The mixer visits only the streams that play: wherever their slots lie among hundreds of idle
// ones, those that play are heard and those paused, stopped or ended are not, and a stream
// played again is heard again.
TEST_F(Engine, OnlyThePlayingStreamsAreHeardWhereverTheirSlotsLie) {
    std::vector<audio::stream> idle;
    std::vector<audio::stream> heard;
    const float unit = 1.0f / 1024;
    // 300 streams, so that their slots span several words of the mixer's playing set; those
    // made at the marked places get levels of 1, 2, 4, 8 and 16 units.
    const int marked[] = {0, 63, 64, 130, 299};
    for (int i = 0, m = 0; i < 300; ++i) {
        if (m < 5 && marked[m] == i) {
            heard.push_back(from_signal(steady_level(unit * float(1 << m), m == 4 ? 0.05 : 2.0), audio::flag::loop));
            ++m;
        } else {
            idle.push_back(from_signal(steady_level(0.5f, 0.1)));
        }
    }
    heard[4].looping(false);  // the last one ends after 50 ms
    auto level = [&] {
        const auto out = audio::render(512);
        return double(out[2 * 511]) / unit;  // the last frame, in units
    };
    for (auto& h : heard) h.play();
    EXPECT_NEAR(level(), 31.0, 1e-3);
    heard[1].pause();
    heard[3].stop();
    EXPECT_NEAR(level(), 31.0 - 2 - 8, 1e-3);
    audio::render(44100 / 10);  // the short one ends
    EXPECT_NEAR(level(), 1.0 + 4.0, 1e-3);
    heard[1].play();
    heard[3].play();
    heard[4].play();
    EXPECT_NEAR(level(), 31.0, 1e-3);
    for (auto& h : heard) h.stop();
    EXPECT_NEAR(level(), 0.0, 1e-9);
}

// The descriptors this process holds open on path, with whether each is close-on-exec.
std::vector<bool> open_descriptors(const std::filesystem::path& path) {
    std::vector<bool> found;
    const auto want = std::filesystem::canonical(path);
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(e.path(), ec);
        if (ec || target != want) continue;
        std::ifstream info("/proc/self/fdinfo/" + e.path().filename().string());
        std::string key;
        std::string flags;
        while (info >> key >> flags)
            if (key == "flags:") found.push_back((std::stoul(flags, nullptr, 8) & O_CLOEXEC) != 0);
    }
    return found;
}

TEST_F(Engine, AStreamedFileIsNotInheritedByChildProcesses) {
    TempDir dir;
    const auto path = write_sound(dir / "long.wav", ramp(44100 * 2), w::format::wav_float);
    audio::set_stream_threshold_frames(44100);
    auto s = audio::stream::from_file(path);
    audio::set_stream_threshold_frames(30ull * 44100);
    const auto fds = open_descriptors(path);
    ASSERT_FALSE(fds.empty());  // the decoder thread keeps the file open
    for (bool cloexec : fds) EXPECT_TRUE(cloexec);
    s.free();
}

TEST(SoundFileCipher, ItsFilesAreNotInheritedByChildProcesses) {
    TempDir dir;
    const auto in = dir / "a.bin";
    std::ofstream(in, std::ios::binary) << std::string(64, 'x');
    // The output is a pipe: the cipher waits in its open until we look, with the input open.
    const auto out = dir / "out";
    ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
    std::thread t([&] { audio::cipher::decrypt_file(in.string(), out.string(), test_support::test_sound_key); });
    std::vector<bool> in_fds;
    test_support::wait_until([&] {
        in_fds = open_descriptors(in);
        return !in_fds.empty();
    });
    std::ifstream reader(out, std::ios::binary);  // lets the cipher's open go on
    std::string all((std::istreambuf_iterator<char>(reader)), {});
    t.join();
    EXPECT_EQ(all.size(), 64u);
    ASSERT_EQ(in_fds.size(), 1u);
    EXPECT_TRUE(in_fds[0]);
}

TEST_F(Engine, LongFilesStreamFromTheDecoderThread) {
    TempDir dir;
    const wave src = ramp(44100 * 2);
    const auto path = write_sound(dir / "long.wav", src, w::format::wav_float);
    audio::set_stream_threshold_frames(44100);
    auto s = audio::stream::from_file(path);
    audio::set_stream_threshold_frames(30ull * 44100);
    EXPECT_GE(audio::get_stats().streamed_sources, 1u);
    EXPECT_EQ(s.get_length(), 44100u * 2 * 2);
    // The decoder thread fills in the background: take exactly the frames that were played.
    s.play();
    const std::vector<float> got = frames_as_played(s, 44100);
    ASSERT_GE(got.size(), 44100u);
    for (size_t k = 0; k < 44100; ++k) ASSERT_EQ(got[k], src.samples[k]) << k;
    // Seeking, then looping across the end.
    s.set_position(88000 * 2);
    s.looping(true);
    std::vector<float> tail;
    test_support::wait_until(
        [&] {
            while (tail.size() < 400) {
                auto out = audio::render(1);
                if (s.active() != audio::active::playing) return false;
                tail.push_back(out[0]);
            }
            return true;
        },
        test_support::generous_wait, std::chrono::microseconds(200));
    ASSERT_EQ(tail.size(), 400u);
    for (size_t k = 0; k < 400; ++k) ASSERT_EQ(tail[k], src.samples[(88000 + k) % 88200]) << k;
    EXPECT_TRUE(s.is_playing());
}

// Changes made inside batches, nested or not, are heard exactly as the same changes made one by
// one, and a stream made, placed and started inside one plays once the batch is over.
TEST_F(Engine, ChangesMadeInABatchAreHeardAsChangesMadeOneByOne) {
    auto a = from_signal(w::tone(440, 0.3));
    auto gone = from_signal(w::tone(440, 0.3));
    a.set_volume(0.4f);
    a.set_pan(0.6f);
    a.set_frequency(30000.0f);
    a.looping(true);
    a.set_mix({0.3f, -0.2f, std::nullopt});
    audio::stream b;
    {
        audio::batch outer;
        b = from_signal(w::tone(440, 0.3));
        b.set_volume(0.4f);
        {
            audio::batch inner;
            b.set_pan(0.6f);
            b.set_frequency(30000.0f);
            gone.free();
        }
        b.looping(true);
        b.set_mix({0.3f, -0.2f, std::nullopt});
        b.play();
        EXPECT_TRUE(b.is_playing());
    }
    expect_same_settings(a, b);
    EXPECT_TRUE(b.looping());
    const auto heard_b = audio::render(22050);  // past the end: it loops
    b.stop();
    a.play();
    const auto heard_a = audio::render(22050);
    a.stop();
    EXPECT_EQ(heard_a, heard_b);
    EXPECT_GT(rms(heard_b, 0, 20000, 22050), 0.05);
}

// A batch holds the engine for its own thread only: another thread's changes wait for its end.
TEST_F(Engine, OtherThreadsWaitForABatch) {
    auto a = from_signal(w::tone(440, 0.3));
    auto b = from_signal(w::tone(440, 0.3));
    std::atomic<bool> done{false};
    std::thread other;
    {
        audio::batch together;
        a.set_mix({0.25f, std::nullopt, std::nullopt});
        other = std::thread([&] {
            b.set_mix({0.5f, std::nullopt, std::nullopt});
            b.play();
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(done.load());
        a.play();
    }
    other.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(b.get_volume(), 0.5f);
    EXPECT_EQ(a.get_volume(), 0.25f);
    EXPECT_TRUE(a.is_playing());
    EXPECT_TRUE(b.is_playing());
}

// A stream told to loop (or not) as it already does sends nothing, and still loops as told.
TEST_F(Engine, LoopingToldAgainStaysAsTold) {
    struct row {
        uint32_t flags;
        std::vector<bool> told;
        bool loops;
    };
    const row rows[] = {
        {0, {}, false},
        {0, {false, false}, false},
        {0, {true, true}, true},
        {0, {true, false, false}, false},
        {audio::flag::loop, {}, true},
        {audio::flag::loop, {true}, true},
        {audio::flag::loop, {false}, false},
        {audio::flag::loop, {false, true, true}, true},
    };
    for (const row& r : rows) {
        auto s = from_signal(w::tone(440, 0.05), r.flags);
        for (bool on : r.told) s.looping(on);
        EXPECT_EQ(s.looping(), r.loops);
        s.play();
        audio::render(8192);  // well past the end of 0.05 s
        EXPECT_EQ(s.is_playing(), r.loops) << r.flags << " " << r.told.size();
        s.stop();
    }
}

class EngineOutput : public audio_test::OutputTest {};

TEST_F(EngineOutput, ABatchReachesTheRunningMixerWhenItEnds) {
    ScopedEnv env("HARROWMERE_NO_AUDIO", "1");
    EXPECT_FALSE(audio::open_device());
    auto s = audio::stream::from_memory(wav_bytes(w::tone(440, 0.03)));
    {
        audio::batch together;
        s.play();
        // The mixer runs meanwhile, but has not been told: the stream stands at its start.
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        EXPECT_EQ(s.get_position(), 0u);
    }
    test_support::wait_until([&] { return !s.is_playing(); });
    EXPECT_FALSE(s.is_playing());
    EXPECT_EQ(s.get_position(), s.get_length());
    audio::close_device();
    EXPECT_EQ(audio::mode(), audio::output_mode::offline);
}

TEST_F(EngineOutput, WithoutADeviceTheEngineRunsOnASilentClock) {
    ScopedEnv env("HARROWMERE_NO_AUDIO", "1");
    EXPECT_FALSE(audio::open_device());
    EXPECT_EQ(audio::mode(), audio::output_mode::silent_clock);
    EXPECT_THROW(audio::render(10), audio::error);
    auto s = audio::stream::from_memory(wav_bytes(w::tone(440, 0.05)));
    s.play();
    test_support::wait_until([&] { return !s.is_playing(); });
    EXPECT_FALSE(s.is_playing());
    EXPECT_EQ(s.get_position(), s.get_length());
    audio::close_device();
    EXPECT_EQ(audio::mode(), audio::output_mode::offline);
}

}  // namespace

namespace {

TEST(EngineUrl, UrlStreamsPlayThroughTheInstalledOpener) {
    const auto src = w::tone(440, 0.5);
    const auto bytes = wav_bytes(src);
    std::vector<std::string> asked;
    audio::set_url_opener([&](const std::string& url) -> std::unique_ptr<audio::byte_reader> {
        asked.push_back(url);
        if (url.find("missing") != std::string::npos) return nullptr;
        return std::make_unique<audio_test::memory_reader>(bytes);
    });
    auto s = audio::stream::from_url("http://127.0.0.1/a.wav");
    EXPECT_EQ(asked, std::vector<std::string>{"http://127.0.0.1/a.wav"});
    EXPECT_EQ(s.get_length(), 22050u * 2);
    s.play();
    const std::vector<float> got = frames_as_played(s, 11025);
    ASSERT_GE(got.size(), 11025u);
    for (size_t k = 0; k < 11025; ++k) ASSERT_EQ(got[k], src.samples[k]) << k;
    try {
        audio::stream::from_url("http://127.0.0.1/missing.wav");
        FAIL();
    } catch (const audio::error& e) {
        EXPECT_EQ(e.code(), 2);
    }
    audio::set_url_opener(nullptr);
}

}  // namespace

// ---- Slots used again, decoded files kept, the stop count, several settings at once -------------

TEST_F(Engine, AFreedStreamLeavesNoLinkOrChainForTheStreamThatTakesItsSlot) {
    wave click = w::silence(0.05);
    click.samples[0] = 1.0f;
    auto a = from_signal(click);
    auto b = from_signal(click);
    auto intro = from_signal(ramp(300));
    auto loop = from_signal(click);
    a.set_link(b);
    intro.chain(loop);
    b.free();
    loop.free();
    audio::render(512);  // the mixer lets the slots go; new streams take them again
    std::vector<audio::stream> fresh;
    for (int i = 0; i < 8; ++i) fresh.push_back(from_signal(click));
    a.play();
    intro.play();
    audio::render(2048);
    for (auto& s : fresh) EXPECT_FALSE(s.is_playing()) << s.id();
    // Links and chains made after a free still hold.
    a.set_link(fresh[0]);
    a.play(true);
    EXPECT_TRUE(fresh[0].is_playing());
    // Freeing the stream that links frees nothing else.
    a.free();
    EXPECT_TRUE(fresh[0].is_playing());
    EXPECT_THROW(a.play(), audio::error);
}

TEST_F(Engine, AChainTargetFreedBeforeItsIntroEndsStartsNothing) {
    auto intro = from_signal(ramp(600));
    auto loop = from_signal(ramp(300));
    intro.chain(loop);
    intro.play();
    audio::render(100);
    loop.free();
    audio::render(64);
    auto other = from_signal(ramp(300));  // may take the freed slot
    auto out = audio::render(2000);
    EXPECT_FALSE(other.is_playing());
    // After the intro's 500 remaining frames: silence.
    for (size_t k = 520; k < 2000; ++k) ASSERT_EQ(out[2 * k], 0.0f) << k;
}

TEST_F(Engine, ADecodedFileIsKeptForTheNextPlayAndPlaysTheSame) {
    TempDir dir;
    const auto path = write_sound(dir / "step.ogg", w::tone(660, 0.2));
    audio::decoded_file decoded;
    auto first = audio::stream::from_file(path, 0, decoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded.bytes(), first.get_length() / 2 * sizeof(float));
    first.play();
    const auto heard = audio::render(4096);
    first.free();
    audio::render(512);
    // No stream of the file is left; the next one still finds it decoded.
    const auto before = audio::get_stats();
    auto again = audio::stream::from_file(path);
    EXPECT_EQ(audio::get_stats().decodes, before.decodes);
    again.free();
    auto copy = audio::stream::from_decoded(decoded, audio::flag::loop);
    EXPECT_TRUE(copy.looping());
    EXPECT_EQ(copy.get_length(), uint64_t(0.2 * 44100) * 2);
    copy.play();
    EXPECT_EQ(audio::render(4096), heard);
    EXPECT_THROW(audio::stream::from_decoded(audio::decoded_file{}), audio::error);
    // A long file streams: nothing decoded to keep.
    audio::set_stream_threshold_frames(1000);
    audio::decoded_file none;
    auto streamed = audio::stream::from_file(write_sound(dir / "long.wav", w::tone(440, 0.5)), 0, none);
    audio::set_stream_threshold_frames(30ull * 44100);
    EXPECT_FALSE(none);
    EXPECT_EQ(streamed.get_length(), uint64_t(0.5 * 44100) * 2);
}

TEST_F(Engine, TheStopCountGrowsWheneverAStreamMayHaveStopped) {
    auto s = from_signal(ramp(1000));
    auto playing = from_signal(ramp(100000));
    auto never = from_signal(ramp(1000));
    auto paused = from_signal(ramp(100000));
    auto count = [] { return audio::stop_count(); };
    struct Step {
        const char* what;
        std::function<void()> act;
        bool grows;
    };
    const std::vector<Step> steps = {
        {"play", [&] { s.play(); }, false},
        {"volume, pan and pitch", [&] { s.set_mix({0.5f, 0.2f, 22050.0f}); }, false},
        {"mixing while it plays", [&] { audio::render(256); }, false},
        {"pause", [&] { s.pause(); }, true},
        {"play again", [&] { s.play(); }, false},
        {"stop", [&] { s.stop(); }, true},
        {"play to its end", [&] { s.play(); audio::render(4096); }, true},
        {"free an ended stream", [&] { s.free(); }, false},
        {"play another", [&] { playing.play(); audio::render(256); }, false},
        {"free a playing stream", [&] { playing.free(); }, true},
        {"free one that never played", [&] { never.free(); }, false},
        {"pause a third", [&] { paused.play(); audio::render(256); paused.pause(); }, true},
        {"free it paused", [&] { paused.free(); }, false},
    };
    for (const auto& step : steps) {
        const uint64_t before = count();
        step.act();
        EXPECT_EQ(count() != before, step.grows) << step.what;
    }
    // The freed handle answers as none, without the engine's lock.
    EXPECT_THROW(s.active(), audio::error);
    EXPECT_EQ(audio::last_error_code(), 5);
}

TEST_F(Engine, SettingsGivenTogetherAreTheSettingsGivenOneByOne) {
    // Quiet enough that the ceiling's gain keeps it below full scale.
    auto a = from_signal(w::tone(440, 0.3, 44100, 0.2));
    auto b = from_signal(w::tone(440, 0.3, 44100, 0.2));
    a.set_volume(9.0f);  // above the ceiling
    a.set_pan(-3.0f);
    a.set_frequency(30000.0f);
    b.set_mix({9.0f, -3.0f, 30000.0f});
    expect_same_settings(a, b);
    // Left out: unchanged.
    b.set_mix({std::nullopt, 0.5f, std::nullopt});
    EXPECT_EQ(b.get_volume(), a.get_volume());
    EXPECT_EQ(b.get_pan(), 0.5f);
    b.set_mix({std::nullopt, -1.0f, std::nullopt});
    // The mixer hears them alike: volume, pan and pitch all arrived.
    const auto [heard_a, heard_b] = heard_in_turn(a, b, 4096);
    EXPECT_EQ(heard_a, heard_b);
    for (size_t k = 0; k < 4096; ++k) ASSERT_EQ(heard_b[2 * k + 1], 0.0f) << k;  // hard left
    EXPECT_GT(peak(heard_b, 0, 0, 4096), 0.2 * 3.9);  // at the ceiling's gain
    EXPECT_NEAR(zero_crossing_hz(heard_b, 0, 0, 4096), 440.0 * 30000 / 44100, 5.0);
}

// More changes inside one batch than the command ring holds: the ring is made room for, and the
// mixer hears every stream at the last values it was given, as with changes made one by one.
TEST_F(Engine, ABatchOfMoreChangesThanTheRingHoldsEndsAtTheLastValues) {
    auto a = from_signal(w::tone(440, 0.3));
    auto b = from_signal(w::tone(440, 0.3));
    constexpr int changes = 40000;  // past the ring's 32768 commands
    {
        audio::batch together;
        for (int i = 0; i < changes; ++i) {
            const float f = float(i % 100) / 100.0f;
            b.set_mix({f, -f, 20000.0f + float(i % 50)});
        }
    }
    const float f = float((changes - 1) % 100) / 100.0f;
    a.set_volume(f);
    a.set_pan(-f);
    a.set_frequency(20000.0f + float((changes - 1) % 50));
    expect_same_settings(a, b);
    const auto [heard_a, heard_b] = heard_in_turn(a, b, 4096);
    EXPECT_EQ(heard_a, heard_b);
    EXPECT_GT(rms(heard_b, 0, 0, 4096), 0.05);
}

// An effect outlives its stream only as a handle that fails: once the stream is freed, and still
// when a new stream has taken the freed slot (a later generation of it), every use of the effect
// fails with 5 and leaves the new stream as it was.
TEST_F(Engine, AnEffectOfAFreedStreamFailsEvenWhenItsSlotIsTakenAgain) {
    auto s = from_signal(w::tone(440, 0.1));
    const int slot = int(s.id() & 0x1FFF);
    audio::fx eq = s.add_fx(audio::fx_type::parametric_eq);
    s.free();
    const auto fails_with_5 = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const audio::error& e) {
            return e.code() == 5;
        }
        return false;
    };
    EXPECT_TRUE(fails_with_5([&] { eq.set_parameters(audio::eq_params{}); }));
    EXPECT_TRUE(fails_with_5([&] { (void)eq.eq_parameters(); }));
    // The mixer lets the slot go; new streams take the free slots until one takes that one.
    audio::render(512);
    std::vector<audio::stream> fresh;
    for (int i = 0; i < 4096 && (fresh.empty() || int(fresh.back().id() & 0x1FFF) != slot); ++i)
        fresh.push_back(from_signal(w::tone(440, 0.1)));
    ASSERT_EQ(int(fresh.back().id() & 0x1FFF), slot);
    audio::stream& taker = fresh.back();
    audio::fx own = taker.add_fx(audio::fx_type::parametric_eq);
    own.set_parameters(audio::eq_params{1000.0f, 6.0f, 3.0f});
    EXPECT_TRUE(fails_with_5([&] { eq.set_parameters(audio::eq_params{}); }));
    EXPECT_TRUE(fails_with_5([&] { (void)eq.eq_parameters(); }));
    EXPECT_TRUE(fails_with_5([&] { taker.remove_fx(eq); }));
    EXPECT_FLOAT_EQ(own.eq_parameters().center, 1000.0f);
    taker.set_mix({0.5f, std::nullopt, std::nullopt});
    EXPECT_EQ(taker.get_volume(), 0.5f);
}
