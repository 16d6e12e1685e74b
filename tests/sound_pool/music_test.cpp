// Music tracks: the intro once, then the loop at the intro's volume, and safe stops and pauses.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "audio/engine.h"
#include "sound_pool/music.h"
#include "support/fakes.h"
#include "support/sound_package.h"
#include "support/temp_dir.h"

using namespace test_support;
namespace w = audio::writer;
namespace fs = std::filesystem;

namespace {

// Plays music tracks through offline rendering and measures the samples to tell what is heard.
// Constructing a music::music starts its intro, and each audio::render call moves playback on by
// that many frames at 44100 a second, so tests place themselves in the intro or the loop by frame
// counts. The two parts have different pitches, which lets a zero-crossing count tell them apart.
// Playing tracks are listed by address in the global music::musics, which must be empty again when
// a test ends.
constexpr double intro_s = 0.25, loop_s = 0.2;
constexpr double intro_hz = 300, loop_hz = 600;
// The scancode 81 with bit 30 set, 1073741905 in all; the dialog test sends both numbers with the
// key press.
constexpr int widgets_down = (1 << 30) | 81;  // SDL key code of the down arrow

class Music : public ::testing::Test {
protected:
    TempDir root;
    // Uses root, so it must be declared after it; on destruction the variable is restored before
    // the folder goes.
    ScopedEnv cache{"XDG_CACHE_HOME", (root / "cache").string()};
    fs::path old_cwd = fs::current_path();
    std::vector<std::string> errors;

