// The voice used when speech-dispatcher cannot be reached: espeak-ng's library, said into the
// game's own sound output, as a screen reader's absence leaves the system's own speech engine.
// The sound output belongs to a layer above this one, which fills it in at start-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/speech_queue.h"

namespace platform {

// Where the fallback voice plays: one sound at a time.
class SpeechSound {
public:
    virtual ~SpeechSound() = default;
    // Plays a sound file held in memory (a WAV of 16-bit PCM) in place of what plays; false
    // when it cannot be played.
    virtual bool play(std::shared_ptr<const std::vector<uint8_t>> wav) = 0;
    virtual void stop() = 0;
};

using SpeechSoundMaker = std::function<std::unique_ptr<SpeechSound>()>;
// Filled in at start-up by the layer that owns the sound output.
void set_speech_sound(SpeechSoundMaker make);
// A new sound output for the voice; none when nothing has been filled in.
std::unique_ptr<SpeechSound> make_speech_sound();

// The longest text the fallback voice says in one piece; the rest of a longer text is left out
// (a minute and a half, so that one text never holds more than a few megabytes of sound).
inline constexpr int fallback_max_seconds = 90;

// A WAV file (16-bit mono) of text said by espeak-ng; a text of one character is said by its
// name ("*" as a star). Empty when the library cannot start (why says why) or the text gives no
// sound. abort, when set from another thread, ends the synthesis early.
std::vector<uint8_t> espeak_wav(const std::string& text, std::string* why = nullptr,
                                const std::atomic<bool>* abort = nullptr);

// The fallback synthesizer: espeak-ng into sound. None, with why, when the library cannot start.
std::unique_ptr<Synthesizer> make_espeak_synth(std::unique_ptr<SpeechSound> sound, std::string* why);

}  // namespace platform
