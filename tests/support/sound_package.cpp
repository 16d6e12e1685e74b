/*
 * Writes generated waves out as sound files, plain or encrypted, and measures rendered audio. The
 * measuring functions read interleaved stereo, where frame i of channel ch (0 or 1) sits at 2 * i
 * + ch. Their ranges count frames, include from and exclude to, and must lie within the buffer,
 * since nothing checks them.
 */
#include "support/sound_package.h"

#include <cmath>

namespace test_support {

std::shared_ptr<const std::vector<uint8_t>> wav_bytes(const wave& s) {
    return std::make_shared<const std::vector<uint8_t>>(audio::writer::encode(s, audio::writer::format::wav_float));
}

std::string write_sound(const std::filesystem::path& path, const wave& s, audio::writer::format f) {
    std::filesystem::create_directories(path.parent_path());
    audio::writer::write_file(path.string(), audio::writer::encode(s, f));
    return path.string();
}

std::string write_encrypted_sound(const std::filesystem::path& root, const std::string& name, const wave& s,
                                  const std::string& key) {
    std::string rel = name;
    const auto dot = rel.rfind(".ogg");
    // The file is stored under the changed extension: "a/b.ogg" becomes "a/b.bin", while a name
    // without ".ogg" is kept.
    if (dot != std::string::npos) rel.replace(dot, 4, ".bin");
    const auto path = root / rel;
    std::filesystem::create_directories(path.parent_path());
    audio::writer::write_encrypted(path.string(), audio::writer::encode(s), key);
    return path.string();
}

double rms(const std::vector<float>& stereo, int ch, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(stereo[2 * i + size_t(ch)]) * stereo[2 * i + size_t(ch)];
    // An empty range gives 0 instead of a division by zero.
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

double peak(const std::vector<float>& stereo, int ch, size_t from, size_t to) {
    double p = 0;
    for (size_t i = from; i < to; ++i) p = std::max(p, double(std::fabs(stereo[2 * i + size_t(ch)])));
    return p;
}

double zero_crossing_hz(const std::vector<float>& stereo, int ch, size_t from, size_t to, int rate) {
    double first = -1, last = -1;
    int count = 0;
    for (size_t i = from + 1; i < to; ++i) {
        const double a = stereo[2 * (i - 1) + size_t(ch)], b = stereo[2 * i + size_t(ch)];
        if (a < 0 && b >= 0) {
            // Interpolates between the two samples: -0.25 at frame 100 and 0.75 at 101 cross at
            // 100.25.
            const double t = double(i - 1) + (-a) / (b - a);
            if (first < 0) first = t;
            else ++count;
            last = t;
        }
    }
    // The first crossing only starts the measurement, so count is whole periods: 10 periods over
    // 480 frames at 48000 Hz give 1000 Hz.
    if (count == 0) return 0;
    return count / ((last - first) / rate);
}

long first_above(const std::vector<float>& stereo, int ch, float threshold) {
    for (size_t i = 0; i * 2 < stereo.size(); ++i)
        if (std::fabs(stereo[2 * i + size_t(ch)]) > threshold) return long(i);
    return -1;
}

}  // namespace test_support
