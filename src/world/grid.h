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
#include <new>
#include <span>
#include <stdexcept>
#include <vector>

#include "world/huge_pages.h"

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
// an element that is in no cell has an empty range. Kept in 16 bits each, so that the range
// takes 8 bytes of every record: the records of a large map are then fewer cache lines to fill.
struct grid_cells {
    int16_t i_first = 0, i_last = -1;
    int16_t j_first = 0, j_last = -1;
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
    c.i_first = static_cast<int16_t>(cell_number(minx) - 1);
    c.i_last = static_cast<int16_t>(cell_number(maxx) - 1);
    c.j_first = static_cast<int16_t>(cell_number(miny) - 1);
    c.j_last = static_cast<int16_t>(cell_number(maxy) - 1);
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
//
// The cells share one block of memory, each holding a stretch of it with room to grow; a cell
// that outgrows its stretch moves to the free end of the block, and a full block is laid out
// again, larger. Emptying the grid lays the cells out afresh with the room the map just cleared
// needed, so that the next map, most often much like it, is entered without moving a cell. One
// block (in huge pages where the system allows) rather than a heap block per cell keeps the
// scattered writes of a large map from missing the address translation caches at every entry.
//
// While a map text is loaded the grid defers its writes (defer/settle): an element entered is
// counted and noted at once, and its entries are written when anything next reads the grid, or
// at the end of the load, all together: the room every cell needs is known before the first
// write, so the block is laid out once, and the writes run in one tight pass instead of one
// scattered write per cell among the work of reading every line. Where every cell already has
// the room for what is noted (a map like the last one), the noted entries are also written
// whenever a few thousand have gathered, so that the list of them stays in the caches rather
// than going out to main memory and being read back at the end of a large load. The cells end
// up exactly as entering one element at a time leaves them, in the same order.
//
// The noted elements are kept as runs of neighbours in memory: the records of one kind lie next
// to each other in spawn order (record_list.h), so a whole map's worth is a few hundred runs
// rather than a list as long as the map. Each entry is made from its element when written: the
// element's x and y bounds and cells cannot change meanwhile (changing them enters it again,
// which writes what is noted first).
template <class T>
class grid {
public:
    using entry = grid_entry<T>;
    using cell = std::span<const entry>;

    grid() : slots_(grid_size * grid_size), adding_(slots_.size()), marked_(slots_.size()) {}
    ~grid() { free_block(block_); }
    grid(const grid&) = delete;
    grid& operator=(const grid&) = delete;

    cell at(int i, int j) const {
        settled();
        const slot& s = slots_[static_cast<size_t>(i) * grid_size + static_cast<size_t>(j)];
        return cell(base_ + s.offset, s.size);
    }

    // The cell that a (not yet rounded) query point is looked up in.
    cell cell_of(double x, double y) const {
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
        if (deferring_) {
            if (!c.empty()) {
                note(e);
                noted_entries_ += cells_in(c);
                // What each cell is to receive is counted as it comes (the counts lie together
                // in a few pages), so that writing needs no pass of its own to learn whether
                // every cell has the room.
                for (int i = c.i_first; i <= c.i_last; ++i)
                    for (int j = c.j_first; j <= c.j_last; ++j) {
                        const size_t k = index(i, j);
                        const slot& s = slots_[k];
                        if (size_t(s.size) + ++adding_[k] > s.capacity) short_of_room_ = true;
                    }
            }
            note_entered(e, c);
            if (noted_count_ >= written_every && !short_of_room_) write_noted();
            return;
        }
        const entry item = entry_of(e);
        // The cells of a box lie far apart in memory: the ends of all of them are asked for
        // first, so that the writes wait for one round of cache misses rather than one each.
        for (int i = c.i_first; i <= c.i_last; ++i)
            for (int j = c.j_first; j <= c.j_last; ++j) {
                const slot& s = slots_[index(i, j)];
                __builtin_prefetch(base_ + s.offset + s.size, 1);
            }
        for (int i = c.i_first; i <= c.i_last; ++i)
            for (int j = c.j_first; j <= c.j_last; ++j) push(index(i, j), item);
        note_entered(e, c);
    }

