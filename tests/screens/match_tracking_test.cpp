// Tracking and the radar in the match: beacon, arrival, route, coordinates, corpses nearby, the
// radar's keys and the spacing of its probes, on the manual clock.
#include <cmath>
#include <limits>
#include <map>

#include "screen_fixture.h"
#include "screens/match_extras.h"
#include "screens/program.h"
#include "screens/screens.h"
#include "state/key_constants.h"
#include "world/geometry.h"

namespace {

using namespace screen_flow_test;
namespace kc = key_constants;

// Runs the tracking and radar code against hooks that record instead of sounding. Tests place a
// target with location() or object(), set v::tracked and v::track_thing directly, advance the
// manual clock, then call a pass or send a key. Results are read from the shared journal, which
// keeps speech, sounds, beacons and probes in one order, or from the beacons and probes lists when
// the numbers matter.
class MatchTracking : public ScreenTest {
protected:
    std::map<int64_t, screens::map_object> objects;  // by id; also kept in insertion order below
    // The map alone would hand objects out sorted by id. object() must fill both containers,
    // because the listing hook looks up each id in order with at(), which throws on an unknown
    // one.
    std::vector<int64_t> order;
    // One beacon call: lx, ly, lz is the listener, which is the player's position, and sx, sy, sz
    // is the source, which is the target.
    struct placed {
        std::string file;
        double lx, ly, lz, sx, sy, sz;
    };
    std::vector<placed> beacons;
    struct probe {
        int64_t at;
        double x, y, z, facing;
        // 0 for a level probe and -1 for one sent downward.
        int updown;
    };
    std::vector<probe> probes;
    bool music_on = false;
    int music_volume = 0;
    // The hooks that were installed before the test, kept so that TearDown can put them back.
    screens::MapObjects old_objects;
    screens::PlacedSound old_placed;
    screens::RadarProbe old_probe;
    screens::LinkMusic old_music;

    // Tracking and radar state lives in globals that outlive a test, so it is put back to a known
    // start: position 0, 0, 0, nothing tracked, radar off and a probe gap of 190 ms. Several tests
    // rely on that position without setting it.
    void SetUp() override {
        ScreenTest::SetUp();
        map::clear_geometry();
        v::x = v::y = v::z = value::Number(int64_t{0});
        v::facing = 0;
        v::tracked = -1;
        v::track_thing.clear();
        v::radartime = 190;
        screens::radardir = 0;
        screens::locationtimer = timer::timer();  // on the manual clock
        screens::radartimer = timer::timer();
        old_objects = screens::set_map_objects(
            {[this](int64_t id) -> std::optional<menus::tracked_object> {
                 // An unknown id gives nullopt, which is how a test makes a tracked corpse that
                 // can't be found.
                 auto it = objects.find(id);
                 if (it == objects.end()) return std::nullopt;
                 return it->second.box;
             },
             [this] {
                 std::vector<screens::map_object> all;
                 for (int64_t id : order) all.push_back(objects.at(id));
                 return all;
             }});
        old_placed = screens::set_placed_sound([this](const std::string& f, double lx, double ly, double lz, double sx,
                                                      double sy, double sz) {
            beacons.push_back({f, lx, ly, lz, sx, sy, sz});
            journal.push_back("beacon:" + f);
        });
        old_probe = screens::set_radar_probe([this](double x, double y, double z, double facing, int updown) {
            probes.push_back({now(), x, y, z, facing, updown});
            journal.push_back("probe at " + std::to_string(now()));
        });
        old_music = screens::set_link_music({[this] { return music_on; },
                                             [this](int step) {
                                                 // Keeps the volume within -100 to 0 as the hook's
                                                 // owner would, so a step at either end returns the
                                                 // same number.
                                                 music_volume = std::clamp(music_volume + step, -100, 0);
                                                 return music_volume;
                                             }});
    }
    // The installed hooks capture this, so they have to be replaced before the fixture is
    // destroyed; otherwise a later call would reach a dead object.
    void TearDown() override {
        screens::set_map_objects(old_objects);
        screens::set_placed_sound(old_placed);
        screens::set_radar_probe(old_probe);
        screens::set_link_music(old_music);
        screens::radardir = 0;
        v::tracked = -1;
        v::track_thing.clear();
        map::clear_geometry();
        ScreenTest::TearDown();
    }

