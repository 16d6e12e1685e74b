// FFmpeg decoding of network streams through a custom I/O context. FFmpeg's libraries, with the
// hundred libraries they bring, are loaded when the first stream is decoded rather than with the
// program: most sessions never play a web link, and every start would pay for loading them.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "audio/stream_decoder.h"

namespace audio::detail {

namespace {

// Every FFmpeg function the decoder calls, by its own name.
#define HARROWMERE_FFMPEG_FUNCTIONS(X)                                                                              \
    X(av_channel_layout_compare) X(av_channel_layout_copy) X(av_channel_layout_default)                               \
    X(av_channel_layout_uninit) X(av_find_input_format) X(av_frame_alloc) X(av_frame_free) X(av_frame_unref)          \
    X(av_free) X(av_freep) X(av_log_set_level) X(av_malloc) X(av_packet_alloc) X(av_packet_free) X(av_packet_unref)   \
    X(av_read_frame) X(av_rescale) X(av_strdup) X(av_strerror) X(avcodec_alloc_context3) X(avcodec_find_decoder)      \
    X(avcodec_free_context) X(avcodec_get_name) X(avcodec_open2) X(avcodec_parameters_to_context)                     \
    X(avcodec_receive_frame) X(avcodec_send_packet) X(avformat_alloc_context) X(avformat_close_input)                 \
    X(avformat_find_stream_info) X(avformat_open_input) X(avio_alloc_context) X(avio_context_free)                    \
    X(swr_alloc_set_opts2) X(swr_convert) X(swr_free) X(swr_get_out_samples) X(swr_init) X(swr_set_matrix)

struct ffmpeg_api {
#define HARROWMERE_FFMPEG_POINTER(name) decltype(&::name) name = nullptr;
    HARROWMERE_FFMPEG_FUNCTIONS(HARROWMERE_FFMPEG_POINTER)
#undef HARROWMERE_FFMPEG_POINTER
};

// The libraries by the names of the major versions the decoder was built against.
#define HARROWMERE_SONAME(lib, major) "lib" lib ".so." AV_STRINGIFY(major)
constexpr const char* ffmpeg_libraries[] = {
    HARROWMERE_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
    HARROWMERE_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
    HARROWMERE_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
    HARROWMERE_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
};
#undef HARROWMERE_SONAME

struct ffmpeg_loading {
    std::once_flag once;
    ffmpeg_api api;
    std::atomic<bool> ready{false};
    std::string failure;  // why the libraries could not be loaded, written before ready is read
};
ffmpeg_loading& ffmpeg_state() {
    static ffmpeg_loading* state = new ffmpeg_loading;  // the libraries stay loaded to the end
    return *state;
}

// Loads the libraries once; nullptr, with the reason in ffmpeg_state().failure, when they cannot be.
const ffmpeg_api* load_ffmpeg() {
    ffmpeg_loading& st = ffmpeg_state();
    std::call_once(st.once, [&st] {
        void* handles[std::size(ffmpeg_libraries)] = {};
        for (size_t i = 0; i < std::size(ffmpeg_libraries); ++i) {
            handles[i] = ::dlopen(ffmpeg_libraries[i], RTLD_NOW | RTLD_LOCAL);
            if (!handles[i]) {
                const char* why = ::dlerror();
                st.failure = std::string("the FFmpeg libraries cannot be loaded: ") + (why ? why : ffmpeg_libraries[i]);
                return;
            }
        }
        auto find = [&](const char* name) -> void* {
            for (void* h : handles)
                if (void* f = ::dlsym(h, name)) return f;
            st.failure = std::string("the FFmpeg libraries lack ") + name;
            return nullptr;
        };
#define HARROWMERE_FFMPEG_FIND(name)                                                   \
    st.api.name = reinterpret_cast<decltype(&::name)>(find(#name));                   \
    if (!st.api.name) return;
        HARROWMERE_FFMPEG_FUNCTIONS(HARROWMERE_FFMPEG_FIND)
#undef HARROWMERE_FFMPEG_FIND
        // FFmpeg's own chatter about damaged input would go to the game's error output; the
        // decoder reports what matters through its error.
        st.api.av_log_set_level(AV_LOG_QUIET);
        st.ready.store(true, std::memory_order_release);
    });
    return st.ready.load(std::memory_order_acquire) ? &st.api : nullptr;
}

// The loaded functions: only called once a decoder has opened, so the libraries are there.
const ffmpeg_api& ff() { return ffmpeg_state().api; }
bool ffmpeg_ready() { return ffmpeg_state().ready.load(std::memory_order_acquire); }

// Demuxers by their FFmpeg names: MP3, raw AAC (ADTS), MP4/M4A, Ogg, Matroska/WebM.
constexpr const char* format_whitelist = "mp3,aac,mov,mp4,m4a,ogg,matroska,webm";
constexpr const char* codec_whitelist = "mp3,mp3float,aac,aac_fixed,vorbis,opus";
constexpr int io_buffer_size = 4096;

bool codec_allowed(AVCodecID id) {
    return id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_AAC || id == AV_CODEC_ID_VORBIS || id == AV_CODEC_ID_OPUS;
}

std::string av_text(int rc) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    ff().av_strerror(rc, buf, sizeof buf);
    return buf;
}

}  // namespace

struct stream_decoder::impl {
    std::unique_ptr<byte_reader> reader;
    const std::atomic<bool>* cancelled = nullptr;
    AVIOContext* io = nullptr;
    AVFormatContext* fmt = nullptr;
    AVCodecContext* cc = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    int index = -1;
    bool draining = false;
    bool finished = false;
    // The first bytes, read to know the container before FFmpeg's probe; served to it first.
    uint8_t head[12] = {0};
    size_t head_len = 0, head_pos = 0;
    // The input format the resampler was made for.
    int swr_rate = 0, swr_format = -1;
    AVChannelLayout swr_layout{};

