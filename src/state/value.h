// Plain values as the game's data carries them: saved-data records, the server's dictionary
// literals and the settings. A value is none, a flag, a whole or real number, a text, bytes,
// a list, a tuple or a dictionary that keeps its keys in the order they were added.
#pragma once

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
// Insertion-ordered; a key appears once.
struct Dict {
    std::vector<std::pair<Value, Value>> items;
    bool operator==(const Dict&) const;
    const Value* find(const Value& key) const;
    Value* find(const Value& key);
    // Sets key to v, keeping the key's place when it is already there.
    void set(const Value& key, Value v);
    bool erase(const Value& key);
    size_t size() const;
};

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