    void SetUp() override {
        fs::create_directories(root / "game" / "sounds");
        fs::current_path(root / "game");
        sound_pool::key = test_sound_key;
        // Collects messages in place of the dialog, which would wait for a key. The lambda holds
        // this, so TearDown must clear it before the fixture dies.
        music::show_error = [this](const std::string& t) { errors.push_back(t); };
        write_encrypted_sound(root / "game", "sounds/themeintro.ogg", w::tone(intro_hz, intro_s, 44100, 0.5));
        write_encrypted_sound(root / "game", "sounds/theme.ogg", w::tone(loop_hz, loop_s, 44100, 0.5));
        audio::stop_all();
        audio::render(512);
    }
    void TearDown() override {
        music::show_error = nullptr;
        // Leave the temporary folder before root is destroyed, as some systems refuse to remove
        // the current directory.
        fs::current_path(old_cwd);
        sound_pool::key.reset();
        // The test's own tracks are already destroyed here, so an entry left over would be a
        // dangling pointer.
        EXPECT_TRUE(music::musics.empty());
    }
};

// Level in dB of a tone of amplitude 0.5 at 0 dB is to_db(0.5 / sqrt 2).
const double unity_db = to_db(0.5 / std::sqrt(2.0));

TEST_F(Music, IntroThenLoopAtTheIntrosVolumeWithoutAGap) {
    music::music m("theme", -15);
    ASSERT_TRUE(errors.empty()) << errors[0];
    ASSERT_EQ(music::musics.size(), 1u);
    EXPECT_EQ(music::musics[0], &m);
    EXPECT_EQ(m.name, "theme");
    auto out = audio::render(4410);
    // The first 441 frames, 10 ms, are left out of the measurement. Full level is about -9 dB, so
    // -24 dB is expected here.
    EXPECT_NEAR(rms_db(out, 0, 441, 4410), unity_db - 15, 0.3);
    EXPECT_NEAR(zero_crossing_hz(out, 0, 0, 4410), intro_hz, 3);
    m.handle->volume(-10);  // during the intro
    audio::render(512);
    // Through the end of the intro and three passes of the loop.
    out = audio::render(44100);
    // The intro has 11025 frames; 4410 and 512 are already rendered, so the hand-over falls 6103
    // frames into this buffer. The checks keep 10 frames away from it on either side.
    const size_t intro_left = size_t(intro_s * 44100) - 4410 - 512;
    EXPECT_NEAR(zero_crossing_hz(out, 0, 0, intro_left - 10), intro_hz, 3);
    EXPECT_NEAR(zero_crossing_hz(out, 0, intro_left + 10, 44100), loop_hz, 3);
    EXPECT_NEAR(rms_db(out, 0, intro_left + 10, 44100), unity_db - 10, 0.3);
    // No gap: every 5 ms window carries the music.
    for (size_t i = 0; i + 220 <= 44100; i += 220) ASSERT_GT(rms(out, 0, i, i + 220), 0.05) << i;
    // The loop is the current sound now, and it remembers the volume.
    auto cur = m.current();
    EXPECT_EQ(cur, m.nhandle);
    // After the hand-over both handles name the loop's sound, so a volume set through handle
    // reaches what is heard.
    EXPECT_EQ(m.handle, m.nhandle);
    EXPECT_EQ(cur->volume(), -10);
    EXPECT_TRUE(cur->handle.is_playing());
    EXPECT_TRUE(cur->handle.looping());
    m.handle->volume(-20);
    audio::render(512);
    out = audio::render(4410);
    EXPECT_NEAR(rms_db(out, 0, 0, 4410), unity_db - 20, 0.3);
    m.stop();
}

TEST_F(Music, AVolumeGivenToTheIntroSoundAfterTheHandOverReachesTheLoop) {
    music::music m("theme", 0);
    // Keeps the intro's sound as a caller might. Nothing calls current() before the volume is set,
    // so the intro's own sound has to pass it on to the loop.
    auto intro = m.handle;
    audio::render(int(intro_s * 44100) + 1000);  // the loop plays; nobody has looked yet
    intro->volume(-20);
    audio::render(512);
    auto out = audio::render(4410);
    EXPECT_NEAR(rms_db(out, 0, 0, 4410), unity_db - 20, 0.3);
    EXPECT_EQ(m.current()->volume(), -20);
    m.stop();
}

TEST_F(Music, StopInTheIntroSilencesAtOnceAndTheLoopNeverStarts) {
    music::music m("theme", 0);
    audio::render(1000);
    m.stop();
    EXPECT_TRUE(music::musics.empty());
    EXPECT_FALSE(m.handle);
    EXPECT_FALSE(m.nhandle);
    // The intro had 10025 frames to go, so this second of silence covers the moment when the loop
    // would have started.
    auto out = audio::render(44100);
    EXPECT_EQ(peak(out, 0, 0, 44100), 0.0);
    m.stop();  // again: nothing happens
    EXPECT_TRUE(errors.empty());
}

TEST_F(Music, StopInTheLoopAndAgain) {
    music::music m("theme", 0);
    // 0.65 s, about 28665 frames: the intro and two whole passes, so the stop comes in a repeat of
    // the loop.
    audio::render(int((intro_s + 2 * loop_s) * 44100));
    EXPECT_GT(rms(audio::render(2000), 0, 0, 2000), 0.1);
    m.stop();
    EXPECT_TRUE(music::musics.empty());
    EXPECT_EQ(peak(audio::render(20000), 0, 0, 20000), 0.0);
    EXPECT_NO_THROW(m.stop());
}

TEST_F(Music, AMissingIntroIsReportedAndNothingPlays) {
    music::music m("nothing", 0);
    // One message although theme file nothing.ogg is missing as well: a failed intro ends the
    // attempt before the loop is reported.
    ASSERT_EQ(errors.size(), 1u);
    // A result of 0 from rfind with position 0 means that the text starts with this prefix.
    EXPECT_EQ(errors[0].rfind("error: ", 0), 0u);
    EXPECT_NE(errors[0].find("file_not_found"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("nothingintro.ogg"), std::string::npos) << errors[0];
    EXPECT_TRUE(music::musics.empty());
    EXPECT_EQ(peak(audio::render(4000), 0, 0, 4000), 0.0);
    EXPECT_NO_THROW(m.stop());
}

TEST_F(Music, AFailureOpensTheMessageDialogAndWaitsForThePlayer) {
    music::show_error = nullptr;
    Scoped<SpeechRecorder> speech;
    Scoped<ScriptedEvents> events;
    Scoped<ManualClock> clock;
    // An arrow repeats the message; Return closes the dialog.
    events->press(81, widgets_down);
    events->press(40, 13);
    // The constructor does not return until the dialog is closed, so both keys must be queued
    // before it.
    music::music m("nothing", 0);
    const auto said = speech->texts();
    // Spoken once on opening and once more for the arrow.
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0], said[1]);
    EXPECT_EQ(said[0].rfind("error: ", 0), 0u) << said[0];
    EXPECT_NE(said[0].find("nothingintro.ogg"), std::string::npos) << said[0];
    platform::Event left;
    EXPECT_FALSE(events->poll(left));  // the dialog took both keys
    EXPECT_TRUE(music::musics.empty());
}

