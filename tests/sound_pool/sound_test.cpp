// One sound: its remembered values, its stream and what is heard.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "sound_pool/sound.h"
#include "support/sound_package.h"
#include "support/temp_dir.h"

using namespace test_support;
namespace w = audio::writer;
namespace fs = std::filesystem;

namespace {

// The fixture changes state of the whole process: the working folder, the package key and the
// cache variable. Tests name their files relative to root/game, so they depend on SetUp having
// moved there.
class Sound : public ::testing::Test {
protected:
    TempDir root;
    ScopedEnv cache{"XDG_CACHE_HOME", (root / "cache").string()};
    // Taken while the fixture is constructed, before SetUp moves to the game folder.
    fs::path old_cwd = fs::current_path();

    void SetUp() override {
        fs::create_directories(root / "game" / "sounds");
        fs::current_path(root / "game");
        sound_pool::key = test_sound_key;
        // Streams left by an earlier test are stopped, and one block is rendered so that their
        // remains do not fall into this test's first samples.
        audio::stop_all();
        audio::render(512);
    }
    void TearDown() override {
        // Leaves the temporary folder before root is destroyed; otherwise the process would stand
        // in a folder that is being removed.
        fs::current_path(old_cwd);
        sound_pool::key.reset();
    }
    std::string plain(const std::string& name, const wave& s) {
        return write_sound(root / "game" / name, s);
    }
};

TEST_F(Sound, ANewSoundHasItsStartingValues) {
    sound_pool::sound s;
    EXPECT_EQ(s.volume(), 0);
    EXPECT_EQ(s.pan(), 0);
    EXPECT_EQ(s.pitch(), 0);
    EXPECT_EQ(s.freq, 34100);
    EXPECT_TRUE(s.three_d);
    EXPECT_FALSE(s.muted);
    EXPECT_FALSE(s.handle);
    EXPECT_FALSE(s.has_stream());
    // Without a stream, playing and adding an effect both throw; neither is silently ignored.
    EXPECT_THROW(s.play(), audio::error);
    try {
        s.add_reverb();
        FAIL();
    } catch (const audio::error& e) {
        EXPECT_EQ(e.code(), 5);
    }
}

TEST_F(Sound, LoadReadsTheFilesRateAndPitchFollowsIt) {
    plain("sounds/t48.ogg", w::tone(440, 1.0, 48000));
    sound_pool::sound s;
    s.load("sounds\\t48.ogg");
    EXPECT_EQ(s.name, "sounds\\t48.ogg");
    EXPECT_FALSE(s.three_d);
    // The file's rate replaces the starting 34100. Pitch is a percentage of it: 48000 * 50 / 100
    // gives the 24000 below, and the 440 Hz tone is heard at 220 Hz.
    EXPECT_EQ(s.freq, 48000);
    s.pitch(50);
    EXPECT_EQ(s.handle.get_frequency(), 24000.0f);
    s.play();
    auto out = audio::render(22050);
    EXPECT_NEAR(zero_crossing_hz(out, 0, 500, 22050), 220.0, 1.5);
    s.pitch(0);  // 0 Hz: the stream's own rate
    EXPECT_EQ(s.handle.get_frequency(), 48000.0f);
    // The frames around the change of rate are thrown away, so that the next measurement hears the
    // new rate alone.
    audio::render(512);
    out = audio::render(11025);
    EXPECT_NEAR(zero_crossing_hz(out, 0, 100, 11025), 440.0, 2.0);
}

TEST_F(Sound, SettersSendOnlyChangedValues) {
    plain("sounds/a.ogg", w::tone(440, 0.5));
    sound_pool::sound s;
    s.load("sounds/a.ogg");
    // Volume is in decibels and the stream takes a linear gain, 10^(dB/20): -20 gives 0.1, -100
    // gives 0.00001 and 6 gives 1.9953, so a gain above 1 is allowed.
    s.volume(-20);
    EXPECT_FLOAT_EQ(s.handle.get_volume(), 0.1f);
    // Behind the sound's back: a repeated value sends nothing.
    s.handle.set_volume(0.5f);
    // The setter compares with the value the sound remembers, not with the stream's, so the 0.5
    // set directly stays.
    s.volume(-20);
    EXPECT_FLOAT_EQ(s.handle.get_volume(), 0.5f);
    s.volume(-100);
    EXPECT_NEAR(s.handle.get_volume(), 0.00001f, 1e-9);
    s.volume(6);
    EXPECT_NEAR(s.handle.get_volume(), 1.9953f, 1e-3);
    // Pan runs from -100 to 100 and reaches the stream divided by 100.
    s.pan(-100);
    EXPECT_FLOAT_EQ(s.handle.get_pan(), -1.0f);
    s.pan(100);
    EXPECT_FLOAT_EQ(s.handle.get_pan(), 1.0f);
    EXPECT_EQ(s.pan(), 100);
}

TEST_F(Sound, VolumeIsHeardInDecibels) {
    plain("sounds/a.ogg", w::tone(440, 0.5));
    // Each call makes its own sound, which is gone on return and so is not in the next
    // measurement. Results are compared with the level at 0 dB, which cancels the loudness of the
    // tone itself.
    auto level = [](double dbv) {
        sound_pool::sound s;
        s.load("sounds/a.ogg");
        s.volume(dbv);
        s.play();
        auto out = audio::render(11025);
        return to_db(rms(out, 0, 1000, 11025));
    };
    const double ref = level(0);
    EXPECT_NEAR(level(-20) - ref, -20.0, 0.2);
    EXPECT_NEAR(level(-6) - ref, -6.0, 0.2);
}

TEST_F(Sound, AHugeVolumePlaysAtTheCeilingAndAnInfiniteOneIsSilent) {
    // Quiet enough that the ceiling keeps it below full scale, where the output's limiter
    // leaves it alone.
    plain("sounds/a.ogg", w::tone(440, 0.5, 44100, 0.2));
    auto level = [](double dbv) {
        sound_pool::sound s;
        s.load("sounds/a.ogg");
        s.volume(dbv);
        s.play();
        auto out = audio::render(11025);
        // An infinite or NaN gain must not reach the output as samples, since the level alone
        // might not show it.
        for (float x : out) EXPECT_TRUE(std::isfinite(x)) << dbv;
        return to_db(rms(out, 0, 1000, 11025));
    };
    const double ref = level(0);
    // All three values end at 12 dB, a gain of about 3.98. The tone's amplitude of 0.2 then
    // becomes about 0.8, still under full scale.
    for (double dbv : {200.0, 1e6, 12.0}) {
        EXPECT_NEAR(level(dbv) - ref, 12.0, 0.2) << dbv;
    }
    // Infinity is not held to the ceiling as 1e6 is: it is silent, and so is NaN.
    EXPECT_LT(level(std::numeric_limits<double>::infinity()), -120);
    EXPECT_LT(level(std::nan("")), -120);
}

TEST_F(Sound, ValuesGivenBeforeLoadReachTheStream) {
    plain("sounds/a.ogg", w::tone(440, 0.5));
    sound_pool::sound s;
    // With no stream yet, the setters just remember. The load then applies all three, with the
    // pitch worked out from the file's rate: 44100 * 200 / 100 = 88200.
    s.volume(-20);
    s.pan(-100);
    s.pitch(200);
    EXPECT_FALSE(s.handle);
    s.load("sounds/a.ogg");
    EXPECT_FLOAT_EQ(s.handle.get_volume(), 0.1f);
    EXPECT_FLOAT_EQ(s.handle.get_pan(), -1.0f);
    EXPECT_FLOAT_EQ(s.handle.get_frequency(), 88200.0f);
    s.play();
    // At double speed 8000 frames use up 16,000 of the tone's 22,050, so the sound is still
    // playing at the end of the window.
    auto out = audio::render(8000);
    EXPECT_EQ(peak(out, 1, 0, 8000), 0.0);
    EXPECT_NEAR(zero_crossing_hz(out, 0, 100, 8000), 880.0, 3.0);
    EXPECT_NEAR(peak(out, 0, 100, 8000), 0.05, 0.005);
    // A reload of the same sound keeps them: it never comes back at full gain.
    s.load("sounds/a.ogg");
    EXPECT_FLOAT_EQ(s.handle.get_volume(), 0.1f);
}

TEST_F(Sound, StopRewindsOnlyAPlayingSound) {
    plain("sounds/a.ogg", w::tone(440, 0.2));
    sound_pool::sound s;
    s.stop();  // nothing loaded: nothing happens
    s.load("sounds/a.ogg");
    s.play();
    audio::render(1000);
    s.stop();
    EXPECT_FALSE(s.handle.is_playing());
    EXPECT_EQ(s.handle.get_position(), 0u);
    s.play();
    audio::render(1000);
    // The position goes up by 2 for each frame rendered. Without the rewind in the earlier stop it
    // would be 4000 here.
    EXPECT_EQ(s.handle.get_position(), 2000u);
    s.handle.pause();
    s.stop();  // paused through its stream: left paused where it was
    EXPECT_EQ(s.handle.active(), audio::active::paused);
    EXPECT_EQ(s.handle.get_position(), 2000u);
    s.play();
    // The tone has 8,820 frames, so 10,000 pass its end wherever play began.
    audio::render(10000);  // to its end
    s.stop();
    // A sound that ended by itself is no longer playing, so stop leaves its position at the end.
    EXPECT_EQ(s.handle.get_position(), s.handle.get_length());
}

// Serves its first bytes, then holds the decoder until released: the stream runs dry.
class gated_reader : public audio::byte_reader {
public:
    // Shared by the reader and the test. The mutex guards both flags: holding tells the test that
    // the decoder is blocked, open lets the decoder go on.
    struct gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        bool holding = false;
    };
    gated_reader(std::vector<uint8_t> b, size_t free_bytes, std::shared_ptr<gate> g)
        : bytes_(std::move(b)), free_(free_bytes), gate_(std::move(g)) {}
    size_t read(void* dst, size_t size) override {
        // A read that would pass the free bytes waits as a whole, even if its first part is still
        // free. Once open is set, the wait returns at once for later reads too.
        if (pos_ + size > free_) {
            std::unique_lock<std::mutex> l(gate_->m);
            gate_->holding = true;
            gate_->cv.notify_all();
            gate_->cv.wait(l, [this] { return gate_->open; });
        }
        // A read is cut at the end of the data and gives 0 there. The subtraction cannot wrap,
        // because pos_ stays at or below the size here and in seek.
        const size_t k = std::min(size, bytes_.size() - pos_);
        std::memcpy(dst, bytes_.data() + pos_, k);
        pos_ += k;
        return k;
    }
    int64_t length() const override { return int64_t(bytes_.size()); }
    bool seek(int64_t offset) override {
        // The sign is checked before the cast, which would turn a negative offset into a huge one.
        // Seeking to the exact end is allowed.
        if (offset < 0 || size_t(offset) > bytes_.size()) return false;
        pos_ = size_t(offset);
        return true;
    }
    int64_t tell() const override { return int64_t(pos_); }

private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0, free_;
    std::shared_ptr<gate> gate_;
};

