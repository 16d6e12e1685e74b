#include "world/regions.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>

#include "state/text.h"
#include "state/timer.h"
#include "state/v.h"

namespace map {

namespace {

int64_t minus(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return r;
}

void set_level(pool_sound* s, int64_t level) {
    if (s) s->change_volume(static_cast<double>(level));
}

// Starts a looping item for a record, with the behind-pitch decrease at 0 for the start only,
// and spreads it over the record's box.
std::shared_ptr<pool_sound> start_looping(const std::string& soundname, double lx, double ly,
                                          double lz, double minx, double maxx, double miny,
                                          double maxy, double minz, double maxz) {
    sound_port& port = sounds();
    port.set_behind_pitch_decrease(0);
    std::shared_ptr<pool_sound> item;
    try {
        item = port.play_3d_looping("sounds\\" + soundname, lx, ly, lz, minx, miny, minz);
        if (!item) throw std::runtime_error("the sound " + soundname + " could not be started");
        port.update_sound_range_3d(*item, 0, maxx - minx, 0, maxy - miny, 0, maxz - minz);
    } catch (...) {
        port.set_behind_pitch_decrease(4);
        throw;
    }
    port.set_behind_pitch_decrease(4);
    return item;
}

// What the last muffling pass saw. A pass at the same rounded point under the same muffling
// zones changes nothing for the records it already looked at, so the next such pass only looks
// at records added since: a map text of many sources then costs linear time, with the same
// levels set in the same order.
struct pass_memory {
    bool valid = false;
    double x = 0, y = 0, z = 0;
    std::vector<std::pair<std::string, int64_t>> dzs;
    uint64_t generation = 0;
};
pass_memory last_pass;
uint64_t pass_counter = 0;

int batch_depth = 0;
bool listener_refresh_pending = false;

void refresh_listener() {
    if (batch_depth > 0) {
        listener_refresh_pending = true;
        return;
    }
    sounds().update_listener_3d(v::x, v::y, v::z, v::facing);
}

const int64_t* find_name(const std::vector<std::pair<std::string, int64_t>>& dzs,
                         const std::string& name) {
    for (auto& [n, db] : dzs)
        if (n == name) return &db;
    return nullptr;
}

// The ambience's level follows both of its states: silent outside its box (whatever zone names
// it), lowered by the zone that names it inside. The stream is set when that level changes.
void pass_ambience(ambience& a, double x, double y, double z,
                   const std::vector<std::pair<std::string, int64_t>>& dzs) {
    const int64_t* reduction = find_name(dzs, a.soundname);
    a.muted = !holds(a, x, y, z);
    a.demped = reduction != nullptr;
    const int64_t level = a.muted    ? minus(a.volume, 100)
                          : a.demped ? minus(a.volume, *reduction)
                                     : a.volume;
    if (level != a.pass_level) {
        a.pass_level = level;
        set_level(a.sound.get(), level);
    }
}

void pass_src(src& s, const std::vector<std::pair<std::string, int64_t>>& dzs) {
    const int64_t* reduction = find_name(dzs, s.soundname);
    const int64_t level = reduction ? minus(s.volume, *reduction) : s.volume;
    if (level != s.last_volume) {
        s.last_volume = level;
        set_level(s.sound.get(), level);
    }
}

void pass_bounded(bounded_source& b, double x, double y, double z) {
    const int64_t n = static_cast<int64_t>(b.bounded_zones.size());
    for (int64_t k = 0; k < n; ++k) {
        if (holds(b.bounded_zones[k], x, y, z)) {
            if (b.muted) {
                b.muted = false;
                set_level(b.sound.get(), b.volume);
                b.current_zone_id = k;
            }
        } else if (!b.muted && b.current_zone_id == k) {
            b.muted = true;
            set_level(b.sound.get(), minus(b.volume, 100));
            b.current_zone_id = -1;
        }
    }
    // Closed by a later zone while an earlier one holds the point: that one opens it again, so
    // a listener who stands there hears it.
    if (b.muted)
        for (int64_t k = 0; k < n; ++k)
            if (holds(b.bounded_zones[k], x, y, z)) {
                b.muted = false;
                set_level(b.sound.get(), b.volume);
                b.current_zone_id = k;
                break;
            }
}

// Records are only ever appended, and a pass looks at them in order, so the records a pass
// has not seen form the tail of the list.
template <class T>
size_t first_unseen(const element_list<T>& list, uint64_t generation) {
    size_t i = list.size();
    while (i > 0 && list[i - 1]->pass_seen != generation) --i;
    return i;
}

}  // namespace

src::src(double minx_, double maxx_, double miny_, double maxy_, double minz_, double maxz_,
         std::string soundname_, int64_t volume_, int64_t id_)
    : id(id_), minx(minx_), maxx(maxx_), miny(miny_), maxy(maxy_), minz(minz_), maxz(maxz_),
      volume(volume_), soundname(std::move(soundname_)) {
    sound = start_looping(soundname, v::x, v::y, v::z, minx, maxx, miny, maxy, minz, maxz);
    last_volume = volume;
    set_level(sound.get(), volume);
}

ambience::ambience(double minx_, double maxx_, double miny_, double maxy_, double minz_,
                   double maxz_, std::string soundname_, int64_t volume_)
    : minx(minx_), volume(volume_), maxx(maxx_), miny(miny_), maxy(maxy_), minz(minz_),
      maxz(maxz_), soundname(std::move(soundname_)) {
    // Placed for a listener at the origin; the next listener refresh places it properly.
    sound = start_looping(soundname, 0, 0, 0, minx, maxx, miny, maxy, minz, maxz);
    sound->change_volume(-100);
    // Silent: the level the pass keeps an ambience at outside its box.
    pass_level = minus(volume, 100);
}

bounded_zone::bounded_zone(int64_t minx_, int64_t maxx_, int64_t miny_, int64_t maxy_,
                           int64_t minz_, int64_t maxz_)
    : minx(minx_), maxx(maxx_), miny(miny_), maxy(maxy_), minz(minz_), maxz(maxz_) {}

bounded_source::bounded_source(double minx_, double maxx_, double miny_, double maxy_,
                               double minz_, double maxz_, std::string soundname_,
                               int64_t volume_, std::string data_)
    : minx(minx_), maxx(maxx_), miny(miny_), maxy(maxy_), minz(minz_), maxz(maxz_),
      volume(volume_), soundname(std::move(soundname_)), data(std::move(data_)) {
    // The zones are read first: a zones text that is no list of boxes leaves no sound behind.
    for (const std::string& piece : text::split_on(data, "||")) {
        const std::vector<std::string> words = text::split_blanks(text::strip(piece));
        if (words.size() < 6) continue;
        int64_t b[6];
        for (int i = 0; i < 6; ++i) {
            auto n = text::parse_int(words[i]);
            if (!n)
                throw std::invalid_argument("invalid zone bound '" + words[i] +
                                            "' in bounded source " + soundname);
            b[i] = *n;
        }
        bounded_zones.emplace_back(b[0], b[1], b[2], b[3], b[4], b[5]);
    }
    sound = start_looping(soundname, 0, 0, 0, minx, maxx, miny, maxy, minz, maxz);
    sound->change_volume(-100);
}

intercepting_source::intercepting_source(double minx_, double maxx_, double miny_, double maxy_,
                                         double minz_, double maxz_, int64_t filter_,
                                         int64_t id_)
    : minx(minx_), maxx(maxx_), miny(miny_), maxy(maxy_), minz(minz_), maxz(maxz_),
      filter(filter_), id(id_) {}

std::pair<double, double> create_formule(double x1, double y1, double x2, double y2) {
    const double a = x1 == x2 ? 0.0 : (y2 - y1) / (x2 - x1);
    return {a, y1 - x1 * a};
}

void spawn_src(double minx, double maxx, double miny, double maxy, double minz, double maxz,
               const std::string& soundname, int64_t volume, int64_t id) {
    src& s = srcs.emplace_back(minx, maxx, miny, maxy, minz, maxz, soundname, volume, id);
    srcs_x.enter(&s);
    note_owned(&s);
    demper_zoneloop(v::x, v::y, v::z);
    refresh_listener();
}

void spawn_ambience(double minx, double maxx, double miny, double maxy, double minz, double maxz,
                    const std::string& soundname, int64_t volume) {
    ambience& a = ambiences.emplace_back(minx, maxx, miny, maxy, minz, maxz, soundname, volume);
    ambiences_x.enter(&a);
    refresh_listener();
}

void spawn_bounded_source(double minx, double maxx, double miny, double maxy, double minz,
                          double maxz, const std::string& soundname, int64_t volume,
                          const std::string& data) {
    bounded_sources.emplace_back(minx, maxx, miny, maxy, minz, maxz, soundname, volume, data);
}

void spawn_demper_zone(double minx, double maxx, double miny, double maxy, double minz,
                       double maxz, std::string_view name, int64_t volume, int64_t id) {
    demper_zone& d = demper_zones.emplace_back(minx, maxx, miny, maxy, minz, maxz, name, volume, id);
    demper_zones_x.enter(&d);
    note_owned(&d);
    demper_zoneloop(v::x, v::y, v::z);
}

std::vector<std::pair<std::string, int64_t>> get_demper_zones(double x, double y, double z) {
    x = round_half_even(x);
    y = round_half_even(y);
    z = round_half_even(z);
    std::vector<std::pair<std::string, int64_t>> result;
    for (const demper_zone* d : demper_zones_x.cell_of(x, y)) {
        if (!holds(*d, x, y, z)) continue;
        auto it = std::find_if(result.begin(), result.end(),
                               [&](auto& e) { return e.first == d->name; });
        if (it != result.end()) it->second = d->volume;
        else result.emplace_back(d->name, d->volume);
    }
    return result;
}

void demper_zoneloop(double x, double y, double z) {
    x = round_half_even(x);
    y = round_half_even(y);
    z = round_half_even(z);
    auto dzs = get_demper_zones(x, y, z);
    const bool same = last_pass.valid && last_pass.x == x && last_pass.y == y &&
                      last_pass.z == z && last_pass.dzs == dzs;
    if (!same) {
        last_pass.valid = true;
        last_pass.x = x, last_pass.y = y, last_pass.z = z;
        last_pass.dzs = std::move(dzs);
        last_pass.generation = ++pass_counter;
    }
    const uint64_t g = last_pass.generation;
    const auto& zones_here = last_pass.dzs;
    // On a new point every record is looked at; on the same point only those not seen yet.
    for (size_t i = same ? first_unseen(ambiences, g) : 0; i < ambiences.size(); ++i) {
        pass_ambience(*ambiences[i], x, y, z, zones_here);
        ambiences[i]->pass_seen = g;
    }
    for (size_t i = same ? first_unseen(srcs, g) : 0; i < srcs.size(); ++i) {
        pass_src(*srcs[i], zones_here);
        srcs[i]->pass_seen = g;
    }
    for (size_t i = same ? first_unseen(bounded_sources, g) : 0; i < bounded_sources.size(); ++i) {
        pass_bounded(*bounded_sources[i], x, y, z);
        bounded_sources[i]->pass_seen = g;
    }
}

void forget_last_pass() { last_pass.valid = false; }

void request_listener_refresh() { refresh_listener(); }

namespace {

template <class T>
void pause_list(element_list<T>& list, int64_t volume) {
    for (auto& r : list) set_level(r->sound.get(), minus(r->volume, volume));
}

template <class T>
void resume_list(element_list<T>& list) {
    for (auto& r : list) set_level(r->sound.get(), r->volume);
}

// Lowers the records that pass the test to silence in 100 steps, one every time / steps ms.
template <class T, class Test>
void fade_list(element_list<T>& list, double time, double steps, Test take) {
    // Zero steps give no step interval: the fade does nothing rather than divide by zero.
    if (steps == 0) return;
    const double interval = time / steps;
    if (std::isnan(interval)) return;
    timer::timer t;
    int64_t level = 0;
    while (level > -100) {
        if (t.elapsed() > interval) {
            t.restart();
            --level;
            for (auto& r : list)
                if (take(*r)) set_level(r->sound.get(), level);
        }
    }
}

}  // namespace

void pause_all_sources(int64_t volume) { pause_list(srcs, volume); }
void resume_all_sources() { resume_list(srcs); }
void fade_all_sources(double time, double steps) {
    fade_list(srcs, time, steps, [](const src&) { return true; });
}
void pause_all_ambiences(int64_t volume) { pause_list(ambiences, volume); }
void resume_all_ambiences() { resume_list(ambiences); }
void fade_all_ambiences(double time, double steps) {
    fade_list(ambiences, time, steps, [](const ambience& a) { return !a.muted; });
}
void pause_all_bounded_sources(int64_t volume) { pause_list(bounded_sources, volume); }
void resume_all_bounded_sources() { resume_list(bounded_sources); }
void fade_all_bounded_sources(double time, double steps) {
    fade_list(bounded_sources, time, steps, [](const bounded_source& b) { return !b.muted; });
}

std::vector<std::string> get_sounds(double x, double y, double z) {
    x = round_half_even(x);
    y = round_half_even(y);
    z = round_half_even(z);
    const auto dzs = get_demper_zones(x, y, z);
    std::vector<std::string> names;
    for (auto& s : srcs)
        if (holds(*s, x, y, z) && !find_name(dzs, s->soundname)) names.push_back(s->soundname);
    for (auto& a : ambiences)
        if (holds(*a, x, y, z)) names.push_back(a->soundname);
    return names;
}

bool remove_src(const src* s) {
    auto it = std::find_if(srcs.begin(), srcs.end(), [&](auto& p) { return p.get() == s; });
    if (it == srcs.end()) return false;
    forget_owned(s);
    srcs_x.leave(it->get());
    srcs.erase(it);
    return true;
}

std::vector<std::unique_ptr<src>> take_owned_sources(int64_t id) {
    forget_owned_kind(static_cast<const src*>(nullptr), id);
    for (auto& s : srcs)
        if (s->id == id) srcs_x.leave(s.get());
    return srcs.extract_if([id](const src& s) { return s.id == id; });
}

namespace {

// Every grid a load enters elements into, for one call each.
template <class F>
void each_grid(F f) {
    f(platforms_x), f(walls_x), f(zones_x), f(demper_zones_x), f(reverb_zones_x),
        f(staircases_x), f(srcs_x), f(ambiences_x);
}

// Writes the entries the grids deferred during the run. A grid whose entries cannot be written
// (no memory for its block) drops them, so that it stays whole; the first such error is
// handed back.
std::exception_ptr settle_grids() noexcept {
    std::exception_ptr failed;
    each_grid([&](auto& g) {
        try {
            g.settle();
        } catch (...) {
            g.drop_noted();
            if (!failed) failed = std::current_exception();
        }
    });
    return failed;
}

}  // namespace

spawn_batch::spawn_batch() {
    // The grids write their entries together at the end of the run (see grid.h).
    if (batch_depth++ == 0) each_grid([](auto& g) { g.defer(); });
}

spawn_batch::~spawn_batch() noexcept(false) {
    if (--batch_depth > 0) return;
    const std::exception_ptr unwritten = settle_grids();
    if (!listener_refresh_pending) {
        if (unwritten && std::uncaught_exceptions() == 0) std::rethrow_exception(unwritten);
        return;
    }
    listener_refresh_pending = false;
    // While an error unwinds the run, a failing refresh must not replace it.
    if (std::uncaught_exceptions() > 0) {
        try {
            sounds().update_listener_3d(v::x, v::y, v::z, v::facing);
        } catch (...) {
        }
        return;
    }
    sounds().update_listener_3d(v::x, v::y, v::z, v::facing);
    if (unwritten) std::rethrow_exception(unwritten);
}

void clear_regions() {
    forget_owned_kind(static_cast<const src*>(nullptr));
    srcs_x.clear();
    srcs.clear();
    ambiences_x.clear();
    ambiences.clear();
    bounded_sources.clear();
    last_pass = pass_memory{};
}

}  // namespace map
