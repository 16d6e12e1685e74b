// Test sounds and measurements: encoded test signals, encrypted sound files, and level and
// pitch measurements of rendered output.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/sound_writer.h"

namespace test_support {

using audio::writer::wave;

// A test sound key (tests only; the game reads its key from the installation settings).
inline const std::string test_sound_key = "0123456789abcdef";

// The wave as the bytes of a float WAV file (lossless, for exact comparisons).
std::shared_ptr<const std::vector<uint8_t>> wav_bytes(const wave& s);
// Writes the wave as a file (Ogg Vorbis unless told otherwise); returns the path.
std::string write_sound(const std::filesystem::path& path, const wave& s,
                        audio::writer::format f = audio::writer::format::ogg_vorbis);
// Writes the wave as Ogg Vorbis encrypted with key into root/name with ".ogg" turned into
// ".bin" (name is a game sound name like "sounds/a.ogg"); returns the .bin path.
std::string write_encrypted_sound(const std::filesystem::path& root, const std::string& name, const wave& s,
                                  const std::string& key = test_sound_key);

// Measurements on interleaved stereo output. ch 0 left, 1 right; [from, to) in frames.
double rms(const std::vector<float>& stereo, int ch, size_t from, size_t to);
double peak(const std::vector<float>& stereo, int ch, size_t from, size_t to);
inline double to_db(double ratio) { return 20.0 * std::log10(ratio); }
inline double rms_db(const std::vector<float>& stereo, int ch, size_t from, size_t to) {
    return to_db(rms(stereo, ch, from, to));
}
// Frequency from the rising zero crossings (with linear interpolation between samples).
double zero_crossing_hz(const std::vector<float>& stereo, int ch, size_t from, size_t to, int rate = 44100);
// The index of the first frame whose absolute value exceeds threshold, or -1.
long first_above(const std::vector<float>& stereo, int ch, float threshold);

}  // namespace test_support
