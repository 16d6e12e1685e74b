// The audio player on the offline engine: each pass of an offline player waits 1 ms of the
// manual clock, so the tests script keys by the player's own time and hear the tracks through
// render().
#include "media/audio_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "audio/engine.h"
#include "net/dispatch.h"
#include "net/net.h"
#include "sound_pool/music.h"
#include "sound_pool/sound_cache.h"
#include "sound_pool/sound_pool.h"
#include "state/translator.h"
#include "state/v.h"
#include "support/fakes.h"
#include "support/sound_package.h"
#include "support/temp_dir.h"

using namespace test_support;
namespace w = audio::writer;

namespace {

struct Key {
    int sc, kc;
};
constexpr int M = 1 << 30;
constexpr Key ESC{41, 27}, TAB{43, 9}, SPACE{44, 32}, F1{58, M | 58}, T{23, 't'}, V{25, 'v'};
constexpr Key RIGHT{79, M | 79}, LEFT{80, M | 80}, DOWN{81, M | 81};
constexpr Key LBRACKET{47, '['}, RBRACKET{48, ']'}, F5{62, M | 62}, SLASH{56, '/'};

const std::string help5 =
    "press space to pause or unpause the audio , press the left and right arrow keys to move through the audio file , "
    "press the up and down arrow keys to adjust the volume of the audio , press T to see the current position and "
    "press V to see the volume";
const std::string help7 =
    "press space to pause or unpause the audio , press the left and right arrow keys to move through the audio file , "
    "press the up and down arrow keys to adjust the volume of the audio , press T to see the current position , "
    "press V to see the volume , Press shift + up and down arrow keys to change the volume of the audio description "
    "and Press tab to enable or disable audio description";

class Player : public ::testing::Test {
protected:
    FakePlatform fake;
    TempDir dir;
    ScopedEnv cache{"XDG_CACHE_HOME", (dir / "cache").string()};
    std::filesystem::path old_cwd = std::filesystem::current_path();
    int64_t t0 = 0;
    // Steps by the player's time (ms since opening); each runs once, on the first pass at or after it.
    std::multimap<int64_t, std::function<void()>> script;

