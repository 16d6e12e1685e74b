// Loading the map text: every row at its word counts, free texts, music, the reset of the old
// world and the limits on what a map may make the client hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "net/net.h"
#include "state/fault_log.h"
#include "state/translator.h"
#include "state/v.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "world/map.h"
#include "world/recording_pool.h"

namespace {

using V = std::vector<std::string>;
using D = std::vector<double>;

std::vector<std::string> url_calls;

class Loading : public ::testing::Test {
protected:
    void SetUp() override {
        v::x = 3, v::y = 4, v::z = 0;
        v::facing = 90;
        v::musicvolume = -15;
        v::mapdata.clear();
        net::trace_path = (dir.path() / "client_login_trace.log").string();
        fault_log::reset();  // each test has its own few lines a second
        saved_url = map::url_music_calls();
        map::url_music_calls() = {[](const std::string& url, int volume) {
                                      url_calls.push_back("play " + url + " " + std::to_string(volume));
                                  },
                                  [] { url_calls.push_back("stop"); }};
        url_calls.clear();
        saved_show = music::show_error;
        music::show_error = [this](const std::string& text) { music_errors.push_back(text); };
    }
    void TearDown() override {
        map::load_map("");
        map::url_music_calls() = saved_url;
        music::show_error = saved_show;
        map::grid_entry_budget = 4'000'000;
        map::memory_budget = size_t(256) << 20;
        v::x = 0, v::y = 0, v::z = 0;
        v::facing = 0;
    }
    std::string trace() const {
        std::ifstream in(net::trace_path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static D box_of(const auto& e) { return {double(e.minx), double(e.maxx), double(e.miny), double(e.maxy), double(e.minz), double(e.maxz)}; }

    test_support::TempDir dir;
    test_support::FakePlatform fake;
    world_test::ScopedRecordingPool pool;
    map::url_music_player saved_url{};
    std::function<void(const std::string&)> saved_show;
    std::vector<std::string> music_errors;
};

// What a map text made, one line of text per element, in a fixed order of kinds.
V world() {
    V out;
    auto n = [](double d) {
        std::ostringstream s;
        s << d;
        return s.str();
    };
    auto b = [&](const auto& e) {
        return n(double(e.minx)) + " " + n(double(e.maxx)) + " " + n(double(e.miny)) + " " +
               n(double(e.maxy)) + " " + n(double(e.minz)) + " " + n(double(e.maxz));
    };
    for (auto& p : map::platforms) out.push_back("platform " + b(*p) + " " + p->tile + " #" + std::to_string(p->id));
    for (auto& p : map::sub_tiles) out.push_back("sub_tile " + b(*p) + " " + p->tile);
    for (auto& w : map::walls) out.push_back("wall " + b(*w) + " " + w->tile + " " + std::to_string(w->strength));
    for (auto& z : map::zones) out.push_back("zone " + b(*z) + " [" + z->text + "]");
    for (auto& l : map::locations) out.push_back("location " + std::to_string(l->x) + " " + std::to_string(l->y) + " " + std::to_string(l->z) + " [" + l->name + "]");
    for (auto& s : map::staircases) out.push_back("staircase " + b(*s) + " " + s->tile + " " + s->walltile + " " + std::to_string(s->dir) + " [" + s->zonetext + "]");
    for (auto& s : map::srcs) out.push_back("src " + b(*s) + " " + s->soundname + " " + std::to_string(s->volume));
    for (auto& s : map::bounded_sources) out.push_back("bounded_source " + b(*s) + " " + s->soundname + " " + std::to_string(s->volume) + " zones " + std::to_string(s->bounded_zones.size()));
    for (auto& a : map::ambiences) out.push_back("ambience " + b(*a) + " " + a->soundname + " " + std::to_string(a->volume));
    for (auto& d : map::demper_zones) out.push_back("dz " + b(*d) + " " + d->name + " " + std::to_string(d->volume));
    for (auto& r : map::reverb_zones) out.push_back("rv " + b(*r) + " " + std::to_string(r->mix) + " " + std::to_string(r->reverb));
    return out;
}

TEST_F(Loading, EachRowAtItsWordCounts) {
    struct Case {
        std::string line;
        V made;
    };
    const std::vector<Case> cases = {
        {"platform 0 10 0 10 0 0 grass", {"platform 0 10 0 10 0 0 grass #0"}},
        {"platform 0 10 0 10 0 0", {}},
        {"Platform 0 10 0 10 0 0 grass", {}},
        {"platform 0 10 0 10 0 0.5 grass", {}},
        {"platform 0 10 0 10 0  0 grass", {}},
        {"platform 0 10 0 10 0 inf grass", {}},
        {"platform +1 10 0 10 0 0 grass extra words", {"platform 1 10 0 10 0 0 grass #0"}},
        {"platform 0 10 0 10 0 0 grass\r", {"platform 0 10 0 10 0 0 grass\r #0"}},
        {"sub_tile 0 10 0 10 0 0 carpet", {"sub_tile 0 10 0 10 0 0 carpet"}},
        {"wall 0 10 0 0 0 5 brick", {"platform 0 10 0 0 0 5 wall #0", "wall 0 10 0 0 0 5 brick 5000"}},
        {"wall 0 10 0 0 0 5 brick 3000", {"platform 0 10 0 0 0 5 wall #0", "wall 0 10 0 0 0 5 brick 3000"}},
        {"wall 0 10 0 0 0 5 brick 3000\r", {"platform 0 10 0 0 0 5 wall #0", "wall 0 10 0 0 0 5 brick 3000"}},
        {"wall 0 10 0 0 0 5 brick strong", {}},
        {"wall 0 10 0 0 0 5", {}},
        {"location 5 5 0 Market square", {"location 5 5 0 [Market square]"}},
        {"location 5 5 0", {}},
        {"location 5 5 0 ", {"location 5 5 0 []"}},
        {"location 5 x 0 Market", {}},
        {"zone 0 10 0 10 0 5 North hall", {"zone 0 10 0 10 0 5 [North hall]"}},
        {"zone 0 10 0 10 0 5", {}},
        {"zone 0 10 0 10 0 5 zone 0 10 0 10 0 5 hall", {"zone 0 10 0 10 0 5 [hall]"}},
        {"src 0 10 0 10 0 3 birds1.ogg", {"src 0 10 0 10 0 3 birds1.ogg 0"}},
        {"src 0 10 0 10 0 3 birds1.ogg -10", {"src 0 10 0 10 0 3 birds1.ogg -10"}},
        {"src 0 10 0 10 0 3 birds1.ogg loud", {}},
        {"ambience 0 10 0 10 0 3 wind.ogg", {"ambience 0 10 0 10 0 3 wind.ogg 0"}},
        {"ambience 0 10 0 10 0 3 wind.ogg -7", {"ambience 0 10 0 10 0 3 wind.ogg -7"}},
        {"rv 0 10 0 10 0 5 -20", {}},
        {"rv 0 10 0 10 0 5 -20 500", {"rv 0 10 0 10 0 5 -20 500"}},
        {"dz 0 10 0 10 0 5 birds1.ogg", {}},
        {"dz 0 10 0 10 0 5 birds1.ogg 30", {"dz 0 10 0 10 0 5 birds1.ogg 30"}},
        {"bounded_source 0 50 0 50 0 5 wind.ogg -5 0 10 0 10 0 5||20 30 20 30 0 5",
         {"bounded_source 0 50 0 50 0 5 wind.ogg -5 zones 2"}},
        {"bounded_source 0 50 0 50 0 5 wind.ogg -5", {}},
        {"staircase 0 4 0 2 0 4 metal stone 1",
         {"platform 0 4 0 0 0 0 metal #0", "platform 0 4 0 0 -1 -1 wall #0", "platform 0 4 1 1 1 1 metal #0",
          "platform 0 4 1 1 0 0 wall #0", "platform 0 4 2 2 2 2 metal #0", "platform 0 4 2 2 1 1 wall #0",
          "wall 0 4 0 0 -1 -1 stone 5000", "wall 0 4 1 1 0 0 stone 5000", "wall 0 4 2 2 1 1 stone 5000",
          "staircase 0 4 0 2 0 4 metal stone 1 []"}},
        {"staircase 0 0 0 0 0 4 metal stone 1 Up",
         {"platform 0 0 0 0 0 0 metal #0", "platform 0 0 0 0 -1 -1 wall #0", "wall 0 0 0 0 -1 -1 stone 5000",
          "zone 0 0 0 0 -1 4 [ Up]", "staircase 0 0 0 0 0 4 metal stone 1 [ Up]"}},
        {"staircase 0 4 0 10 0 4 metal stone", {}},
        {"staircase 0 4 0 10 0 4 metal stone 9", {"staircase 0 4 0 10 0 4 metal stone 9 []"}},
        {"", {}},
        {"nothing 1 2 3", {}},
    };
    for (const Case& c : cases) {
        map::load_map(c.line);
        EXPECT_EQ(world(), c.made) << "[" << c.line << "]";
        EXPECT_EQ(v::mapdata, c.line);
    }
}

TEST_F(Loading, ABadLineDropsOnlyItselfAndLaterFloorsWin) {
    map::load_map(
        "platform 0 10 0 10 0 0 grass\n"
        "platform 0 10 0 10 0 0.5 sand\n"
        "wall 0 1 0 1 0 0 brick x\n"
        "platform 0 10 0 10 0 0 gravel\r\n"
        "wall 20 30 20 20 0 5 brick\n"
        "platform 24 26 20 20 0 5 door\n");
    EXPECT_EQ(map::platforms.size(), 4u);
    EXPECT_EQ(map::get_platform(5, 5, 0), "gravel\r");
    EXPECT_EQ(map::get_wall(22, 20, 1), "brick");
    EXPECT_EQ(map::get_wall(25, 20, 1), "") << "a floor after a wall opens a passage";
}

TEST_F(Loading, FreeTextsAndWebLinkMusic) {
    map::load_map("url_music first second\nurl_music \nurl_music\nurl_music http://a/url_music b");
    EXPECT_EQ(url_calls, (V{"stop", "play first second -15", "play  -15", "play http://a/url_music b -15"}));
}

TEST_F(Loading, MusicTracksStartInOrderAndOneDialogPerLoad) {
    v::musicvolume = -20;
    map::load_map("music first\nplatform 0 1 0 1 0 0 a\nmusic second\nmusic\nmusic third");
    ASSERT_EQ(map::musics.size(), 3u) << "a track that failed to start stays listed";
    EXPECT_EQ(map::musics[0]->name, "first");
    EXPECT_EQ(map::musics[2]->name, "third");
    ASSERT_EQ(music_errors.size(), 1u);
    EXPECT_EQ(music_errors[0].rfind("error: ", 0), 0u);
    EXPECT_NE(trace().find("map music: error: "), std::string::npos);
    EXPECT_EQ(map::platforms.size(), 1u) << "loading goes on after the failed track";
    map::load_map("music again");
    EXPECT_EQ(map::musics.size(), 1u);
    EXPECT_EQ(music_errors.size(), 2u) << "the next load shows its first failure again";
}

TEST_F(Loading, AReloadReplacesEverything) {
    const std::string text =
        "platform 0 600 0 600 0 0 grass\nwall 10 20 10 10 0 5 brick\nlocation 1 2 3 Gate\n"
        "src 0 10 0 10 0 3 birds1.ogg\nambience 0 10 0 10 0 3 wind.ogg\ndz 0 10 0 10 0 3 birds1.ogg 10\n"
        "rv 0 10 0 10 0 3 -20 500\nzone 0 10 0 10 0 3 Hall\nsub_tile 0 1 0 1 0 0 rug\n"
        "staircase 30 34 30 32 0 4 metal stone 1 Up\n"
        "bounded_source 0 50 0 50 0 5 hum.ogg -5 0 10 0 10 0 5";
    map::load_map(text);
    const V first = world();
    map::spawn_object(0, 1, 0, 1, 0, 1, "crate", 1, 5);
    map::objects[0]->add_sound("hum.ogg", 100);
    const int64_t location_id = map::locations[0]->id;
    const size_t entries = map::grid_entries_in_use();
    pool->listener_updates.clear();
    pool->take_events();

    map::load_map(text);
    EXPECT_EQ(world(), first);
    EXPECT_EQ(map::grid_entries_in_use(), entries);
    EXPECT_TRUE(map::objects.empty());
    EXPECT_NE(map::locations[0]->id, location_id) << "every load draws new location ids";
    const V events = pool->take_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], "destroy all") << "the old world's sounds end before the new ones start";
    EXPECT_EQ(std::count(events.begin(), events.end(), "destroy all"), 1);
    // One listener hand-over before the load and one after, for the player's place and facing.
    EXPECT_EQ(pool->listener_updates, (std::vector<D>{{3, 4, 0, 90}, {3, 4, 0, 90}}));

