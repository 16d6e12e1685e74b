// The owning list of world records: addresses that stay put while others come and go, the
// order kept through removals, failed constructions that leave nothing behind, and a clear that
// ends every record and keeps only the room the next map is likely to need.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "world/record_list.h"

namespace {

struct counted {
    static int live;
    int value;
    std::string text;  // long enough to live on the heap: a record not ended leaks it
    explicit counted(int v) : value(v), text("record number " + std::to_string(v) + " of the list") {
        if (v < 0) throw std::runtime_error("refused");
        ++live;
    }
    counted(counted&& o) noexcept : value(o.value), text(std::move(o.text)) { ++live; }
    counted(const counted&) = delete;
    ~counted() { --live; }
};
int counted::live = 0;

using list_t = map::record_list<counted>;

// The same record, of a kind that a cleared list ends when its slot is taken again.
struct reused : counted {
    using counted::counted;
};

}  // namespace

template <>
inline constexpr bool map::ended_on_reuse<reused> = true;

namespace {

using reused_list = map::record_list<reused>;

template <class List>
std::vector<int> values(const List& l) {
    std::vector<int> out;
    for (auto& r : l) out.push_back(r->value);
    return out;
}

class RecordList : public ::testing::Test {
protected:
    void SetUp() override { counted::live = 0; }
};

TEST_F(RecordList, RecordsKeepTheirAddressesAndOrderWhileOthersComeAndGo) {
    list_t l;
    std::vector<int> model;
    std::vector<std::pair<const counted*, int>> seen;
    for (int i = 0; i < 5000; ++i) {
        counted& c = l.emplace_back(i);
        model.push_back(i);
        seen.emplace_back(&c, i);
    }
    EXPECT_GT(l.capacity(), 0u);
    // Out one at a time from the middle, then every third at once, then many new ones, which
    // take the freed slots and new blocks.
    for (int k = 0; k < 50; ++k) {
        const size_t at = 100 + 37 * static_cast<size_t>(k);
        l.erase(l.begin() + static_cast<std::ptrdiff_t>(at));
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
    }
    EXPECT_EQ(l.erase_if([](const counted& c) { return c.value % 3 == 0; }),
              static_cast<size_t>(std::count_if(model.begin(), model.end(), [](int v) { return v % 3 == 0; })));
    std::erase_if(model, [](int v) { return v % 3 == 0; });
    for (int i = 5000; i < 9000; ++i) {
        l.emplace_back(i);
        model.push_back(i);
    }
    ASSERT_EQ(values(l), model);
    EXPECT_EQ(counted::live, static_cast<int>(model.size()));
    for (auto [address, value] : seen) {
        if (!std::binary_search(model.begin(), model.end() - 4000, value)) continue;
        EXPECT_EQ(address->value, value) << "a listed record moved or was overwritten";
        EXPECT_EQ(address->text, "record number " + std::to_string(value) + " of the list");
    }
    for (size_t i = 0; i < l.size(); ++i) EXPECT_EQ(l[i]->value, model[i]);
    EXPECT_EQ(l.front()->value, model.front());
    EXPECT_EQ(l.back()->value, model.back());
}

TEST_F(RecordList, ExtractedRecordsAreHandedOverInOrderAndTheRestStay) {
    list_t l;
    for (int i = 0; i < 10; ++i) l.emplace_back(i);
    const counted* kept = l[1].get();
    auto out = l.extract_if([](const counted& c) { return c.value % 2 == 0; });
    ASSERT_EQ(out.size(), 5u);
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i]->value, static_cast<int>(2 * i));
        EXPECT_EQ(out[i]->text, "record number " + std::to_string(2 * i) + " of the list");
    }
    EXPECT_EQ(values(l), (std::vector<int>{1, 3, 5, 7, 9}));
    EXPECT_EQ(l[0].get(), kept);
    EXPECT_EQ(counted::live, 10);
    out.clear();
    EXPECT_EQ(counted::live, 5);
}