TEST_F(Sound, AStreamWaitingForItsDecoderStillPlaysAndStops) {
    auto g = std::make_shared<gated_reader::gate>();
    const auto bytes = w::encode(w::tone(440, 1.0), w::format::wav_pcm16);
    // The opener holds bytes and g by reference, so it must be taken away before they go out of
    // scope.
    audio::set_url_opener([&](const std::string&) -> std::unique_ptr<audio::byte_reader> {
        return std::make_unique<gated_reader>(bytes, 16384, g);
    });
    // Opens the gate in its destructor, so a failed assertion that leaves the test early does not
    // leave the decoder blocked. It is declared before the sound and thus destroyed after it: the
    // sound's stream is closed while the decoder is still held, and closing must not wait for it.
    struct release_gate {
        std::shared_ptr<gated_reader::gate> g;
        ~release_gate() {
            {
                std::lock_guard<std::mutex> l(g->m);
                g->open = true;
            }
            g->cv.notify_all();
            audio::set_url_opener(nullptr);
        }
    } release{g};
    sound_pool::sound s;
    s.handle = audio::stream::from_url("http://127.0.0.1/long.wav");
    {
        std::unique_lock<std::mutex> l(g->m);
        // Waits until the decoder has used its free 16,384 bytes. If it got there first, the flag
        // is already set and the wait ends at once.
        g->cv.wait(l, [&] { return g->holding; });
    }
    // The loop below renders at most 200 * 512 = 102,400 frames, more than the tone's 44,100, so
    // it ends even if the stream never stalls.
    s.play();
    // What was decoded runs out; nothing more can come.
    for (int i = 0; i < 200 && s.handle.active() != audio::active::stalled; ++i) audio::render(512);
    ASSERT_EQ(s.handle.active(), audio::active::stalled);
    EXPECT_GT(s.handle.get_position(), 0u);
    // Waiting for data is still playing: a stop stops it and rewinds it.
    EXPECT_TRUE(s.handle.is_playing());
    s.stop();
    EXPECT_EQ(s.handle.active(), audio::active::stopped);
    EXPECT_EQ(s.handle.get_position(), 0u);
}

