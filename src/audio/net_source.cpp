// Network sources: each web link streams from a thread of its own (the reader has another), so a
// slow or hanging server never holds the game's thread or another stream's decoding.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "audio/internal.h"
#include "audio/stream_decoder.h"

namespace audio::detail {

namespace {

std::atomic<uint64_t> threads_running{0};

// Counts a network thread from its start to its very end.
struct thread_count {
    thread_count() { threads_running.fetch_add(1); }
    ~thread_count() { threads_running.fetch_sub(1); }
};

void mark_end(streamed_source& s) {
    const uint32_t w = s.marker_w.load(std::memory_order_relaxed);
    // Markers are only ever this one end mark after the first: there is room.
    s.markers[w % streamed_source::max_markers] = {s.write_v.load(std::memory_order_relaxed), 0, 0, true};
    s.marker_w.store(w + 1, std::memory_order_release);
}

void feed(streamed_source* s, stream_decoder& d);

void run(std::shared_ptr<streamed_source> s, std::string url, url_opener opener, network_options options,
         std::shared_ptr<thread_count>) {
    std::unique_ptr<byte_reader> reader = opener ? opener(url) : curl_reader(url, options, &s->closed);
    if (!reader) {
        s->failure_detail = "the link cannot be opened";
        s->failure.store(err::fileopen, std::memory_order_release);
        mark_end(*s);
        return;
    }
    stream_decoder d(std::move(reader), &s->closed);
    if (d.open() != 0) {
        if (!s->closed.load()) {
            s->failure_detail = d.detail();
            s->failure.store(d.error(), std::memory_order_release);
        }
        mark_end(*s);
        return;
    }
    feed(s.get(), d);
}

// Decodes into the ring until the end, a failure or the stream's close.
void feed(streamed_source* s, stream_decoder& d) {
    s->known_frames.store(d.length_frames(), std::memory_order_release);
    std::vector<float> pending;
    size_t taken = 0;  // frames of pending already in the ring
    bool more = true;
    constexpr uint64_t mask = streamed_source::ring_frames - 1;
    while (!s->closed.load(std::memory_order_acquire)) {
        if (taken * 2 >= pending.size()) {
            pending.clear();
            taken = 0;
            if (!more) break;
            more = d.decode(pending);
            make_playable(pending.data(), pending.size());
            if (pending.empty()) {
                if (!more) break;
                continue;
            }
        }
        const uint64_t w = s->write_v.load(std::memory_order_relaxed);
        const uint64_t r = s->read_v.load(std::memory_order_acquire);
        const uint64_t room = streamed_source::ring_frames - (w - r);
        const uint64_t have = pending.size() / 2 - taken;
        const uint64_t k = std::min(room, have);
        if (k == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        for (uint64_t i = 0; i < k; ++i) {
            const uint64_t slot = (w + i) & mask;
            s->ring[slot * 2] = pending[(taken + i) * 2];
            s->ring[slot * 2 + 1] = pending[(taken + i) * 2 + 1];
        }
        taken += size_t(k);
        s->write_v.store(w + k, std::memory_order_release);
        s->decoded.fetch_add(k, std::memory_order_release);
    }
    if (d.error() != 0 && s->decoded.load() == 0 && !s->closed.load()) {
        s->failure_detail = d.detail();
        s->failure.store(d.error(), std::memory_order_release);
    }
    mark_end(*s);
}

class file_reader : public byte_reader {
public:
    explicit file_reader(FILE* f) : f_(f) {
        fseeko(f_, 0, SEEK_END);
        len_ = ftello(f_);
        fseeko(f_, 0, SEEK_SET);
    }
    ~file_reader() override { std::fclose(f_); }
    size_t read(void* dst, size_t size) override {
        const size_t k = std::fread(dst, 1, size, f_);
        pos_ += int64_t(k);
        return k;
    }
    int64_t length() const override { return len_; }
    bool seek(int64_t offset) override {
        if (offset < 0 || offset > len_ || fseeko(f_, offset, SEEK_SET) != 0) return false;
        pos_ = offset;
        return true;
    }
    int64_t tell() const override { return pos_; }

private:
    FILE* f_;
    int64_t len_ = 0, pos_ = 0;
};

std::shared_ptr<streamed_source> new_source() {
    auto s = std::make_shared<streamed_source>();
    s->network = true;
    s->channels = output_channels;
    s->rate = output_rate;
    s->frames = unknown_frames;
    s->ring.assign(streamed_source::ring_frames * 2, 0.0f);
    s->markers[0] = {0, 0, 0, false};
    s->marker_w.store(1);
    return s;
}

}  // namespace

uint64_t network_threads() { return threads_running.load(); }

decoded open_media_file(const std::string& path) {
    decoded out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        out.error = err::fileopen;
        return out;
    }
    auto s = new_source();
    // Probed here, so a file that is not audio fails at once; decoded on its own thread.
    auto d = std::make_shared<stream_decoder>(std::make_unique<file_reader>(f), &s->closed);
    if (d->open() != 0) {
        out.error = d->error();
        return out;
    }
    auto counted = std::make_shared<thread_count>();
    std::thread([s, d, counted]() mutable {
        feed(s.get(), *d);
        d.reset();
        counted.reset();
    }).detach();
    out.streamed = s;
    return out;
}

decoded open_network(const std::string& url, const url_opener& opener, const network_options& options) {
    // Set up here, not on the stream's thread: that thread would give back what the set-up
    // leaves on it (OpenSSL's error queue) only after it counts as ended.
    if (!opener) init_curl();
    auto s = new_source();
    std::thread(run, s, url, opener, options, std::make_shared<thread_count>()).detach();
    decoded d;
    d.streamed = s;
    return d;
}

}  // namespace audio::detail
