/*
 * Queues key presses with rising times, runs a tracking menu to its end, then checks what was
 * spoken and what ended up in v::tracked and v::track_thing. The keys have to be queued before the
 * menu is called, because the call returns only once a choice, Escape or a tick result has ended
 * it. Places come from map::locations, corpses from a finder that the fixture installs and one
 * test takes out again. The last test needs no menu: it holds the ordering functions against a
 * stable sort, since equal distances must keep their list order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cfloat>
#include <limits>
#include <map>
#include <random>

#include "menus/internal.h"
#include "menus/menus.h"
#include "world/objects.h"
#include "state/v.h"
#include "widgets/widget_fixture.h"
#include "world/geometry.h"

namespace {

using namespace widget_test;
using Strings = std::vector<std::string>;

// Every test starts at the origin with no locations and nothing tracked, which v::tracked shows as
// -1.
class TrackingTest : public WidgetTest {
protected:
    // Time of the last queued event. It is advanced before use, so the first key comes at 10, the
    // next at 15.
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
        // Looks in the map at the time of the call, so a test may fill objects after SetUp. An id
        // without an entry gives nullopt.
        menus::set_object_finder([this](int64_t id) -> std::optional<menus::tracked_object> {
            auto it = objects.find(id);
            if (it == objects.end()) return std::nullopt;
            return it->second;
        });
    }
    void TearDown() override {
        // The finder holds a pointer to this fixture, so it must be gone before the fixture is.
        menus::set_object_finder(nullptr);
        map::locations.clear();
        WidgetTest::TearDown();
    }
    // The id is not an argument of the spawn: it is queued as the next random number, which the
    // spawn then draws. The push must therefore come first.
    void location(int64_t id, int64_t x, int64_t y, int64_t z, const std::string& name) {
        fake.random->push_int(id);
        map::spawn_location(x, y, z, name);
    }
    void key(Key k) { press_at((t += 5), k); }
    // Everything spoken, in order.
    Strings said() const {
        // Entries of the journal that are not speech, such as "play:", are passed over, and the
        // four characters of "say:" are cut off.
        Strings out;
        for (const auto& e : journal)
            if (e.rfind("say:", 0) == 0) out.push_back(e.substr(4));
        return out;
    }
};

// "near" is 5 away (3, 4, 5 triangle) and comes first though added second. East, west and below
// are all exactly 10 away and stay in the order they were added; the bunker is about 128 away.
TEST_F(TrackingTest, LocationsNearestFirstEqualDistancesInMapOrder) {
    location(11, 10, 0, 0, "east");
    location(12, 0, 3, 4, "near");
    location(13, -10, 0, 0, "west");
    location(14, 0, 0, -10, "below");
    location(15, 120, 45, 0, "bunker");
    // One press more than there are entries. The expected speech has no line for it, so moving on
    // from the last entry must stay silent.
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
    for (int i = 0; i < 1100; ++i) {
        // x runs over 7 values, y over 5 and z over 3, so the places repeat every 105 entries and
        // each is used at least ten times. With the player at x 0.5, places at x 0 and x 1 tie as
        // well.
        const int64_t x = (i * 37) % 7 - 3, y = (i * 11) % 5 - 2, z = (i % 3) - 1;
        const std::string name = "p" + std::to_string(i);
        location(1000 + i, x, y, z, name);
        expected.emplace_back(menus::get_3d_distance(0.5, -1, 0, x, y, z),
                              name + " at " + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(z));
    }
    location(5000, 1000000000, 0, 0, "far");
    // Half a unit more than the real distance, which does no harm: the number is used only to sort
    // this entry last.
    expected.emplace_back(1e9, "far at 1000000000, 0, 0");
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < expected.size(); ++i) key(DOWN);
    key(ESCAPE);
    menus::locationsmenu();
    Strings want = {"which location do you want to track? There are currently 1101 locations on the map."};
    for (const auto& e : expected) want.push_back(e.second);
    EXPECT_EQ(said(), want);
}

// The lowest 64-bit number takes 20 characters with its sign. "deep" is 2^63 away and the other
// about 1.4 times that, so the second one added is read first.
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

// Every length of number, both signs, and names from empty to long: each entry shows its location
// as written and answers with its id.
TEST_F(TrackingTest, EveryNumberAndNameIsShownAsWrittenAndAnswersWithItsId) {
    // Mostly the last number of one length and the first of the next, such as 99 and 100, together
    // with both ends of the 64-bit range.
    const std::vector<int64_t> numbers = {0,         9,          10,          99,       100,       999,
                                          1000,      9999,       10000,       99999,    100000,    9999999,
                                          10000000,  99999999,   100000000,   123456789012,        INT64_MAX,
                                          INT64_MIN, -1,         -9,          -10,      -9999,     -10000,
                                          -99999999, -100000000, -4567};
    std::vector<std::pair<double, std::string>> expected;
    const size_t count = numbers.size();
    for (size_t j = 0; j < count; ++j) {
        // The shifts wrap around, so each number appears once on each axis. Entry 0 is at 0, 99,
        // 9999 and entry 25 at -4567, 10, 1000.
        const int64_t x = numbers[j], y = numbers[(j + 3) % count], z = numbers[(j + 7) % count];
        const std::string name = "spot" + std::to_string(j);
        location(static_cast<int64_t>(j), x, y, z, name);
        expected.emplace_back(menus::get_3d_distance(0, 0, 0, static_cast<double>(x), static_cast<double>(y),
                                                     static_cast<double>(z)),
                              name + " at " + std::to_string(x) + ", " + std::to_string(y) + ", " +
                                  std::to_string(z));
    }
    // Names of every length up to well past a short one, at growing distances.
    for (size_t length = 0; length <= 100; ++length) {
        // Starting at 1 and growing by one keeps these distances all different. Length 0 gives an
        // empty name, so its entry is read as " at 1, -2, 3".
        const auto x = static_cast<int64_t>(length) + 1;
        const std::string name(length, static_cast<char>('a' + length % 26));
        // Ids from 1000 up stay clear of the 0 to 25 used above.
        location(static_cast<int64_t>(1000 + length), x, -2, 3, name);
        expected.emplace_back(menus::get_3d_distance(0, 0, 0, static_cast<double>(x), -2, 3),
                              name + " at " + std::to_string(x) + ", -2, 3");
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < expected.size(); ++i) key(DOWN);
    key(ESCAPE);
    menus::locationsmenu();
    Strings want = {"which location do you want to track? There are currently " +
                    std::to_string(expected.size()) + " locations on the map."};
    for (const auto& e : expected) want.push_back(e.second);
    EXPECT_EQ(said(), want);

    // The answer is the id as written: each id, alone on the map, chosen.
    for (const int64_t id : numbers) {
        map::locations.clear();
        journal.clear();
        v::tracked = -1;
        // The clock has moved on while the last menu ran, so new keys are timed from now instead
        // of from the old t.
        t = now() + 5;
        location(id, 1, 2, 3, std::string(70, 'n'));
        key(DOWN);
        key(RETURN);
        menus::locationsmenu();
        EXPECT_EQ(v::tracked, id);
    }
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
    // With a target set, the menu has one entry more: the first press reaches the fountain, the
    // second the offer to stop.
    key(DOWN);
    key(DOWN);
    key(RETURN);
    menus::locationsmenu();
    EXPECT_EQ(count("say:stopped tracking"), 1u);
    EXPECT_EQ(v::tracked, -1);
    // Stopping resets only the id; the kind of target keeps its last value.
    EXPECT_EQ(v::track_thing, "location");
}

TEST_F(TrackingTest, ATargetGoneBeforeTheAnswerIsNotTracked) {
    location(31, 5, 0, 0, "fountain");
    // A target of the other kind, so that a change to either variable would show.
    v::tracked = 7;
    v::track_thing = "corpse";
    key(DOWN);
    // Falls between the two keys: Down at 10, the clearing at 15, Return at 20. The entry is still
    // in the open menu when it is chosen, but its location no longer exists.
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
    // The numbers are low and high bounds for x, y and z in turn. Bob's centre is 10, 22.5, 0.5
    // and is read as 10, 22, 0.
    objects[1] = {"corpse of bob", 9, 11, 21, 24, 0, 1};
    objects[2] = {"corpse of amy", 1, 2, 1, 2, 0, 0};
    // A bound that is no number leaves no usable centre, so this corpse is neither counted nor
    // listed.
    objects[3] = {"corpse of nan", NAN, 1, 0, 0, 0, 0};
    for (int i = 0; i < 2; ++i) key(DOWN);
    key(RETURN);
    // Id 99 has no object and drops out too, which leaves two. Amy is nearer and comes first, so
    // the second Down lands on Bob, id 1.
    menus::corpses_menu({1, 99, 2, 3});
    EXPECT_EQ(said(), (Strings{"which corpse do you want to track? There are currently 2 corpses in the range of "
                                "30 meter away.",
                                "corpse of amy at 1, 1, 0", "corpse of bob at 10, 22, 0", "tracking corpse of bob"}));
    EXPECT_EQ(v::tracked, 1);
    EXPECT_EQ(v::track_thing, "corpse");

    journal.clear();
    t = now() + 5;
    // End jumps to the last entry, which is the offer to stop because Bob is being tracked.
    key(END);
    key(RETURN);
    menus::corpses_menu({1});
    EXPECT_EQ(count("say:stopped tracking"), 1u);
    EXPECT_EQ(v::tracked, -1);
    EXPECT_EQ(v::track_thing, "corpse");
}

// The shown point is the centre taken down to the next whole number below it, on the negative
// side too (where cutting off the fraction would go up).
TEST_F(TrackingTest, ACorpsesCentreIsRoundedDownAlsoBelowZero) {
    struct Case {
        double minx, maxx, miny, maxy, minz, maxz;
        std::string shown;
    };
    // In the first case the centre is -1.5, -0.5, -4.5; cutting off the fraction would give -1, 0,
    // -4 instead of -2, -1, -5.
    const std::vector<Case> cases = {
        {-3, 0, -1, 0, -5, -4, "-2, -1, -5"},     {-2, -2, 3, 4, -1, 0, "-2, 3, -1"},
        {-0.4, 0, 0, 0, 0, 0, "-1, 0, 0"},        {-7.5, -6.5, -0.5, 0.5, -9, -8, "-7, 0, -9"},
        {0.5, 0.5, 2.5, 3.5, 0, 1, "0, 3, 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        objects.clear();
        objects[4] = {"corpse", c.minx, c.maxx, c.miny, c.maxy, c.minz, c.maxz};
        journal.clear();
        t = now() + 5;
        key(DOWN);
        key(ESCAPE);
        menus::corpses_menu({4});
        EXPECT_EQ(count("say:corpse at " + c.shown), 1u) << ::testing::PrintToString(said());
    }
}

// Without a lookup of the test's own, the menu finds the objects the map spawned.
TEST_F(TrackingTest, CorpsesAreFoundAmongTheMapsObjects) {
    menus::set_object_finder(nullptr);
    // The fixture clears locations but not objects, so this test empties them both before and
    // after its run.
    map::objects.clear();
    map::spawn_object(0, 2, 0, 2, 0, 0, "corpse_of_amy", 1, 7);
    key(DOWN);
    key(ESCAPE);
    menus::corpses_menu({7, 8});
    const Strings heard = said();
    // Stops the test here when too little was spoken, as the lines below index the list directly.
    ASSERT_GE(heard.size(), 2u) << ::testing::PrintToString(heard);
    EXPECT_EQ(heard[0],
              "which corpse do you want to track? There are currently 1 corpses in the range of 30 meter away.")
        << "the id the map has no object for is left out";
    EXPECT_EQ(heard[1], "corpse_of_amy at 1, 1, 0");
    map::objects.clear();
}

// The nearest-first order, whole and a group of nearness at a time, against a plain stable sort,
// over lists made to be hard for it: ties, a tight cluster beside a far target, distances spread
// over many powers of two, tiny ranges, and distances that are no number, below zero or infinite
// (all last, in list order).
TEST(NearestFirst, OrdersAsAStableSortDoes) {
    // A fixed seed, so a failing list comes up again on the next run.
    std::mt19937_64 random(12);
    auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
    std::vector<std::pair<std::string, std::vector<double>>> cases = {
        {"none", {}},
        {"one", {3}},
        {"odd ones", {NAN, -1, INFINITY, 0.0, -0.0, 2, -INFINITY, DBL_MAX, 2, NAN, 0, 1e-310}},
        {"all equal", std::vector<double>(5000, 7.5)},
        {"all infinite", std::vector<double>(40, INFINITY)},
    };
    for (const size_t n : {2, 16, 17, 64, 1000, 20000}) {
        std::vector<double> spread_out, ties, cluster, powers, tiny, mixed;
        for (size_t i = 0; i < n; ++i) {
            spread_out.push_back(uniform(0, 3000));
            ties.push_back(static_cast<double>(random() % 7));
            // Equal slices of the whole range would put everything but the far target into one
            // group, so the order inside that group has to be right.
            cluster.push_back(i == n / 2 ? 1e300 : 100 + uniform(0, 1e-9));
            // Falls from 1 to 2^-999 and starts over after 1000 entries, so the longest list has
            // ties here too.
            powers.push_back(std::ldexp(1.0, -static_cast<int>(i % 1000)));
            // Multiples 0 to 4 of the smallest double above zero. Dividing a group count by such a
            // range overflows to infinity.
            tiny.push_back(static_cast<double>(random() % 5) * 5e-324);
            const uint64_t pick = random() % 10;
            mixed.push_back(pick == 0 ? NAN : pick == 1 ? -uniform(0, 5) : pick == 2 ? INFINITY : uniform(0, 10));
        }
        const std::string size = " of " + std::to_string(n);
        cases.push_back({"spread out" + size, spread_out});
        cases.push_back({"ties" + size, ties});
        cases.push_back({"cluster and far one" + size, cluster});
        cases.push_back({"powers of two" + size, powers});
        cases.push_back({"tiny range" + size, tiny});
        cases.push_back({"mixed" + size, mixed});
    }
    for (const auto& [name, distances] : cases) {
        // The payload is 1000 plus the place in the list, so two equal distances that swapped
        // places are noticed.
        std::vector<menus::detail::ranked_target> targets;
        for (size_t i = 0; i < distances.size(); ++i) targets.push_back({distances[i], 1000 + i});
        auto reference = targets;
        // Gives the reference sort a valid order, which comparing with NaN would break. Negative
        // zero is not below zero and ties with 0. In "odd ones" the zeros at places 3, 4 and 10
        // lead, DBL_MAX comes last of the usable ones, and places 0, 1, 2, 6 and 9 follow.
        auto far = [](double d) { return std::isnan(d) || d < 0 ? INFINITY : d; };
        std::stable_sort(reference.begin(), reference.end(),
                         [&](const auto& a, const auto& b) { return far(a.distance) < far(b.distance); });
        std::vector<uint64_t> want;
        for (const auto& t : reference) want.push_back(t.payload);

        auto whole = targets;
        menus::detail::nearest_first(whole);
        std::vector<uint64_t> got;
        for (const auto& t : whole) got.push_back(t.payload);
        EXPECT_EQ(got, want) << name;

        // Laid out by groups of nearness (in list order within a group), then each group put in
        // order by itself: the same order.
        for (const size_t count : {1, 3, 256}) {
            // Groups 0 to count - 1 hold the usable distances and group count the rest. The starts
            // have one more entry for the end: with 3 groups there are 5, the last being the
            // number of targets.
            const auto groups = menus::detail::group_by_distance(distances, count);
            ASSERT_EQ(groups.start.size(), count + 2) << name;
            ASSERT_EQ(groups.start.back(), distances.size()) << name;
            // The next free slot of each group; the final entry is left out because it begins no
            // group.
            std::vector<size_t> next(groups.start.begin(), groups.start.end() - 1);
            std::vector<menus::detail::ranked_target> grouped(targets.size());
            for (size_t i = 0; i < targets.size(); ++i) {
                const uint32_t g = groups.group[i];
                // Must hold before g is used as an index into next.
                ASSERT_LE(g, count) << name;
                EXPECT_EQ(g == count, far(distances[i]) == INFINITY) << name << " target " << i;
                // Targets are placed in list order, so ties inside a group are still in that order
                // when the group is sorted.
                grouped[next[g]++] = targets[i];
            }
            // Each group must be filled exactly up to the start of the next, with no gap and no
            // overlap.
            for (size_t g = 0; g <= count; ++g) EXPECT_EQ(next[g], groups.start[g + 1]) << name << " group " << g;
            for (size_t g = 0; g <= count; ++g)
                menus::detail::nearest_first(grouped.data() + groups.start[g], grouped.data() + groups.start[g + 1]);
            got.clear();
            for (const auto& t : grouped) got.push_back(t.payload);
            EXPECT_EQ(got, want) << name << " in " << count << " groups";
        }
    }
}

}  // namespace