TEST_F(Sound, PlayAfterPlayLoopedTurnsLoopingOff) {
    // The tone has 2,205 frames. Still playing after 8,000 shows the loop, and having ended within
    // 4,000 shows that the plain play turned it off.
    plain("sounds/a.ogg", w::tone(440, 0.05));
    sound_pool::sound s;
    s.load("sounds/a.ogg");
    s.play_looped();
    EXPECT_TRUE(s.handle.looping());
    audio::render(8000);
    EXPECT_TRUE(s.handle.is_playing());
    s.play();
    EXPECT_FALSE(s.handle.looping());
    audio::render(4000);
    EXPECT_FALSE(s.handle.is_playing());
    // Returns when the sound has ended, so no render call is needed before the position is at the
    // end.
    s.play_wait();
    EXPECT_FALSE(s.handle.is_playing());
    EXPECT_EQ(s.handle.get_position(), s.handle.get_length());
}

TEST_F(Sound, EachSetFilterAddsOneMoreBand) {
    plain("sounds/k.ogg", w::tone(1000, 0.5));
    // The band is centred on the tone's own 1000 Hz, so the tone gets its full -15 dB. Calls add
    // up instead of replacing each other: two bands give -30 dB.
    auto level = [](int bands) {
        sound_pool::sound s;
        s.load("sounds/k.ogg");
        for (int i = 0; i < bands; ++i) s.set_filter(1000);
        if (bands) {
            EXPECT_TRUE(s.effect.has_value());
            EXPECT_FLOAT_EQ(s.effect->eq_parameters().center, 1000.0f);
            EXPECT_FLOAT_EQ(s.effect->eq_parameters().bandwidth, 30.0f);
            EXPECT_FLOAT_EQ(s.effect->eq_parameters().gain, -15.0f);
        }
        s.play();
        auto out = audio::render(11025);
        // The first 4,000 frames are left out, so the filter's start does not count in the level.
        return to_db(rms(out, 0, 4000, 11025));
    };
    const double ref = level(0);
    EXPECT_NEAR(level(1) - ref, -15.0, 0.5);
    EXPECT_NEAR(level(2) - ref, -30.0, 1.0);
}

