#include "audio/dsp.h"

#include <cstring>
#include <limits>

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
    set(float((1.0 + alpha * A) / a0), float((-2.0 * cw) / a0), float((1.0 - alpha * A) / a0), float((-2.0 * cw) / a0),
        float((1.0 - alpha / A) / a0));
}

void biquad::set(float nb0, float nb1, float nb2, float na1, float na2) {
    b0 = nb0;
    b1 = nb1;
    b2 = nb2;
    a1 = na1;
    a2 = na2;
    // Runs the filter from one unit of input or state, the rest 0.
    auto run = [&](float* out, double in0, double sx1, double sx2, double sy1, double sy2) {
        for (int m = 0; m < span; ++m) {
            const double in = m == 0 ? in0 : 0.0;
            const double y = double(b0) * in + double(b1) * sx1 + double(b2) * sx2 - double(a1) * sy1 - double(a2) * sy2;
            sx2 = sx1;
            sx1 = in;
            sy2 = sy1;
            sy1 = y;
            out[m] = float(y);
        }
    };
    run(resp[0], 1, 0, 0, 0, 0);
    run(resp[1], 0, 1, 0, 0, 0);
    run(resp[2], 0, 0, 1, 0, 0);
    run(resp[3], 0, 0, 0, 1, 0);
    run(resp[4], 0, 0, 0, 0, 1);
}

reverb::reverb() {
    for (int i = 0; i < lines; ++i) buf[i].assign(size_t(line_len[i] + guard), 0.0f);
    for (int i = 0; i < 2; ++i) ap[i].assign(size_t(ap_len[i] + guard), 0.0f);
    std::memset(damp, 0, sizeof(damp));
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
        // s[m] = a x[m] + c s[m-1] over a block, in steps of doubling reach.
        const double a = double(g[i]) * (1.0 - double(b[i])), c = b[i];
        for (int m = 0; m < block; ++m) {
            const int k = m % 4;
            damp[i][0][m] = float(a / 2);
            damp[i][1][m] = k >= 1 ? float(c) : 0.0f;
            damp[i][2][m] = k >= 2 ? float(c * c) : 0.0f;
            damp[i][3][m] = m >= 4 ? float(std::pow(c, m - 3)) : 0.0f;
            damp[i][4][m] = float(std::pow(c, m + 1));
        }
    }
}

void reverb::step(float in, float& wl, float& wr, bool stereo) {
    float x = in * in_gain;
    for (int a = 0; a < 2; ++a) {
        float* d = ap[a].data();
        const int q = ap_pos[a];
        const float y = d[q];
        const float v = x + ap_gain * y;
        d[q] = v;
        if (q < guard) d[ap_len[a] + q] = v;
        x = y - ap_gain * v;
        ap_pos[a] = q + 1 == ap_len[a] ? 0 : q + 1;
    }
    float s[lines];
    for (int i = 0; i < lines; ++i) {
        const float r = buf[i][size_t(pos[i])];
        s[i] = g[i] * (1 - b[i]) * r + b[i] * lp[i];
        lp[i] = s[i];
    }
    const float w = wet * 0.5f;
    if (stereo) {
        wl += w * (s[0] + s[2]);
        wr += w * (s[1] + s[3]);
    } else {
        wl += w * 0.5f * (s[0] + s[1] + s[2] + s[3]);
    }
    // Hadamard feedback by butterflies, with the factor 1/2 that keeps it orthogonal; then the
    // lines take input plus feedback.
    const float a0 = s[0] + s[1], a1 = s[0] - s[1];
    const float a2 = s[2] + s[3], a3 = s[2] - s[3];
    const float back[lines] = {x + 0.5f * (a0 + a2), x + 0.5f * (a1 + a3), x + 0.5f * (a0 - a2),
                               x + 0.5f * (a1 - a3)};
    for (int i = 0; i < lines; ++i) {
        float* d = buf[i].data();
        const int q = pos[i];
        d[q] = back[i];
        if (q < guard) d[line_len[i] + q] = back[i];
        pos[i] = q + 1 == line_len[i] ? 0 : q + 1;
    }
}

void reverb::process(float* left, float* right, int n, int channels) {
    const bool stereo = channels == 2;
    for (int j = 0; j < n; ++j) {
        const float in = stereo ? (left[j] + right[j]) * 0.5f : left[j];
        float wl = 0, wr = 0;
        step(in, wl, wr, stereo);
        left[j] += wl;
        if (stereo) right[j] += wr;
    }
}

void limiter::process(float* out, int frames, int rate) {
    const double rc = 1.0 - std::exp(-1.0 / (release_seconds * double(rate)));
    const float slope = 1.0f / float(attack_frames);
    for (int s = 0; s < frames; s += window) {
        const int w = std::min(window, frames - s);
        const int e = std::min(frames, s + w + attack_frames);  // what this window looks ahead to
        // A sample that is not a finite number is silence: the peak search would pass over a
        // NaN, and no gain makes one (or an infinity) fit within full scale.
        float peak = 0;
        bool all_finite = true;
        for (int j = 2 * s; j < 2 * e; ++j) {
            const float a = std::fabs(out[j]);
            peak = std::max(peak, a);
            all_finite &= a <= std::numeric_limits<float>::max();
        }
        if (!all_finite) {
            peak = 0;
            for (int j = 2 * s; j < 2 * e; ++j) {
                if (!(std::fabs(out[j]) <= std::numeric_limits<float>::max())) out[j] = 0.0f;
                peak = std::max(peak, std::fabs(out[j]));
            }
        }
        if (peak <= 1.0f && gain == 1.0) continue;  // below full scale: untouched
        float here = 0;
        for (int j = 2 * s; j < 2 * (s + w); ++j) here = std::max(here, std::fabs(out[j]));
        if (here == 0.0f && peak <= 1.0f) {
            gain = 1.0;  // silence: nothing to hear the gain come back
            held = 0;
            continue;
        }
        // Backwards: the lowest gain each frame may have so that every later sample within the
        // look-ahead fits, falling towards each peak at the attack's slope.
        const int m = e - s;
        float next = 1.0f;
        for (int j = m - 1; j >= 0; --j) {
            const float* f = out + 2 * (s + j);
            const float p = std::max(std::fabs(f[0]), std::fabs(f[1]));
            const float need = p > 1.0f ? 1.0f / p : 1.0f;
            next = std::min(need, next + slope);
            env[j] = next;
        }
        // Forwards: down with the ramp, hold, then back up smoothly.
        for (int i = 0; i < w; ++i) {
            const double t = env[i];
            if (t < gain) {
                gain = t;
                held = hold_frames;
            } else if (t < 1.0 && t < gain * hold_reach) {
                held = hold_frames;  // the overload goes on: the gain stays, with no ripple
            } else if (held > 0) {
                --held;
            } else if (gain < 1.0) {
                gain += (1.0 - gain) * rc;
                if (1.0 - gain < 1e-6) gain = 1.0;
                if (gain > t) gain = t;
            }
            if (gain != 1.0) {
                float* f = out + 2 * (s + i);
                const float g = float(gain);
                // The clamp only catches the rounding of peak x 1/peak.
                f[0] = std::clamp(f[0] * g, -1.0f, 1.0f);
                f[1] = std::clamp(f[1] * g, -1.0f, 1.0f);
            }
        }
    }
}

}  // namespace audio::dsp