    map::load_map("");
    EXPECT_TRUE(world().empty());
    EXPECT_EQ(map::grid_entries_in_use(), 0u);
    EXPECT_EQ(v::mapdata, "");
    EXPECT_EQ(map::get_platform(5, 5, 0), "");
}

// A reload ends every record of the old map (a source lets go of its sound) and builds the new
// one in the room the old one used; a small map after a large one does not keep the large room.
TEST_F(Loading, AReloadEndsTheOldRecordsAndReusesTheirRoom) {
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "platform " + std::to_string(i % 600) + " 600 0 10 0 0 grass\nzone 0 10 0 10 0 3 Hall\n";
    text += "src 0 10 0 10 0 3 birds1.ogg\nsrc 20 30 0 10 0 3 stream.ogg\n";
    map::load_map(text);
    const std::vector<std::shared_ptr<world_test::RecordingPool::Item>> old_sounds = pool->items;
    ASSERT_EQ(old_sounds.size(), 2u);
    for (auto& s : old_sounds) EXPECT_EQ(s.use_count(), 3) << "held by the pool, its source and here";
    const map::platform* first = map::platforms[0].get();
    const size_t room = map::platforms.capacity();
    const size_t entries = map::grid_entries_in_use();

    map::load_map(text);
    for (auto& s : old_sounds) EXPECT_EQ(s.use_count(), 2) << "the old source was ended";
    EXPECT_EQ(map::platforms.size(), 3000u);
    EXPECT_EQ(map::platforms[0].get(), first) << "the new map is built where the old one was";
    EXPECT_EQ(map::platforms.capacity(), room);
    EXPECT_EQ(map::grid_entries_in_use(), entries);
    EXPECT_EQ(map::get_zone(5, 5, 1), "Hall");

    map::load_map("platform 0 1 0 1 0 0 rug");
    map::load_map("platform 0 1 0 1 0 0 rug");
    EXPECT_LT(map::platforms.capacity(), room);
    EXPECT_EQ(map::platforms.size(), 1u);
    EXPECT_EQ(map::get_platform(1, 1, 0), "rug");
}

// The text is kept as it came, whatever its size, also when the kept text itself is loaded
// again.
TEST_F(Loading, TheTextIsKeptAsItCame) {
    std::string large;
    for (int i = 0; large.size() < (size_t(3) << 19); ++i) large += "note " + std::to_string(i) + " of a large text\n";
    large += "platform 0 1 0 1 0 0 rug";
    for (size_t cut : {size_t(0), size_t(1), size_t(17), size_t(63), size_t(1) << 19}) {
        const std::string text = large.substr(cut);
        map::load_map(text);
        EXPECT_EQ(v::mapdata, text) << "from " << cut;
        EXPECT_EQ(map::get_platform(1, 1, 0), "rug");
    }
    map::load_map(large + "\nplatform 0 1 0 1 0 0 wood");
    map::load_map(v::mapdata);
    EXPECT_EQ(v::mapdata, large + "\nplatform 0 1 0 1 0 0 wood");
    EXPECT_EQ(map::get_platform(1, 1, 0), "wood");
    map::load_map("platform 0 1 0 1 0 0 stone");
    EXPECT_EQ(v::mapdata, "platform 0 1 0 1 0 0 stone");
}

// A text handed over (a packet's) becomes v::mapdata itself: a large map is not copied again.
TEST_F(Loading, AHandedOverTextIsKeptWithoutACopy) {
    std::string text;
    for (int i = 0; text.size() < (size_t(1) << 16); ++i) text += "note " + std::to_string(i) + "\n";
    text += "platform 0 1 0 1 0 0 rug";
    const std::string expected = text;
    const char* buffer = text.data();
    map::load_map(std::move(text));
    EXPECT_EQ(v::mapdata, expected);
    EXPECT_EQ(v::mapdata.data(), buffer);
    EXPECT_EQ(map::get_platform(1, 1, 0), "rug");

    // Handing over the kept text itself loads it again and keeps it.
    map::load_map(std::move(v::mapdata));
    EXPECT_EQ(v::mapdata, expected);
    EXPECT_EQ(map::get_platform(1, 1, 0), "rug");
    map::load_map(std::string("platform 0 1 0 1 0 0 stone"));
    EXPECT_EQ(v::mapdata, "platform 0 1 0 1 0 0 stone");
    EXPECT_EQ(map::get_platform(1, 1, 0), "stone");
}

TEST_F(Loading, LinesBeyondTheBudgetAreRefusedWithOneTraceLine) {
    map::grid_entry_budget = 20000;
    std::string text;
    for (int i = 0; i < 5; ++i) text += "wall 0 600 0 600 0 5 brick\n";  // 7,200 entries each
    text += "platform 0 10 0 10 0 0 grass\n";                          // 4 entries
    map::load_map(text);
    EXPECT_EQ(map::walls.size(), 2u);
    EXPECT_EQ(map::platforms.size(), 3u);
    EXPECT_EQ(map::refused_lines, 3u);
    EXPECT_LE(map::grid_entries_in_use(), map::grid_entry_budget);
    const std::string log = trace();
    EXPECT_NE(log.find("map text: 3 lines refused"), std::string::npos);
    EXPECT_EQ(log.find("map text:"), log.rfind("map text:")) << "one line per load";

    // A staircase of more steps than a map may hold is refused whole; one at the limit is built.
    map::grid_entry_budget = 4'000'000;
    map::load_map("staircase 0 0 0 10000 0 0 metal stone 1\nstaircase 1 1 0 9999 0 0 metal stone 1");
    ASSERT_EQ(map::staircases.size(), 1u);
    EXPECT_EQ(map::staircases[0]->minx, 1);
    EXPECT_EQ(map::walls.size(), 10000u);
}

// A map cut down by a budget is told to the player, once per load and in the player's language,
// besides the trace line: walls and floors are missing. A map within the budgets says nothing.
TEST_F(Loading, AMapCutDownByABudgetIsSpokenOncePerLoad) {
    const std::string wall = "wall 0 600 0 600 0 5 brick\n";  // 7,200 grid entries
    map::load_map(wall);
    const size_t one_wall = map::memory_in_use();
    std::string walls;
    for (int i = 0; i < 5; ++i) walls += wall;
    walls += "platform 0 10 0 10 0 0 grass\n";
    const size_t grid = map::grid_entry_budget, memory = map::memory_budget;
    struct cut_case {
        const char* what;
        size_t grid_entries;
        size_t memory;
        std::string text;
        bool cut;
    };
    const std::vector<cut_case> cases = {
        {"within the budgets", grid, memory, walls, false},
        {"past the grid entries", 20000, memory, walls, true},
        {"past the memory", grid, one_wall * 5 / 2, walls, true},
        {"a staircase of too many steps", grid, memory, "staircase 0 0 0 10000 0 0 metal stone 1\n" + wall, true},
    };

    test_support::TempDir home;
    const auto file = home / "Dutch.txt";
    std::ofstream(file) << "part of this map was too large to load=een deel van deze kaart was te groot om te laden\n";
    const translator::translator saved = v::t;
    v::language = "Dutch";
    v::t = translator::translator("Dutch", file.string());
    for (const cut_case& c : cases) {
        map::grid_entry_budget = c.grid_entries;
        map::memory_budget = c.memory;
        for (int load = 1; load <= 2; ++load) {
            fake.speech->clear();
            map::load_map(c.text);
            EXPECT_EQ(map::walls.empty(), false) << c.what << ": what fits is made";
            const V expected = c.cut ? V{"een deel van deze kaart was te groot om te laden"} : V{};
            EXPECT_EQ(fake.speech->texts(), expected) << c.what << ", load " << load;
        }
    }
    v::t = saved;
    v::language = "English";
}

// A line whose records and texts would take the world past its memory budget makes nothing:
// it is refused before any record is made or any sound started, whatever its kind.
TEST_F(Loading, EveryRowIsRefusedBeforeItIsMadeWhenItWouldPassTheMemoryBudget) {
    const V lines = {
        "platform 0 10 0 10 0 0 grass",
        "sub_tile 0 10 0 10 0 0 carpet",
        "wall 0 10 0 0 0 5 brick",
        "wall 0 10 0 0 0 5 brick 3000",
        "location 5 5 0 Market square",
        "zone 0 10 0 10 0 5 North hall",
        "src 0 10 0 10 0 3 birds1.ogg",
        "src 0 10 0 10 0 3 birds1.ogg -10",
        "ambience 0 10 0 10 0 3 wind.ogg",
        "ambience 0 10 0 10 0 3 wind.ogg -7",
        "rv 0 10 0 10 0 5 -20 500",
        "dz 0 10 0 10 0 5 birds1.ogg 30",
        "bounded_source 0 50 0 50 0 5 wind.ogg -5 0 10 0 10 0 5||20 30 20 30 0 5",
        "staircase 0 4 0 2 0 4 metal stone 1 Up",
    };
    for (const std::string& line : lines) {
        map::memory_budget = size_t(256) << 20;
        map::load_map(line);
        EXPECT_FALSE(world().empty()) << line;
        EXPECT_EQ(map::refused_lines, 0u) << line;
        const size_t cost = map::memory_in_use();
        EXPECT_GT(cost, 0u) << line;

        // One byte short of what the line takes.
        map::memory_budget = cost - 1;
        pool->take_events();
        map::load_map(line);
        EXPECT_EQ(world(), V{}) << line;
        EXPECT_EQ(map::refused_lines, 1u) << line;
        EXPECT_EQ(map::memory_in_use(), 0u) << line;
        for (const std::string& e : pool->take_events()) EXPECT_EQ(e.rfind("play", 0), std::string::npos) << line << ": " << e;

        // Exactly what it takes is enough.
        map::memory_budget = cost;
        map::load_map(line);
        EXPECT_EQ(map::refused_lines, 0u) << line;
        EXPECT_EQ(map::memory_in_use(), cost) << line;
    }
}

// A short line can make much: a staircase copies its zone text into a zone on every step. The
// budget counts what each line would make before making it, so a text of such lines keeps the
// world within it, keeps what came before the first line past it, and says so once.
TEST_F(Loading, AMapPastTheMemoryBudgetKeepsWithinItAndSaysSo) {
    const std::string zone_text(1000, 'z');
    auto stairs = [&](int x) {
        return "staircase " + std::to_string(x) + " " + std::to_string(x) + " 0 1999 0 0 metal stone 1 " + zone_text;
    };
    map::load_map(stairs(0));
    ASSERT_EQ(map::zones.size(), 2000u);
    const size_t one = map::memory_in_use();
    EXPECT_GT(one, 2000u * zone_text.size()) << "each step's zone keeps the text";

    map::memory_budget = one * 5 / 2;
    std::string text;
    for (int i = 0; i < 5; ++i) text += stairs(10 * i) + "\n";
    text += "location 1 2 0 Gate";
    map::load_map(text);
    ASSERT_EQ(map::staircases.size(), 2u);
    EXPECT_EQ(map::staircases[1]->minx, 10);
    EXPECT_EQ(map::zones.size(), 4000u);
    EXPECT_EQ(map::locations.size(), 1u) << "a line that fits after the refused ones is made";
    EXPECT_EQ(map::refused_lines, 3u);
    EXPECT_LE(map::memory_in_use(), map::memory_budget);
    EXPECT_EQ(map::get_zone(10, 0, 0), " " + zone_text);
    const std::string log = trace();
    EXPECT_NE(log.find("map text: 3 lines refused"), std::string::npos) << log;
    EXPECT_NE(log.find("MiB of records"), std::string::npos) << log;

    // The next map starts from nothing again.
    map::load_map(stairs(0));
    EXPECT_EQ(map::refused_lines, 0u);
    EXPECT_EQ(map::memory_in_use(), one);
}

// Each grid after a load holds the listed elements in list order (a load only appends), each in
// every cell its box covers, worked out here from the box alone, and counts what it holds.
template <class T>
void expect_cells_hold_the_list(const map::grid<T>& g, const map::element_list<T>& list,
                                const std::string& kind) {
    const int n = map::grid_size;
    std::vector<std::vector<const T*>> want(static_cast<size_t>(n * n));
    auto wrap = [](int c) { return c < 0 ? c + n : c; };
    for (const auto& e : list) {
        const auto m = map::get_mmmm(*e);
        const map::grid_cells c = map::cells_for(m[0], m[1], m[2], m[3]);
        for (int i = c.i_first; i <= c.i_last; ++i)
            for (int j = c.j_first; j <= c.j_last; ++j) want[static_cast<size_t>(wrap(i) * n + wrap(j))].push_back(e.get());
    }
    size_t total = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const auto cell = g.at(i, j);
            const auto& w = want[static_cast<size_t>(i * n + j)];
            ASSERT_EQ(cell.size(), w.size()) << kind << " cell " << i << "," << j;
            for (size_t k = 0; k < w.size(); ++k)
                ASSERT_EQ(cell[k].element, w[k]) << kind << " cell " << i << "," << j << " entry " << k;
            total += cell.size();
        }
    EXPECT_EQ(g.entries(), total) << kind;
}

