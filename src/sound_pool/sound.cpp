#include "sound_pool/sound.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <cmath>
#include <numbers>
#include <thread>

#include "platform/platform.h"

namespace sound_pool {

double output::volume() const { return audio::master_volume() / 10000.0; }

void output::volume(double v) {
    // Two decimals, then cut to a whole number: 0.7 gives 7000, not 6999.
    const double x = std::nearbyint(v * 10000.0 * 100.0) / 100.0;
    audio::set_master_volume(int(std::trunc(x)));
}

void open_output() { audio::open_device(); }

void speak(const std::string& text) { platform::speech().speak(text, false); }

void trace_sound(const std::string& line) {
    const char* path = std::getenv("HARROWMERE_SOUND_LOG");
    if (!path || !*path) return;
    // Never destroyed: sounds load until the end, on other threads too.
    struct trace_file {
        std::mutex lock;
        std::string open_path;
        std::ofstream out;
    };
    static trace_file* const trace = new trace_file;
    std::lock_guard<std::mutex> g(trace->lock);
    if (trace->open_path != path) {
        trace->out.close();
        trace->out.clear();
        trace->out.open(path, std::ios::app);
        trace->open_path = path;
    }
    if (!trace->out.is_open()) return;
    trace->out << line << '\n';
    trace->out.flush();
}

namespace {
// A finite level far above the engine's ceiling still plays at the ceiling (not at an infinite
// gain, which is silence); a non-finite level is left to the engine, which silences it.
float gain_of(double db) {
    // A player's move places all of its sounds at one spot, most of them started alike, so the
    // same level comes again and again: it is worked out once.
    thread_local double last_db = 0;
    thread_local float last_gain = 1;  // exp(0)
    if (db == last_db) return last_gain;
    const double asked = db;
    if (std::isfinite(db)) db = std::min(db, 40.0);
    // 10^(db/20) through exp, which costs less than pow: every placed sound asks at every move.
    const float gain = float(std::exp(db * (std::numbers::ln10 / 20.0)));
    last_db = asked;
    last_gain = gain;
    return gain;
}
}  // namespace

void sound::load(const std::string& filename, bool encripted, bool three_d_arg) {
    if (encripted) {
        const auto checked = resolver::sound_name::check(filename);
        if (!checked) {
            const file_not_found missing(filename);
            trace_sound(missing.what());
            throw missing;
        }
        load(*checked, true, three_d_arg);
        return;
    }
    name = filename;
    three_d = three_d_arg;
    adopt(audio::stream::from_file(normalise_separators(filename)));
}

void sound::load(const resolver::sound_name& checked, bool encripted, bool three_d_arg) {
    if (!encripted) {
        name = checked.text();
        three_d = three_d_arg;
        adopt(audio::stream::from_file(checked.path()));
        return;
    }
    // A sound played before starts from its kept decoded form; the first play keeps it.
    cached_sound c;
    try {
        c = get_cached_sound(checked);
    } catch (const file_not_found& e) {
        trace_sound(e.what());
        throw;
    }
    trace_sound(checked.text());
    name = checked.text();
    three_d = three_d_arg;
    if (c.decoded) {
        // Its rate is the decoded file's: every play of a kept sound would otherwise ask the
        // engine, under its lock, what the file already tells.
        adopt(audio::stream::from_decoded(c.decoded), float(c.decoded.sample_rate()));
        return;
    }
    audio::decoded_file decoded;
    audio::stream s = audio::stream::from_file(c.path, 0, decoded);
    if (decoded) keep_decoded(checked, c.path, decoded);
    adopt(std::move(s));
}

void sound::adopt(audio::stream s, std::optional<float> own_rate) {
    // The game positions sounds itself; a three-dimensional stream is an ordinary one.
    handle = std::move(s);
    ++changes_;
    length_seen_ = 0;
    effect.reset();
    freq = own_rate ? *own_rate : handle.get_frequency();
    // A reloaded sound keeps what it was given, so it never plays at full gain by surprise.
    if (volume_ != 0) handle.set_volume(gain_of(volume_));
    if (pan_ && *pan_ != 0) handle.set_pan(float(*pan_ / 100.0));
    if (pitch_) handle.set_frequency(float(*pitch_ / 100.0 * freq));
}

void sound::play() {
    handle.looping(false);
    handle.play(false);
}

void sound::play_looped() {
    handle.looping(true);
    handle.play(false);
}

void sound::play_wait() {
    play();
    if (audio::mode() == audio::output_mode::offline) {
        // Nothing mixes by itself offline: mix (and drop) until the sound has ended.
        while (handle.is_playing()) audio::render(audio::max_period_frames);
        return;
    }
    while (handle.is_playing()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void sound::stop() {
    if (!has_stream() || !handle.is_playing()) return;
    handle.stop();
    handle.set_position(0);
}

void sound::volume(double db) {
    if (db == volume_) return;
    volume_ = db;
    ++changes_;
    if (has_stream()) handle.set_volume(gain_of(db));
}

void sound::pan(double p) {
    if (pan_ && *pan_ == p) return;
    pan_ = p;
    ++changes_;
    if (has_stream()) handle.set_pan(float(p / 100.0));
}

void sound::pitch(double percent) {
    if (pitch_ && *pitch_ == percent) return;
    pitch_ = percent;
    ++changes_;
    if (has_stream()) handle.set_frequency(float(percent / 100.0 * freq));
}

void sound::send_change(bool set_pan, bool set_volume, bool set_pitch) {
    if (!has_stream()) return;
    audio::stream::mix_change m;
    if (set_volume) m.volume = gain_of(volume_);
    if (set_pan) m.pan = float(*pan_ / 100.0);
    if (set_pitch) m.frequency = float(*pitch_ / 100.0 * freq);
    handle.set_mix(m);
}

void sound::add_reverb(double mix, double time) {
    audio::fx f = handle.add_fx(audio::fx_type::reverb);
    audio::reverb_params p;
    p.in_gain = 0.0f;
    p.reverb_mix = float(mix);
    p.reverb_time = float(time);
    p.high_freq_rt_ratio = 0.86f;
    f.set_parameters(p);
}

void sound::set_filter(double filter) {
    audio::fx f = handle.add_fx(audio::fx_type::parametric_eq);
    effect = f;
    audio::eq_params p;
    p.center = float(filter);
    p.bandwidth = 30.0f;
    p.gain = -15.0f;
    f.set_parameters(p);
}

void sound::close() {
    if (!has_stream()) return;
    handle.free();
    ++changes_;
    length_seen_ = 0;
    name.clear();
    three_d = true;
    freq = 34100;
    muted = false;
    effect.reset();
    volume_ = 0;
    pan_.reset();
    pitch_.reset();
}

void sound::renew() {
    std::string room = std::move(name);
    room.clear();
    const uint32_t changes = changes_ + 1;
    *this = sound();
    name = std::move(room);
    changes_ = changes;
}

bool sound::has_stream() const {
    if (!handle) return false;
    if (handle.id() == length_seen_) return true;
    try {
        if (handle.get_length() == 0) return false;
        length_seen_ = handle.id();
        return true;
    } catch (const audio::error&) {
        return false;
    }
}

}  // namespace sound_pool
