// Decoding with libsndfile: whole files into shared buffers, long ones through the decoder thread.
#include <linux/futex.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <unordered_map>
#include <mutex>
#include <thread>

#include "audio/internal.h"

namespace audio::detail {

namespace {

// ---- Virtual I/O over memory and over a byte reader ----

struct mem_io {
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    sf_count_t pos = 0;
};

sf_count_t mem_len(void* u) { return sf_count_t(static_cast<mem_io*>(u)->bytes->size()); }
sf_count_t mem_seek(sf_count_t off, int whence, void* u) {
    auto* m = static_cast<mem_io*>(u);
    const sf_count_t size = sf_count_t(m->bytes->size());
    sf_count_t p = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->pos + off : size + off;
    if (p < 0) p = 0;
    if (p > size) p = size;
    m->pos = p;
    return p;
}
sf_count_t mem_read(void* dst, sf_count_t n, void* u) {
    auto* m = static_cast<mem_io*>(u);
    const sf_count_t size = sf_count_t(m->bytes->size());
    const sf_count_t k = std::max<sf_count_t>(0, std::min(n, size - m->pos));
    if (k > 0) std::memcpy(dst, m->bytes->data() + m->pos, size_t(k));
    m->pos += k;
    return k;
}
sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t mem_tell(void* u) { return static_cast<mem_io*>(u)->pos; }
SF_VIRTUAL_IO mem_vio = {mem_len, mem_seek, mem_read, mem_write, mem_tell};

// A file seen through a window [0, limit): lets the decoder ignore fill bytes after the data.
struct file_io {
    FILE* f = nullptr;
    sf_count_t limit = 0;
    sf_count_t pos = 0;
    ~file_io() {
        if (f) std::fclose(f);
    }
};
sf_count_t f_len(void* u) { return static_cast<file_io*>(u)->limit; }
sf_count_t f_seek(sf_count_t off, int whence, void* u) {
    auto* m = static_cast<file_io*>(u);
    sf_count_t p = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->pos + off : m->limit + off;
    if (p < 0) p = 0;
    if (p > m->limit) p = m->limit;
    if (fseeko(m->f, off_t(p), SEEK_SET) != 0) return -1;
    m->pos = p;
    return p;
}
sf_count_t f_read(void* dst, sf_count_t n, void* u) {
    auto* m = static_cast<file_io*>(u);
    const sf_count_t want = std::max<sf_count_t>(0, std::min(n, m->limit - m->pos));
    const size_t k = want > 0 ? std::fread(dst, 1, size_t(want), m->f) : 0;
    m->pos += sf_count_t(k);
    return sf_count_t(k);
}
sf_count_t f_tell(void* u) { return static_cast<file_io*>(u)->pos; }
SF_VIRTUAL_IO file_vio = {f_len, f_seek, f_read, mem_write, f_tell};

// The end of the Ogg data: encrypted sound files are filled up to whole cipher blocks, and
// bytes after the last Ogg page would hide the stream's length from the decoder. Data that
// is not Ogg keeps its whole length.
template <class ReadAt>
int64_t ogg_data_end(int64_t size, ReadAt read_at) {
    uint8_t head[4] = {0, 0, 0, 0};
    if (size < 27 || read_at(0, head, 4) != 4 || std::memcmp(head, "OggS", 4) != 0) return size;
    const int64_t span = std::min<int64_t>(size, 65536 + 300);
    std::vector<uint8_t> tail(static_cast<size_t>(span));
    const int64_t base = size - span;
    if (read_at(base, tail.data(), size_t(span)) != size_t(span)) return size;
    for (int64_t i = span - 27; i >= 0; --i) {
        const uint8_t* p = tail.data() + i;
        if (p[0] != 'O' || p[1] != 'g' || p[2] != 'g' || p[3] != 'S') continue;
        const int nseg = p[26];
        if (i + 27 + nseg > span) continue;
        int64_t body = 0;
        for (int k = 0; k < nseg; ++k) body += p[27 + k];
        const int64_t end = base + i + 27 + nseg + body;
        if (end <= size) return end;
    }
    return size;
}

struct reader_io {
    std::unique_ptr<byte_reader> r;
    sf_count_t pos = 0;
};
sf_count_t rd_len(void* u) { return static_cast<reader_io*>(u)->r->length(); }
sf_count_t rd_seek(sf_count_t off, int whence, void* u) {
    auto* m = static_cast<reader_io*>(u);
    const sf_count_t len = m->r->length();
    sf_count_t p = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->pos + off : len + off;
    if (p == m->pos) return p;
    if (!m->r->seek(p)) return -1;
    m->pos = p;
    return p;
}
sf_count_t rd_read(void* dst, sf_count_t n, void* u) {
    auto* m = static_cast<reader_io*>(u);
    const size_t k = m->r->read(dst, size_t(n));
    m->pos += sf_count_t(k);
    return sf_count_t(k);
}
sf_count_t rd_tell(void* u) { return static_cast<reader_io*>(u)->pos; }
SF_VIRTUAL_IO rd_vio = {rd_len, rd_seek, rd_read, mem_write, rd_tell};

// ---- Shared decoded files ----

// A file's identity: device and inode name it whatever path reaches it, without the path walk
// of a canonical name; its times and size tell a rewritten file apart.
struct file_identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
    bool operator==(const file_identity&) const = default;
};

struct identity_hash {
    size_t operator()(const file_identity& f) const {
        uint64_t h = 1469598103934665603ull;
        for (uint64_t x : {uint64_t(f.dev), uint64_t(f.ino), uint64_t(f.size), uint64_t(f.mtime_s), uint64_t(f.mtime_ns),
                           uint64_t(f.ctime_s), uint64_t(f.ctime_ns)})
            h = (h ^ x) * 1099511628211ull;
        return size_t(h ^ (h >> 29));
    }
};

// A decoded file stays shared while any stream plays it. The most recently played ones are also
// held after their last stream has gone, up to a bound, so that the short sounds a match plays
// again and again (steps, shots) are not decoded again each time.
struct cache_entry {
    std::weak_ptr<const pcm_buffer> shared;
    std::shared_ptr<const pcm_buffer> held;
    uint64_t used = 0;
};

constexpr size_t held_bytes_limit = size_t(64) << 20;

std::mutex cache_mutex;
std::unordered_map<file_identity, cache_entry, identity_hash> cache;
size_t held_bytes = 0;
uint64_t use_tick = 0;

size_t bytes_of(const pcm_buffer& p) { return p.data.size() * sizeof(float); }

// Holds p as the most recently used (cache_mutex held); lets go of the least recently used ones
// beyond the bound, and of entries nobody plays or holds any more.
void hold(cache_entry& e, const std::shared_ptr<const pcm_buffer>& p) {
    e.used = ++use_tick;
    if (e.held || bytes_of(*p) > held_bytes_limit / 8) return;
    e.held = p;
    held_bytes += bytes_of(*p);
    while (held_bytes > held_bytes_limit) {
        cache_entry* oldest = nullptr;
        for (auto& [id, other] : cache)
            if (other.held && &other != &e && (!oldest || other.used < oldest->used)) oldest = &other;
        if (!oldest) break;
        held_bytes -= bytes_of(*oldest->held);
        oldest->held.reset();
    }
    std::erase_if(cache, [](const auto& kv) { return !kv.second.held && kv.second.shared.expired(); });
}
std::atomic<uint64_t> decodes{0};
std::atomic<uint64_t> shared_hits{0};

// Lengths beyond a day of audio are taken as unknown (the decoder says so with its maximum).
bool known_length(const SF_INFO& info) { return info.frames >= 0 && info.frames < (sf_count_t(1) << 36); }

std::shared_ptr<const pcm_buffer> decode_whole(SNDFILE* sf, const SF_INFO& info) {
    auto pcm = std::make_shared<pcm_buffer>();
    pcm->channels = info.channels;
    pcm->rate = info.samplerate;
    const bool known = known_length(info);
    const sf_count_t want = known ? info.frames : sf_count_t(1) << 36;
    pcm->data.resize(size_t(known ? info.frames : 65536) * size_t(info.channels));
    sf_count_t got = 0;
    while (got < want) {
        if (!known && size_t(got + 65536) * size_t(info.channels) > pcm->data.size())
            pcm->data.resize(pcm->data.size() * 2);
        const sf_count_t room = sf_count_t(pcm->data.size() / size_t(info.channels)) - got;
        const sf_count_t k = sf_readf_float(sf, pcm->data.data() + got * info.channels, std::min(room, want - got));
        if (k <= 0) break;
        got += k;
    }
    pcm->frames = uint64_t(got);
    pcm->data.resize(size_t(got) * size_t(info.channels));
    make_playable(pcm->data.data(), pcm->data.size());
    decodes.fetch_add(1);
    return pcm;
}

bool format_ok(const SF_INFO& info) {
    return info.channels >= 1 && info.channels <= 2 && info.samplerate >= 1000 && info.samplerate <= 384000;
}

}  // namespace

