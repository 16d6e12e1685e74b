#include "net/words.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace net {
namespace {

// Length of the white-space character at s[i] (0 when it is none). The set is Python's
// str.split(): ASCII blanks and controls 0x09-0x0D, 0x1C-0x1F, and the Unicode spaces.
size_t space_len(std::string_view s, size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return 1;
    if (c < 0x80) return 0;
    auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && at(1) == 0x80) {
        unsigned char d = at(2);
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
    }
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
    return 0;
}

[[noreturn]] void bad_number(std::string_view word, const char* kind) {
    throw CommandError("not " + std::string(kind) + ": '" + std::string(word) + "'");
}

// Python allows single underscores between digits; take them out, refusing any other use.
std::string strip_underscores(std::string_view word, const char* kind) {
    std::string out;
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '_') {
            bool ok = i > 0 && i + 1 < word.size() && std::isdigit(static_cast<unsigned char>(word[i - 1])) &&
                      std::isdigit(static_cast<unsigned char>(word[i + 1]));
            if (!ok) bad_number(word, kind);
            continue;
        }
        out.push_back(word[i]);
    }
    return out;
}

}  // namespace

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        size_t sp = space_len(text, i);
        if (sp) {
            i += sp;
            continue;
        }
        size_t start = i;
        while (i < text.size() && space_len(text, i) == 0) ++i;
        words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

std::string rest_after(std::string_view text, const std::vector<std::string>& words, size_t k) {
    std::string lead;
    for (size_t i = 0; i < k && i < words.size(); ++i) {
        lead += words[i];
        lead += ' ';
    }
    std::string out;
    if (lead.empty()) return std::string(text);
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t found = text.find(lead, pos);
        if (found == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, found - pos));
        pos = found + lead.size();
    }
    return out;
}

int64_t to_int(std::string_view word) {
    std::string w = strip_underscores(word, "a whole number");
    std::string_view d = w;
    bool neg = false;
    if (!d.empty() && (d[0] == '+' || d[0] == '-')) {
        neg = d[0] == '-';
        d.remove_prefix(1);
    }
    if (d.empty()) bad_number(word, "a whole number");
    for (char c : d)
        if (c < '0' || c > '9') bad_number(word, "a whole number");
    uint64_t mag = 0;
    auto [p, ec] = std::from_chars(d.data(), d.data() + d.size(), mag);
    (void)p;
    constexpr uint64_t max_pos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (ec != std::errc() || mag > max_pos + (neg ? 1 : 0)) bad_number(word, "a whole number in range");
    if (neg) return mag == max_pos + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(mag);
    return static_cast<int64_t>(mag);
}

double to_real(std::string_view word) {
    std::string w = strip_underscores(word, "a number");
    std::string_view d = w;
    bool neg = false;
    if (!d.empty() && (d[0] == '+' || d[0] == '-')) {
        neg = d[0] == '-';
        d.remove_prefix(1);
    }
    std::string lower;
    for (char c : d) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    double v;
    if (lower == "inf" || lower == "infinity") {
        v = std::numeric_limits<double>::infinity();
    } else if (lower == "nan") {
        v = std::numeric_limits<double>::quiet_NaN();
    } else {
        // digits [. digits] [e [sign] digits], with at least one digit before the exponent.
        size_t i = 0, mant = 0;
        while (i < d.size() && std::isdigit(static_cast<unsigned char>(d[i]))) ++i, ++mant;
        if (i < d.size() && d[i] == '.') {
            ++i;
            while (i < d.size() && std::isdigit(static_cast<unsigned char>(d[i]))) ++i, ++mant;
        }
        if (mant == 0) bad_number(word, "a number");
        if (i < d.size() && (d[i] == 'e' || d[i] == 'E')) {
            ++i;
            if (i < d.size() && (d[i] == '+' || d[i] == '-')) ++i;
            size_t exp = 0;
            while (i < d.size() && std::isdigit(static_cast<unsigned char>(d[i]))) ++i, ++exp;
            if (exp == 0) bad_number(word, "a number");
        }
        if (i != d.size()) bad_number(word, "a number");
        auto [p, ec] = std::from_chars(d.data(), d.data() + d.size(), v);
        (void)p;
        if (ec == std::errc::result_out_of_range) {
            // Python gives inf for huge values and 0 for tiny ones.
            bool tiny = d.find_first_of("eE") != std::string_view::npos &&
                        d[d.find_first_of("eE") + 1] == '-';
            v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        } else if (ec != std::errc()) {
            bad_number(word, "a number");
        }
    }
    return neg ? -v : v;
}

}  // namespace net
