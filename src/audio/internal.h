// Internals shared by the engine's files: sources, the command queue, voices.
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "audio/dsp.h"
#include "audio/engine.h"

namespace audio::detail {

// The largest sample a decoder may hand the mixer: 120 dB over full scale, far beyond anything a
// sound means, yet small enough that no gain, filter, reverb or sum of streams overflows with it.
inline constexpr float loudest_sample = 1048576.0f;

// Makes decoded samples safe to mix, where they are decoded (never in the callback): one that
// is not a number or is infinite is silence, since it would poison every filter and reverb it
// passed through; a larger one is brought to loudest_sample (the output's limiter turns it down
// to full scale as it does any loud sound).
inline void make_playable(float* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const float x = samples[i];
        if (std::fabs(x) <= loudest_sample) continue;
        samples[i] = std::isfinite(x) ? std::copysign(loudest_sample, x) : 0.0f;
    }
}

// A whole decoded file, shared by every stream of it. Interleaved float frames.
struct pcm_buffer {
    int channels = 1;
    int rate = 44100;
    uint64_t frames = 0;
    std::vector<float> data;
};

// A source fed by the decoder thread through a ring of frames (long files, URLs).
// Producer: the decoder thread. Consumer: the mixer. Frames are counted on a virtual timeline
// that only grows; segment markers map it to positions in the file (they change at loop
// wraps and seeks).
struct streamed_source {
    static constexpr uint64_t ring_frames = 1 << 16;
    static constexpr int max_markers = 64;

    struct marker {
        uint64_t v = 0;       // virtual frame where the segment starts
        uint64_t src = 0;     // file frame at that point
        uint32_t epoch = 0;   // seek generation the segment answers
        bool eof = false;     // the data ends at v
    };

    int channels = 1;
    int rate = 44100;
    uint64_t frames = 0;  // total length in frames
    std::vector<float> ring;  // ring_frames x channels

    std::atomic<uint64_t> write_v{0};
    std::atomic<uint64_t> read_v{0};
    marker markers[max_markers];
    std::atomic<uint32_t> marker_w{0};
    std::atomic<uint32_t> marker_r{0};
    // Seek request from the mixer: epoch in the top 24 bits, file frame in the low 40.
    std::atomic<uint64_t> request{0};
    std::atomic<bool> loop{false};
    std::atomic<bool> closed{false};

    // Network sources: fed by their own thread, never seek, length unknown until told.
    bool network = false;
    std::atomic<int> failure{0};          // set once, before any frame, when the source fails
    std::string failure_detail;           // written before failure is stored
    std::atomic<uint64_t> known_frames{0};  // 0: unknown
    std::atomic<uint64_t> decoded{0};

    // Decoder-side state (decoder thread only).
    struct decoder_state;
    std::unique_ptr<decoder_state> dec;

    streamed_source();
    ~streamed_source();
};

inline uint64_t pack_request(uint32_t epoch, uint64_t frame) {
    return (uint64_t(epoch & 0xFFFFFF) << 40) | (frame & ((uint64_t(1) << 40) - 1));
}

// Decoding (decode.cpp).
struct decoded {
    std::shared_ptr<const pcm_buffer> pcm;       // whole file
    std::shared_ptr<streamed_source> streamed;   // or streamed
    int error = 0;
};
decoded open_file(const std::string& path);
decoded open_memory(std::shared_ptr<const std::vector<uint8_t>> bytes);
decoded open_reader(std::unique_ptr<byte_reader> reader);
// A network source for url: its thread opens the reader (opener, else libcurl) and decodes.
decoded open_network(const std::string& url, const url_opener& opener, const network_options& options);
// A compressed media file (as from_url reads them), probed at once and decoded on its own thread.
decoded open_media_file(const std::string& path);
// Network and media-file threads still running (each ends soon after its stream is freed).
uint64_t network_threads();
// The largest frame count: the length of a source whose length is unknown.
inline constexpr uint64_t unknown_frames = (uint64_t(1) << 40) - 1;
void decoder_register(std::shared_ptr<streamed_source> s);
// Ends the decoder thread's sleep: a source wants serving now (a seek). Lock-free: the mixer
// calls it.
void decoder_wake();
uint64_t decode_count();
uint64_t shared_count();
uint64_t streamed_live();

// ---- Commands ----------------------------------------------------------------------------------

enum class op : uint8_t {
    attach, play, pause, stop, set_pos, set_loop, set_volume, set_pan, set_freq,
    chain, add_eq, add_reverb, set_eq, set_reverb, remove_fx, detach, master,
    set_mix  // u: which of f[0] volume, f[1] pan, f[2] frequency (bits 1, 2, 4)
};

