/*
 * Makes test signals as float samples and turns them into sound file images in memory. Each
 * generator fills a wave, which encode hands to libsndfile through callbacks over a growing byte
 * buffer, so encoding itself touches no file on disk. The file helpers then store or load such
 * byte images, encrypted first if wanted. parse_wave picks a generator from a text description and
 * checks length and rate beforehand, which the generators leave to their caller. Random signals
 * seed their own engine on each call, so nothing is shared between calls.
 */
#include "audio/sound_writer.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include "audio/cipher.h"

namespace audio::writer {

// The phase comes straight from the frame index, so no rounding error builds up over a long tone.
// Each channel gets the same value: in stereo, frame 3 fills samples 6 and 7.
wave tone(double hz, double seconds, int rate, double amplitude, int channels) {
    wave s;
    s.rate = rate;
    s.channels = channels;
    const size_t n = size_t(std::llround(seconds * rate));
    s.samples.resize(n * size_t(channels));
    for (size_t i = 0; i < n; ++i) {
        const float v = float(amplitude * std::sin(2.0 * M_PI * hz * double(i) / rate));
        for (int c = 0; c < channels; ++c) s.samples[i * size_t(channels) + size_t(c)] = v;
    }
    return s;
}

wave noise(double seconds, int rate, double amplitude, uint32_t seed) {
    wave s;
    s.rate = rate;
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    s.samples.resize(size_t(std::llround(seconds * rate)));
    for (auto& x : s.samples) x = float(amplitude) * d(gen);
    return s;
}

// Each syllable draws length, base pitch, glide and gap from one engine, in that order. Reordering
// the draws changes the signal that a given seed produces.
wave chirps(double seconds, int rate, double amplitude, uint32_t seed) {
    wave s;
    s.rate = rate;
    const size_t n = size_t(std::llround(seconds * rate));
    s.samples.assign(n, 0.0f);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> f0(110.0, 220.0), len(0.08, 0.25), gap(0.02, 0.08), glide(-0.4, 0.4);
    size_t i = 0;
    while (i < n) {
        const size_t syl = size_t(len(gen) * rate);
        const double base = f0(gen), g = glide(gen);
        double phase = 0;
        for (size_t k = 0; k < syl && i + k < n; ++k) {
            const double t = double(k) / double(syl);
            const double f = base * (1.0 + g * t);
            // Phase is summed sample by sample because the pitch moves: with base 200 and g -0.4
            // it falls from 200 towards 120 Hz. Multiplying the momentary pitch by the elapsed
            // time would give a wrong glide.
            phase += 2.0 * M_PI * f / rate;
            const double env = std::sin(M_PI * t);
            // A few harmonics with falling weights, like a voiced sound.
            const double v = std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase) +
                             0.12 * std::sin(5 * phase);
            // 1.87 is the sum of the weights (1 + 0.5 + 0.25 + 0.12), so the sample stays within
            // the amplitude.
            s.samples[i + k] = float(amplitude * env * v / 1.87);
        }
        // The gap needs no writing, as the samples began as zeros. A syllable cut short by the end
        // still advances by its full length, which ends the loop.
        i += syl + size_t(gap(gen) * rate);
    }
    return s;
}

wave sweep(double from_hz, double to_hz, double seconds, int rate, double amplitude) {
    wave s;
    s.rate = rate;
    const size_t n = size_t(std::llround(seconds * rate));
    s.samples.resize(n);
    // Exponential glide: equal musical steps per unit of time.
    const double ratio = from_hz > 0 && to_hz > 0 ? to_hz / from_hz : 1.0;
    // The fade lasts 5 ms (220 samples at 44100) but at most a quarter of a short signal. The
    // minimum of 1 keeps the divisions below from dividing by zero.
    const size_t fade = std::max<size_t>(1, std::min(n / 4, size_t(rate / 200)));
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        const double t = n > 1 ? double(i) / double(n - 1) : 0.0;
        // From 100 to 400 Hz the ratio is 4, so halfway the pitch is 100 * 4^0.5 = 200 Hz.
        const double f = from_hz * std::pow(ratio, t);
        phase += 2.0 * M_PI * f / rate;
        double env = 1.0;
        if (i < fade) env = double(i) / double(fade);
        // The last sample has n - i - 1 = 0 and so ends at exactly zero.
        if (n - i <= fade) env = std::min(env, double(n - i - 1) / double(fade));
        s.samples[i] = float(amplitude * env * std::sin(phase));
    }
    return s;
}

