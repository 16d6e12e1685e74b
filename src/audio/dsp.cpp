#include "audio/dsp.h"

#include <cstring>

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

namespace {

// A Schroeder all-pass over k frames in place; k never exceeds the delay.
void allpass(float* buf, int len, int& pos, float* x, int k) {
    constexpr float g = 0.6f;
    int j = 0;
    while (j < k) {
        const int run = std::min(k - j, len - pos);
        float* b = buf + pos;
        float* xs = x + j;
        for (int t = 0; t < run; ++t) {
            const float y = b[t];
            const float v = xs[t] + g * y;
            b[t] = v;
            xs[t] = y - g * v;
        }
        j += run;
        pos += run;
        if (pos == len) pos = 0;
    }
}

// Copies k frames of a delay line from pos on (wrapping) into out.
void read_line(const float* buf, int len, int pos, float* out, int k) {
    const int first = std::min(k, len - pos);
    std::memcpy(out, buf + pos, sizeof(float) * size_t(first));
    if (first < k) std::memcpy(out + first, buf, sizeof(float) * size_t(k - first));
}

// One-pole low-pass s[j] = g r[j] + c s[j-1] in place, two frames per step.
void damp(float* r, int k, float g, float c, float& state) {
    float s = state;
    const float cg = c * g, cc = c * c;
    int j = 0;
    for (; j + 1 < k; j += 2) {
        const float r0 = r[j], r1 = r[j + 1];
        const float s0 = g * r0 + c * s;
        const float s1 = g * r1 + cg * r0 + cc * s;
        r[j] = s0;
        r[j + 1] = s1;
        s = s1;
    }
    if (j < k) {
        s = g * r[j] + c * s;
        r[j] = s;
    }
    state = s;
}

}  // namespace

void reverb::process(float* left, float* right, int n, int channels) {
    const float ig = in_gain * (channels == 2 ? 0.5f : 1.0f);
    const float w = wet * 0.5f;
    int done = 0;
    while (done < n) {
        const int k = std::min(n - done, chunk);
        float* L = left + done;
        float* R = right + done;
        float* x = x_;
        if (channels == 2) {
            for (int j = 0; j < k; ++j) x[j] = (L[j] + R[j]) * ig;
        } else {
            for (int j = 0; j < k; ++j) x[j] = L[j] * ig;
        }
        allpass(ap[0].data(), ap_len[0], ap_pos[0], x, k);
        allpass(ap[1].data(), ap_len[1], ap_pos[1], x, k);
        for (int i = 0; i < lines; ++i) {
            read_line(buf[i].data(), line_len[i], pos[i], s_[i], k);
            damp(s_[i], k, g[i] * (1 - b[i]), b[i], lp[i]);
        }
        float* s0 = s_[0];
        float* s1 = s_[1];
        float* s2 = s_[2];
        float* s3 = s_[3];
        if (channels == 2) {
            for (int j = 0; j < k; ++j) {
                L[j] += w * (s0[j] + s2[j]);
                R[j] += w * (s1[j] + s3[j]);
            }
        } else {
            const float wm = w * 0.5f;
            for (int j = 0; j < k; ++j) L[j] += wm * (s0[j] + s1[j] + s2[j] + s3[j]);
        }
        // Hadamard feedback by butterflies, in place, with the factor 1/2 that keeps it
        // orthogonal; then the lines take input plus feedback.
        for (int j = 0; j < k; ++j) {
            const float a0 = s0[j] + s1[j], a1 = s0[j] - s1[j];
            const float a2 = s2[j] + s3[j], a3 = s2[j] - s3[j];
            s0[j] = x[j] + 0.5f * (a0 + a2);
            s1[j] = x[j] + 0.5f * (a1 + a3);
            s2[j] = x[j] + 0.5f * (a0 - a2);
            s3[j] = x[j] + 0.5f * (a1 - a3);
        }
        for (int i = 0; i < lines; ++i) {
            float* d = buf[i].data();
            const int first = std::min(k, line_len[i] - pos[i]);
            std::memcpy(d + pos[i], s_[i], sizeof(float) * size_t(first));
            if (first < k) std::memcpy(d, s_[i] + first, sizeof(float) * size_t(k - first));
            pos[i] = (pos[i] + k) % line_len[i];
        }
        done += k;
    }
}

}  // namespace audio::dsp