void expect_every_grid_holds_its_list() {
    expect_cells_hold_the_list(map::platforms_x, map::platforms, "platforms");
    expect_cells_hold_the_list(map::walls_x, map::walls, "walls");
    expect_cells_hold_the_list(map::zones_x, map::zones, "zones");
    expect_cells_hold_the_list(map::reverb_zones_x, map::reverb_zones, "reverb zones");
    expect_cells_hold_the_list(map::demper_zones_x, map::demper_zones, "muffling zones");
    expect_cells_hold_the_list(map::staircases_x, map::staircases, "staircases");
    expect_cells_hold_the_list(map::srcs_x, map::srcs, "sources");
    expect_cells_hold_the_list(map::ambiences_x, map::ambiences, "ambiences");
}

// A map text of every gridded row, many boxes over the same cells, bounds on cell boundaries,
// boxes over many cells and the whole map, and a few bad lines.
std::string mixed_map(uint32_t seed, size_t lines) {
    std::mt19937 rng(seed);
    const std::vector<int> edges = {-20, 0, 4, 5, 6, 14, 15, 16, 25, 295, 585, 594, 595, 596, 600, 640};
    auto coord = [&] {
        const int kind = static_cast<int>(rng() % 4);
        if (kind == 0) return edges[rng() % edges.size()];
        if (kind == 1) return 280 + static_cast<int>(rng() % 40);
        return static_cast<int>(rng() % 601);
    };
    std::string text;
    for (size_t n = 0; n < lines; ++n) {
        int x0 = coord(), y0 = coord();
        int x1 = x0 + static_cast<int>(rng() % 25), y1 = y0 + static_cast<int>(rng() % 25);
        if (n % 41 == 0) x0 = 0, x1 = 600;
        if (n % 97 == 0) y0 = -50, y1 = 650;
        const int z = static_cast<int>(rng() % 3);
        const std::string box = std::to_string(x0) + " " + std::to_string(x1) + " " + std::to_string(y0) + " " +
                                std::to_string(y1) + " " + std::to_string(z) + " " + std::to_string(z + 2);
        switch (rng() % 10) {
            case 0: case 1: case 2: text += "platform " + box + " t" + std::to_string(n); break;
            case 3: case 4: text += "wall " + box + " w" + std::to_string(n) + (n % 2 ? " 3000" : ""); break;
            case 5: text += "zone " + box + " Z" + std::to_string(n); break;
            case 6: text += "rv " + box + " -" + std::to_string(n % 30) + " " + std::to_string(n); break;
            case 7: text += "dz " + box + " birds1.ogg " + std::to_string(n % 40); break;
            case 8:
                if (n % 3) text += "src " + box + " birds1.ogg";
                else text += "ambience " + box + " wind.ogg -3";
                break;
            default:
                if (n % 5 == 0) text += "platform " + box + " 0.5 bad";
                else text += "staircase " + std::to_string(x0) + " " + std::to_string(x0 + 3) + " " +
                             std::to_string(y0) + " " + std::to_string(y0 + 6) + " 0 6 metal stone " +
                             std::to_string(1 + n % 4) + (n % 2 ? " Up" : "");
        }
        text += '\n';
    }
    return text;
}

