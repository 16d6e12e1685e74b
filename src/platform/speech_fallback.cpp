#include "platform/speech_fallback.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

namespace platform {
namespace {

// What follows is never destroyed: the speech's own thread outlives the objects with static
// storage (the speech is never destroyed) and may still turn to espeak-ng while the program
// exits.
std::mutex& sound_lock() {
    static std::mutex* const m = new std::mutex;
    return *m;
}
SpeechSoundMaker& sound_maker() {
    static SpeechSoundMaker* const make = new SpeechSoundMaker;
    return *make;
}

// The library is one per process and not re-entrant: every use holds this lock.
std::mutex& espeak_lock() {
    static std::mutex* const m = new std::mutex;
    return *m;
}

// What the synthesis under way writes to (only while espeak_lock is held).
struct Sink {
    std::vector<int16_t> samples;
    size_t max_samples = 0;
    const std::atomic<bool>* abort = nullptr;
};
Sink* current_sink = nullptr;

int on_samples(short* wav, int count, espeak_EVENT* /*events*/) {
    Sink* sink = current_sink;
    if (!sink) return 1;
    if (sink->abort && sink->abort->load()) return 1;
    if (wav && count > 0) {
        const size_t room = sink->max_samples - sink->samples.size();
        const size_t take = std::min(room, static_cast<size_t>(count));
        sink->samples.insert(sink->samples.end(), wav, wav + take);
        if (take < static_cast<size_t>(count)) return 1;  // the rest is left out
    }
    return 0;
}

// The library's sample rate once it has started (0: it could not start), and why not.
int sample_rate(std::string* why) {
    static std::string& failure = *new std::string;
    static const int rate = [] {
        // Without DONT_EXIT a missing voice data folder would end the program.
        const int r = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
        if (r <= 0) {
            failure = "espeak-ng could not start (its voice data may be missing)";
            return 0;
        }
        espeak_SetSynthCallback(on_samples);
        if (espeak_SetVoiceByName("en") != EE_OK) {
            failure = "espeak-ng has no English voice";
            return 0;
        }
        return r;
    }();
    if (rate == 0 && why) *why = failure;
    return rate;
}

// The first character of a one-character text, or -1 when text is not one character.
long single_character(const std::string& text) {
    if (text.empty()) return -1;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    long cp = 0;
    size_t len = 0;
    if (s[0] < 0x80) cp = s[0], len = 1;
    else if ((s[0] & 0xE0) == 0xC0) cp = s[0] & 0x1F, len = 2;
    else if ((s[0] & 0xF0) == 0xE0) cp = s[0] & 0x0F, len = 3;
    else if ((s[0] & 0xF8) == 0xF0) cp = s[0] & 0x07, len = 4;
    else return -1;
    if (text.size() != len) return -1;
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    return cp >= 0x20 ? cp : -1;
}

// Writes value little-endian at out[at], bytes long; the offset after it.
size_t put_le(std::vector<uint8_t>& out, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at++] = static_cast<uint8_t>(value >> (8 * i));
    return at;
}

size_t put_tag(std::vector<uint8_t>& out, size_t at, const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i) out[at++] = static_cast<uint8_t>(tag[i]);
    return at;
}

std::vector<uint8_t> wav_file(const std::vector<int16_t>& samples, int rate) {
    const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
    std::vector<uint8_t> out(44 + size_t(data_bytes));
    size_t at = put_tag(out, 0, "RIFF");
    at = put_le(out, at, 36 + data_bytes, 4);
    at = put_tag(out, at, "WAVE");
    at = put_tag(out, at, "fmt ");
    at = put_le(out, at, 16, 4);                                  // format block size
    at = put_le(out, at, 1, 2);                                   // PCM
    at = put_le(out, at, 1, 2);                                   // mono
    at = put_le(out, at, static_cast<uint32_t>(rate), 4);
    at = put_le(out, at, static_cast<uint32_t>(rate) * 2, 4);     // bytes a second
    at = put_le(out, at, 2, 2);                                   // bytes a frame
    at = put_le(out, at, 16, 2);                                  // bits a sample
    at = put_tag(out, at, "data");
    at = put_le(out, at, data_bytes, 4);
    for (const int16_t s : samples) at = put_le(out, at, static_cast<uint16_t>(s), 2);
    return out;
}

class EspeakSynth : public Synthesizer {
public:
    EspeakSynth(std::unique_ptr<SpeechSound> sound, int rate) : sound_(std::move(sound)), rate_(rate) {}

    std::optional<Utterance> say(const std::string& text) override {
        abort_ = false;
        std::vector<uint8_t> wav = espeak_wav(text, nullptr, &abort_);
        if (wav.size() <= 44 || abort_) return std::nullopt;
        const int64_t samples = static_cast<int64_t>(wav.size() - 44) / 2;
        if (!sound_->play(std::make_shared<const std::vector<uint8_t>>(std::move(wav)))) return std::nullopt;
        return Utterance{++id_, std::chrono::milliseconds(samples * 1000 / rate_)};
    }

    void cancel() override { sound_->stop(); }
    void cut_under_way() override { abort_ = true; }

private:
    std::unique_ptr<SpeechSound> sound_;
    const int rate_;
    uint64_t id_ = 0;
    std::atomic<bool> abort_{false};
};

}  // namespace

void set_speech_sound(SpeechSoundMaker make) {
    std::lock_guard g(sound_lock());
    sound_maker() = std::move(make);
}

std::unique_ptr<SpeechSound> make_speech_sound() {
    std::lock_guard g(sound_lock());
    return sound_maker() ? sound_maker()() : nullptr;
}

std::vector<uint8_t> espeak_wav(const std::string& text, std::string* why, const std::atomic<bool>* abort) {
    std::lock_guard g(espeak_lock());
    const int rate = sample_rate(why);
    if (rate == 0) return {};
    Sink sink;
    sink.max_samples = static_cast<size_t>(rate) * fallback_max_seconds;
    sink.abort = abort;
    current_sink = &sink;
    const long character = single_character(text);
    if (character >= 0) {
        espeak_Char(static_cast<wchar_t>(character));
    } else {
        espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8 | espeakENDPAUSE,
                     nullptr, nullptr);
    }
    current_sink = nullptr;
    if (sink.samples.empty()) return {};
    return wav_file(sink.samples, rate);
}

std::unique_ptr<Synthesizer> make_espeak_synth(std::unique_ptr<SpeechSound> sound, std::string* why) {
    if (!sound) {
        if (why) *why = "the game has no sound output for espeak-ng";
        return nullptr;
    }
    int rate = 0;
    {
        std::lock_guard g(espeak_lock());
        rate = sample_rate(why);
    }
    if (rate == 0) return nullptr;
    return std::make_unique<EspeakSynth>(std::move(sound), rate);
}

}  // namespace platform
