// Map text loading, object moves and removal on a realistic generated map: platforms, walls,
// zones, sources, ambiences, muffling and reverb zones, staircases and locations over seven
// storeys; and the memory two large maps take while they load and once loaded. Prints
// `name: value unit` lines.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "net/dispatch.h"
#include "net/net.h"
#include "platform/platform.h"
#include "sound_pool/music.h"
#include "bench_support.h"
#include "state/v.h"
#include "world/map.h"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t0) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

struct no_events final : platform::Events {
    bool poll(platform::Event&) override { return false; }
    bool key_held(int) override { return false; }
    bool scancode_held(int) override { return false; }
    uint16_t modifiers() override { return 0; }
    void start_text_input() override {}
    void stop_text_input() override {}
};

// A map of rooms: each room a floor, four walls with a door, a named zone, and now and then a
// sub-tile, a reverb zone, a muffling zone, a source, an ambience, a staircase or a location.
std::string realistic_map(size_t lines, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pos(0, 570), size(6, 30), pct(0, 99), storey(0, 6);
    const char* tiles[] = {"grass", "wood", "concrete", "metal", "gravel", "carpet", "tile"};
    const char* walls[] = {"brick", "concrete", "metal", "wood", "glass"};
    const char* sounds[] = {"birds1.ogg", "stream.ogg", "fountain.ogg", "wind.ogg", "sewer.ogg"};
    std::string text;
    text.reserve(lines * 48);
    size_t n = 0;
    auto line = [&](const std::string& s) {
        if (n < lines) {
            text += s;
            text += '\n';
            ++n;
        }
    };
    auto num = [](int v) { return std::to_string(v); };
    while (n < lines) {
        const int x0 = pos(rng), y0 = pos(rng), w = size(rng), d = size(rng);
        const int z = storey(rng) * 8, x1 = x0 + w, y1 = y0 + d;
        const std::string xy = num(x0) + " " + num(x1) + " " + num(y0) + " " + num(y1);
        line("platform " + xy + " " + num(z) + " " + num(z) + " " + tiles[pct(rng) % 7]);
        const std::string wt = walls[pct(rng) % 5];
        const std::string h = num(z + 1) + " " + num(z + 6);
        line("wall " + num(x0) + " " + num(x1) + " " + num(y0) + " " + num(y0) + " " + h + " " + wt);
        line("wall " + num(x0) + " " + num(x1) + " " + num(y1) + " " + num(y1) + " " + h + " " + wt + " 4000");
        line("wall " + num(x0) + " " + num(x0) + " " + num(y0) + " " + num(y1) + " " + h + " " + wt);
        line("wall " + num(x1) + " " + num(x1) + " " + num(y0) + " " + num(y1) + " " + h + " " + wt);
        line("platform " + num(x0 + 2) + " " + num(x0 + 3) + " " + num(y0) + " " + num(y0) + " " + h + " door");
        line("zone " + xy + " " + num(z) + " " + num(z + 7) + " Room " + num(static_cast<int>(n)));
        const int p = pct(rng);
        if (p < 20) line("sub_tile " + num(x0 + 1) + " " + num(x1 - 1) + " " + num(y0 + 1) + " " + num(y1 - 1) + " " + num(z) + " " + num(z) + " rug");
        if (p % 4 == 0) line("rv " + xy + " " + num(z) + " " + num(z + 7) + " -" + num(5 + p % 20) + " " + num(300 + p * 10));
        if (p % 7 == 0) line("dz " + xy + " " + num(z) + " " + num(z + 7) + " " + sounds[p % 5] + " 20");
        if (p % 9 == 0) line("src " + num(x0 + 1) + " " + num(x0 + 2) + " " + num(y0 + 1) + " " + num(y0 + 2) + " " + num(z) + " " + num(z + 2) + " " + sounds[p % 5] + " -" + num(p % 10));
        if (p % 23 == 0) line("ambience " + xy + " " + num(z) + " " + num(z + 7) + " " + sounds[(p + 1) % 5] + " -5");
        if (p % 17 == 0 && z < 48) line("staircase " + num(x0) + " " + num(x0 + 3) + " " + num(y0) + " " + num(y0 + 7) + " " + num(z) + " " + num(z + 8) + " metal concrete 1 Stairs");
        if (p % 11 == 0) line("location " + num(x0 + w / 2) + " " + num(y0 + d / 2) + " " + num(z) + " Room " + num(static_cast<int>(n)));
    }
    return text;
}

