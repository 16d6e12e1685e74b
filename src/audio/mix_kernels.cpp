// The mixer's inner loops: the plain form, and the vector forms built from one text
// (mix_kernels.inc) for each width.
#include "audio/mix_kernels.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// One macro for both x86 targets guards the SSE2 and AVX2 code below and the choices at the end of
// the file; where it is undefined, sse2_kernels falls back to the plain table and avx2_kernels
// returns null.
#define HARROWMERE_X86 1
#endif

namespace audio::detail {

namespace {

// ---- Plain --------------------------------------------------------------------------------------

constexpr float frac_scale = 1.0f / 4294967296.0f;

// The position is kept as a whole frame number and a 32-bit fraction, stepped by integer addition,
// so no rounding builds up over a run. The unnamed parameter is avail: no bound is tested here,
// and the caller must keep all the frames read inside the source.
void plain_resample(const float* src, int channels, uint64_t, uint32_t frac, uint64_t step, int n, float* L,
                    float* R) {
    const uint32_t step_frac = uint32_t(step & 0xFFFFFFFFu);
    const uint64_t step_int = step >> 32;
    uint64_t pos = 0;
    if (channels == 1) {
        for (int i = 0; i < n; ++i) {
            // The following frame is read even when the fraction is 0, so it has to exist for the
            // last output frame too.
            const float a = src[pos], b = src[pos + 1];
            L[i] = a + (b - a) * (float(frac) * frac_scale);
            const uint32_t nf = frac + step_frac;
            // An unsigned sum smaller than what it started from has wrapped, which is the carry
            // into the whole part. At fraction 0.5 with a step of 1.5, nf wraps to 0 and pos moves
            // by 1 + 1 = 2.
            pos += step_int + (nf < frac ? 1 : 0);
            frac = nf;
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const float* s = src + pos * 2;
            const float f = float(frac) * frac_scale;
            L[i] = s[0] + (s[2] - s[0]) * f;
            R[i] = s[1] + (s[3] - s[1]) * f;
            const uint32_t nf = frac + step_frac;
            pos += step_int + (nf < frac ? 1 : 0);
            frac = nf;
        }
    }
}

// Mono plays L on both sides and leaves R unread, so R may be null or unfilled then.
void plain_mix(const float* L, const float* R, int channels, int n, const ramp& g, float* o) {
    const float* Rs = channels == 2 ? R : L;
    // Steady gains get a loop without the per-frame additions.
    if (g.dl == 0 && g.dr == 0) {
        const float tl = g.l, tr = g.r;
        for (int j = 0; j < n; ++j) {
            o[2 * j] += L[j] * tl;
            o[2 * j + 1] += Rs[j] * tr;
        }
        return;
    }
    float gl = g.l, gr = g.r;
    // The gain steps before it is used, so with l = 0, dl = 0.25 and n = 4 the frames play at
    // 0.25, 0.5, 0.75 and 1. A following run that starts at l = 1 then goes on without repeating a
    // gain.
    for (int j = 0; j < n; ++j) {
        gl += g.dl;
        gr += g.dr;
        o[2 * j] += L[j] * gl;
        o[2 * j + 1] += Rs[j] * gr;
    }
}

// Works in blocks of at most max_period_frames so that the planar halves fit on the stack,
// whatever n is. Source, fraction and gains are moved on by hand after each block, since the two
// calls take them by value or const reference and report nothing back.
void plain_resample_mix(const float* src, int channels, uint64_t avail, uint32_t frac, uint64_t step, int n,
                        const ramp& g, float* out) {
    float L[max_period_frames], R[max_period_frames];
    ramp part = g;
    while (n > 0) {
        const int k = n < max_period_frames ? n : max_period_frames;
        plain_resample(src, channels, avail, frac, step, k, L, R);
        plain_mix(L, R, channels, k, part, out);
        // Fraction 0.5 after 4 frames at step 1.5 gives 6.5: src moves 6 frames and 0.5 stays as
        // the next block's fraction. The product is taken in 64 bits because step alone exceeds
        // 32.
        const uint64_t total = uint64_t(frac) + uint64_t(k) * step;
        src += (total >> 32) * uint64_t(channels);
        avail -= total >> 32;
        frac = uint32_t(total);
        // Only the starting gains move; the slopes in part stay those of g.
        part.l += float(k) * g.dl;
        part.r += float(k) * g.dr;
        out += 2 * k;
        n -= k;
    }
}

void plain_eq(dsp::biquad& q, float* x, int n, int ch) { q.process(x, n, ch); }

void plain_reverb(dsp::reverb& r, float* L, float* R, int n, int channels) { r.process(L, R, n, channels); }

// Constant data with static lifetime, so references and pointers to it stay valid for the whole
// program.
const mix_kernels plain_table = {"plain", plain_resample, plain_resample_mix, plain_mix, plain_eq, plain_reverb};

}  // namespace

const mix_kernels& plain_kernels() { return plain_table; }

}  // namespace audio::detail

