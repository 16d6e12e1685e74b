// The tracking menus: the player picks a location of the map or a nearby corpse, nearest first,
// and the match loop guides the player to it.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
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

// The order in which targets are listed: nearest first; targets at equal distance keep their
// order. A distance that is no number (a position that is not finite) sorts last. Distances are
// never negative, so their bit patterns order like their values: a stable radix sort of the bits
// gives the order (many thousands of locations are listed at once).
std::vector<uint32_t> by_distance(const std::vector<double>& distances) {
    const size_t n = distances.size();
    std::vector<uint64_t> keys(n), keys_out(n);
    std::vector<uint32_t> order(n), order_out(n);
    for (size_t i = 0; i < n; ++i) {
        const double d = std::isnan(distances[i]) || distances[i] < 0 ? INFINITY : distances[i] + 0.0;
        keys[i] = std::bit_cast<uint64_t>(d);
        order[i] = static_cast<uint32_t>(i);
    }
    constexpr int digit_bits = 11;
    constexpr int digits = (64 + digit_bits - 1) / digit_bits;
    constexpr size_t buckets = size_t{1} << digit_bits;
    // The counts of every digit are taken in one read of the keys.
    std::vector<size_t> count(buckets * digits);
    for (size_t i = 0; i < n; ++i)
        for (int d = 0; d < digits; ++d) ++count[d * buckets + ((keys[i] >> (d * digit_bits)) & (buckets - 1))];
    for (int d = 0; d < digits; ++d) {
        const int shift = d * digit_bits;
        size_t* const c = &count[d * buckets];
        // A digit that every key shares moves nothing.
        if (n == 0 || c[(keys[0] >> shift) & (buckets - 1)] == n) continue;
        size_t sum = 0;
        for (size_t b = 0; b < buckets; ++b) sum += std::exchange(c[b], sum);
        for (size_t i = 0; i < n; ++i) {
            const size_t at = c[(keys[i] >> shift) & (buckets - 1)]++;
            keys_out[at] = keys[i];
            order_out[at] = order[i];
        }
        keys.swap(keys_out);
        order.swap(order_out);
    }
    return order;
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

void set_object_finder(std::function<std::optional<tracked_object>(int64_t)> finder) {
    object_finder() = finder ? std::move(finder) : find_map_object;
}

void locationsmenu() {
    detail::shared_menu_use use(m);
    m.reset();
    tracking_sounds();
    // What the list needs of each location, read once in map order.
    struct entry {
        int64_t x, y, z, id;
        const char* name;
        size_t name_size;
    };
    const auto& locations = map::locations;
    const double px = v::x.real(), py = v::y.real(), pz = v::z.real();
    std::vector<entry> entries(locations.size());
    std::vector<double> distances(locations.size());
    for (size_t i = 0; i < locations.size(); ++i) {
        const auto& l = *locations[i];
        entries[i] = {l.x, l.y, l.z, l.id, l.name.data(), l.name.size()};
        distances[i] = get_3d_distance(px, py, pz, static_cast<double>(l.x), static_cast<double>(l.y),
                                       static_cast<double>(l.z));
    }
    const std::vector<uint32_t> order = by_distance(distances);
    // The entries are made in list order, so that their texts lie in memory in that order too;
    // the scattered reads of the locations are fetched ahead.
    m.items.reserve(order.size() + 1);
    m.subitems.reserve(order.size() + 1);
    constexpr size_t ahead = 16;
    for (size_t k = 0; k < order.size(); ++k) {
        if (k + ahead < order.size()) __builtin_prefetch(&entries[order[k + ahead]]);
        if (k + ahead / 2 < order.size()) __builtin_prefetch(entries[order[k + ahead / 2]].name);
        const entry& e = entries[order[k]];
        // The numbers are written apart first, so that the text is made in one allocation of its
        // own size.
        char numbers[3 * 20 + 2 * 2];
        char* end = std::to_chars(numbers, numbers + 20, e.x).ptr;
        *end++ = ',';
        *end++ = ' ';
        end = std::to_chars(end, end + 20, e.y).ptr;
        *end++ = ',';
        *end++ = ' ';
        end = std::to_chars(end, end + 20, e.z).ptr;
        const size_t numbers_size = static_cast<size_t>(end - numbers);
        std::string text(e.name_size + 4 + numbers_size, '\0');
        char* out = text.data();
        std::memcpy(out, e.name, e.name_size);
        std::memcpy(out + e.name_size, " at ", 4);
        std::memcpy(out + e.name_size + 4, numbers, numbers_size);
        m.take_item(std::move(text), std::to_string(e.id));
    }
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
    std::vector<double> distances;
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
        distances.push_back(player_distance(cx, cy, cz));
    }
    const size_t listed = ids.size();
    for (const uint32_t i : by_distance(distances)) m.add_item(texts[i], std::to_string(ids[i]));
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
