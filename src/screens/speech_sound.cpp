#include "screens/speech_sound.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/engine.h"
#include "platform/speech_fallback.h"

namespace screens {
namespace {

// One text at a time, as a stream of the engine at full volume (under the master volume, like
// every sound of the game).
class EngineSpeechSound : public platform::SpeechSound {
public:
    bool play(std::shared_ptr<const std::vector<uint8_t>> wav) override {
        std::lock_guard g(lock_);
        try {
            if (stream_) stream_.free();
            stream_ = audio::stream::from_memory(std::move(wav));
            stream_.play();
            return true;
        } catch (const std::exception& e) {
            if (!told_) {
                told_ = true;
                std::fprintf(stderr, "harrowmere: the game's sound cannot play speech: %s\n", e.what());
            }
            return false;
        }
    }

    void stop() override {
        std::lock_guard g(lock_);
        if (stream_) stream_.free();
    }

private:
    std::mutex lock_;
    audio::stream stream_;
    bool told_ = false;
};

}  // namespace

void use_game_sound_for_speech() {
    platform::set_speech_sound([] { return std::make_unique<EngineSpeechSound>(); });
}

}  // namespace screens
