// Entries a grid defers during a load and writes together: every cell must end up exactly as
// entering the same elements one at a time leaves it (same entries, same order), whatever the
// cells, the overlaps, the moves and removals in between, and however the block has to grow.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "world/geometry.h"

namespace {

using map::grid;
// Another name than "platform": the seams of the platform folder are a namespace of that name.
using floor_box = map::platform;

// One step of a run of grid changes, applied alike to both grids.
struct op {
    enum kind { enter, move, leave, read } what;
    size_t element = 0;            // index into the run's elements
    double minx = 0, maxx = 0, miny = 0, maxy = 0;  // enter: the box; move: the new box
};

// Two copies of the same elements: one entered one at a time, one entered deferred.
struct twin_grids {
    std::deque<floor_box> plain_elements, deferred_elements;
    grid<floor_box> plain, deferred;

    floor_box& add(std::deque<floor_box>& list, const op& o) {
        list.emplace_back(o.minx, o.maxx, o.miny, o.maxy, 0, 0, "t", 0);
        return list.back();
    }

    void apply(const op& o) {
        switch (o.what) {
            case op::enter:
                plain.enter(&add(plain_elements, o));
                deferred.enter(&add(deferred_elements, o));
                break;
            case op::move:
                for (auto* list : {&plain_elements, &deferred_elements}) {
                    floor_box& p = (*list)[o.element];
                    p.minx = o.minx, p.maxx = o.maxx, p.miny = o.miny, p.maxy = o.maxy;
                }
                plain.enter(&plain_elements[o.element]);
                deferred.enter(&deferred_elements[o.element]);
                break;
            case op::leave:
                plain.leave(&plain_elements[o.element]);
                deferred.leave(&deferred_elements[o.element]);
                break;
            case op::read: {
                // Any read sees every entry made so far.
                const floor_box* a = plain.find(o.minx, o.miny, 0);
                const floor_box* b = deferred.find(o.minx, o.miny, 0);
                EXPECT_EQ(a ? position(plain_elements, a) : SIZE_MAX, b ? position(deferred_elements, b) : SIZE_MAX);
                EXPECT_EQ(deferred.noted_elements(), 0u);
                break;
            }
        }
        ASSERT_EQ(deferred.entries(), plain.entries()) << "counted at once, written or not";
    }

    static size_t position(const std::deque<floor_box>& list, const floor_box* p) {
        for (size_t i = 0; i < list.size(); ++i)
            if (&list[i] == p) return i;
        return SIZE_MAX;
    }

    static std::unordered_map<const floor_box*, size_t> positions(const std::deque<floor_box>& list) {
        std::unordered_map<const floor_box*, size_t> out;
        for (size_t i = 0; i < list.size(); ++i) out[&list[i]] = i;
        return out;
    }