    void SetUp() override {
        std::filesystem::create_directories(dir / "sounds");
        std::filesystem::current_path(dir.path());
        sound_pool::key = test_sound_key;
        audio::stop_all();
        audio::set_master_volume(10000);
        net::connected = false;
        v::shift = false;
        v::get();
        t0 = fake.clock->now_ms();
        fake.events->on_idle = [this] {
            const int64_t now = fake.clock->now_ms() - t0;
            while (!script.empty() && script.begin()->first <= now) {
                auto f = script.begin()->second;
                script.erase(script.begin());
                f();
            }
        };
    }
    void TearDown() override {
        audio::stop_all();
        sound_pool::key.reset();
        std::filesystem::current_path(old_cwd);
    }
    void make(const std::string& name, double seconds, int rate = 44100) {
        write_encrypted_sound(dir.path(), "sounds/" + name, w::tone(440, seconds, rate));
    }
    void at(int64_t ms, std::function<void()> f) { script.emplace(ms, std::move(f)); }
    void press_at(int64_t ms, Key k) {
        at(ms, [this, k] { fake.events->press(k.sc, k.kc); });
    }
    void hold(int64_t from, int64_t to, Key k) {
        at(from, [this, k] { fake.events->hold(k.sc, k.kc); });
        at(to, [this, k] { fake.events->release(k.sc, k.kc); });
    }
    std::vector<std::string> said() { return fake.speech->texts(); }
    void open(const std::string& name = "a.ogg", bool online = false, bool description = true) {
        audio_player::audio_player("sounds\\" + name, online, description);
    }
};

TEST_F(Player, HelpWithAndWithoutTheDescription) {
    make("a.ogg", 1.0);
    make("AD_a.ogg", 1.0);
    press_at(1, F1);
    press_at(2, TAB);
    press_at(3, F1);
    press_at(4, ESC);
    open("a.ogg", false, true);
    EXPECT_EQ(said(), (std::vector<std::string>{"audio player. Press F1 for help", help7, "audio description off", help7,
                                                "audio player closed"}));
    fake.speech->clear();
    press_at(1, F1);
    press_at(2, TAB);
    at(3, [] { v::shift = true; });
    hold(3, 40, DOWN);
    press_at(45, ESC);
    open("a.ogg", false, false);
    EXPECT_EQ(said(), (std::vector<std::string>{"audio player. Press F1 for help", help5, "audio player closed"}));
    EXPECT_EQ(audio_player::description_path("sounds\\sub\\x.ogg"), "sounds\\AD_sub\\x.ogg");
    EXPECT_EQ(audio_player::description_path("other/x.ogg"), "other/x.ogg");
}

TEST_F(Player, VolumeStepsAtMostOnePerTenMillisecondsAndVSpeaksIt) {
    make("a.ogg", 1.0);
    make("AD_a.ogg", 1.0);
    press_at(1, V);
    hold(2, 35, DOWN);  // steps at 10, 20 and 30 ms
    press_at(40, V);
    // Shift moves the description alone; V still says the main volume.
    at(41, [] { v::shift = true; });
    hold(41, 100, DOWN);
    at(101, [] { v::shift = false; });
    press_at(102, V);
    press_at(103, ESC);
    open();
    EXPECT_EQ(said(), (std::vector<std::string>{"audio player. Press F1 for help", "volume: 0", "volume: -3", "volume: -3",
                                                "audio player closed"}));
}

// The amplitude of the tone of `hz` in the left channel of rendered sound (over whole cycles).
double amplitude_at(const std::vector<float>& stereo, double hz) {
    const size_t frames = stereo.size() / 2;
    double a = 0, b = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double phase = 2.0 * M_PI * hz * double(i) / 44100.0;
        a += stereo[2 * i] * std::sin(phase);
        b += stereo[2 * i] * std::cos(phase);
    }
    return 2.0 * std::sqrt(a * a + b * b) / double(frames);
}

// Space pauses the track that it says it pauses (and the description with it), and plays it on;
// with the description off it holds the main track alone.
TEST_F(Player, SpacePausesWhatItSaysItPauses) {
    write_encrypted_sound(dir.path(), "sounds/a.ogg", w::tone(440, 10.0));
    write_encrypted_sound(dir.path(), "sounds/AD_a.ogg", w::tone(1000, 10.0));
    std::vector<std::vector<float>> heard;
    auto listen = [&] { heard.push_back(audio::render(44100)); };
    at(1, listen);
    press_at(2, SPACE);
    at(3, listen);
    press_at(4, SPACE);
    at(5, listen);
    press_at(6, TAB);    // the description off
    press_at(7, SPACE);  // the main track held, the description silent already
    at(8, listen);
    press_at(9, ESC);
    open();
    EXPECT_EQ(said(), (std::vector<std::string>{"audio player. Press F1 for help", "paused", "playing",
                                                "audio description off", "paused", "audio player closed"}));
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_GT(amplitude_at(heard[0], 440), 0.3);
    EXPECT_GT(amplitude_at(heard[0], 1000), 0.3);
    EXPECT_EQ(peak(heard[1], 0, 0, 44100), 0.0) << "paused: both tracks silent";
    EXPECT_GT(amplitude_at(heard[2], 440), 0.3) << "playing again";
    EXPECT_GT(amplitude_at(heard[2], 1000), 0.3);
    EXPECT_EQ(peak(heard[3], 0, 0, 44100), 0.0);
}

