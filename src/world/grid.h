// The 60 x 60 grids through which the world finds the boxes at a point without searching every
// box of the map. Cells are 10 units wide over 0..600 in x and y; coordinates outside fold onto
// the edge cells, and the strip next to 0 shares index 59 with the strip next to 600. A cell
// keeps its entries in the order they were entered, and a lookup scans it from the end, so the
// element entered last wins where boxes overlap.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace map {

inline constexpr int grid_size = 60;
inline constexpr double grid_extent = 600.0;

// Nearest whole number, an exact half to the even neighbour: the same as std::nearbyint in the
// default rounding mode, without a library call on every map query. Below 2^52 in size, adding
// and taking away 2^52 leaves no bits below the units, and the addition rounds ties to even;
// from 2^52 up every number is whole.
inline double round_half_even(double c) {
    if (!(std::fabs(c) < 0x1p52)) return c;  // already whole, or not a number
    return c >= 0 ? (c + 0x1p52) - 0x1p52 : (c - 0x1p52) + 0x1p52;
}

inline double clamp_to_grid(double c) {
    if (!(c >= 0.0)) return 0.0;  // below 0, and a NaN, behave as 0
    if (c > grid_extent) return grid_extent;
    return c;
}

// The cell number of a coordinate: 0..60.
inline int cell_number(double c) { return static_cast<int>(round_half_even(clamp_to_grid(c) / 10.0)); }

// Grid index of a cell number; number 0 wraps to index 59.
inline int cell_index(int n) { return (n - 1 + grid_size) % grid_size; }

// The cells a box was entered into, kept by the element itself so that taking it out of the
// grid touches only those cells. Ranges are in index space before wrapping (-1..59), inclusive;
// an element that is in no cell has an empty range.
struct grid_cells {
    int i_first = 0, i_last = -1;
    int j_first = 0, j_last = -1;
    bool empty() const { return i_first > i_last || j_first > j_last; }
};

// The box of an element holds the point (all six bounds inclusive).
template <class T>
inline bool holds(const T& e, double x, double y, double z) {
    return e.minx <= x && x <= e.maxx && e.miny <= y && y <= e.maxy && e.minz <= z && z <= e.maxz;
}

// The element's x and y bounds clamped to 0..600, as the grid uses them.
template <class T>
inline std::array<double, 4> get_mmmm(const T& p) {
    return {clamp_to_grid(static_cast<double>(p.minx)), clamp_to_grid(static_cast<double>(p.maxx)),
            clamp_to_grid(static_cast<double>(p.miny)), clamp_to_grid(static_cast<double>(p.maxy))};
}

// The number of cells a box of these (unclamped) bounds is entered into.
inline size_t cell_count(double minx, double maxx, double miny, double maxy) {
    const int ni = cell_number(maxx) - cell_number(minx) + 1;
    const int nj = cell_number(maxy) - cell_number(miny) + 1;
    if (ni <= 0 || nj <= 0) return 0;
    return static_cast<size_t>(ni) * static_cast<size_t>(nj);
}

// The cell ranges that the spawn rule gives for a box.
inline grid_cells cells_for(double minx, double maxx, double miny, double maxy) {
    grid_cells c;
    c.i_first = cell_number(minx) - 1;
    c.i_last = cell_number(maxx) - 1;
    c.j_first = cell_number(miny) - 1;
    c.j_last = cell_number(maxy) - 1;
    return c;
}

// A coordinate as a cell entry keeps it: cut to a whole number and held to the 16-bit range.
// The mapping never decreases, so a <= b gives grid_coord(a) <= grid_coord(b): an entry's copy
// of a box never excludes a point that the box holds, whatever the numbers (a NaN becomes the
// lowest value, and a box with a NaN bound holds no point anyway).
inline int16_t grid_coord(double d) {
    if (!(d >= -32768.0)) return -32768;
    if (d >= 32767.0) return 32767;
    return static_cast<int16_t>(d);
}

// One entry of a cell: a non-owning reference to an element, with a copy of the element's x and
// y bounds as they were when it was entered (coarsened by grid_coord, which keeps an entry at 16
// bytes: four to a cache line, so a full map of entries stays small and fast to scan and to
// fill), so that a lookup passes over the entries of other places without touching the elements
// themselves; an entry that may hold the point is then tested against the element. Height is
// always read from the element.
template <class T>
struct grid_entry {
    int16_t minx, maxx, miny, maxy;
    T* element;
    operator T*() const { return element; }
    bool operator==(const T* e) const { return element == e; }
};

