// The owning list of one kind of world record (platforms, walls, zones, sources...): records in
// spawn order, each at a fixed address for as long as it is listed, so that the grids and the
// owner index can refer to it. The records live in large blocks rather than in a heap node each:
// a map of a hundred thousand lines then costs a few hundred allocations instead of hundreds of
// thousands, the records of a map lie next to each other in spawn order, and emptying the list
// for the next map ends every record in one pass and keeps the blocks for it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "world/huge_pages.h"

#if defined(__SANITIZE_ADDRESS__)
#define MAP_RECORDS_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MAP_RECORDS_POISON 1
#endif
#endif
#ifdef MAP_RECORDS_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace map {

// True for a kind of record whose end has no effect beyond giving back its own memory (plain
// numbers and strings): a list of such records, emptied for the next map, leaves each record in
// its slot until the slot is taken again. The pass that writes a record of the next map then
// also ends the old one, instead of a pass of its own over all of them first, which on a large
// map reads every record back from main memory once more.
template <class T>
inline constexpr bool ended_on_reuse = false;

// A listed record as the list hands it out: a plain, non-owning pointer with the spelling of
// an owning one (p->x, *p, p.get()).
template <class T>
class record_ptr {
public:
    record_ptr() = default;
    explicit record_ptr(T* p) : p_(p) {}
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    friend bool operator==(const record_ptr& a, const record_ptr& b) { return a.p_ == b.p_; }
    friend bool operator==(const record_ptr& a, const T* b) { return a.p_ == b; }

private:
    T* p_ = nullptr;
};

template <class T>
class record_list {
public:
    using value_type = record_ptr<T>;
    using const_iterator = typename std::vector<record_ptr<T>>::const_iterator;
    using iterator = const_iterator;
    using const_reverse_iterator = typename std::vector<record_ptr<T>>::const_reverse_iterator;
    using reverse_iterator = const_reverse_iterator;

    record_list() = default;
    record_list(const record_list&) = delete;
    record_list& operator=(const record_list&) = delete;
    ~record_list() {
        end_all();
        while (!blocks_.empty()) release_last();
    }

    size_t size() const { return order_.size(); }
    bool empty() const { return order_.empty(); }
    const record_ptr<T>& operator[](size_t i) const { return order_[i]; }
    const record_ptr<T>& front() const { return order_.front(); }
    const record_ptr<T>& back() const { return order_.back(); }
    const_iterator begin() const { return order_.begin(); }
    const_iterator end() const { return order_.end(); }
    const_reverse_iterator rbegin() const { return order_.rbegin(); }
    const_reverse_iterator rend() const { return order_.rend(); }

    // The records the blocks hold room for, listed or not.
    size_t capacity() const { return capacity_; }

    // Constructs a record at the end of the list. When the constructor throws, nothing is
    // listed and the slot is free again.
    template <class... Args>
    T& emplace_back(Args&&... args) {
        if (order_.size() == order_.capacity()) order_.reserve(std::max<size_t>(64, 2 * order_.size()));
        T* slot = take_slot();
        try {
            ::new (static_cast<void*>(slot)) T(std::forward<Args>(args)...);
        } catch (...) {
            give_back(slot);
            throw;
        }
        order_.emplace_back(slot);
        return *slot;
    }

    // Ends the record at it; the others keep their order and their addresses.
    const_iterator erase(const_iterator it) {
        T* e = it->get();
        const auto next = order_.erase(it);
        end_record(e);
        return next;
    }

    // Ends every record the test holds for; the others keep their order. The number ended.
    template <class Test>
    size_t erase_if(Test test) {
        size_t kept = 0;
        const size_t n = order_.size();
        for (size_t i = 0; i < n; ++i) {
            T* e = order_[i].get();
            if (test(*e)) end_record(e);
            else order_[kept++] = order_[i];
        }
        order_.resize(kept);
        return n - kept;
    }

    // Moves every record the test holds for out of the list, into records of their own, in
    // list order; the others keep their order.
    template <class Test>
    std::vector<std::unique_ptr<T>> extract_if(Test test) {
        std::vector<std::unique_ptr<T>> out;
        size_t kept = 0;
        const size_t n = order_.size();
        for (size_t i = 0; i < n; ++i) {
            T* e = order_[i].get();
            if (test(*e)) {
                out.push_back(std::make_unique<T>(std::move(*e)));
                end_record(e);
            } else {
                order_[kept++] = order_[i];
            }
        }
        order_.resize(kept);
        return out;
    }

