#include "sound_pool/sound_pool.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "platform/platform.h"
#include "sound_pool/resolver.h"
#include "state/fault_log.h"

namespace sound_pool {

namespace {

// ---- The few stream operations the pool needs, in one place -------------------------------

bool has_stream(const sound& s) { return s.handle && s.has_stream(); }
bool stream_playing(const sound& s) { return s.handle && s.handle.is_playing(); }

// A one-shot sound that has played to its end (or was stopped) and is not paused by the pool
// gives its stream back: a long match leaves thousands of persistent items behind, and an
// ended stream would hold an engine slot for nothing. Its remembered pan, volume and pitch stay.
// True when the item is silent for good (until the pool starts it again).
bool release_if_ended(sound_pool_item& item) {
    sound& s = *item.handle;
    if (!s.handle) return true;
    const int state = s.handle.active();
    if (state == audio::active::playing || state == audio::active::stalled) return false;
    if (state == audio::active::stopped && !item.paused) s.handle.free();
    return true;
}
void set_stream_position(sound& s, int64_t bytes) {
    s.handle.set_position(static_cast<uint64_t>(bytes));
}

// Why a load failed.
struct load_failure {
    bool missing = false;  // the file does not exist (or its name was refused)
    bool refused = false;  // the resolver refused the name: never fatal
    std::string text;
};

// Loads the sound called filename into s; name is filename as checked where it entered the pool
// (none when refused). None on success.
std::optional<load_failure> load_sound(sound& s, const std::string& filename,
                                       const std::optional<resolver::sound_name>& name, bool encripted) {
    if (!name) return load_failure{true, true, "refused sound name: " + filename};
    try {
        s.load(*name, encripted);
        s.name = filename;
        return std::nullopt;
    } catch (const file_not_found& e) {
        return load_failure{true, false, e.what()};
    } catch (const std::exception& e) {
        return load_failure{false, false, e.what()};
    }
}

// Grows whenever the pool changes an item in a way that may let a clean-up drop it (a reset, a
// pause or a resume); see clean_from.
uint64_t item_changes = 0;

exit_handler& current_exit_handler() {
    static exit_handler handler;
    return handler;
}

}  // namespace

// ---- Items -----------------------------------------------------------------------------------

sound_pool_item::sound_pool_item(std::string filename_)
    : sound_pool_item(std::move(filename_), options{}) {}

sound_pool_item::sound_pool_item(std::string filename_, const options& o)
    : handle(std::make_unique<sound>()), filename(std::move(filename_)) {
    take(o);
}

void sound_pool_item::renew(const std::string& filename_, const options& o) {
    silence = false;
    placed_for_ = 0;
    filename = filename_;
    checked_name.reset();
    idle_ = false;
    take(o);
}

void sound_pool_item::take(const options& o) {
    x = o.x;
    y = o.y;
    z = o.z;
    looping = o.looping;
    pan_step = o.pan_step;
    volume_step = o.volume_step;
    behind_pitch_decrease = o.behind_pitch_decrease;
    start_pan = o.start_pan;
    start_volume = o.start_volume;
    start_pitch = o.start_pitch;
    start_offset = o.start_offset;
    upper_range = o.upper_range;
    lower_range = o.lower_range;
    left_range = o.left_range;
    right_range = o.right_range;
    backward_range = o.backward_range;
    forward_range = o.forward_range;
    master = o.start_volume;
    is_3d = o.is_3d;
    stationary = o.stationary;
    persistent = o.persistent;
    paused = o.paused;
    filterlist = o.filterlist;
}

void sound_pool_item::retire() {
    // The stream goes now, as it would with the item; a retired sound is a new one, which
    // keeps the room of its name: a long name would otherwise be freed and allocated again
    // with every play.
    handle->renew();
    checked_name.reset();
}

bool sound_pool_item::loaded() const { return static_cast<bool>(handle->handle); }

void sound_pool_item::change_volume(double volume) {
    // Its zone changed: the next listener update places it again.
    placed_for_ = 0;
    handle->muted = volume <= -100;
    start_volume = volume - master;
    handle->volume(volume);
}

void sound_pool_item::reset(const std::string& /*pack*/) {
    ++item_changes;
    // The old sound goes with the assignment, and its stream with it.
    *this = sound_pool_item("");
}

double sound_pool_item::get_total_distance(double listener_x, double listener_y,
                                           double listener_z) const {
    if (stationary) return 0;
    const double delta_left = x - left_range, delta_right = x + right_range;
    if (!is_3d) {
        if (listener_x < delta_left) return delta_left - listener_x;
        if (listener_x > delta_right) return listener_x - delta_right;
        return 0;
    }
    const double delta_backward = y - backward_range, delta_forward = y + forward_range;
    const double delta_lower = z - lower_range, delta_upper = z + upper_range;
    double true_x = listener_x, true_y = listener_y, true_z = listener_z;
    if (listener_x < delta_left) true_x = delta_left;
    else if (listener_x > delta_right) true_x = delta_right;
    if (listener_y < delta_backward) true_y = delta_backward;
    else if (listener_y > delta_forward) true_y = delta_forward;
    if (listener_z < delta_lower) true_z = delta_lower;
    else if (listener_z > delta_upper) true_z = delta_upper;
    return std::abs(listener_x - true_x) + std::abs(listener_y - true_y) +
           std::abs(listener_z - true_z);
}

double sound_pool_item::placed_level(double listener_x, double listener_y, double listener_z,
                                     const sound_positioning::facing_turn& turn) const {
    if (stationary) return std::min(start_volume, 0.0);
    double true_x = listener_x, true_y = listener_y, true_z = listener_z;
    nearest_point(true_x, true_y, true_z);
    const auto p = sound_positioning::place_3d(listener_x, listener_y, listener_z, true_x, true_y, true_z, turn,
                                               pan_step, volume_step, behind_pitch_decrease, start_pan,
                                               start_volume, start_pitch);
    return sound_positioning::clip(p ? p->volume : start_volume, -100, 100);
}

void sound_pool_item::nearest_point(double& px, double& py, double& pz) const {
    const double delta_left = x - left_range, delta_right = x + right_range;
    const double delta_backward = y - backward_range, delta_forward = y + forward_range;
    const double delta_upper = z + upper_range, delta_lower = z - lower_range;
    if (px < delta_left) px = delta_left;
    else if (px > delta_right) px = delta_right;
    if (py < delta_backward) py = delta_backward;
    else if (py > delta_forward) py = delta_forward;
    if (pz < delta_lower) pz = delta_lower;
    else if (pz > delta_upper) pz = delta_upper;
}

void sound_pool_item::place(double listener_x, double listener_y, double listener_z,
                            const sound_positioning::facing_turn& turn) {
    if (!loaded() || stationary) return;
    double true_x = listener_x, true_y = listener_y, true_z = listener_z;
    nearest_point(true_x, true_y, true_z);
    sound_positioning::position_sound_custom_3d(
        *handle, listener_x, listener_y, listener_z, true_x, true_y, true_z, turn, pan_step,
        volume_step, behind_pitch_decrease, start_pan, start_volume, start_pitch, false,
        filterlist);
}

void sound_pool_item::update_listener_position(double listener_x, double listener_y,
                                               double listener_z, double rotation) {
    if (!loaded() || stationary) return;
    place(listener_x, listener_y, listener_z, sound_positioning::facing_turn::of(rotation));
}

void sound_pool_item::update(double listener_x, double listener_y, double listener_z,
                             double max_distance, double rotation) {
    update(listener_x, listener_y, listener_z, max_distance,
           sound_positioning::facing_turn::of(rotation));
}

void sound_pool_item::update(double listener_x, double listener_y, double listener_z,
                             double max_distance, const sound_positioning::facing_turn& turn) {
    if (max_distance > 0 && looping) {
        const double total_distance = get_total_distance(listener_x, listener_y, listener_z);
        if (total_distance > max_distance && loaded()) {
            handle->close();
            return;
        }
        if (total_distance <= max_distance && !loaded()) {
            // Back in range: take the stream up again. A failure leaves the item unloaded;
            // the next update in range tries again.
            const auto name = checked_name ? checked_name : resolver::sound_name::check(filename);
            if (load_sound(*handle, filename, name, true)) return;
            try {
                if (start_offset > 0) set_stream_position(*handle, start_offset);
                place(listener_x, listener_y, listener_z, turn);
                if (!paused) handle->play_looped();
            } catch (const std::exception&) {
            }
            return;
        }
    }
    place(listener_x, listener_y, listener_z, turn);
}

// ---- The pool --------------------------------------------------------------------------------

sound_pool::sound_pool() { get_sound_list(); }

sound_pool::sound_pool(std::vector<std::string> list) : sound_list(std::move(list)) {}

bool sound_pool::is_sound_in_list(const std::string& soundname) const {
    for (const std::string& entry : sound_list)
        if (entry == soundname) return true;
    return false;
}

void sound_pool::handle_no_sound(const std::string& soundname) {
    if (const auto name = resolver::sound_name::check(soundname)) {
        handle_no_sound(*name);
        return;
    }
    const std::string base = resolver::base_name(soundname);
    if (!is_sound_in_list(base)) return;
    display_error(base + ". The sound package of the game is not complete. Please reinstall the game.");
    end_program(1);
}

void sound_pool::handle_no_sound(const resolver::sound_name& soundname) {
    const std::string base = soundname.base();
    if (!is_sound_in_list(base)) return;
    display_error(base + ". The sound package of the game is not complete. Please reinstall the game.");
    end_program(1);
}

void sound_pool::count_down_to_clean_up() {
    --clean_frequency;
    if (clean_frequency > 0) return;
    if (items.empty()) return;
    clean_changed();
}

void sound_pool::clean_changed() {
    // A busy match plays hundreds of sounds between two ticks, and a clean-up runs after each:
    // the items an earlier clean-up kept are looked at again only when something may have
    // stopped or changed since.
    const bool unchanged = cleaned_ && audio::stop_count() == cleaned_stops_ && item_changes == cleaned_changes_ &&
                           cleaned_count_ <= items.size() &&
                           (cleaned_count_ == 0 || items[cleaned_count_ - 1].get() == cleaned_last_);
    clean_from(unchanged ? cleaned_count_ : 0);
}

item_ptr sound_pool::new_item(const std::string& filename, const sound_pool_item::options& o) {
    while (!spare_.empty()) {
        item_ptr item = std::move(spare_.back());
        spare_.pop_back();
        // A copied pool shares its spares: neither may hand one out.
        if (item.use_count() != 1) continue;
        item->renew(filename, o);
        return item;
    }
    return std::make_shared<sound_pool_item>(filename, o);
}

void sound_pool::let_go(item_ptr& p) {
    // The most one-shot sounds that end between two clean-ups of a busy match, roughly.
    constexpr size_t spare_limit = 128;
    if (p && p.use_count() == 1 && spare_.size() < spare_limit) {
        p->retire();
        spare_.push_back(std::move(p));
        return;
    }
    p.reset();
}

bool sound_pool::short_of_streams() { return audio::streams_left() < stream_reserve; }

void sound_pool::make_room(double level, double distance) {
    constexpr int reserve = stream_reserve;
    const int left = audio::streams_left();
    if (left >= reserve) return;
    struct candidate {
        double level, distance;
        size_t place;
    };
    // The one heard least first.
    const auto less_heard = [](const candidate& a, const candidate& b) {
        if (a.level != b.level) return a.level < b.level;
        if (a.distance != b.distance) return a.distance > b.distance;
        return a.place < b.place;
    };
    const candidate coming{level, distance, items.size()};
    std::vector<candidate> heard_less;
    for (size_t i = 0; i < items.size(); ++i) {
        sound_pool_item& item = *items[i];
        if (!item.loaded()) continue;
        candidate c{-std::numeric_limits<double>::infinity(), 0, i};
        if (stream_playing(*item.handle)) {
            c.level = item.handle->muted ? -100 : item.handle->volume();
            c.distance = item.get_total_distance(last_listener_x, last_listener_y, last_listener_z);
        }
        // A level or distance that is not a number is heard least.
        if (c.level != c.level) c.level = -std::numeric_limits<double>::infinity();
        if (c.distance != c.distance) c.distance = std::numeric_limits<double>::infinity();
        if (less_heard(c, coming)) heard_less.push_back(c);
    }
    // Every sound no one can hear goes (stopped, muted, or 100 dB down), and an eighth of the
    // others, the least heard first (one at least): room for a while, without silencing at once
    // all that a crowded place plays.
    size_t inaudible = 0;
    for (const candidate& c : heard_less) inaudible += c.level <= -100;
    const size_t cap = size_t(2 * reserve - std::max(left, 0));
    const size_t wanted =
        std::min({heard_less.size(), cap, inaudible + std::max<size_t>(1, (heard_less.size() - inaudible) / 8)});
    if (wanted == 0) return;
    std::nth_element(heard_less.begin(), heard_less.begin() + std::ptrdiff_t(wanted - 1), heard_less.end(), less_heard);
    audio::batch together;
    for (size_t k = 0; k < wanted; ++k) items[heard_less[k].place]->reset();
}

void sound_pool::start(sound_pool_item& item) {
    if (item.looping) item.handle->play_looped();
    else item.handle->play();
}

play_result sound_pool::play_stationary(const std::string& filename, bool persistent,
                                        bool looping) {
    return play_stationary_extended(filename, 0, 0, 0, 100, persistent, looping);
}

play_result sound_pool::play_stationary_extended(const std::string& filename, int64_t offset,
                                                 double start_pan, double start_volume,
                                                 double start_pitch, bool persistent,
                                                 bool looping) {
    if (filename.empty()) return -1;
    count_down_to_clean_up();
    const double volume = start_volume - master_volume;
    sound_pool_item::options o;
    o.looping = looping;
    o.start_offset = offset;
    o.start_pan = start_pan;
    o.start_volume = volume;
    o.start_pitch = start_pitch;
    o.persistent = persistent;
    o.stationary = true;
    o.filterlist = &filterlist;
    auto item = new_item(filename, o);
    item->checked_name = resolver::sound_name::check(filename);
    if (short_of_streams()) make_room(std::min(volume, 0.0), 0);

    if (auto failure = load_sound(*item->handle, filename, item->checked_name, encripted)) {
        if (failure->missing) {
            if (!failure->refused) handle_no_sound(*item->checked_name);
        } else {
            speak(failure->text);  // untranslated, like every text of the sound engine
        }
        item->reset();
        return -1;
    }
    sound& s = *item->handle;
    if (item->start_offset > 0) set_stream_position(s, item->start_offset);
    if (start_pan != 0) s.pan(start_pan);
    if (volume < 0) s.volume(volume);
    s.pitch(start_pitch);
    start(*item);
    items.push_back(item);
    return item;
}

sound_pool::load_result sound_pool::load_positioned(sound_pool_item& item, bool with_filter) {
    std::optional<load_failure> failure = load_sound(*item.handle, item.filename, item.checked_name, encripted);
    if (!failure) {
        try {
            if (with_filter && filter > 0) item.handle->set_filter(filter);
            if (reverb >= 1 && mix < -1) item.handle->add_reverb(mix, reverb);
        } catch (const std::exception& e) {
            failure = load_failure{false, false, e.what()};
        }
    }
    if (!failure) return load_result::ok;
    // A server can ask for a million sounds that are not there: a few lines a second.
    fault_log::report(failure->text, fault_log::stream::out);
    // Only a listed sound whose file is missing ends the program; a damaged file is an
    // ordinary failure here as in every play.
    if (failure->missing && !failure->refused) handle_no_sound(*item.checked_name);
    item.reset();
    return load_result::failed;
}

play_result sound_pool::play_3d(const std::string& filename, double listener_x,
                                double listener_y, double listener_z, double sound_x,
                                double sound_y, double sound_z, bool persistent, bool keep_pitch,
                                bool looping, double pitch) {
    return play_extended_3d(filename, listener_x, listener_y, listener_z, sound_x, sound_y,
                            sound_z, 0, 0, 0, 0, 0, 0, 0, 0, 0, pitch, persistent, keep_pitch,
                            looping);
}

sound_pool_item::options sound_pool::placed_options(double start_pan, double start_volume,
                                                    double start_pitch, bool persistent,
                                                    bool looping, int64_t offset) const {
    sound_pool_item::options o;
    o.looping = looping;
    o.pan_step = pan_step;
    o.volume_step = volume_step;
    o.behind_pitch_decrease = behind_pitch_decrease;
    o.start_pan = start_pan;
    o.start_volume = start_volume - master_volume;
    o.start_pitch = start_pitch;
    o.persistent = persistent;
    o.start_offset = offset;
    o.filterlist = &filterlist;
    return o;
}

play_result sound_pool::play_extended_3d(const std::string& filename, double listener_x,
                                         double listener_y, double listener_z, double sound_x,
                                         double sound_y, double sound_z, double left_range,
                                         double right_range, double backward_range,
                                         double forward_range, double upper_range,
                                         double lower_range, int64_t offset, double start_pan,
                                         double start_volume, double start_pitch,
                                         bool persistent, bool /*keep_pitch*/, bool looping) {
    return place_3d(filename, resolver::sound_name::check(filename), listener_x, listener_y,
                    listener_z, sound_x, sound_y, sound_z, left_range, right_range, backward_range,
                    forward_range, upper_range, lower_range, offset, start_pan, start_volume,
                    start_pitch, persistent, looping);
}

play_result sound_pool::play_3d(const resolver::sound_name& name, double listener_x,
                                double listener_y, double listener_z, double sound_x,
                                double sound_y, double sound_z, bool persistent, bool /*keep_pitch*/,
                                bool looping, double pitch) {
    return place_3d(name.text(), name, listener_x, listener_y, listener_z, sound_x, sound_y,
                    sound_z, 0, 0, 0, 0, 0, 0, 0, 0, 0, pitch, persistent, looping);
}

play_result sound_pool::place_3d(const std::string& filename,
                                 const std::optional<resolver::sound_name>& name, double listener_x,
                                 double listener_y, double listener_z, double sound_x,
                                 double sound_y, double sound_z, double left_range,
                                 double right_range, double backward_range, double forward_range,
                                 double upper_range, double lower_range, int64_t offset,
                                 double start_pan, double start_volume, double start_pitch,
                                 bool persistent, bool looping) {
    count_down_to_clean_up();
    auto o = placed_options(start_pan, start_volume, start_pitch, persistent, looping, offset);
    o.x = sound_x;
    o.y = sound_y;
    o.z = sound_z;
    o.left_range = left_range;
    o.right_range = right_range;
    o.backward_range = backward_range;
    o.forward_range = forward_range;
    o.upper_range = upper_range;
    o.lower_range = lower_range;
    o.is_3d = true;
    auto item = new_item(filename, o);
    item->checked_name = name;

    if (max_distance > 0 &&
        item->get_total_distance(listener_x, listener_y, listener_z) > max_distance) {
        if (!looping) {
            item->reset();
            return -2;
        }
        last_listener_x = listener_x;
        last_listener_y = listener_y;
        last_listener_z = listener_z;
        items.push_back(item);
        return item;
    }
    if (short_of_streams())
        make_room(item->placed_level(listener_x, listener_y, listener_z, sound_positioning::facing_turn::of(facing)),
                  item->get_total_distance(listener_x, listener_y, listener_z));
    if (load_positioned(*item, true) != load_result::ok) return -1;
    // The new stream is placed and started under one lock; the mixer hears it start placed.
    audio::batch together;
    if (item->start_offset > 0) set_stream_position(*item->handle, item->start_offset);
    last_listener_x = listener_x;
    last_listener_y = listener_y;
    last_listener_z = listener_z;
    const auto turn = sound_positioning::facing_turn::of(facing);
    item->update(listener_x, listener_y, listener_z, max_distance, turn);
    placed(*item, turn);
    start(*item);
    items.push_back(item);
    return item;
}

play_result sound_pool::play_2d(const std::string& filename, double listener_x,
                                double listener_y, double sound_x, double sound_y,
                                bool persistent, bool looping) {
    return play_extended_2d(filename, listener_x, listener_y, sound_x, sound_y, 0, 0, 0, 0, 0, 0,
                            0, 100, persistent, looping);
}

play_result sound_pool::play_extended_2d(const std::string& filename, double listener_x,
                                         double listener_y, double sound_x, double sound_y,
                                         double left_range, double right_range,
                                         double backward_range, double forward_range,
                                         int64_t offset, double start_pan, double start_volume,
                                         double start_pitch, bool persistent, bool looping) {
    count_down_to_clean_up();
    auto o = placed_options(start_pan, start_volume, start_pitch, persistent, looping, offset);
    o.x = sound_x;
    o.y = sound_y;
    o.left_range = left_range;
    o.right_range = right_range;
    o.backward_range = backward_range;
    o.forward_range = forward_range;
    o.is_3d = true;
    auto item = new_item(filename, o);
    item->checked_name = resolver::sound_name::check(filename);

    if (max_distance > 0 && item->get_total_distance(listener_x, listener_y, 0) > max_distance) {
        if (!looping) {
            item->reset();
            return -2;
        }
        last_listener_x = listener_x;
        last_listener_y = listener_y;
        item->update(listener_x, listener_y, 0, max_distance);
        items.push_back(item);
        return item;
    }
    if (short_of_streams())
        make_room(item->placed_level(listener_x, listener_y, 0, sound_positioning::facing_turn::of(0)),
                  item->get_total_distance(listener_x, listener_y, 0));
    if (load_positioned(*item, false) != load_result::ok) return -1;
    if (item->start_offset > 0) set_stream_position(*item->handle, item->start_offset);
    last_listener_x = listener_x;
    last_listener_y = listener_y;
    item->update(listener_x, listener_y, 0, max_distance);
    start(*item);
    items.push_back(item);
    return item;
}

play_result sound_pool::play_1d(const std::string& filename, double listener_x, double sound_x,
                                bool persistent, bool looping) {
    return play_extended_1d(filename, listener_x, sound_x, 0, 0, 0, 0, 0, 100, persistent,
                            looping);
}

play_result sound_pool::play_extended_1d(const std::string& filename, double listener_x,
                                         double sound_x, double left_range, double right_range,
                                         int64_t offset, double start_pan, double start_volume,
                                         double start_pitch, bool persistent, bool looping) {
    count_down_to_clean_up();
    auto o = placed_options(start_pan, start_volume, start_pitch, persistent, looping, offset);
    o.x = sound_x;
    o.behind_pitch_decrease = 0.0;
    o.left_range = left_range;
    o.right_range = right_range;
    o.is_3d = false;
    o.stationary = true;
    auto item = new_item(filename, o);
    item->checked_name = resolver::sound_name::check(filename);

    // A stationary item's distance is 0: a line sound is never too far.
    if (short_of_streams()) make_room(std::min(item->start_volume, 0.0), 0);
    if (load_positioned(*item, false) != load_result::ok) return -1;
    if (item->start_offset > 0) set_stream_position(*item->handle, item->start_offset);
    item->handle->pitch(start_pitch);
    last_listener_x = listener_x;
    item->update(listener_x, 0, 0, max_distance);
    start(*item);
    items.push_back(item);
    return item;
}

bool sound_pool::sound_is_active(const item_ptr& s) const {
    return s->looping || stream_playing(*s->handle);
}

bool sound_pool::sound_is_playing(const item_ptr& s) const {
    // Active and playing is playing: a looping item is active whatever its stream does.
    return stream_playing(*s->handle);
}

bool sound_pool::pause_sound(const item_ptr& s) {
    if (!sound_is_active(s) || s->paused) return false;
    ++item_changes;
    s->paused = true;
    if (stream_playing(*s->handle)) s->handle->stop();
    return true;
}

bool sound_pool::resume_sound(const item_ptr& s) {
    if (!s->paused) return false;
    ++item_changes;
    s->paused = false;
    if (has_stream(*s->handle) && !stream_playing(*s->handle)) {
        if (s->idle_) {
            // Left unplaced while silent: place it for the listener as it is now.
            s->idle_ = false;
            s->update_listener_position(last_listener_x, last_listener_y, last_listener_z,
                                        facing);
        }
        s->handle->play();
    }
    return true;
}

void sound_pool::pause_all() {
    for (const item_ptr& s : items)
        if (sound_is_playing(s)) pause_sound(s);
}

void sound_pool::resume_all() {
    for (const item_ptr& s : items)
        if (has_stream(*s->handle)) resume_sound(s);
}

void sound_pool::destroy_all() {
    for (const item_ptr& s : items) s->reset();
}

void sound_pool::update_listener_1d(double listener_x) { update_listener_3d(listener_x, 0, 0); }

void sound_pool::update_listener_2d(double listener_x, double listener_y) {
    update_listener_3d(listener_x, listener_y, 0);
}

void sound_pool::update_listener_3d(double listener_x, double listener_y, double listener_z,
                                    double rotation) {
    facing = rotation;
    if (items.empty()) return;
    // Every placement of the pass goes to the mixer at once, under one lock.
    audio::batch together;
    clean_changed();
    last_listener_x = listener_x;
    last_listener_y = listener_y;
    last_listener_z = listener_z;
    const auto turn = sound_positioning::facing_turn::of(rotation);
    // Items placed for this very listener since, and unchanged, would be set nothing again: a
    // listener that stands still costs no placement, however many sounds play.
    if (listener_for(listener_x, listener_y, listener_z, turn) == 0) {
        static uint64_t generations = 0;
        listener_ = ++generations;
        placed_x_ = listener_x;
        placed_y_ = listener_y;
        placed_z_ = listener_z;
        placed_cos_ = turn.cos_theta;
        placed_sin_ = turn.sin_theta;
    }

    // A few idle items are looked at again each time, in turn, in case a caller restarted one
    // through its sound; placing all of them every time would cost as much as playing ones.
    constexpr size_t idle_rechecks_per_update = 16;
    size_t rechecks = 0;
    if (idle_recheck_ >= items.size()) idle_recheck_ = 0;
    for (size_t i = idle_recheck_; i < items.size() && rechecks < idle_rechecks_per_update; ++i) {
        idle_recheck_ = i + 1;
        sound_pool_item& item = *items[i];
        if (!item.idle_) continue;
        ++rechecks;
        if (stream_playing(*item.handle)) item.idle_ = false;
    }

    for (const item_ptr& p : items) {
        sound_pool_item& item = *p;
        if (item.idle_) continue;
        if (!item.looping) {
            // A silent one-shot sound is left unplaced until the pool starts it again;
            // resume_sound places it then.
            if (release_if_ended(item)) {
                item.idle_ = true;
                continue;
            }
            if (item.stationary || item.placed_for(listener_)) continue;
            item.place(listener_x, listener_y, listener_z, turn);
            item.placed(listener_);
            continue;
        }
        if (item.placed_for(listener_)) continue;
        if (max_distance > 0) {
            item.update(listener_x, listener_y, listener_z, max_distance, turn);
        } else if (!item.stationary) {
            item.place(listener_x, listener_y, listener_z, turn);
        }
        placed(item, turn);
    }
}

void sound_pool::placed(sound_pool_item& item, const sound_positioning::facing_turn& turn) {
    const uint64_t listener = listener_for(last_listener_x, last_listener_y, last_listener_z, turn);
    if (listener == 0 || (item.looping && max_distance > 0 && !item.loaded() &&
                          item.get_total_distance(last_listener_x, last_listener_y, last_listener_z) <= max_distance)) {
        item.placed_for_ = 0;
        return;
    }
    item.placed(listener);
}

void sound_pool::update_sound_1d(const item_ptr& s, double x) { update_sound_3d(s, x, 0, 0); }

void sound_pool::update_sound_2d(const item_ptr& s, double x, double y) {
    update_sound_3d(s, x, y, 0);
}

bool sound_pool::update_sound_3d(const item_ptr& s, double x, double y, double z,
                                 double rotation) {
    return update_sound_3d(s, x, y, z, sound_positioning::facing_turn::of(rotation));
}

bool sound_pool::update_sound_3d(const item_ptr& s, double x, double y, double z,
                                 const sound_positioning::facing_turn& turn) {
    s->x = x;
    s->y = y;
    s->z = z;
    s->update(last_listener_x, last_listener_y, last_listener_z, max_distance, turn);
    placed(*s, turn);
    return true;
}

bool sound_pool::update_sound_start_values(const item_ptr& s, double start_pan,
                                           double start_volume, double start_pitch) {
    const double volume = start_volume - master_volume;
    s->start_pan = start_pan;
    s->start_volume = volume;
    s->start_pitch = start_pitch;
    // Placed here for a listener facing north (and a stationary one set below): the next
    // listener update places it again.
    s->placed_for_ = 0;
    s->update(last_listener_x, last_listener_y, last_listener_z, max_distance);
    sound& snd = *s->handle;
    // A stationary item takes the values whether or not its stream is there (an ended one may
    // have given it back): the sound remembers them.
    if (s->stationary) {
        snd.pan(start_pan);
        snd.volume(volume);
        snd.pitch(start_pitch);
    } else if (!s->is_3d && snd.pitch() != start_pitch) {
        snd.pitch(start_pitch);
    }
    return true;
}

void sound_pool::update_sound_range_1d(const item_ptr& s, double left_range, double right_range) {
    update_sound_range_3d(s, left_range, right_range, 0, 0, 0, 0);
}

void sound_pool::update_sound_range_2d(const item_ptr& s, double left_range, double right_range,
                                       double backward_range, double forward_range) {
    update_sound_range_3d(s, left_range, right_range, backward_range, forward_range, 0, 0);
}

bool sound_pool::update_sound_range_3d(const item_ptr& s, double left_range, double right_range,
                                       double backward_range, double forward_range,
                                       double lower_range, double upper_range) {
    s->left_range = left_range;
    s->right_range = right_range;
    s->backward_range = backward_range;
    s->forward_range = forward_range;
    s->lower_range = lower_range;
    s->upper_range = upper_range;
    const auto north = sound_positioning::facing_turn::of(0);
    s->update(last_listener_x, last_listener_y, last_listener_z, max_distance, north);
    placed(*s, north);
    return true;
}

bool sound_pool::destroy_sound(const item_ptr& s) {
    s->reset();
    return true;
}

void sound_pool::clean_unused() {
    if (items.empty()) return;
    clean_from(0);
}

void sound_pool::clean_from(size_t first) {
    // The streams given back are freed under one lock, taken with the first of them.
    std::optional<audio::batch> together;
    // Read before looking, so that a stream that stops while the items are looked at shows next
    // time.
    const uint64_t stops = audio::stop_count();
    const uint64_t changes = item_changes;
    size_t kept = first;
    for (size_t i = first; i < items.size(); ++i) {
        sound_pool_item& item = *items[i];
        bool stays = true;
        if (item.looping) {
        } else if (item.persistent) {
            if (!item.idle_ && release_if_ended(item)) item.idle_ = true;
        } else if (!has_stream(*item.handle)) {
            stays = false;
        } else if (!stream_playing(*item.handle) && !item.paused) {
            stays = false;
        }
        if (stays) {
            if (kept != i) {
                let_go(items[kept]);
                items[kept] = std::move(items[i]);
            }
            ++kept;
            continue;
        }
        if (!together) together.emplace();
        // An item that ended or was stopped gives its stream back now, also while a caller still
        // holds it (its remembered pan, volume and pitch stay).
        if (item.handle->handle) item.handle->handle.free();
    }
    const bool removed = kept != items.size();
    // In the order the resize would destroy them.
    for (size_t i = kept; i < items.size(); ++i) let_go(items[i]);
    items.resize(kept);
    if (removed) clean_frequency = 3;
    cleaned_ = true;
    cleaned_stops_ = stops;
    cleaned_changes_ = changes;
    cleaned_count_ = items.size();
    cleaned_last_ = items.empty() ? nullptr : items.back().get();
}

// ---- Shared settings -------------------------------------------------------------------------

settings_guard::settings_guard(sound_pool& pool)
    : pool_(pool),
      pan_step_(pool.pan_step),
      volume_step_(pool.volume_step),
      behind_pitch_decrease_(pool.behind_pitch_decrease),
      filter_(pool.filter),
      reverb_(pool.reverb),
      mix_(pool.mix) {}

settings_guard::~settings_guard() {
    pool_.pan_step = pan_step_;
    pool_.volume_step = volume_step_;
    pool_.behind_pitch_decrease = behind_pitch_decrease_;
    pool_.filter = filter_;
    pool_.reverb = reverb_;
    pool_.mix = mix_;
}

// ---- Speech, error box and exit --------------------------------------------------------------

void display_error(const std::string& message) {
    platform::message_box().show_error("Error", message);
}

exit_handler set_exit_handler(exit_handler handler) {
    exit_handler previous = std::move(current_exit_handler());
    current_exit_handler() = std::move(handler);
    return previous;
}

void end_program(int status) {
    if (current_exit_handler()) current_exit_handler()(status);
    // At once: no saving, no clean-up, and no static destructors racing the audio thread.
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace sound_pool
