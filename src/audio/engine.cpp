// The engine: the callers' side (streams, their state, the command queue) and the mixer.
#include "audio/engine.h"

#include <SDL.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <string>
#include <algorithm>
#include <mutex>
#include <new>
#include <thread>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "audio/internal.h"
#include "audio/mix_kernels.h"
#include "platform/environment.h"
#include "platform/platform.h"

namespace audio {

using namespace detail;

namespace {

// ---- Callers' view of a stream -----------------------------------------------------------------

struct game_fx {
    uint32_t id = 0;
    fx_type type = fx_type::parametric_eq;
    eq_params eq;
    reverb_params rv;
    std::unique_ptr<dsp::reverb> mem;
};

struct game_slot {
    bool used = false;
    bool zombie = false;
    uint32_t gen = 1;
    std::shared_ptr<const pcm_buffer> pcm;
    std::shared_ptr<streamed_source> ss;
    int channels = 1;
    int rate = 44100;
    uint64_t frames = 0;
    float vol = 1, pan = 0, freq = 0;
    bool loop = false;
    // Written under the callers' lock; atomic so that active() may read them without it.
    std::atomic<int> state{active::stopped};  // as commanded
    std::atomic<uint32_t> serial{0};
    uint64_t cmd_pos = 0;         // position as commanded (frames)
    std::vector<int> links;
    int chain_next = -1;
    // The slots that link or chain to this one, so that freeing it touches only them.
    std::vector<int> linked_by;
    std::vector<int> chained_by;
    // Some voice was chained to this slot since it was attached: the mixer must look for
    // references to it when it goes.
    bool chain_target = false;
    std::vector<game_fx> fx;
    uint32_t next_fx = 1;
};

struct deferred_release {
    uint64_t after = 0;  // released once the mixer has consumed this many commands
    int slot = -1;       // slot to return to the free list
    std::shared_ptr<const pcm_buffer> pcm;
    std::shared_ptr<streamed_source> ss;
    std::unique_ptr<dsp::reverb> rv;
};

struct engine_state {
    std::recursive_mutex api;
    command_queue q;
    // The callers' slots, made as streams first need them (slots_made of them so far): start-up
    // does not fill thousands of slots that a game may never use. Never destroyed, as the state.
    game_slot* const slots = static_cast<game_slot*>(::operator new(sizeof(game_slot) * max_slots));
    int slots_made = 0;
    // The id of each slot's live stream (0: none), for the queries that take no lock.
    std::atomic<uint32_t> live[max_slots] = {};
    std::vector<int> free_slots;
    // Streams made and not freed (a freed one counts as gone at once, though its slot comes back
    // only once the mixer has let go of it).
    std::atomic<int> live_count{0};
    // Released in order; a vector read from deferred_head keeps its storage between plays.
    std::vector<deferred_release> deferred;
    size_t deferred_head = 0;
    output_mode mode = output_mode::offline;
    int master_int = 10000;
    uint64_t threshold = 30ull * 44100;
    url_opener opener;
    network_options net;

    // Mixer side. The voices are zeroed memory that the system hands out as they are first
    // touched: an all-zero voice is a voice not attached, and attaching sets every field.
    voice* const voices = static_cast<voice*>(std::calloc(max_slots, sizeof(voice)));
    // The voices that play, one bit each: the mixer visits these and no others.
    uint64_t playing[max_slots / 64] = {};
    // One past the highest voice ever attached: the voices beyond were never touched.
    int voices_seen = 0;
    slot_status status[max_slots];
    // The mixer's loops, as chosen for this processor (use_kernels may change them), and the
    // ones the period being mixed uses.
    std::atomic<const mix_kernels*> kernels{&best_kernels()};
    const mix_kernels* k = nullptr;
    float master_cur = 1, master_target = 1;
    uint64_t block = 0;
    // Grows whenever a stream may have stopped playing: it ended, or a caller stopped, paused
    // or freed it.
    std::atomic<uint64_t> stops{0};
    float L[max_period_frames];
    float R[max_period_frames];
    // Keeps what is heard within full scale (after the master volume).
    dsp::limiter limit;
    // Open batches of the thread that holds the lock: their commands wait for the outermost.
    int batch_depth = 0;

    // Output.
    SDL_AudioDeviceID device = 0;
    std::thread clock;
    std::atomic<bool> clock_run{false};