    // Ends every record, in list order (for a kind ended_on_reuse holds for, when its slot is
    // next taken, or its block given back). The blocks stay for the next map, up to twice the
    // room this one used: what an earlier, larger map left is given back.
    void clear() {
        const size_t used = position();
        if (ended_on_reuse<T> && order_.size() == used) {
            // Every slot handed out holds a listed record (none was freed): all become stale.
            stale_ = std::max(stale_, used);
            order_.clear();
        } else {
            end_all();
        }
        const size_t keep = used ? block_of(2 * used - 1) + 1 : 0;
        if (stale_ > start_of(keep)) {
            end_stale(start_of(keep), stale_);
            stale_ = start_of(keep);
        }
        while (blocks_.size() > keep) release_last();
        next_block_ = 0;
        next_in_block_ = 0;
#ifdef MAP_RECORDS_POISON
        for (size_t n = 0; n < blocks_.size(); ++n) {
            // Stale records are still records until they are ended.
            const size_t first = std::min(blocks_[n].records, stale_ - std::min(stale_, start_of(n)));
            ASAN_POISON_MEMORY_REGION(blocks_[n].first + first, (blocks_[n].records - first) * sizeof(T));
        }
#endif
    }

private:
    // About 64 KB a block: few allocations, and a block is quickly filled in order.
    static constexpr size_t block_records = std::max<size_t>(16, 65536 / sizeof(T));
    // A list that outgrows 2 MB of such blocks goes on in blocks of a huge page each (2 MB,
    // aligned to it, and backed by one where the system allows): the records of a large map
    // then need a few entries of the address translation caches instead of one every 4 KB,
    // while small lists stay cheap.
    static constexpr size_t small_blocks = std::max<size_t>(1, huge_page / (block_records * sizeof(T)));
    static constexpr size_t huge_records = std::max(block_records, huge_page / sizeof(T));

    struct block {
        T* first;
        size_t records;
    };

    // Block n holds the slots from start_of(n) on (blocks are added and given back at the end
    // only, so the size of each follows from its place).
    static size_t start_of(size_t n) {
        if (n <= small_blocks) return n * block_records;
        return small_blocks * block_records + (n - small_blocks) * huge_records;
    }
    static size_t block_of(size_t slot) {
        if (slot < small_blocks * block_records) return slot / block_records;
        return small_blocks + (slot - small_blocks * block_records) / huge_records;
    }
    static bool is_huge(size_t n) { return n >= small_blocks; }

    void add_block() {
        const bool huge = is_huge(blocks_.size());
        const size_t records = huge ? huge_records : block_records;
        T* p;
        if (huge) {
            p = static_cast<T*>(allocate_huge(huge_records * sizeof(T)));
        } else {
            p = std::allocator<T>().allocate(records);
        }
        try {
            blocks_.push_back({p, records});
        } catch (...) {
            deallocate(p, huge);
            throw;
        }
        capacity_ += records;
#ifdef MAP_RECORDS_POISON
        ASAN_POISON_MEMORY_REGION(p, records * sizeof(T));
#endif
    }

    // Gives back the last block.
    void release_last() {
        const block b = blocks_.back();
        blocks_.pop_back();
        capacity_ -= b.records;
#ifdef MAP_RECORDS_POISON
        ASAN_UNPOISON_MEMORY_REGION(b.first, b.records * sizeof(T));
#endif
        deallocate(b.first, is_huge(blocks_.size()));
    }

    static void deallocate(T* p, bool huge) {
        if (huge) free_huge(p);
        else std::allocator<T>().deallocate(p, block_records);
    }

    // A free slot: one given back by an erase, else the next never used one, in block order.
    T* take_slot() {
        T* slot;
        if (!free_.empty()) {
            slot = free_.back();
            free_.pop_back();
        } else {
            if (next_block_ < blocks_.size() && next_in_block_ == blocks_[next_block_].records) {
                ++next_block_;
                next_in_block_ = 0;
            }
            if (next_block_ == blocks_.size()) add_block();
            const bool stale = position() < stale_;
            slot = blocks_[next_block_].first + next_in_block_++;
            // The slots are taken in order, a few lines of other work apart: the one taken two
            // after this is asked for now, so that its memory has arrived when it is written.
            // (Worked out as a number: near the end of a block it lies beyond it.)
            const uintptr_t ahead = reinterpret_cast<uintptr_t>(slot) + 2 * sizeof(T);
            __builtin_prefetch(reinterpret_cast<const void*>(ahead), 1);
            __builtin_prefetch(reinterpret_cast<const void*>(ahead + sizeof(T) - 1), 1);
            if (stale) {
                slot->~T();
                return slot;  // never poisoned
            }
        }
#ifdef MAP_RECORDS_POISON
        ASAN_UNPOISON_MEMORY_REGION(slot, sizeof(T));
#endif
        return slot;
    }

    // A slot that cannot be noted as free for want of memory stays unused until the next clear.
    void give_back(T* slot) noexcept {
#ifdef MAP_RECORDS_POISON
        ASAN_POISON_MEMORY_REGION(slot, sizeof(T));
#endif
        try {
            free_.push_back(slot);
        } catch (...) {
        }
    }

    void end_record(T* e) {
        e->~T();
        give_back(e);
    }

    // The slots handed out since the list was last emptied, in block order.
    size_t position() const { return start_of(next_block_) + next_in_block_; }

    // Ends the stale records in the slots from..to (in block order).
    void end_stale(size_t from, size_t to) {
        for (size_t p = from; p < to; ++p) {
            const size_t n = block_of(p);
            (blocks_[n].first + (p - start_of(n)))->~T();
        }
    }

    // Ends every listed and every stale record now; only free slots are left.
    void end_all() {
        for (const record_ptr<T>& p : order_) p->~T();
        end_stale(position(), stale_);
        stale_ = 0;
        order_.clear();
        free_.clear();
    }

    std::vector<record_ptr<T>> order_;
    std::vector<block> blocks_;
    std::vector<T*> free_;
    size_t next_block_ = 0, next_in_block_ = 0;
    size_t capacity_ = 0;
    // The slots from the next one to be taken up to this one hold stale records: records of an
    // earlier map, no longer listed and still to be ended (see ended_on_reuse).
    size_t stale_ = 0;
};

}  // namespace map