    // From now on, entries are noted and written later, together (see the class comment).
    void defer() noexcept { deferring_ = true; }

    // Writes every noted entry and ends the deferring. Where the memory for a larger block
    // cannot be had, throws with the grid as it was: the noted entries are still to be written.
    void settle() {
        write_noted();
        deferring_ = false;
    }

    // Ends the deferring where the noted entries cannot be written: the elements noted are
    // taken off (they are in no cell, and leaving touches nothing), so the grid stays whole.
    void drop_noted() noexcept {
        for_each_noted([this](T* e) {
            count_ -= cells_in(e->cells);
            e->cells = grid_cells{};
        });
        clear_noted();
        noted_entries_ = 0;
        std::fill(adding_.begin(), adding_.end(), 0);
        short_of_room_ = false;
        deferring_ = false;
        bounds_stale_ = true;  // the elements taken off may have made them
    }

    // Takes every reference to the element out of the cells it was entered into; the other
    // entries keep their order.
    void leave(T* e) {
        write_noted();
        const grid_cells c = e->cells;
        for (int i = c.i_first; i <= c.i_last; ++i)
            for (int j = c.j_first; j <= c.j_last; ++j) {
                slot& s = slots_[index(i, j)];
                entry* first = base_ + s.offset;
                entry* last = first + s.size;
                entry* kept = std::remove_if(first, last, [e](const entry& it) { return it.element == e; });
                const auto gone = static_cast<uint32_t>(last - kept);
                s.size -= gone;
                count_ -= gone;
            }
        e->cells = grid_cells{};
        bounds_stale_ = true;
    }

    // The element entered last into the point's cell whose box holds the rounded point.
    T* find(double x, double y, double z) const {
        return find_whole(round_half_even(x), round_half_even(y), round_half_even(z));
    }

    // The same for a point already in whole units.
    T* find_whole(double x, double y, double z) const {
        const cell c = cell_of(x, y);
        const int qx = grid_coord(x), qy = grid_coord(y);
        for (auto it = c.rbegin(); it != c.rend(); ++it) {
            // One test of all four, without a branch for each: most entries lie elsewhere.
            const bool here = (unsigned(it->minx <= qx) & unsigned(qx <= it->maxx) &
                               unsigned(it->miny <= qy) & unsigned(qy <= it->maxy)) != 0;
            if (here && holds(*it->element, x, y, z)) return it->element;
        }
        return nullptr;
    }

    // Empties every cell; the elements' own cell records are the caller's to drop. Each cell is
    // given the room it needed for the map cleared. The block is kept where that room fills a
    // good part of it; room far beyond that was grown by an earlier, larger map and is given
    // back, so one huge map does not hold its memory for the rest of the session.
    void clear() {
        write_noted();
        size_t total = 0;
        for (const slot& s : slots_) total += room_for(s.size);
        // A block grown while the map was entered is replaced by a lasting one once.
        const bool grown = !block_.huge && total * sizeof(entry) >= huge_page;
        if (total > room_ || room_ > 2 * total + min_block || grown) {
            const block fresh = total ? new_block(total, true) : block{};
            free_block(block_);
            block_ = fresh;
            base_ = fresh.base;
            room_ = total;
        }
        size_t at = 0;
        for (slot& s : slots_) {
            s.capacity = static_cast<uint32_t>(room_for(s.size));
            s.offset = static_cast<uint32_t>(at);
            s.size = 0;
            at += s.capacity;
        }
        used_ = at;
        count_ = 0;
        // The lists of noted entries keep the room the map needed, as the block does.
        if (runs_.capacity() > 2 * runs_peak_ + 256) std::vector<run>().swap(runs_);
        if (items_.capacity() > 2 * written_every) std::vector<entry>().swap(items_);
        runs_peak_ = 0;
        bounds_ = box{};
        bounds_stale_ = false;
    }

