/*
 * Takes one list through a single chain of changes, each check resting on what the earlier steps
 * left, so moving a step changes the expected sizes and positions. Lookups by name and walks in
 * order are checked side by side, since an erase or a copy could leave them disagreeing.
 */
#include "state/named_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> names_of(const state::named_list<int>& list) {
    std::vector<std::string> out;
    for (const auto& [name, value] : list) out.push_back(name);
    return out;
}

}  // namespace

// Thousands of names: each found, a known name keeps its place when given a new value, erasing
// and keeping leave the others in their order, and copies and moves find their own entries.
TEST(NamedList, FindsByNameAndKeepsTheOrderOfFirstAdding) {
    state::named_list<int> list;
    for (int i = 0; i < 20000; ++i) list.set("p" + std::to_string(i), i);
    ASSERT_EQ(list.size(), 20000u);
    for (int i = 0; i < 20000; i += 13) ASSERT_EQ(*list.find("p" + std::to_string(i)), i);
    EXPECT_EQ(list.find("p20000"), nullptr);
    EXPECT_EQ(list.find("P1"), nullptr);
    EXPECT_EQ(list.find(""), nullptr);

    list.set("p1", -1);
    EXPECT_EQ(std::next(list.begin())->first, "p1");
    EXPECT_EQ(std::next(list.begin())->second, -1);
    EXPECT_TRUE(list.erase("p0"));
    EXPECT_FALSE(list.erase("p0"));
    EXPECT_EQ(list.find("p0"), nullptr);
    EXPECT_EQ(list.begin()->first, "p1");
    // The value -1 set above survives because -1 % 2 is -1 in C++, not 1. The odd values from 3 to
    // 19999 add 9999 more, which makes 10000.
    list.keep_if([](const auto& entry) { return entry.second % 2 != 0; });
    EXPECT_EQ(list.size(), 10000u);
    EXPECT_EQ(list.find("p2"), nullptr);
    // This entry has moved from index 19999 to 9999, so a lookup by its old position would miss
    // it.
    EXPECT_EQ(*list.find("p19999"), 19999);
    list.set("p0", 0);
    EXPECT_EQ(std::prev(list.end())->first, "p0") << "a name added again goes last";

    state::named_list<int> copy = list;
    copy.set("p1", 100);
    EXPECT_EQ(*list.find("p1"), -1) << "a copy has entries of its own";
    EXPECT_EQ(*copy.find("p1"), 100);
    state::named_list<int> moved = std::move(copy);
    EXPECT_EQ(*moved.find("p1"), 100);
    EXPECT_EQ(names_of(moved), names_of(list));
    list = moved;
    EXPECT_EQ(*list.find("p1"), 100);
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.find("p1"), nullptr);
}