// Down lowers each track to -100 dB and no further: the main track without Shift, the
// description with it.
TEST_F(Player, BothTracksStopAtMinusOneHundredDecibels) {
    write_encrypted_sound(dir.path(), "sounds/a.ogg", w::tone(440, 10.0));
    write_encrypted_sound(dir.path(), "sounds/AD_a.ogg", w::tone(1000, 10.0));
    std::vector<std::vector<float>> heard;
    at(1, [&] { heard.push_back(audio::render(44100)); });
    hold(2, 1300, DOWN);  // 130 steps' time
    at(1310, [] { v::shift = true; });
    hold(1310, 2700, DOWN);
    at(2710, [] { v::shift = false; });
    press_at(2720, V);
    at(2730, [&] {
        audio::render(4410);  // the mixer eases into a new level: past that
        heard.push_back(audio::render(44100));
    });
    press_at(2740, ESC);
    open();
    EXPECT_EQ(said(), (std::vector<std::string>{"audio player. Press F1 for help", "volume: -100", "audio player closed"}));
    ASSERT_EQ(heard.size(), 2u);
    const double floor_gain = std::pow(10.0, -100.0 / 20.0);
    for (double hz : {440.0, 1000.0}) {
        const double ratio = amplitude_at(heard[1], hz) / amplitude_at(heard[0], hz);
        EXPECT_NEAR(ratio / floor_gain, 1.0, 0.05) << hz << " Hz: " << ratio;
    }
}

// End lowers the game's master volume a step, Home raises it, in the player as everywhere; the
// tracks' own volumes stay as they were.
TEST_F(Player, EndLowersAndHomeRaisesTheMasterVolume) {
    write_encrypted_sound(dir.path(), "sounds/a.ogg", w::tone(440, 10.0));
    write_encrypted_sound(dir.path(), "sounds/AD_a.ogg", w::tone(1000, 10.0));
    audio::set_master_volume(5000);
    std::vector<int> levels;
    std::vector<std::vector<float>> heard;
    auto listen = [&] {
        audio::render(4410);  // the mixer eases into a new level: past that
        heard.push_back(audio::render(44100));
    };
    const Key END{77, M | 77}, HOME{74, M | 74};
    at(1, listen);
    press_at(2, END);
    at(3, [&] { levels.push_back(audio::master_volume()); });
    press_at(4, END);
    at(5, [&] { levels.push_back(audio::master_volume()); });
    press_at(6, HOME);
    at(7, [&] { levels.push_back(audio::master_volume()); });
    press_at(8, V);
    at(9, listen);
    press_at(10, ESC);
    open();
    EXPECT_EQ(levels, (std::vector<int>{4000, 3000, 4000}));
    EXPECT_EQ(said(), (std::vector<std::string>{"audio player. Press F1 for help", "volume: 0", "audio player closed"}))
        << "the main track's volume is untouched";
    ASSERT_EQ(heard.size(), 2u);
    // The master volume scales both tracks alike: the description keeps its level against the main.
    const double before = amplitude_at(heard[0], 1000) / amplitude_at(heard[0], 440);
    const double after = amplitude_at(heard[1], 1000) / amplitude_at(heard[1], 440);
    EXPECT_NEAR(after / before, 1.0, 0.05);
    EXPECT_LT(amplitude_at(heard[1], 440), amplitude_at(heard[0], 440)) << "a step quieter in all";
}

// Turned on again while playback is held, the description stays silent and joins at the next
// Space.
TEST_F(Player, TabWhilePausedDoesNotStartTheDescription) {
    write_encrypted_sound(dir.path(), "sounds/a.ogg", w::tone(440, 10.0));
    write_encrypted_sound(dir.path(), "sounds/AD_a.ogg", w::tone(1000, 10.0));
    std::vector<std::vector<float>> heard;
    auto listen = [&] { heard.push_back(audio::render(44100)); };
    press_at(1, TAB);    // off
    press_at(2, SPACE);  // paused
    press_at(3, TAB);    // on, while paused
    at(4, listen);
    press_at(5, SPACE);  // playing: both
    at(6, listen);
    press_at(7, ESC);
    open();
    EXPECT_EQ(said(), (std::vector<std::string>{"audio player. Press F1 for help", "audio description off", "paused",
                                                "audio description on", "playing", "audio player closed"}));
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(peak(heard[0], 0, 0, 44100), 0.0) << "nothing plays while paused";
    EXPECT_GT(amplitude_at(heard[1], 440), 0.3);
    EXPECT_GT(amplitude_at(heard[1], 1000), 0.3) << "the description joins the next Space";
}