    ~impl() {
        // Nothing was made before the libraries were there.
        if (!ffmpeg_ready()) return;
        ff().av_frame_free(&frame);
        ff().av_packet_free(&pkt);
        ff().swr_free(&swr);
        ff().av_channel_layout_uninit(&swr_layout);
        ff().avcodec_free_context(&cc);
        ff().avformat_close_input(&fmt);
        if (io) {
            ff().av_freep(&io->buffer);
            ff().avio_context_free(&io);
        }
    }

    static int read(void* opaque, uint8_t* buf, int size) {
        auto* self = static_cast<impl*>(opaque);
        if (self->cancelled && self->cancelled->load(std::memory_order_acquire)) return AVERROR_EXIT;
        if (self->head_pos < self->head_len && size > 0) {
            const size_t k = std::min(size_t(size), self->head_len - self->head_pos);
            std::memcpy(buf, self->head + self->head_pos, k);
            self->head_pos += k;
            return int(k);
        }
        const size_t k = self->reader->read(buf, size_t(std::max(size, 0)));
        if (k == 0) return AVERROR_EOF;
        return int(k);
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<impl*>(opaque);
        byte_reader& r = *self->reader;
        const int64_t len = r.length();
        if (whence == AVSEEK_SIZE) return len >= 0 ? len : -1;
        whence &= ~AVSEEK_FORCE;
        int64_t target = offset;
        if (whence == SEEK_CUR) {
            const int64_t at = r.tell();
            if (at < 0) return -1;
            // Bytes of the head not yet served lie before the reader's position.
            target = at - int64_t(self->head_len - self->head_pos) + offset;
        } else if (whence == SEEK_END) {
            if (len < 0) return -1;
            target = len + offset;
        } else if (whence != SEEK_SET) {
            return -1;
        }
        if (target < 0 || !r.seek(target)) return -1;
        self->head_pos = self->head_len;  // the reader stands where it was asked to
        return target;
    }

    static int interrupted(void* opaque) {
        auto* self = static_cast<impl*>(opaque);
        return self->cancelled && self->cancelled->load(std::memory_order_acquire) ? 1 : 0;
    }