    // Gives the spoken texts in order, with the "say:" or "say!:" prefix cut off. Sounds, beacons
    // and probes in the journal are left out, so a whole-list comparison also catches extra
    // speech.
    std::vector<std::string> said() const {
        std::vector<std::string> out;
        for (const auto& e : journal)
            if (e.rfind("say:", 0) == 0) out.push_back(e.substr(4));
            else if (e.rfind("say!:", 0) == 0) out.push_back(e.substr(5));
        return out;
    }
    bool was_said_here(const std::string& text) const {
        const auto s = said();
        return std::find(s.begin(), s.end(), text) != s.end();
    }
    void location(int64_t id, int64_t x, int64_t y, int64_t z, const std::string& name) {
        // The id is queued before the spawn because spawn_location draws it from the random
        // source. That lets a test track the location by a number it chose.
        fake.random->push_int(id);
        map::spawn_location(x, y, z, name);
    }
    void object(int64_t id, const std::string& name, double minx, double maxx, double miny, double maxy, double minz,
                double maxz) {
        objects[id] = {id, {name, minx, maxx, miny, maxy, minz, maxz}};
        order.push_back(id);
    }
    void at_pos(double x, double y, double z) {
        v::x = value::Number(x);
        v::y = value::Number(y);
        v::z = value::Number(z);
    }
    // Sets the modifiers afresh on every call, so Shift from one key doesn't leak into the next. A
    // key that opens a menu returns only after the menu is closed, so its answers must be
    // scheduled beforehand.
    bool key(int scancode, bool shift = false) {
        v::shift = shift;
        v::alt = v::ctrl = false;
        platform::Event ev;
        ev.type = platform::Event::Type::key_down;
        ev.scancode = scancode;
        return screens::match_extras_key(ev);
    }
};

TEST_F(MatchTracking, ArrivalAtALocationRoundsHalfToEven) {
    struct arrival {
        double x, y, z;
        bool found;
    };
    // The player's position is rounded on each axis and must then equal the target 10, 20, 0.
    // Halves go to the even neighbour: 9.5 and 10.5 both become 10 and arrive, 11.5 becomes 12 and
    // doesn't, and -0.5 becomes 0.
    const std::vector<arrival> cases = {
        {10.4, 19.6, 0.2, true}, {10.5, 20, 0, true},  {9.5, 20, 0, true}, {11.5, 20, 0, false},
        {11, 20, 0, false},      {10, 21, 0, false},   {10, 20, 1, false}, {10, 20, -0.5, true},
        {10.6, 20, 0, false},    {10, 19.4, 0, false},
    };
    location(77, 10, 20, 0, "bunker");
    for (const auto& c : cases) {
        journal.clear();
        // Tracking is set again for each case because an arrival resets the id to -1.
        v::tracked = 77;
        v::track_thing = "location";
        at_pos(c.x, c.y, c.z);
        screens::match_tracking_pass();
        const std::string label = std::to_string(c.x) + " " + std::to_string(c.y) + " " + std::to_string(c.z);
        EXPECT_EQ(v::tracked, c.found ? -1 : 77) << label;
        EXPECT_EQ(was_said_here("location found!"), c.found) << label;
        EXPECT_EQ(count("play:sounds\\locationfind.ogg"), c.found ? 1u : 0u) << label;
        // Arrival clears only the id; the kind of target stays behind, and Shift+N later depends
        // on that.
        EXPECT_EQ(v::track_thing, "location");
    }
    // Found once: the next passes are silent.
    at_pos(10, 20, 0);
    // The last case missed, so 77 is still tracked and this pass makes the arrival that the next
    // one must not repeat.
    screens::match_tracking_pass();
    EXPECT_EQ(v::tracked, -1);
    journal.clear();
    screens::match_tracking_pass();
    EXPECT_TRUE(said().empty());
}

TEST_F(MatchTracking, CorpsePointIsTheBoxCentreTakenDown) {
    // The centre is 4.5, -1.5, 0.5, and each axis is taken down to a whole number, so -1.5 becomes
    // -2 and not -1.
    object(5, "corpse_7", 3.0, 6.0, -3.0, 0.0, 0, 1);  // point (4, -2, 0)
    v::tracked = 5;
    v::track_thing = "corpse";
    at_pos(4.6, -2, 0);  // x rounds to 5
    screens::match_tracking_pass();
    EXPECT_EQ(v::tracked, 5);
    // The player is rounded to the nearest whole number while the box centre is taken down: 4.4,
    // -1.6, 0.3 becomes 4, -2, 0, which is the corpse's point.
    at_pos(4.4, -1.6, 0.3);
    screens::match_tracking_pass();
    EXPECT_EQ(v::tracked, -1);
    EXPECT_EQ(said(), (std::vector<std::string>{"corpse found!"}));
}

TEST_F(MatchTracking, ACorpseWithTheIdMinusOneIsFoundOnlyOnce) {
    // The id -1 also means that nothing is tracked. The player stands exactly on this box, yet the
    // passes stay silent because the id is read as no target.
    object(-1, "corpse_x", 0, 0, 0, 0, 0, 0);
    v::tracked = -1;
    v::track_thing = "corpse";
    for (int i = 0; i < 3; ++i) screens::match_tracking_pass();
    EXPECT_TRUE(said().empty());
}

TEST_F(MatchTracking, ACorpseWithoutAFiniteBoxIsNeverTracked) {
    const double inf = std::numeric_limits<double>::infinity();
    // The centre of a box from -inf to inf is inf minus inf, which is NaN, so no whole point can
    // be taken from it.
    object(9, "corpse_bad", -inf, inf, 0, 0, 0, 0);
    object(10, "corpse_nan", std::nan(""), 1, 0, 0, 0, 0);
    for (int64_t id : {9, 10}) {
        v::tracked = id;
        v::track_thing = "corpse";
        // Long enough for a beacon to be due, so an empty beacon list shows that the box was
        // refused and not that the timer was still running.
        fake.clock->advance_ms(1100);
        screens::match_tracking_pass();
        EXPECT_EQ(v::tracked, id);
        key(kc::K_n);
    }
    EXPECT_TRUE(beacons.empty());
    EXPECT_EQ(said(), (std::vector<std::string>{"corpse can't be found.", "corpse can't be found."}));
}

TEST_F(MatchTracking, BeaconPlaysFromTheTargetAboutOnceASecond) {
    location(3, 5, 6, 7, "tower");
    // Nothing tracked: the timer is still restarted.
    fake.clock->advance_ms(1028);
    screens::match_tracking_pass();
    // Because the timer restarts with no target too, a newly tracked one doesn't sound at once but
    // waits out the rest of the current interval.
    EXPECT_EQ(screens::locationtimer.elapsed(), 0);
    EXPECT_TRUE(beacons.empty());

    v::tracked = 3;
    v::track_thing = "location";
    at_pos(1.5, 2, 3);
    // Pins the limit: 1027 ms after the restart is too early, and one more millisecond lets the
    // beacon sound.
    fake.clock->advance_ms(1027);
    screens::match_tracking_pass();
    EXPECT_TRUE(beacons.empty());
    fake.clock->advance_ms(1);
    screens::match_tracking_pass();
    ASSERT_EQ(beacons.size(), 1u);
    EXPECT_EQ(beacons[0].file, "sounds\\location.ogg");
    // The listener's position is passed on unrounded; only the arrival check rounds it.
    EXPECT_EQ(beacons[0].lx, 1.5);
    EXPECT_EQ(beacons[0].sx, 5);
    EXPECT_EQ(beacons[0].sy, 6);
    EXPECT_EQ(beacons[0].sz, 7);

    // The beacon first, then the arrival, in the same pass.
    journal.clear();
    at_pos(5, 6, 7);
    fake.clock->advance_ms(1028);
    screens::match_tracking_pass();
    ASSERT_GE(journal.size(), 3u);
    EXPECT_EQ(journal[0], "beacon:sounds\\location.ogg");
    EXPECT_EQ(journal[1], "say:location found!");
    EXPECT_EQ(journal[2], "play:sounds\\locationfind.ogg");

    // A corpse beacon sounds at the whole point of its box.
    object(4, "corpse_1", -3, 0, 1, 2, 0, 0);
    v::tracked = 4;
    v::track_thing = "corpse";
    at_pos(30, 30, 0);
    fake.clock->advance_ms(1028);
    screens::match_tracking_pass();
    // The first beacon, the one in the arrival pass and this one make three.
    ASSERT_EQ(beacons.size(), 3u);
    EXPECT_EQ(beacons[2].sx, -2);
    EXPECT_EQ(beacons[2].sy, 1);
}

TEST_F(MatchTracking, CorpsesWithinThirtyUnitsOfTheBoxCentre) {
    struct near_case {
        std::string name;
        double centre_x;
        bool listed;
    };
    // The limit of 30 is inclusive and measured to the centre: at 30.01 the box's near edge is
    // 29.01 away, yet the corpse isn't listed. The name must start with "corpse" in lower case,
    // and anything may follow it.
    const std::vector<near_case> cases = {
        {"corpse_7", 30, true},   {"corpse_7", 30.01, false}, {"corpse", 0, true},
        {"Corpse", 0, false},     {"body", 0, false},         {"corps", 0, false},
        {"corpsehead", -29.9, true},
    };
    for (const auto& c : cases) {
        objects.clear();
        order.clear();
        journal.clear();
        object(42, c.name, c.centre_x - 1, c.centre_x + 1, -2, 2, 0, 0);
        at_pos(0, 0, 0);
        // Scheduled before the key because the menu runs inside that call. DOWN makes it speak an
        // entry and ESCAPE closes it.
        at(now() + 5, [this] {
            press(DOWN);
            press(ESCAPE);
        });
        key(kc::K_c, true);
        const bool none = was_said_here("there are no corpses around you");
        EXPECT_EQ(!none, c.listed) << c.name << " " << c.centre_x;
        if (c.listed) {
            EXPECT_TRUE(any_containing(c.name + " at ")) << c.name;
        }
    }
}

TEST_F(MatchTracking, CoordinatesAreRoundedHalfToEven) {
    // Halves go to the even neighbour, so 2.5 is spoken as 2 and 3.5 as 4. The -0.5 also checks
    // that a negative zero is spoken as plain "0".
    at_pos(-0.5, 2.5, 3.5);
    key(kc::K_c);
    at_pos(12.4, 40.5, 0);
    key(kc::K_c);
    at_pos(-7.6, -1, -2.5);
    key(kc::K_c);
    EXPECT_EQ(said(), (std::vector<std::string>{"0,  2,  4", "12,  40,  0", "-8,  -1,  -2"}));
}

// The player stays at 0, 0, 0 facing 0, so the spoken route equals the target's own coordinates. N
// speaks the route and Shift+N stops tracking; the expected list follows the key presses one to
// one.
TEST_F(MatchTracking, RouteAndStopTracking) {
    location(8, 3, 12, 0, "gate");
    object(6, "corpse_2", 0, 2, -4, -4, -2, -2);  // point (1, -4, -2)
    key(kc::K_n);
    key(kc::K_n, true);
    v::tracked = 8;
    v::track_thing = "location";
    key(kc::K_n);
    v::tracked = 6;
    v::track_thing = "corpse";
    key(kc::K_n);
    // Only the id changes, so the kind is still "corpse" and both keys name it in their refusal.
    v::tracked = 99;
    key(kc::K_n);
    key(kc::K_n, true);
    v::tracked = 6;
    key(kc::K_n, true);
    key(kc::K_n);
    key(kc::K_n, true);
    EXPECT_EQ(said(), (std::vector<std::string>{"you haven't tracked anything", "you haven't tracked anything",
                                                "right 3, in front 12 and up 0", "right 1, behind 4 and down 2",
                                                "corpse can't be found.", "corpse can't be found.",
                                                "stopt tracking corpse_2", "you haven't tracked anything",
                                                "you haven't tracked anything"}));
    EXPECT_EQ(v::tracked, -1);
    // Stopping by key clears the kind as well as the id, unlike an arrival.
    EXPECT_EQ(v::track_thing, "");
}

TEST_F(MatchTracking, AfterArrivalNSaysNothingTrackedAndShiftNCannotFindIt) {
    location(8, 0, 0, 0, "gate");
    v::tracked = 8;
    v::track_thing = "location";
    screens::match_tracking_pass();
    key(kc::K_n);
    // The arrival left the id at -1 but the kind at "location". N goes by the id and reports
    // nothing tracked, while Shift+N still sees a kind, looks for the target and fails.
    key(kc::K_n, true);
    EXPECT_EQ(said(), (std::vector<std::string>{"location found!", "you haven't tracked anything",
                                                "location can't be found."}));
}

TEST_F(MatchTracking, LocationsKeyWithAndWithoutLocations) {
    key(kc::K_l);
    EXPECT_EQ(said(), (std::vector<std::string>{"there are no locations to track"}));
    location(8, 1, 2, 3, "gate");
    at(now() + 5, [this] {
        press(DOWN);
        press(ESCAPE);
    });
    key(kc::K_l, true);
    EXPECT_TRUE(any_containing("gate at 1, 2, 3"));
}

// ---- Radar ----

TEST_F(MatchTracking, RadarKeysToggleAndSwitchDirections) {
    key(kc::K_UP);  // without Shift: nothing
    EXPECT_EQ(screens::radardir, 0);
    key(kc::K_UP, true);
    // The key of the current direction switches the radar off. A different direction key switches
    // straight over, without "radar disabled" in between.
    key(kc::K_UP, true);
    key(kc::K_UP, true);
    key(kc::K_RIGHT, true);
    key(kc::K_DOWN, true);
    key(kc::K_LEFT, true);
    key(kc::K_PAGEDOWN, true);
    key(kc::K_PAGEUP, true);
    key(kc::K_PAGEUP, true);
    EXPECT_EQ(said(), (std::vector<std::string>{"radar forward", "radar disabled", "radar forward", "radar right",
                                                "radar backward", "radar left", "radar downward", "radar upward",
                                                "radar disabled"}));
    EXPECT_EQ(screens::radardir, 0);
}

TEST_F(MatchTracking, PageKeysStepWebLinkMusicInsteadWhileItPlays) {
    music_on = true;
    // Starts at the upper end, where a step up is cut back to 0; the next press does the same at
    // -100. From -14 one step down gives -15.
    music_volume = 0;
    key(kc::K_PAGEUP, true);
    music_volume = -100;
    key(kc::K_PAGEDOWN, true);
    music_volume = -14;
    key(kc::K_PAGEDOWN, true);
    // Only the page keys are taken over by the music; the arrow still drives the radar.
    key(kc::K_UP, true);
    EXPECT_EQ(said(), (std::vector<std::string>{"url music volume 0", "url music volume -100", "url music volume -15",
                                                "radar forward"}));
    EXPECT_EQ(screens::radardir, 1);
}

TEST_F(MatchTracking, ProbesAreSpacedByTheRadarTimeInTheChosenDirection) {
    v::facing = 300;
    at_pos(1, 2, 3);
    fake.clock->advance_ms(1000);  // the timer ran on while the radar was off
    key(kc::K_RIGHT, true);
    for (int i = 0; i < 1000; ++i) {
        screens::match_radar_pass();
        fake.clock->advance_ms(1);
    }
    ASSERT_GE(probes.size(), 5u);
    EXPECT_EQ(probes[0].at, 1000);  // at once after a long pause
    // The gap must be more than 190 ms, so at the earliest 191. Starting at 1000, probes can fall
    // at 1191, 1382, 1573, 1764 and 1955, which satisfies the minimum of five.
    for (size_t i = 1; i < probes.size(); ++i) EXPECT_GT(probes[i].at - probes[i - 1].at, 190);
    // Right adds 90 to the facing of 300, and the result isn't wrapped at 360.
    EXPECT_EQ(probes[0].facing, 390);  // the plain sum
    EXPECT_EQ(probes[0].updown, 0);
    EXPECT_EQ(probes[0].x, 1);
    EXPECT_EQ(probes[0].z, 3);

    key(kc::K_PAGEDOWN, true);
    fake.clock->advance_ms(191);
    screens::match_radar_pass();
    EXPECT_EQ(probes.back().updown, -1);

    key(kc::K_PAGEDOWN, true);  // off
    const size_t n = probes.size();
    fake.clock->advance_ms(5000);
    screens::match_extras_pass();
    EXPECT_EQ(probes.size(), n);
}

// In a pass of the match, the radar probe comes before the reconnection and death hand-overs
// and the tracking beacon and arrival after them: a player who dies on the tracked location
// hears the death first, and the arrival only after the respawn.
TEST_F(MatchTracking, ThePassProbesBeforeTheDeathAndTracksAfterIt) {
    location(77, 0, 0, 0, "well");
    screens::radardir = 1;
    // Tracking starts in the same step as the death; had it been set earlier, the location could
    // have been reached before the player died.
    at(300, [] {
        v::tracked = 77;
        v::track_thing = "location";
        screens::radartimer.set(1000);  // a probe is due in the next pass
        v::dieing = v::death = true;
    });
    at(4500, [this] {
        press(DOWN);  // "yes"
        press(RETURN);
    });
    // Ends the match, which makes game() return; all the events have to be scheduled before that
    // call because it runs the whole match.
    at(9000, [] { v::mainmenu = true; });
    EXPECT_EQ(screens::game(), screens::next::main_menu);
    const auto index = [this](const std::string& entry) {
        // An entry that isn't in the journal gives journal.size(), so the size checks must come
        // before the order is compared.
        return std::find(journal.begin(), journal.end(), entry) - journal.begin();
    };
    const auto death = index("play:sounds\\death.ogg");
    const auto found = index("say:location found!");
    ASSERT_LT(death, static_cast<long>(journal.size()));
    ASSERT_LT(found, static_cast<long>(journal.size()));
    EXPECT_LT(death, found);
    // The probe that was due when the death came ran in that pass, before the death screen.
    const auto probe = std::find_if(journal.begin(), journal.end(), [](const std::string& e) {
        // Matching the prefix accepts 300 to 309 ms, so the probe needn't fall on the exact
        // millisecond of the event.
        return e.rfind("probe at 30", 0) == 0;
    }) - journal.begin();
    ASSERT_LT(probe, static_cast<long>(journal.size())) << testing::PrintToString(journal);
    EXPECT_LT(probe, death);
}

}  // namespace
