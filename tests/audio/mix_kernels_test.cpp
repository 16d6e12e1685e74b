// The mixer's vector loops are held to its plain loops: each form this processor runs is run on
// the same input as the plain form, here, and must come within the stated tolerance of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "audio/mix_kernels.h"
#include "support/sound_package.h"

using audio::detail::mix_kernels;
using kernel_ramp = audio::detail::ramp;

namespace {

// Float rounding in another order: far below anything heard (-100 dB of full scale).
constexpr double kernel_tolerance = 1e-5;
// The reverb's loops feed back, so their differences in rounding add up for a while: still
// -80 dB of full scale.
constexpr double reverb_tolerance = 1e-4;

std::vector<const mix_kernels*> kernel_forms() {
    std::vector<const mix_kernels*> v{&audio::detail::sse2_kernels()};
    if (const mix_kernels* k = audio::detail::avx2_kernels()) v.push_back(k);
    return v;
}

std::vector<float> kernel_noise(size_t n, uint32_t seed, float level = 0.9f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-level, level);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

double kernel_max_diff(const std::vector<float>& a, const std::vector<float>& b) {
    EXPECT_EQ(a.size(), b.size());
    double m = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) m = std::max(m, double(std::fabs(a[i] - b[i])));
    return m;
}

uint64_t kernel_step(double ratio) { return uint64_t(ratio * 4294967296.0 + 0.5); }

struct kernel_resample_row {
    int channels;
    double ratio;  // source frames per output frame
    uint32_t frac;
    int n;
};

// Steps below and above 2 (the vector form picks frames from a window below, gathers above),
// fractions at both ends, and lengths that leave a rest after the last full step.
const kernel_resample_row kernel_resample_rows[] = {
    {1, 1.0, 0, 512},          {1, 0.8, 123456789, 512}, {1, 1.2, 0xFFFFFFFFu, 509},
    {1, 2.0, 77, 256},         {1, 3.7, 5, 131},         {1, 16.0, 0, 64},
    {1, 0.0625, 0x80000000u, 500}, {2, 1.0, 0, 512},     {2, 0.8, 123456789, 512},
    {2, 1.2, 0xFFFFFFFFu, 509}, {2, 2.0, 77, 256},       {2, 3.7, 5, 131},
    {2, 16.0, 0, 64},          {2, 0.5, 0x40000000u, 7},
};

// The source frames a run reads: its last frame and the one after it.
uint64_t kernel_frames_read(const kernel_resample_row& r) {
    return ((uint64_t(r.frac) + uint64_t(r.n - 1) * kernel_step(r.ratio)) >> 32) + 2;
}

TEST(MixKernels, ResamplingMatchesThePlainForm) {
    const mix_kernels& plain = audio::detail::plain_kernels();
    for (const mix_kernels* k : kernel_forms()) {
        for (const kernel_resample_row& r : kernel_resample_rows) {
            // The source ends right after the last frame read: a vector form that read past it
            // would be caught by the address checks of the test build.
            const uint64_t avail = kernel_frames_read(r);
            const std::vector<float> src = kernel_noise(size_t(avail) * size_t(r.channels), 11);
            std::vector<float> pl(size_t(r.n)), pr(size_t(r.n)), fl(size_t(r.n)), fr(size_t(r.n));
            plain.resample(src.data(), r.channels, avail, r.frac, kernel_step(r.ratio), r.n, pl.data(), pr.data());
            k->resample(src.data(), r.channels, avail, r.frac, kernel_step(r.ratio), r.n, fl.data(), fr.data());
            const std::string what = std::string(k->name) + " channels " + std::to_string(r.channels) + " ratio " +
                                     std::to_string(r.ratio) + " n " + std::to_string(r.n);
            EXPECT_LE(kernel_max_diff(pl, fl), kernel_tolerance) << what;
            if (r.channels == 2) {
                EXPECT_LE(kernel_max_diff(pr, fr), kernel_tolerance) << what;
            }
            // Mixed straight into the output, steady and moving gains alike.
            for (const kernel_ramp& g : {kernel_ramp{0.7f, 0.3f, 0, 0}, kernel_ramp{0.2f, 1.0f, 0.001f, -0.0015f}}) {
                std::vector<float> po = kernel_noise(size_t(r.n) * 2, 5, 0.1f), fo = po;
                plain.resample_mix(src.data(), r.channels, avail, r.frac, kernel_step(r.ratio), r.n, g, po.data());
                k->resample_mix(src.data(), r.channels, avail, r.frac, kernel_step(r.ratio), r.n, g, fo.data());
                EXPECT_LE(kernel_max_diff(po, fo), kernel_tolerance) << what << " gains " << g.l << " " << g.dl;
            }
        }
    }
}

