/*
 * Compares and hashes the game's data values and looks up dictionary keys by both. Equality and
 * hashing must agree: values that compare equal need the same hash, or an indexed lookup would
 * miss a key that a plain walk finds. A Dict keeps its entries in items, with a hash index beside
 * them that is brought up to date lazily. The non-const find() and erase() first take in new
 * entries and then locate the key, and set() goes through that find().
 */
#include "state/value.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <string_view>
#include <utility>

namespace value {

// Elements are compared with Value's own equality, so a list holding 1 equals one holding 1.0.
bool List::operator==(const List& o) const { return items == o.items; }
bool Tuple::operator==(const Tuple& o) const { return items == o.items; }

// Order plays no part. As keys are unique and the sizes match, finding each of these keys in the
// other dictionary is enough; no check the other way is needed.
bool Dict::operator==(const Dict& o) const {
    if (items.size() != o.items.size()) return false;
    for (const auto& [k, val] : items) {
        const Value* other = o.find(k);
        if (!other || !(*other == val)) return false;
    }
    return true;
}

namespace {

// Dictionaries this small are walked: an index would cost more than it saves.
constexpr size_t walk_limit = 8;

// Each step can be undone, so different inputs never end up with the same 64-bit result. The
// shifts carry high bits down, which matters because small whole numbers stored as doubles differ
// only in their upper bits.
uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// The seed goes in unevenly with h, so the order of items influences the result.
uint64_t combine(uint64_t seed, uint64_t h) { return mix(seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2))); }

uint64_t hash64(const Value& v);

uint64_t hash_items(uint64_t seed, const std::vector<Value>& items) {
    uint64_t h = seed;
    for (const Value& item : items) h = combine(h, hash64(item));
    return h;
}

uint64_t hash64(const Value& v) {
    // Numbers that compare equal hash alike: a whole number by the real it equals, 0.0 and -0.0
    // as 0.
    if (const auto* b = v.get_if<bool>()) return mix(std::bit_cast<uint64_t>(*b ? 1.0 : 0.0));
    // Large whole numbers may share a hash: 9007199254740993 becomes the real 9007199254740992.0.
    // They must, since each equals that real; operator== still tells the two whole numbers apart.
    if (const auto* i = v.get_if<int64_t>()) return mix(std::bit_cast<uint64_t>(*i == 0 ? 0.0 : double(*i)));
    if (const auto* d = v.get_if<double>()) {
        if (*d != *d) return 0x7ff8;  // NaN equals nothing, itself included: any hash will do
        return mix(std::bit_cast<uint64_t>(*d == 0 ? 0.0 : *d));
    }
    // The different seeds keep a text and bytes with the same contents apart, and likewise a tuple
    // and a list below.
    if (const auto* s = v.get_if<std::string>()) return combine(1, std::hash<std::string_view>{}(*s));
    if (const auto* b = v.get_if<Bytes>()) return combine(2, std::hash<std::string_view>{}(b->data));
    if (const auto* t = v.get_if<Tuple>()) return hash_items(3, t->items);
    if (const auto* l = v.get_if<List>()) return hash_items(4, l->items);
    // A dictionary equals another in any order: its size is all that is hashed.
    if (const auto* d = v.get_if<Dict>()) return combine(5, d->size());
    return 6;  // None
}

}  // namespace

uint32_t hash_of(const Value& v) { return uint32_t(hash64(v) >> 32); }

std::ptrdiff_t Dict::position(const Value& key, uint32_t hash) const {
    const size_t n = items.size();
    size_t walk_from = 0;
    // If items shrank without the index knowing, stored places could lie past the end, so the
    // index is ignored and everything is walked.
    if (!slots_.empty() && indexed_ <= n) {
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const uint64_t slot = slots_[i];
            // An empty slot proves the key is not indexed. This holds because erase() drops the
            // whole index and never leaves gaps in a probe run.
            if (slot == 0) break;
            if (uint32_t(slot >> 32) != hash) continue;
            const size_t pos = size_t(uint32_t(slot)) - 1;
            if (items[pos].first == key) return std::ptrdiff_t(pos);
        }
        walk_from = indexed_;
    }
    for (size_t pos = walk_from; pos < n; ++pos)
        if (items[pos].first == key) return std::ptrdiff_t(pos);
    return -1;
}