// A map of walls alone, each a few units long, along x or y, a few with a strength: about
// 45 bytes a line, as a server's maze of corridors would send.
std::string walls_map(size_t lines) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pos(0, 590), len(0, 8), pct(0, 99), storey(0, 6);
    const char* tiles[] = {"brick_wall", "concrete_wall", "metal_fence", "wooden_wall", "glass_pane"};
    std::string text;
    text.reserve(lines * 50);
    char buf[96];
    for (size_t n = 0; n < lines; ++n) {
        const int x = pos(rng), y = pos(rng), l = len(rng), z = storey(rng) * 8, p = pct(rng);
        const bool along_x = p % 2 == 0;
        const int n_ = std::snprintf(buf, sizeof buf, p < 90 ? "wall %d %d %d %d %d %d %s %d\n" : "wall %d %d %d %d %d %d %s\n",
                                     x, along_x ? x + l : x, y, along_x ? y : y + l, z + 1, z + 6,
                                     tiles[p % 5], 1000 + p * 50);
        text.append(buf, static_cast<size_t>(n_));
    }
    return text;
}

// A map of every kind of record, small boxes (a cell or two each), until the text has the
// given size: floors, walls, named zones, sub-tiles, reverb and muffling zones, locations and,
// now and then, a short staircase, a source or an ambience.
std::string mixed_map(size_t bytes) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> pos(0, 590), len(0, 8), pct(0, 99), storey(0, 6);
    const char* tiles[] = {"grass", "wood", "concrete", "metal", "gravel", "carpet", "tile"};
    const char* sounds[] = {"birds1.ogg", "stream.ogg", "fountain.ogg", "wind.ogg", "sewer.ogg"};
    std::string text;
    text.reserve(bytes + 256);
    char buf[160];
    size_t n = 0;
    while (text.size() < bytes) {
        const int x0 = pos(rng), y0 = pos(rng), x1 = x0 + len(rng), y1 = y0 + len(rng);
        const int z = storey(rng) * 8, p = pct(rng);
        int k = 0;
        switch (n++ % 8) {
            case 0:
                k = std::snprintf(buf, sizeof buf, "platform %d %d %d %d %d %d %s\n", x0, x1, y0, y1, z, z, tiles[p % 7]);
                break;
            case 1:
            case 2:
                k = std::snprintf(buf, sizeof buf, "wall %d %d %d %d %d %d %s\n", x0, x1, y0, y0, z + 1, z + 6, tiles[p % 7]);
                break;
            case 3:
                k = std::snprintf(buf, sizeof buf, "zone %d %d %d %d %d %d Room %zu on floor %d\n", x0, x1, y0, y1, z, z + 7, n, z / 8);
                break;
            case 4:
                k = std::snprintf(buf, sizeof buf, "sub_tile %d %d %d %d %d %d rug\n", x0, x1, y0, y1, z, z);
                break;
            case 5:
                k = std::snprintf(buf, sizeof buf, "rv %d %d %d %d %d %d -%d %d\n", x0, x1, y0, y1, z, z + 7, 5 + p % 20, 300 + p * 10);
                break;
            case 6:
                k = std::snprintf(buf, sizeof buf, "dz %d %d %d %d %d %d %s 20\n", x0, x1, y0, y1, z, z + 7, sounds[p % 5]);
                break;
            default:
                if (p < 2)
                    k = std::snprintf(buf, sizeof buf, "src %d %d %d %d %d %d %s -%d\n", x0, x0 + 1, y0, y0 + 1, z, z + 2, sounds[p % 5], p % 10);
                else if (p < 3)
                    k = std::snprintf(buf, sizeof buf, "ambience %d %d %d %d %d %d %s -5\n", x0, x1, y0, y1, z, z + 7, sounds[p % 5]);
                else if (p < 6)
                    k = std::snprintf(buf, sizeof buf, "staircase %d %d %d %d %d %d metal concrete 1 Stairs\n", x0, x0 + 2, y0, y0 + 4, z, z + 5);
                else
                    k = std::snprintf(buf, sizeof buf, "location %d %d %d Point %zu\n", x0, y0, z, n);
                break;
        }
        text.append(buf, static_cast<size_t>(k));
    }
    return text;
}