    // Every cell holds the same elements with the same coordinates, in the same order.
    void expect_same_cells(const std::string& where) const {
        const auto plain_at = positions(plain_elements), deferred_at = positions(deferred_elements);
        for (int i = 0; i < map::grid_size; ++i)
            for (int j = 0; j < map::grid_size; ++j) {
                const auto a = plain.at(i, j), b = deferred.at(i, j);
                ASSERT_EQ(a.size(), b.size()) << where << ": cell " << i << "," << j;
                for (size_t k = 0; k < a.size(); ++k) {
                    ASSERT_EQ(plain_at.at(a[k].element), deferred_at.at(b[k].element))
                        << where << ": cell " << i << "," << j << " entry " << k;
                    ASSERT_EQ(a[k].minx, b[k].minx);
                    ASSERT_EQ(a[k].maxx, b[k].maxx);
                    ASSERT_EQ(a[k].miny, b[k].miny);
                    ASSERT_EQ(a[k].maxy, b[k].maxy);
                }
            }
        for (size_t n = 0; n < plain_elements.size(); ++n) {
            const map::grid_cells& c = plain_elements[n].cells;
            const map::grid_cells& d = deferred_elements[n].cells;
            ASSERT_EQ(std::tie(c.i_first, c.i_last, c.j_first, c.j_last),
                      std::tie(d.i_first, d.i_last, d.j_first, d.j_last))
                << where << ": element " << n;
        }
        EXPECT_EQ(deferred.noted_elements(), 0u);
    }
};

// Coordinates on and around the cell boundaries (x.5 rounds to even: 5 and 5.5 fall apart), the
// folded edge cells and beyond the map on both sides.
const std::vector<double> boundary_coords = {-100, -0.5, 0, 0.5, 4.5, 5, 5.5, 6, 14.5, 15, 15.5,
                                              24.5, 25, 25.5, 300, 584.5, 585, 594.5, 595, 595.5,
                                              599.5, 600, 600.5, 700};

struct run {
    std::string name;
    std::function<std::vector<op>(std::mt19937&)> make;
};

std::vector<run> runs() {
    return {
        {"many boxes over the same few cells, in order",
         [](std::mt19937& rng) {
             std::vector<op> ops;
             std::uniform_int_distribution<int> at(95, 125), size(0, 12);
             for (int n = 0; n < 600; ++n) {
                 const double x = at(rng), y = at(rng);
                 ops.push_back({op::enter, 0, x, x + size(rng), y, y + size(rng)});
             }
             return ops;
         }},
        {"boxes with bounds on cell boundaries",
         [](std::mt19937&) {
             std::vector<op> ops;
             for (double a : boundary_coords)
                 for (double b : boundary_coords) {
                     ops.push_back({op::enter, 0, a, b, b, a});
                     ops.push_back({op::enter, 0, a, a, b, b});
                 }
             return ops;
         }},
        {"boxes over many cells and the whole map among small ones",
         [](std::mt19937& rng) {
             std::vector<op> ops;
             std::uniform_int_distribution<int> at(-50, 650), size(0, 40);
             for (int n = 0; n < 400; ++n) {
                 if (n % 37 == 0) ops.push_back({op::enter, 0, 0, 600, 0, 600});
                 else if (n % 53 == 0) ops.push_back({op::enter, 0, -1e9, 1e9, -30, 630});
                 else if (n % 11 == 0) ops.push_back({op::enter, 0, 0, 600, double(at(rng)), double(at(rng) + 3)});
                 else {
                     const double x = at(rng), y = at(rng);
                     ops.push_back({op::enter, 0, x, x + size(rng), y, y + size(rng)});
                 }
             }
             return ops;
         }},
        {"thousands of boxes between reads, with moves among them",
         [](std::mt19937& rng) {
             // Each stretch between reads makes more entries than there are cells, and fewer
             // than a large batch: written cell by cell.
             std::vector<op> ops;
             std::uniform_int_distribution<int> at(-20, 620), size(0, 30);
             size_t entered = 0;
             for (int n = 0; n < 6000; ++n) {
                 const double x = at(rng), y = at(rng);
                 if (n % 1500 == 1499) ops.push_back({op::read, 0, x, x, y, y});
                 else if (n % 750 == 374) ops.push_back({op::move, rng() % entered, x, x + size(rng), y, y + size(rng)});
                 else {
                     ops.push_back({op::enter, 0, x, x + size(rng), y, y + size(rng)});
                     ++entered;
                 }
             }
             return ops;
         }},
        {"moves, removals and reads between the entries",
         [](std::mt19937& rng) {
             std::vector<op> ops;
             std::uniform_int_distribution<int> at(0, 600), size(0, 30);
             size_t entered = 0;
             for (int n = 0; n < 900; ++n) {
                 const double x = at(rng), y = at(rng);
                 const int what = entered < 5 ? 0 : static_cast<int>(rng() % 10);
                 const size_t which = entered ? rng() % entered : 0;
                 if (what < 6) {
                     ops.push_back({op::enter, 0, x, x + size(rng), y, y + size(rng)});
                     ++entered;
                 } else if (what < 8) {
                     ops.push_back({op::move, which, x, x + size(rng), y, y + size(rng)});
                 } else if (what < 9) {
                     ops.push_back({op::leave, which});
                 } else {
                     ops.push_back({op::read, 0, x, x, y, y});
                 }
             }
             return ops;
         }},
    };
}

// Each run is applied to an empty grid, to a grid already laid out for a smaller map (the block
// must grow), and to one laid out for this very map (everything fits): the deferred grid is
// settled at the end, and at every read on the way.
TEST(DeferredGridEntries, EveryCellEqualsEnteringOneAtATime) {
    for (const run& r : runs()) {
        for (int start = 0; start < 3; ++start) {
            std::mt19937 rng(7);
            const std::vector<op> ops = r.make(rng);
            twin_grids g;
            if (start > 0) {
                // A first map, then cleared: the cells keep the room it needed.
                std::vector<op> first(ops.begin(), start == 1 ? ops.begin() + ops.size() / 4 : ops.end());
                for (const op& o : first) g.apply(o);
                g.plain.clear();
                g.deferred.clear();
                g.plain_elements.clear();
                g.deferred_elements.clear();
            }
            g.deferred.defer();
            for (const op& o : ops) g.apply(o);
            g.deferred.settle();
            g.expect_same_cells(r.name + ", start " + std::to_string(start));
            // After the load both go on alike, one at a time.
            if (!g.plain_elements.empty()) {
                g.apply({op::move, 0, 10, 20, 10, 20});
                g.apply({op::enter, 0, 0, 600, 0, 600});
                g.expect_same_cells(r.name + ", after the load");
            }
        }
    }
}

// A cell that outgrows its room in a later batch moves to the free end of the block; a batch
// that needs more than the block has lays the block out once, larger.
TEST(DeferredGridEntries, CellsShortOfRoomMoveOrTheBlockGrowsOnce) {
    twin_grids g;
    g.deferred.defer();
    for (int n = 0; n < 2000; ++n) g.apply({op::enter, 0, double(n % 600), double(n % 600 + 20), 40, 60});
    g.deferred.settle();
    g.expect_same_cells("first batch");
    const size_t room = g.deferred.room();
    EXPECT_GE(room, g.deferred.entries());

    // More entries into one cell than its room takes: it moves to the free end of the block.
    const auto* cell_before = g.deferred.at(9, 4).data();
    g.deferred.defer();
    for (int n = 0; n < 40; ++n) g.apply({op::enter, 0, 100, 100, 50, 50});
    EXPECT_EQ(g.deferred.noted_elements(), 40u);
    g.deferred.settle();
    g.expect_same_cells("into one cell");
    EXPECT_EQ(g.deferred.room(), room) << "moved within the block";
    EXPECT_NE(g.deferred.at(9, 4).data(), cell_before);

    // Far more than the block holds: laid out again, with room for all of it.
    g.deferred.defer();
    for (int n = 0; n < 300; ++n) g.apply({op::enter, 0, 0, 600, double(n % 600), double(n % 600)});
    g.deferred.settle();
    g.expect_same_cells("beyond the block");
    EXPECT_GT(g.deferred.room(), room);
    EXPECT_GE(g.deferred.room(), g.deferred.entries());
}

// A load like the last one finds every cell with the room it needs: the noted entries are
// written as they gather, and the cells end up the same.
TEST(DeferredGridEntries, ALoadLikeTheLastIsWrittenAsItGoes) {
    twin_grids g;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> at(0, 590), size(0, 25);
    std::vector<op> load;
    for (int n = 0; n < 20000; ++n) {
        const double x = at(rng), y = at(rng);
        load.push_back({op::enter, 0, x, x + size(rng), y, y + size(rng)});
    }
    g.deferred.defer();
    for (const op& o : load) g.apply(o);
    EXPECT_EQ(g.deferred.noted_elements(), load.size()) << "a first load is short of room";
    g.deferred.settle();
    g.expect_same_cells("first load");

    g.plain.clear();
    g.deferred.clear();
    g.plain_elements.clear();
    g.deferred_elements.clear();
    g.deferred.defer();
    size_t most_noted = 0;
    for (size_t n = 0; n < load.size(); ++n) {
        g.apply(load[n]);
        most_noted = std::max(most_noted, g.deferred.noted_elements());
        if (n == load.size() / 2) g.apply({op::read, 0, 300, 300, 300, 300});
    }
    EXPECT_LT(most_noted, load.size() / 2);
    g.deferred.settle();
    g.expect_same_cells("second load");
}

// Where the entries noted cannot be written, the grid drops them and stays whole: the elements
// noted are in no cell, the count is that of what is written, and leaving them touches nothing.
TEST(DeferredGridEntries, DroppingTheNotedEntriesLeavesTheGridWhole) {
    std::deque<floor_box> elements;
    grid<floor_box> g;
    for (int n = 0; n < 3; ++n) {
        elements.emplace_back(0, 30, 0, 30, 0, 0, "kept", 0);
        g.enter(&elements.back());
    }
    const size_t written = g.entries();
    g.defer();
    for (int n = 0; n < 3; ++n) {
        elements.emplace_back(0, 600, 0, 600, 0, 0, "noted", 0);
        g.enter(&elements.back());
    }
    EXPECT_GT(g.entries(), written);
    g.drop_noted();
    EXPECT_EQ(g.entries(), written);
    EXPECT_EQ(g.noted_elements(), 0u);
    size_t in_cells = 0;
    for (int i = 0; i < map::grid_size; ++i)
        for (int j = 0; j < map::grid_size; ++j) in_cells += g.at(i, j).size();
    EXPECT_EQ(in_cells, written);
    EXPECT_EQ(g.find(10, 10, 0), &elements[2]);
    EXPECT_TRUE(elements[4].cells.empty());
    g.leave(&elements[4]);
    EXPECT_EQ(g.entries(), written);
    // Entering goes on one at a time.
    g.enter(&elements[4]);
    EXPECT_EQ(g.find(10, 10, 0), &elements[4]);
    EXPECT_EQ(g.noted_elements(), 0u);
}

}  // namespace
