// What a server sends can never silence the game, heard in the sound the real program puts out:
// SDL's disk driver writes every mixed period to a file in real time.
#include "e2e_fixture.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <thread>

#include "support/wait.h"

namespace e2e {
namespace {

// The output's frames a second.
constexpr size_t kFramesPerSecond = 44100;
// A floor of grass around the start.
const std::string kFloodMap = "platform -20 20 -20 20 0 0 grass\n";

class SoundFlood : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped()) return;
        // The package of a full run and two world sounds: a loop for another player and a short
        // sound for a point beside the player (each a 0.05 s tone).
        auto sounds = ts::default_sounds();
        sounds.push_back("sounds/loop.ogg");
        sounds.push_back("sounds/ding.ogg");
        folder.make(server->port(), sounds);
    }

    // The program's environment that writes its sound to audio.raw (stereo float frames at
    // 44100 Hz) instead of playing it.
    std::map<std::string, std::string> sound_to_file() const {
        return {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", audio_file().string()}};
    }
    std::filesystem::path audio_file() const { return dir / "audio.raw"; }
    // Frames written so far.
    size_t frames_heard() const {
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(audio_file(), ec);
        return ec ? 0 : size_t(bytes) / (2 * sizeof(float));
    }
    // The loudest sample of the frames [from, to).
    float peak_between(size_t from, size_t to) const {
        std::ifstream f(audio_file(), std::ios::binary);
        f.seekg(std::streamoff(from * 2 * sizeof(float)));
        std::vector<float> samples((to - from) * 2);
        f.read(reinterpret_cast<char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
        samples.resize(size_t(f.gcount()) / sizeof(float));
        float peak = 0;
        for (float s : samples) peak = std::max(peak, std::fabs(s));
        return peak;
    }
    // Waits until the frames from `from` on hold a sample louder than `level`.
    bool heard_from(size_t from, float level) const {
        return ts::wait_until([&] { return peak_between(from, frames_heard()) > level; }, ts::generous_wait, 20ms);
    }
    // Waits until the newest `span` frames, all written after `from`, are quieter than `level`:
    // the sounds playing have stopped and the output's buffers have played out.
    bool quiet_after(size_t from, size_t span, float level) const {
        return ts::wait_until(
            [&] {
                const size_t to = frames_heard();
                return to >= from + span && peak_between(to - span, to) < level;
            },
            ts::generous_wait, 20ms);
    }
};

// 5,000 looping sounds on one other player, then the server stops them, then an ordinary sound
// beside the player: the loops are heard, then silence, then the sound.
TEST_F(SoundFlood, LoopsWithoutEndThenAStopAndASoundBesideThePlayerIsHeard) {
    STEP(log_in_to_the_lobby(sound_to_file()));
    STEP(begin_a_match(kFloodMap));

    std::string flood = "spawn_player 3 0 0 eve";
    for (int i = 0; i < 5000; ++i) flood += "|n|player_sound eve sounds\\loop.ogg 1";
    server->send_now(flood + "|n|speak loops started");
    STEP(expect_said("loops started", 60s));
    EXPECT_TRUE(heard_from(frames_heard(), 0.05f)) << "the loops are heard";

    server->send_now("stop_player_sound eve sounds\\loop.ogg|n|speak loops stopped");
    STEP(expect_said("loops stopped"));
    // Six tenths of a second of silence, however long the output takes to play out what it held.
    ASSERT_TRUE(quiet_after(frames_heard(), kFramesPerSecond * 6 / 10, 0.001f)) << "the loops stopped";

    const size_t quiet_to = frames_heard();
    server->send_now("play_sound ding.ogg 1 0 0 0|n|speak ding sent");
    STEP(expect_said("ding sent"));
    EXPECT_TRUE(heard_from(quiet_to, 0.05f)) << "the sound beside the player is heard";
}

}  // namespace
}  // namespace e2e