TEST_F(Player, TimeReportAndSeekingNearTheEnd) {
    make("a.ogg", 2.0);
    make("AD_a.ogg", 2.0);
    press_at(1, T);
    // 1.6 s in, Right goes to the end (the next second is beyond it); the next pass rewinds.
    at(2, [] { audio::render(int(1.6 * 44100)); });
    press_at(3, T);
    hold(60, 62, RIGHT);  // the seek timer has rested 50 ms since the opening
    press_at(70, T);
    press_at(71, SPACE);
    press_at(72, ESC);
    open();
    EXPECT_EQ(said(), (std::vector<std::string>{"audio player. Press F1 for help", "no time at all of 2 seconds",
                                                "2 seconds of 2 seconds", "no time at all of 2 seconds", "playing",
                                                "audio player closed"}));
}

TEST_F(Player, HeldSeekKeysStepEveryFiftyMillisecondsAndTheDescriptionFollowsBySeconds) {
    make("a.ogg", 10.0);
    make("AD_a.ogg", 10.0, 22050);  // another rate: the same second is another byte offset
    // The timer has rested since the opening: steps at 60, 110 and 160 ms of a hold from 60 to 180.
    hold(60, 180, RIGHT);
    press_at(200, T);
    hold(300, 310, LEFT);
    press_at(320, T);
    press_at(330, ESC);
    open();
    EXPECT_EQ(said(), (std::vector<std::string>{"audio player. Press F1 for help", "3 seconds of 10 seconds",
                                                "2 seconds of 10 seconds", "audio player closed"}));
}

TEST_F(Player, TheDescriptionIsPutInStepBySeconds) {
    auto main = audio::stream::from_memory(wav_bytes(w::tone(440, 10.0, 44100)));
    auto desc = audio::stream::from_memory(wav_bytes(w::tone(440, 10.0, 22050)));
    for (double s : {0.0, 3.0, 7.5}) {
        main.set_position(main.seconds_to_bytes(s));
        audio_player::follow(main, desc);
        EXPECT_DOUBLE_EQ(desc.bytes_to_seconds(desc.get_position()), s);
        EXPECT_EQ(desc.get_position() * 2, main.get_position());
    }
}

TEST_F(Player, EscapeWithAnotherKeyInOneBatchHandlesBoth) {
    make("a.ogg", 1.0);
    make("AD_a.ogg", 1.0);
    at(1, [this] {
        fake.events->press(ESC.sc, ESC.kc);
        fake.events->press(V.sc, V.kc);
    });
    open();
    EXPECT_EQ(said(), (std::vector<std::string>{"audio player. Press F1 for help", "volume: 0", "audio player closed"}));
}

TEST_F(Player, MusicIsResumedAfterAFailureAndOnlyWhenTheLastPlayerCloses) {
    make("mintro.ogg", 0.2);
    make("m.ogg", 2.0);
    make("a.ogg", 1.0);
    make("AD_a.ogg", 1.0);
    make("b.ogg", 1.0);  // without its description
    music::music track("m", 0);
    auto playing = [&] { return track.current()->handle.is_playing(); };
    ASSERT_TRUE(playing());

    EXPECT_ANY_THROW(open("b.ogg"));
    EXPECT_TRUE(playing());
    EXPECT_EQ(audio_player::open_players(), 0);

    bool inner_paused = false, outer_paused = false;
    at(1, [&] {
        // A player opened from inside this one's pass (as a server command would).
        script.emplace(0, [&] { inner_paused = !playing(); });
        press_at(0, ESC);
        const int64_t saved = t0;
        t0 = fake.clock->now_ms();
        open();
        t0 = saved;
        outer_paused = !playing();
    });
    press_at(5, ESC);
    open();
    EXPECT_TRUE(inner_paused);
    EXPECT_TRUE(outer_paused);  // the inner player's closing left the music paused
    EXPECT_TRUE(playing());
    EXPECT_EQ(audio_player::open_players(), 0);
    track.stop();
}

