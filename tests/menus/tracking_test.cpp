#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

#include "menus/menus.h"
#include "world/objects.h"
#include "state/v.h"
#include "widgets/widget_fixture.h"
#include "world/geometry.h"

namespace {

using namespace widget_test;
using Strings = std::vector<std::string>;

class TrackingTest : public WidgetTest {
protected:
    int64_t t = 5;
    std::map<int64_t, menus::tracked_object> objects;

    void SetUp() override {
        WidgetTest::SetUp();
        map::locations.clear();
        v::x = 0;
        v::y = 0;
        v::z = 0;
        v::tracked = -1;
        v::track_thing = "";
        menus::set_object_finder([this](int64_t id) -> std::optional<menus::tracked_object> {
            auto it = objects.find(id);
            if (it == objects.end()) return std::nullopt;
            return it->second;
        });
    }
    void TearDown() override {
        menus::set_object_finder(nullptr);
        map::locations.clear();
        WidgetTest::TearDown();
    }
    void location(int64_t id, int64_t x, int64_t y, int64_t z, const std::string& name) {
        fake.random->push_int(id);
        map::spawn_location(x, y, z, name);
    }
    void key(Key k) { press_at((t += 5), k); }
    // Everything spoken, in order.
    Strings said() const {
        Strings out;
        for (const auto& e : journal)
            if (e.rfind("say:", 0) == 0) out.push_back(e.substr(4));
        return out;
    }
};

TEST_F(TrackingTest, LocationsNearestFirstEqualDistancesInMapOrder) {
    location(11, 10, 0, 0, "east");
    location(12, 0, 3, 4, "near");
    location(13, -10, 0, 0, "west");
    location(14, 0, 0, -10, "below");
    location(15, 120, 45, 0, "bunker");
    for (int i = 0; i < 6; ++i) key(DOWN);
    key(ESCAPE);
    menus::locationsmenu();
    EXPECT_EQ(said(), (Strings{"which location do you want to track? There are currently 5 locations on the map.",
                                "near at 0, 3, 4", "east at 10, 0, 0", "west at -10, 0, 0", "below at 0, 0, -10",
                                "bunker at 120, 45, 0"}));
    EXPECT_EQ(count("play:sounds\\\\tracking_menuopen.ogg"), 1u);
    EXPECT_EQ(v::tracked, -1);  // Escape changes nothing
}

TEST_F(TrackingTest, ManyLocationsWithEqualDistancesKeepMapOrder) {
    v::x = 0.5;
    v::y = -1;
    v::z = 0;
    std::vector<std::pair<double, std::string>> expected;
    for (int i = 0; i < 400; ++i) {
        const int64_t x = (i * 37) % 7 - 3, y = (i * 11) % 5 - 2, z = (i % 3) - 1;
        const std::string name = "p" + std::to_string(i);
        location(1000 + i, x, y, z, name);
        expected.emplace_back(menus::get_3d_distance(0.5, -1, 0, x, y, z),
                              name + " at " + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(z));
    }
    location(5000, 1000000000, 0, 0, "far");
    expected.emplace_back(1e9, "far at 1000000000, 0, 0");
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < expected.size(); ++i) key(DOWN);
    key(ESCAPE);
    menus::locationsmenu();
    Strings want = {"which location do you want to track? There are currently 401 locations on the map."};
    for (const auto& e : expected) want.push_back(e.second);
    EXPECT_EQ(said(), want);
}

TEST_F(TrackingTest, TheWidestCoordinatesAreShownWhole) {
    location(41, INT64_MIN, INT64_MAX, -1, "edge of the world with a long name");
    location(42, 0, 0, INT64_MIN, "deep");
    key(DOWN);
    key(DOWN);
    key(ESCAPE);
    menus::locationsmenu();
    EXPECT_EQ(said(), (Strings{"which location do you want to track? There are currently 2 locations on the map.",
                                "deep at 0, 0, -9223372036854775808",
                                "edge of the world with a long name at -9223372036854775808, 9223372036854775807, -1"}));
}