TEST_F(Sound, ReverbIsAddedWithTheGivenMixAndTime) {
    plain("sounds/burst.ogg", w::concat(w::noise(0.05), w::silence(1.0)));
    auto tail = [](bool reverb) {
        sound_pool::sound s;
        s.load("sounds/burst.ogg");
        if (reverb) s.add_reverb(-25, 500);
        s.play();
        auto out = audio::render(22050);
        // The burst ends at frame 2,205 and the window starts at 6,615, well inside the file's own
        // silence. What is heard there can come from the reverb alone.
        return rms(out, 0, 6615, 22050);  // 150 ms after the burst on
    };
    EXPECT_LT(tail(false), 1e-4);
    EXPECT_GT(tail(true), 2e-4);
}

// What a new sound is: no stream, no name, the values and settings it starts with.
void expect_new(const sound_pool::sound& s) {
    EXPECT_FALSE(s.handle);
    EXPECT_EQ(s.name, "");
    EXPECT_EQ(s.volume(), 0);
    EXPECT_EQ(s.pan(), 0);
    EXPECT_EQ(s.pitch(), 0);
    EXPECT_TRUE(s.three_d);
    EXPECT_FALSE(s.muted);
    EXPECT_FALSE(s.effect);
    EXPECT_EQ(s.freq, 34100);
    EXPECT_FALSE(s.has_stream());
}