// Every cell of every grid after a load, with a few lines in the middle refused for the budget:
// the lines after them are still entered, in map order, and queries answer as scans of the lists.
TEST_F(Loading, ALoadFillsEveryCellInMapOrderAroundRefusedLines) {
    const std::string text = mixed_map(11, 1500);
    map::load_map(text);
    expect_every_grid_holds_its_list();
    const size_t small_entries = map::grid_entries_in_use();
    const size_t small_walls = map::walls.size();
    EXPECT_EQ(map::refused_lines, 0u);

    // Four whole-map walls (2 x 3,721 entries each) among the lines: the budget takes two.
    const std::string big = "wall 0 600 0 600 0 9 vast\n";
    std::string with_big;
    size_t line = 0;
    for (size_t at = 0, next; (next = text.find('\n', at)) != std::string::npos; at = next + 1, ++line) {
        if (line == 300 || line == 700 || line == 900 || line == 1200) with_big += big;
        with_big += text.substr(at, next + 1 - at);
    }
    map::grid_entry_budget = small_entries + 2 * 7442 + 10;
    map::load_map(with_big);
    EXPECT_EQ(map::refused_lines, 2u);
    EXPECT_EQ(map::walls.size(), small_walls + 2);
    EXPECT_EQ(map::grid_entries_in_use(), small_entries + 2 * 7442);
    EXPECT_EQ(map::platforms_x.noted_elements(), 0u) << "written when the load ends";
    expect_every_grid_holds_its_list();

    std::mt19937 rng(3);
    for (int q = 0; q < 3000; ++q) {
        const double x = static_cast<int>(rng() % 1300) / 2.0 - 20, y = static_cast<int>(rng() % 1300) / 2.0 - 20;
        const double z = static_cast<double>(rng() % 5);
        const double rx = std::nearbyint(x), ry = std::nearbyint(y);
        const map::platform* floor = nullptr;
        for (auto& p : map::platforms)
            if (map::holds(*p, rx, ry, z)) floor = p.get();
        ASSERT_EQ(map::find_platform(x, y, z), floor) << x << "," << y << "," << z;
        std::string zone = "unnamed area";
        for (auto& zn : map::zones)
            if (map::holds(*zn, rx, ry, z)) zone = zn->text;
        ASSERT_EQ(map::get_zone(x, y, z), zone);
        std::pair<int64_t, int64_t> rv{0, 0};
        for (auto& r : map::reverb_zones)
            if (map::holds(*r, rx, ry, z)) rv = {r->reverb, r->mix};
        ASSERT_EQ(map::get_reverb_zone(x, y, z), rv);
    }
}