wave burst(double brightness_hz, double seconds, int rate, double amplitude, uint32_t seed) {
    wave s;
    s.rate = rate;
    const size_t n = size_t(std::llround(seconds * rate));
    s.samples.resize(n);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    // A one-pole low-pass: the lower the brightness, the duller the burst.
    const double cut = std::clamp(brightness_hz, 20.0, rate / 2.0);
    // Share of the way the filter moves towards each new random value: about 0.25 for 2000 Hz at
    // 44100.
    const double a = 1.0 - std::exp(-2.0 * M_PI * cut / rate);
    // Dies away to about 1/1000 by the end.
    const double decay = n > 0 ? std::log(1000.0) / double(n) : 0.0;
    double y = 0;
    // Starts above zero so that the division below holds even if each raw value is zero.
    double peak = 1e-9;
    std::vector<double> raw(n);
    for (size_t i = 0; i < n; ++i) {
        y += a * (d(gen) - y);
        raw[i] = y * std::exp(-decay * double(i));
        peak = std::max(peak, std::fabs(raw[i]));
    }
    // A second pass, since the peak is known only now. Filtering lowers the level by an amount
    // that depends on brightness; scaling by the peak evens that out.
    for (size_t i = 0; i < n; ++i) s.samples[i] = float(amplitude * raw[i] / peak);
    return s;
}

wave silence(double seconds, int rate, int channels) {
    wave s;
    s.rate = rate;
    s.channels = channels;
    s.samples.assign(size_t(std::llround(seconds * rate)) * size_t(channels), 0.0f);
    return s;
}

wave concat(const wave& a, const wave& b) {
    // Samples carry no format of their own, so joining unlike waves would play the second part at
    // the wrong speed or with its channels mixed up.
    if (a.rate != b.rate || a.channels != b.channels) throw std::runtime_error("signals differ in format");
    wave s = a;
    s.samples.insert(s.samples.end(), b.samples.begin(), b.samples.end());
    return s;
}

namespace {

// The file that libsndfile sees: its bytes and the current position, which may lie beyond the end
// after a seek.
struct mem_out {
    std::vector<uint8_t> bytes;
    sf_count_t pos = 0;
};

sf_count_t w_len(void* u) { return sf_count_t(static_cast<mem_out*>(u)->bytes.size()); }
sf_count_t w_seek(sf_count_t off, int whence, void* u) {
    auto* m = static_cast<mem_out*>(u);
    sf_count_t p = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->pos + off : sf_count_t(m->bytes.size()) + off;
    if (p < 0) p = 0;
    m->pos = p;
    return p;
}
sf_count_t w_read(void* dst, sf_count_t n, void* u) {
    auto* m = static_cast<mem_out*>(u);
    const sf_count_t size = sf_count_t(m->bytes.size());
    // Beyond the end, size - pos is negative; the maximum turns that into a read of 0 bytes.
    const sf_count_t k = std::max<sf_count_t>(0, std::min(n, size - m->pos));
    if (k > 0) std::memcpy(dst, m->bytes.data() + m->pos, size_t(k));
    m->pos += k;
    return k;
}
sf_count_t w_write(const void* src, sf_count_t n, void* u) {
    auto* m = static_cast<mem_out*>(u);
    // Grows only when the write passes the end, so going back to rewrite a header keeps what
    // follows it. A gap left by a seek is filled with zeros.
    if (size_t(m->pos + n) > m->bytes.size()) m->bytes.resize(size_t(m->pos + n));
    std::memcpy(m->bytes.data() + m->pos, src, size_t(n));
    m->pos += n;
    return n;
}
sf_count_t w_tell(void* u) { return static_cast<mem_out*>(u)->pos; }

}  // namespace

