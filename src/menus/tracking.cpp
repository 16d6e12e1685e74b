// The tracking menus: the player picks a location of the map or a nearby corpse, nearest first,
// and the match loop guides the player to it.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "menus/internal.h"
#include "menus/menus.h"
#include "state/v.h"
#include "world/geometry.h"
#include "world/objects.h"

namespace menus {

namespace {

void tracking_sounds() {
    m.edge_sound = "sounds\\\\tracking_menuedge.ogg";
    m.click_sound = "sounds\\\\tracking_menuclick.ogg";
    m.enter_sound = "sounds\\\\tracking_menuenter.ogg";
    m.close_sound = "sounds\\\\tracking_menuclose.ogg";
    m.open_sound = "sounds\\\\tracking_menuopen.ogg";
}

// The numbers below 10,000 in decimal: four digits with leading zeros, the first in the lowest
// byte, and the number of digits without them in the highest byte.
constexpr auto small_numbers = [] {
    std::array<uint64_t, 10000> table{};
    for (uint32_t i = 0; i < 10000; ++i) {
        const uint64_t digits = uint64_t{'0' + i / 1000} | uint64_t{'0' + i / 100 % 10} << 8 |
                                uint64_t{'0' + i / 10 % 10} << 16 | uint64_t{'0' + i % 10} << 24;
        const uint64_t length = 1 + (i >= 10) + (i >= 100) + (i >= 1000);
        table[i] = digits | length << 56;
    }
    return table;
}();

// Writes a whole number in decimal at out (which has room for 20 characters) and returns its end.
// Numbers of up to eight digits, as map coordinates and ids are, are put together from the table
// (long lists of them are written fast).
inline char* write_whole(char* out, int64_t v) {
    *out = '-';
    out += v < 0;
    const uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    uint64_t shown = 0;
    unsigned length = 0;
    if (u < 10000) {
        const uint64_t entry = small_numbers[u];
        length = static_cast<unsigned>(entry >> 56);
        // The leading zeros are shifted out.
        shown = (entry & 0xffffffff) >> (8 * (4 - length));
    } else if (u < 100000000) {
        const uint64_t high = small_numbers[u / 10000], low = small_numbers[u % 10000];
        const auto high_length = static_cast<unsigned>(high >> 56);
        shown = (high & 0xffffffff) >> (8 * (4 - high_length)) | (low & 0xffffffff) << (8 * high_length);
        length = high_length + 4;
    } else {
        return std::to_chars(out, out + 20, u).ptr;
    }
    if constexpr (std::endian::native == std::endian::big) shown = __builtin_bswap64(shown);
    std::memcpy(out, &shown, 8);
    return out + length;
}

bool nearer(const detail::ranked_target& a, const detail::ranked_target& b) { return a.distance < b.distance; }

// Orders a run of finite distances, keeping the order of equal ones: the targets are spread by
// value over buckets of equal width, each bucket's few targets are put in order by insertion, and
// a crowded bucket is spread again, a few times at most before it is merge-sorted.
void spread(detail::ranked_target* t, size_t n, int depth) {
    if (n <= 16) {
        for (size_t i = 1; i < n; ++i) {
            const detail::ranked_target x = t[i];
            size_t j = i;
            for (; j > 0 && x.distance < t[j - 1].distance; --j) t[j] = t[j - 1];
            t[j] = x;
        }
        return;
    }
    double lo = t[0].distance, hi = lo;
    for (size_t i = 1; i < n; ++i) {
        lo = std::min(lo, t[i].distance);
        hi = std::max(hi, t[i].distance);
    }
    if (lo == hi) return;
    if (depth == 0) {
        std::stable_sort(t, t + n, nearer);
        return;
    }
    // Both bounds are finite and not below zero, so the range is a finite number above zero, and
    // every step of the bucket's reckoning keeps the order of the distances. Four targets share
    // a bucket on average, which keeps the counts small.
    const size_t buckets = n / 4;
    const double range = hi - lo, scale = static_cast<double>(buckets) / range;
    if (!std::isfinite(scale)) {
        std::stable_sort(t, t + n, nearer);
        return;
    }
    std::vector<uint32_t> bucket(n);
    std::vector<uint32_t> at(buckets + 1);
    for (size_t i = 0; i < n; ++i) {
        const size_t b = std::min(buckets - 1, static_cast<size_t>((t[i].distance - lo) * scale));
        bucket[i] = static_cast<uint32_t>(b);
        ++at[b + 1];
    }
    for (size_t b = 1; b <= buckets; ++b) at[b] += at[b - 1];
    std::vector<detail::ranked_target> out(n);
    for (size_t i = 0; i < n; ++i) out[at[bucket[i]]++] = t[i];
    std::copy(out.begin(), out.end(), t);
    // Each bucket now ends where the next began.
    size_t begin = 0;
    for (size_t b = 0; b < buckets; ++b) {
        const size_t end = at[b];
        if (end - begin > 1) spread(t + begin, end - begin, depth - 1);
        begin = end;
    }
}

double player_distance(double x, double y, double z) {
    return get_3d_distance(v::x.real(), v::y.real(), v::z.real(), x, y, z);
}

// The chosen id. None when there is nothing to track: the menu closed with no answer or with one
// that is no number (the error is spoken), Escape (nothing changes), or "stop tracking" (done here).
std::optional<int64_t> answer(const std::optional<std::string>& result, const std::string& error) {
    if (!result) {
        speak(error);
        return std::nullopt;
    }
    if (result->empty()) return std::nullopt;
    if (*result == "stop tracking") {
        speak("stopped tracking");
        v::tracked = -1;
        return std::nullopt;
    }
    int64_t id = 0;
    if (!detail::read_whole(*result, id)) {
        speak(error);
        return std::nullopt;
    }
    return id;
}

// The map's own objects, unless a test put another lookup in place.
std::optional<tracked_object> find_map_object(int64_t id) {
    const int64_t i = map::get_objects_index(id);
    if (i < 0 || i >= static_cast<int64_t>(map::objects.size()) || !map::objects[static_cast<size_t>(i)])
        return std::nullopt;
    const map::object& o = *map::objects[static_cast<size_t>(i)];
    return tracked_object{o.name, o.minx, o.maxx, o.miny, o.maxy, o.minz, o.maxz};
}

std::function<std::optional<tracked_object>(int64_t)>& object_finder() {
    static std::function<std::optional<tracked_object>(int64_t)> finder = find_map_object;
    return finder;
}

}  // namespace

void detail::nearest_first(ranked_target* first, ranked_target* last) {
    if (static_cast<size_t>(last - first) > UINT32_MAX) {
        std::stable_sort(first, last, nearer);
        return;
    }
    bool far = false;
    for (ranked_target* t = first; t != last; ++t)
        if (!(t->distance >= 0) || std::isinf(t->distance)) {
            t->distance = INFINITY;
            far = true;
        }
    ranked_target* finite_end = last;
    if (far)
        finite_end = std::stable_partition(first, last, [](const ranked_target& t) { return t.distance != INFINITY; });
    spread(first, static_cast<size_t>(finite_end - first), 4);
}

detail::distance_groups detail::group_by_distance(const std::vector<double>& distances, size_t count) {
    count = std::max<size_t>(count, 1);
    auto finite = [](double d) { return d >= 0 && !std::isinf(d); };
    double lo = INFINITY, hi = -INFINITY;
    for (const double d : distances)
        if (finite(d)) {
            lo = std::min(lo, d);
            hi = std::max(hi, d);
        }
    // As in the ordering itself, every step keeps the order of the distances; a range too small
    // to divide puts every near target in the first group.
    double scale = lo < hi ? static_cast<double>(count) / (hi - lo) : 0;
    if (!std::isfinite(scale)) scale = 0;
    distance_groups g;
    g.group.resize(distances.size());
    g.start.assign(count + 2, 0);
    for (size_t i = 0; i < distances.size(); ++i) {
        const double d = distances[i];
        const size_t group = finite(d) ? std::min(count - 1, static_cast<size_t>((d - lo) * scale)) : count;
        g.group[i] = static_cast<uint32_t>(group);
        ++g.start[group + 1];
    }
    for (size_t i = 1; i < g.start.size(); ++i) g.start[i] += g.start[i - 1];
    return g;
}

void set_object_finder(std::function<std::optional<tracked_object>(int64_t)> finder) {
    object_finder() = finder ? std::move(finder) : find_map_object;
}

void locationsmenu() {
    detail::shared_menu_use use(m);
    m.reset();
    tracking_sounds();
    // Each location's shown text and id are written once into a slot of one cache line: the two
    // lengths, the text and the id. A longer pair is kept apart: its slot holds the text length
    // 255 and where the pair starts (the text's length, the text, the id). The slots are laid out
    // in groups of nearness, in map order within a group, so that putting a group in order and
    // reading its slots stay within a small part of memory.
    struct alignas(64) slot {
        unsigned char text_size, id_size;
        char chars[62];
    };
    constexpr unsigned char kept_apart = 255;
    const auto& locations = map::locations;
    const size_t n = locations.size();
    const double px = v::x.real(), py = v::y.real(), pz = v::z.real();
    // The locations are read ahead of their turn, as are the places their slots go to.
    constexpr size_t ahead = 16;
    std::vector<double> distances(n);
    for (size_t i = 0; i < n; ++i) {
        if (i + ahead < n) __builtin_prefetch(locations[i + ahead].get());
        const auto& l = *locations[i];
        distances[i] = get_3d_distance(px, py, pz, static_cast<double>(l.x), static_cast<double>(l.y),
                                       static_cast<double>(l.z));
    }
    // A few hundred targets a group, and no more groups than there are streams of writes that
    // stay cheap.
    const auto groups = detail::group_by_distance(distances, std::clamp<size_t>(n / 256, 1, 256));
    std::vector<size_t> next(groups.start.begin(), groups.start.end() - 1);
    const std::unique_ptr<slot[]> slots(new slot[n]);
    std::string long_pairs;
    std::vector<detail::ranked_target> targets(n);
    for (size_t i = 0; i < n; ++i) {
        if (i + ahead < n) {
            const auto* const later = locations[i + ahead].get();
            __builtin_prefetch(later);
            __builtin_prefetch(reinterpret_cast<const char*>(later) + sizeof *later - 1);
            const size_t later_slot = next[groups.group[i + ahead]];
            __builtin_prefetch(&slots[later_slot], 1);
            __builtin_prefetch(&targets[later_slot], 1);
        }
        const auto& l = *locations[i];
        const size_t at_slot = next[groups.group[i]]++;
        targets[at_slot] = {distances[i], at_slot};
        char numbers[4 + 3 * 20 + 2 * 2 + 20];
        char* end = numbers;
        std::memcpy(end, " at ", 4);
        end = write_whole(end + 4, l.x);
        std::memcpy(end, ", ", 2);
        end = write_whole(end + 2, l.y);
        std::memcpy(end, ", ", 2);
        end = write_whole(end + 2, l.z);
        const char* const id = end;
        end = write_whole(end, l.id);
        const size_t numbers_size = static_cast<size_t>(end - numbers);
        const size_t text_size = l.name.size() + static_cast<size_t>(id - numbers);
        const auto id_size = static_cast<unsigned char>(end - id);
        slot& s = slots[at_slot];
        s.id_size = id_size;
        if (l.name.size() + numbers_size <= sizeof s.chars) {
            s.text_size = static_cast<unsigned char>(text_size);
            std::memcpy(s.chars, l.name.data(), l.name.size());
            std::memcpy(s.chars + l.name.size(), numbers, numbers_size);
        } else {
            s.text_size = kept_apart;
            const size_t at = long_pairs.size();
            std::memcpy(s.chars, &at, sizeof at);
            long_pairs.append(reinterpret_cast<const char*>(&text_size), sizeof text_size);
            long_pairs.append(l.name);
            long_pairs.append(numbers, numbers_size);
        }
    }
    for (size_t g = 0; g + 1 < groups.start.size(); ++g)
        detail::nearest_first(targets.data() + groups.start[g], targets.data() + groups.start[g + 1]);
    m.items.reserve(n + 1);
    m.subitems.reserve(n + 1);
    m.take_items(n, [&](size_t k, std::string& text, std::string& id) {
        if (k + ahead < n) __builtin_prefetch(&slots[targets[k + ahead].payload]);
        const slot& s = slots[targets[k].payload];
        const char* shown = s.chars;
        size_t text_size = s.text_size;
        if (text_size == kept_apart) {
            size_t at = 0;
            std::memcpy(&at, s.chars, sizeof at);
            std::memcpy(&text_size, long_pairs.data() + at, sizeof text_size);
            shown = long_pairs.data() + at + sizeof text_size;
        }
        text = std::string(shown, text_size);
        id = std::string(shown + text_size, s.id_size);
    });
    if (v::tracked != -1) m.add_item("stop tracking");
    const auto result = m.loop("which location do you want to track? There are currently " +
                                   std::to_string(map::locations.size()) + " locations on the map.",
                               true);
    const auto id = answer(result, "error with tracking the location");
    if (!id) return;
    // The target is set only when it is still on the map.
    const int64_t index = map::get_locations_index(*id);
    if (index < 0) {
        speak("error with tracking the location");
        return;
    }
    v::tracked = *id;
    v::track_thing = "location";
    speak("tracking " + map::locations[static_cast<size_t>(index)]->name);
}

void corpses_menu(const std::vector<int64_t>& corpses) {
    detail::shared_menu_use use(m);
    m.reset();
    tracking_sounds();
    auto& find = object_finder();
    std::vector<int64_t> ids;
    std::vector<std::string> texts;
    std::vector<detail::ranked_target> targets;
    for (const int64_t id : corpses) {
        const auto object = find ? find(id) : std::nullopt;
        if (!object) continue;
        const double cx = (object->minx + object->maxx) / 2, cy = (object->miny + object->maxy) / 2,
                     cz = (object->minz + object->maxz) / 2;
        // A centre that is no finite whole number cannot be shown or reached.
        auto whole = [](double d) -> std::optional<std::string> {
            if (!std::isfinite(d) || std::fabs(d) > 9e18) return std::nullopt;
            return std::to_string(static_cast<int64_t>(std::floor(d)));
        };
        const auto wx = whole(cx), wy = whole(cy), wz = whole(cz);
        if (!wx || !wy || !wz) continue;
        ids.push_back(id);
        texts.push_back(object->name + " at " + *wx + ", " + *wy + ", " + *wz);
        targets.push_back({player_distance(cx, cy, cz), targets.size()});
    }
    const size_t listed = ids.size();
    detail::nearest_first(targets);
    for (const auto& t : targets) m.add_item(texts[t.payload], std::to_string(ids[t.payload]));
    if (v::tracked != -1) m.add_item("stop tracking");
    const auto result = m.loop("which corpse do you want to track? There are currently " + std::to_string(listed) +
                                   " corpses in the range of 30 meter away.",
                               true);
    const auto id = answer(result, "error with tracking the corpse");
    if (!id) return;
    const auto object = find ? find(*id) : std::nullopt;
    if (!object) {
        speak("error with tracking the corpse");
        return;
    }
    v::tracked = *id;
    v::track_thing = "corpse";
    speak("tracking " + object->name);
}

}  // namespace menus
