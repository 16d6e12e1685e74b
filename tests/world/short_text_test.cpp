// The 16-byte text of map records: texts on both sides of the 15 characters kept in place must
// survive every copy, move and assignment whole, and compare and join like a std::string.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "world/geometry.h"
#include "world/short_text.h"

namespace {

using map::short_text;

// In place (0..15 characters) and in a block (16 and more), with bytes a C string would end at.
const std::vector<std::string>& samples() {
    static const std::vector<std::string> all = {
        "", "a", "wall", "fifteen chars!!", "sixteen chars!!!", std::string("nul\0inside", 10),
        std::string(15, '\x7f'), std::string(16, '\x7f'), std::string(1000, 'x'), "Room 12345 of the north wing"};
    return all;
}

TEST(ShortText, KeepsEveryTextWholeThroughCopiesMovesAndAssignments) {
    for (const std::string& a : samples()) {
        for (const std::string& b : samples()) {
            SCOPED_TRACE("a=" + std::to_string(a.size()) + " b=" + std::to_string(b.size()));
            short_text t(a);
            EXPECT_EQ(t.view(), a);
            EXPECT_EQ(t.size(), a.size());
            EXPECT_EQ(t.empty(), a.empty());

            short_text copy(t);
            EXPECT_EQ(copy.view(), a);
            EXPECT_EQ(t.view(), a);  // the copy took nothing away

            short_text other(b);
            other = t;  // copy over a text of either kind
            EXPECT_EQ(other.view(), a);

            short_text moved(std::move(copy));
            EXPECT_EQ(moved.view(), a);
            EXPECT_TRUE(copy.empty());  // a moved-from text is empty

            short_text target(b);
            target = std::move(moved);
            EXPECT_EQ(target.view(), a);
            EXPECT_TRUE(moved.empty());

            target = std::string_view(b);
            EXPECT_EQ(target.view(), b);

            short_text& self = target;
            target = self;
            EXPECT_EQ(target.view(), b);
            target = std::move(self);
            EXPECT_EQ(target.view(), b);
        }
    }
}

TEST(ShortText, ComparesJoinsAndPrintsLikeItsText) {
    const short_text wall(std::string_view("wall"));
    const short_text long_name(std::string_view("a tile name well past fifteen"));
    EXPECT_TRUE(wall == "wall");
    EXPECT_TRUE("wall" == wall);
    EXPECT_TRUE(wall != "walls");
    EXPECT_TRUE(wall != "wal");
    EXPECT_TRUE(wall == std::string("wall"));
    EXPECT_TRUE(long_name == short_text(std::string_view("a tile name well past fifteen")));
    EXPECT_FALSE(long_name == wall);
    EXPECT_EQ("tile " + wall + " #1", "tile wall #1");
    EXPECT_EQ(std::string("x") + long_name, "xa tile name well past fifteen");
    const std::string as_string = long_name;
    EXPECT_EQ(as_string, "a tile name well past fifteen");
    std::ostringstream out;
    out << wall << "|" << long_name;
    EXPECT_EQ(out.str(), "wall|a tile name well past fifteen");
}

// A record list ends, reuses and moves records: long names in the records must neither leak nor
// be freed twice (the sanitizer build checks both).
TEST(ShortText, RecordsWithLongNamesAreEndedOnceThroughClearsAndReuse) {
    map::clear_geometry();
    const std::string long_tile(40, 't');
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 500; ++i) {
            map::spawn_platform(i, i + 1, 0, 1, 0, 0, i % 2 ? long_tile : "grass", 7);
            map::spawn_zone(i, i + 1, 0, 1, 0, 5, std::string(20 + i % 5, 'z'), 7);
        }
        EXPECT_EQ(map::get_platform(1, 0, 0), long_tile);
        EXPECT_EQ(map::get_platform(2, 0, 0), "grass");
        EXPECT_EQ(map::get_zone(3, 0, 0), std::string(23, 'z'));
        if (round == 1) map::remove_owned_geometry(7);
        else map::clear_geometry();
    }
    map::clear_geometry();
}

}  // namespace