std::vector<uint8_t> encode(const wave& s, format f) {
    SF_VIRTUAL_IO vio = {w_len, w_seek, w_read, w_write, w_tell};
    mem_out out;
    SF_INFO info{};
    info.samplerate = s.rate;
    info.channels = s.channels;
    switch (f) {
        case format::ogg_vorbis: info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS; break;
        case format::wav_float: info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT; break;
        case format::wav_pcm16: info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16; break;
        case format::mp3: info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III; break;
    }
    SNDFILE* sf = sf_open_virtual(&vio, SFM_WRITE, &info, &out);
    // With no handle to ask, the null argument fetches the error of the failed open.
    if (!sf) throw std::runtime_error(std::string("cannot encode sound: ") + sf_strerror(nullptr));
    if (f == format::ogg_vorbis) {
        double q = 0.6;
        // Encoder settings must come before the first samples are written.
        sf_command(sf, SFC_SET_VBR_ENCODING_QUALITY, &q, sizeof(q));
    }
    if (f == format::mp3) {
        // A constant 128 kbit/s, as web radio streams send.
        int mode = SF_BITRATE_MODE_CONSTANT;
        sf_command(sf, SFC_SET_BITRATE_MODE, &mode, sizeof(mode));
        double level = 0.8;
        sf_command(sf, SFC_SET_COMPRESSION_LEVEL, &level, sizeof(level));
    }
    const sf_count_t frames = sf_count_t(s.frames());
    // Counts frames, not samples: one second of stereo at 44100 returns 44100.
    const sf_count_t done = frames > 0 ? sf_writef_float(sf, s.samples.data(), frames) : 0;
    // Closing writes out what the encoder still holds, so the bytes are complete only afterwards.
    // It also comes before the throw, so a short write does not leak the handle.
    sf_close(sf);
    if (done != frames) throw std::runtime_error("cannot encode sound: short write");
    return out.bytes;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot create " + path);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot open " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void write_encrypted(const std::string& path, const std::vector<uint8_t>& plain, const std::string& key) {
    write_file(path, cipher::encrypt_ecb(plain, key));
}

wave parse_wave(const std::string& description, int rate) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        // Empty fields are kept: "tone::5" gives "tone", "" and "5", and the empty one then fails
        // as a number.
        const size_t c = description.find(':', start);
        parts.push_back(description.substr(start, c == std::string::npos ? std::string::npos : c - start));
        if (c == std::string::npos) break;
        start = c + 1;
    }
    const bool is_sweep = !parts.empty() && parts[0] == "sweep";
    if (is_sweep ? parts.size() != 4 : (parts.size() < 2 || parts.size() > 3))
        throw std::invalid_argument("expected kind:seconds[:value] or sweep:seconds:from:to: " + description);
    double seconds = 0;
    double extra = 0;
    double to = 0;
    try {
        seconds = std::stod(parts[1]);
        if (parts.size() >= 3) extra = std::stod(parts[2]);
        if (parts.size() == 4) to = std::stod(parts[3]);
    } catch (const std::exception&) {
        throw std::invalid_argument("not a number in " + description);
    }
    // Written as a negated range so that NaN, which stod accepts, is refused too.
    if (!(seconds >= 0 && seconds <= 3600)) throw std::invalid_argument("seconds out of range in " + description);
    if (rate < 1000 || rate > 384000) throw std::invalid_argument("sample rate out of range");
    const std::string& kind = parts[0];
    // The field count decides, not the value: "tone:1" plays 440 Hz, while "tone:1:0" keeps its 0.
    if (kind == "tone") return tone(parts.size() == 3 ? extra : 440.0, seconds, rate);
    // Without a value the seed is 0, not the default of 1 that a direct call gets.
    if (kind == "noise") return noise(seconds, rate, 0.5, uint32_t(extra));
    if (kind == "chirps") return chirps(seconds, rate, 0.5, uint32_t(extra));
    if (kind == "silence") return silence(seconds, rate);
    if (kind == "burst") return burst(parts.size() == 3 ? extra : 2000.0, seconds, rate);
    if (kind == "sweep") {
        // Both ends must lie above zero, as the glide works by ratio, and below half the rate:
        // under 22050 Hz at 44100.
        if (!(extra > 0 && extra < rate / 2.0 && to > 0 && to < rate / 2.0))
            throw std::invalid_argument("sweep frequencies out of range in " + description);
        return sweep(extra, to, seconds, rate);
    }
    throw std::invalid_argument("unknown kind " + kind + " (tone, noise, chirps, burst, sweep, silence)");
}

}  // namespace audio::writer