#ifdef HARROWMERE_X86

// ---- SSE2 (every x86-64) ------------------------------------------------------------------------

namespace audio::detail::sse2 {
namespace {

// Lanes per vector. W, V and the small functions up to the include are the vocabulary of the
// shared text, so the AVX2 namespace has to define the same names with the same meaning.
constexpr int W = 4;
struct V {
    __m128 v;
};
#define HM_INLINE static inline __attribute__((always_inline))
// Loads and stores here are the unaligned kind, so callers may pass any float pointer.
HM_INLINE V load(const float* p) { return {_mm_loadu_ps(p)}; }
HM_INLINE void store(float* p, V a) { _mm_storeu_ps(p, a.v); }
HM_INLINE V set1(float x) { return {_mm_set1_ps(x)}; }
HM_INLINE V operator+(V a, V b) { return {_mm_add_ps(a.v, b.v)}; }
HM_INLINE V operator-(V a, V b) { return {_mm_sub_ps(a.v, b.v)}; }
HM_INLINE V operator*(V a, V b) { return {_mm_mul_ps(a.v, b.v)}; }
// a b + c
HM_INLINE V fmadd(V a, V b, V c) { return {_mm_add_ps(_mm_mul_ps(a.v, b.v), c.v)}; }
// c - a b
HM_INLINE V fnmadd(V a, V b, V c) { return {_mm_sub_ps(c.v, _mm_mul_ps(a.v, b.v))}; }
// Lanes move up by one and the lowest is repeated, not cleared: [a b c d] becomes [a a b c].
// Whoever uses the result must cancel the repeated lane.
HM_INLINE V up1(V a) { return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(2, 1, 0, 0))}; }
// [a b c d] becomes [a a a b]; the two lowest lanes are the repeats to cancel.
HM_INLINE V up2(V a) { return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(1, 0, 0, 0))}; }
// One group of four at this width: nothing to join.
HM_INLINE V join_groups(V u, V) { return u; }
// 1, 2, .., W
HM_INLINE V counts() { return {_mm_set_ps(4, 3, 2, 1)}; }
// out[0, 2W) += l and r interleaved.
HM_INLINE void add_interleaved(float* out, V l, V r) {
    // lo is l0 r0 l1 r1 and hi is l2 r2 l3 r3, which is already the order of out.
    const __m128 lo = _mm_unpacklo_ps(l.v, r.v), hi = _mm_unpackhi_ps(l.v, r.v);
    _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), lo));
    _mm_storeu_ps(out + 4, _mm_add_ps(_mm_loadu_ps(out + 4), hi));
}

#include "audio/mix_kernels.inc"

// Resampling takes its frames one by one at this width (SSE2 has no shuffle by lanes given at
// run time); the mixing after it is vectored.
void resample(const float* src, int channels, uint64_t avail, uint32_t frac, uint64_t step, int n, float* L,
              float* R) {
    // Taken from the plain table, so this width's resampled output is the same as the plain
    // form's.
    plain_kernels().resample(src, channels, avail, frac, step, n, L, R);
}

void resample_mix(const float* src, int channels, uint64_t avail, uint32_t frac, uint64_t step, int n,
                  const ramp& g, float* out) {
    alignas(16) float L[max_period_frames], R[max_period_frames];
    // The stack buffers hold one period; a longer run goes to the plain form, which splits it into
    // blocks itself.
    if (n > max_period_frames) return plain_kernels().resample_mix(src, channels, avail, frac, step, n, g, out);
    plain_kernels().resample(src, channels, avail, frac, step, n, L, R);
    mix(L, R, channels, n, g, out);
}

const mix_kernels table = {"sse2", resample, resample_mix, mix, eq, reverb};

}  // namespace
}  // namespace audio::detail::sse2

