#include "state/text.h"

#include <algorithm>
#include <array>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace text {

// ---------------------------------------------------------------- numbers as text

std::string number(int64_t n) { return std::to_string(n); }
std::string number(int n) { return std::to_string(n); }

std::string number(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";

    // Shortest round-trip digits come from to_chars; the layout is then arranged the way the
    // game's peers print reals.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view s(buf, size_t(res.ptr - buf));
    std::string out;
    if (s.front() == '-') {
        out += '-';
        s.remove_prefix(1);
    }
    size_t e = s.find('e');
    std::string digits(1, s[0]);
    if (e > 2) digits.append(s.substr(2, e - 2));
    int exp = 0;
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
    const int n = int(digits.size());
    const int decpt = exp + 1;  // value = 0.DIGITS x 10^decpt

    if (decpt <= -4 || decpt > 16) {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += exp < 0 ? '-' : '+';
        int a = exp < 0 ? -exp : exp;
        if (a < 10) out += '0';
        out += std::to_string(a);
    } else if (decpt <= 0) {
        out += "0.";
        out.append(size_t(-decpt), '0');
        out += digits;
    } else if (decpt < n) {
        out.append(digits, 0, size_t(decpt));
        out += '.';
        out.append(digits, size_t(decpt));
    } else {
        out += digits;
        out.append(size_t(decpt - n), '0');
        out += ".0";
    }
    return out;
}

std::string number(const value::Number& n) {
    return n.is_whole() ? number(n.whole()) : number(std::get<double>(n.n));
}

// ---------------------------------------------------------------- repr

namespace {

// Code points that a Python-like repr shows escaped: controls, separators other than the blank,
// format characters, private use and non-characters. (An approximation of the Unicode
// "printable" property that covers what turns up in the game's texts.)
bool printable(char32_t c) {
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x7F) return true;
    if (c <= 0xA0 || c == 0xAD) return false;
    if (c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F)) return false;
    if ((c >= 0x205F && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F)) return false;
    if (c == 0x3000 || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB)) return false;
    if ((c >= 0x0600 && c <= 0x0605) || c == 0x061C || c == 0x06DD || c == 0x070F || c == 0x180E)
        return false;
    if (c >= 0xD800 && c <= 0xF8FF) return false;  // surrogates and private use
    if ((c & 0xFFFE) == 0xFFFE) return false;      // non-characters U+xxFFFE/F
    if (c >= 0xE0000) return false;                // tags, variation selectors sup., private use
    return true;
}

void append_hex(std::string& out, uint32_t v, int width) {
    static const char* hex = "0123456789abcdef";
    for (int i = width - 1; i >= 0; --i) out += hex[(v >> (4 * i)) & 0xF];
}

char pick_quote(std::string_view s) {
    bool single = s.find('\'') != std::string_view::npos;
    bool dbl = s.find('"') != std::string_view::npos;
    return (single && !dbl) ? '"' : '\'';
}

void repr_text(std::string& out, std::string_view s) {
    char q = pick_quote(s);
    out += q;
    size_t i = 0;
    while (i < s.size()) {
        size_t start = i;
        char32_t c = next_code_point(s, i);
        bool invalid = c == 0xFFFD && !(i - start == 3);
        if (invalid) {
            out += "\\x";
            append_hex(out, uint8_t(s[start]), 2);
            continue;
        }
        if (c == char32_t(q) || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (printable(c)) {
            out.append(s.substr(start, i - start));
        } else if (c < 0x100) {
            out += "\\x";
            append_hex(out, c, 2);
        } else if (c < 0x10000) {
            out += "\\u";
            append_hex(out, c, 4);
        } else {
            out += "\\U";
            append_hex(out, c, 8);
        }
    }
    out += q;
}

void repr_bytes(std::string& out, std::string_view s) {
    char q = pick_quote(s);
    out += "b";
    out += q;
    for (unsigned char c : s) {
        if (c == uint8_t(q) || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c >= 0x7F) {
            out += "\\x";
            append_hex(out, c, 2);
        } else {
            out += char(c);
        }
    }
    out += q;
}

void repr_into(std::string& out, const value::Value& v, int depth) {
    if (depth > 200) {  // deeper than any reader builds; keeps a hand-made cycle-free monster safe
        out += "...";
        return;
    }
    if (v.is<value::None>()) {
        out += "None";
    } else if (auto b = v.get_if<bool>()) {
        out += *b ? "True" : "False";
    } else if (auto i = v.get_if<int64_t>()) {
        out += number(*i);
    } else if (auto d = v.get_if<double>()) {
        out += number(*d);
    } else if (auto s = v.get_if<std::string>()) {
        repr_text(out, *s);
    } else if (auto by = v.get_if<value::Bytes>()) {
        repr_bytes(out, by->data);
    } else if (auto l = v.get_if<value::List>()) {
        out += '[';
        for (size_t k = 0; k < l->items.size(); ++k) {
            if (k) out += ", ";
            repr_into(out, l->items[k], depth + 1);
        }
        out += ']';
    } else if (auto t = v.get_if<value::Tuple>()) {
        out += '(';
        for (size_t k = 0; k < t->items.size(); ++k) {
            if (k) out += ", ";
            repr_into(out, t->items[k], depth + 1);
        }
        if (t->items.size() == 1) out += ',';
        out += ')';
    } else if (auto dict = v.get_if<value::Dict>()) {
        out += '{';
        for (size_t k = 0; k < dict->items.size(); ++k) {
            if (k) out += ", ";
            repr_into(out, dict->items[k].first, depth + 1);
            out += ": ";
            repr_into(out, dict->items[k].second, depth + 1);
        }
        out += '}';
    }
}

}  // namespace

