// The audio engine: streams, a real-time mixer and its output.
//
// Streams are handles (audio::stream) with the operations the game uses: play, pause, stop,
// position and length in bytes of 16-bit PCM (frames x channels x 2), volume, pan, frequency,
// looping, links, effects. Every operation that fails throws audio::error with the engine's
// error code and its text ("5, invalid handle").
//
// Threads: any thread may call the stream operations (they take a short lock among callers);
// the mixer itself runs in the audio callback and never locks, allocates, frees or does I/O.
// Commands reach it through a lock-free single-producer queue.
//
// Output: until open_device() is called the engine is offline: nothing plays by itself and
// render() mixes on demand (tests hear the engine through it). open_device() opens the SDL
// audio output; when no device can be opened it logs so and mixes on a silent real-time clock,
// so streams still advance and end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace audio {

// ---- Error codes and texts -----------------------------------------------------------------

namespace err {
inline constexpr int ok = 0;
inline constexpr int mem = 1;
inline constexpr int fileopen = 2;
inline constexpr int driver = 3;
inline constexpr int handle = 5;
inline constexpr int format = 6;
inline constexpr int position = 7;
inline constexpr int init = 8;
inline constexpr int already = 14;
inline constexpr int notaudio = 17;
inline constexpr int nochan = 18;
inline constexpr int illtype = 19;
inline constexpr int illparam = 20;
inline constexpr int no3d = 21;
inline constexpr int device = 23;
inline constexpr int noplay = 24;
inline constexpr int freq = 25;
inline constexpr int notfile = 27;
inline constexpr int empty = 31;
inline constexpr int nonet = 32;
inline constexpr int create = 33;
inline constexpr int nofx = 34;
inline constexpr int notavail = 37;
inline constexpr int decode = 38;
inline constexpr int timeout = 40;
inline constexpr int fileform = 41;
inline constexpr int codec = 44;
inline constexpr int ended = 45;
inline constexpr int busy = 46;
inline constexpr int protocol = 48;
inline constexpr int denied = 49;
inline constexpr int unknown = -1;
// Ours, past the library's own codes: a web link that redirects past the limit.
inline constexpr int redirects = 1000;
}  // namespace err

// The loudest any stream plays (+12 dB over unity), whatever volume it is given: no volume a
// server sends can hurt a player's ears.
inline constexpr float max_gain = 3.98107170553497f;

// The description of an error code ("can't open the file" for 2).
const char* error_description(int code);

// A failed engine operation. what() is the code, a comma, a blank and the description.
class error : public std::runtime_error {
public:
    explicit error(int code);
    // The same with what went wrong in words after the description ("40, connection
    // timedout (no data for 15000 ms)").
    error(int code, const std::string& detail);
    int code() const { return code_; }

private:
    int code_;
};

// The error code of the last failed operation on this thread (0 after a success).
int last_error_code();

// ---- Playing state ---------------------------------------------------------------------------

namespace active {
inline constexpr int stopped = 0;  // never played, stopped, or played to its end
inline constexpr int playing = 1;
inline constexpr int stalled = 2;  // playing, but a streamed source has no data yet
inline constexpr int paused = 3;
}  // namespace active

// ---- Effects ---------------------------------------------------------------------------------

// Parametric equaliser band (RBJ peaking filter). Values are clamped to their ranges:
// centre 80..16000 Hz (and below a third of the output rate), bandwidth 1..36 semitones,
// gain -15..15 dB.
struct eq_params {
    float center = 8000.0f;
    float bandwidth = 12.0f;
    float gain = 0.0f;
};

// Reverb (feedback delay network). Clamped ranges: in_gain -96..0 dB, reverb_mix -96..0 dB,
// reverb_time 0.001..3000 ms, high_freq_rt_ratio 0.001..0.999 (the decay time of high
// frequencies relative to reverb_time). The output is the dry signal plus the wet signal at
// reverb_mix.
struct reverb_params {
    float in_gain = 0.0f;
    float reverb_mix = 0.0f;
    float reverb_time = 1000.0f;
    float high_freq_rt_ratio = 0.001f;
};

