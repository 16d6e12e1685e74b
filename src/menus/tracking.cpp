// The tracking menus: the player picks a location of the map or a nearby corpse, nearest first,
// and the match loop guides the player to it.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "menus/internal.h"
#include "menus/menus.h"
#include "state/v.h"
#include "world/geometry.h"

namespace menus {

namespace {

void tracking_sounds() {
    m.edge_sound = "sounds\\\\tracking_menuedge.ogg";
    m.click_sound = "sounds\\\\tracking_menuclick.ogg";
    m.enter_sound = "sounds\\\\tracking_menuenter.ogg";
    m.close_sound = "sounds\\\\tracking_menuclose.ogg";
    m.open_sound = "sounds\\\\tracking_menuopen.ogg";
}

struct target {
    int64_t id;
    std::string text;
    double distance;
};

// Nearest first; targets at equal distance keep their order. A distance that is no number
// (a position that is not finite) sorts last.
void add_by_distance(std::vector<target>& targets) {
    for (auto& t : targets)
        if (std::isnan(t.distance)) t.distance = INFINITY;
    std::stable_sort(targets.begin(), targets.end(),
                     [](const target& a, const target& b) { return a.distance < b.distance; });
    for (const auto& t : targets) m.add_item(t.text, std::to_string(t.id));
}

double player_distance(double x, double y, double z) {
    return get_3d_distance(v::x.real(), v::y.real(), v::z.real(), x, y, z);
}

// The chosen id, or none (with the error spoken) when the answer is none or not a number; none
// and nothing spoken for Escape; -1 for "stop tracking".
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

std::function<std::optional<tracked_object>(int64_t)>& object_finder() {
    static std::function<std::optional<tracked_object>(int64_t)> finder;
    return finder;
}

}  // namespace

void set_object_finder(std::function<std::optional<tracked_object>(int64_t)> finder) {
    object_finder() = std::move(finder);
}

void locationsmenu() {
    detail::shared_menu_use use(m);
    m.reset();
    tracking_sounds();
    std::vector<target> targets;
    targets.reserve(map::locations.size());
    for (const auto& l : map::locations) {
        targets.push_back({l->id,
                           l->name + " at " + std::to_string(l->x) + ", " + std::to_string(l->y) + ", " +
                               std::to_string(l->z),
                           player_distance(static_cast<double>(l->x), static_cast<double>(l->y),
                                           static_cast<double>(l->z))});
    }
    add_by_distance(targets);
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
    std::vector<target> targets;
    auto& find = object_finder();
    for (const int64_t id : corpses) {
        const auto object = find ? find(id) : std::nullopt;
        if (!object) continue;
        const double cx = (object->minx + object->maxx) / 2, cy = (object->miny + object->maxy) / 2,
                     cz = (object->minz + object->maxz) / 2;
        // A centre that is no finite number cannot be shown or reached.
        if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(cz)) continue;
        auto whole = [](double d) { return std::to_string(static_cast<int64_t>(std::floor(d))); };
        if (std::fabs(cx) > 9e18 || std::fabs(cy) > 9e18 || std::fabs(cz) > 9e18) continue;
        targets.push_back(
            {id, object->name + " at " + whole(cx) + ", " + whole(cy) + ", " + whole(cz), player_distance(cx, cy, cz)});
    }
    const size_t listed = targets.size();
    add_by_distance(targets);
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