TEST_F(RecordList, AFailedConstructionListsNothingAndLosesNoRoom) {
    list_t l;
    l.emplace_back(1);
    const size_t room = l.capacity();
    for (int i = 0; i < 10 * static_cast<int>(room); ++i)
        EXPECT_THROW(l.emplace_back(-1), std::runtime_error);
    EXPECT_EQ(values(l), std::vector<int>{1});
    EXPECT_EQ(l.capacity(), room) << "a failed record gives its slot back";
    EXPECT_EQ(counted::live, 1);
}

TEST_F(RecordList, ClearEndsEveryRecordAndKeepsOnlyTheRoomTheNextMapNeeds) {
    list_t l;
    for (int i = 0; i < 20000; ++i) l.emplace_back(i);
    const counted* first = l[0].get();
    const size_t room = l.capacity();
    l.clear();
    EXPECT_TRUE(l.empty());
    EXPECT_EQ(counted::live, 0);
    EXPECT_EQ(l.capacity(), room);

    // A map of the same size is built in the same room, from its start, without growing.
    for (int i = 0; i < 20000; ++i) l.emplace_back(i);
    EXPECT_EQ(l[0].get(), first);
    EXPECT_EQ(l.capacity(), room);

    // After a small map the room the large one grew is given back.
    l.clear();
    for (int i = 0; i < 10; ++i) l.emplace_back(i);
    l.clear();
    EXPECT_LT(l.capacity(), room / 10);
    EXPECT_EQ(counted::live, 0);
    l.emplace_back(7);
    EXPECT_EQ(values(l), std::vector<int>{7});
}

// Records of a kind ended on reuse outlive the clear only until their slots are taken again or
// their blocks given back, each ended exactly once, whatever removals came before.
TEST_F(RecordList, RecordsEndedOnReuseAreEachEndedOnce) {
    {
        reused_list l;
        for (int i = 0; i < 20000; ++i) l.emplace_back(i);
        const size_t room = l.capacity();
        l.clear();
        EXPECT_TRUE(l.empty());
        EXPECT_EQ(counted::live, 20000) << "left in their slots";

        // A smaller map takes the first slots and ends what they held; the rest wait.
        for (int i = 0; i < 15000; ++i) l.emplace_back(100000 + i);
        EXPECT_EQ(counted::live, 20000);
        EXPECT_EQ(l.capacity(), room);
        EXPECT_EQ(l[14999]->value, 114999);
        EXPECT_EQ(l[14999]->text, "record number 114999 of the list");

        // A removal leaves a hole: the next clear ends every record at once.
        l.erase(l.begin() + 10);
        EXPECT_EQ(counted::live, 19999);
        l.clear();
        EXPECT_EQ(counted::live, 0);
        for (int i = 0; i < 20000; ++i) l.emplace_back(i);
        l.clear();
        EXPECT_EQ(counted::live, 20000);

        // A failed construction in a slot taken again leaves it free, its old record ended.
        EXPECT_THROW(l.emplace_back(-1), std::runtime_error);
        EXPECT_EQ(counted::live, 19999);
        l.emplace_back(5);
        EXPECT_EQ(values(l), std::vector<int>{5});
        EXPECT_EQ(counted::live, 20000);

        // A small map: the blocks beyond its room are given back, their records ended first.
        l.clear();
        EXPECT_LE(counted::live, static_cast<int>(l.capacity()));
        EXPECT_LT(l.capacity(), room / 10);
        l.emplace_back(7);
        EXPECT_EQ(values(l), std::vector<int>{7});
    }
    EXPECT_EQ(counted::live, 0) << "the list's end ends what is left";
}

