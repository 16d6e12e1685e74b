// The text of a map record (a tile, a zone's name): kept in 16 bytes, up to 15 characters in
// place and a longer one in a block of its own. A map holds hundreds of thousands of records,
// nearly all with a short name, and a std::string would make each of them 16 bytes larger: on a
// large map that is megabytes more for every load to write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace map {

class short_text {
public:
    short_text() noexcept { clear_in_place(); }
    // Not explicit, so that a record's text is set from any view of text. A std::string does
    // not turn into one by itself (that takes two conversions), which keeps "a ? text :
    // std::string()" meaning a std::string.
    short_text(std::string_view s) { assign_new(s); }
    short_text(const short_text& o) { assign_new(o.view()); }
    short_text(short_text&& o) noexcept {
        std::memcpy(bytes_, o.bytes_, sizeof bytes_);
        o.clear_in_place();
    }
    ~short_text() { release(); }

    short_text& operator=(const short_text& o) {
        if (this != &o) {
            short_text copy(o);
            *this = std::move(copy);
        }
        return *this;
    }
    short_text& operator=(short_text&& o) noexcept {
        if (this != &o) {
            release();
            std::memcpy(bytes_, o.bytes_, sizeof bytes_);
            o.clear_in_place();
        }
        return *this;
    }
    short_text& operator=(std::string_view s) { return *this = short_text(s); }

    std::string_view view() const noexcept {
        if (on_heap()) return {heap_data(), heap_size()};
        return {bytes_, static_cast<size_t>(bytes_[tag])};
    }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return std::string(view()); }
    std::string str() const { return std::string(view()); }

    size_t size() const noexcept { return on_heap() ? heap_size() : static_cast<size_t>(bytes_[tag]); }
    bool empty() const noexcept { return size() == 0; }

    friend bool operator==(const short_text& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const short_text& a, const short_text& b) noexcept { return a.view() == b.view(); }
    friend std::string operator+(std::string a, const short_text& b) { return a.append(b.view()); }
    friend std::string operator+(const short_text& a, std::string_view b) {
        std::string s(a.view());
        return s.append(b);
    }
    friend std::ostream& operator<<(std::ostream& os, const short_text& t) { return os << t.view(); }

private:
    static constexpr size_t in_place = 15;  // characters held without a block
    static constexpr size_t tag = 15;       // the byte that tells which: a length, or heap_tag
    static constexpr char heap_tag = char(0x7F);

    bool on_heap() const noexcept { return bytes_[tag] == heap_tag; }
    const char* heap_data() const noexcept {
        const char* p;
        std::memcpy(&p, bytes_, sizeof p);
        return p;
    }
    size_t heap_size() const noexcept {
        uint32_t n;
        std::memcpy(&n, bytes_ + sizeof(char*), sizeof n);
        return n;
    }

    void clear_in_place() noexcept {
        std::memset(bytes_, 0, sizeof bytes_);
    }

    // Only on an empty or released object.
    void assign_new(std::string_view s) {
        if (s.size() <= in_place) {
            std::memset(bytes_, 0, sizeof bytes_);
            if (!s.empty()) std::memcpy(bytes_, s.data(), s.size());
            bytes_[tag] = static_cast<char>(s.size());
            return;
        }
        if (s.size() > UINT32_MAX) throw std::length_error("map text too long");
        char* p = new char[s.size()];
        std::memcpy(p, s.data(), s.size());
        const uint32_t n = static_cast<uint32_t>(s.size());
        std::memcpy(bytes_, &p, sizeof p);
        std::memcpy(bytes_ + sizeof p, &n, sizeof n);
        bytes_[tag] = heap_tag;
    }

    void release() noexcept {
        if (on_heap()) delete[] heap_data();
    }

    alignas(8) char bytes_[16];
};

static_assert(sizeof(short_text) == 16);

}  // namespace map