struct command {
    op type = op::play;
    uint32_t slot = 0;
    uint32_t serial = 0;   // state serial of the slot after this command
    uint32_t u = 0;        // fx id, other slot, flags
    uint64_t pos = 0;      // frame position
    float f[6] = {0, 0, 0, 0, 0, 0};
    const pcm_buffer* pcm = nullptr;
    streamed_source* ss = nullptr;
    dsp::reverb* rv = nullptr;
};

// Single-producer single-consumer ring. The producer publishes a batch at once (commit), so the
// consumer sees all of a batch or none of it.
class command_queue {
public:
    static constexpr uint64_t capacity = 1 << 15;
    command_queue() {
        if (!buf_) std::abort();
    }
    ~command_queue() { std::free(buf_); }
    command_queue(const command_queue&) = delete;
    command_queue& operator=(const command_queue&) = delete;
    bool push(const command& c) {
        if (local_w_ - r_.load(std::memory_order_acquire) >= capacity) return false;
        buf_[local_w_ & (capacity - 1)] = c;
        ++local_w_;
        return true;
    }
    // The place of the next command, for a caller that writes it there instead of copying it
    // in (then pushed()); null while the ring is full.
    command* next() {
        if (local_w_ - r_.load(std::memory_order_acquire) >= capacity) return nullptr;
        return &buf_[local_w_ & (capacity - 1)];
    }
    void pushed() { ++local_w_; }
    void commit() { w_.store(local_w_, std::memory_order_release); }
    uint64_t pending_in_batch() const { return local_w_ - w_.load(std::memory_order_relaxed); }
    bool full() const { return local_w_ - r_.load(std::memory_order_acquire) >= capacity; }
    uint64_t written() const { return local_w_; }
    // Consumer side.
    template <class F>
    void drain(F&& f) {
        const uint64_t w = w_.load(std::memory_order_acquire);
        uint64_t r = r_.load(std::memory_order_relaxed);
        while (r < w) {
            f(buf_[r & (capacity - 1)]);
            ++r;
        }
        r_.store(r, std::memory_order_release);
    }
    uint64_t consumed() const { return r_.load(std::memory_order_acquire); }

private:
    // Every command is written before it is read, so the ring starts as memory the system hands
    // out only as the ring first reaches it.
    command* buf_ = static_cast<command*>(std::malloc(sizeof(command) * capacity));
    std::atomic<uint64_t> w_{0};
    std::atomic<uint64_t> r_{0};
    uint64_t local_w_ = 0;
};

// ---- Voices (mixer side) -----------------------------------------------------------------------

inline constexpr int max_slots = 4096;
inline constexpr int max_fx = 8;

struct fx_slot {
    uint32_t id = 0;
    fx_type type = fx_type::parametric_eq;
    dsp::biquad eq;
    dsp::reverb* rv = nullptr;
};

struct voice {
    bool attached = false;
    int state = active::stopped;
    int channels = 1;
    uint64_t frames = 0;
    uint64_t pos = 0;      // file frame
    uint32_t frac = 0;     // fraction of a frame, 2^-32 units
    uint64_t step = uint64_t(1) << 32;  // 32.32 frames per output frame
    int rate = 44100;
    float freq = 0;        // 0: own rate
    bool loop = false;
    float vol = 1, pan = 0;
    float gl = 1, gr = 1;  // current gains (ramped)
    bool fresh = true;     // next block jumps to the target gains
    uint32_t serial = 0;
    uint32_t pos_serial = 0;
    int32_t chain_next = -1;   // slot to start at the natural end
    int32_t forward_to = -1;   // slot that follows volume changes after the chain fired
    uint64_t rendered_block = ~uint64_t(0);
    const pcm_buffer* pcm = nullptr;
    streamed_source* ss = nullptr;
    // Streamed: the seek epoch we wait for, and the current segment.
    uint32_t epoch = 0;
    bool waiting = false;
    bool underrun = false;  // the last block ran out of decoded data
    uint64_t seg_v = 0, seg_src = 0;
    bool seg_valid = false;
    fx_slot fx[max_fx];
    int nfx = 0;
};

// What the mixer publishes for each slot, read by callers without a lock.
struct slot_status {
    // serial (32 bits) << 32 | state
    std::atomic<uint64_t> state{0};
    // pos serial (24 bits) << 40 | file frame (40 bits)
    std::atomic<uint64_t> pos{0};
};

inline uint64_t pack_pos(uint32_t serial, uint64_t frame) {
    return (uint64_t(serial & 0xFFFFFF) << 40) | (frame & ((uint64_t(1) << 40) - 1));
}

}  // namespace audio::detail