double kernel_peak(const std::vector<float>& v) {
    double m = 0;
    for (float x : v) m = std::max(m, double(std::fabs(x)));
    return m;
}

TEST(MixKernels, MixingMatchesThePlainForm) {
    const mix_kernels& plain = audio::detail::plain_kernels();
    const std::vector<float> L = kernel_noise(512, 1), R = kernel_noise(512, 2);
    for (const mix_kernels* k : kernel_forms()) {
        for (int channels : {1, 2}) {
            for (int n : {512, 333, 3}) {
                for (const kernel_ramp& g : {kernel_ramp{1, 1, 0, 0}, kernel_ramp{0.5f, 0.25f, 0.0005f, 0.001f}, kernel_ramp{3.9f, 0, -0.007f, 0}}) {
                    std::vector<float> po = kernel_noise(size_t(n) * 2, 3, 0.1f), fo = po;
                    plain.mix(L.data(), R.data(), channels, n, g, po.data());
                    k->mix(L.data(), R.data(), channels, n, g, fo.data());
                    // A moving gain is summed step by step over a period in the plain form, whose
                    // rounding adds up to 5e-5 of the level (-86 dB).
                    EXPECT_LE(kernel_max_diff(po, fo), 5 * kernel_tolerance * std::max(1.0, kernel_peak(po)))
                        << k->name << " " << channels << " " << n;
                }
            }
        }
    }
}

// The equaliser in every form against the exact filter (in double precision, on the same
// coefficients): a vector form is as exact as the plain one, and on the wall filter's band, the
// one the game uses, the two are the same to float rounding.
TEST(MixKernels, TheEqualiserMatchesThePlainForm) {
    const mix_kernels& plain = audio::detail::plain_kernels();
    struct band {
        float center, bandwidth, gain;
    };
    const band wall{1000, 30, -15};
    for (const mix_kernels* k : kernel_forms()) {
        for (const band b : {wall, band{300, 30, -15}, band{80, 1, 15}, band{14000, 36, -15}, band{440, 12, 6}}) {
            audio::dsp::biquad p, f;
            p.design_peaking(b.center, b.bandwidth, b.gain, 44100);
            f = p;
            double ex[2][4] = {};  // exact state: x1, x2, y1, y2 per channel
            std::vector<float> px, fx;
            std::vector<double> exact;
            // Many calls of odd lengths: the state carried from call to call counts too.
            for (int call = 0; call < 40; ++call) {
                const int n = call % 3 == 0 ? 512 : 100 + 37 * call % 411;
                for (int ch : {0, 1}) {
                    const std::vector<float> in = kernel_noise(size_t(n), uint32_t(2 * call + ch));
                    std::vector<float> a = in, c = in;
                    plain.eq(p, a.data(), n, ch);
                    k->eq(f, c.data(), n, ch);
                    px.insert(px.end(), a.begin(), a.end());
                    fx.insert(fx.end(), c.begin(), c.end());
                    double* st = ex[ch];
                    for (float x : in) {
                        const double y = p.b0 * double(x) + p.b1 * st[0] + p.b2 * st[1] - p.a1 * st[2] - p.a2 * st[3];
                        st[1] = st[0];
                        st[0] = x;
                        st[3] = st[2];
                        st[2] = y;
                        exact.push_back(y);
                    }
                }
            }
            double plain_err = 0, fast_err = 0;
            for (size_t i = 0; i < exact.size(); ++i) {
                plain_err = std::max(plain_err, std::fabs(double(px[i]) - exact[i]));
                fast_err = std::max(fast_err, std::fabs(double(fx[i]) - exact[i]));
            }
            const std::string what = std::string(k->name) + " band " + std::to_string(b.center) + " Hz";
            EXPECT_LE(fast_err, 2 * plain_err + kernel_tolerance) << what << ", plain form off by " << plain_err;
            if (b.center == wall.center && b.bandwidth == wall.bandwidth) {
                EXPECT_LE(kernel_max_diff(px, fx), kernel_tolerance) << what;
            }
        }
    }
}

