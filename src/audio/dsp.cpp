#include "audio/dsp.h"

namespace audio::dsp {

eq_params clamp(const eq_params& p, int rate) {
    eq_params r;
    const float top = std::min(16000.0f, rate / 3.0f);
    r.center = clampf(p.center, 80.0f, top);
    r.bandwidth = clampf(p.bandwidth, 1.0f, 36.0f);
    r.gain = clampf(p.gain, -15.0f, 15.0f);
    return r;
}

reverb_params clamp(const reverb_params& p) {
    reverb_params r;
    r.in_gain = clampf(p.in_gain, -96.0f, 0.0f);
    r.reverb_mix = clampf(p.reverb_mix, -96.0f, 0.0f);
    r.reverb_time = clampf(p.reverb_time, 0.001f, 3000.0f);
    r.high_freq_rt_ratio = clampf(p.high_freq_rt_ratio, 0.001f, 0.999f);
    return r;
}

void biquad::design_peaking(float center, float bandwidth_semitones, float gain_db, int rate) {
    const double A = std::pow(10.0, gain_db / 40.0);
    const double w0 = 2.0 * M_PI * center / rate;
    const double sw = std::sin(w0), cw = std::cos(w0);
    const double octaves = bandwidth_semitones / 12.0;
    const double alpha = sw * std::sinh(std::log(2.0) / 2.0 * octaves * w0 / sw);
    const double a0 = 1.0 + alpha / A;
    b0 = float((1.0 + alpha * A) / a0);
    b1 = float((-2.0 * cw) / a0);
    b2 = float((1.0 - alpha * A) / a0);
    a1 = float((-2.0 * cw) / a0);
    a2 = float((1.0 - alpha / A) / a0);
}

reverb::reverb() {
    for (int i = 0; i < lines; ++i) buf[i].assign(line_len[i], 0.0f);
    for (int i = 0; i < 2; ++i) ap[i].assign(ap_len[i], 0.0f);
}

void reverb::set(const reverb_params& raw, int rate) {
    const reverb_params p = clamp(raw);
    in_gain = float(std::pow(10.0, p.in_gain / 20.0));
    wet = float(std::pow(10.0, p.reverb_mix / 20.0));
    const double t_low = p.reverb_time / 1000.0;
    const double t_high = t_low * p.high_freq_rt_ratio;
    for (int i = 0; i < lines; ++i) {
        // Per pass through a line of d samples the signal must fall by 60 dB x d / (T x rate).
        const double d = line_len[i];
        const double gl = std::pow(10.0, -3.0 * d / (t_low * rate));
        const double gh = std::pow(10.0, -3.0 * d / (t_high * rate));
        // One-pole low-pass g (1 - b) / (1 - b z^-1): gain g at DC, g (1 - b) / (1 + b) at
        // Nyquist; choose b so the latter is gh.
        g[i] = float(gl);
        b[i] = float(gl + gh > 0 ? (gl - gh) / (gl + gh) : 0.0);
    }
}

void reverb::process(float* left, float* right, int n, int channels) {
    float* const b0p = buf[0].data();
    float* const b1p = buf[1].data();
    float* const b2p = buf[2].data();
    float* const b3p = buf[3].data();
    float* const a0p = ap[0].data();
    float* const a1p = ap[1].data();
    int p0 = pos[0], p1 = pos[1], p2 = pos[2], p3 = pos[3];
    int q0 = ap_pos[0], q1 = ap_pos[1];
    float s0 = lp[0], s1 = lp[1], s2 = lp[2], s3 = lp[3];
    const float g0 = g[0] * (1 - b[0]), g1 = g[1] * (1 - b[1]), g2 = g[2] * (1 - b[2]), g3 = g[3] * (1 - b[3]);
    const float c0 = b[0], c1 = b[1], c2 = b[2], c3 = b[3];
    const float ig = in_gain * (channels == 2 ? 0.5f : 1.0f);
    const float w = wet * 0.5f;
    constexpr float apg = 0.6f;
    for (int i = 0; i < n; ++i) {
        float x = (channels == 2 ? left[i] + right[i] : left[i]) * ig;
        // Diffusion: two Schroeder all-passes.
        float y = a0p[q0];
        float v = x + apg * y;
        a0p[q0] = v;
        x = y - apg * v;
        if (++q0 == ap_len[0]) q0 = 0;
        y = a1p[q1];
        v = x + apg * y;
        a1p[q1] = v;
        x = y - apg * v;
        if (++q1 == ap_len[1]) q1 = 0;
        // Line outputs, damped.
        s0 = g0 * b0p[p0] + c0 * s0;
        s1 = g1 * b1p[p1] + c1 * s1;
        s2 = g2 * b2p[p2] + c2 * s2;
        s3 = g3 * b3p[p3] + c3 * s3;
        // Hadamard feedback (orthogonal with the factor 1/2).
        const float h0 = 0.5f * (s0 + s1 + s2 + s3);
        const float h1 = 0.5f * (s0 - s1 + s2 - s3);
        const float h2 = 0.5f * (s0 + s1 - s2 - s3);
        const float h3 = 0.5f * (s0 - s1 - s2 + s3);
        b0p[p0] = x + h0;
        b1p[p1] = x + h1;
        b2p[p2] = x + h2;
        b3p[p3] = x + h3;
        if (++p0 == line_len[0]) p0 = 0;
        if (++p1 == line_len[1]) p1 = 0;
        if (++p2 == line_len[2]) p2 = 0;
        if (++p3 == line_len[3]) p3 = 0;
        if (channels == 2) {
            left[i] += w * (s0 + s2);
            right[i] += w * (s1 + s3);
        } else {
            left[i] += w * 0.5f * (s0 + s1 + s2 + s3);
        }
    }
    pos[0] = p0; pos[1] = p1; pos[2] = p2; pos[3] = p3;
    ap_pos[0] = q0; ap_pos[1] = q1;
    lp[0] = s0; lp[1] = s1; lp[2] = s2; lp[3] = s3;
}

}  // namespace audio::dsp