    // The x and y bounds of every element entered, as they were entered (which, since a change
    // of them enters the element again, are its bounds now): no element holds a point outside
    // them. Grown as elements enter; worked out again after one leaves, when next asked.
    struct box {
        double minx = HUGE_VAL, maxx = -HUGE_VAL, miny = HUGE_VAL, maxy = -HUGE_VAL;
        // False when no element can hold any point.
        bool any() const { return minx <= maxx && miny <= maxy; }
    };
    const box& bounds() const {
        if (bounds_stale_) {
            settled();  // elements noted since are in no cell yet
            box b;
            for (const slot& s : slots_)
                for (const entry* e = base_ + s.offset; e != base_ + s.offset + s.size; ++e) grow(b, *e->element);
            bounds_ = b;
            bounds_stale_ = false;
        }
        return bounds_;
    }

    // The entries of all cells together (kept as elements enter and leave).
    size_t entries() const { return count_; }

    // The entries the grid's block has room for.
    size_t room() const {
        settled();
        return room_;
    }

    // Entries noted and not yet written.
    size_t noted_elements() const { return noted_count_; }

private:
    struct slot {
        uint32_t offset = 0, size = 0, capacity = 0;
    };

    // Elements entered while the grid defers, count of them lying one after the other in
    // memory from first on, in the order noted.
    struct run {
        T* first;
        size_t count;
        T* at(size_t k) const {
            // Worked out as an address: two records that happen to lie side by side are one run.
            return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(first) + k * sizeof(T));
        }
    };

    static entry entry_of(T* e) {
        return {grid_coord(static_cast<double>(e->minx)), grid_coord(static_cast<double>(e->maxx)),
                grid_coord(static_cast<double>(e->miny)), grid_coord(static_cast<double>(e->maxy)), e};
    }

    void note(T* e) {
        if (!runs_.empty()) {
            run& last = runs_.back();
            if (reinterpret_cast<uintptr_t>(e) == reinterpret_cast<uintptr_t>(last.at(last.count))) {
                ++last.count;
                ++noted_count_;
                return;
            }
        }
        runs_.push_back({e, 1});
        ++noted_count_;
    }

    template <class F>
    void for_each_noted(F&& f) const {
        for (const run& r : runs_)
            for (size_t k = 0; k < r.count; ++k) f(r.at(k));
    }

    void clear_noted() noexcept {
        runs_peak_ = std::max(runs_peak_, runs_.size());
        runs_.clear();
        noted_count_ = 0;
    }

    // Noted entries written together where no cell is short of room (about 100 KB of them).
    static constexpr size_t written_every = 4096;

    static size_t cells_in(const grid_cells& c) {
        if (c.empty()) return 0;
        return static_cast<size_t>(c.i_last - c.i_first + 1) * static_cast<size_t>(c.j_last - c.j_first + 1);
    }

    void note_entered(T* e, const grid_cells& c) {
        count_ += cells_in(c);
        e->cells = c;
        if (!bounds_stale_) grow(bounds_, *e);
    }

    // Readers see every entry: the noted ones are written first. The grid is only ever read
    // through objects that are not themselves const, so writing here is sound.
    void settled() const {
        if (noted_count_ != 0) const_cast<grid*>(this)->write_noted();
    }