// ---- AVX2 with FMA --------------------------------------------------------------------------------

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace audio::detail::avx2 {
namespace {

// Code between the target push and pop is compiled for AVX2 and FMA and would fault on a processor
// without them. It must be reached through avx2_kernels, which tests for both.
constexpr int W = 8;
struct V {
    __m256 v;
};
HM_INLINE V load(const float* p) { return {_mm256_loadu_ps(p)}; }
HM_INLINE void store(float* p, V a) { _mm256_storeu_ps(p, a.v); }
HM_INLINE V set1(float x) { return {_mm256_set1_ps(x)}; }
HM_INLINE V operator+(V a, V b) { return {_mm256_add_ps(a.v, b.v)}; }
HM_INLINE V operator-(V a, V b) { return {_mm256_sub_ps(a.v, b.v)}; }
HM_INLINE V operator*(V a, V b) { return {_mm256_mul_ps(a.v, b.v)}; }
// The fused forms round once where SSE2 rounds the product and the sum apart, so results may
// differ in the last bits between widths.
HM_INLINE V fmadd(V a, V b, V c) { return {_mm256_fmadd_ps(a.v, b.v, c.v)}; }
HM_INLINE V fnmadd(V a, V b, V c) { return {_mm256_fnmadd_ps(a.v, b.v, c.v)}; }
// Moves within the 128-bit halves are cheap; across them they are not, so the scan takes one.
HM_INLINE V up1(V a) { return {_mm256_permute_ps(a.v, _MM_SHUFFLE(2, 1, 0, 0))}; }
// Each half shifts by itself: [a b c d | e f g h] becomes [a a a b | e e e f]. Nothing crosses the
// middle; join_groups does that part.
HM_INLINE V up2(V a) { return {_mm256_permute_ps(a.v, _MM_SHUFFLE(1, 0, 0, 0))}; }
// u plus the first group's last lane, times coef, in the second group.
HM_INLINE V join_groups(V u, V coef) {
    // The low lanes pick lane 0 and the high lanes lane 3, so coef must be 0 in its low four lanes
    // to leave the first group alone. With u = [1 2 3 4 | 5 6 7 8] and coef = [0 0 0 0 | 1 1 1 1]
    // the result is [1 2 3 4 | 9 10 11 12].
    return {_mm256_fmadd_ps(coef.v, _mm256_permutevar8x32_ps(u.v, _mm256_set_epi32(3, 3, 3, 3, 0, 0, 0, 0)), u.v)};
}
HM_INLINE V counts() { return {_mm256_set_ps(8, 7, 6, 5, 4, 3, 2, 1)}; }
HM_INLINE void add_interleaved(float* out, V l, V r) {
    // Unpacking works per half, so lo holds frames 0, 1, 4, 5 and hi frames 2, 3, 6, 7. The two
    // permutes below put the low halves together (frames 0 to 3) and then the high ones (4 to 7).
    const __m256 lo = _mm256_unpacklo_ps(l.v, r.v), hi = _mm256_unpackhi_ps(l.v, r.v);
    const __m256 o0 = _mm256_permute2f128_ps(lo, hi, 0x20), o1 = _mm256_permute2f128_ps(lo, hi, 0x31);
    _mm256_storeu_ps(out, _mm256_add_ps(_mm256_loadu_ps(out), o0));
    _mm256_storeu_ps(out + 8, _mm256_add_ps(_mm256_loadu_ps(out + 8), o1));
}

#include "audio/mix_kernels.inc"

// Positions of output frames at once, exactly as the plain form steps them: lane j holds the
// source index (from src) and fraction of output frame frame[j] of a group of 8, and moves on by
// 8 steps per group.
struct positions {
    // Signed 32-bit lanes counted from src, so a run must not reach 2^31 source frames, or 2^30 in
    // stereo, where the index is doubled.
    __m256i idx;   // source frame of each lane
    __m256i frac;  // its fraction, biased by 2^31 so that a signed compare tells a carry
    __m256i step8_int, step8_frac;
    // Counts from the group's frame 0 whatever the frame list says, so base(k) means the same for
    // the second stereo half, whose lanes start at frame 4.
    uint64_t base_off;  // 32.32 offset of the group's first frame from src
    uint64_t step;

    // Each lane is computed directly in 64 bits. With frac0 at 0.5 and a step of 1.5, a lane for
    // frame 4 starts at 6.5: index 6, fraction 0.5.
    positions(uint32_t frac0, uint64_t s, const int (&frame)[8]) : step(s) {
        alignas(32) int32_t ix[8], fr[8];
        for (int j = 0; j < 8; ++j) {
            const uint64_t off = uint64_t(frac0) + uint64_t(frame[j]) * s;
            ix[j] = int32_t(off >> 32);
            // AVX2 compares integers as signed. Flipping the top bit keeps the unsigned order:
            // 0x7FFFFFFF becomes -1 and 0x80000000 becomes 0.
            fr[j] = int32_t(uint32_t(off) ^ 0x80000000u);
        }
        idx = _mm256_load_si256(reinterpret_cast<const __m256i*>(ix));
        frac = _mm256_load_si256(reinterpret_cast<const __m256i*>(fr));
        const uint64_t s8 = 8 * s;
        step8_int = _mm256_set1_epi32(int32_t(s8 >> 32));
        step8_frac = _mm256_set1_epi32(int32_t(uint32_t(s8)));
        base_off = frac0;
    }
    // The source frame of the group's frame k.
    uint64_t base(int k = 0) const { return (base_off + uint64_t(k) * step) >> 32; }
    // The fractions as floats in [0, 1).
    __m256 fraction() const {
        // The bias comes off and the low 8 bits are dropped, leaving 24 bits that a float holds
        // exactly. The largest result is 16777215 / 16777216, so it stays below 1, and the cleared
        // top bits keep the signed conversion positive.
        const __m256i f = _mm256_srli_epi32(_mm256_xor_si256(frac, _mm256_set1_epi32(int32_t(0x80000000u))), 8);
        return _mm256_mul_ps(_mm256_cvtepi32_ps(f), _mm256_set1_ps(1.0f / 16777216.0f));
    }
    void next() {
        // The step is added without a bias, so the sum keeps the one frac already has.
        const __m256i nf = _mm256_add_epi32(frac, step8_frac);
        const __m256i carry = _mm256_cmpgt_epi32(frac, nf);  // -1 where the fraction wrapped
        // Subtracting the -1 mask adds the carry. A fraction of 0.75 with an eight-step fraction
        // of 0.5 wraps to 0.25 and its index gains one extra frame.
        idx = _mm256_sub_epi32(_mm256_add_epi32(idx, step8_int), carry);
        frac = nf;
        base_off += 8 * step;
    }
};

// Lanes k (0..15) of the 16 values lo, hi.
HM_INLINE __m256 pick16(__m256 lo, __m256 hi, __m256i k) {
    // The permute looks at the low three bits of k, so k = 11 picks lane 3 of both inputs, and the
    // blend then takes hi's because 11 is above 7.
    const __m256 a = _mm256_permutevar8x32_ps(lo, k), b = _mm256_permutevar8x32_ps(hi, k);
    return _mm256_blendv_ps(a, b, _mm256_castsi256_ps(_mm256_cmpgt_epi32(k, _mm256_set1_epi32(7))));
}

// The scalar rest of a run from output frame t on.
HM_INLINE void resample_rest(const float* src, int channels, uint32_t frac, uint64_t step, int t, int n, float* L,
                             float* R) {
    // The vector loops may have made all the frames, and then there is nothing left to place.
    if (t >= n) return;
    const uint64_t off = uint64_t(frac) + uint64_t(t) * step;
    // avail goes in as 0 because the plain resampler ignores it. A null R for mono is passed on as
    // null, not offset.
    plain_kernels().resample(src + (off >> 32) * uint64_t(channels), channels, 0, uint32_t(off), step, n - t,
                             L + t, R ? R + t : nullptr);
}

// Mono: 8 frames a step. Small steps (pitch up to twice the output rate) pick the frames from 16
// loaded ones; larger ones gather them.
HM_INLINE int resample_mono(const float* src, uint64_t avail, uint32_t frac0, uint64_t step, int n, float* L,
                            float* out, const ramp* g) {
    positions p(frac0, step, {0, 1, 2, 3, 4, 5, 6, 7});
    // At a step of 2 the eighth frame lies less than 15 frames past the first, at index 14 at
    // most, and its neighbour is 15, the last of the 16 loaded. A larger step could go beyond
    // them.
    const bool small = step <= (uint64_t(2) << 32);
    __m256 gl = _mm256_setzero_ps(), gr = gl, dl = gl, dr = gl;
    // With g the result is mixed into out and L is unused; without it the result goes to L and out
    // is unused.
    if (g) {
        const __m256 c = counts().v;
        // counts is 1 to 8, giving lane j the gain l + (j + 1) dl, the same as the plain ramp.
        gl = _mm256_fmadd_ps(c, _mm256_set1_ps(g->dl), _mm256_set1_ps(g->l));
        gr = _mm256_fmadd_ps(c, _mm256_set1_ps(g->dr), _mm256_set1_ps(g->r));
        dl = _mm256_set1_ps(8 * g->dl);
        dr = _mm256_set1_ps(8 * g->dr);
    }
    const __m256i one = _mm256_set1_epi32(1);
    int t = 0;
    for (; t + 8 <= n; t += 8, p.next()) {
        const uint64_t b = p.base();
        __m256 a, c;
        if (small) {
            // The load takes 16 frames even if fewer are needed, so near the end of the source the
            // loop stops and the caller finishes the run in scalar code. Gathers read just the
            // frames they use and need no such test.
            if (b + 16 > avail) break;
            // A prefetch does not fault, so it may point past the end of the source.
            _mm_prefetch(reinterpret_cast<const char*>(src + b + 128), _MM_HINT_T0);
            const __m256 lo = _mm256_loadu_ps(src + b), hi = _mm256_loadu_ps(src + b + 8);
            // Indices relative to the load, 0 to 14, so that adding one for the neighbour still
            // stays within pick16's range.
            const __m256i k = _mm256_sub_epi32(p.idx, _mm256_set1_epi32(int32_t(b)));
            a = pick16(lo, hi, k);
            c = pick16(lo, hi, _mm256_add_epi32(k, one));
        } else {
            a = _mm256_i32gather_ps(src, p.idx, 4);
            c = _mm256_i32gather_ps(src + 1, p.idx, 4);
        }
        const __m256 y = _mm256_fmadd_ps(_mm256_sub_ps(c, a), p.fraction(), a);
        if (g) {
            add_interleaved(out + 2 * t, V{_mm256_mul_ps(y, gl)}, V{_mm256_mul_ps(y, gr)});
            gl = _mm256_add_ps(gl, dl);
            gr = _mm256_add_ps(gr, dr);
        } else {
            _mm256_storeu_ps(L + t, y);
        }
    }
    // The number of frames made, a multiple of 8; the caller continues from there.
    return t;
}

// Stereo: 4 frames (8 values) a half, two halves a step.
HM_INLINE int resample_stereo(const float* src, uint64_t avail, uint32_t frac0, uint64_t step, int n, float* L,
                              float* R, float* out, const ramp* g) {
    // Each half's lanes take a frame's two values in turn.
    positions p[2] = {positions(frac0, step, {0, 0, 1, 1, 2, 2, 3, 3}),
                      positions(frac0, step, {4, 4, 5, 5, 6, 6, 7, 7})};
    // A half covers four frames: at a step of 2 the last is at most 6 past the first and its
    // neighbour 7, so 8 loaded frames are enough.
    const bool small = step <= (uint64_t(2) << 32);
    // Lanes alternate left (0) and right (1), counted from the lowest; the next frame's value on
    // the same side is two floats on.
    const __m256i side = _mm256_set_epi32(1, 0, 1, 0, 1, 0, 1, 0);
    const __m256i two = _mm256_set1_epi32(2);
    __m256 glr = _mm256_setzero_ps(), dlr = glr;
    if (g) {
        // Gains of four frames, left and right in turn from the lowest lane, matching the order of
        // y. Each half then moves them on by four slopes.
        glr = _mm256_set_ps(g->r + 4 * g->dr, g->l + 4 * g->dl, g->r + 3 * g->dr, g->l + 3 * g->dl,
                            g->r + 2 * g->dr, g->l + 2 * g->dl, g->r + g->dr, g->l + g->dl);
        dlr = _mm256_set_ps(4 * g->dr, 4 * g->dl, 4 * g->dr, 4 * g->dl, 4 * g->dr, 4 * g->dl, 4 * g->dr,
                            4 * g->dl);
    }
    int t = 0;
    for (; t + 8 <= n; t += 8, p[0].next(), p[1].next()) {
        __m256 y[2];
        for (int h = 0; h < 2; ++h) {
            const __m256i fi = p[h].idx;
            const __m256 fh = p[h].fraction();
            __m256 a, c;
            if (small) {
                const uint64_t b = p[0].base(4 * h);
                // Leaves before either half is written, even when the first is already computed,
                // so t counts whole groups and the scalar rest adds no frame twice.
                if (b + 8 > avail) goto done;
                const float* s = src + 2 * b;
                _mm_prefetch(reinterpret_cast<const char*>(s + 256), _MM_HINT_T0);
                const __m256 lo = _mm256_loadu_ps(s), hi = _mm256_loadu_ps(s + 8);
                // Frame offset times two plus side: at most 2 * 6 + 1 = 13, and 15 for the
                // neighbour.
                const __m256i k = _mm256_add_epi32(
                    _mm256_slli_epi32(_mm256_sub_epi32(fi, _mm256_set1_epi32(int32_t(b))), 1), side);
                a = pick16(lo, hi, k);
                c = pick16(lo, hi, _mm256_add_epi32(k, two));
            } else {
                const __m256i k = _mm256_add_epi32(_mm256_slli_epi32(fi, 1), side);
                a = _mm256_i32gather_ps(src, k, 4);
                c = _mm256_i32gather_ps(src + 2, k, 4);
            }
            y[h] = _mm256_fmadd_ps(_mm256_sub_ps(c, a), fh, a);
        }
        if (g) {
            for (int h = 0; h < 2; ++h) {
                float* o = out + 2 * t + 8 * h;
                _mm256_storeu_ps(o, _mm256_fmadd_ps(y[h], glr, _mm256_loadu_ps(o)));
                glr = _mm256_add_ps(glr, dlr);
            }
        } else {
            // [L0 R0 L1 R1 | L2 R2 L3 R3], [L4 R4 .. | ..] to planar.
            const __m256 t0 = _mm256_permute2f128_ps(y[0], y[1], 0x20);
            // t0 holds frames 0, 1, 4, 5 and t1 frames 2, 3, 6, 7. Taking the even lanes of both
            // per half gives L0 to L7 in order, and the odd lanes give R0 to R7.
            const __m256 t1 = _mm256_permute2f128_ps(y[0], y[1], 0x31);
            _mm256_storeu_ps(L + t, _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm256_storeu_ps(R + t, _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 1, 3, 1)));
        }
    }
done:
    return t;
}

void resample(const float* src, int channels, uint64_t avail, uint32_t frac, uint64_t step, int n, float* L,
              float* R) {
    const int t = channels == 1 ? resample_mono(src, avail, frac, step, n, L, nullptr, nullptr)
                                : resample_stereo(src, avail, frac, step, n, L, R, nullptr, nullptr);
    resample_rest(src, channels, frac, step, t, n, L, channels == 2 ? R : nullptr);
}

void resample_mix(const float* src, int channels, uint64_t avail, uint32_t frac, uint64_t step, int n,
                  const ramp& g, float* out) {
    const int t = channels == 1 ? resample_mono(src, avail, frac, step, n, nullptr, out, &g)
                                : resample_stereo(src, avail, frac, step, n, nullptr, nullptr, out, &g);
    if (t >= n) return;
    // The position is worked out afresh from the start of the run: 8 frames at step 1.25 from 0.5
    // give 10.5, so the rest starts 10 source frames on at fraction 0.5.
    const uint64_t off = uint64_t(frac) + uint64_t(t) * step;
    ramp rest = g;
    // The plain form counts its ramp from its own first frame, so the start gains move on by the t
    // frames already mixed.
    rest.l += float(t) * g.dl;
    rest.r += float(t) * g.dr;
    plain_kernels().resample_mix(src + (off >> 32) * uint64_t(channels), channels, avail - (off >> 32),
                                 uint32_t(off), step, n - t, rest, out + 2 * t);
}

const mix_kernels table = {"avx2", resample, resample_mix, mix, eq, reverb};

}  // namespace
}  // namespace audio::detail::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // HARROWMERE_X86

namespace audio::detail {

const mix_kernels& sse2_kernels() {
#ifdef HARROWMERE_X86
    return sse2::table;
#else
    return plain_table;
#endif
}

const mix_kernels* avx2_kernels() {
#ifdef HARROWMERE_X86
    // Tested once, at the first call; the static keeps the answer. The init call lets the test
    // work even before constructors have run. Both features are required because the code is
    // compiled for both.
    static const bool ok = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return ok ? &avx2::table : nullptr;
#else
    return nullptr;
#endif
}

// The AVX2 form wins when the processor has it; a null falls through to the SSE2 entry, which
// exists on every platform.
const mix_kernels& best_kernels() {
    if (const mix_kernels* k = avx2_kernels()) return *k;
    return sse2_kernels();
}

}  // namespace audio::detail
