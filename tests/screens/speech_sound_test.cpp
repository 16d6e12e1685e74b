// Speech without speech-dispatcher: espeak-ng's voice in the game's own sound, heard through the
// audio engine's offline mix.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "platform/platform.h"
#include "platform/speech_fallback.h"
#include "screens/speech_sound.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;

float loudness(const std::vector<float>& samples) {
    double sum = 0;
    for (const float s : samples) sum += double(s) * s;
    return samples.empty() ? 0.f : float(std::sqrt(sum / double(samples.size())));
}

class SpeechWithoutDispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(audio::mode(), audio::output_mode::offline);
        audio::stop_all();
        screens::use_game_sound_for_speech();
    }
    void TearDown() override {
        platform::set_speech_sound(nullptr);
        audio::stop_all();
    }
    // Waits until the voice is heard in the game's sound (its stream is made before it starts
    // playing, on the speech's own thread) and mixes a second from there.
    std::vector<float> heard() {
        EXPECT_TRUE(test_support::wait_until([] { return loudness(audio::render(441)) > 0.f; }, test_support::generous_wait))
            << "the voice never reached the game's sound";
        return audio::render(44100);
    }

    test_support::TempDir dir;
    test_support::ScopedEnv no_log{"HARROWMERE_SPEECH_LOG", ""};
    // A socket nobody listens on, and no daemon started in its place.
    test_support::ScopedEnv address{"SPEECHD_ADDRESS", "unix_socket:" + (dir / "no-daemon").string()};
    test_support::ScopedEnv no_spawn{"SPEECHD_CMD", "/bin/false"};
};

TEST_F(SpeechWithoutDispatcher, TextsAreSpokenByEspeakIntoTheGamesSound) {
    auto speech = platform::make_real_speech();
    speech->speak("connecting. Please wait", false);
    EXPECT_GT(loudness(heard()), 0.01f);

    // A key cuts it off: the voice's stream goes, and the game's sound is silent again.
    speech->cut();
    ASSERT_TRUE(test_support::wait_until([] { return audio::get_stats().live_streams == 0; }));
    EXPECT_EQ(loudness(audio::render(4410)), 0.f);

    // One character is said by its name.
    speech->speak("*", false);
    EXPECT_GT(loudness(heard()), 0.01f);
}

// Without the game's sound output (a program that never filled it in) nothing is spoken, and
// nothing fails: the game plays on.
TEST_F(SpeechWithoutDispatcher, WithNoSoundOutputNothingIsSpokenAndTheGamePlaysOn) {
    platform::set_speech_sound(nullptr);
    auto speech = platform::make_real_speech();
    speech->speak("nobody hears this", false);
    speech->speak("nor this", false);
    speech->cut();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(audio::get_stats().live_streams, 0u);
}

// espeak-ng's sound of a text: a WAV of 16-bit mono; one character by its name, shorter than a
// sentence; a synthesis told to stop gives nothing.
TEST(EspeakVoice, GivesAWavOfTheText) {
    std::string why;
    const auto sentence = platform::espeak_wav("welcome to the lobby", &why);
    ASSERT_GT(sentence.size(), 44u) << why;
    EXPECT_EQ(std::string(sentence.begin(), sentence.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(sentence.begin() + 8, sentence.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(sentence[22], 1) << "mono";
    EXPECT_EQ(sentence[34], 16) << "16-bit";
    const auto star = platform::espeak_wav("*");
    ASSERT_GT(star.size(), 44u);
    EXPECT_LT(star.size(), sentence.size());
    // A text of one character and the same character as a word differ: the name is said.
    EXPECT_NE(platform::espeak_wav("*"), platform::espeak_wav("**"));
    std::atomic<bool> stop{true};
    EXPECT_TRUE(platform::espeak_wav("a long text that is never said", nullptr, &stop).empty());
}

}  // namespace