TEST_F(Music, AMissingLoopLetsTheIntroPlayOnceAndStopStillStopsIt) {
    write_encrypted_sound(root / "game", "sounds/lonelyintro.ogg", w::tone(intro_hz, intro_s));
    {
        music::music m("lonely", 0);
        ASSERT_EQ(errors.size(), 1u);
        // A track without its loop is not listed, yet its intro plays; stop() must therefore work
        // without the list entry.
        EXPECT_TRUE(music::musics.empty());
        EXPECT_GT(rms(audio::render(2000), 0, 0, 2000), 0.1);
        m.stop();
        EXPECT_EQ(peak(audio::render(2000), 0, 0, 2000), 0.0);
    }
    music::music m("lonely", 0);
    audio::render(int(intro_s * 44100));
    EXPECT_EQ(peak(audio::render(20000), 0, 0, 20000), 0.0);  // nothing follows the intro
}

TEST_F(Music, PauseAndResumeInTheLoopContinueWhereItWas) {
    music::music m("theme", 0);
    // 0.05 s into the loop, a quarter of its first pass.
    audio::render(int((intro_s + 0.05) * 44100));
    music::pause_all_musics();
    auto cur = m.current();
    const uint64_t at = cur->handle.get_position();
    EXPECT_EQ(peak(audio::render(10000), 0, 0, 10000), 0.0);
    music::pause_all_musics();  // already paused: stays so
    EXPECT_EQ(cur->handle.active(), audio::active::paused);
    EXPECT_EQ(cur->handle.get_position(), at);
    music::resume_all_musics();
    audio::render(100);
    // 100 frames move the position by 200, as it advances by two per frame. Any other value would
    // mean a restart or a skip during the pause.
    EXPECT_EQ(cur->handle.get_position(), at + 200);
    m.stop();
}

TEST_F(Music, PauseInTheIntroHoldsTheLoopBack) {
    music::music m("theme", 0);
    audio::render(2000);
    music::pause_all_musics();
    EXPECT_EQ(peak(audio::render(44100), 0, 0, 44100), 0.0);  // long past the intro's end
    // The loop must wait for the intro to really end; starting it by elapsed time would have it
    // playing by now.
    EXPECT_EQ(m.nhandle->handle.active(), audio::active::stopped);
    music::resume_all_musics();
    // 9025 intro frames remain after the first 2000, so the change of pitch is expected 2000
    // frames before the end of this buffer.
    auto out = audio::render(int(intro_s * 44100));
    EXPECT_NEAR(zero_crossing_hz(out, 0, 0, size_t(intro_s * 44100) - 2010), intro_hz, 3);
    // Only 1990 frames, some 27 periods, are measured here, hence the wider tolerance of 10 Hz.
    EXPECT_NEAR(zero_crossing_hz(out, 0, size_t(intro_s * 44100) - 1990, size_t(intro_s * 44100)), loop_hz, 10);
    m.stop();
    music::pause_all_musics();  // no tracks: nothing
    music::resume_all_musics();
}

TEST_F(Music, ADestroyedTrackFallsSilentAndLeavesTheList) {
    {
        music::music m("theme", 0);
        EXPECT_EQ(music::musics.size(), 1u);
    }
    // No stop() was called: the destructor alone has to silence the track and remove its address
    // from the list.
    EXPECT_TRUE(music::musics.empty());
    EXPECT_EQ(peak(audio::render(4000), 0, 0, 4000), 0.0);
}

}  // namespace
