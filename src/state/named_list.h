// Values kept in the order their names were first added, each name once, and found by name in
// constant time: a server that names thousands of things costs time in proportion to what it
// sends, not to its square.
#pragma once

#include <cstddef>
#include <iterator>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace state {

template <class T>
class named_list {
    using entries = std::list<std::pair<const std::string, T>>;

public:
    using value_type = typename entries::value_type;
    using iterator = typename entries::iterator;
    using const_iterator = typename entries::const_iterator;

    named_list() = default;
    named_list(const named_list& other) { *this = other; }
    named_list(named_list&& other) noexcept = default;
    named_list& operator=(const named_list& other) {
        if (this == &other) return *this;
        clear();
        for (const auto& [name, value] : other) set(name, value);
        return *this;
    }
    // The names the index holds view the strings in the list's nodes, which a move carries along.
    named_list& operator=(named_list&& other) noexcept = default;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // The value under name, or null.
    T* find(std::string_view name) {
        const auto it = index_.find(name);
        return it == index_.end() ? nullptr : &it->second->second;
    }
    const T* find(std::string_view name) const {
        const auto it = index_.find(name);
        return it == index_.end() ? nullptr : &it->second->second;
    }
    bool contains(std::string_view name) const { return index_.count(name) != 0; }

    // Gives name the value: a known name keeps its place, a new one goes last.
    T& set(const std::string& name, T value) {
        if (T* known = find(name)) {
            *known = std::move(value);
            return *known;
        }
        entries_.emplace_back(name, std::move(value));
        const auto last = std::prev(entries_.end());
        index_.emplace(std::string_view(last->first), last);
        return last->second;
    }
    void emplace_back(const std::string& name, T value) { set(name, std::move(value)); }
    void push_back(value_type entry) { set(entry.first, std::move(entry.second)); }

    // Takes name out; false when it was not there.
    bool erase(std::string_view name) {
        const auto it = index_.find(name);
        if (it == index_.end()) return false;
        const auto at = it->second;
        index_.erase(it);
        entries_.erase(at);
        return true;
    }
    // Keeps, in order, the entries for which keep(entry) holds.
    template <class Keep>
    void keep_if(Keep keep) {
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (keep(std::as_const(*it))) {
                ++it;
                continue;
            }
            index_.erase(std::string_view(it->first));
            it = entries_.erase(it);
        }
    }
    void clear() {
        index_.clear();
        entries_.clear();
    }

private:
    entries entries_;
    std::unordered_map<std::string_view, iterator> index_;
};

}  // namespace state