// A figure of /proc/self/status, in kB.
long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::stol(line.substr(n));
    return -1;
}

struct memory_figures {
    double peak_mb = -1, kept_mb = -1, text_mb = -1, load_ms = -1;
    size_t refused = 0, walls = 0, grid_entries = 0, counted = 0;
};

// Loads the map that make() writes in a child process of its own, so that nothing this
// process did before counts: peak is the child's highest resident memory while the map loads,
// kept what it holds once the load is over, both counted from before the text was made (the
// text is part of what a loaded map keeps: the world holds it as the map's text). As a
// command, the text goes through the server command dispatch as a "mapdata" command would.
memory_figures load_memory(std::string (*make)(size_t), size_t size, bool as_command = false) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        memory_figures f;
        const long before = status_kb("VmRSS:");
        std::string text = as_command ? "mapdata " + make(size) : make(size);
        f.text_mb = static_cast<double>(text.size()) / 1e6;
        // The highest mark so far is set back to what is resident now: making the text grew
        // it for the text alone. Where that cannot be done, the process's own peak is used.
        std::ofstream("/proc/self/clear_refs") << "5";
        const auto t0 = clock_type::now();
        if (as_command) {
            // As a packet's text reaches the dispatch: one command among its parts.
            std::vector<std::string> parts;
            parts.push_back(std::move(text));
            net::run_commands(std::move(parts));
        } else {
            map::load_map(std::move(text));
        }
        f.load_ms = ms_since(t0);
        f.peak_mb = static_cast<double>(status_kb("VmHWM:") - before) / 1024.0;
        f.kept_mb = static_cast<double>(status_kb("VmRSS:") - before) / 1024.0;
        f.refused = map::refused_lines;
        f.walls = map::walls.size();
        f.grid_entries = map::grid_entries_in_use();
        f.counted = map::memory_in_use();
        const ssize_t w = write(fds[1], &f, sizeof f);
        _exit(w == static_cast<ssize_t>(sizeof f) ? 0 : 1);
    }
    close(fds[1]);
    memory_figures f;
    if (pid > 0) {
        if (read(fds[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) f = {};
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(fds[0]);
    return f;
}

void print_memory(const char* name, const memory_figures& f) {
    std::printf("%s_text_mb: %.1f MB\n", name, f.text_mb);
    std::printf("%s_peak_mb: %.1f MB\n", name, f.peak_mb);
    std::printf("%s_kept_mb: %.1f MB\n", name, f.kept_mb);
    std::printf("%s_load_ms: %.0f ms\n", name, f.load_ms);
    std::printf("%s_refused_lines: %zu lines\n", name, f.refused);
    std::printf("%s_grid_entries: %zu entries\n", name, f.grid_entries);
    std::printf("%s_budget_counted_mb: %.1f MB\n", name, static_cast<double>(f.counted) / 1048576.0);
}

double load_ms(const std::string& text, int runs) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = clock_type::now();
        map::load_map(text);
        best = std::min(best, ms_since(t0));
    }
    return best;
}