    // Writes the noted entries, in the order they were noted, into the cells. Cells without the
    // room for what they receive (counted as the entries were noted) are first moved to the free
    // end of the block, or, when it is too short, the whole block is laid out again once with
    // the room every cell needs. Only then is anything written, so a failure to get memory
    // leaves the grid as it was.
    void write_noted() {
        if (noted_count_ == 0) return;
        auto each_cell = [&](auto&& f) {
            for_each_noted([&](const T* e) {
                const grid_cells& n = e->cells;
                for (int i = n.i_first; i <= n.i_last; ++i)
                    for (int j = n.j_first; j <= n.j_last; ++j) f(index(i, j));
            });
        };
        if (short_of_room_) {
            // The room the cells short of it want, were they moved to the free end.
            size_t wanted = 0;
            each_cell([&](size_t k) {
                if (marked_[k]) return;
                marked_[k] = 1;
                const slot& s = slots_[k];
                const size_t need = size_t(s.size) + adding_[k];
                if (need > s.capacity) wanted += moved_room(s.capacity, need);
            });
            each_cell([this](size_t k) { marked_[k] = 0; });
            if (used_ + wanted > room_) {
                lay_out_for_adding();
            } else {
                each_cell([this](size_t k) {
                    slot& s = slots_[k];
                    const size_t need = size_t(s.size) + adding_[k];
                    if (need <= s.capacity) return;
                    const size_t want = moved_room(s.capacity, need);
                    std::copy(base_ + s.offset, base_ + s.offset + s.size, base_ + used_);
                    s.offset = static_cast<uint32_t>(used_);
                    s.capacity = static_cast<uint32_t>(want);
                    used_ += want;
                });
            }
            short_of_room_ = false;
        }
        if (noted_entries_ >= slots_.size() && noted_entries_ <= sorted_most && write_by_cell()) {
            clear_noted();
            noted_entries_ = 0;
            return;
        }
        // Nothing below fails. The end of a cell that the writes reach a few elements later is
        // asked for now, so the writes do not wait for the memory one by one.
        constexpr size_t ahead = 32;
        size_t ahead_run = 0, ahead_k = 0;  // the element `ahead` places on
        auto step_ahead = [&] {
            if (ahead_run < runs_.size() && ++ahead_k == runs_[ahead_run].count) ++ahead_run, ahead_k = 0;
        };
        for (size_t p = 0; p < ahead; ++p) step_ahead();
        for (const run& r : runs_) {
            for (size_t k = 0; k < r.count; ++k) {
                if (ahead_run < runs_.size()) {
                    const grid_cells& f = runs_[ahead_run].at(ahead_k)->cells;
                    for (int i = f.i_first; i <= f.i_last; ++i)
                        for (int j = f.j_first; j <= f.j_last; ++j) {
                            const slot& s = slots_[index(i, j)];
                            __builtin_prefetch(base_ + s.offset + s.size, 1);
                        }
                    step_ahead();
                }
                T* e = r.at(k);
                const entry item = entry_of(e);
                const grid_cells& n = e->cells;
                for (int i = n.i_first; i <= n.i_last; ++i)
                    for (int j = n.j_first; j <= n.j_last; ++j) {
                        const size_t c = index(i, j);
                        slot& s = slots_[c];
                        base_[s.offset + s.size++] = item;
                        adding_[c] = 0;
                    }
            }
        }
        clear_noted();
        noted_entries_ = 0;
    }