std::string repr(const value::Value& v) {
    std::string out;
    repr_into(out, v, 0);
    return out;
}

std::string str(const value::Value& v) {
    if (auto s = v.get_if<std::string>()) return *s;
    return repr(v);
}

// ---------------------------------------------------------------- rounding

// The default floating-point rounding mode (to nearest, ties to even) is never changed in this
// program, so nearbyint rounds half to even.
double round_half_even(double d) { return std::nearbyint(d); }

std::optional<int64_t> round_to_int(double d) {
    if (!std::isfinite(d)) return std::nullopt;
    double r = std::nearbyint(d);
    // 2^63 is exact as a double; every double below it in magnitude converts.
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return std::nullopt;
    return int64_t(r);
}

double round_digits(double d, int ndigits) {
    if (!std::isfinite(d) || d == 0.0) return d;
    if (ndigits > 323) return d;         // finer than any double's last digit
    if (ndigits < -308) return 0.0 * d;  // coarser than any double: a zero of d's sign
    if (ndigits >= 0) {
        // to_chars with a precision rounds by the exact binary value, ties to even.
        char buf[800];
        auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, ndigits);
        double out = 0;
        std::from_chars(buf, res.ptr, out);
        return out;
    }
    // Tens, hundreds, ...: round the exact decimal digits of the whole part, using the fraction
    // only to break a tie.
    const bool neg = d < 0;
    const double a = std::fabs(d);
    const double whole = std::trunc(a);
    const bool has_fraction = a != whole;
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, whole, std::chars_format::fixed, 0);
    std::string digits(buf, res.ptr);
    const size_t k = size_t(-ndigits);
    if (digits.size() < k) digits.insert(0, k - digits.size(), '0');
    std::string kept = digits.substr(0, digits.size() - k);
    std::string dropped = digits.substr(digits.size() - k);
    bool up;
    if (dropped[0] > '5') {
        up = true;
    } else if (dropped[0] < '5') {
        up = false;
    } else {
        bool beyond = has_fraction || dropped.find_first_not_of('0', 1) != std::string::npos;
        int last = kept.empty() ? 0 : kept.back() - '0';
        up = beyond || (last % 2 == 1);
    }
    if (kept.empty()) kept.push_back('0');
    if (up) {
        int pos = int(kept.size()) - 1;
        while (pos >= 0 && kept[size_t(pos)] == '9') kept[size_t(pos--)] = '0';
        if (pos < 0) kept.insert(0, 1, '1');
        else ++kept[size_t(pos)];
    }
    kept.append(k, '0');
    double out = 0;
    auto r2 = std::from_chars(kept.data(), kept.data() + kept.size(), out);
    if (r2.ec == std::errc::result_out_of_range) out = std::numeric_limits<double>::infinity();
    return neg ? -out : out;
}

// ---------------------------------------------------------------- UTF-8

namespace {
// Length of the valid sequence at s[i], or 0 when it is not valid.
size_t sequence_length(std::string_view s, size_t i, char32_t& cp) {
    const auto b = [&](size_t k) { return uint8_t(s[k]); };
    uint8_t c = b(i);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    size_t len;
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        uint8_t t = b(i + k);
        if (k == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) return 0;
        cp = (cp << 6) | (t & 0x3F);
    }
    return len;
}
}  // namespace