const char* object_text =
    "platform 0 0 0 0 0 0 deck\nplatform 1 -1 1 -1 %0 0 roof\nplatform 0 %2 0 0 0 0 ramp\n"
    "platform 0 0 0 %2 0 0 step\nplatform 2 -2 2 -2 1 0 crate\nplatform %-1 0 0 0 0 0 rail\n"
    "wall 0 0 0 0 0 -3 hull\nwall 0 %1 0 0 0 0 side\nwall %-1 0 0 0 0 0 side\n"
    "wall 0 0 0 %1 0 0 bow\nwall 0 0 %-1 0 0 0 stern\nwall 1 -1 1 -1 0 -4 cabin\n"
    "flex_wall 0 %1 0 %1 0 0 post\nflex_wall %-1 0 %-1 0 0 0 post\n"
    "zone 0 0 0 0 0 0 Boat\nzone 1 -1 1 -1 0 0 Cabin\nflex_zone 0 %2 0 0 0 0 Ramp\n"
    "rv 0 0 0 0 0 0 -10 400\nrv 1 -1 1 -1 0 0 -15 800\nsrc 0 0 0 0 0 0 engine.ogg\n"
    "src 1 -1 1 -1 0 0 radio.ogg\nplatform 3 -3 3 -3 0 0 hatch\nplatform 0 0 0 0 2 0 mid\n"
    "wall 3 -3 3 -3 0 -4 box\nzone 0 0 0 0 %0 0 Roof\nplatform 4 -4 4 -4 0 0 core\n"
    "wall 4 -4 4 -4 0 -4 mast\nplatform 0 0 0 0 3 0 top\nzone 0 %1 0 0 0 0 Edge\n"
    "platform 0 0 0 0 4 0 peak\n";

