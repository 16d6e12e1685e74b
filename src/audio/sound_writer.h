// Makes small sound files: test signals encoded with libsndfile, plain or encrypted with the sound
// key. Used by the make_sound_package tool, the benchmarks and the tests; whole packages (with
// their list of sounds) are written by sound_pool/package_writer.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace audio::writer {

// Mono or interleaved stereo samples in -1..1.
struct wave {
    int rate = 44100;
    int channels = 1;
    std::vector<float> samples;
    uint64_t frames() const { return channels > 0 ? samples.size() / size_t(channels) : 0; }
};

wave tone(double hz, double seconds, int rate = 44100, double amplitude = 0.5, int channels = 1);
// White noise from a fixed seed.
wave noise(double seconds, int rate = 44100, double amplitude = 0.5, uint32_t seed = 1);
// Syllable-like chirps: gliding harmonic tones with a pitch contour and short gaps.
wave chirps(double seconds, int rate = 44100, double amplitude = 0.5, uint32_t seed = 1);
// A tone gliding from from_hz to to_hz, faded in and out so that it starts and ends without a click.
wave sweep(double from_hz, double to_hz, double seconds, int rate = 44100, double amplitude = 0.5);
// A short noise burst: noise smoothed below about brightness_hz, loud at once and dying away
// (a step, a bump, a landing).
wave burst(double brightness_hz, double seconds, int rate = 44100, double amplitude = 0.5, uint32_t seed = 1);
// Silence.
wave silence(double seconds, int rate = 44100, int channels = 1);
// a followed by b (same rate and channels).
wave concat(const wave& a, const wave& b);

enum class format { ogg_vorbis, wav_float, wav_pcm16, mp3 };

// Encodes the wave into a file image. Throws std::runtime_error on failure.
std::vector<uint8_t> encode(const wave& s, format f = format::ogg_vorbis);

void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::string& path);

// Encrypts a file image with the sound key (AES-128 ECB, zero-filled to whole blocks) and
// writes it as a ".bin" file.
void write_encrypted(const std::string& path, const std::vector<uint8_t>& plain, const std::string& key);

// Parses a wave description "kind:seconds[:value]" with kind tone (value: Hz, default 440),
// noise (value: seed), chirps (value: seed), burst (value: brightness in Hz, default 2000) or
// silence, or "sweep:seconds:from:to" (Hz), at the given rate. Throws std::invalid_argument.
wave parse_wave(const std::string& description, int rate = 44100);

}  // namespace audio::writer
