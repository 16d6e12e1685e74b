// Decodes a compressed audio stream (MP3, AAC/M4A, Ogg Vorbis, Opus, WebM) from a byte reader
// with FFmpeg's libraries, into interleaved stereo float frames at the output rate. Only those
// containers and codecs are opened: the probe never reaches another demuxer or a protocol.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine.h"

namespace audio::detail {

class stream_decoder {
public:
    // cancelled (may be null) is polled while the decoder waits, so a closed stream ends soon.
    explicit stream_decoder(std::unique_ptr<byte_reader> reader, const std::atomic<bool>* cancelled = nullptr);
    ~stream_decoder();
    stream_decoder(const stream_decoder&) = delete;
    stream_decoder& operator=(const stream_decoder&) = delete;

    // Probes the container and opens the decoder. 0, or an error code (detail in detail()).
    int open();
    // Decodes on and appends at least one frame to out (stereo, interleaved); false at the end
    // of the data or after a failure (error() tells which).
    bool decode(std::vector<float>& out);
    // The length in output frames when the container tells it; 0 when unknown.
    uint64_t length_frames() const { return length_frames_; }
    int error() const { return error_; }
    const std::string& detail() const { return detail_; }
    // The input's own format, once open.
    std::string container() const;
    std::string codec() const;

    // Bounds a decoder keeps to: a stream of packets that all fail ends after this many.
    static constexpr int max_bad_packets = 64;

private:
    struct impl;
    std::unique_ptr<impl> p_;
    uint64_t length_frames_ = 0;
    int error_ = 0;
    std::string detail_;
    void fail(int code, const std::string& detail);
};

// A reader over bytes in memory (tests, the fuzz target).
std::unique_ptr<byte_reader> memory_reader(std::vector<uint8_t> bytes);

// The libcurl reader of a web link (on its own thread, into a bounded buffer).
std::unique_ptr<byte_reader> curl_reader(const std::string& url, const network_options& options,
                                         const std::atomic<bool>* cancelled);

// libcurl's one-time set-up (and with it OpenSSL's), once per process. It leaves state on the
// thread that runs it, which that thread gives back only as it ends: call it from a thread that
// lasts, before handing a link to a stream's own thread.
void init_curl();

}  // namespace audio::detail