char32_t next_code_point(std::string_view s, size_t& i) {
    char32_t cp = 0;
    size_t len = sequence_length(s, i, cp);
    if (len == 0) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        // Plain ASCII, the common case, eight bytes at a time.
        while (i + 8 <= s.size()) {
            uint64_t block;
            std::memcpy(&block, s.data() + i, 8);
            if (block & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= s.size()) break;
        if (uint8_t(s[i]) < 0x80) {  // fast path for the common ASCII run
            ++i;
            continue;
        }
        char32_t cp;
        size_t len = sequence_length(s, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

size_t length(std::string_view s) {
    size_t n = 0, i = 0;
    while (i < s.size()) {
        next_code_point(s, i);
        ++n;
    }
    return n;
}

// ---------------------------------------------------------------- white space and splitting

bool is_space(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {
// Plain ASCII white space (nearly every byte of a packet or a map line is ASCII): 1 for a
// space, 0 for any other ASCII byte, 2 for a byte that starts or continues a longer sequence.
constexpr auto ascii_kind = [] {
    std::array<uint8_t, 256> t{};
    for (int b = 0x80; b < 0x100; ++b) t[b] = 2;
    for (int b = 0x09; b <= 0x0D; ++b) t[b] = 1;
    for (int b = 0x1C; b <= 0x20; ++b) t[b] = 1;
    return t;
}();

// Whether the code point at s[i] is white space; moves i past it either way.
bool space_at(std::string_view s, size_t& i) {
    const uint8_t kind = ascii_kind[static_cast<unsigned char>(s[i])];
    if (kind != 2) {
        ++i;
        return kind == 1;
    }
    const size_t at = i;
    const char32_t c = next_code_point(s, i);
    const bool invalid = c == 0xFFFD && i - at != 3;
    return !invalid && is_space(c);
}
}  // namespace

namespace {
// The first place from i on that holds white space or a byte of a longer sequence. Only texts
// with such longer sequences come here (plain ASCII ones take plain_words), so a byte at a time.
size_t past_plain(std::string_view s, size_t i) {
    while (i < s.size() && ascii_kind[static_cast<unsigned char>(s[i])] == 0) ++i;
    return i;
}

// Calls word(start, end) for each word of s, in order.
template <class Word>
void for_each_word(std::string_view s, Word&& word) {
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        // Past the white space before a word; plain ASCII is told from the table alone.
        while (i < n) {
            const uint8_t kind = ascii_kind[static_cast<unsigned char>(s[i])];
            if (kind == 0) break;
            if (kind == 1) {
                ++i;
                continue;
            }
            const size_t at = i;
            if (!space_at(s, i)) {
                i = at;
                break;
            }
        }
        if (i >= n) break;
        const size_t start = i;
        // To the end of the word.
        size_t end = n;
        while (i < n) {
            i = past_plain(s, i);
            if (i >= n) break;
            const size_t at = i;
            if (ascii_kind[static_cast<unsigned char>(s[i])] == 1) {
                ++i;
                end = at;
                break;
            }
            if (space_at(s, i)) {
                end = at;
                break;
            }
        }
        word(start, end);
    }
}
}  // namespace

namespace {
#if defined(__SSE2__)
// The words of a text of plain ASCII (nearly every command and map line), told from a mask of
// its white space 64 bytes at a time; false, with out unfinished, when a byte is not ASCII.
bool plain_words(std::string_view s, std::vector<word_span>& out) {
    const size_t n = s.size();
    const char* const p = s.data();
    const auto in = [](__m128i b, char lo, char hi) {
        return _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8(static_cast<char>(lo - 1))),
                             _mm_cmplt_epi8(b, _mm_set1_epi8(static_cast<char>(hi + 1))));
    };
    bool in_word = false;
    size_t start = 0;
    for (size_t base = 0; base < n; base += 64) {
        const size_t len = std::min<size_t>(64, n - base);
        uint64_t space = len < 64 ? ~uint64_t(0) << len : 0;
        for (size_t b = 0; b < len; b += 16) {
            const size_t at = base + b;
            __m128i block;
            // The bytes of the block that lie before at, when the block is read back from the
            // text's end (their bits are shifted out).
            unsigned before = 0;
            if (at + 16 <= n) {
                block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            } else if (n >= 16) {
                // The last few bytes, read as the end of the text's last 16.
                before = static_cast<unsigned>(at + 16 - n);
                block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
            } else {
                // A text shorter than a block, padded with blanks (which end a word as the
                // text's end does).
                char tail[16];
                std::memset(tail, ' ', sizeof tail);
                std::memcpy(tail, p + at, n - at);
                block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail));
            }
            if ((static_cast<unsigned>(_mm_movemask_epi8(block)) >> before) != 0) return false;
            const __m128i blanks = _mm_or_si128(in(block, 0x09, 0x0D), in(block, 0x1C, 0x20));
            space |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(blanks)) >> before) << b;
        }
        const uint64_t word = ~space;
        const uint64_t prior = (word << 1) | (in_word ? 1 : 0);
        // Where a word starts (its byte in a word, the one before not) and where one has ended.
        uint64_t starts = word & ~prior, ends = ~word & prior;
        if (in_word && ends != 0) {
            out.push_back({start, base + static_cast<size_t>(__builtin_ctzll(ends)) - start});
            ends &= ends - 1;
            in_word = false;
        }
        // Starts and ends alternate: each start pairs with the next end, when the block has it.
        while (starts != 0) {
            const size_t from = base + static_cast<size_t>(__builtin_ctzll(starts));
            starts &= starts - 1;
            if (ends == 0) {
                start = from;
                in_word = true;
                break;
            }
            out.push_back({from, base + static_cast<size_t>(__builtin_ctzll(ends)) - from});
            ends &= ends - 1;
        }
    }
    if (in_word) out.push_back({start, n - start});
    return true;
}
#endif
}  // namespace