// A muffling zone read in the middle of a load (by the pass after each source) is already there.
TEST_F(Loading, ASourceAfterAMufflingZoneInTheSameTextIsLowered) {
    map::load_map("platform 0 600 0 600 0 0 grass\ndz 0 10 0 10 0 3 birds1.ogg 30\n"
                  "src 0 10 0 10 0 3 birds1.ogg -5\n");
    ASSERT_EQ(pool->items.size(), 1u);
    ASSERT_FALSE(pool->items[0]->volumes.empty());
    EXPECT_EQ(pool->items[0]->volumes.back(), -35);
    EXPECT_EQ(map::srcs[0]->last_volume, -35);
}

// A load that an error stops part-way leaves every grid holding what was made, whole and usable.
TEST_F(Loading, ALoadInterruptedByAnErrorLeavesEveryGridWhole) {
    const std::string text = mixed_map(12, 400);
    int drains = 0;
    fake.events->on_idle = [&] {
        if (++drains == 3) throw std::runtime_error("the window went away");
    };
    EXPECT_THROW(map::load_map(text), std::runtime_error);
    fake.events->on_idle = nullptr;
    ASSERT_FALSE(map::platforms.empty());
    EXPECT_LT(map::platforms.size() + map::zones.size(), 400u) << "the load stopped part-way";
    // Written as the load unwound, not left for the next reader to find.
    EXPECT_EQ(map::platforms_x.noted_elements() + map::walls_x.noted_elements() +
                  map::zones_x.noted_elements() + map::srcs_x.noted_elements(),
              0u);
    expect_every_grid_holds_its_list();
    map::spawn_platform(1, 2, 1, 2, 0, 0, "after");
    EXPECT_EQ(map::platforms_x.noted_elements(), 0u) << "entered at once outside a load";

    // Removing and moving go on as usual, and the next load replaces it all.
    const size_t before = map::platforms_x.entries();
    const map::platform* p = map::platforms.back().get();
    const size_t its_cells = (p->cells.i_last - p->cells.i_first + 1) * size_t(p->cells.j_last - p->cells.j_first + 1);
    ASSERT_TRUE(map::remove_platform(p));
    EXPECT_EQ(map::platforms_x.entries(), before - its_cells);
    expect_every_grid_holds_its_list();
    map::load_map(text);
    expect_every_grid_holds_its_list();
}