enum class fx_type { parametric_eq, reverb };

class stream;

namespace detail {
struct pcm_buffer;
}

// A sound file decoded whole, as every stream of that file shares it (immutable). A caller that
// plays one file again and again may keep it and start streams of it without opening the file.
class decoded_file {
public:
    decoded_file() = default;
    explicit operator bool() const { return pcm_ != nullptr; }
    // The memory it holds.
    size_t bytes() const;
    // The file's own rate in Hz (0 for none): what get_frequency() tells of a new stream of it.
    int sample_rate() const;

private:
    friend class stream;
    std::shared_ptr<const detail::pcm_buffer> pcm_;
};

// One effect on a stream. It stays until removed or until its stream is freed.
class fx {
public:
    fx() = default;
    fx_type type() const { return type_; }
    bool valid() const { return stream_ != 0; }
    // Throws error 5 when the effect or its stream is gone, 19 for the wrong kind.
    void set_parameters(const eq_params& p) const;
    void set_parameters(const reverb_params& p) const;
    eq_params eq_parameters() const;
    reverb_params reverb_parameters() const;

private:
    friend class stream;
    uint32_t stream_ = 0;
    uint32_t id_ = 0;
    fx_type type_ = fx_type::parametric_eq;
};

// ---- Streams ---------------------------------------------------------------------------------

// Creation flags.
namespace flag {
inline constexpr uint32_t loop = 4;  // start with looping on
}

// The bytes behind a URL. The engine reads web links with its own reader (libcurl); tests and
// tools may install another opener.
class byte_reader {
public:
    virtual ~byte_reader() = default;
    // Reads up to size bytes; returns how many (0 at the end or after a failure). Blocking is
    // allowed: it runs on the stream's own network thread.
    virtual size_t read(void* dst, size_t size) = 0;
    // Total length, or -1 when unknown. Seekable readers answer seek(); others return false.
    virtual int64_t length() const { return -1; }
    virtual bool seek(int64_t offset) { (void)offset; return false; }
    virtual int64_t tell() const { return -1; }
    // Why the bytes ended early: an error code (0: they did not) and its detail.
    virtual int failure() const { return 0; }
    virtual std::string failure_detail() const { return {}; }
};
using url_opener = std::function<std::unique_ptr<byte_reader>(const std::string& url)>;
// Tests and tools: URL streams read the opener's bytes instead of the web, synchronously, and
// decode them as files (seekable, any format of from_file). None: the web through libcurl.
void set_url_opener(url_opener opener);

// How web links are read. Only http and https links without blanks or control characters are
// opened; a redirect may not leave https for plain http; certificates are verified.
struct network_options {
    int connect_timeout_ms = 10000;
    int stall_timeout_ms = 15000;   // the longest wait for data while the stream needs some
    int max_redirects = 5;
    size_t buffer_bytes = size_t(1) << 20;  // read ahead of the decoder at most this much
    std::string ca_file;            // certificates to trust besides none (empty: the system's)
};
void set_network_options(const network_options& options);
network_options get_network_options();

// A stream handle. It owns its engine stream: destroying or reassigning it frees the stream.
// A default-made stream is none; every operation on it fails with error 5.
class stream {
public:
    stream() = default;
    ~stream();
    stream(stream&& other) noexcept;
    stream& operator=(stream&& other) noexcept;
    stream(const stream&) = delete;
    stream& operator=(const stream&) = delete;

