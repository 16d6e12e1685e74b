/*
 * Translates game texts through a table of key=translation lines, where a key may carry "%s"
 * wildcards or a regular expression. load() fills the table; vertaal_tekst() first looks the text
 * up whole, then tries the keys that could begin it, in table order. Each key tried becomes a
 * quick filter and an instruction program, which a matcher runs over the text decoded to code
 * points; the captured pieces are translated in turn and put into the answer. Compiled patterns
 * are shared between the table's entries and a least-recently-used cache. One work record carries
 * the limits through all the nested calls of a translation.
 */
#include "state/translator.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "state/text.h"
#include "state/v.h"

namespace translator {

// ---------------------------------------------------------------------------------------------
// Text as code points. Bytes that are not valid UTF-8 become code points of their own
// (0xDC80 + byte) and turn back into the same bytes, so no text is ever changed by decoding.

namespace {

// The bytes that end up here are 0x80 and above, so they land on 0xDD00..0xDD7F: byte 0xFF becomes
// 0xDC80 + 0xFF = 0xDD7F. These are surrogates, which utf8_sequence refuses as characters, so a
// decoded character never looks like a raw byte.
constexpr char32_t raw_byte_base = 0xDC80;

// Gives the number of bytes the sequence at i takes, or 0 when it is not valid; cp is set either
// way. The caller must turn the 0 into a step of one byte, or it would never move on. C3 A9 gives
// (0x03 << 6) | 0x29 = 0xE9 and the length 2.
size_t utf8_sequence(const std::string& s, size_t i, char32_t& cp) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The bounds test comes first, so a sequence cut off by the end of the text counts as invalid
    // instead of being read past the end.
    auto cont = [&](size_t k) {
        return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // Starts at 0xC2 because C0 and C1 could only spell characters below 0x80 in two bytes, an
    // overlong form.
    if (c >= 0xC2 && c <= 0xDF && cont(1)) {
        cp = (char32_t(c & 0x1F) << 6) | (s[i + 1] & 0x3F);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
        cp = (char32_t(c & 0x0F) << 12) | (char32_t(s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
        // Refuses overlong forms and surrogates. A refused sequence falls through to the end,
        // where cp is overwritten with the raw byte.
        if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return 3;
    }
    if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        cp = (char32_t(c & 0x07) << 18) | (char32_t(s[i + 1] & 0x3F) << 12) |
             (char32_t(s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
        if (cp >= 0x10000 && cp <= 0x10FFFF) return 4;
    }
    cp = raw_byte_base + c;
    return 0;  // not valid UTF-8: one raw byte
}

}  // namespace

// Positions in the result are character positions, not byte offsets, and the matcher's captures
// are counted in them. Damaged bytes do not stop the decoding; they only clear *valid, for a
// caller that asked.
std::u32string decode(const std::string& s, bool* valid = nullptr) {
    std::u32string out;
    out.reserve(s.size());
    if (valid) *valid = true;
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        size_t len = utf8_sequence(s, i, cp);
        if (len == 0) {
            if (valid) *valid = false;
            len = 1;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

// The inverse of decode: the raw-byte range goes back to single bytes, everything else to UTF-8.
// Appends to out, and leaves it alone when begin equals end.
void encode_into(std::string& out, const char32_t* begin, const char32_t* end) {
    for (const char32_t* p = begin; p != end; ++p) {
        const char32_t cp = *p;
        if (cp >= raw_byte_base && cp < raw_byte_base + 0x100) {
            out.push_back(static_cast<char>(cp - raw_byte_base));
        } else {
            text::append_utf8(out, cp);
        }
    }
}

namespace {

// Works from left to right and does not search inserted text again: "a" to "aa" in "aba" gives
// "aabaa". An empty from is returned early, because it would be found at the same place for ever.
std::string replace_all(const std::string& s, const std::string& from, const std::string& to) {
    if (from.empty()) return s;
    std::string out;
    size_t start = 0;
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, start)) {
        out.append(s, start, at - start);
        out += to;
        start = at + from.size();
    }
    out.append(s, start, std::string::npos);
    return out;
}

// ---------------------------------------------------------------------------------------------
// The pattern engine: a backtracking matcher over a small instruction program that never visits
// the same (instruction, position) twice, so a match costs at most program size x text length
// steps whatever the pattern. Regular-expression syntax as translators write it: literals, ".",
// classes, the usual escapes, groups, alternation and greedy or lazy repeats.

bool is_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E:
        case 0x1F: case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Digits of five scripts: ASCII, Arabic-Indic, extended Arabic-Indic, Devanagari and full-width.
bool is_digit(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 0x660 && c <= 0x669) || (c >= 0x6F0 && c <= 0x6F9) ||
           (c >= 0x966 && c <= 0x96F) || (c >= 0xFF10 && c <= 0xFF19);
}

// Decides \w and the \b boundaries. Beyond ASCII a character is a word character unless one of the
// tests below excludes it, so accented letters pass by default. Raw bytes need their own test, or
// the last line would make letters of them.
bool is_word(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
    if (c >= raw_byte_base && c < raw_byte_base + 0x100) return false;
    if (is_space(c)) return false;
    // Latin-1 signs and punctuation, general punctuation, symbols.
    if (c >= 0xA1 && c <= 0xBF) return c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 ||
                                       c == 0xB9 || c == 0xBA || (c >= 0xBC && c <= 0xBE);
    if (c == 0xD7 || c == 0xF7) return false;
    if (c >= 0x2000 && c <= 0x2BFF) return false;
    if (c >= 0x3000 && c <= 0x303F) return false;
    if (c >= 0xFF00 && c <= 0xFF0F) return false;
    return true;
}

enum class cls_kind : uint8_t { digit, not_digit, word, not_word, space, not_space };

bool in_kind(cls_kind k, char32_t c) {
    switch (k) {
        case cls_kind::digit: return is_digit(c);
        case cls_kind::not_digit: return !is_digit(c);
        case cls_kind::word: return is_word(c);
        case cls_kind::not_word: return !is_word(c);
        case cls_kind::space: return is_space(c);
        case cls_kind::not_space: return !is_space(c);
    }
    return false;
}

// Ranges include both ends. A character belongs when a range or a kind takes it, and negation
// applies to that joint result: [^a\d] refuses both "a" and every digit.
struct char_class {
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
    std::vector<cls_kind> kinds;

    bool contains(char32_t c) const {
        bool in = false;
        for (const auto& [lo, hi] : ranges)
            if (c >= lo && c <= hi) {
                in = true;
                break;
            }
        if (!in)
            for (cls_kind k : kinds)
                if (in_kind(k, c)) {
                    in = true;
                    break;
                }
        return in != negated;
    }
};

enum class op : uint8_t { ch, any, cls, split, jmp, save, assert_, match };
enum class anchor : uint8_t { begin, end, text_begin, text_end, word_boundary, not_word_boundary };

// Targets are absolute indexes into the program. Of a split's two targets, a is tried first and b
// is kept for backtracking, so their order decides between greedy and lazy.
struct inst {
    op code;
    uint32_t a = 0;  // char, class index, target, slot or anchor
    uint32_t b = 0;  // second target of split
};

// Thrown for syntax the engine does not support as well as for malformed patterns. compile()
// catches it and falls back to matching the key as plain text.
struct syntax_error {};

// Nested repeats multiply: ((a{100}){100}){100} asks for a million copies although each count is
// below max_repeat. The limit on the whole program stops that while it is being laid out.
constexpr size_t max_program = 20000;
constexpr uint32_t max_repeat = 1000;

// A parsed expression, compiled straight into instructions. Repeats re-emit their operand, so
// the parser keeps the operand's source range and compiles it again for each copy.
class compiler {
public:
    // prog and classes belong to the caller and are filled in place, so they must outlive the
    // compiler. prog must start empty, since the matcher starts at instruction 0.
    compiler(const std::u32string& src, std::vector<inst>& prog, std::vector<char_class>& classes)
        : src_(src), prog_(prog), classes_(classes) {}

    size_t groups = 0;

    void compile_all() {
        size_t pos = 0;
        alternation(pos, true);
        if (pos != src_.size()) throw syntax_error{};  // an unmatched ")"
        emit({op::match});
    }

private:
    const std::u32string src_;
    std::vector<inst>& prog_;
    std::vector<char_class>& classes_;
    // Group numbers by the source position of their "(", so copies of a repeated group keep the
    // group's number.
    std::vector<std::pair<size_t, size_t>> group_at_;

    size_t emit(inst i) {
        if (prog_.size() >= max_program) throw syntax_error{};
        prog_.push_back(i);
        return prog_.size() - 1;
    }

    // Numbers run in the order in which the groups are first compiled, from 1. In (a){2} both
    // copies find source position 0 and get group 1, so they write the same capture slots and the
    // last copy's text remains.
    size_t group_number(size_t source_pos) {
        for (const auto& [at, n] : group_at_)
            if (at == source_pos) return n;
        group_at_.emplace_back(source_pos, ++groups);
        return groups;
    }

    // Each branch begins with a split that leads to it or to the next branch. "a|b" becomes 0:
    // split 1,3; 1: "a"; 2: jmp 5; 3: jmp 4; 4: "b"; with the code that follows at 5. Stops at the
    // end or on a ")", which it leaves for the caller.
    void alternation(size_t& pos, bool top) {
        std::vector<size_t> jumps;
        for (;;) {
            const size_t split_at = prog_.size();
            emit({op::split});
            const size_t first = prog_.size();
            sequence(pos);
            if (pos < src_.size() && src_[pos] == '|') {
                ++pos;
                jumps.push_back(emit({op::jmp}));
                prog_[split_at].a = static_cast<uint32_t>(first);
                prog_[split_at].b = static_cast<uint32_t>(prog_.size());
                continue;
            }
            // The last branch needs no split: turn it into a jump to the branch itself.
            prog_[split_at] = {op::jmp, static_cast<uint32_t>(first)};
            break;
        }
        // The end of the last branch is known only now, so the jumps out of the earlier branches
        // get their target here.
        for (size_t j : jumps) prog_[j].a = static_cast<uint32_t>(prog_.size());
        if (!top && (pos >= src_.size() || src_[pos] != ')')) throw syntax_error{};
    }

    // An empty sequence emits nothing, so the second branch of "a|" matches the empty text.
    void sequence(size_t& pos) {
        while (pos < src_.size() && src_[pos] != '|' && src_[pos] != ')') repeat(pos);
    }

    // Reads a repeat sign at pos, which must lie inside the source, without moving pos. {3} gives
    // 3 and 3, {,5} gives 0 and 5, {2,} gives 2 and unbounded. A "{" that does not form a count
    // returns false and is then read as a literal. hi has no meaning when unbounded is set.
    bool quantifier(size_t pos, size_t& end, uint32_t& lo, uint32_t& hi, bool& unbounded) const {
        const char32_t c = src_[pos];
        unbounded = false;
        if (c == '*') { lo = 0; unbounded = true; end = pos + 1; return true; }
        if (c == '+') { lo = 1; unbounded = true; end = pos + 1; return true; }
        if (c == '?') { lo = 0; hi = 1; end = pos + 1; return true; }
        if (c != '{') return false;
        size_t p = pos + 1;
        auto number = [&](uint32_t& out) {
            const size_t start = p;
            uint64_t n = 0;
            while (p < src_.size() && src_[p] >= '0' && src_[p] <= '9') {
                n = n * 10 + (src_[p] - '0');
                // Holds the number at a value above max_repeat, so a long row of digits cannot
                // overflow and is still refused by repeat().
                if (n > 100000) n = 100000;
                ++p;
            }
            out = static_cast<uint32_t>(n);
            return p > start;
        };
        const bool has_lo = number(lo);
        if (!has_lo) lo = 0;
        if (p < src_.size() && src_[p] == '}') {
            if (!has_lo) return false;
            hi = lo;
            end = p + 1;
            return true;
        }
        if (p >= src_.size() || src_[p] != ',') return false;
        ++p;
        const bool has_hi = number(hi);
        if (p >= src_.size() || src_[p] != '}') return false;
        end = p + 1;
        unbounded = !has_hi;
        return true;
    }

    void repeat(size_t& pos) {
        const size_t atom_start = pos;
        size_t q_end;
        uint32_t lo = 0, hi = 0;
        bool unbounded;
        if (quantifier(pos, q_end, lo, hi, unbounded)) throw syntax_error{};  // nothing to repeat
        const size_t atom_code = prog_.size();
        // Compiled once to find where the atom ends. Without a quantifier after it this code stays
        // as it is; otherwise it is dropped and laid out again.
        atom(pos);
        if (pos >= src_.size() || !quantifier(pos, q_end, lo, hi, unbounded)) return;
        pos = q_end;
        bool lazy = false;
        if (pos < src_.size() && src_[pos] == '?') {
            lazy = true;
            ++pos;
        }
        size_t dummy;
        uint32_t l2, h2;
        bool u2;
        if (pos < src_.size() && quantifier(pos, dummy, l2, h2, u2)) throw syntax_error{};  // multiple repeat
        if (!unbounded && hi < lo) throw syntax_error{};
        if (lo > max_repeat || (!unbounded && hi > max_repeat)) throw syntax_error{};

        // Re-emit: drop the atom's code and lay out the copies.
        prog_.resize(atom_code);
        // Compiles the atom afresh from its source, because jump targets are absolute and copied
        // instructions would still point into the first copy. It uses its own position, so pos
        // stays behind the quantifier.
        auto copy = [&] {
            size_t p = atom_start;
            atom(p);
        };
        // Fills in a split emitted earlier, once the way out is known. Greedy prefers another
        // round of the body; lazy puts the way out first.
        auto split = [&](size_t at, size_t body, size_t out) {
            prog_[at] = lazy ? inst{op::split, uint32_t(out), uint32_t(body)}
                             : inst{op::split, uint32_t(body), uint32_t(out)};
        };
        if (unbounded) {
            // All required copies but the last: a{3,} lays out two here, and the third becomes the
            // loop body.
            for (uint32_t i = 0; i + 1 < lo; ++i) copy();
            if (lo > 0) {
                // The last required copy loops back on itself.
                const size_t body = prog_.size();
                copy();
                const size_t s = emit({op::split});
                split(s, body, prog_.size());
            } else {
                // With no required copy the test comes before the body, so the repeat can be
                // passed without matching anything.
                const size_t s = emit({op::split});
                copy();
                emit({op::jmp, static_cast<uint32_t>(s)});
                split(s, s + 1, prog_.size());
            }
            return;
        }
        // a{2,4} becomes two plain copies and then twice a split with a copy, six instructions in
        // all. a{0} leaves no code at all.
        for (uint32_t i = 0; i < lo; ++i) copy();
        std::vector<size_t> splits;
        for (uint32_t i = lo; i < hi; ++i) {
            splits.push_back(emit({op::split}));
            copy();
        }
        // Every optional copy's split leads to the common end, so giving up one copy gives up
        // those after it too.
        for (size_t s : splits) split(s, s + 1, prog_.size());
    }

    // Takes exactly the given number of digits. Eight hex digits just fit in 32 bits, so the range
    // test after the loop sees the true value.
    char32_t hex(size_t& pos, int digits) {
        char32_t v = 0;
        for (int i = 0; i < digits; ++i) {
            if (pos >= src_.size()) throw syntax_error{};
            const char32_t c = src_[pos++];
            int d;
            if (c >= '0' && c <= '9') d = int(c - '0');
            else if (c >= 'a' && c <= 'f') d = int(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = int(c - 'A' + 10);
            else throw syntax_error{};
            v = v * 16 + char32_t(d);
        }
        if (v > 0x10FFFF) throw syntax_error{};
        return v;
    }

    // An escape that stands for one character; false when it is a class or an anchor.
    bool escape_char(size_t& pos, char32_t& out, bool in_class) {
        if (pos >= src_.size()) throw syntax_error{};
        const char32_t c = src_[pos];
        switch (c) {
            case 'n': ++pos; out = '\n'; return true;
            case 't': ++pos; out = '\t'; return true;
            case 'r': ++pos; out = '\r'; return true;
            case 'f': ++pos; out = '\f'; return true;
            case 'v': ++pos; out = '\v'; return true;
            case 'a': ++pos; out = '\a'; return true;
            case 'x': ++pos; out = hex(pos, 2); return true;
            case 'u': ++pos; out = hex(pos, 4); return true;
            case 'U': ++pos; out = hex(pos, 8); return true;
            case 'b':
                if (!in_class) return false;
                ++pos;
                out = '\b';
                return true;
            case '0': {
                ++pos;
                char32_t v = 0;
                // At most two octal digits after the 0: \012 is 8 + 2 = 10, a line feed, and \0
                // alone is the character zero.
                for (int i = 0; i < 2 && pos < src_.size() && src_[pos] >= '0' && src_[pos] <= '7'; ++i)
                    v = v * 8 + (src_[pos++] - '0');
                out = v;
                return true;
            }
            default:
                break;
        }
        if (c == 'd' || c == 'D' || c == 'w' || c == 'W' || c == 's' || c == 'S') return false;
        if (!in_class && (c == 'A' || c == 'Z' || c == 'B')) return false;
        // Back-references and unknown letter escapes are not supported.
        if ((c >= '1' && c <= '9') || (c < 0x80 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))))
            throw syntax_error{};
        // Any other sign stands for itself, as in \. or \(. The plain-text fallback in compile()
        // relies on this.
        ++pos;
        out = c;
        return true;
    }

    static bool class_escape(char32_t c, cls_kind& k) {
        switch (c) {
            case 'd': k = cls_kind::digit; return true;
            case 'D': k = cls_kind::not_digit; return true;
            case 'w': k = cls_kind::word; return true;
            case 'W': k = cls_kind::not_word; return true;
            case 's': k = cls_kind::space; return true;
            case 'S': k = cls_kind::not_space; return true;
            default: return false;
        }
    }

    // Called just behind the "[". Adds one class to the list and one instruction that refers to it
    // by index.
    void char_set(size_t& pos) {
        char_class cc;
        if (pos < src_.size() && src_[pos] == '^') {
            cc.negated = true;
            ++pos;
        }
        bool first = true;
        for (;;) {
            if (pos >= src_.size()) throw syntax_error{};
            // A "]" in first place is an ordinary member: []a] takes "]" or "a". The same holds
            // right after "^".
            if (src_[pos] == ']' && !first) {
                ++pos;
                break;
            }
            first = false;
            char32_t lo;
            if (src_[pos] == '\\') {
                ++pos;
                cls_kind k;
                if (pos < src_.size() && class_escape(src_[pos], k)) {
                    ++pos;
                    cc.kinds.push_back(k);
                    continue;
                }
                if (!escape_char(pos, lo, true)) throw syntax_error{};
            } else {
                lo = src_[pos++];
            }
            char32_t hi = lo;
            // A "-" makes a range only when something other than "]" follows; in [a-] it is a
            // literal.
            if (pos + 1 < src_.size() && src_[pos] == '-' && src_[pos + 1] != ']') {
                ++pos;
                if (src_[pos] == '\\') {
                    ++pos;
                    cls_kind k;
                    // A kind such as \d has no single code point to end a range with, so [a-\d] is
                    // an error.
                    if (pos < src_.size() && class_escape(src_[pos], k)) throw syntax_error{};
                    if (!escape_char(pos, hi, true)) throw syntax_error{};
                } else {
                    hi = src_[pos++];
                }
                if (hi < lo) throw syntax_error{};
            }
            cc.ranges.emplace_back(lo, hi);
        }
        if (classes_.size() > 4096) throw syntax_error{};
        classes_.push_back(std::move(cc));
        emit({op::cls, static_cast<uint32_t>(classes_.size() - 1)});
    }

    // pos must be inside the source and not on "|" or ")", which sequence() keeps back. On return
    // it is just past the atom.
    void atom(size_t& pos) {
        const char32_t c = src_[pos];
        if (c == '(') {
            const size_t open = pos;
            ++pos;
            bool capture = true;
            if (pos < src_.size() && src_[pos] == '?') {
                ++pos;
                if (pos < src_.size() && src_[pos] == ':') {
                    capture = false;
                    ++pos;
                } else if (pos + 1 < src_.size() && src_[pos] == 'P' && src_[pos + 1] == '<') {
                    // The name is stepped over and not kept; a named group is reached by its
                    // number like any other.
                    pos += 2;
                    const size_t start = pos;
                    while (pos < src_.size() && src_[pos] != '>') ++pos;
                    if (pos >= src_.size() || pos == start) throw syntax_error{};
                    ++pos;
                } else if (pos < src_.size() && src_[pos] == '#') {
                    while (pos < src_.size() && src_[pos] != ')') ++pos;
                    if (pos >= src_.size()) throw syntax_error{};
                    ++pos;
                    return;
                } else {
                    throw syntax_error{};  // look-arounds, flags and the like
                }
            }
            size_t n = 0;
            if (capture) {
                // Group n saves its start in slot 2n and its end in slot 2n + 1. Slots 0 and 1
                // belong to no group.
                n = group_number(open);
                emit({op::save, static_cast<uint32_t>(2 * n)});
            }
            alternation(pos, false);
            // alternation() has thrown already if there was no ")" here, so the step is certain to
            // land behind one.
            ++pos;  // ")"
            if (capture) emit({op::save, static_cast<uint32_t>(2 * n + 1)});
            return;
        }
        ++pos;
        switch (c) {
            case '.': emit({op::any}); return;
            case '^': emit({op::assert_, uint32_t(anchor::begin)}); return;
            case '$': emit({op::assert_, uint32_t(anchor::end)}); return;
            case '[': char_set(pos); return;
            case '\\': {
                if (pos >= src_.size()) throw syntax_error{};
                cls_kind k;
                if (class_escape(src_[pos], k)) {
                    ++pos;
                    char_class cc;
                    cc.kinds.push_back(k);
                    classes_.push_back(std::move(cc));
                    emit({op::cls, static_cast<uint32_t>(classes_.size() - 1)});
                    return;
                }
                switch (src_[pos]) {
                    case 'A': ++pos; emit({op::assert_, uint32_t(anchor::text_begin)}); return;
                    case 'Z': ++pos; emit({op::assert_, uint32_t(anchor::text_end)}); return;
                    case 'b': ++pos; emit({op::assert_, uint32_t(anchor::word_boundary)}); return;
                    case 'B': ++pos; emit({op::assert_, uint32_t(anchor::not_word_boundary)}); return;
                    default: break;
                }
                char32_t ch;
                if (!escape_char(pos, ch, false)) throw syntax_error{};
                emit({op::ch, static_cast<uint32_t>(ch)});
                return;
            }
            default:
                emit({op::ch, static_cast<uint32_t>(c)});
                return;
        }
    }
};

// Steps a single match may take per (instruction x position) state is one, so this caps the
// size of the visited set instead: texts beyond it are not matched.
constexpr size_t max_states = size_t(1) << 26;

// A ready pattern: the program, its classes and the quick filter. Matching changes none of these,
// since the working state is local to the call or to the thread.
class compiled : public pattern {
public:
    std::vector<inst> prog;
    std::vector<char_class> classes;
    size_t ngroups = 0;
    bool regex_ok = true;
    // For keys whose only pattern syntax is "%s" and ".": the text must begin with prefix and
    // end with suffix ("." matching any character but a line feed) and be at least min_length
    // long. Checked before the matcher runs, which spares most keys any matching at all.
    bool has_filter = false;
    std::u32string prefix, suffix;
    std::vector<std::u32string> middle;  // the pieces between, in order
    size_t min_length = 0;

    static bool same(const char32_t* text, const std::u32string& literal) {
        for (size_t i = 0; i < literal.size(); ++i)
            if (literal[i] == U'.' ? text[i] == U'\n' : text[i] != literal[i]) return false;
        return true;
    }
    // True means the text cannot match; false only means that the program has to decide. The
    // length test must come first: it guarantees that prefix and suffix both fit before they are
    // compared.
    bool rejects(const std::u32string& text) const {
        if (!has_filter) return false;
        if (text.size() < min_length) return true;
        if (!same(text.data(), prefix) || !same(text.data() + text.size() - suffix.size(), suffix))
            return true;
        // Each middle piece at its earliest place, a wildcard's character before each.
        size_t at = prefix.size();
        const size_t limit = text.size() - suffix.size();
        for (const auto& piece : middle) {
            // Starts one past the previous piece, and the + 1 in the limit keeps one character for
            // the wildcard before the suffix. The earliest fitting place leaves the most room for
            // the later pieces, so no other place needs trying.
            size_t found = at + 1;
            while (found + piece.size() + 1 <= limit && !same(text.data() + found, piece)) ++found;
            if (found + piece.size() + 1 > limit) return true;
            at = found + piece.size();
        }
        return false;
    }

    size_t groups() const override { return ngroups; }
    bool valid_regex() const override { return regex_ok; }

    std::optional<std::vector<std::string>> match(const std::string& text) const override {
        size_t budget = max_states;
        return match_cp(decode(text), budget);
    }

    // Matches the whole text and returns one piece for each group, in group order. None means no
    // match or not enough budget; the caller can tell only by a budget of 0. The budget goes down
    // with every call, so several matches can share one.
    std::optional<std::vector<std::string>> match_cp(const std::u32string& text,
                                                      size_t& budget) const {
        if (rejects(text)) return std::nullopt;
        const size_t n = text.size();
        const size_t states = prog.size() * (n + 1);
        // With 10 instructions and 99 characters there are 10 x 100 = 1000 states, which take 16
        // words of the visited set. At the limit of 2^26 states the set is 8 MiB.
        if (states > max_states || budget == 0) return std::nullopt;
        // Clearing the visited set is work too: it counts against the budget.
        const size_t words = (states + 63) / 64;
        if (words >= budget) {
            budget = 0;
            return std::nullopt;
        }
        budget -= words;
        // Kept between calls so that its memory is used again; assign() clears the old marks. A
        // translation's nested matches may share it because each match ends before the next
        // begins.
        thread_local std::vector<uint64_t> visited;
        visited.assign(words, 0);
        std::vector<int64_t> caps(2 * (ngroups + 1), -1);

        struct job {
            uint32_t pc;
            // A capture value v is stored as -(v + 2), so that even the unset -1 stays negative:
            // -1 is kept as -1, 0 as -2 and 5 as -7. Reading it back gives the same v.
            int64_t sp;  // >= 0: a thread; < 0: restore capture slot pc to -(sp + 2)
        };
        thread_local std::vector<job> stack;
        stack.clear();
        stack.push_back({0, 0});

        auto is_boundary = [&](size_t sp) {
            const bool before = sp > 0 && is_word(text[sp - 1]);
            const bool after = sp < n && is_word(text[sp]);
            return before != after;
        };

        while (!stack.empty()) {
            job j = stack.back();
            stack.pop_back();
            if (j.sp < 0) {
                caps[j.pc] = -(j.sp + 2);
                continue;
            }
            uint32_t pc = j.pc;
            size_t sp = static_cast<size_t>(j.sp);
            for (;;) {
                const size_t state = size_t(pc) * (n + 1) + sp;
                // An earlier visit to this state either failed or still has its alternatives on
                // the stack, and without back-references the captures cannot change what follows.
                // This also ends loops whose body matches nothing, as in (a*)*.
                if (visited[state / 64] & (uint64_t(1) << (state % 64))) break;
                visited[state / 64] |= uint64_t(1) << (state % 64);
                if (budget == 0) return std::nullopt;
                --budget;
                const inst& in = prog[pc];
                bool ok = true;
                switch (in.code) {
                    case op::ch:
                        ok = sp < n && text[sp] == in.a;
                        ++pc;
                        ++sp;
                        break;
                    case op::any:
                        ok = sp < n && text[sp] != U'\n';
                        ++pc;
                        ++sp;
                        break;
                    case op::cls:
                        ok = sp < n && classes[in.a].contains(text[sp]);
                        ++pc;
                        ++sp;
                        break;
                    case op::split:
                        // The stack is last in, first out, so everything that follows from a is
                        // tried before b.
                        stack.push_back({in.b, static_cast<int64_t>(sp)});
                        pc = in.a;
                        break;
                    case op::jmp:
                        pc = in.a;
                        break;
                    case op::save:
                        // The restore job lies above the alternatives pushed earlier, so the old
                        // value is back before any of them runs.
                        stack.push_back({in.a, -(caps[in.a] + 2)});
                        caps[in.a] = static_cast<int64_t>(sp);
                        ++pc;
                        break;
                    case op::assert_:
                        switch (anchor(in.a)) {
                            case anchor::begin:
                            case anchor::text_begin: ok = sp == 0; break;
                            case anchor::end: ok = sp == n || (sp + 1 == n && text[sp] == U'\n'); break;
                            case anchor::text_end: ok = sp == n; break;
                            case anchor::word_boundary: ok = is_boundary(sp); break;
                            case anchor::not_word_boundary: ok = !is_boundary(sp); break;
                        }
                        ++pc;
                        break;
                    case op::match:
                        // Only a match that reaches the end counts; otherwise the search goes back
                        // to the remaining alternatives. So "ab" does not match "abc", and "a$"
                        // does not match "a" with a line feed after it.
                        if (sp == n) {
                            std::vector<std::string> pieces;
                            for (size_t g = 1; g <= ngroups; ++g) {
                                std::string piece;
                                const int64_t a = caps[2 * g], b = caps[2 * g + 1];
                                // A group that took no part still has -1 in its slots and yields
                                // an empty piece, so piece i always belongs to group i + 1.
                                if (a >= 0 && b >= a)
                                    encode_into(piece, text.data() + a, text.data() + b);
                                pieces.push_back(std::move(piece));
                            }
                            return pieces;
                        }
                        ok = false;
                        break;
                }
                if (!ok) break;
            }
        }
        return std::nullopt;
    }
};

// Lets syntax_error through to the caller; the half-filled pattern is then dropped.
std::shared_ptr<compiled> build(const std::string& source) {
    auto c = std::make_shared<compiled>();
    compiler comp(decode(source), c->prog, c->classes);
    comp.compile_all();
    c->ngroups = comp.groups;
    return c;
}

}  // namespace

// A wildcard becomes (.+): greedy, at least one character, and no line feeds. The rest of the key
// is read as a regular expression, so its own groups catch pieces too.
std::shared_ptr<const pattern> compile(const std::string& key) {
    try {
        auto c = build(replace_all(key, "%s", "(.+)"));
        const std::string bare = replace_all(key, "%s", "");
        // The filter compares literally, so it is made only when nothing but the wildcards and "."
        // can have a special meaning.
        if (bare.find_first_of("^$*+?{}[]\\|()") == std::string::npos) {
            // Literal pieces between the wildcards (only "." is special in them).
            std::vector<std::u32string> pieces;
            size_t start = 0;
            for (size_t at = key.find("%s"); at != std::string::npos; at = key.find("%s", start)) {
                pieces.push_back(decode(key.substr(start, at - start)));
                start = at + 2;
            }
            pieces.push_back(decode(key.substr(start)));
            c->has_filter = true;
            c->prefix = pieces.front();
            c->suffix = pieces.size() > 1 ? pieces.back() : std::u32string();
            if (pieces.size() > 2) c->middle.assign(pieces.begin() + 1, pieces.end() - 1);
            // One character for each wildcard plus the literal pieces: "You have %s gold" needs 9
            // + 5 + 1 = 15.
            c->min_length = pieces.size() - 1;
            for (const auto& p : pieces) c->min_length += p.size();
        }
        return c;
    } catch (const syntax_error&) {
    }
    // Not a valid pattern (an unmatched parenthesis in a game text, say): match the key as plain
    // text, its wildcards still catching pieces.
    std::string plain;
    for (size_t i = 0; i < key.size(); ++i) {
        if (key.compare(i, 2, "%s") == 0) {
            plain += "(.+)";
            ++i;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(key[i]);
        if (c < 0x80 && !std::isalnum(c)) plain += '\\';
        plain += key[i];
    }
    std::shared_ptr<compiled> c;
    try {
        c = build(plain);
    } catch (const syntax_error&) {
        // Too large even as plain text: a pattern that matches nothing.
        c = std::make_shared<compiled>();
        // No decoded text holds this value, so the first instruction fails at every position.
        c->prog = {{op::ch, 0xFFFFFFFF}, {op::match}};
    }
    c->regex_ok = false;
    return c;
}

// ---------------------------------------------------------------------------------------------

const std::string* table::find(const std::string& key) const {
    // The pointer leads into the table's own entry; clear() ends its life.
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
}

// A key set again takes the new translation but keeps its first place in the order, its info and
// any compiled pattern.
void table::set(const std::string& key, std::string translation) {
    auto it = index_.find(key);
    if (it != index_.end()) {
        entries_[it->second].second = std::move(translation);
        return;
    }
    index_.emplace(key, entries_.size());
    entries_.emplace_back(key, std::move(translation));
    key_info info;
    const std::u32string bare = decode(replace_all(replace_all(key, "%s", ""), "%o", ""));
    info.length = bare.size();
    // Four bytes are enough for any UTF-8 character. A later character may be cut in two by this,
    // but only the first is used.
    const std::u32string whole = decode(key.substr(0, 4));
    info.first = whole.empty() ? 0 : whole[0];
    info.wildcard_start = key.compare(0, 2, "%s") == 0 || key.compare(0, 2, "%o") == 0;
    // entries_ and infos_ grow together, so one index serves both. Indexes are added in rising
    // order, which the merge in v::translate depends on. An empty key goes into neither list and
    // is found by exact lookup only.
    if (info.wildcard_start) wildcard_keys_.push_back(infos_.size());
    else if (!key.empty()) by_first_[info.first].push_back(infos_.size());
    infos_.push_back(info);
}

const std::vector<size_t>& table::keys_beginning_with(char32_t first) const {
    static const std::vector<size_t> none;
    auto it = by_first_.find(first);
    return it == by_first_.end() ? none : it->second;
}

// All five containers must go together, since the lists and the index hold positions in the
// others.
void table::clear() {
    entries_.clear();
    infos_.clear();
    by_first_.clear();
    wildcard_keys_.clear();
    index_.clear();
}

translator::translator(std::string name_, std::string langfile_, bool load_automatically)
    : name(std::move(name_)), langfile(std::move(langfile_)) {
    if (load_automatically) load();
}

// False means that no file name was given or the file was not found. A file that is there but too
// large, unreadable or not UTF-8 gives true and adds nothing to the table.
bool translator::load() {
    namespace fs = std::filesystem;
    if (name.empty() || langfile.empty()) return false;
    std::error_code ec;
    if (!fs::exists(langfile, ec)) return false;
    // Language files are a few hundred kilobytes; a huge one is not a language file.
    constexpr uintmax_t max_size = 32u << 20;
    const uintmax_t size = fs::file_size(langfile, ec);
    if (ec || size > max_size) return true;
    std::ifstream in(langfile, std::ios::binary);
    if (!in) return true;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool valid;
    decode(data, &valid);
    if (!valid) return true;  // not UTF-8 text: nothing is translated

    std::string line;
    auto take = [&](const std::string& l) {
        // A line counts only with exactly one "="; blank lines and "a=b=c" are passed over. Blanks
        // around the sign stay part of the key and the translation.
        const size_t eq = l.find('=');
        if (eq == std::string::npos || l.find('=', eq + 1) != std::string::npos) return;
        lang_data.set(l.substr(0, eq), l.substr(eq + 1));
    };
    for (size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (c == '\r' || c == '\n') {
            // CR LF is taken as one line end, while a CR or LF alone ends a line as well.
            if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
            take(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    // The last line may have no line end of its own.
    take(line);
    return true;
}

std::string translator::translate(const std::string& text) const {
    const std::string* found = lang_data.find(text);
    return found ? *found : text;
}

// The old table is dropped first, so if the file cannot be read this time the table stays empty
// and texts come back untranslated.
void translator::reload() {
    lang_data.clear();
    load();
}

// Even a hit changes the cache, since the entry moves to the front; the back is thus the key
// unused for longest.
std::shared_ptr<const pattern> pattern_cache::get(const std::string& key) {
    auto it = map_.find(key);
    if (it != map_.end()) {
        // splice moves the node without copying it, so the iterators kept in map_ stay valid.
        items_.splice(items_.begin(), items_, it->second);
        return it->second->second;
    }
    auto compiled_key = compile(key);
    items_.emplace_front(key, compiled_key);
    map_[key] = items_.begin();
    if (items_.size() > capacity_) {
        // The map entry must go first, while the key it is looked up by still exists in the list.
        // Whoever holds the dropped pattern keeps it alive.
        map_.erase(items_.back().first);
        items_.pop_back();
    }
    return compiled_key;
}

void pattern_cache::clear() {
    items_.clear();
    map_.clear();
}

// Internal entry for the translation: matches decoded text within a shared budget.
std::optional<std::vector<std::string>> match_decoded(const pattern& p, const std::u32string& text,
                                                      size_t& budget) {
    // The cast is unchecked: p must come from compile(), which makes only this class.
    return static_cast<const compiled&>(p).match_cp(text, budget);
}

}  // namespace translator

namespace v {

translator::pattern_cache& pattern_cache() {
    static translator::pattern_cache cache(1024);
    return cache;
}

std::shared_ptr<const translator::pattern> compile_wildcard_pattern(const std::string& pattern) {
    return pattern_cache().get(pattern);
}

std::optional<std::vector<std::string>> match_with_wildcard(const std::string& pattern,
                                                            const std::string& string) {
    return compile_wildcard_pattern(pattern)->match(string);
}

namespace {

// Bounds on one translation, pieces included: a key that catches the whole text ("%s" alone)
// would otherwise translate its piece for ever, and many-piece keys multiply the work.
constexpr int max_depth = 8;
// Reaching the limit on calls or steps leaves the piece at hand untranslated, and the answer
// around it still stands. Passing max_output gives up the whole translation.
constexpr size_t max_calls = 512;
constexpr size_t max_steps = 20'000'000;
// A translation that puts a piece's answer into several markers grows as markers^depth; past
// this size the text is spoken untranslated rather than built.
constexpr size_t max_output = 64 * 1024;

// Made once for each outermost call and passed by reference, so sibling pieces draw on the same
// calls and steps as nested ones.
struct translation_work {
    size_t calls = 0;
    size_t steps = max_steps;
    bool over_budget = false;
};

// answer with every marker replaced by with; none (and the work marked over budget) when the
// result would pass the output budget. Measured before anything is built.
std::optional<std::string> replace_within_budget(const std::string& answer, const std::string& marker,
                                                 const std::string& with, translation_work& work) {
    size_t count = 0;
    for (size_t at = answer.find(marker); at != std::string::npos; at = answer.find(marker, at + marker.size()))
        ++count;
    // For "%1 and %1" with a text of 100 bytes this is 9 - 4 + 200 = 205. Taking the markers off
    // first cannot go below zero, because they were counted without overlap.
    if (count > 0 && answer.size() - count * marker.size() + count * with.size() > max_output) {
        work.over_budget = true;
        return std::nullopt;
    }
    return translator::replace_all(answer, marker, with);
}

std::string translate(const std::string& tekst, const std::string& doeltaal, int depth,
                      translation_work& work) {
    if (language == "English") return tekst;
    // The exact lookup comes before the limits, so a piece that is a key itself is translated even
    // at the greatest depth.
    if (const std::string* exact = t.lang_data.find(tekst)) return *exact;
    // With the key "%s" translated as "<%1>" the text catches itself each time; depths 0 to 7 add
    // a bracket pair each and depth 8 returns the bare text.
    if (depth >= max_depth || work.calls >= max_calls || work.steps == 0) return tekst;
    ++work.calls;
    const std::u32string text = translator::decode(tekst);
    if (text.empty() && t.lang_data.wildcard_keys().empty()) return tekst;
    // Only keys that begin with the text's first character or with a wildcard can pass the
    // first-letter rule: walk those two lists together, in table order.
    const auto& lettered = text.empty() ? t.lang_data.keys_beginning_with(0xFFFFFFFF)
                                        : t.lang_data.keys_beginning_with(text[0]);
    const auto& wild = t.lang_data.wildcard_keys();
    size_t li = 0, wi = 0;
    while (li < lettered.size() || wi < wild.size()) {
        size_t k;
        // Both lists are in rising order and no key is in both, so taking the smaller index visits
        // the keys in table order. The first key that matches gives the answer.
        if (wi >= wild.size() || (li < lettered.size() && lettered[li] < wild[wi])) k = lettered[li++];
        else k = wild[wi++];
        const auto& [key, translation] = t.lang_data.at(k);
        const auto& info = t.lang_data.info(k);
        // Passes over a key by its length before it costs a compilation: "Hello %s" counts 6
        // without the wildcard, so the text "Hello" with 5 is not tried.
        if (info.length > text.size()) continue;
        // Kept in the table's entry, so later texts skip the cache and the pattern outlives its
        // removal there.
        if (!info.compiled) info.compiled = compile_wildcard_pattern(key);
        if (info.compiled->groups() == 0) continue;  // catches no piece: exact lookup only
        auto pieces = translator::match_decoded(*info.compiled, text, work.steps);
        // Also taken when the steps have run out; the remaining keys then fail at once and the
        // text is returned as it is.
        if (!pieces || pieces->empty()) continue;
        std::string answer = translation;
        for (size_t i = 0; i < pieces->size(); ++i) {
            const std::string number = std::to_string(i + 1);
            const std::string& piece = (*pieces)[i];
            // A piece whose "%" marker is absent is not translated: the answer could not change.
            const std::string marker = "%" + number;
            std::optional<std::string> replaced = answer;
            if (answer.find(marker) != std::string::npos) {
                const std::string sub = translate(piece, doeltaal, depth + 1, work);
                // The nested call has come back untranslated because of the size limit. Going on
                // would build an answer around it that the outermost call discards anyway.
                if (work.over_budget) return tekst;
                replaced = replace_within_budget(answer, marker, sub, work);
            }
            // "#1" takes the first piece as it was caught, untranslated, which suits names. It is
            // looked at only when replacing "%1" changed nothing.
            if (replaced && *replaced == answer) replaced = replace_within_budget(answer, "#" + number, piece, work);
            if (!replaced) return tekst;
            answer = std::move(*replaced);
        }
        return answer;
    }
    return tekst;
}

}  // namespace

// The size limit is judged over the whole translation: if any nested piece passed it, the original
// text is returned rather than a half-translated one.
std::string vertaal_tekst(const std::string& tekst, const std::string& doeltaal) {
    translation_work work;
    std::string answer = translate(tekst, doeltaal, 0, work);
    return work.over_budget ? tekst : answer;
}

}  // namespace v
