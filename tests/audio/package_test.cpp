// Sound packages: the generator's files decrypt, decode and list what they hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "audio/cipher.h"
#include "audio/engine.h"
#include "audio/sound_writer.h"
#include "sound_pool/package_writer.h"
#include "state/sd.h"
#include "support/sound_package.h"
#include "support/temp_dir.h"

using namespace test_support;
namespace w = audio::writer;
namespace fs = std::filesystem;

namespace {

// Decrypts the list file, parses its text as a record and returns the strings under "sound_list"
// in stored order. Text that doesn't parse, or a record without that key, gives an empty vector,
// so the caller's comparison fails. A value of another type makes std::get throw, which fails the
// test too.
std::vector<std::string> listed_names(const fs::path& list, const std::string& key) {
    const auto plain = audio::cipher::decrypt_ecb(w::read_file(list.string()), key);
    auto rec = sd::read_record(std::string(plain.begin(), plain.end()));
    std::vector<std::string> names;
    if (!rec) return names;
    const value::Value* v = rec->find(value::Value("sound_list"));
    if (!v) return names;
    for (const auto& item : std::get<value::List>(v->data).items) names.push_back(std::get<std::string>(item.data));
    return names;
}

// Decrypts the file in memory and lets the engine open the result, so a wrong key or a damaged
// file shows up here. The length counts bytes of 16-bit samples: dividing by 2 and then by the
// channel count gives frames, so 17640 bytes of mono are 8820 frames.
uint64_t decoded_frames(const fs::path& bin, const std::string& key) {
    auto plain = audio::cipher::decrypt_ecb(w::read_file(bin.string()), key);
    auto s = audio::stream::from_memory(std::make_shared<const std::vector<uint8_t>>(std::move(plain)));
    return s.get_length() / 2 / uint64_t(s.channels());
}

TEST(Package, WritesEncryptedSoundsAndTheirList) {
    TempDir dir;
    // The three names separate their folders differently: one backslash, a slash and a doubled
    // backslash. Each must end up as a .bin file in the right folder.
    sound_pool::package_writer::write_package(dir.str(),
                                              {{"sounds\\step.ogg", w::tone(440, 0.2)},
                                               {"sounds/talk/a.ogg", w::chirps(0.5, 22050)},
                                               {"sounds\\\\wind.ogg", w::noise(0.3, 48000)}},
                                              test_sound_key);
    // The one list covers the subfolder as well, and holds bare file names with their .ogg ending,
    // in the order given.
    EXPECT_EQ(listed_names(dir / "sounds/sound_list.dat", test_sound_key),
              (std::vector<std::string>{"step.ogg", "a.ogg", "wind.ogg"}));
    // The block cipher works in units of 16 bytes, so an encrypted file is a whole number of them.
    for (auto p : {"sounds/step.bin", "sounds/talk/a.bin", "sounds/wind.bin"})
        EXPECT_EQ(fs::file_size(dir / p) % 16, 0u) << p;
    // Frames are counted at each sound's own rate: 0.2 s at 44100, then 0.5 s at 22050 and 0.3 s
    // at 48000.
    EXPECT_EQ(decoded_frames(dir / "sounds/step.bin", test_sound_key), 8820u);
    EXPECT_EQ(decoded_frames(dir / "sounds/talk/a.bin", test_sound_key), 11025u);
    EXPECT_EQ(decoded_frames(dir / "sounds/wind.bin", test_sound_key), 14400u);
}

TEST(Package, WaveDescriptionsAreCheckedAndMeasurable) {
    auto t = w::parse_wave("tone:0.5:1000", 44100);
    EXPECT_EQ(t.frames(), 22050u);
    auto s = audio::stream::from_memory(wav_bytes(t));
    s.play();
    auto out = audio::render(22050);
    EXPECT_NEAR(zero_crossing_hz(out, 0, 10, 22050), 1000.0, 1.0);
    EXPECT_EQ(w::parse_wave("noise:1:5", 8000).frames(), 8000u);
    // With no rate given 44100 applies: 0.25 s is 11025 frames.
    EXPECT_EQ(w::parse_wave("silence:0.25").frames(), 11025u);
    // Chirps are voiced: mostly below 1 kHz, with gaps between syllables.
    auto c = w::chirps(2.0);
    size_t quiet = 0;
    // A voiced wave passes through zero too, but few samples land this close to it, so a twentieth
    // of them needs real gaps.
    for (float x : c.samples) quiet += std::fabs(x) < 1e-6f;
    EXPECT_GT(quiet, c.samples.size() / 20);
    // Missing, malformed, unknown, surplus and out-of-range fields must each throw; 30000 Hz, for
    // one, is above half the 44100 rate.
    for (const char* bad : {"tone", "tone:x", "hum:1", "tone:1:2:3", "tone:-1", "noise:99999", "sweep:1:200",
                            "sweep:1:200:0", "sweep:1:30000:200", "burst:1:2:3"})
        EXPECT_THROW(w::parse_wave(bad), std::invalid_argument) << bad;
}

// The kinds a trial package tells apart: a sweep glides from one pitch to the other, a burst is
// loudest at its start and dies away.
TEST(Package, SweepsGlideAndBurstsDieAway) {
    const auto s = w::parse_wave("sweep:1:200:800", 8000);
    ASSERT_EQ(s.frames(), 8000u);
    // Counts sign changes between neighbours within [from, to); zero counts as positive. In 800
    // frames (0.1 s) a steady 200 Hz gives about 40 and 800 Hz about 160, so a factor of two
    // leaves room for the pitch moving inside the window.
    auto crossings = [&](size_t from, size_t to) {
        int n = 0;
        for (size_t i = from + 1; i < to; ++i) n += (s.samples[i - 1] < 0) != (s.samples[i] < 0);
        return n;
    };
    // About 2 × the mean frequency per second: the last tenth is far higher than the first.
    EXPECT_GT(crossings(7200, 8000), 2 * crossings(0, 800));
    // The reverse glide rules out a sweep that rises whatever its arguments. Both loops compare
    // 799 pairs, so the counts can be set side by side.
    const auto down = w::parse_wave("sweep:1:800:200", 8000);
    int early = 0, late = 0;
    for (size_t i = 1; i < 800; ++i) early += (down.samples[i - 1] < 0) != (down.samples[i] < 0);
    for (size_t i = 7201; i < 8000; ++i) late += (down.samples[i - 1] < 0) != (down.samples[i] < 0);
    EXPECT_GT(early, 2 * late);

    const auto b = w::parse_wave("burst:0.5:1500", 8000);
    ASSERT_EQ(b.frames(), 4000u);
    // Both sums cover 1000 samples, a quarter of the burst, so they compare like averages.
    double first = 0, last = 0;
    for (size_t i = 0; i < 1000; ++i) first += std::fabs(b.samples[i]);
    for (size_t i = 3000; i < 4000; ++i) last += std::fabs(b.samples[i]);
    EXPECT_GT(first, 20 * last);
    // A duller burst changes sign less often than a bright one.
    const auto dull = w::burst(150, 0.5, 8000), bright = w::burst(3000, 0.5, 8000);
    auto sign_changes = [](const w::wave& x) {
        int n = 0;
        for (size_t i = 1; i < x.samples.size(); ++i) n += (x.samples[i - 1] < 0) != (x.samples[i] < 0);
        return n;
    };
    // Both bursts have the same length and rate, so raw counts compare directly.
    EXPECT_LT(2 * sign_changes(dull), sign_changes(bright));
}

TEST(Package, TheToolWritesAPackage) {
    const fs::path tool = fs::path(HARROWMERE_BINARY_DIR) / "make_sound_package";
    if (!fs::exists(tool)) GTEST_SKIP() << "tool not built";
    TempDir dir;
    // The single quotes keep the shell from treating the backslash as an escape.
    const std::string cmd = "'" + tool.string() + "' --out '" + dir.str() + "' --key " + test_sound_key +
                            " 'sounds\\beep.ogg=tone:0.1:880' sounds/hiss.ogg=noise:0.05 > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(listed_names(dir / "sounds/sound_list.dat", test_sound_key),
              (std::vector<std::string>{"beep.ogg", "hiss.ogg"}));
    EXPECT_EQ(decoded_frames(dir / "sounds/beep.bin", test_sound_key), 4410u);
    // A key of the wrong length is refused.
    const std::string bad = "'" + tool.string() + "' --out '" + dir.str() + "' --key short sounds/x.ogg=tone:1 2>/dev/null";
    EXPECT_NE(std::system(bad.c_str()), 0);
}

}  // namespace