    // Opens a sound file (any format libsndfile reads; Ogg Vorbis for the game). Short files
    // are decoded once and shared by every stream of the same file; long ones stream from the
    // decoder thread. Fails with 2 (cannot open the file) or 41 (unsupported file format).
    static stream from_file(const std::string& path, uint32_t flags = 0);
    // The same, also giving the decoded file in decoded (none when the file is long enough to
    // stream from the decoder thread).
    static stream from_file(const std::string& path, uint32_t flags, decoded_file& decoded);
    // A new stream of a file decoded before (error 5 for none).
    static stream from_decoded(const decoded_file& decoded, uint32_t flags = 0);
    // The same from bytes in memory (the engine keeps a reference to them).
    static stream from_memory(std::shared_ptr<const std::vector<uint8_t>> bytes, uint32_t flags = 0);
    // A stream of a web link (MP3, AAC/M4A, Ogg Vorbis, Opus, WebM), played at 44100 Hz
    // stereo. It returns at once: connecting and decoding run on the stream's own threads, and
    // the stream plays (stalled, silent) until data comes. A link that is not http(s) fails
    // with 48 here; later failures (no connection, a refused certificate, a format that is not
    // audio) show in failure(). A network stream cannot seek; its length is known only when
    // the container tells it (failure 37 until then).
    static stream from_url(const std::string& url, uint32_t flags = 0);

    // A downloaded media file in any of the web formats, read like a web link but from disk:
    // it fails at once (2, 41, ...) when it cannot be opened or is not audio.
    static stream from_media_file(const std::string& path, uint32_t flags = 0);

    // A network stream that failed before it gave any sound: the error (code and detail);
    // none while it is fine or still connecting, and for every other stream.
    std::optional<error> failure() const;
    // Frames decoded so far (network streams; 0 for others).
    uint64_t decoded_frames() const;

    explicit operator bool() const { return id_ != 0; }
    uint32_t id() const { return id_; }

    // Playing state (active::...).
    int active() const;
    // Playing, also while a streamed source waits for its decoder: a file stream that runs dry
    // for a moment has not ended, and stop, pause and the pool's clean-up must treat it so.
    bool is_playing() const {
        const int a = active();
        return a == active::playing || a == active::stalled;
    }
    // Starts or resumes; restart plays from the beginning. A stream that has played to its end
    // starts again from the beginning. Linked streams start in the same frame.
    void play(bool restart = false) const;
    // Fails with 24 when not playing, 14 when already paused. Linked streams pause too.
    void pause() const;
    // Stops (keeps the position). Linked streams stop too.
    void stop() const;

    bool looping() const;
    void looping(bool on) const;

    // Position and length in bytes of 16-bit PCM of the file's own format.
    uint64_t position() const { return get_position(); }
    void position(uint64_t bytes) const { set_position(bytes); }
    uint64_t get_position() const;
    // Fails with 7 beyond the length. Keeps the playing state.
    void set_position(uint64_t bytes) const;
    uint64_t get_length() const;
    double length_in_seconds() const;
    double bytes_to_seconds(uint64_t bytes) const;
    uint64_t seconds_to_bytes(double seconds) const;

    // Links other to this stream: playing, pausing and stopping this stream does the same to
    // other in the same frame. Position changes are not carried.
    void set_link(const stream& other) const;
    void remove_link(const stream& other) const;

    // When this stream plays to its end by itself (not when stopped), next starts in the same
    // frame at this stream's volume, and volume changes made on this stream from then on go to
    // next. Used for music whose loop follows its intro without a gap.
    void chain(const stream& next) const;

    // Linear gain (1.0 unity, above 1 amplifies, at most max_gain; negative or non-finite is
    // silence), pan -1..1 (balance), frequency in Hz (0 = the file's own rate).
    void set_volume(float gain) const;
    float get_volume() const;
    void set_pan(float pan) const;
    float get_pan() const;
    void set_frequency(float hz) const;
    float get_frequency() const;
    // Any of the three at once, as the setters above take them (one call for a sound that is
    // placed again with every move).
    struct mix_change {
        std::optional<float> volume, pan, frequency;
    };
    void set_mix(const mix_change& change) const;
    // Frames ready to play ahead of the position: what the decoder thread has read ahead for a
    // streamed source, the rest of the file for one decoded whole.
    uint64_t buffered_frames() const;
    // The file's own format.
    int sample_rate() const;
    int channels() const;

    fx add_fx(fx_type type) const;
    void remove_fx(const fx& effect) const;

    // Frees the stream now; the handle becomes none.
    void free();

private:
    explicit stream(uint32_t id) : id_(id) {}
    uint32_t id_ = 0;
};

