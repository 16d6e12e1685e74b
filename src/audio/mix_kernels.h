// The mixer's inner loops, in a plain form and in vector forms for the processor's width (SSE2,
// which every x86-64 has, and AVX2 with FMA where present). The engine takes the fastest form
// this processor runs, chosen once at run time; the plain form is what the others are held to.
// Everything here runs in the audio callback: no allocation, no locks.
#pragma once

#include <cstdint>

#include "audio/dsp.h"

namespace audio::detail {

// The gains of a run of frames: frame j (from 0) plays at l + (j + 1) dl on the left and
// r + (j + 1) dr on the right (dl and dr 0: steady gains).
struct ramp {
    float l = 1, r = 1, dl = 0, dr = 0;
};

struct mix_kernels {
    const char* name;
    // n output frames linearly interpolated from interleaved source frames of 1 or 2 channels:
    // output frame j lies (frac + j step) / 2^32 frames after src (step in 32.32 fixed point,
    // at most 16 frames) and reads the source frame there and the one after it, both before
    // src + avail frames. Writes planar L (and R for two channels).
    void (*resample)(const float* src, int channels, uint64_t avail, uint32_t frac, uint64_t step, int n, float* L,
                     float* R);
    // The same, the result added to interleaved stereo out at the gains of g (a mono source goes
    // to both sides).
    void (*resample_mix)(const float* src, int channels, uint64_t avail, uint32_t frac, uint64_t step, int n,
                         const ramp& g, float* out);
    // Planar L (and R for two channels) added to interleaved stereo out at the gains of g.
    void (*mix)(const float* L, const float* R, int channels, int n, const ramp& g, float* out);
    // The equaliser band over n samples of channel ch, in place.
    void (*eq)(dsp::biquad& q, float* x, int n, int ch);
    // The reverb over n frames of one or two planar channels, in place.
    void (*reverb)(dsp::reverb& r, float* L, float* R, int n, int channels);
};

const mix_kernels& plain_kernels();
const mix_kernels& sse2_kernels();
// None when the processor lacks AVX2 or FMA.
const mix_kernels* avx2_kernels();
// The fastest form this processor runs.
const mix_kernels& best_kernels();

// The form the engine's mixer uses from its next period on (tests and benchmarks compare them).
void use_kernels(const mix_kernels& k);
const mix_kernels& kernels_in_use();

}  // namespace audio::detail