// Fills the caches with memory of its own: reads a buffer of twice the last-level cache (at
// least 128 MB), one word a line, so what was cached before is gone and left clean.
class cache_flush {
public:
    cache_flush() : lines_(std::max<size_t>(2 * l3_bytes(), size_t(128) << 20) / 64, line{}) {}
    void operator()() const {
        uint64_t sum = 0;
        for (const line& l : lines_) sum += l.word[0];
        sink_ = sum;
    }

private:
    struct line {
        uint64_t word[8];
    };
    static size_t l3_bytes() {
        const long n = sysconf(_SC_LEVEL3_CACHE_SIZE);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
    std::vector<line> lines_;
    static inline volatile uint64_t sink_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // "map_bench load [lines]": only the loads of one map (25,000 lines unless given), for a
    // profiler.
    const bool loads_only = argc > 1 && std::string(argv[1]) == "load";
    const size_t load_lines = argc > 2 ? std::stoul(argv[2]) : 25000;
    platform::set_events(std::make_unique<no_events>());
    map::set_sounds(std::make_unique<bench::world_pool>());
    music::show_error = [](const std::string&) {};
    map::url_music_calls() = {[](const std::string&, int) {}, [] {}};
    net::trace_path = "/dev/null";
    v::x = 300, v::y = 300, v::z = 0;

    if (loads_only) {
        const std::string text = realistic_map(load_lines, load_lines == 25000 ? 1 : 2);
        const int runs = static_cast<int>(std::max<size_t>(5, 1250000 / std::max<size_t>(load_lines, 1)));
        std::printf("load_map_%zu_ms: %.2f ms\n", load_lines, load_ms(text, runs));
        return 0;
    }

    // "map_bench walls" / "map_bench mixed": one load of a large map in this process, for a
    // heap profiler.
    if (argc > 1 && (std::string(argv[1]) == "walls" || std::string(argv[1]) == "mixed")) {
        std::string text = std::string(argv[1]) == "walls" ? walls_map(1000000) : mixed_map(size_t(30) << 20);
        map::load_map(std::move(text));
        std::printf("walls: %zu\n", map::walls.size());
        return 0;
    }
    // "map_bench memory": only the memory of the two large maps.
    const bool memory_only = argc > 1 && std::string(argv[1]) == "memory";
    {
        const memory_figures walls = load_memory(walls_map, 1000000);
        print_memory("map_1m_walls", walls);
        std::printf("map_1m_walls_walls: %zu walls\n", walls.walls);
        print_memory("map_30mib_mixed", load_memory(mixed_map, size_t(30) << 20));
        print_memory("map_30mib_mixed_command", load_memory(mixed_map, size_t(30) << 20, true));
        print_memory("map_1m_walls_command", load_memory(walls_map, 1000000, true));
    }
    if (memory_only) return 0;

    // Refused first, so the peak memory it reports is its own.
    {
        std::string walls;
        for (int i = 0; i < 25000; ++i) walls += "wall 0 600 0 600 0 5 brick\n";
        const auto t0 = clock_type::now();
        map::load_map(walls);
        const double ms = ms_since(t0);
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        std::printf("load_map_refused_ms: %.1f ms\n", ms);
        std::printf("load_map_refused_lines: %zu lines\n", map::refused_lines);
        std::printf("load_map_refused_peak_memory_mb: %.1f MB\n", u.ru_maxrss / 1024.0);
    }

    const std::string map25 = realistic_map(25000, 1);
    const std::string map100 = realistic_map(100000, 2);
    std::printf("map_25000_bytes: %zu bytes\n", map25.size());
    // The two sizes are timed in turns, and their ratio is taken within each round, the
    // median of them printed: a change in what else the machine is doing then falls on both
    // sizes of a round and not on their ratio. The timed loads follow two loads of the same map:
    // the first after the other size grows or gives back the room that size left, the second
    // settles it, so the timed one clears a map of its own size, as a server's reload would.
    //
    // Between two maps a match is played, and by the time the next map comes the last one's
    // records, grid and text have left the processor's caches. The loads are timed so, from
    // caches filled with other memory: timed straight after another load, the small map, whose
    // working set fits in the last-level cache, is read from there and the large one from main
    // memory, and their ratio measures the cache more than how the load grows. Those figures,
    // from warm caches, are printed too.
    const cache_flush flush;
    struct timed {
        double cold, warm;
    };
    const auto reload = [&](const std::string& text) {
        map::load_map(text);
        map::load_map(text);
        timed t{};
        t.warm = load_ms(text, 1);
        flush();
        t.cold = load_ms(text, 1);
        return t;
    };
    timed best25{1e300, 1e300}, best100{1e300, 1e300};
    std::vector<double> ratios, warm_ratios;
    size_t entries25 = 0;
    for (int round = 0; round < 15; ++round) {
        const timed t25 = reload(map25);
        entries25 = map::grid_entries_in_use();
        const timed t100 = reload(map100);
        best25 = {std::min(best25.cold, t25.cold), std::min(best25.warm, t25.warm)};
        best100 = {std::min(best100.cold, t100.cold), std::min(best100.warm, t100.warm)};
        ratios.push_back(t100.cold / t25.cold);
        warm_ratios.push_back(t100.warm / t25.warm);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("load_map_25000_ms: %.2f ms\n", best25.cold);
    std::printf("load_map_25000_grid_entries: %zu entries\n", entries25);
    std::printf("load_map_100000_ms: %.2f ms\n", best100.cold);
    std::printf("load_map_100000_over_25000: %.2f x\n", median(ratios));
    std::printf("load_map_25000_warm_ms: %.2f ms\n", best25.warm);
    std::printf("load_map_100000_warm_ms: %.2f ms\n", best100.warm);
    std::printf("load_map_100000_over_25000_warm: %.2f x\n", median(warm_ratios));

    map::load_map(map25);
    map::spawn_object(250.5, 262.5, 250, 258, 0, 6, "boat", 2, 77);
    map::objects.back()->mapdata = object_text;
    map::objects.back()->load_mapdata();
    map::objects.back()->add_sound("hum.ogg", 100);
    size_t owned = 0;
    for (auto& p : map::platforms) owned += p->id == 77;
    for (auto& p : map::walls) owned += p->id == 77;
    for (auto& p : map::zones) owned += p->id == 77;
    for (auto& p : map::reverb_zones) owned += p->id == 77;
    for (auto& p : map::srcs) owned += p->id == 77;
    std::printf("move_object_records: %zu records\n", owned);
    {
        const int moves = 2000;
        const auto t0 = clock_type::now();
        for (int i = 0; i < moves; ++i) map::objects.back()->move(i % 2 ? 270 : 90);
        std::printf("move_object_us: %.1f us\n", ms_since(t0) * 1000.0 / moves);
    }
    {
        const int runs = 200;
        double total = 0;
        for (int i = 0; i < runs; ++i) {
            map::spawn_object(300.5, 312.5, 300, 308, 8, 14, "boat", 1, 1000 + i);
            map::objects.back()->mapdata = object_text;
            map::objects.back()->load_mapdata();
            const auto t0 = clock_type::now();
            map::remove_object(1000 + i);
            total += ms_since(t0);
        }
        std::printf("remove_object_us: %.1f us\n", total * 1000.0 / runs);
    }
    return 0;
}