// A grid of non-owning references to elements of one kind. T must have the six bounds and a
// `cells` member of type grid_cells. Whoever changes an element's x or y bounds enters it again
// (as a move does), so that it sits in the cells of its new box; its height may change freely.
template <class T>
class grid {
public:
    using entry = grid_entry<T>;
    using cell = std::vector<entry>;

    grid() : cells_(grid_size * grid_size) {}

    cell& at(int i, int j) { return cells_[static_cast<size_t>(i) * grid_size + j]; }
    const cell& at(int i, int j) const { return cells_[static_cast<size_t>(i) * grid_size + j]; }

    // The cell that a (not yet rounded) query point is looked up in.
    const cell& cell_of(double x, double y) const {
        return at(cell_index(cell_number(round_half_even(x))),
                  cell_index(cell_number(round_half_even(y))));
    }

    // Appends the element to every cell its box covers (bounds clamped for the choice of cells
    // only) and records them in the element. An element is entered at most once: entering it
    // again first takes it out of its old cells, so it counts as entered last in the new ones.
    void enter(T* e) {
        if (!e->cells.empty()) leave(e);
        auto m = get_mmmm(*e);
        grid_cells c = cells_for(m[0], m[1], m[2], m[3]);
        const entry item{grid_coord(static_cast<double>(e->minx)),
                         grid_coord(static_cast<double>(e->maxx)),
                         grid_coord(static_cast<double>(e->miny)),
                         grid_coord(static_cast<double>(e->maxy)), e};
        // The cells of a box lie far apart in memory: the ends of all of them are asked for
        // first, so that the writes wait for one round of cache misses rather than one each.
        for (int i = c.i_first; i <= c.i_last; ++i)
            for (int j = c.j_first; j <= c.j_last; ++j) {
                const cell& x = at(wrapped(i), wrapped(j));
                __builtin_prefetch(x.data() + x.size(), 1);
            }
        for (int i = c.i_first; i <= c.i_last; ++i)
            for (int j = c.j_first; j <= c.j_last; ++j) at(wrapped(i), wrapped(j)).push_back(item);
        if (!c.empty())
            count_ += static_cast<size_t>(c.i_last - c.i_first + 1) *
                      static_cast<size_t>(c.j_last - c.j_first + 1);
        e->cells = c;
    }

    // Takes every reference to the element out of the cells it was entered into; the other
    // entries keep their order.
    void leave(T* e) {
        const grid_cells c = e->cells;
        for (int i = c.i_first; i <= c.i_last; ++i)
            for (int j = c.j_first; j <= c.j_last; ++j)
                count_ -= std::erase_if(at((i + grid_size) % grid_size, (j + grid_size) % grid_size),
                                        [e](const entry& it) { return it.element == e; });
        e->cells = grid_cells{};
    }

    // The element entered last into the point's cell whose box holds the rounded point.
    T* find(double x, double y, double z) const {
        return find_whole(round_half_even(x), round_half_even(y), round_half_even(z));
    }

    // The same for a point already in whole units.
    T* find_whole(double x, double y, double z) const {
        const cell& c = cell_of(x, y);
        const int qx = grid_coord(x), qy = grid_coord(y);
        for (auto it = c.rbegin(); it != c.rend(); ++it) {
            // One test of all four, without a branch for each: most entries lie elsewhere.
            const bool here = (unsigned(it->minx <= qx) & unsigned(qx <= it->maxx) &
                               unsigned(it->miny <= qy) & unsigned(qy <= it->maxy)) != 0;
            if (here && holds(*it->element, x, y, z)) return it->element;
        }
        return nullptr;
    }

    // Empties every cell; the elements' own cell records are the caller's to drop. A cell keeps
    // its room for the next map where what it held filled it; room far beyond that was grown
    // by an earlier, larger map and is given back, so one huge map does not hold its memory for
    // the rest of the session.
    void clear() {
        for (auto& c : cells_) {
            if (c.capacity() > 2 * c.size() + 32) cell().swap(c);
            else c.clear();
        }
        count_ = 0;
    }

    // The entries of all cells together (kept as elements enter and leave).
    size_t entries() const { return count_; }

    // The entries all cells have room for.
    size_t room() const {
        size_t n = 0;
        for (const cell& c : cells_) n += c.capacity();
        return n;
    }

private:
    // A cell index of an entered range (-1..59) as a grid index.
    static int wrapped(int i) { return i < 0 ? i + grid_size : i; }

    std::vector<cell> cells_;
    size_t count_ = 0;
};

}  // namespace map
