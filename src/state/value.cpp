#include "state/value.h"

namespace value {

bool List::operator==(const List& o) const { return items == o.items; }
bool Tuple::operator==(const Tuple& o) const { return items == o.items; }

bool Dict::operator==(const Dict& o) const {
    if (items.size() != o.items.size()) return false;
    for (const auto& [k, val] : items) {
        const Value* other = o.find(k);
        if (!other || !(*other == val)) return false;
    }
    return true;
}

const Value* Dict::find(const Value& key) const {
    for (const auto& kv : items)
        if (kv.first == key) return &kv.second;
    return nullptr;
}
Value* Dict::find(const Value& key) {
    for (auto& kv : items)
        if (kv.first == key) return &kv.second;
    return nullptr;
}
void Dict::set(const Value& key, Value v) {
    if (Value* existing = find(key)) {
        *existing = std::move(v);
        return;
    }
    items.emplace_back(key, std::move(v));
}
bool Dict::erase(const Value& key) {
    for (auto it = items.begin(); it != items.end(); ++it)
        if (it->first == key) {
            items.erase(it);
            return true;
        }
    return false;
}

namespace detail {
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
        if (wa && wb) return ia == ib;
        return a == b;
    }
    return data == other.data;
}

}  // namespace value