void word_spans(std::string_view s, std::vector<word_span>& out) {
    out.clear();
#if defined(__SSE2__)
    if (plain_words(s, out)) return;
    out.clear();
#endif
    for_each_word(s, [&](size_t start, size_t end) { out.push_back({start, end - start}); });
}

std::vector<std::string> split(std::string_view s) {
    std::vector<word_span> spans;
    word_spans(s, spans);
    std::vector<std::string> words;
    words.reserve(spans.size());
    for (const auto& w : spans) words.emplace_back(s.substr(w.at, w.size));
    return words;
}

std::vector<std::string> split_on(std::string_view s, std::string_view sep) {
    std::vector<std::string> parts;
    if (sep.empty()) {
        parts.emplace_back(s);
        return parts;
    }
    size_t start = 0;
    while (true) {
        size_t at = s.find(sep, start);
        if (at == std::string_view::npos) {
            parts.emplace_back(s.substr(start));
            return parts;
        }
        parts.emplace_back(s.substr(start, at - start));
        start = at + sep.size();
    }
}

std::vector<std::string> split_blanks(std::string_view s) { return split_on(s, " "); }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += sep;
        out += parts[k];
    }
    return out;
}

std::string_view lstrip(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        size_t at = i;
        char32_t c = next_code_point(s, i);
        if ((c == 0xFFFD && i - at != 3) || !is_space(c)) return s.substr(at);
    }
    return s.substr(s.size());
}

std::string_view rstrip(std::string_view s) {
    size_t end = s.size();
    while (end > 0) {
        // Find the start of the last code point: step back over at most 3 continuation bytes.
        size_t start = end - 1;
        while (start > 0 && end - start < 4 && (uint8_t(s[start]) & 0xC0) == 0x80) --start;
        size_t i = start;
        char32_t c = next_code_point(s, i);
        if (i != end) {  // not one valid code point ending here: the last byte stands alone
            return s.substr(0, end);
        }
        if ((c == 0xFFFD && end - start != 3) || !is_space(c)) return s.substr(0, end);
        end = start;
    }
    return s.substr(0, 0);
}

std::string_view strip(std::string_view s) { return rstrip(lstrip(s)); }

// ---------------------------------------------------------------- reading numbers