TEST_F(TrackingTest, ChoosingTracksAndStopTrackingIsOfferedLast) {
    location(21, 5, 0, 0, "fountain");
    key(DOWN);
    key(RETURN);
    menus::locationsmenu();
    EXPECT_EQ(v::tracked, 21);
    EXPECT_EQ(v::track_thing, "location");
    EXPECT_EQ(count("say:tracking fountain"), 1u);
    EXPECT_EQ(count("say:which location do you want to track? There are currently 1 locations on the map."), 1u);

    journal.clear();
    t = now() + 5;
    key(DOWN);
    key(DOWN);
    key(RETURN);
    menus::locationsmenu();
    EXPECT_EQ(count("say:stopped tracking"), 1u);
    EXPECT_EQ(v::tracked, -1);
    EXPECT_EQ(v::track_thing, "location");
}

TEST_F(TrackingTest, ATargetGoneBeforeTheAnswerIsNotTracked) {
    location(31, 5, 0, 0, "fountain");
    v::tracked = 7;
    v::track_thing = "corpse";
    key(DOWN);
    at((t += 5), [] { map::locations.clear(); });
    key(RETURN);
    menus::locationsmenu();
    EXPECT_EQ(v::tracked, 7);
    EXPECT_EQ(v::track_thing, "corpse");
    EXPECT_EQ(count("say:error with tracking the location"), 1u);

    // A lost connection speaks the error and changes nothing.
    journal.clear();
    tick_result = [] { return std::optional<int>(1); };
    menus::locationsmenu();
    EXPECT_EQ(count("say:error with tracking the location"), 1u);
    EXPECT_EQ(v::tracked, 7);
}

TEST_F(TrackingTest, CorpsesAreListedByTheirBoxCentreRoundedDown) {
    objects[1] = {"corpse of bob", 9, 11, 21, 24, 0, 1};
    objects[2] = {"corpse of amy", 1, 2, 1, 2, 0, 0};
    objects[3] = {"corpse of nan", NAN, 1, 0, 0, 0, 0};
    for (int i = 0; i < 2; ++i) key(DOWN);
    key(RETURN);
    menus::corpses_menu({1, 99, 2, 3});
    EXPECT_EQ(said(), (Strings{"which corpse do you want to track? There are currently 2 corpses in the range of "
                                "30 meter away.",
                                "corpse of amy at 1, 1, 0", "corpse of bob at 10, 22, 0", "tracking corpse of bob"}));
    EXPECT_EQ(v::tracked, 1);
    EXPECT_EQ(v::track_thing, "corpse");

    journal.clear();
    t = now() + 5;
    key(END);
    key(RETURN);
    menus::corpses_menu({1});
    EXPECT_EQ(count("say:stopped tracking"), 1u);
    EXPECT_EQ(v::tracked, -1);
    EXPECT_EQ(v::track_thing, "corpse");
}

// Without a lookup of the test's own, the menu finds the objects the map spawned.
TEST_F(TrackingTest, CorpsesAreFoundAmongTheMapsObjects) {
    menus::set_object_finder(nullptr);
    map::objects.clear();
    map::spawn_object(0, 2, 0, 2, 0, 0, "corpse_of_amy", 1, 7);
    key(DOWN);
    key(ESCAPE);
    menus::corpses_menu({7, 8});
    const Strings heard = said();
    ASSERT_GE(heard.size(), 2u) << ::testing::PrintToString(heard);
    EXPECT_EQ(heard[0],
              "which corpse do you want to track? There are currently 1 corpses in the range of 30 meter away.")
        << "the id the map has no object for is left out";
    EXPECT_EQ(heard[1], "corpse_of_amy at 1, 1, 0");
    map::objects.clear();
}

}  // namespace