    // The resampler for the current frame's format; false when it cannot be made.
    bool ready_resampler() {
        AVChannelLayout in{};
        if (frame->ch_layout.nb_channels > 0 && frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
            ff().av_channel_layout_copy(&in, &frame->ch_layout);
        else
            ff().av_channel_layout_default(&in, std::max(1, frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels
                                                                                       : cc->ch_layout.nb_channels));
        const bool same = swr && swr_rate == frame->sample_rate && swr_format == frame->format &&
                          ff().av_channel_layout_compare(&in, &swr_layout) == 0;
        if (same) {
            ff().av_channel_layout_uninit(&in);
            return true;
        }
        ff().swr_free(&swr);
        ff().av_channel_layout_uninit(&swr_layout);
        if (frame->sample_rate < 1000 || frame->sample_rate > 384000 || in.nb_channels < 1 || in.nb_channels > 16) {
            ff().av_channel_layout_uninit(&in);
            return false;
        }
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        const int rc = ff().swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, output_rate, &in,
                                           AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
        // A mono stream plays at its full level on both sides, as mono files do.
        if (rc >= 0 && swr && in.nb_channels == 1) {
            const double both[2] = {1.0, 1.0};
            ff().swr_set_matrix(swr, both, 1);
        }
        if (rc < 0 || !swr || ff().swr_init(swr) < 0) {
            ff().swr_free(&swr);
            ff().av_channel_layout_uninit(&in);
            return false;
        }
        swr_rate = frame->sample_rate;
        swr_format = frame->format;
        swr_layout = in;
        return true;
    }

    // Converts the current frame (or, with none, what the resampler still holds) onto out.
    bool convert(std::vector<float>& out, bool flush) {
        if (!swr) return true;
        const int in_count = flush ? 0 : frame->nb_samples;
        const int room = ff().swr_get_out_samples(swr, in_count);
        if (room <= 0) return true;
        const size_t at = out.size();
        out.resize(at + size_t(room) * 2);
        uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + at);
        const int got = ff().swr_convert(swr, &dst, room, flush ? nullptr : const_cast<const uint8_t**>(frame->extended_data),
                                    in_count);
        if (got < 0) {
            out.resize(at);
            return false;
        }
        out.resize(at + size_t(got) * 2);
        return true;
    }
};

stream_decoder::stream_decoder(std::unique_ptr<byte_reader> reader, const std::atomic<bool>* cancelled)
    : p_(std::make_unique<impl>()) {
    p_->reader = std::move(reader);
    p_->cancelled = cancelled;
}

stream_decoder::~stream_decoder() = default;

void stream_decoder::fail(int code, const std::string& detail) {
    if (error_ == 0) {
        // The reader knows better why the bytes ended (a time-out, a refused certificate).
        const int why = p_->reader ? p_->reader->failure() : 0;
        if (why != 0) {
            error_ = why;
            detail_ = p_->reader->failure_detail();
        } else {
            error_ = code;
            detail_ = detail;
        }
    }
    p_->finished = true;
}

namespace {

// The container of the first bytes, when they say it plainly: FFmpeg's probe would wait for
// several kilobytes first, which an endless stream sends slowly.
const char* sniff(const uint8_t* b, size_t n) {
    if (n >= 4 && std::memcmp(b, "OggS", 4) == 0) return "ogg";
    if (n >= 4 && b[0] == 0x1A && b[1] == 0x45 && b[2] == 0xDF && b[3] == 0xA3) return "matroska";
    if (n >= 8 && std::memcmp(b + 4, "ftyp", 4) == 0) return "mov";
    if (n >= 3 && std::memcmp(b, "ID3", 3) == 0) return "mp3";
    if (n >= 4 && b[0] == 0xFF) {
        if ((b[1] & 0xF6) == 0xF0) return "aac";  // ADTS: MPEG-4/2 AAC
        // MPEG audio layer III, a valid bit rate and sample rate.
        if ((b[1] & 0xE0) == 0xE0 && ((b[1] >> 1) & 3) == 1 && (b[2] >> 4) != 15 && (b[2] >> 4) != 0 &&
            ((b[2] >> 2) & 3) != 3)
            return "mp3";
    }
    return nullptr;
}

}  // namespace

int stream_decoder::open() {
    impl& p = *p_;
    if (!load_ffmpeg()) {
        fail(err::notavail, ffmpeg_state().failure);
        return error_;
    }
    while (p.head_len < sizeof p.head) {
        const size_t k = p.reader->read(p.head + p.head_len, sizeof p.head - p.head_len);
        if (k == 0) break;
        p.head_len += k;
    }
    auto* buffer = static_cast<unsigned char*>(ff().av_malloc(io_buffer_size));
    if (!buffer) {
        fail(err::mem, "");
        return error_;
    }
    const bool seekable = p.reader->length() >= 0 && p.reader->tell() >= 0;
    p.io = ff().avio_alloc_context(buffer, io_buffer_size, 0, &p, impl::read, nullptr, seekable ? impl::seek : nullptr);
    if (!p.io) {
        ff().av_free(buffer);
        fail(err::mem, "");
        return error_;
    }
    p.io->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
    p.fmt = ff().avformat_alloc_context();
    if (!p.fmt) {
        fail(err::mem, "");
        return error_;
    }
    p.fmt->pb = p.io;
    p.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    p.fmt->format_whitelist = ff().av_strdup(format_whitelist);
    p.fmt->codec_whitelist = ff().av_strdup(codec_whitelist);
    // No demuxer may open another resource (playlists, references): nothing is whitelisted.
    p.fmt->protocol_whitelist = ff().av_strdup("none");
    // Small probes, so an endless stream starts at once.
    p.fmt->probesize = 32 * 1024;
    p.fmt->max_analyze_duration = 300 * 1000;
    p.fmt->interrupt_callback.callback = impl::interrupted;
    p.fmt->interrupt_callback.opaque = &p;
    const char* known_format = sniff(p.head, p.head_len);
    const AVInputFormat* hint = known_format ? ff().av_find_input_format(known_format) : nullptr;
    int rc = ff().avformat_open_input(&p.fmt, nullptr, hint, nullptr);
    if (rc < 0) {
        // avformat frees the context on failure, not our I/O.
        p.fmt = nullptr;
        fail(err::fileform, "not a supported audio stream: " + av_text(rc));
        return error_;
    }
    // Once the headers name the codec, its decoder learns the rate and channels from the data
    // itself (the resampler follows each frame): reading ahead for them would hold back the
    // start of an endless stream by half a second.
    bool known = false;
    for (unsigned i = 0; i < p.fmt->nb_streams; ++i) {
        const AVCodecParameters* cp = p.fmt->streams[i]->codecpar;
        if (cp->codec_type == AVMEDIA_TYPE_AUDIO && codec_allowed(cp->codec_id)) known = true;
    }
    if (!known) {
        rc = ff().avformat_find_stream_info(p.fmt, nullptr);
        if (rc < 0) {
            fail(err::fileform, "no stream information: " + av_text(rc));
            return error_;
        }
    }
    // The first audio stream of a codec we play (FFmpeg's own choice passes over streams whose
    // rate the headers left open).
    const AVCodec* codec = nullptr;
    p.index = -1;
    for (unsigned i = 0; i < p.fmt->nb_streams && p.index < 0; ++i) {
        const AVCodecParameters* cp = p.fmt->streams[i]->codecpar;
        if (cp->codec_type == AVMEDIA_TYPE_AUDIO && codec_allowed(cp->codec_id)) p.index = int(i);
    }
    if (p.index < 0)
        for (unsigned i = 0; i < p.fmt->nb_streams && p.index < 0; ++i)
            if (p.fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) p.index = int(i);
    if (p.index >= 0) codec = ff().avcodec_find_decoder(p.fmt->streams[p.index]->codecpar->codec_id);
    if (p.index < 0 || !codec) {
        fail(err::notaudio, "no audio in the stream");
        return error_;
    }
    AVStream* st = p.fmt->streams[p.index];
    if (!codec_allowed(st->codecpar->codec_id)) {
        fail(err::codec, std::string("codec ") + ff().avcodec_get_name(st->codecpar->codec_id) + " is not played");
        return error_;
    }
    p.cc = ff().avcodec_alloc_context3(codec);
    if (!p.cc || ff().avcodec_parameters_to_context(p.cc, st->codecpar) < 0) {
        fail(err::mem, "");
        return error_;
    }
    rc = ff().avcodec_open2(p.cc, codec, nullptr);
    if (rc < 0) {
        fail(err::codec, "cannot open the decoder: " + av_text(rc));
        return error_;
    }
    p.pkt = ff().av_packet_alloc();
    p.frame = ff().av_frame_alloc();
    if (!p.pkt || !p.frame) {
        fail(err::mem, "");
        return error_;
    }
    for (unsigned i = 0; i < p.fmt->nb_streams; ++i)
        if (int(i) != p.index) p.fmt->streams[i]->discard = AVDISCARD_ALL;
    if (p.fmt->duration != AV_NOPTS_VALUE && p.fmt->duration > 0 && p.fmt->duration < int64_t(24) * 3600 * AV_TIME_BASE)
        length_frames_ = uint64_t(ff().av_rescale(p.fmt->duration, output_rate, AV_TIME_BASE));
    return 0;
}

bool stream_decoder::decode(std::vector<float>& out) {
    impl& p = *p_;
    if (p.finished || !p.cc) return false;
    const size_t start = out.size();
    int bad = 0;
    while (out.size() == start) {
        // Frames the decoder already holds.
        int rc = ff().avcodec_receive_frame(p.cc, p.frame);
        if (rc == 0) {
            const bool ok = p.ready_resampler() && p.convert(out, false);
            ff().av_frame_unref(p.frame);
            if (!ok) {
                fail(err::format, "unsupported sample format");
                return out.size() > start;
            }
            continue;
        }
        if (rc == AVERROR_EOF) {
            if (p.swr) p.convert(out, true);
            p.finished = true;
            if (error_ == 0 && p.reader->failure() != 0) fail(p.reader->failure(), p.reader->failure_detail());
            return out.size() > start;
        }
        if (rc != AVERROR(EAGAIN)) {
            if (++bad > max_bad_packets) {
                fail(err::decode, "undecodable audio: " + av_text(rc));
                return out.size() > start;
            }
            continue;
        }
        if (p.draining) {
            p.finished = true;
            return out.size() > start;
        }
        rc = ff().av_read_frame(p.fmt, p.pkt);
        if (rc < 0) {
            if (rc == AVERROR_EXIT) {
                fail(err::ended, "closed");
                return out.size() > start;
            }
            // The end of the data (or a broken tail): drain what the decoder holds.
            p.draining = true;
            ff().avcodec_send_packet(p.cc, nullptr);
            continue;
        }
        if (p.pkt->stream_index == p.index) {
            rc = ff().avcodec_send_packet(p.cc, p.pkt);
            if (rc < 0 && rc != AVERROR(EAGAIN) && ++bad > max_bad_packets) {
                ff().av_packet_unref(p.pkt);
                fail(err::decode, "undecodable audio: " + av_text(rc));
                return out.size() > start;
            }
        }
        ff().av_packet_unref(p.pkt);
    }
    return true;
}

std::string stream_decoder::container() const {
    return p_->fmt && p_->fmt->iformat ? p_->fmt->iformat->name : "";
}

std::string stream_decoder::codec() const { return p_->cc && p_->cc->codec ? p_->cc->codec->name : ""; }

namespace {

class mem_reader : public byte_reader {
public:
    explicit mem_reader(std::vector<uint8_t> b) : bytes_(std::move(b)) {}
    size_t read(void* dst, size_t size) override {
        const size_t k = std::min(size, bytes_.size() - pos_);
        if (k) std::memcpy(dst, bytes_.data() + pos_, k);
        pos_ += k;
        return k;
    }
    int64_t length() const override { return int64_t(bytes_.size()); }
    bool seek(int64_t offset) override {
        if (offset < 0 || uint64_t(offset) > bytes_.size()) return false;
        pos_ = size_t(offset);
        return true;
    }
    int64_t tell() const override { return int64_t(pos_); }

private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
};

}  // namespace

std::unique_ptr<byte_reader> memory_reader(std::vector<uint8_t> bytes) {
    return std::make_unique<mem_reader>(std::move(bytes));
}

}  // namespace audio::detail
