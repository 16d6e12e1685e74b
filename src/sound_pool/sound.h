// One sound: one audio file played through one engine stream, with its own volume in decibels,
// pan (-100..100), pitch in percent of the file's own rate, and optional reverb and equaliser.
#pragma once

#include <optional>
#include <string>

#include "audio/engine.h"
#include "sound_pool/sound_cache.h"

namespace sound_pool {

// The audio output: its volume is the master volume, 0.0 to 1.0, scaling every stream.
struct output {
    double volume() const;
    void volume(double v);
};
inline output o;

// Opens the audio output (start-up, when the sound package loads). Without a device the game
// goes on silently; that is logged.
void open_output();

// Speaks text through the speech output, untranslated.
void speak(const std::string& text);

// The sound trace: when HARROWMERE_SOUND_LOG names a file, every sound file of the package that
// the game opens adds a line there: its name as the game wrote it, or "file not found: " and the
// name when the package lacks it. Nothing is written without the variable.
void trace_sound(const std::string& line);

class sound {
public:
    std::string name;           // the name last given to load, as given
    audio::stream handle;       // none until loaded
    bool three_d = true;
    double freq = 34100;        // the stream's own rate once loaded
    bool muted = false;         // set by pool items; a muted sound is not placed
    std::optional<audio::fx> effect;  // the equaliser band that set_filter added last

    sound() = default;
    sound(sound&&) = default;
    sound& operator=(sound&&) = default;
    sound(const sound&) = delete;
    sound& operator=(const sound&) = delete;

    // Opens filename as the sound's stream. encripted: the name ends in ".ogg" and the ".bin"
    // file of that name is read through the decrypted cache. The remembered volume, pan and
    // pitch are applied to the new stream. Throws file_not_found for a missing file, the
    // cipher's error, or audio::error (the sound then keeps whatever stream it had).
    void load(const std::string& filename = "", bool encripted = false, bool three_d = false);
    // The same for a name checked where it entered: it is not checked again.
    void load(const resolver::sound_name& name, bool encripted = false, bool three_d = false);

    void play();         // once, from where it stands (a stopped sound from the start)
    void play_looped();  // repeating until stopped
    void play_wait();    // once, returning when it has ended
    // Stops a playing stream and rewinds it; a sound that is not playing is left as it is.
    void stop();

    double volume() const { return volume_; }
    void volume(double db);
    double pan() const { return pan_.value_or(0.0); }
    void pan(double p);
    double pitch() const { return pitch_.value_or(0.0); }
    void pitch(double percent);
    // Any of pan, volume and pitch at once, each as its setter takes it, in one call to the
    // engine (a placed sound changes them together with every move). Inline: the placement that
    // calls it with every move hands the three over in registers.
    void change(std::optional<double> pan, std::optional<double> volume, std::optional<double> pitch) {
        const double new_pan = pan.value_or(0.0), new_db = volume.value_or(0.0), new_pitch = pitch.value_or(0.0);
        const bool set_pan = pan.has_value() && !(pan_ && *pan_ == new_pan);
        const bool set_volume = volume.has_value() && new_db != volume_;
        const bool set_pitch = pitch.has_value() && !(pitch_ && *pitch_ == new_pitch);
        if (set_pan) pan_ = new_pan;
        if (set_volume) volume_ = new_db;
        if (set_pitch) pitch_ = new_pitch;
        if (set_pan || set_volume || set_pitch) {
            ++changes_;
            send_change(set_pan, set_volume, set_pitch);
        }
    }

    // Grows whenever the sound's remembered pan, volume or pitch, or its stream, changes: a
    // placement that finds it, and everything else it works from, as it left them would set
    // nothing.
    uint32_t changes() const { return changes_; }

    // A reverb effect on the stream (in-gain 0 dB, the mix in dB, the time in ms, HF ratio 0.86).
    void add_reverb(double mix = -25, double time = 500);
    // An equaliser band cutting 15 dB around filter Hz (bandwidth 30 semitones).
    void set_filter(double filter);

    // Releases the stream and returns the sound to its new state.
    void close();
    // Makes the sound what a new one is, whether or not it has a stream, as assigning a new
    // sound would; only the room of its name is kept, for the next load.
    void renew();

    // A stream that is loaded and not empty.
    bool has_stream() const;

private:
    // Hands the values that change set to the stream, when there is one.
    void send_change(bool set_pan, bool set_volume, bool set_pitch);
    // Takes s as the sound's stream (name and three_d are set before it is opened, so that a
    // failed load still names what it tried). own_rate: the stream's frequency when the caller
    // knows it (a new stream of a decoded file plays at the file's rate), else the engine is asked.
    void adopt(audio::stream s, std::optional<float> own_rate = std::nullopt);

    double volume_ = 0;
    // The stream whose length was seen not to be 0: a stream's length does not go back to 0,
    // so has_stream need not ask the engine again while the sound keeps that stream.
    mutable uint32_t length_seen_ = 0;
    uint32_t changes_ = 0;
    std::optional<double> pan_;
    std::optional<double> pitch_;
};

}  // namespace sound_pool