    // Writes the noted entries (every cell having the room for them) cell by cell in grid
    // order, each cell's in the order noted: the writes then run once through the block
    // instead of jumping between distant cells at every entry, so each cache line of it is
    // filled at one go. The noted entries are first sorted by cell, by their number in the
    // list. False, with nothing written, where no memory for that can be had.
    bool write_by_cell() noexcept {
        try {
            by_cell_.resize(noted_entries_);
            items_.clear();
            items_.reserve(noted_count_);
            for_each_noted([this](T* e) { items_.push_back(entry_of(e)); });
        } catch (...) {
            return false;
        }
        // Where each cell's entries start among the sorted ones.
        uint32_t at = 0;
        for (uint32_t& a : adding_) {
            const uint32_t n = a;
            a = at;
            at += n;
        }
        const uint32_t n_noted = static_cast<uint32_t>(items_.size());
        for (uint32_t p = 0; p < n_noted; ++p) {
            const grid_cells& n = items_[p].element->cells;
            for (int i = n.i_first; i <= n.i_last; ++i)
                for (int j = n.j_first; j <= n.j_last; ++j) by_cell_[adding_[index(i, j)]++] = p;
        }
        // Each adding_[k] is now where the entries of cell k end. The cells lie far apart in
        // a large block, which the caches do not keep between loads: the end of the one written
        // a few cells later is asked for now, so the writes do not wait for main memory one
        // cell at a time. A smaller block stays in the caches and is not worth the asking.
        constexpr size_t ahead = 16;
        const size_t ask_until = block_.huge ? slots_.size() : 0;
        uint32_t from = 0;
        for (size_t k = 0; k < slots_.size(); ++k) {
            if (const size_t f = k + ahead; f < ask_until) {
                if (const uint32_t n = adding_[f] - adding_[f - 1]) {
                    const entry* e = base_ + slots_[f].offset + slots_[f].size;
                    __builtin_prefetch(e, 1);
                    __builtin_prefetch(e + n - 1, 1);
                }
            }
            const uint32_t to = adding_[k];
            adding_[k] = 0;
            if (to == from) continue;
            slot& s = slots_[k];
            entry* out = base_ + s.offset + s.size;
            for (uint32_t q = from; q < to; ++q) *out++ = items_[by_cell_[q]];
            s.size += to - from;
            from = to;
        }
        return true;
    }

    // Noted entries sorted by cell at most at a time (more are written in the order noted):
    // what a few thousand elements of a map make, without a large list for the rare batch of
    // huge boxes. Fewer than there are cells are written in the order noted too: the passes
    // over every cell would cost more than the writes.
    static constexpr size_t sorted_most = size_t(1) << 16;

    // The room of a cell moved to the free end: twice its room until the entries fit.
    static size_t moved_room(size_t capacity, size_t need) {
        size_t want = std::max<size_t>(4, 2 * capacity);
        while (want < need) want *= 2;
        return want;
    }

    // Copies every cell, in grid order, into a new block laid out as clearing the grid would
    // lay it out for the entries it holds together with those it is about to receive, and
    // keeps an eighth more free to grow into: the map being loaded then fits as it is, and the
    // next load of a map like it finds the block it needs.
    void lay_out_for_adding() {
        lay_out_again([&](size_t n) { return room_for(size_t(slots_[n].size) + adding_[n]); }, 8, true);
    }

    // Copies every cell, in grid order, into a new block in which cell n has room_of(n) and a
    // share of 1/spare of the total is left free to grow into.
    template <class RoomOf>
    void lay_out_again(RoomOf room_of, size_t spare, bool huge) {
        size_t total = 0;
        for (size_t n = 0; n < slots_.size(); ++n) total += room_of(n);
        const size_t room = std::max(total + total / spare, min_block);
        if (room > UINT32_MAX) throw std::length_error("grid too large");
        const block fresh = new_block(room, huge);
        size_t at = 0;
        for (size_t n = 0; n < slots_.size(); ++n) {
            slot& s = slots_[n];
            std::copy(base_ + s.offset, base_ + s.offset + s.size, fresh.base + at);
            s.offset = static_cast<uint32_t>(at);
            s.capacity = static_cast<uint32_t>(room_of(n));
            at += s.capacity;
        }
        free_block(block_);
        block_ = fresh;
        base_ = fresh.base;
        room_ = room;
        used_ = at;
    }

    // Blocks below this many entries are not worth laying out again to give room back.
    static constexpr size_t min_block = 4096;

    // The grid index of a cell of an entered range (-1..59 each way; -1 wraps to 59).
    static size_t index(int i, int j) {
        const int wi = i < 0 ? i + grid_size : i, wj = j < 0 ? j + grid_size : j;
        return static_cast<size_t>(wi) * grid_size + static_cast<size_t>(wj);
    }

    // The room a cell is laid out with for the entries it held.
    static size_t room_for(size_t held) { return held ? held + held / 8 + 2 : 0; }