// Loads the file and plays it with every value and setting away from a new sound's.
void play_dressed(sound_pool::sound& s, const std::string& file) {
    // Loading moves the name, the rate and three_d away from their starting values, and the calls
    // below do the same for the rest that expect_new checks.
    s.load(file);
    s.volume(-10);
    s.pan(30);
    s.pitch(120);
    s.muted = true;
    s.set_filter(500);
    s.play();
}

TEST_F(Sound, CloseReturnsTheSoundToItsNewState) {
    plain("sounds/a.ogg", w::tone(440, 0.2));
    sound_pool::sound s;
    s.close();  // nothing to close
    play_dressed(s, "sounds/a.ogg");
    s.close();
    expect_new(s);
    // The tone has 8,820 frames, so a stream that had survived the close would still be sounding
    // here.
    auto out = audio::render(2000);
    EXPECT_EQ(peak(out, 0, 0, 2000), 0.0);  // its stream is gone
}

// A renewed sound is a new one, stream and values alike, whether it had a stream or not; a load
// after it plays as a load of a new sound does.
TEST_F(Sound, RenewMakesTheSoundNewAndItLoadsAsANewOne) {
    // The path has 35 characters, too long for the inline storage of the usual std::string, so the
    // name lives in allocated memory and renewing has to deal with that as well.
    plain("sounds/a_rather_long_sound_name.ogg", w::tone(440, 0.2));
    sound_pool::sound s;
    s.renew();
    expect_new(s);
    s.volume(-10);  // values given without a stream go too
    s.pan(30);
    s.renew();
    expect_new(s);
    play_dressed(s, "sounds/a_rather_long_sound_name.ogg");
    const auto live = audio::get_stats().live_streams;
    s.renew();
    expect_new(s);
    // Exactly one stream fewer, counted before anything is rendered: renewing frees the stream
    // itself.
    EXPECT_EQ(audio::get_stats().live_streams, live - 1);
    auto out = audio::render(2000);
    EXPECT_EQ(peak(out, 0, 0, 2000), 0.0);  // its stream is gone
    // Loaded again, it plays at full volume in the middle, as a new sound would.
    sound_pool::sound fresh;
    s.load("sounds/a_rather_long_sound_name.ogg");
    fresh.load("sounds/a_rather_long_sound_name.ogg");
    EXPECT_EQ(s.name, fresh.name);
    EXPECT_EQ(s.freq, fresh.freq);
    EXPECT_EQ(s.handle.get_volume(), fresh.handle.get_volume());
    EXPECT_EQ(s.handle.get_pan(), fresh.handle.get_pan());
    EXPECT_EQ(s.handle.get_frequency(), fresh.handle.get_frequency());
    s.play();
    const auto heard = audio::render(4000);
    // Stopped before the other one plays, so that each render holds a single sound and the two can
    // be compared sample for sample.
    s.stop();
    fresh.play();
    const auto heard_fresh = audio::render(4000);
    EXPECT_EQ(heard, heard_fresh);
}

TEST_F(Sound, AFailedLoadKeepsTheStreamItHad) {
    plain("sounds/a.ogg", w::tone(440, 0.2));
    // Sixty-four bytes of value 1 are a file that exists but holds no audio, which gives code 41,
    // where a missing file gives code 2.
    w::write_file((root / "game" / "sounds" / "bad.ogg").string(), std::vector<uint8_t>(64, 1));
    sound_pool::sound s;
    s.load("sounds/a.ogg");
    const uint64_t len = s.handle.get_length();
    try {
        s.load("sounds/bad.ogg");
        FAIL();
    } catch (const audio::error& e) {
        EXPECT_EQ(e.code(), 41);
    }
    // The name changes even though the load failed, while the stream is still the earlier one.
    // After a failure the two do not belong together.
    EXPECT_EQ(s.name, "sounds/bad.ogg");
    EXPECT_EQ(s.handle.get_length(), len);
    try {
        s.load("sounds/none.ogg");
        FAIL();
    } catch (const audio::error& e) {
        EXPECT_EQ(e.code(), 2);
    }
    // With the second argument true, a missing sound is reported as file_not_found.
    EXPECT_THROW(s.load("sounds/none.ogg", true), sound_pool::file_not_found);
    EXPECT_EQ(s.handle.get_length(), len);
}

