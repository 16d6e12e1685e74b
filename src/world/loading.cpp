#include "world/loading.h"

#include <exception>
#include <functional>
#include <string_view>

#include "platform/memory.h"
#include "platform/platform.h"
#include "state/fault_log.h"
#include "state/v.h"
#include "world/geometry.h"
#include "world/map_text.h"
#include "world/objects.h"
#include "world/regions.h"

namespace map {

namespace {

using map_text::bad_word;
using map_text::whole;
using words_t = std::vector<std::string_view>;

// One line as its row sees it.
struct line_view {
    std::string_view line;
    const words_t& w;
};

struct box {
    int64_t minx, maxx, miny, maxy, minz, maxz;
    double cells() const {
        return static_cast<double>(cell_count(static_cast<double>(minx), static_cast<double>(maxx),
                                              static_cast<double>(miny), static_cast<double>(maxy)));
    }
};

box read_box(const words_t& w) {
    return {whole(w[1]), whole(w[2]), whole(w[3]), whole(w[4]), whole(w[5]), whole(w[6])};
}

// Set by a row that refuses its line (many lines may be refused: no exception for each).
bool line_refused = false;

// The bytes a record of this kind takes with its place in its list.
template <class T>
constexpr double cost() {
    return static_cast<double>(sizeof(T) + sizeof(record_ptr<T>));
}

double text(size_t length) { return static_cast<double>(text_cost(length)); }

// False, and the line refused, when its grid entries, records or texts (and other room outside
// the records) would take the world beyond its budgets. Else the texts are counted as made.
bool reserve(double entries, double records, double texts = 0) {
    if (!fits_budgets(entries, records + texts)) {
        line_refused = true;
        return false;
    }
    extra_bytes += static_cast<size_t>(texts);
    return true;
}

std::string str(std::string_view s) { return std::string(s); }

// The free text: the line with every occurrence of its first `fixed` words (joined by single
// blanks, then `tail`) removed.
std::string rest(const line_view& l, size_t fixed, std::string_view tail) {
    // The words are cut at single blanks, so the line itself starts with them joined: where the
    // tail follows them there, the line holds the whole prefix and nothing need be built.
    const std::string_view last = l.w[fixed - 1];
    const size_t joined_end = static_cast<size_t>(last.data() - l.line.data()) + last.size();
    if (l.line.substr(joined_end, tail.size()) == tail)
        return map_text::remove_all(l.line, l.line.substr(0, joined_end + tail.size()));
    std::string prefix = map_text::joined(l.w, 0, fixed - 1);
    prefix.append(tail);
    return map_text::remove_all(l.line, prefix);
}

void music_row(const line_view& l) {
    musics.push_back(std::make_unique<music::music>(str(l.w[1]), v::musicvolume));
}

void url_music_row(const line_view& l) {
    // Only the first "url_music " goes: the link keeps anything after it as it stands.
    std::string url(l.line);
    const size_t at = url.find("url_music ");
    if (at != std::string::npos) url.erase(at, 10);
    if (url_music_calls().play) url_music_calls().play(url, v::musicvolume);
}

void platform_row(const line_view& l) {
    const box b = read_box(l.w);
    if (!reserve(b.cells(), cost<platform>(), text(l.w[7].size()))) return;
    spawn_platform(b.minx, b.maxx, b.miny, b.maxy, b.minz, b.maxz, l.w[7]);
}

void sub_tile_row(const line_view& l) {
    const box b = read_box(l.w);
    if (!reserve(0, cost<sub_tile>(), text(l.w[7].size()))) return;
    spawn_sub_tile(b.minx, b.maxx, b.miny, b.maxy, b.minz, b.maxz, l.w[7]);
}

void staircase_row(const line_view& l) {
    const box b = read_box(l.w);
    const int64_t dir = whole(l.w[9]);
    std::string zonetext = rest(l, 10, "");
    // Steps and their entries: each step spans the other horizontal extent in one row of cells.
    double steps = 0, per_step = 0;
    if (dir == 1 || dir == 2) {
        steps = static_cast<double>(b.maxy) - static_cast<double>(b.miny) + 1;
        per_step = static_cast<double>(cell_count(static_cast<double>(b.minx),
                                                  static_cast<double>(b.maxx), 0, 0));
    } else if (dir == 3 || dir == 4) {
        steps = static_cast<double>(b.maxx) - static_cast<double>(b.minx) + 1;
        per_step = static_cast<double>(cell_count(0, 0, static_cast<double>(b.miny),
                                                  static_cast<double>(b.maxy)));
    }
    if (steps > static_cast<double>(staircase_step_limit)) {
        line_refused = true;
        return;
    }
    if (steps < 0) steps = 0;
    // A floor, a wall with its floor, and a zone when named.
    const double per_cell = zonetext.empty() ? 3 : 4;
    const double step_records = 2 * cost<platform>() + cost<wall>() + (zonetext.empty() ? 0 : cost<zone>());
    const double step_texts = text(l.w[7].size()) + text(l.w[8].size()) + (zonetext.empty() ? 0 : text(zonetext.size()));
    if (!reserve(b.cells() + steps * per_step * per_cell, cost<staircase>() + steps * step_records,
                 text(l.w[7].size()) + text(l.w[8].size()) + text(zonetext.size()) + steps * step_texts))
        return;
    spawn_staircase(b.minx, b.maxx, b.miny, b.maxy, b.minz, b.maxz, str(l.w[7]), str(l.w[8]), dir,
                    zonetext);
}

void wall_long_row(const line_view& l) {
    const box b = read_box(l.w);
    const int64_t strength = whole(l.w[8]);
    if (!reserve(2 * b.cells(), cost<wall>() + cost<platform>(), text(l.w[7].size()))) return;
    spawn_wall(b.minx, b.maxx, b.miny, b.maxy, b.minz, b.maxz, l.w[7], 0, strength);
}

void wall_short_row(const line_view& l) {
    const box b = read_box(l.w);
    if (!reserve(2 * b.cells(), cost<wall>() + cost<platform>(), text(l.w[7].size()))) return;
    spawn_wall(b.minx, b.maxx, b.miny, b.maxy, b.minz, b.maxz, l.w[7]);
}

void location_row(const line_view& l) {
    const int64_t x = whole(l.w[1]), y = whole(l.w[2]), z = whole(l.w[3]);
    std::string name = rest(l, 4, " ");
    if (!reserve(0, cost<location>(), text(name.size()))) return;
    spawn_location(x, y, z, name);
}

void src_long_row(const line_view& l) {
    const box b = read_box(l.w);
    const int64_t volume = whole(l.w[8]);
    if (!reserve(b.cells(), cost<src>(), text(l.w[7].size()))) return;
    spawn_src(b.minx, b.maxx, b.miny, b.maxy, b.minz, b.maxz, str(l.w[7]), volume);
}

void src_short_row(const line_view& l) {
    const box b = read_box(l.w);
    if (!reserve(b.cells(), cost<src>(), text(l.w[7].size()))) return;
    spawn_src(b.minx, b.maxx, b.miny, b.maxy, b.minz, b.maxz, str(l.w[7]));
}

void bounded_source_row(const line_view& l) {
    const box b = read_box(l.w);
    const int64_t volume = whole(l.w[8]);
    std::string data = rest(l, 9, " ");
    // At most one zone a piece between "||".
    size_t pieces = 1;
    for (size_t at = data.find("||"); at != std::string::npos; at = data.find("||", at + 2)) ++pieces;
    if (!reserve(0, cost<bounded_source>(),
                 static_cast<double>(pieces * sizeof(bounded_zone)) + text(l.w[7].size()) + text(data.size())))
        return;
    spawn_bounded_source(b.minx, b.maxx, b.miny, b.maxy, b.minz, b.maxz, str(l.w[7]), volume,
                         data);
}

void ambience_long_row(const line_view& l) {
    const box b = read_box(l.w);
    const int64_t volume = whole(l.w[8]);
    if (!reserve(b.cells(), cost<ambience>(), text(l.w[7].size()))) return;
    spawn_ambience(b.minx, b.maxx, b.miny, b.maxy, b.minz, b.maxz, str(l.w[7]), volume);
}

void ambience_short_row(const line_view& l) {
    const box b = read_box(l.w);
    if (!reserve(b.cells(), cost<ambience>(), text(l.w[7].size()))) return;
    spawn_ambience(b.minx, b.maxx, b.miny, b.maxy, b.minz, b.maxz, str(l.w[7]));
}

void dz_row(const line_view& l) {
    const box b = read_box(l.w);
    const int64_t volume = whole(l.w[8]);
    if (!reserve(b.cells(), cost<demper_zone>(), text(l.w[7].size()))) return;
    spawn_demper_zone(b.minx, b.maxx, b.miny, b.maxy, b.minz, b.maxz, l.w[7], volume);
}

void rv_row(const line_view& l) {
    const box b = read_box(l.w);
    const int64_t mix = whole(l.w[7]), reverb = whole(l.w[8]);
    if (!reserve(b.cells(), cost<reverb_zone>())) return;
    spawn_reverb_zone(b.minx, b.maxx, b.miny, b.maxy, b.minz, b.maxz, mix, reverb);
}

void zone_row(const line_view& l) {
    const box b = read_box(l.w);
    std::string name = rest(l, 7, " ");
    if (!reserve(b.cells(), cost<zone>(), text(name.size()))) return;
    spawn_zone(b.minx, b.maxx, b.miny, b.maxy, b.minz, b.maxz, name);
}

struct row {
    std::string_view keyword;
    size_t words_needed;
    void (*run)(const line_view&);
    bool guarded;  // errors drop the line only; music rows report their own
};

// Tried in order; the first row whose keyword is word 0 and whose words the line has applies.
constexpr row rows[] = {
    {"music", 2, music_row, false},
    {"url_music", 2, url_music_row, false},
    {"platform", 8, platform_row, true},
    {"sub_tile", 8, sub_tile_row, true},
    {"staircase", 10, staircase_row, true},
    {"wall", 9, wall_long_row, true},
    {"wall", 8, wall_short_row, true},
    {"location", 5, location_row, true},
    {"src", 9, src_long_row, true},
    {"src", 8, src_short_row, true},
    {"bounded_source", 9, bounded_source_row, true},
    {"ambience", 9, ambience_long_row, true},
    {"ambience", 8, ambience_short_row, true},
    {"dz", 9, dz_row, true},
    {"rv", 9, rv_row, true},
    {"zone", 8, zone_row, true},
};

const row* find_row(const words_t& w) {
    for (const row& r : rows)
        if (w[0] == r.keyword && w.size() >= r.words_needed) return &r;
    return nullptr;
}

// Keys pressed while the world is built are not meant for it: the queue is emptied as the
// lines go by (every few lines, which keeps the window served) and once more at the end.
void drain_events() {
    ::platform::Event e;
    while (::platform::events().poll(e)) {
    }
}
constexpr size_t lines_between_drains = 64;

// The first music failure of a load is shown; the rest go to the trace log, so a map of many
// broken tracks does not hold the player in one dialog after another.
class music_errors_once {
public:
    music_errors_once() : previous_(music::show_error) {
        music::show_error = [this](const std::string& text) {
            if (shown_++ > 0) {
                fault_log::report("map music: " + text);
                return;
            }
            if (previous_)
                previous_(text);
            else
                music::shown_in_dialog(text);
        };
    }
    ~music_errors_once() { music::show_error = previous_; }
    music_errors_once(const music_errors_once&) = delete;
    music_errors_once& operator=(const music_errors_once&) = delete;

private:
    std::function<void(const std::string&)> previous_;
    int shown_ = 0;
};

}  // namespace

url_music_player& url_music_calls() {
    static url_music_player player{};
    return player;
}

namespace {

constexpr size_t large_text = size_t(1) << 20;

// Replaces the world with the one the text kept in v::mapdata describes.
void load_kept_text() {
    const std::string& data = v::mapdata;
    sounds().update_listener_3d(v::x, v::y, v::z, v::facing);
    for (auto& m : musics) m->stop();
    musics.clear();
    if (url_music_calls().stop) url_music_calls().stop();
    sounds().destroy_all();
    clear_geometry();
    clear_regions();
    // The owner lists are empty now; the map's own (owner 0) keeps its room for the next map.
    std::erase_if(owners, [](const auto& entry) { return entry.first != 0; });
    objects.clear();
    refused_lines = 0;
    extra_bytes = 0;

    music_errors_once music_errors;
    {
        spawn_batch batch;
        words_t words;
        std::string_view text(data);
        size_t count = 0;
        for (size_t start = 0; start <= text.size();) {
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            const std::string_view line = text.substr(start, end - start);
            start = end + 1;
            if (count++ % lines_between_drains == 0) drain_events();
            map_text::split_words(line, words);
            const row* r = find_row(words);
            if (!r) continue;
            const line_view l{line, words};
            if (!r->guarded) {
                r->run(l);
                continue;
            }
            line_refused = false;
            try {
                r->run(l);
                if (line_refused) ++refused_lines;
            } catch (const bad_word&) {
            } catch (const std::exception&) {
            }
        }
        drain_events();
        // Every sound made while loading is placed for the player's position and facing.
        request_listener_refresh();
    }
    // What a large map's load freed (the last map's texts, room that lists outgrew) goes back.
    if (data.size() > large_text) ::platform::return_free_memory();
    if (refused_lines > 0) {
        fault_log::report("map text: " + std::to_string(refused_lines) +
                          " lines refused, beyond " + std::to_string(grid_entry_budget) +
                          " grid entries, " + std::to_string(memory_budget >> 20) +
                          " MiB of records or " + std::to_string(staircase_step_limit) +
                          " steps of a staircase");
        // The player walks this world by ear: floors and walls it lacks must not come as a
        // surprise. Said once for the whole load, after everything it did make.
        speak("part of this map was too large to load");
    }
}

}  // namespace

void load_map(const std::string& data) {
    v::mapdata = data;  // the kept text itself is left as it is
    load_kept_text();
}

void load_map(std::string&& data) {
    if (&data != &v::mapdata) v::mapdata = std::move(data);
    load_kept_text();
}

}  // namespace map