// Holds the callers' lock over many stream operations of one thread, and hands their commands to
// the mixer together when the outermost one goes: a move that places twenty sounds, or a play
// that makes, places and starts one, takes the lock once, and the mixer hears all of it in the
// same block. Keep it short: other threads' stream operations wait meanwhile (the mixer never
// does).
class batch {
public:
    batch();
    ~batch();
    batch(const batch&) = delete;
    batch& operator=(const batch&) = delete;
};

// ---- Output ----------------------------------------------------------------------------------

enum class output_mode { offline, device, silent_clock };

inline constexpr int output_rate = 44100;
inline constexpr int output_channels = 2;
inline constexpr int max_period_frames = 512;

// How long a sound waits in the output's buffers by default, in milliseconds: long enough that
// a desktop busy on every core does not run the buffers dry, short enough that a key is heard
// at once. The installation setting audio_latency_ms changes it (10 to 500).
inline constexpr int default_latency_ms = 50;

// How the output is opened for a sound server (SDL's audio driver name) and a latency:
// the period the mixer fills at a time (SDL's sample count) and, for PulseAudio (and PipeWire's
// PulseAudio service), the server-side buffer (0: the driver's own, from the period). The
// server-side buffer reaches the server through the environment, which prepare_environment()
// sets up at the start: opening the device never changes it.
struct device_plan {
    int period_frames = 512;
    int server_buffer_ms = 0;
};
device_plan plan_device(const std::string& driver, int latency_ms);
// audio_latency_ms of the installation settings, or the default when it is missing; a value
// that is not a whole number is logged and the default used, and one out of range is brought
// within 10..500.
int configured_latency_ms();

// The first thing main does, before any thread starts: makes the sound server keep the buffer
// that configured_latency_ms() asks for (PULSE_LATENCY_MSEC, read by PulseAudio's client as the
// output connects) unless the player's environment names one of its own, which is kept. Programs
// the game starts do not inherit the value set here. Without it, PulseAudio keeps its own buffer.
void prepare_environment();

// Opens the default audio output (SDL2) as plan_device() plans it for the sound server SDL
// chose and configured_latency_ms(). Returns true when a device plays; false when none could
// be opened: that is logged, and the engine runs on a silent clock instead.
bool open_device();
// The same with a plan of the caller's own (benchmarks compare plans on one sound server); its
// server_buffer_ms is the one prepare_environment() handed on, if any.
bool open_device(const device_plan& plan);
// Back to offline mode (closes the device or the silent clock).
void close_device();
output_mode mode();

// Offline mixing: mixes frames of stereo float output (interleaved) and advances every stream.
// Only in offline mode (throws error 8 otherwise).
void render(float* out, int frames);
std::vector<float> render(int frames);

// The master stream volume, 0..10000, scaling every stream.
void set_master_volume(int volume);
int master_volume();

// Stops every stream (test fixtures use it between tests).
void stop_all();

// Files whose decoded length exceeds this many frames stream from the decoder thread instead
// of being decoded whole. Default 30 s at 44100 Hz.
void set_stream_threshold_frames(uint64_t frames);
uint64_t stream_threshold_frames();

// A count that grows whenever a stream may have stopped playing (it played to its end, or it
// was stopped, paused, or freed while playing). While it stays the same, every stream that was
// playing still plays: a caller that watches many streams need not ask each of them again.
uint64_t stop_count();

// How many more streams can be made (4,096 in all). A freed stream counts at once: its place
// comes back when the mixer has let go of it, and a stream made before that waits for it (a
// period, or as long as a busy machine keeps the mixer from running; a mixer that has run for
// none of a whole second fails it with error 1) instead of failing at once.
int streams_left();

// Counters for tests and benchmarks.
struct stats {
    uint64_t decodes = 0;           // whole-file decodes done
    uint64_t shared_hits = 0;       // streams that reused an already decoded file
    uint64_t live_streams = 0;
    uint64_t streamed_sources = 0;  // sources fed by the decoder thread (live)
    uint64_t network_threads = 0;   // threads of web and media-file streams still running
};
stats get_stats();

}  // namespace audio