TEST_F(Sound, EncryptedNamesReadTheirBinFiles) {
    write_encrypted_sound(root / "game", "sounds/enc.ogg", w::tone(440, 0.3));
    EXPECT_FALSE(fs::exists(root / "game" / "sounds" / "enc.ogg"));
    sound_pool::sound s;
    s.load("sounds\\enc.ogg", true);
    EXPECT_EQ(s.name, "sounds\\enc.ogg");
    // 0.3 seconds are 13,230 frames, and the length counts 2 for each: 26,460.
    EXPECT_EQ(s.handle.get_length(), uint64_t(0.3 * 44100) * 2);
    s.play();
    auto out = audio::render(8000);
    EXPECT_NEAR(zero_crossing_hz(out, 0, 100, 8000), 440.0, 2.0);
}

// With HARROWMERE_SOUND_LOG set, each package sound opened adds its name to the trace, a missing
// or refused one "file not found: " and its name; a sound kept from before is traced again.
TEST_F(Sound, TheSoundTraceNamesEverySoundOpenedAndEveryMissingOne) {
    const fs::path log = root / "sounds.log";
    write_encrypted_sound(root / "game", "sounds/here.ogg", w::tone(440, 0.1));
    {
        // The variable is set for this block alone, and each load inside it must find it.
        ScopedEnv trace("HARROWMERE_SOUND_LOG", log.string());
        sound_pool::sound s;
        s.load("sounds\\here.ogg", true);
        s.load("sounds\\here.ogg", true);
        EXPECT_THROW(s.load("sounds\\gone.ogg", true), sound_pool::file_not_found);
        // A name that leads out of the package is refused like a missing one, and is traced as it
        // was given.
        EXPECT_THROW(s.load("../outside.ogg", true), sound_pool::file_not_found);
    }
    sound_pool::sound quiet;
    quiet.load("sounds\\here.ogg", true);  // the variable is gone: nothing more is written
    std::ifstream f(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"sounds\\here.ogg", "sounds\\here.ogg",
                                               "file not found: sounds\\gone.ogg",
                                               "file not found: ../outside.ogg"}));
}

// The second load of an encrypted sound starts from its kept decoded form: it has the file's own
// rate as the first had, and its pitch follows that rate.
TEST_F(Sound, AKeptSoundHasItsFilesRateAgain) {
    write_encrypted_sound(root / "game", "sounds/enc48.ogg", w::tone(440, 0.5, 48000));
    sound_pool::sound first;
    first.load("sounds\\enc48.ogg", true);
    EXPECT_EQ(first.freq, 48000);
    const auto before = audio::get_stats();
    sound_pool::sound again;
    // Given before the load, so the pitch has to use the rate kept with the decoded form: 48000 *
    // 50 / 100 = 24000. The starting 34100 would give 17050.
    again.pitch(50);
    again.load("sounds\\enc48.ogg", true);
    // The decode counter did not move, so the second load used the kept form.
    EXPECT_EQ(audio::get_stats().decodes, before.decodes);  // not opened again
    EXPECT_EQ(again.freq, first.freq);
    EXPECT_EQ(again.freq, double(first.handle.get_frequency()));
    EXPECT_EQ(again.handle.get_frequency(), 24000.0f);
    again.pitch(100);
    EXPECT_EQ(again.handle.get_frequency(), 48000.0f);
    again.play();
    const auto out = audio::render(11025);
    EXPECT_NEAR(zero_crossing_hz(out, 0, 100, 11025), 440.0, 2.0);
}

TEST_F(Sound, MasterVolumeOfTheOutput) {
    sound_pool::o.volume(0.7);
    // The output takes a fraction and the engine whole steps of 1/10000, so 0.7 becomes 7000.
    EXPECT_EQ(audio::master_volume(), 7000);
    EXPECT_DOUBLE_EQ(sound_pool::o.volume(), 0.7);
    sound_pool::o.volume(0.1 + 0.2);  // 3000.0000000000005
    EXPECT_EQ(audio::master_volume(), 3000);
    // This output is shared by the whole process, so the test ends with it at full volume.
    sound_pool::o.volume(1.0);
    EXPECT_EQ(audio::master_volume(), 10000);
}

}  // namespace