TEST_F(Player, OnlineTheGameKeysActOnTheBuffers) {
    make("a.ogg", 1.0);
    make("AD_a.ogg", 1.0);
    v::buffers[1].items = {"hi", "there", "you"};
    press_at(1, RBRACKET);
    press_at(2, F5);
    press_at(3, LBRACKET);
    press_at(4, F5);
    press_at(5, LBRACKET);
    at(6, [] { v::shift = true; });
    press_at(6, RBRACKET);
    press_at(7, SLASH);  // staff chat, even while not connected
    at(8, [] { v::shift = false; });
    press_at(9, ESC);
    open("a.ogg", true);
    EXPECT_EQ(said(), (std::vector<std::string>{"audio player. Press F1 for help", "chats: 3 items", "chats muted",
                                                "all: 0 items", "this buffer can't be muted", "important: 0 items",
                                                "audio player closed"}));
    EXPECT_TRUE(v::buffers[1].muted);
    EXPECT_EQ(v::new_sm, 1);
    EXPECT_EQ(v::first_sm, "");
    // Offline, the same keys do nothing.
    fake.speech->clear();
    press_at(1, RBRACKET);
    press_at(2, ESC);
    open("a.ogg", false);
    EXPECT_EQ(said(), (std::vector<std::string>{"audio player. Press F1 for help", "audio player closed"}));
}

// The texts of the buffer keys stay as they are in the player, whatever the player's language
// (the lobby and the match speak the same keys' texts translated).
TEST_F(Player, TheBufferKeysTextsAreSpokenUntranslated) {
    make("a.ogg", 1.0);
    make("AD_a.ogg", 1.0);
    const auto file = dir / "Testish.txt";
    std::ofstream(file) << "chats: 0 items=kletsen: 0 dingen\nchats muted=kletsen stil\n";
    v::language = "Testish";
    v::t = translator::translator("Testish", file.string());
    ASSERT_EQ(v::vertaal_tekst("chats muted", v::language), "kletsen stil");
    press_at(1, RBRACKET);
    press_at(2, F5);
    press_at(3, ESC);
    open("a.ogg", true);
    v::language.clear();
    v::t = translator::translator();
    EXPECT_EQ(said(), (std::vector<std::string>{"audio player. Press F1 for help", "chats: 0 items", "chats muted",
                                                "audio player closed"}));
}

}  // namespace

namespace {

TEST_F(Player, TheServerOpensThePlayerOnASoundOfTheSoundsFolder) {
    make("a.ogg", 1.0);
    make("AD_a.ogg", 1.0);
    press_at(1, ESC);
    net::run_commands({"audio_player a.ogg", "audio_player"});
    EXPECT_EQ(said(), (std::vector<std::string>{"audio player. Press F1 for help", "audio player closed"}));
    // A name outside the sounds folder counts as a missing file: the player leaves at once.
    fake.speech->clear();
    write_encrypted_sound(dir.path(), "secret.ogg", w::tone(440, 0.5));
    EXPECT_ANY_THROW(net::run_commands({"audio_player ..\\secret.ogg"}));
    EXPECT_EQ(said(), std::vector<std::string>{"audio player. Press F1 for help"});
    EXPECT_EQ(audio_player::open_players(), 0);
    // A server cannot nest widgets without bound.
    fake.speech->clear();
    std::vector<std::unique_ptr<net::widget_nesting>> open;
    while (net::widget_nesting::depth() < net::max_widget_depth) open.push_back(std::make_unique<net::widget_nesting>());
    net::run_commands({"audio_player a.ogg"});
    EXPECT_TRUE(said().empty());
}

}  // namespace