namespace {
// The white space that int() and float() accept around a number: the Unicode set less the
// separators U+001C..U+001F, which those readers take as part of the text.
bool number_space(char32_t c) { return is_space(c) && !(c >= 0x1C && c <= 0x1F); }

std::string_view strip_number(std::string_view s) {
    // A number as servers send it begins and ends with a plain ASCII character that is not
    // white space, and then there is nothing to strip (an ASCII byte is always a whole code point).
    if (!s.empty() && ascii_kind[static_cast<unsigned char>(s.front())] == 0 &&
        ascii_kind[static_cast<unsigned char>(s.back())] == 0)
        return s;
    size_t i = 0, start = s.size();
    while (i < s.size()) {
        size_t at = i;
        char32_t c = next_code_point(s, i);
        if ((c == 0xFFFD && i - at != 3) || !number_space(c)) {
            start = at;
            break;
        }
    }
    s = s.substr(start);
    // Trailing: walk forward remembering where the last non-space code point ended.
    size_t end = 0;
    i = 0;
    while (i < s.size()) {
        size_t at = i;
        char32_t c = next_code_point(s, i);
        if ((c == 0xFFFD && i - at != 3) || !number_space(c)) end = i;
    }
    return s.substr(0, end);
}
}  // namespace

std::optional<int64_t> parse_int(std::string_view s) {
    s = strip_number(s);
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    uint64_t mag = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t digit = uint64_t(c - '0');
        if (mag > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        mag = mag * 10 + digit;
    }
    if (neg) {
        if (mag > uint64_t(1) << 63) return std::nullopt;
        return mag == (uint64_t(1) << 63) ? std::numeric_limits<int64_t>::min() : -int64_t(mag);
    }
    if (mag > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return int64_t(mag);
}

namespace {
bool equals_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        char c = a[k];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != b[k]) return false;
    }
    return true;
}
}  // namespace

std::optional<double> parse_float(std::string_view s) {
    // Coordinates and the like as servers send them ("201.53", "-5", ".25"): an optional sign,
    // at most 15 digits and one optional point, nothing else. The digits and the power of ten
    // are exact doubles, so one division rounds exactly as reading the text would.
    static constexpr double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    {
        const char* p = s.data();
        const char* const e = p + s.size();
        bool neg = false;
        if (p != e && (*p == '-' || *p == '+')) neg = *p++ == '-';
        uint64_t digits = 0;
        const char* const whole_from = p;
        while (p != e && static_cast<unsigned>(*p - '0') < 10) digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
        size_t count = static_cast<size_t>(p - whole_from), frac = 0;
        if (p != e && *p == '.') {
            const char* const frac_from = ++p;
            while (p != e && static_cast<unsigned>(*p - '0') < 10) digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
            frac = static_cast<size_t>(p - frac_from);
            count += frac;
        }
        // More digits than 15 may wrap the sum; it is then not used.
        if (p == e && count > 0 && count <= 15) {
            const double value = static_cast<double>(digits) / powers[frac];
            return neg ? -value : value;
        }
    }
    s = strip_number(s);
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    const double sign = neg ? -1.0 : 1.0;
    if (equals_nocase(s, "inf") || equals_nocase(s, "infinity"))
        return sign * std::numeric_limits<double>::infinity();
    if (equals_nocase(s, "nan")) return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);

    // digits [ "." digits ] [ ("e" | "E") [sign] digits ], with at least one mantissa digit.
    size_t i = 0;
    size_t int_digits = 0, frac_digits = 0;
    size_t first_nonzero_int = std::string_view::npos;  // position among the integer digits
    size_t leading_frac_zeros = 0;
    bool nonzero = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        if (s[i] != '0' && first_nonzero_int == std::string_view::npos) first_nonzero_int = int_digits;
        if (s[i] != '0') nonzero = true;
        ++int_digits;
        ++i;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (s[i] != '0') nonzero = true;
            if (!nonzero) ++leading_frac_zeros;
            ++frac_digits;
            ++i;
        }
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    long long exp_value = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool eneg = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            eneg = s[i] == '-';
            ++i;
        }
        size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (exp_value < 100000000) exp_value = exp_value * 10 + (s[i] - '0');
            ++i;
        }
        if (i == start) return std::nullopt;
        if (eneg) exp_value = -exp_value;
    }
    if (i != s.size()) return std::nullopt;

    double out = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range || res.ptr != s.data() + s.size()) {
        if (!nonzero) return sign * 0.0;
        // Decimal magnitude: where the first significant digit sits, plus the exponent.
        long long magnitude = first_nonzero_int != std::string_view::npos
                                  ? (long long)(int_digits - first_nonzero_int)
                                  : -(long long)leading_frac_zeros;
        magnitude += exp_value;
        return magnitude > 0 ? sign * std::numeric_limits<double>::infinity() : sign * 0.0;
    }
    if (res.ec != std::errc()) return std::nullopt;
    return sign * out;
}

}  // namespace text