    void push(size_t k, const entry& item) {
        slot& s = slots_[k];
        if (s.size == s.capacity) grow(k);
        base_[s.offset + s.size++] = item;
    }

    // Moves a full cell to the free end of the block with twice its room, laying the whole block
    // out again, larger, when the free end is too short.
    void grow(size_t k) {
        const size_t want = std::max<size_t>(4, 2 * static_cast<size_t>(slots_[k].capacity));
        if (used_ + want > room_) {
            relayout(k, want);
            return;
        }
        slot& s = slots_[k];
        std::copy(base_ + s.offset, base_ + s.offset + s.size, base_ + used_);
        s.offset = static_cast<uint32_t>(used_);
        s.capacity = static_cast<uint32_t>(want);
        used_ += want;
    }

    // Copies every cell, in grid order, into a new block, giving cell k the room it wants and
    // every other cell half as much again as it holds; a quarter more is left free to grow
    // into. Sized from what the cells hold, not from the room they had, so that the old and the
    // new block together stay near three times the entries, while a map that grows evenly
    // everywhere is laid out again only every time it has grown by half.
    void relayout(size_t k, size_t want) {
        lay_out_again([&](size_t n) { return n == k ? want : slots_[n].size + slots_[n].size / 2 + 4; }, 4, false);
    }

    // A block laid out for the map just cleared is kept for the maps that follow: worth huge
    // pages where it is large. A block grown while a map is entered may soon be replaced, and
    // is not worth the kernel's effort of gathering huge pages.
    struct block {
        entry* base = nullptr;
        size_t bytes = 0;
        bool huge = false;
    };

    static block new_block(size_t entries, bool lasting) {
        block b;
        b.bytes = entries * sizeof(entry);
        b.huge = lasting && b.bytes >= huge_page;
        if (b.huge) {
            b.base = static_cast<entry*>(allocate_huge(b.bytes));
            b.bytes = in_huge_pages(b.bytes);
        } else {
            b.base = static_cast<entry*>(::operator new(b.bytes, std::align_val_t(alignof(entry))));
        }
        return b;
    }

    static void free_block(const block& b) {
        if (!b.base) return;
        if (b.huge) free_huge(b.base);
        else ::operator delete(b.base, std::align_val_t(alignof(entry)));
    }

    // A bound that is not a number holds no point and is passed over.
    static void grow(box& b, const T& e) {
        const double minx = static_cast<double>(e.minx), maxx = static_cast<double>(e.maxx);
        const double miny = static_cast<double>(e.miny), maxy = static_cast<double>(e.maxy);
        if (minx < b.minx) b.minx = minx;
        if (maxx > b.maxx) b.maxx = maxx;
        if (miny < b.miny) b.miny = miny;
        if (maxy > b.maxy) b.maxy = maxy;
    }

    std::vector<slot> slots_;
    mutable box bounds_;
    mutable bool bounds_stale_ = false;
    block block_;
    entry* base_ = nullptr;  // block_.base
    size_t room_ = 0;        // entries the block holds
    size_t used_ = 0;  // entries laid out to cells; the rest of the block is the free end
    size_t count_ = 0;
    bool deferring_ = false;
    std::vector<run> runs_;
    size_t noted_count_ = 0;  // the elements the runs hold
    size_t runs_peak_ = 0;    // the most runs noted at once since the grid was last emptied
    std::vector<entry> items_;  // the noted entries in a list, while they are written by cell
    // Per cell: the entries noted for it, and a mark used while the room is worked out (zero
    // between writes).
    std::vector<uint32_t> adding_;
    std::vector<uint8_t> marked_;
    size_t noted_entries_ = 0;       // the entries the noted elements make, all cells together
    std::vector<uint32_t> by_cell_;  // the noted entries by cell, as numbers in the list
    bool short_of_room_ = false;  // some cell lacks the room for what is noted for it
};

}  // namespace map
