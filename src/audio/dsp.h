// Signal processing of the mixer: the parametric equaliser band and the reverb.
// Everything here runs in the audio callback: no allocation, no locks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/engine.h"

namespace audio::dsp {

inline float clampf(float v, float lo, float hi) {
    if (!(v == v)) return lo;  // NaN
    return std::min(std::max(v, lo), hi);
}

// Clamps to the documented ranges (a NaN becomes the lower bound).
eq_params clamp(const eq_params& p, int rate);
reverb_params clamp(const reverb_params& p);

// RBJ peaking biquad, transposed direct form II, one state pair per channel.
struct biquad {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float z1[2] = {0, 0};
    float z2[2] = {0, 0};

    void design_peaking(float center, float bandwidth_semitones, float gain_db, int rate);
    void reset() { z1[0] = z1[1] = z2[0] = z2[1] = 0; }

    void process(float* x, int n, int ch) {
        float s1 = z1[ch], s2 = z2[ch];
        const float c0 = b0, c1 = b1, c2 = b2, d1 = a1, d2 = a2;
        for (int i = 0; i < n; ++i) {
            const float in = x[i];
            const float out = c0 * in + s1;
            s1 = c1 * in - d1 * out + s2;
            s2 = c2 * in - d2 * out;
            x[i] = out;
        }
        z1[ch] = s1;
        z2[ch] = s2;
    }
};

// A four-line feedback delay network with a Hadamard feedback matrix. Each line has a
// one-pole low-pass in its loop, set so that low frequencies decay by 60 dB in reverb_time and
// the highest ones in reverb_time x high_freq_rt_ratio. Two all-pass diffusers thicken the
// input. Mono in; mono or stereo out.
struct reverb {
    static constexpr int lines = 4;
    static constexpr int line_len[lines] = {1557, 1617, 1491, 1422};
    static constexpr int ap_len[2] = {225, 341};

    // Memory: allocated by the game thread (the constructor), never in the callback.
    std::vector<float> buf[lines];
    std::vector<float> ap[2];
    int pos[lines] = {0, 0, 0, 0};
    int ap_pos[2] = {0, 0};
    float lp[lines] = {0, 0, 0, 0};  // low-pass state
    float g[lines] = {0, 0, 0, 0};   // loop gain at low frequencies
    float b[lines] = {0, 0, 0, 0};   // low-pass coefficient
    float in_gain = 1.0f;
    float wet = 1.0f;

    reverb();
    void set(const reverb_params& p, int rate);

    // Adds the wet signal to the channels (in place). n frames; ch 1 or 2 (planar).
    void process(float* left, float* right, int n, int channels);
};

}  // namespace audio::dsp
