// Plain values as the game's data carries them: saved-data records, the server's dictionary
// literals and the settings. A value is none, a flag, a whole or real number, a text, bytes,
// a list, a tuple or a dictionary that keeps its keys in the order they were added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace value {

struct Value;

struct None {
    bool operator==(const None&) const = default;
};
struct Bytes {
    std::string data;
    bool operator==(const Bytes&) const = default;
};
struct List {
    std::vector<Value> items;
    bool operator==(const List&) const;
};
struct Tuple {
    std::vector<Value> items;
    bool operator==(const Tuple&) const;
};
// Insertion-ordered; a key appears once. Keys are found through a hash index, so filling a
// dictionary from outside data costs time in proportion to the data, however many keys it has.
// items may be read freely and appended to directly (the index takes new entries in at the next
// change or lookup), but a key already in items is never changed in place.
struct Dict {
    std::vector<std::pair<Value, Value>> items;
    bool operator==(const Dict&) const;
    const Value* find(const Value& key) const;
    Value* find(const Value& key);
    // Sets key to v, keeping the key's place when it is already there.
    void set(const Value& key, Value v);
    bool erase(const Value& key);
    size_t size() const;

private:
    // The place of key among items, or -1.
    std::ptrdiff_t locate(const Value& key) const;
    // The same through the index; entries from indexed_ on are not in it yet and are walked.
    std::ptrdiff_t position(const Value& key, uint32_t hash) const;
    // Takes the entries appended since the last indexing into the index (from the start when
    // items shrank behind its back).
    void index_new_entries();
    void index_entry(uint32_t hash, size_t pos);
    // Open addressing with linear probing: 0 is an empty slot, else the key's hash in the high
    // half and its place + 1 in the low half. Equal hashes meet in the order of their places, so
    // a lookup finds what a walk from the front would find first.
    std::vector<uint64_t> slots_;
    size_t indexed_ = 0;
};

// The hash of a key: equal values (1, 1.0 and True alike) hash alike.
uint32_t hash_of(const Value& v);

struct Value {
    using Storage = std::variant<None, bool, int64_t, double, std::string, Bytes, List, Tuple, Dict>;
    Storage data;

    Value() : data(None{}) {}
    Value(None n) : data(n) {}
    Value(bool b) : data(b) {}
    Value(int i) : data(int64_t{i}) {}
    Value(int64_t i) : data(i) {}
    Value(double d) : data(d) {}
    Value(const char* s) : data(std::string(s)) {}
    Value(std::string s) : data(std::move(s)) {}
    Value(Bytes b) : data(std::move(b)) {}
    Value(List l) : data(std::move(l)) {}
    Value(Tuple t) : data(std::move(t)) {}
    Value(Dict d) : data(std::move(d)) {}

    template <class T> bool is() const { return std::holds_alternative<T>(data); }
    template <class T> const T& as() const { return std::get<T>(data); }
    template <class T> T& as() { return std::get<T>(data); }
    template <class T> const T* get_if() const { return std::get_if<T>(&data); }
    template <class T> T* get_if() { return std::get_if<T>(&data); }

    bool is_none() const { return is<None>(); }
    // Python's equality: 1 == 1.0 == True; a list never equals a tuple.
    bool operator==(const Value& other) const;
};

// Defined once Value is complete (clang instantiates the pair type eagerly otherwise).
inline size_t Dict::size() const { return items.size(); }

// A number that is whole or real, as the game's positions are: they start as the whole number 0
// and hold reals once the player moves; both print as the game must (see state/text.h).
struct Number {
    std::variant<int64_t, double> n{int64_t{0}};

    Number() = default;
    Number(int i) : n(int64_t{i}) {}
    Number(int64_t i) : n(i) {}
    Number(double d) : n(d) {}

    bool is_whole() const { return std::holds_alternative<int64_t>(n); }
    double real() const { return is_whole() ? double(std::get<int64_t>(n)) : std::get<double>(n); }
    int64_t whole() const { return std::get<int64_t>(n); }
    operator double() const { return real(); }
};

}  // namespace value