TEST(MixKernels, TheReverbMatchesThePlainForm) {
    const mix_kernels& plain = audio::detail::plain_kernels();
    for (const mix_kernels* k : kernel_forms()) {
        for (int channels : {1, 2}) {
            for (float time : {300.0f, 3000.0f}) {
                audio::dsp::reverb p, f;
                const audio::reverb_params params{0.0f, 0.0f, time, 0.86f};
                p.set(params, 44100);
                f.set(params, 44100);
                double worst = 0, loudest = 0;
                // Five seconds in calls of many lengths, so that every buffer wraps many times
                // at every place within a step; a burst, then silence for the tail.
                for (int call = 0; call < 500; ++call) {
                    const int n = call % 2 ? 512 : 1 + (call * 53) % 512;
                    std::vector<float> L = call < 50 ? kernel_noise(size_t(n), uint32_t(call)) : std::vector<float>(size_t(n));
                    std::vector<float> R = call < 50 ? kernel_noise(size_t(n), uint32_t(call + 999)) : std::vector<float>(size_t(n));
                    std::vector<float> pl = L, pr = R;
                    plain.reverb(p, pl.data(), pr.data(), n, channels);
                    k->reverb(f, L.data(), R.data(), n, channels);
                    worst = std::max(worst, kernel_max_diff(pl, L));
                    if (channels == 2) {
                        worst = std::max(worst, kernel_max_diff(pr, R));
                    }
                    for (float x : pl) loudest = std::max(loudest, double(std::fabs(x)));
                }
                EXPECT_LE(worst, reverb_tolerance) << k->name << " channels " << channels << " time " << time;
                EXPECT_GT(loudest, 0.1);  // the reverb was heard at all
            }
        }
    }
}

// The engine mixed through each form: the same streams, effects and changes give the same
// output as through the plain form.
TEST(MixKernels, TheEngineSoundsTheSameThroughEveryForm) {
    namespace w = audio::writer;
    ASSERT_EQ(audio::mode(), audio::output_mode::offline);
    audio::stop_all();
    audio::render(1024);
    const mix_kernels& before = audio::detail::kernels_in_use();
    auto hear = [](const mix_kernels& k) {
        audio::detail::use_kernels(k);
        std::vector<audio::stream> s;
        s.push_back(audio::stream::from_memory(test_support::wav_bytes(w::noise(0.5, 44100, 0.5, 3))));
        s.push_back(audio::stream::from_memory(test_support::wav_bytes(w::tone(440, 0.3, 22050)), audio::flag::loop));
        w::wave st = w::noise(0.4, 44100, 0.4, 4);
        w::wave two;
        two.channels = 2;
        for (float x : st.samples) {
            two.samples.push_back(x);
            two.samples.push_back(-0.5f * x);
        }
        s.push_back(audio::stream::from_memory(test_support::wav_bytes(two)));
        s[0].set_pan(-0.4f);
        s[1].set_frequency(30000);
        s[1].set_volume(0.5f);
        audio::fx eq = s[2].add_fx(audio::fx_type::parametric_eq);
        eq.set_parameters(audio::eq_params{1200.0f, 30.0f, -15.0f});
        audio::fx rv = s[0].add_fx(audio::fx_type::reverb);
        rv.set_parameters(audio::reverb_params{0.0f, -6.0f, 800.0f, 0.86f});
        for (auto& x : s) x.play();
        std::vector<float> out;
        for (int block = 0; block < 60; ++block) {
            s[1].set_frequency(float(20000 + 700 * block));
            s[2].set_pan(float(block % 11 - 5) / 5.0f);
            const std::vector<float> part = audio::render(block % 4 == 0 ? 700 : 512);
            out.insert(out.end(), part.begin(), part.end());
        }
        for (auto& x : s) x.free();
        audio::render(512);
        return out;
    };
    const std::vector<float> reference = hear(audio::detail::plain_kernels());
    double loudest = 0;
    for (float x : reference) loudest = std::max(loudest, double(std::fabs(x)));
    EXPECT_GT(loudest, 0.1);
    for (const mix_kernels* k : kernel_forms()) EXPECT_LE(kernel_max_diff(reference, hear(*k)), reverb_tolerance) << k->name;
    audio::detail::use_kernels(before);
}

TEST(MixKernels, TheFastestFormThisProcessorRunsIsTheOneInUse) {
    const mix_kernels* want = audio::detail::avx2_kernels();
    if (!want) want = &audio::detail::sse2_kernels();
    EXPECT_EQ(&audio::detail::best_kernels(), want);
    EXPECT_EQ(&audio::detail::kernels_in_use(), want);
}

}  // namespace
