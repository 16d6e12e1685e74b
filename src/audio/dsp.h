// Signal processing of the mixer: the parametric equaliser band, the reverb and the output's
// limiter.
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

// RBJ peaking biquad in direct form I, one state per channel. Two samples are worked out
// per step from the two outputs before them, which halves the chain of dependent operations
// that bounds a recursive filter's speed.
struct biquad {
    // The longest block the vector forms work out at once.
    static constexpr int span = 16;

    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float x1[2] = {0, 0}, x2[2] = {0, 0}, y1[2] = {0, 0}, y2[2] = {0, 0};
    // The filter's response over `span` outputs, as the vector forms take it: to one unit of
    // input at the first output (row 0, the impulse response), and to one unit of each of the
    // two inputs and the two outputs before the first (rows 1 to 4). Worked out by set().
    float resp[5][span] = {{1}};

    void design_peaking(float center, float bandwidth_semitones, float gain_db, int rate);
    void set(float nb0, float nb1, float nb2, float na1, float na2);
    void reset() {
        for (int c = 0; c < 2; ++c) x1[c] = x2[c] = y1[c] = y2[c] = 0;
    }

    void process(float* x, int n, int ch) {
        float px1 = x1[ch], px2 = x2[ch], py1 = y1[ch], py2 = y2[ch];
        const float c0 = b0, c1 = b1, c2 = b2, d1 = a1, d2 = a2;
        const float e1 = d1 * d1 - d2, e2 = d1 * d2;
        int i = 0;
        for (; i + 1 < n; i += 2) {
            const float in0 = x[i], in1 = x[i + 1];
            const float f0 = c0 * in0 + c1 * px1 + c2 * px2;
            const float f1 = c0 * in1 + c1 * in0 + c2 * px1;
            const float o0 = (f0 - d2 * py2) - d1 * py1;
            const float o1 = (f1 - d1 * f0 + e2 * py2) + e1 * py1;
            px2 = in0;
            px1 = in1;
            py2 = o0;
            py1 = o1;
            x[i] = o0;
            x[i + 1] = o1;
        }
        if (i < n) {
            const float in0 = x[i];
            const float o0 = c0 * in0 + c1 * px1 + c2 * px2 - d1 * py1 - d2 * py2;
            px2 = px1;
            px1 = in0;
            py2 = py1;
            py1 = o0;
            x[i] = o0;
        }
        x1[ch] = px1;
        x2[ch] = px2;
        y1[ch] = py1;
        y2[ch] = py2;
    }
};

// A four-line feedback delay network with a Hadamard feedback matrix. Each line has a
// one-pole low-pass in its loop, set so that low frequencies decay by 60 dB in reverb_time and
// the highest ones in reverb_time x high_freq_rt_ratio. Two all-pass diffusers thicken the
// input. Mono in; mono or stereo out.
//
// Every delay reads the value it wrote its length ago and writes the new one in its place, so a
// delay is one circular buffer. Each buffer carries a copy of its first `guard` values after its
// end: a block of up to `guard` frames that runs over the end reads and writes on in one piece,
// and the copy is kept in step with the start (the vector kernels work in such blocks).
struct reverb {
    static constexpr int lines = 4;
    static constexpr int line_len[lines] = {1557, 1617, 1491, 1422};
    static constexpr int ap_len[2] = {225, 341};
    static constexpr int guard = 8;
    static constexpr float ap_gain = 0.6f;
    // The widest block the vector kernels take.
    static constexpr int block = 8;

    // Memory: allocated by the game thread (the constructor), never in the callback.
    std::vector<float> buf[lines];  // line_len + guard each
    std::vector<float> ap[2];       // ap_len + guard each
    int pos[lines] = {0, 0, 0, 0};
    int ap_pos[2] = {0, 0};
    float lp[lines] = {0, 0, 0, 0};  // low-pass state
    float g[lines] = {0, 0, 0, 0};   // loop gain at low frequencies
    float b[lines] = {0, 0, 0, 0};   // low-pass coefficient
    float in_gain = 1.0f;
    float wet = 1.0f;
    // The low-pass of line i over a block of `block` frames, as the vector kernels take it (at
    // half its size), in groups of four lanes: u = a x / 2 (row 0, a / 2 in every lane), then
    // within each group u[m] += c^k u[m - k] for k = 1, 2 (rows 1 and 2, c^k in the lanes k and
    // up of a group, 0 below), then the second group takes on the first's last value times
    // c^(m - 3) (row 3), and s[m] = u[m] + c^(m + 1) s[-1] (row 4). Worked out by set().
    alignas(32) float damp[lines][5][block];

    reverb();
    void set(const reverb_params& p, int rate);

    // One frame: in is the dry input (already mixed to mono), the wet output is added to wl (and
    // wr when stereo). Plain code: the reference the vector kernels are held to.
    void step(float in, float& wl, float& wr, bool stereo);

    // Adds the wet signal to the channels (in place). n frames; ch 1 or 2 (planar).
    void process(float* left, float* right, int n, int channels);

    // After a block of k frames that wrote buffer d (length len) from position p on: keeps the
    // copy after the end and the start of the buffer the same.
    static void sync_guard(float* d, int len, int p, int k) {
        if (p + k > len) {
            for (int j = len; j < p + k; ++j) d[j - len] = d[j];
        }
        if (p < guard) {
            const int e = p + k < guard ? p + k : guard;
            for (int j = p; j < e; ++j) d[len + j] = d[j];
        }
    }
};

// Keeps the mixed output within full scale (-1..1) without clipping it, and leaves everything
// that stays below full scale untouched, sample for sample: while no sample goes beyond full
// scale the gain is exactly 1 and nothing is multiplied. A sample that is not a finite number
// (NaN, an infinity) is silence, and the samples around it are limited as if it were.
//
// A sample beyond full scale needs the gain 1/peak. The gain reaches it along a ramp that starts
// before the sample (a fall of at most 1/attack_frames a frame, so from 1 to 0.5 in 1 ms): the
// mixer mixes a whole period before any of it is heard, so what comes later in the period is
// known in advance, and the limiter adds no delay. Only a sample beyond full scale in the first
// frames of a period finds the gain lowered in fewer frames (at its first frame, at once). After
// the last peak that needed about the present reduction, the gain holds for hold_frames (longer
// than half a wave of any audible tone, so a loud low note is turned down evenly, not wave by
// wave) and then returns to 1 along a smooth exponential curve (time constant release_seconds).
// A sustained overload is therefore turned down as a whole, to just within full scale, for as
// long as it lasts, and undistorted (no ripple from wave to wave); when it grows less, the gain
// creeps up after it. The level is back within 0.1 dB about half a second after the overload
// ends, and exactly at 1 (sample for sample again) after about two. Digital silence (a whole period of zeros)
// ends any reduction at once, where no one can hear it.
struct limiter {
    static constexpr int attack_frames = 88;     // 2 ms at 44100 Hz for a fall from 1 to 0
    static constexpr int hold_frames = 1323;     // 30 ms
    static constexpr double release_seconds = 0.15;
    // A sample that needs nearly the present reduction (within 1 dB) holds it again.
    static constexpr double hold_reach = 1.122;
    static constexpr int window = max_period_frames;

    double gain = 1.0;
    int held = 0;
    // Scratch for one window and what is known after it: never allocated in the callback.
    float env[window + attack_frames + 1];

    // Limits frames interleaved stereo frames in place; all of them are known before any is
    // heard (the caller's period).
    void process(float* out, int frames, int rate);
};

}  // namespace audio::dsp
