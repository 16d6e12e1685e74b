// The line shape shared by the map text and the object map text: lines cut at LF, words cut at
// every single blank (empty words kept), numbers read whole or real, free text cut out of the
// line. Used by the two readers only.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "state/text.h"
#include "world/grid.h"

namespace map::map_text {

// A word that is not the number the row needs: the line makes nothing.
struct bad_word {};
// A line that would go beyond what a map may hold.
struct over_budget {};

// Cuts a line at every blank into the reused list (no allocation once it has grown). Words are
// short: a plain pass over the bytes beats a library search for each blank.
inline void split_words(std::string_view line, std::vector<std::string_view>& words) {
    words.clear();
    const char* p = line.data();
    const char* const end = p + line.size();
    const char* start = p;
    for (; p != end; ++p) {
        if (*p == ' ') {
            words.emplace_back(start, static_cast<size_t>(p - start));
            start = p + 1;
        }
    }
    words.emplace_back(start, static_cast<size_t>(end - start));
}

// A whole number: sign and decimal digits, white space around them allowed.
inline int64_t whole(std::string_view word) {
    // The common case, plain digits, without the general reader.
    if (!word.empty() && word.size() <= 18) {
        size_t i = 0;
        const bool negative = word[0] == '-';
        if (word[0] == '-' || word[0] == '+') i = 1;
        if (i < word.size()) {
            int64_t n = 0;
            size_t j = i;
            for (; j < word.size() && word[j] >= '0' && word[j] <= '9'; ++j) n = n * 10 + (word[j] - '0');
            if (j == word.size()) return negative ? -n : n;
        }
    }
    auto n = text::parse_int(word);
    if (!n) throw bad_word{};
    return *n;
}

// A real number; "inf" and "nan" are no numbers here.
inline double real(std::string_view word) {
    auto d = text::parse_float(word);
    if (!d || !std::isfinite(*d)) throw bad_word{};
    return *d;
}

// The text with every occurrence of what removed.
inline std::string remove_all(std::string_view text, std::string_view what) {
    std::string out;
    if (what.empty()) return std::string(text);
    size_t pos = 0;
    for (;;) {
        const size_t found = text.find(what, pos);
        if (found == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        out.append(text.substr(pos, found - pos));
        pos = found + what.size();
    }
}

// Words first..last joined by single blanks.
inline std::string joined(const std::vector<std::string_view>& words, size_t first, size_t last) {
    std::string out;
    for (size_t i = first; i <= last && i < words.size(); ++i) {
        if (i > first) out += ' ';
        out.append(words[i]);
    }
    return out;
}

}  // namespace map::map_text