    engine_state() {
        if (!voices) std::abort();
        free_slots.reserve(max_slots);
        deferred.reserve(256);
    }
};

// Never destroyed: the audio callback or the silent clock may run until the process ends.
engine_state& E = *new engine_state;

constexpr uint64_t frame_mask = (uint64_t(1) << 40) - 1;

uint32_t make_id(int slot, uint32_t gen) { return (gen << 13) | uint32_t(slot + 1); }

// ---- Mixer ---------------------------------------------------------------------------------------

void publish(int i) {
    voice& v = E.voices[i];
    int st = v.state;
    if (st == active::playing && v.ss && (v.waiting || v.underrun)) st = active::stalled;
    E.status[i].pos.store(pack_pos(v.pos_serial, v.pos), std::memory_order_release);
    E.status[i].state.store((uint64_t(v.serial) << 32) | uint64_t(st), std::memory_order_release);
}

// Keeps the voice's bit in the playing set as its state says.
void track(int i) {
    const voice& v = E.voices[i];
    const uint64_t bit = uint64_t(1) << (i & 63);
    if (v.attached && v.state == active::playing) E.playing[i >> 6] |= bit;
    else E.playing[i >> 6] &= ~bit;
}

void update_step(voice& v) {
    const double hz = v.freq > 0 ? v.freq : double(v.rate);
    v.step = uint64_t(hz / output_rate * 4294967296.0 + 0.5);
    if (v.step == 0) v.step = 1;
}

void seek_streamed(voice& v, uint64_t frame) {
    v.epoch = (v.epoch + 1) & 0xFFFFFF;
    v.ss->request.store(pack_request(v.epoch, frame), std::memory_order_release);
    v.waiting = true;
    v.seg_valid = false;
    decoder_wake();
}

void set_voice_pos(voice& v, uint64_t frame) {
    if (v.ss && v.ss->network) return;  // a network stream goes on where it is
    frame = std::min(frame, v.frames);
    // A streamed voice that already stands there keeps what the decoder has read ahead: a
    // loop that follows its intro starts from its buffered beginning, without a gap.
    const bool there = v.ss && !v.waiting && v.pos == frame && v.frac == 0;
    v.pos = frame;
    v.frac = 0;
    if (v.ss && !there) seek_streamed(v, v.pos);
}

// A voice's volume, and that of the voice its sound goes on in.
void set_voice_volume(voice& v, float gain) {
    v.vol = gain;
    if (v.forward_to >= 0) E.voices[v.forward_to].vol = gain;
}

void apply(const command& c) {
    if (c.type == op::master) {
        E.master_target = c.f[0];
        return;
    }
    voice& v = E.voices[c.slot];
    switch (c.type) {
        case op::attach: {
            const uint32_t serial = c.serial;
            // Every field is set here but the effects' (nfx says none is in use).
            E.voices_seen = std::max(E.voices_seen, int(c.slot) + 1);
            v.rendered_block = ~uint64_t(0);
            v.seg_v = v.seg_src = 0;
            v.attached = true;
            v.state = active::stopped;
            v.pcm = c.pcm;
            v.ss = c.ss;
            v.channels = c.pcm ? c.pcm->channels : c.ss->channels;
            v.rate = c.pcm ? c.pcm->rate : c.ss->rate;
            v.frames = c.pcm ? c.pcm->frames : c.ss->frames;
            v.pos = 0;
            v.frac = 0;
            v.loop = c.u & 1;
            v.vol = c.f[0];
            v.pan = c.f[1];
            v.freq = c.f[2];
            v.gl = v.gr = 1;
            v.fresh = true;
            v.serial = serial;
            v.pos_serial = serial;
            v.chain_next = -1;
            v.forward_to = -1;
            v.epoch = 0;
            v.waiting = false;
            v.underrun = false;
            v.seg_valid = false;
            v.nfx = 0;
            update_step(v);
            break;
        }
        case op::play:
            if (c.u & 1) set_voice_pos(v, 0);                       // restart
            else if (v.pos >= v.frames && v.state != active::playing) set_voice_pos(v, 0);  // ended
            if (v.state == active::stopped) v.fresh = true;
            v.state = active::playing;
            v.serial = v.pos_serial = c.serial;
            break;
        case op::pause:
            if (v.state == active::playing) v.state = active::paused;
            v.serial = v.pos_serial = c.serial;
            break;
        case op::stop:
            v.state = active::stopped;
            v.serial = v.pos_serial = c.serial;
            break;
        case op::set_pos:
            set_voice_pos(v, c.pos);
            v.serial = v.pos_serial = c.serial;
            break;
        case op::set_loop:
            v.loop = c.u & 1;
            if (v.ss) v.ss->loop.store(v.loop, std::memory_order_release);
            break;
        case op::set_volume:
            set_voice_volume(v, c.f[0]);
            break;
        case op::set_pan:
            v.pan = c.f[0];
            break;
        case op::set_freq:
            v.freq = c.f[0];
            update_step(v);
            break;
        case op::set_mix:
            if (c.u & 1) set_voice_volume(v, c.f[0]);
            if (c.u & 2) v.pan = c.f[1];
            if (c.u & 4) {
                v.freq = c.f[2];
                update_step(v);
            }
            break;
        case op::chain:
            v.chain_next = int32_t(c.u) - 1;
            break;
        case op::add_eq:
            if (v.nfx < max_fx) {
                fx_slot& f = v.fx[v.nfx++];
                f.id = c.u;
                f.type = fx_type::parametric_eq;
                f.rv = nullptr;
                f.eq.set(c.f[0], c.f[1], c.f[2], c.f[3], c.f[4]);
                f.eq.reset();
            }
            break;
        case op::add_reverb:
            if (v.nfx < max_fx) {
                fx_slot& f = v.fx[v.nfx++];
                f.id = c.u;
                f.type = fx_type::reverb;
                f.rv = c.rv;
            }
            break;
        case op::set_eq:
            for (int k = 0; k < v.nfx; ++k)
                if (v.fx[k].id == c.u) {
                    v.fx[k].eq.set(c.f[0], c.f[1], c.f[2], c.f[3], c.f[4]);
                }
            break;
        case op::set_reverb:
            for (int k = 0; k < v.nfx; ++k)
                if (v.fx[k].id == c.u && v.fx[k].rv) {
                    reverb_params p;
                    p.in_gain = c.f[0]; p.reverb_mix = c.f[1]; p.reverb_time = c.f[2]; p.high_freq_rt_ratio = c.f[3];
                    v.fx[k].rv->set(p, output_rate);
                }
            break;
        case op::remove_fx:
            for (int k = 0; k < v.nfx; ++k)
                if (v.fx[k].id == c.u) {
                    for (int j = k + 1; j < v.nfx; ++j) v.fx[j - 1] = v.fx[j];
                    --v.nfx;
                    break;
                }
            break;
        case op::detach:
            v.attached = false;
            v.state = active::stopped;
            v.pcm = nullptr;
            v.ss = nullptr;
            v.nfx = 0;
            v.chain_next = v.forward_to = -1;
            // Only a slot that was ever a chain's target can be named by another voice, and only
            // a voice that was ever attached can name one (the memory of the others is untouched
            // and stays so).
            if (c.u & 1) {
                for (int i = 0; i < E.voices_seen; ++i) {
                    voice& o = E.voices[i];
                    if (!o.attached) continue;
                    if (o.chain_next == int32_t(c.slot)) o.chain_next = -1;
                    if (o.forward_to == int32_t(c.slot)) o.forward_to = -1;
                }
            }
            break;
        default:
            break;
    }
    track(int(c.slot));
    if (v.attached) publish(int(c.slot));
}

// How many output frames from the voice's position on read only frames inside its file (each
// frame read and the one after it): those the vector loops may take.
int inside_frames(const voice& v, uint64_t N, int n) {
    if (v.pos + 1 >= N) return 0;
    // Frame j reads pos + (frac + j step) / 2^32 and the next, so needs frac + j step below
    // room x 2^32. The room is capped far above a period's reach, so the product fits.
    const uint64_t room = std::min<uint64_t>(N - 1 - v.pos, uint64_t(1) << 20);
    const uint64_t last = ((room << 32) - v.frac - 1) / v.step;
    return int(std::min<uint64_t>(uint64_t(n), last + 1));
}

// Moves a whole-file voice on by k output frames.
void advance(voice& v, int k) {
    const uint64_t total = uint64_t(v.frac) + uint64_t(k) * v.step;
    v.pos += total >> 32;
    v.frac = uint32_t(total);
}

// Reads up to n output frames of a whole-file voice into planar L (and R). Returns how many;
// fewer than n means the voice ended.
int fill_pcm(voice& v, float* L, float* R, int n) {
    const pcm_buffer& p = *v.pcm;
    const float* d = p.data.data();
    const uint64_t N = p.frames;
    const int ch = p.channels;
    if (N == 0) return 0;
    const uint32_t step_frac = uint32_t(v.step & 0xFFFFFFFFu);
    const uint64_t step_int = v.step >> 32;
    uint64_t pos = v.pos;
    uint32_t frac = v.frac;
    int i = 0;
    while (i < n) {
        if (pos >= N) {
            if (!v.loop) break;
            pos %= N;
        }
        if (frac == 0 && step_frac == 0 && step_int == 1) {
            // Straight copy up to the end of the file or of the block.
            const int k = int(std::min<uint64_t>(uint64_t(n - i), N - pos));
            if (ch == 1) {
                std::memcpy(L + i, d + pos, size_t(k) * sizeof(float));
            } else {
                const float* s = d + pos * 2;
                for (int j = 0; j < k; ++j) {
                    L[i + j] = s[2 * j];
                    R[i + j] = s[2 * j + 1];
                }
            }
            i += k;
            pos += uint64_t(k);
            continue;
        }
        // Interpolating: run while both neighbours lie inside the file, the bulk of it in the
        // vector loops.
        v.pos = pos;
        v.frac = frac;
        if (const int m = inside_frames(v, N, n - i); m > 0) {
            E.k->resample(d + pos * uint64_t(ch), ch, N - pos, frac, v.step, m, L + i, R + i);
            advance(v, m);
            pos = v.pos;
            frac = v.frac;
            i += m;
        }
        const float fscale = 1.0f / 4294967296.0f;
        if (ch == 1) {
            while (i < n && pos + 1 < N) {
                const float a = d[pos], b = d[pos + 1];
                L[i++] = a + (b - a) * (float(frac) * fscale);
                const uint32_t nf = frac + step_frac;
                pos += step_int + (nf < frac ? 1 : 0);
                frac = nf;
            }
        } else {
            while (i < n && pos + 1 < N) {
                const float* s = d + pos * 2;
                const float f = float(frac) * fscale;
                L[i] = s[0] + (s[2] - s[0]) * f;
                R[i] = s[1] + (s[3] - s[1]) * f;
                ++i;
                const uint32_t nf = frac + step_frac;
                pos += step_int + (nf < frac ? 1 : 0);
                frac = nf;
            }
        }
        if (i < n && pos + 1 == N) {
            // The last frame: its neighbour is the first one when looping, else itself.
            const float f = float(frac) * fscale;
            const uint64_t nx = v.loop ? 0 : pos;
            L[i] = d[pos * ch] + (d[nx * ch] - d[pos * ch]) * f;
            if (ch == 2) R[i] = d[pos * 2 + 1] + (d[nx * 2 + 1] - d[pos * 2 + 1]) * f;
            ++i;
            const uint32_t nf = frac + step_frac;
            pos += step_int + (nf < frac ? 1 : 0);
            frac = nf;
        }
    }
    v.pos = pos;
    v.frac = frac;
    return i;
}

// The same for a streamed voice. stalled is set when the decoder has not caught up.
int fill_streamed(voice& v, float* L, float* R, int n, bool& stalled, bool& ended) {
    streamed_source& s = *v.ss;
    const int ch = s.channels;
    const uint64_t mask = streamed_source::ring_frames - 1;
    uint64_t vr = s.read_v.load(std::memory_order_relaxed);
    const uint64_t w = s.write_v.load(std::memory_order_acquire);
    uint32_t mr = s.marker_r.load(std::memory_order_relaxed);
    uint32_t mw = s.marker_w.load(std::memory_order_acquire);
    stalled = ended = false;
    if (v.waiting) {
        // Skip everything up to the segment that answers our seek.
        while (mr != mw) {
            const streamed_source::marker m = s.markers[mr % streamed_source::max_markers];
            ++mr;
            if (m.epoch == v.epoch && !m.eof) {
                v.waiting = false;
                v.seg_v = m.v;
                v.seg_src = m.src;
                v.seg_valid = true;
                vr = m.v;
                break;
            }
            vr = std::max(vr, m.v);
        }
        s.marker_r.store(mr, std::memory_order_release);
        s.read_v.store(vr, std::memory_order_release);
        if (v.waiting) {
            stalled = true;
            return 0;
        }
    }
    const uint32_t step_frac = uint32_t(v.step & 0xFFFFFFFFu);
    const uint64_t step_int = v.step >> 32;
    const float fscale = 1.0f / 4294967296.0f;
    uint32_t frac = v.frac;
    int i = 0;
    while (i < n) {
        // Segment changes at markers.
        bool stop = false;
        while (mr != mw) {
            const streamed_source::marker& m = s.markers[mr % streamed_source::max_markers];
            if (m.v > vr) break;
            if (m.eof) {
                if (v.loop) {
                    if (mr + 1 == mw) { stalled = true; stop = true; break; }  // the wrap is coming
                    ++mr;
                    continue;
                }
                ended = true;
                stop = true;
                break;
            }
            v.seg_v = m.v;
            v.seg_src = m.src;
            ++mr;
        }
        if (stop) break;
        if (vr >= w) {
            stalled = true;
            break;
        }
        const uint64_t limit = (mr != mw) ? s.markers[mr % streamed_source::max_markers].v : w;
        while (i < n && vr < limit) {
            const uint64_t a = vr & mask;
            const uint64_t b = (vr + 1 < w) ? ((vr + 1) & mask) : a;
            const float f = float(frac) * fscale;
            if (ch == 1) {
                L[i] = s.ring[a] + (s.ring[b] - s.ring[a]) * f;
            } else {
                L[i] = s.ring[a * 2] + (s.ring[b * 2] - s.ring[a * 2]) * f;
                R[i] = s.ring[a * 2 + 1] + (s.ring[b * 2 + 1] - s.ring[a * 2 + 1]) * f;
            }
            ++i;
            const uint32_t nf = frac + step_frac;
            vr += step_int + (nf < frac ? 1 : 0);
            frac = nf;
        }
    }
    v.frac = frac;
    s.marker_r.store(mr, std::memory_order_release);
    s.read_v.store(std::min(vr, w), std::memory_order_release);
    if (ended) {
        v.pos = v.frames;
    } else {
        v.pos = std::min(v.seg_src + (vr - v.seg_v), v.frames);
    }
    return i;
}

void render_voice(int idx, float* out, int from, int to);

// The gains of the voice's next k frames: they move from where they were to its volume and pan
// over the k frames (a new voice starts at them).
ramp gains(voice& v, int k) {
    const float p = v.pan;
    const float tl = v.vol * (p > 0 ? 1 - p : 1);
    const float tr = v.vol * (p < 0 ? 1 + p : 1);
    if (v.fresh) {
        v.gl = tl;
        v.gr = tr;
        v.fresh = false;
    }
    ramp g;
    if (v.gl == tl && v.gr == tr) {
        g.l = tl;
        g.r = tr;
    } else {
        g.l = v.gl;
        g.r = v.gr;
        g.dl = (tl - v.gl) / float(k);
        g.dr = (tr - v.gr) / float(k);
    }
    v.gl = tl;
    v.gr = tr;
    return g;
}

void render_voice(int idx, float* out, int from, int to) {
    voice& v = E.voices[idx];
    v.rendered_block = E.block;
    const int n = to - from;
    float* L = E.L;
    float* R = E.R;
    int k = 0;
    bool ended = false, stalled = false;
    if (v.pcm && v.nfx == 0 && v.pcm->frames > 0 && inside_frames(v, v.pcm->frames, n) == n) {
        // No effect and nothing to wrap: resampled, placed and added to the output in one pass.
        const ramp g = gains(v, n);
        E.k->resample_mix(v.pcm->data.data() + v.pos * uint64_t(v.channels), v.channels, v.pcm->frames - v.pos,
                          v.frac, v.step, n, g, out + 2 * from);
        advance(v, n);
        return;
    }
    if (v.pcm) {
        k = fill_pcm(v, L, R, n);
        ended = k < n;
    } else if (v.ss) {
        k = fill_streamed(v, L, R, n, stalled, ended);
        v.underrun = stalled;
    }
    if (k > 0) {
        const mix_kernels& K = *E.k;
        for (int e = 0; e < v.nfx; ++e) {
            fx_slot& f = v.fx[e];
            if (f.type == fx_type::parametric_eq) {
                K.eq(f.eq, L, k, 0);
                if (v.channels == 2) K.eq(f.eq, R, k, 1);
            } else if (f.rv) {
                K.reverb(*f.rv, L, R, k, v.channels);
            }
        }
        K.mix(L, R, v.channels, k, gains(v, k), out + 2 * from);
    }
    if (ended) {
        v.state = active::stopped;
        track(idx);
        v.pos = v.frames;
        v.frac = 0;
        E.stops.fetch_add(1, std::memory_order_release);
        const int nx = v.chain_next;
        if (nx >= 0 && E.voices[nx].attached) {
            voice& b = E.voices[nx];
            b.vol = v.vol;
            set_voice_pos(b, 0);
            b.state = active::playing;
            track(nx);
            b.fresh = true;
            v.forward_to = nx;
            v.chain_next = -1;
            if (from + k < to) render_voice(nx, out, from + k, to);
            else b.rendered_block = E.block;
            publish(nx);
        }
    }
}

bool& ftz_set() {
    thread_local bool set = false;
    return set;
}

// The audio callback's work: commands, then every playing voice, then the master volume, and
// last the limiter over all of it.
void mixer_render(float* out, int frames) {
    float* const whole = out;
    const int whole_frames = frames;
    if (!ftz_set()) {
#if defined(__SSE__) || defined(__x86_64__)
        _mm_setcsr(_mm_getcsr() | 0x8040);  // flush denormals to zero
#endif
        ftz_set() = true;
    }
    E.k = E.kernels.load(std::memory_order_acquire);
    while (frames > 0) {
        const int n = std::min(frames, max_period_frames);
        E.q.drain(apply);
        std::memset(out, 0, sizeof(float) * size_t(n) * 2);
        // Only the voices that play, in the order of their slots.
        for (int w = 0; w < max_slots / 64; ++w) {
            for (uint64_t bits = E.playing[w]; bits != 0; bits &= bits - 1) {
                const int i = w * 64 + __builtin_ctzll(bits);
                voice& v = E.voices[i];
                if (!v.attached || v.state != active::playing || v.rendered_block == E.block) continue;
                render_voice(i, out, 0, n);
                publish(i);
            }
        }
        if (E.master_cur != 1.0f || E.master_target != 1.0f) {
            const float d = (E.master_target - E.master_cur) / float(n);
            float g = E.master_cur;
            for (int j = 0; j < n; ++j) {
                g += d;
                out[2 * j] *= g;
                out[2 * j + 1] *= g;
            }
            E.master_cur = E.master_target;
        }
        ++E.block;
        out += 2 * n;
        frames -= n;
    }
    E.limit.process(whole, whole_frames, output_rate);
}

// ---- Callers' side ----------------------------------------------------------------------------

// Frees what the mixer no longer uses, once it has used the first of them.
[[gnu::noinline]] void reclaim_consumed(uint64_t done) {
    while (E.deferred_head < E.deferred.size() && E.deferred[E.deferred_head].after <= done) {
        deferred_release& d = E.deferred[E.deferred_head];
        if (d.ss) d.ss->closed.store(true, std::memory_order_release);
        if (d.slot >= 0) {
            game_slot& g = E.slots[d.slot];
            g.zombie = false;
            g.used = false;
            g.gen = (g.gen + 1) & 0x7FFFF;
            if (g.gen == 0) g.gen = 1;
            E.free_slots.push_back(d.slot);
        }
        d = deferred_release{};
        ++E.deferred_head;
    }
    if (E.deferred_head == E.deferred.size()) {
        E.deferred.clear();
        E.deferred_head = 0;
    } else if (E.deferred_head >= 1024 && E.deferred_head * 2 >= E.deferred.size()) {
        E.deferred.erase(E.deferred.begin(), E.deferred.begin() + std::ptrdiff_t(E.deferred_head));
        E.deferred_head = 0;
    }
}

// Frees what the mixer no longer uses. Every operation asks, and mostly the mixer has not yet
// reached the first release waiting: that is told here, without a call. (The waiting list is
// compacted only when releases were made, so nothing else is left undone.)
inline void reclaim() {
    if (E.deferred_head == E.deferred.size()) return;
    const uint64_t done = E.q.consumed();
    if (E.deferred[E.deferred_head].after > done) return;
    reclaim_consumed(done);
}

// Offline, nobody else consumes the queue: the caller applies it (no mixing happens).
void drain_offline() {
    E.q.commit();
    E.q.drain(apply);
    reclaim();
}

// Waits until the ring has room for one more command.
void make_room() {
    if (E.mode == output_mode::offline) {
        drain_offline();
    } else {
        E.q.commit();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void send(const command& c) {
    while (!E.q.push(c)) make_room();
}

// The place of the next command in the ring, once there is room for it.
command& next_command() {
    for (;;) {
        if (command* c = E.q.next()) return *c;
        make_room();
    }
}

// Batches open on this thread: while there is one, this thread holds the callers' lock.
thread_local int batch_depth_here = 0;

// The callers' lock for the operations a batch repeats most (placing and starting sounds),
// taken only when this thread does not hold it through a batch already.
class api_lock {
public:
    api_lock() : taken_(batch_depth_here == 0) {
        if (taken_) E.api.lock();
    }
    ~api_lock() {
        if (taken_) E.api.unlock();
    }
    api_lock(const api_lock&) = delete;
    api_lock& operator=(const api_lock&) = delete;

private:
    bool taken_;
};

void commit() {
    if (E.batch_depth > 0) return;
    E.q.commit();
    reclaim();
}

// Removes one occurrence of x from v (a slot may be linked from the same one only once).
void drop_one(std::vector<int>& v, int x) {
    auto it = std::find(v.begin(), v.end(), x);
    if (it != v.end()) v.erase(it);
}

[[noreturn, gnu::noinline, gnu::cold]] void bad_handle() { throw error(err::handle); }

game_slot& slot_of(uint32_t id, int* index = nullptr) {
    // 0, and a slot number past the last, wrap to past the last.
    const uint32_t s = (id & 0x1FFF) - 1;
    // A slot's live id is its stream's id from the creation until the free, and 0 otherwise:
    // one load tells what the slot's use, free and generation would (every operation asks).
    if (s >= uint32_t(max_slots) || E.live[s].load(std::memory_order_acquire) != id) bad_handle();
    if (index) *index = int(s);
    return E.slots[s];
}

int current_state(int s) {
    const game_slot& g = E.slots[s];
    const uint64_t st = E.status[s].state.load(std::memory_order_acquire);
    if (uint32_t(st >> 32) == g.serial) return int(st & 0xFF);
    return g.state;
}

uint64_t current_pos(int s) {
    const game_slot& g = E.slots[s];
    const uint64_t p = E.status[s].pos.load(std::memory_order_acquire);
    if (uint32_t(p >> 40) == (g.serial & 0xFFFFFF)) return p & frame_mask;
    return g.cmd_pos;
}

void send_state(int s, op type, uint32_t u = 0, uint64_t pos = 0) {
    game_slot& g = E.slots[s];
    ++g.serial;
    command c;
    c.type = type;
    c.slot = uint32_t(s);
    c.serial = g.serial;
    c.u = u;
    c.pos = pos;
    send(c);
}

uint32_t create(decoded d, uint32_t flags) {
    if (d.error) throw error(d.error);
    std::lock_guard<std::recursive_mutex> lock(E.api);
    reclaim();
    if (E.free_slots.empty() && E.slots_made < max_slots) {
        new (&E.slots[E.slots_made]) game_slot;
        E.free_slots.push_back(E.slots_made++);
    }
    if (E.free_slots.empty() && E.mode == output_mode::offline) drain_offline();
    // Slots of streams freed a moment ago come back once the mixer has let go of them, within a
    // period: a stream made right after a free waits for that rather than failing, however late
    // a busy machine runs the mixer. Only a mixer that has taken up nothing for a whole second
    // (an output that no longer runs) makes it fail instead of holding the game up.
    if (E.free_slots.empty() && E.deferred_head < E.deferred.size() && E.mode != output_mode::offline) {
        E.q.commit();
        uint64_t seen = E.q.consumed();
        auto last_progress = std::chrono::steady_clock::now();
        while (E.free_slots.empty() && E.deferred_head < E.deferred.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            reclaim();
            const uint64_t now_consumed = E.q.consumed();
            const auto now = std::chrono::steady_clock::now();
            if (now_consumed != seen) {
                seen = now_consumed;
                last_progress = now;
            } else if (now - last_progress > std::chrono::seconds(1)) {
                break;
            }
        }
    }
    if (E.free_slots.empty()) {
        if (d.streamed) d.streamed->closed.store(true);
        throw error(err::mem);
    }
    const int s = E.free_slots.back();
    E.free_slots.pop_back();
    E.live_count.fetch_add(1, std::memory_order_relaxed);
    game_slot& g = E.slots[s];
    g.used = true;
    g.zombie = false;
    g.pcm = d.pcm;
    g.ss = d.streamed;
    g.channels = d.pcm ? d.pcm->channels : d.streamed->channels;
    g.rate = d.pcm ? d.pcm->rate : d.streamed->rate;
    g.frames = d.pcm ? d.pcm->frames : d.streamed->frames;
    g.vol = 1;
    g.pan = 0;
    g.freq = 0;
    g.loop = flags & flag::loop;
    g.state = active::stopped;
    g.cmd_pos = 0;
    g.links.clear();
    g.chain_next = -1;
    g.linked_by.clear();
    g.chained_by.clear();
    g.chain_target = false;
    g.fx.clear();
    g.next_fx = 1;
    if (g.ss) g.ss->loop.store(g.loop);
    ++g.serial;
    command c;
    c.type = op::attach;
    c.slot = uint32_t(s);
    c.serial = g.serial;
    c.u = g.loop ? 1 : 0;
    c.f[0] = 1;
    c.f[1] = 0;
    c.f[2] = 0;
    c.pcm = g.pcm.get();
    c.ss = g.ss.get();
    send(c);
    commit();
    const uint32_t id = make_id(s, g.gen);
    E.live[s].store(id, std::memory_order_release);
    return id;
}

void eq_coefficients(const eq_params& p, float* f) {
    dsp::biquad q;
    q.design_peaking(p.center, p.bandwidth, p.gain, output_rate);
    f[0] = q.b0; f[1] = q.b1; f[2] = q.b2; f[3] = q.a1; f[4] = q.a2;
}

game_fx& fx_of(uint32_t stream_id, uint32_t fx_id, int* index) {
    game_slot& g = slot_of(stream_id, index);
    for (auto& f : g.fx)
        if (f.id == fx_id) return f;
    throw error(err::handle);
}

// The silent clock: mixes in real time into nothing, so streams advance and end.
void silent_clock() {
    std::vector<float> buf(max_period_frames * 2);
    auto next = std::chrono::steady_clock::now();
    const auto period = std::chrono::microseconds(1000000LL * max_period_frames / output_rate);
    while (E.clock_run.load()) {
        mixer_render(buf.data(), max_period_frames);
        next += period;
        std::this_thread::sleep_until(next);
    }
}

void sdl_callback(void*, Uint8* stream, int len) {
    mixer_render(reinterpret_cast<float*>(stream), len / int(sizeof(float) * 2));
}

}  // namespace

// ---- Public API ----------------------------------------------------------------------------------

void set_url_opener(url_opener opener) {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    E.opener = std::move(opener);
}

void set_stream_threshold_frames(uint64_t frames) {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    E.threshold = frames;
}

uint64_t stream_threshold_frames() {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    return E.threshold;
}

stream::~stream() {
    if (id_) {
        try {
            free();
        } catch (...) {
        }
    }
}

stream::stream(stream&& other) noexcept : id_(other.id_) { other.id_ = 0; }

stream& stream::operator=(stream&& other) noexcept {
    if (this != &other) {
        if (id_) {
            try {
                free();
            } catch (...) {
            }
        }
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

stream stream::from_file(const std::string& path, uint32_t flags) {
    return stream(create(open_file(path), flags));
}

stream stream::from_file(const std::string& path, uint32_t flags, decoded_file& decoded) {
    detail::decoded d = open_file(path);
    decoded.pcm_ = d.pcm;
    return stream(create(std::move(d), flags));
}

stream stream::from_decoded(const decoded_file& decoded, uint32_t flags) {
    if (!decoded.pcm_) throw error(err::handle);
    detail::decoded d;
    d.pcm = decoded.pcm_;
    return stream(create(std::move(d), flags));
}

size_t decoded_file::bytes() const { return pcm_ ? pcm_->data.size() * sizeof(float) : 0; }

int decoded_file::sample_rate() const { return pcm_ ? pcm_->rate : 0; }

stream stream::from_memory(std::shared_ptr<const std::vector<uint8_t>> bytes, uint32_t flags) {
    return stream(create(open_memory(std::move(bytes)), flags));
}

void set_network_options(const network_options& options) {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    E.net = options;
}

network_options get_network_options() {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    return E.net;
}

stream stream::from_url(const std::string& url, uint32_t flags) {
    if (!platform::is_web_link(url)) throw error(err::protocol, "only http and https links are played");
    url_opener opener;
    network_options options;
    {
        std::lock_guard<std::recursive_mutex> lock(E.api);
        opener = E.opener;
        options = E.net;
    }
    if (opener) {
        std::unique_ptr<byte_reader> r = opener(url);
        if (!r) throw error(err::fileopen);
        return stream(create(open_reader(std::move(r)), flags));
    }
    return stream(create(open_network(url, nullptr, options), flags));
}

stream stream::from_media_file(const std::string& path, uint32_t flags) {
    return stream(create(open_media_file(path), flags));
}

std::optional<error> stream::failure() const {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    game_slot& g = slot_of(id_);
    if (!g.ss || !g.ss->network) return std::nullopt;
    const int code = g.ss->failure.load(std::memory_order_acquire);
    if (code == 0) return std::nullopt;
    return error(code, g.ss->failure_detail);
}

uint64_t stream::decoded_frames() const {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    game_slot& g = slot_of(id_);
    if (!g.ss || !g.ss->network) return 0;
    return g.ss->decoded.load(std::memory_order_acquire);
}

int stream::active() const {
    // Asked for every sound at every move: no lock. The slot's live id says the handle is good;
    // the state words are atomic.
    const int s = int(id_ & 0x1FFF) - 1;
    if (id_ == 0 || s < 0 || s >= max_slots || E.live[s].load(std::memory_order_acquire) != id_)
        throw error(err::handle);
    return current_state(s);
}

void stream::play(bool restart) const {
    api_lock lock;
    int s;
    game_slot& g = slot_of(id_, &s);
    auto start = [&](int i, bool rs) {
        game_slot& x = E.slots[i];
        const int st = current_state(i);
        const uint64_t pos = current_pos(i);
        if ((st == active::playing || st == active::stalled) && !rs) return;
        x.cmd_pos = (rs || (st == active::stopped && pos >= x.frames)) ? 0 : pos;
        x.state = active::playing;
        send_state(i, op::play, rs ? 1 : 0);
    };
    start(s, restart);
    for (int l : g.links) start(l, restart);
    commit();
}

void stream::pause() const {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    int s;
    game_slot& g = slot_of(id_, &s);
    const int st = current_state(s);
    if (st == active::paused) throw error(err::already);
    if (st == active::stopped) throw error(err::noplay);
    auto hold = [&](int i) {
        game_slot& x = E.slots[i];
        const int xs = current_state(i);
        if (xs != active::playing && xs != active::stalled) return;
        x.cmd_pos = current_pos(i);
        x.state = active::paused;
        send_state(i, op::pause);
    };
    hold(s);
    for (int l : g.links) hold(l);
    E.stops.fetch_add(1, std::memory_order_release);
    commit();
}

void stream::stop() const {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    int s;
    game_slot& g = slot_of(id_, &s);
    auto halt = [&](int i) {
        game_slot& x = E.slots[i];
        x.cmd_pos = current_pos(i);
        x.state = active::stopped;
        send_state(i, op::stop);
    };
    halt(s);
    for (int l : g.links) halt(l);
    E.stops.fetch_add(1, std::memory_order_release);
    commit();
}

batch::batch() {
    E.api.lock();
    ++E.batch_depth;
    ++batch_depth_here;
}

batch::~batch() {
    --batch_depth_here;
    if (--E.batch_depth == 0) commit();
    E.api.unlock();
}

bool stream::looping() const {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    return slot_of(id_).loop;
}

void stream::looping(bool on) const {
    api_lock lock;
    int s;
    game_slot& g = slot_of(id_, &s);
    // The mixer's voice loops as this says (only attach and this command set it): nothing to send.
    if (g.loop == on) return;
    g.loop = on;
    command c;
    c.type = op::set_loop;
    c.slot = uint32_t(s);
    c.u = on ? 1 : 0;
    send(c);
    commit();
}

uint64_t stream::get_position() const {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    int s;
    game_slot& g = slot_of(id_, &s);
    return current_pos(s) * uint64_t(g.channels) * 2;
}

void stream::set_position(uint64_t bytes) const {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    int s;
    game_slot& g = slot_of(id_, &s);
    if (g.ss && g.ss->network) throw error(err::notfile);
    const uint64_t frame = bytes / (uint64_t(g.channels) * 2);
    if (frame > g.frames) throw error(err::position);
    g.cmd_pos = frame;
    g.state = current_state(s);
    send_state(s, op::set_pos, 0, frame);
    commit();
}

uint64_t stream::get_length() const {
    api_lock lock;
    game_slot& g = slot_of(id_);
    if (g.ss && g.ss->network) {
        const uint64_t known = g.ss->known_frames.load(std::memory_order_acquire);
        if (known == 0) throw error(err::notavail);
        return known * uint64_t(g.channels) * 2;
    }
    return g.frames * uint64_t(g.channels) * 2;
}

double stream::length_in_seconds() const { return bytes_to_seconds(get_length()); }

double stream::bytes_to_seconds(uint64_t bytes) const {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    game_slot& g = slot_of(id_);
    return double(bytes) / (double(g.rate) * g.channels * 2);
}

uint64_t stream::seconds_to_bytes(double seconds) const {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    game_slot& g = slot_of(id_);
    if (!(seconds > 0)) return 0;
    const double frames = std::floor(seconds * g.rate + 1e-9);
    return uint64_t(frames) * uint64_t(g.channels) * 2;
}

void stream::set_link(const stream& other) const {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    int s, o;
    game_slot& g = slot_of(id_, &s);
    slot_of(other.id_, &o);
    if (s == o) throw error(err::handle);
    for (int l : g.links)
        if (l == o) throw error(err::already);
    g.links.push_back(o);
    E.slots[o].linked_by.push_back(s);
}

void stream::remove_link(const stream& other) const {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    int s, o;
    game_slot& g = slot_of(id_, &s);
    slot_of(other.id_, &o);
    auto it = std::find(g.links.begin(), g.links.end(), o);
    if (it == g.links.end()) throw error(err::handle);
    g.links.erase(it);
    drop_one(E.slots[o].linked_by, s);
}

void stream::chain(const stream& next) const {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    int s, o = -1;
    game_slot& g = slot_of(id_, &s);
    if (next) slot_of(next.id_, &o);
    if (g.chain_next >= 0) drop_one(E.slots[g.chain_next].chained_by, s);
    g.chain_next = o;
    if (o >= 0) {
        E.slots[o].chained_by.push_back(s);
        E.slots[o].chain_target = true;
    }
    command c;
    c.type = op::chain;
    c.slot = uint32_t(s);
    c.u = uint32_t(o + 1);
    send(c);
    commit();
}

namespace {

float volume_value(float gain) {
    if (!(gain >= 0) || !std::isfinite(gain)) gain = 0;  // negative, NaN or infinite: silence
    return std::min(gain, max_gain);
}

float pan_value(float pan) { return dsp::clampf(pan, -1.0f, 1.0f); }

// 0 (or anything not above 0) is the file's own rate.
float frequency_value(float hz) { return hz > 0 ? dsp::clampf(hz, 1.0f, float(output_rate) * 16) : 0.0f; }

void send_one(int s, op type, float value) {
    command c;
    c.type = type;
    c.slot = uint32_t(s);
    c.f[0] = value;
    send(c);
}

void send_volume(game_slot& g, int s, float gain) {
    g.vol = volume_value(gain);
    send_one(s, op::set_volume, g.vol);
}

void send_pan(game_slot& g, int s, float pan) {
    g.pan = pan_value(pan);
    send_one(s, op::set_pan, g.pan);
}

void send_frequency(game_slot& g, int s, float hz) {
    g.freq = frequency_value(hz);
    send_one(s, op::set_freq, g.freq);
}

}  // namespace

void stream::set_volume(float gain) const {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    int s;
    game_slot& g = slot_of(id_, &s);
    send_volume(g, s, gain);
    commit();
}

void stream::set_mix(const mix_change& change) const {
    api_lock lock;
    int s;
    game_slot& g = slot_of(id_, &s);
    if (!change.volume && !change.pan && !change.frequency) return;
    // One command for the three, written where it goes: a move sends one for every sound of the
    // player, and building it aside to copy it in costs as much again.
    command& c = next_command();
    c = command{};
    c.type = op::set_mix;
    c.slot = uint32_t(s);
    if (change.volume) {
        g.vol = volume_value(*change.volume);
        c.f[0] = g.vol;
        c.u |= 1;
    }
    if (change.pan) {
        g.pan = pan_value(*change.pan);
        c.f[1] = g.pan;
        c.u |= 2;
    }
    if (change.frequency) {
        g.freq = frequency_value(*change.frequency);
        c.f[2] = g.freq;
        c.u |= 4;
    }
    E.q.pushed();
    commit();
}

float stream::get_volume() const {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    return slot_of(id_).vol;
}

void stream::set_pan(float pan) const {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    int s;
    game_slot& g = slot_of(id_, &s);
    send_pan(g, s, pan);
    commit();
}

float stream::get_pan() const {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    return slot_of(id_).pan;
}

void stream::set_frequency(float hz) const {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    int s;
    game_slot& g = slot_of(id_, &s);
    send_frequency(g, s, hz);
    commit();
}

float stream::get_frequency() const {
    api_lock lock;
    game_slot& g = slot_of(id_);
    return g.freq > 0 ? g.freq : float(g.rate);
}

uint64_t stream::buffered_frames() const {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    int s;
    game_slot& g = slot_of(id_, &s);
    if (g.ss) {
        const uint64_t w = g.ss->write_v.load(std::memory_order_acquire);
        const uint64_t r = g.ss->read_v.load(std::memory_order_acquire);
        return w > r ? w - r : 0;
    }
    const uint64_t pos = current_pos(s);
    return g.frames > pos ? g.frames - pos : 0;
}

int stream::sample_rate() const {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    return slot_of(id_).rate;
}

int stream::channels() const {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    return slot_of(id_).channels;
}

fx stream::add_fx(fx_type type) const {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    int s;
    game_slot& g = slot_of(id_, &s);
    if (g.fx.size() >= size_t(max_fx)) throw error(err::nofx);
    game_fx f;
    f.id = g.next_fx++;
    f.type = type;
    command c;
    c.slot = uint32_t(s);
    c.u = f.id;
    if (type == fx_type::parametric_eq) {
        f.eq = dsp::clamp(eq_params{}, output_rate);
        c.type = op::add_eq;
        eq_coefficients(f.eq, c.f);
    } else {
        f.rv = dsp::clamp(reverb_params{});
        f.mem = std::make_unique<dsp::reverb>();
        f.mem->set(f.rv, output_rate);
        c.type = op::add_reverb;
        c.rv = f.mem.get();
    }
    fx h;
    h.stream_ = id_;
    h.id_ = f.id;
    h.type_ = type;
    g.fx.push_back(std::move(f));
    send(c);
    commit();
    return h;
}

void stream::remove_fx(const fx& effect) const {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    if (effect.stream_ != id_) throw error(err::handle);
    int s;
    game_slot& g = slot_of(id_, &s);
    auto it = std::find_if(g.fx.begin(), g.fx.end(), [&](const game_fx& f) { return f.id == effect.id_; });
    if (it == g.fx.end()) throw error(err::handle);
    command c;
    c.type = op::remove_fx;
    c.slot = uint32_t(s);
    c.u = effect.id_;
    send(c);
    E.q.commit();
    deferred_release d;
    d.after = E.q.written();
    d.rv = std::move(it->mem);
    E.deferred.push_back(std::move(d));
    g.fx.erase(it);
    reclaim();
}

void stream::free() {
    api_lock lock;
    int s;
    game_slot& g = slot_of(id_, &s);
    // Only a stream that may still be playing stops here: one that ended, was stopped or paused
    // was counted then, and one that never played stops nothing. A pool that frees the ended
    // streams it looked at need not look at every stream again.
    const int st = current_state(s);
    const bool was_playing = st == active::playing || st == active::stalled;
    id_ = 0;
    E.live[s].store(0, std::memory_order_release);
    E.live_count.fetch_sub(1, std::memory_order_relaxed);
    for (int x : g.linked_by) std::erase(E.slots[x].links, s);
    for (int x : g.chained_by) E.slots[x].chain_next = -1;
    for (int l : g.links) drop_one(E.slots[l].linked_by, s);
    if (g.chain_next >= 0) drop_one(E.slots[g.chain_next].chained_by, s);
    g.linked_by.clear();
    g.chained_by.clear();
    g.chain_next = -1;
    command c;
    c.type = op::detach;
    c.slot = uint32_t(s);
    c.serial = ++g.serial;
    c.u = g.chain_target ? 1 : 0;
    if (was_playing) E.stops.fetch_add(1, std::memory_order_release);
    send(c);
    E.q.commit();
    g.zombie = true;
    // A network source's threads stop now (the mixer only reads its ring, kept until reclaimed).
    if (g.ss && g.ss->network) g.ss->closed.store(true, std::memory_order_release);
    deferred_release d;
    d.after = E.q.written();
    d.slot = s;
    d.pcm = std::move(g.pcm);
    d.ss = std::move(g.ss);
    E.deferred.push_back(std::move(d));
    for (auto& f : g.fx) {
        if (!f.mem) continue;
        deferred_release r;
        r.after = E.q.written();
        r.rv = std::move(f.mem);
        E.deferred.push_back(std::move(r));
    }
    g.fx.clear();
    g.links.clear();
    reclaim();
}

void fx::set_parameters(const eq_params& p) const {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    int s;
    game_fx& f = fx_of(stream_, id_, &s);
    if (f.type != fx_type::parametric_eq) throw error(err::illtype);
    f.eq = dsp::clamp(p, output_rate);
    command c;
    c.type = op::set_eq;
    c.slot = uint32_t(s);
    c.u = id_;
    eq_coefficients(f.eq, c.f);
    send(c);
    commit();
}

void fx::set_parameters(const reverb_params& p) const {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    int s;
    game_fx& f = fx_of(stream_, id_, &s);
    if (f.type != fx_type::reverb) throw error(err::illtype);
    f.rv = dsp::clamp(p);
    command c;
    c.type = op::set_reverb;
    c.slot = uint32_t(s);
    c.u = id_;
    c.f[0] = f.rv.in_gain;
    c.f[1] = f.rv.reverb_mix;
    c.f[2] = f.rv.reverb_time;
    c.f[3] = f.rv.high_freq_rt_ratio;
    send(c);
    commit();
}

eq_params fx::eq_parameters() const {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    int s;
    game_fx& f = fx_of(stream_, id_, &s);
    if (f.type != fx_type::parametric_eq) throw error(err::illtype);
    return f.eq;
}

reverb_params fx::reverb_parameters() const {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    int s;
    game_fx& f = fx_of(stream_, id_, &s);
    if (f.type != fx_type::reverb) throw error(err::illtype);
    return f.rv;
}

namespace {

// The power of two nearest to frames (in ratio), within lo..hi.
int nearest_power_of_two(double frames, int lo, int hi) {
    int best = lo;
    for (int p = lo; p <= hi; p *= 2)
        if (std::fabs(std::log2(frames / p)) < std::fabs(std::log2(frames / best))) best = p;
    return best;
}

}  // namespace

device_plan plan_device(const std::string& driver, int latency_ms) {
    latency_ms = std::clamp(latency_ms, 10, 500);
    const double latency_frames = double(latency_ms) * output_rate / 1000.0;
    device_plan p;
    if (driver == "pulseaudio") {
        // The server keeps the whole latency buffered for us (its own threads keep the sound
        // going while a busy desktop keeps our mixer waiting); the mixer tops it up in short
        // periods, so a key's sound waits for at most one period before it joins the queue.
        p.server_buffer_ms = latency_ms;
        p.period_frames = std::min(512, nearest_power_of_two(latency_frames / 4, 64, 512));
    } else if (driver == "disk" || driver == "dummy") {
        p.period_frames = 512;  // no listener to keep waiting
    } else {
        // ALSA keeps two periods of the device's buffer, PipeWire a period or two of its graph's
        // quantum: half the latency a period.
        p.period_frames = nearest_power_of_two(latency_frames / 2, 64, 8192);
    }
    return p;
}

int configured_latency_ms() {
    const auto text = platform::install_settings::get("audio_latency_ms");
    if (!text) return default_latency_ms;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text->c_str(), &end, 10);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (text->empty() || errno != 0 || !end || *end != '\0') {
        std::fprintf(stderr,
                     "harrowmere: audio: the setting audio_latency_ms is not a whole number of milliseconds; "
                     "%d is used\n",
                     default_latency_ms);
        return default_latency_ms;
    }
    if (v < 10 || v > 500)
        std::fprintf(stderr, "harrowmere: audio: audio_latency_ms is taken as %d (it goes from 10 to 500)\n",
                     int(std::clamp<long>(v, 10, 500)));
    return int(std::clamp<long>(v, 10, 500));
}

void prepare_environment() {
    // PulseAudio's client library (SDL's PulseAudio driver, and ALSA's PulseAudio plugin) takes
    // the server-side buffer of a stream from PULSE_LATENCY_MSEC as the stream connects.
    platform::environment::set_for_the_game(
        "PULSE_LATENCY_MSEC", std::to_string(plan_device("pulseaudio", configured_latency_ms()).server_buffer_ms));
}

namespace {

bool open_output(const device_plan* chosen) {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    if (E.mode == output_mode::device) return true;
    if (E.mode == output_mode::silent_clock) return false;
    std::string why;
    const char* off = std::getenv("HARROWMERE_NO_AUDIO");
    // The sound server lists the game under its name, as a game's stream.
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Harrowmere");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Harrowmere");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_ROLE, "game");
    if (off && *off && std::strcmp(off, "0") != 0) {
        why = "HARROWMERE_NO_AUDIO is set";
    } else if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        why = SDL_GetError();
    } else {
        const char* driver = SDL_GetCurrentAudioDriver();
        const device_plan plan = chosen ? *chosen : plan_device(driver ? driver : "", configured_latency_ms());
        // The server-side buffer reaches PulseAudio through the environment that
        // prepare_environment() set up before any thread started: it is not changed here, where
        // other threads may be reading it.
        SDL_AudioSpec want{}, have{};
        want.freq = output_rate;
        want.format = AUDIO_F32SYS;
        want.channels = output_channels;
        want.samples = Uint16(plan.period_frames);
        want.callback = sdl_callback;
        E.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (E.device == 0) {
            why = SDL_GetError();
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
    }
    E.q.commit();
    if (E.device != 0) {
        E.mode = output_mode::device;
        SDL_PauseAudioDevice(E.device, 0);
        return true;
    }
    std::fprintf(stderr, "harrowmere: audio: no audio output could be opened (%s); the game runs without sound\n",
                 why.c_str());
    E.mode = output_mode::silent_clock;
    E.clock_run.store(true);
    E.clock = std::thread(silent_clock);
    return false;
}

}  // namespace

bool open_device() { return open_output(nullptr); }

bool open_device(const device_plan& plan) { return open_output(&plan); }

void close_device() {
    std::unique_lock<std::recursive_mutex> lock(E.api);
    if (E.mode == output_mode::device) {
        SDL_CloseAudioDevice(E.device);
        E.device = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    } else if (E.mode == output_mode::silent_clock) {
        E.clock_run.store(false);
        lock.unlock();
        E.clock.join();
        lock.lock();
    }
    E.mode = output_mode::offline;
}

output_mode mode() {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    return E.mode;
}

void render(float* out, int frames) {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    if (E.mode != output_mode::offline) throw error(err::init);
    E.q.commit();
    mixer_render(out, frames);
    reclaim();
}

std::vector<float> render(int frames) {
    std::vector<float> out(size_t(std::max(frames, 0)) * 2);
    render(out.data(), frames);
    return out;
}

void set_master_volume(int volume) {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    volume = std::clamp(volume, 0, 10000);
    E.master_int = volume;
    command c;
    c.type = op::master;
    c.f[0] = float(volume) / 10000.0f;
    send(c);
    commit();
}

int master_volume() {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    return E.master_int;
}

void stop_all() {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    for (int i = 0; i < E.slots_made; ++i) {
        game_slot& g = E.slots[i];
        if (!g.used || g.zombie) continue;
        if (current_state(i) == active::stopped) continue;
        g.cmd_pos = current_pos(i);
        g.state = active::stopped;
        send_state(i, op::stop);
    }
    E.stops.fetch_add(1, std::memory_order_release);
    commit();
}

uint64_t stop_count() { return E.stops.load(std::memory_order_acquire); }

namespace detail {

void use_kernels(const mix_kernels& k) { E.kernels.store(&k, std::memory_order_release); }

const mix_kernels& kernels_in_use() { return *E.kernels.load(std::memory_order_acquire); }

}  // namespace detail

int streams_left() { return max_slots - E.live_count.load(std::memory_order_relaxed); }

stats get_stats() {
    std::lock_guard<std::recursive_mutex> lock(E.api);
    stats s;
    s.decodes = decode_count();
    s.shared_hits = shared_count();
    for (int i = 0; i < E.slots_made; ++i)
        if (E.slots[i].used && !E.slots[i].zombie) ++s.live_streams;
    s.streamed_sources = streamed_live();
    s.network_threads = network_threads();
    return s;
}

}  // namespace audio