// Needs a table whose size is a power of two and that has a free slot, or the probing would not
// end. With 16 slots, hash 0x13 starts at slot 3, moves to 4 if that is taken, and wraps from 15
// to 0.
void Dict::index_entry(uint32_t hash, size_t pos) {
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    // Storing the place + 1 keeps place 0 with hash 0 from looking like an empty slot.
    slots_[i] = (uint64_t(hash) << 32) | uint64_t(pos + 1);
}

void Dict::index_new_entries() {
    const size_t n = items.size();
    if (n == indexed_ && (!slots_.empty() || n <= walk_limit)) return;
    // A small dictionary needs no index, and one that shrank unseen has places that can't be
    // relied on; both start from nothing.
    if (n <= walk_limit || indexed_ > n) {
        slots_.clear();
        indexed_ = 0;
        if (n <= walk_limit) return;
    }
    // At most half full; growing takes the hashes kept in the slots along.
    if (slots_.size() < 2 * n) {
        // Nine entries need 18 slots, so the size doubles from 16 to 32; that lasts until the 17th
        // entry asks for 34 and gets 64.
        size_t size = 16;
        while (size < 2 * n) size *= 2;
        std::vector<uint64_t> old = std::exchange(slots_, std::vector<uint64_t>(size, 0));
        // Old slots are taken in the order of their places, so equal hashes keep that order.
        std::vector<uint64_t> kept;
        kept.reserve(indexed_);
        for (uint64_t slot : old)
            if (slot != 0) kept.push_back(slot);
        std::sort(kept.begin(), kept.end(), [](uint64_t a, uint64_t b) { return uint32_t(a) < uint32_t(b); });
        for (uint64_t slot : kept) index_entry(uint32_t(slot >> 32), size_t(uint32_t(slot)) - 1);
    }
    for (size_t pos = indexed_; pos < n; ++pos) index_entry(hash_of(items[pos].first), pos);
    indexed_ = n;
}

std::ptrdiff_t Dict::locate(const Value& key) const {
    if (items.size() <= walk_limit || slots_.empty()) {
        for (size_t pos = 0; pos < items.size(); ++pos)
            if (items[pos].first == key) return std::ptrdiff_t(pos);
        return -1;
    }
    return position(key, hash_of(key));
}

// Being const, it can't update the index: a large dictionary never indexed is walked in full on
// each call.
const Value* Dict::find(const Value& key) const {
    const std::ptrdiff_t pos = locate(key);
    return pos < 0 ? nullptr : &items[size_t(pos)].second;
}

// The pointer leads into items, so adding or erasing an entry may leave it dangling.
Value* Dict::find(const Value& key) {
    index_new_entries();
    const std::ptrdiff_t pos = locate(key);
    return pos < 0 ? nullptr : &items[size_t(pos)].second;
}

void Dict::set(const Value& key, Value v) {
    if (Value* existing = find(key)) {
        *existing = std::move(v);
        return;
    }
    // The new entry stays out of the index until the next non-const lookup or erase.
    items.emplace_back(key, std::move(v));
}

bool Dict::erase(const Value& key) {
    index_new_entries();
    const std::ptrdiff_t pos = locate(key);
    if (pos < 0) return false;
    items.erase(items.begin() + pos);
    // The places after it moved: the index is made again at the next change or lookup.
    slots_.clear();
    indexed_ = 0;
    return true;
}

namespace detail {
// Sets iout only for flags and whole numbers; on false the outputs are left untouched.
bool numeric(const Value& v, double& out, bool& whole, int64_t& iout) {
    if (auto b = v.get_if<bool>()) { iout = *b ? 1 : 0; out = double(iout); whole = true; return true; }
    if (auto i = v.get_if<int64_t>()) { iout = *i; out = double(*i); whole = true; return true; }
    if (auto d = v.get_if<double>()) { out = *d; whole = false; return true; }
    return false;
}
}  // namespace detail

bool Value::operator==(const Value& other) const {
    double a = 0, b = 0;
    int64_t ia = 0, ib = 0;
    bool wa = false, wb = false;
    if (detail::numeric(*this, a, wa, ia) && detail::numeric(other, b, wb, ib)) {
        // Whole numbers are compared as integers, because as reals 9007199254740992 and
        // 9007199254740993 would look equal.
        if (wa && wb) return ia == ib;
        return a == b;
    }
    // Different kinds are unequal here, so the text "1" never equals the number 1.
    return data == other.data;
}

}  // namespace value
