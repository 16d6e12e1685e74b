/*
 * Checks two pure helpers of the menus: the order that custom_sort gives a list of names, and the
 * straight-line distance from get_3d_distance. Neither needs a fixture, a clock or scripted keys.
 */
#include <gtest/gtest.h>

#include "menus/menus.h"

namespace {

struct SortCase {
    std::vector<std::string> in, out;
};

TEST(CustomSort, NaturalOrderByLetterRunThenNumber) {
    // A name with a number sorts before the same letters without one, so wood2 comes before wood.
    // The rows with water and water_tank hold the same pair in both orders and expect each back
    // unchanged: the two compare as equal and keep their input order.
    const std::vector<SortCase> cases = {
        {{"wood", "wood2", "water_tank", "vehicle"}, {"vehicle", "water_tank", "wood2", "wood"}},
        {{"brush", "brushtangle", "brush2", "brush1"}, {"brush1", "brush2", "brush", "brushtangle"}},
        {{"water_tank", "water"}, {"water_tank", "water"}},
        {{"water", "water_tank"}, {"water", "water_tank"}},
        {{"a1", "_x", "A1"}, {"A1", "_x", "a1"}},
        {{"grass", "grass5", "grass1", "grass3"}, {"grass1", "grass3", "grass5", "grass"}},
        {{"metal10", "metal9", "metal009x"}, {"metal9", "metal009x", "metal10"}},
        // Numbers far beyond 64 bits still compare by value.
        {{"x100000000000000000000000", "x99999999999999999999999"},
         {"x99999999999999999999999", "x100000000000000000000000"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        const auto input = c.in;
        EXPECT_EQ(menus::custom_sort(c.in), c.out);
        EXPECT_EQ(c.in, input);  // the argument is left as it was
    }
}

TEST(Distance, StraightLineIn3D) {
    EXPECT_DOUBLE_EQ(menus::get_3d_distance(0, 0, 0, 3, 4, 12), 13.0);
    EXPECT_DOUBLE_EQ(menus::get_3d_distance(1, 1, 1, 1, 1, 1), 0.0);
    EXPECT_DOUBLE_EQ(menus::get_3d_distance(-1, 0, 0, 2, 0, 4), 5.0);
}

}  // namespace