// The text is kept whole however the load ends, also when only its first lines were read.
TEST_F(Loading, ALoadInterruptedByAnErrorKeepsTheWholeText) {
    std::string text;
    for (int i = 0; text.size() < (size_t(1) << 18); ++i)
        text += "platform " + std::to_string(i % 500) + " 510 0 10 0 0 grass\n";
    int drains = 0;
    fake.events->on_idle = [&] {
        if (++drains == 3) throw std::runtime_error("the window went away");
    };
    EXPECT_THROW(map::load_map(text), std::runtime_error);
    EXPECT_EQ(v::mapdata, text);
    EXPECT_LT(map::platforms.size(), 1000u) << "the load stopped part-way";

    // Loaded from the kept text itself, it stays as it was.
    drains = 0;
    EXPECT_THROW(map::load_map(v::mapdata), std::runtime_error);
    fake.events->on_idle = nullptr;
    EXPECT_EQ(v::mapdata, text);
    map::load_map("platform 0 1 0 1 0 0 stone");
    EXPECT_EQ(v::mapdata, "platform 0 1 0 1 0 0 stone");
}

// Keys pressed while any line is carried out, the last one included, are gone when the load
// ends. (A web-link music line stands for a line that takes its time: the player presses a key
// while it runs.)
TEST_F(Loading, KeysPressedWhileAnyLineIsCarriedOutAreLost) {
    struct Case {
        int lines;
        std::vector<int> pressed_at;  // the lines during which a key is pressed
    };
    const std::vector<Case> cases = {
        {1, {0}}, {2, {1}}, {300, {0}}, {300, {150}}, {300, {298}}, {300, {299}}, {300, {0, 64, 299}}, {65, {64}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " lines, the last key during line " + std::to_string(c.pressed_at.back()));
        std::string text;
        for (int i = 0; i < c.lines; ++i) {
            const bool press = std::find(c.pressed_at.begin(), c.pressed_at.end(), i) != c.pressed_at.end();
            text += press ? "url_music http://radio.example/" + std::to_string(i) : "platform 0 10 0 10 0 0 grass";
            if (i + 1 < c.lines) text += "\n";
        }
        static test_support::ScriptedEvents* events;
        static int pressed;
        events = &fake.events.get();
        pressed = 0;
        map::url_music_calls() = {[](const std::string&, int) {
                                      events->press(41, 27);
                                      ++pressed;
                                  },
                                  [] {}};
        map::load_map(text);
        EXPECT_EQ(pressed, int(c.pressed_at.size()));
        EXPECT_EQ(fake.events->pending(), 0u);
        fake.events->clear();
    }
}

TEST_F(Loading, KeysPressedDuringALoadAreLost) {
    fake.events->press(40, 13);
    int pressed_while_loading = 0;
    fake.events->on_idle = [&] {
        if (pressed_while_loading++ < 3) fake.events->press(41, 27);
    };
    std::string text;
    for (int i = 0; i < 300; ++i) text += "platform 0 10 0 10 0 0 grass\n";
    map::load_map(text);
    fake.events->on_idle = nullptr;
    EXPECT_GE(pressed_while_loading, 3);
    EXPECT_EQ(fake.events->pending(), 0u);
    EXPECT_EQ(map::platforms.size(), 300u);
}

}  // namespace