// A list grown well past 2 MB of records goes on in blocks of a huge page: its records keep
// their order and addresses, a clear ends them all and keeps the room, and a small map after it
// gives the large blocks back, whatever kind of record it holds.
template <class List>
void grow_into_large_blocks() {
    constexpr int n = 150000;  // 40-byte records: about 6 MB, several large blocks
    {
        List l;
        std::vector<const counted*> at;
        for (int i = 0; i < n; ++i) at.push_back(&l.emplace_back(i));
        const size_t room = l.capacity();
        EXPECT_GE(room, static_cast<size_t>(n));
        for (int i = 0; i < n; i += 997) {
            ASSERT_EQ(l[static_cast<size_t>(i)].get(), at[static_cast<size_t>(i)]);
            EXPECT_EQ(at[static_cast<size_t>(i)]->text, "record number " + std::to_string(i) + " of the list");
        }
        // Removals in the large blocks leave free slots that new records take.
        l.erase(l.begin() + 140000);
        l.erase_if([](const counted& c) { return c.value >= 120000 && c.value % 5 == 0; });
        for (int i = 0; i < 100; ++i) l.emplace_back(n + i);
        EXPECT_EQ(l.capacity(), room);
        EXPECT_EQ(l.back()->value, n + 99);

        // The same map again, from the start of the same blocks.
        l.clear();
        EXPECT_TRUE(l.empty());
        for (int i = 0; i < n; ++i) l.emplace_back(2 * n + i);
        EXPECT_EQ(l[0].get(), at[0]);
        EXPECT_EQ(l[static_cast<size_t>(n - 1)].get(), at[static_cast<size_t>(n - 1)]);
        EXPECT_EQ(l[static_cast<size_t>(n - 1)]->value, 3 * n - 1);
        EXPECT_EQ(l.capacity(), room);

        // A map needing twice its room just past the small blocks keeps one large block; a
        // small one keeps none.
        l.clear();
        for (int i = 0; i < 30000; ++i) l.emplace_back(i);
        l.clear();
        EXPECT_LT(l.capacity(), room);
        EXPECT_GE(l.capacity(), 60000u);
        for (int i = 0; i < 60000; ++i) l.emplace_back(i);
        EXPECT_EQ(l[59999]->value, 59999);
        l.clear();
        for (int i = 0; i < 10; ++i) l.emplace_back(i);
        l.clear();
        EXPECT_LT(l.capacity(), 30000u);
        EXPECT_LE(counted::live, static_cast<int>(l.capacity()));
        l.emplace_back(7);
        EXPECT_EQ(values(l), std::vector<int>{7});
    }
    EXPECT_EQ(counted::live, 0);
}

TEST_F(RecordList, ALargeListGoesOnInLargeBlocks) { grow_into_large_blocks<list_t>(); }

TEST_F(RecordList, ALargeListOfRecordsEndedOnReuseGoesOnInLargeBlocks) {
    grow_into_large_blocks<reused_list>();
}

#ifdef MAP_RECORDS_POISON
// Slots not holding a record are poisoned in the large blocks as in the small ones: after a
// clear, the room beyond what the next map took, and a slot given back by a removal.
TEST_F(RecordList, FreeSlotsOfLargeBlocksArePoisoned) {
    list_t l;
    std::vector<const counted*> at;
    for (int i = 0; i < 150000; ++i) at.push_back(&l.emplace_back(i));
    const counted* removed = at[130000];
    l.erase(l.begin() + 130000);
    EXPECT_TRUE(__asan_address_is_poisoned(removed));
    l.clear();
    for (int i = 0; i < 100000; ++i) l.emplace_back(i);
    EXPECT_FALSE(__asan_address_is_poisoned(at[99999]));
    EXPECT_TRUE(__asan_address_is_poisoned(at[100000]));
    EXPECT_TRUE(__asan_address_is_poisoned(at[149999]));
}

// The same for records ended on reuse: the stale ones stay readable until their slots are taken
// again, and what lies beyond them is poisoned.
TEST_F(RecordList, StaleRecordsOfLargeBlocksStayUnpoisonedUntilTaken) {
    reused_list l;
    std::vector<const counted*> at;
    for (int i = 0; i < 150000; ++i) at.push_back(&l.emplace_back(i));
    const size_t room = l.capacity();
    l.clear();
    EXPECT_FALSE(__asan_address_is_poisoned(at[149999]));
    ASSERT_GT(room, 150000u);
    EXPECT_TRUE(__asan_address_is_poisoned(at[149999] + 1));
    for (int i = 0; i < 100000; ++i) l.emplace_back(i);
    EXPECT_FALSE(__asan_address_is_poisoned(at[120000]));
}
#endif

}  // namespace
