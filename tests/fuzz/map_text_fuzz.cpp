// The map text and an object's map text: any text builds a world or is refused line by line,
// and the object it carries moves and goes without leaving anything behind.
#include <cstdint>
#include <memory>
#include <string>

#include "net/net.h"
#include "platform/platform.h"
#include "sound_pool/music.h"
#include "world/map.h"

namespace {

struct no_events final : platform::Events {
    bool poll(platform::Event&) override { return false; }
    bool key_held(int) override { return false; }
    bool scancode_held(int) override { return false; }
    uint16_t modifiers() override { return 0; }
    void start_text_input() override {}
    void stop_text_input() override {}
};

void set_up() {
    platform::set_events(std::make_unique<no_events>());
    music::show_error = [](const std::string&) {};
    map::url_music_calls() = {[](const std::string&, int) {}, [] {}};
    net::trace_path = "/dev/null";
    // A smaller budget keeps each run short; the rule is the same.
    map::grid_entry_budget = 200'000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (set_up(), true);
    (void)ready;
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Before the first NUL: the map text; after it: the object's text (the same when none).
    const size_t cut = input.find('\0');
    const std::string world = input.substr(0, cut);
    const std::string own = cut == std::string::npos ? input : input.substr(cut + 1);

    map::load_map(world);
    map::spawn_object(10, 20.5, 30, 40, 0, 5, "crate", static_cast<int64_t>(size % 7) - 2, 7);
    map::object& o = *map::objects.back();
    o.mapdata = own;
    try {
        o.load_mapdata();
    } catch (const map::map_text_error&) {
    }
    o.move(static_cast<double>(size % 360));
    if (map::grid_entries_in_use() > map::grid_entry_budget) __builtin_trap();
    map::remove_object(7);
    for (auto& p : map::platforms)
        if (p->id == 7) __builtin_trap();
    map::load_map("");
    if (map::grid_entries_in_use() != 0) __builtin_trap();
    return 0;
}