// ---- The decoder thread ----

struct streamed_source::decoder_state {
    SNDFILE* sf = nullptr;
    std::unique_ptr<file_io> fio;
    std::unique_ptr<mem_io> mio;
    std::unique_ptr<reader_io> rio;
    uint64_t src_pos = 0;
    uint32_t epoch = 0;
    bool at_eof = false;
    std::vector<float> tmp;
    ~decoder_state() {
        if (sf) sf_close(sf);
    }
};

streamed_source::streamed_source() = default;
streamed_source::~streamed_source() = default;

namespace {

// The decoder thread's sleep, which ring() ends at once. Ringing is one atomic increment and,
// only while the thread sleeps, one futex wake: no lock, so the mixer rings too.
struct decoder_bell {
    std::atomic<uint32_t> rings{0};
    std::atomic<bool> sleeping{false};

    void ring() {
        rings.fetch_add(1);
        if (sleeping.load()) syscall(SYS_futex, &rings, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
    // Sleeps unless it rang since `seen` was read, at most timeout_ms (negative: no limit).
    void sleep(uint32_t seen, int timeout_ms) {
        sleeping.store(true);
        timespec t{timeout_ms / 1000, long(timeout_ms % 1000) * 1000000};
        // The kernel compares rings with seen as it goes to sleep: a ring in between is not lost.
        syscall(SYS_futex, &rings, FUTEX_WAIT_PRIVATE, seen, timeout_ms < 0 ? nullptr : &t, nullptr, 0);
        sleeping.store(false);
    }
};

// The decoder thread outlives static destruction (it is detached), so its state is never freed.
struct decoder_globals {
    std::mutex mutex;
    std::vector<std::shared_ptr<streamed_source>> sources;
    bool started = false;
    std::atomic<uint64_t> live{0};
    decoder_bell bell;
};
decoder_globals& dec = *new decoder_globals;

// How long the decoder sleeps with sources to feed when none needed anything: a full ring holds
// about 1.5 s of sound, so it is topped up long before it could run dry, even played fast.
constexpr int topping_up_ms = 20;

bool push_marker(streamed_source& s, const streamed_source::marker& m) {
    const uint32_t w = s.marker_w.load(std::memory_order_relaxed);
    if (w - s.marker_r.load(std::memory_order_acquire) >= uint32_t(streamed_source::max_markers)) return false;
    s.markers[w % streamed_source::max_markers] = m;
    s.marker_w.store(w + 1, std::memory_order_release);
    return true;
}

// One round of work on one source; true when it did something.
bool service(streamed_source& s) {
    auto& d = *s.dec;
    bool worked = false;
    const uint64_t req = s.request.load(std::memory_order_acquire);
    const uint32_t req_epoch = uint32_t(req >> 40);
    if (req_epoch != (d.epoch & 0xFFFFFF)) {
        const uint64_t frame = std::min<uint64_t>(req & ((uint64_t(1) << 40) - 1), s.frames);
        if (!push_marker(s, {s.write_v.load(std::memory_order_relaxed), frame, req_epoch, false})) return false;
        sf_seek(d.sf, sf_count_t(frame), SEEK_SET);
        d.epoch = req_epoch;
        d.src_pos = frame;
        d.at_eof = false;
        worked = true;
    }
    if (d.at_eof) {
        if (!s.loop.load(std::memory_order_acquire)) return worked;
        if (!push_marker(s, {s.write_v.load(std::memory_order_relaxed), 0, d.epoch, false})) return worked;
        sf_seek(d.sf, 0, SEEK_SET);
        d.src_pos = 0;
        d.at_eof = false;
        worked = true;
    }
    constexpr uint64_t chunk = 4096;
    const int ch = s.channels;
    d.tmp.resize(chunk * size_t(ch));
    for (int rounds = 0; rounds < 8; ++rounds) {
        const uint64_t w = s.write_v.load(std::memory_order_relaxed);
        const uint64_t r = s.read_v.load(std::memory_order_acquire);
        if (streamed_source::ring_frames - (w - r) < chunk) break;
        const sf_count_t k = sf_readf_float(d.sf, d.tmp.data(), sf_count_t(chunk));
        const uint64_t got = k > 0 ? uint64_t(k) : 0;
        make_playable(d.tmp.data(), size_t(got) * size_t(ch));
        for (uint64_t i = 0; i < got; ++i) {
            const uint64_t slot = (w + i) & (streamed_source::ring_frames - 1);
            for (int c = 0; c < ch; ++c) s.ring[slot * ch + c] = d.tmp[i * ch + c];
        }
        s.write_v.store(w + got, std::memory_order_release);
        d.src_pos += got;
        worked = true;
        if (got < chunk || d.src_pos >= s.frames) {
            // The end: mark it; looping starts a new segment on the next round.
            if (push_marker(s, {w + got, d.src_pos, d.epoch, true})) d.at_eof = true;
            break;
        }
    }
    return worked;
}

void decoder_loop() {
    std::vector<std::shared_ptr<streamed_source>> work;
    for (;;) {
        // Read before the work: a ring during the work ends the sleep after it at once.
        const uint32_t seen = dec.bell.rings.load();
        {
            std::lock_guard<std::mutex> lock(dec.mutex);
            // Drop sources whose stream is gone.
            std::erase_if(dec.sources, [](const std::shared_ptr<streamed_source>& s) {
                return s->closed.load(std::memory_order_acquire);
            });
            dec.live.store(dec.sources.size());
            work = dec.sources;
        }
        bool worked = false;
        for (auto& s : work) worked = service(*s) || worked;
        const bool feeding = !work.empty();
        work.clear();
        // With nothing to feed, only a new source or a seek (both ring) brings work.
        if (!worked) dec.bell.sleep(seen, feeding ? topping_up_ms : -1);
    }
}

}  // namespace

void decoder_register(std::shared_ptr<streamed_source> s) {
    {
        std::lock_guard<std::mutex> lock(dec.mutex);
        dec.sources.push_back(std::move(s));
        dec.live.store(dec.sources.size());
        if (!dec.started) {
            std::thread(decoder_loop).detach();
            dec.started = true;
        }
    }
    dec.bell.ring();
}

void decoder_wake() { dec.bell.ring(); }

uint64_t decode_count() { return decodes.load(); }
uint64_t shared_count() { return shared_hits.load(); }
uint64_t streamed_live() { return dec.live.load(); }

namespace {

decoded make_streamed(SNDFILE* sf, const SF_INFO& info, std::unique_ptr<file_io> fio, std::unique_ptr<mem_io> mio,
                      std::unique_ptr<reader_io> rio) {
    auto s = std::make_shared<streamed_source>();
    s->channels = info.channels;
    s->rate = info.samplerate;
    s->frames = uint64_t(info.frames);
    s->ring.assign(streamed_source::ring_frames * size_t(info.channels), 0.0f);
    s->dec = std::make_unique<streamed_source::decoder_state>();
    s->dec->sf = sf;
    s->dec->fio = std::move(fio);
    s->dec->mio = std::move(mio);
    s->dec->rio = std::move(rio);
    s->markers[0] = {0, 0, 0, false};
    s->marker_w.store(1);
    decoded d;
    d.streamed = s;
    return d;
}

// Opens the virtual file and checks its format; on failure d.error says why and none is returned.
SNDFILE* open_checked(SF_VIRTUAL_IO* vio, void* user, SF_INFO& info, decoded& d) {
    SNDFILE* sf = sf_open_virtual(vio, SFM_READ, &info, user);
    if (!sf) {
        d.error = err::fileform;
        return nullptr;
    }
    if (!format_ok(info)) {
        sf_close(sf);
        d.error = err::format;
        return nullptr;
    }
    return sf;
}

}  // namespace

decoded open_file(const std::string& path) {
    decoded d;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        d.error = err::fileopen;
        return d;
    }
    const file_identity key{st.st_dev,          st.st_ino,           st.st_size,         st.st_mtim.tv_sec,
                            st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    {
        std::lock_guard<std::mutex> lock(cache_mutex);
        auto it = cache.find(key);
        if (it != cache.end()) {
            if (auto p = it->second.shared.lock()) {
                shared_hits.fetch_add(1, std::memory_order_relaxed);
                hold(it->second, p);
                d.pcm = std::move(p);
                return d;
            }
        }
    }
    auto fio = std::make_unique<file_io>();
    fio->f = std::fopen(path.c_str(), "rbe");  // close-on-exec: children never inherit it
    if (!fio->f) {
        d.error = err::fileopen;
        return d;
    }
    FILE* f = fio->f;
    fio->limit = ogg_data_end(int64_t(st.st_size), [f](int64_t at, void* dst, size_t n) {
        if (fseeko(f, off_t(at), SEEK_SET) != 0) return size_t(0);
        return std::fread(dst, 1, n, f);
    });
    std::fseek(f, 0, SEEK_SET);
    SF_INFO info{};
    SNDFILE* sf = open_checked(&file_vio, fio.get(), info, d);
    if (!sf) return d;
    if (known_length(info) && uint64_t(info.frames) > stream_threshold_frames()) {
        d = make_streamed(sf, info, std::move(fio), nullptr, nullptr);
        decoder_register(d.streamed);
        return d;
    }
    d.pcm = decode_whole(sf, info);
    sf_close(sf);
    std::lock_guard<std::mutex> lock(cache_mutex);
    cache_entry& e = cache[key];
    if (e.held) held_bytes -= bytes_of(*e.held);
    e.held.reset();
    e.shared = d.pcm;
    hold(e, d.pcm);
    return d;
}

decoded open_memory(std::shared_ptr<const std::vector<uint8_t>> bytes) {
    decoded d;
    if (!bytes) {
        d.error = err::illparam;
        return d;
    }
    auto mio = std::make_unique<mem_io>();
    const int64_t end = ogg_data_end(int64_t(bytes->size()), [&bytes](int64_t at, void* dst, size_t n) {
        const size_t k = std::min(n, bytes->size() - size_t(at));
        std::memcpy(dst, bytes->data() + at, k);
        return k;
    });
    if (end < int64_t(bytes->size()))
        bytes = std::make_shared<const std::vector<uint8_t>>(bytes->begin(), bytes->begin() + end);
    mio->bytes = std::move(bytes);
    SF_INFO info{};
    SNDFILE* sf = open_checked(&mem_vio, mio.get(), info, d);
    if (!sf) return d;
    if (known_length(info) && uint64_t(info.frames) > stream_threshold_frames()) {
        d = make_streamed(sf, info, nullptr, std::move(mio), nullptr);
        decoder_register(d.streamed);
        return d;
    }
    d.pcm = decode_whole(sf, info);
    sf_close(sf);
    return d;
}

decoded open_reader(std::unique_ptr<byte_reader> reader) {
    decoded d;
    auto rio = std::make_unique<reader_io>();
    rio->r = std::move(reader);
    SF_INFO info{};
    SNDFILE* sf = open_checked(&rd_vio, rio.get(), info, d);
    if (!sf) return d;
    if (!known_length(info)) {
        // A stream of unknown length is decoded whole (bounded by the reader's end).
        d.pcm = decode_whole(sf, info);
        sf_close(sf);
        return d;
    }
    d = make_streamed(sf, info, nullptr, nullptr, std::move(rio));
    decoder_register(d.streamed);
    return d;
}

}  // namespace audio::detail
