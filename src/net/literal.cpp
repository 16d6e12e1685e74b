/*
 * Turns the text of one literal into a value::Value by recursive descent, with no separate token
 * list. read_literal drops leading blanks and hands the rest to a Reader, whose read_value looks
 * at the next character and passes control to the method for that kind of value; the container
 * methods call read_value again, one level deeper. All of these methods share one cursor into the
 * text and one count of values, so each must leave the cursor just past what it read. Any error
 * throws LiteralError from wherever it is found, and no partial value comes back.
 */
#include "net/literal.h"

#include "state/text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace net {
namespace {

using value::Value;

// Tells whether v may be a dictionary key. A tuple is only as good as its items, so (1, 2) passes
// and (1, [2]) does not, however deep the list sits.
bool hashable(const Value& v) {
    if (v.is<value::List>() || v.is<value::Dict>()) return false;
    if (const auto* t = v.get_if<value::Tuple>())
        for (const auto& item : t->items)
            if (!hashable(item)) return false;
    return true;
}

// One Reader reads one literal: the cursor and the count start at 0 and are never reset. It keeps
// a view of the text and a reference to the limits, so both must outlive it.
class Reader {
public:
    Reader(std::string_view text, const LiteralLimits& limits) : s_(text), limits_(limits) {}

    Value read_all() {
        // Tested before anything is read, so an oversized text costs no parsing.
        if (s_.size() > limits_.max_text) fail("the literal is too long");
        Value v = read_value(0);
        skip_space();
        if (i_ != s_.size()) fail("unexpected text after the literal");
        return v;
    }

private:
    // Being noreturn, it may end a method that returns a value. The position reported is the
    // cursor at the moment of the call, so some callers move the cursor back first to point at the
    // start of the trouble.
    [[noreturn]] void fail(const std::string& why) {
        throw LiteralError("bad literal at character " + std::to_string(i_) + ": " + why);
    }

    bool at_end() const { return i_ >= s_.size(); }
    // Past the end this gives a NUL, which matches no character the grammar looks for, so callers
    // may look ahead without testing the length.
    char peek(size_t k = 0) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }

    void skip_space() {
        while (!at_end()) {
            char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++i_;
            } else if (c == '\\' && (peek(1) == '\n' || (peek(1) == '\r' && peek(2) == '\n'))) {
                i_ += peek(1) == '\n' ? 2 : 3;  // explicit line joining
            } else {
                break;
            }
        }
    }

    // Counts over the whole literal, containers and dictionary keys included: [1, 2] counts three
    // values and {1: 2} also three.
    void count_item() {
        if (++items_ > limits_.max_items) fail("too many values");
    }

    Value read_value(size_t depth) {
        // Tested before any recursion, so this bounds the call stack. With a max_depth of 64,
        // depths 0 to 63 are read; plain grouping parentheses use up a level too.
        if (depth >= limits_.max_depth) fail("nested too deeply");
        skip_space();
        if (at_end()) fail("a value is missing");
        count_item();
        char c = peek();
        if (c == '{') return read_dict(depth);
        if (c == '[') return read_list(depth);
        if (c == '(') return read_paren(depth);
        if (c == '-' || c == '+') {
            ++i_;
            // Blanks may stand between sign and number, so "- 5" is -5. A second sign is refused,
            // since only a number may follow.
            skip_space();
            Value n = read_number_or_fail();
            if (c == '-') {
                if (auto* iv = n.get_if<int64_t>()) {
                    if (*iv == std::numeric_limits<int64_t>::min()) fail("number out of range");
                    *iv = -*iv;
                } else {
                    // read_number gives either an int64_t or a double, so what is not whole is a
                    // double here.
                    n.as<double>() = -n.as<double>();
                }
            }
            return n;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '.' && std::isdigit(static_cast<unsigned char>(peek(1)))))
            return read_number();
        // A prefixed text such as r'x' begins like a name, so string_start has to decide between
        // the two before the cursor moves.
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '\'' || c == '"') {
            if (string_start()) return read_strings();
            return read_name();
        }
        fail(std::string("unexpected character '") + c + "'");
    }

    Value read_number_or_fail() {
        char c = peek();
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '.' && std::isdigit(static_cast<unsigned char>(peek(1)))))
            return read_number();
        fail("a sign must stand before a number");
    }

    Value read_name() {
        // The whole word is taken before it is compared, so "Truely" is not read as True with text
        // left over.
        size_t start = i_;
        while (!at_end() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_')) ++i_;
        std::string_view name = s_.substr(start, i_ - start);
        if (name == "True") return Value(true);
        if (name == "False") return Value(false);
        if (name == "None") return Value();
        // Back to the start of the word, so that the error gives the position where it begins.
        i_ = start;
        // Appended piece by piece: GCC 12 warns (-Wrestrict, wrongly) on "'" + std::string(...).
        std::string message = "'";
        message.append(name);
        message += "' is not a literal value";
        fail(message);
    }

    // Python number tokens: decimal, 0x/0o/0b whole numbers, reals; single underscores between
    // digits. Whole numbers must fit in 64 bits.
    Value read_number() {
        size_t start = i_;
        // Moves over a run of digits and returns how many there were, not counting underscores:
        // "1_000" gives 4 and moves the cursor by 5. An underscore is passed only between two
        // digits; at "1__0" the run stops after the 1, and check_number_end then refuses the rest.
        auto digits = [&](auto is_digit) {
            size_t n = 0;
            while (!at_end()) {
                if (is_digit(peek())) {
                    ++i_, ++n;
                } else if (peek() == '_' && n > 0 && is_digit(peek(1))) {
                    ++i_;
                } else {
                    break;
                }
            }
            return n;
        };
        auto dec = [](char c) { return c >= '0' && c <= '9'; };
        if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X' || peek(1) == 'o' || peek(1) == 'O' ||
                              peek(1) == 'b' || peek(1) == 'B')) {
            char kind = static_cast<char>(std::tolower(static_cast<unsigned char>(peek(1))));
            i_ += 2;
            // One underscore may follow the prefix, as in 0x_1F.
            if (peek() == '_') ++i_;
            size_t from = i_;
            int base = kind == 'x' ? 16 : kind == 'o' ? 8 : 2;
            size_t n = digits([base](char c) {
                if (base == 16) return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                if (base == 8) return c >= '0' && c <= '7';
                return c == '0' || c == '1';
            });
            if (n == 0) fail("digits are missing");
            check_number_end();
            // The prefix is left out because from_chars takes bare digits: 0x_1F passes "1F" with
            // base 16 and gives 31.
            return whole(s_.substr(from, i_ - from), base);
        }
        size_t int_digits = digits(dec);
        bool real = false;
        // A point makes the number real even with no digits after it, so "5." is 5.0. Digits may
        // also be missing before it, as in ".5".
        if (peek() == '.') {
            real = true;
            ++i_;
            digits(dec);
        }
        if (peek() == 'e' || peek() == 'E') {
            size_t save = i_;
            ++i_;
            if (peek() == '+' || peek() == '-') ++i_;
            if (digits(dec) == 0) {
                // Back to the "e", so that the error points at the exponent and not past it.
                i_ = save;
                fail("an exponent needs digits");
            }
            real = true;
        }
        // Tested before check_number_end, which would refuse the letter too but with a less
        // telling message.
        if (peek() == 'j' || peek() == 'J') fail("complex numbers are not data");
        check_number_end();
        std::string_view tok = s_.substr(start, i_ - start);
        if (!real) {
            std::string clean = without_underscores(tok);
            // "007" is refused, while "0" and "000" pass as 0. Reals do not come here, so "007.5"
            // is read as 7.5.
            if (clean.size() > 1 && clean[0] == '0' && clean.find_first_not_of('0') != std::string::npos)
                fail("leading zeros in a whole number");
            (void)int_digits;
            return whole(clean, 10);
        }
        std::string clean = without_underscores(tok);
        double v = 0;
        auto [p, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), v);
        if (ec == std::errc::result_out_of_range) {
            // from_chars reports too large and too small alike and leaves v as it was, so the sign
            // of the exponent picks the result: 1e999 becomes infinity and 1e-999 becomes 0.
            // Reading clean[e + 1] is within bounds because an exponent without digits has already
            // failed.
            size_t e = clean.find_first_of("eE");
            v = (e != std::string::npos && clean[e + 1] == '-') ? 0.0 : std::numeric_limits<double>::infinity();
        } else if (ec != std::errc() || p != clean.data() + clean.size()) {
            fail("bad number");
        }
        return Value(v);
    }

    // A number must not run into a letter, digit, underscore or point: this is what refuses
    // "12abc", "0b12" and "1.2.3".
    void check_number_end() {
        if (!at_end() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_' || peek() == '.'))
            fail("bad number");
    }

    static std::string without_underscores(std::string_view tok) {
        std::string out;
        for (char c : tok)
            if (c != '_') out.push_back(c);
        return out;
    }

    Value whole(std::string_view digits, int base) {
        std::string clean = without_underscores(digits);
        uint64_t v = 0;
        auto [p, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), v, base);
        // Two range tests are needed: from_chars catches what does not fit in 64 unsigned bits,
        // and the comparison catches the upper half of that range, which would turn negative in
        // the cast.
        if (ec != std::errc() || p != clean.data() + clean.size() ||
            v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            fail("whole number out of range");
        return Value(static_cast<int64_t>(v));
    }

    // A string token starts here: optional prefix letters (r, u, b in Python's combinations),
    // then a quote.
    bool string_start() const {
        // Looks ahead without moving the cursor, because read_name must start at the same place
        // when this gives false.
        size_t k = 0;
        while (k < 2 && std::isalpha(static_cast<unsigned char>(peek(k)))) ++k;
        if (peek(k) != '\'' && peek(k) != '"') return false;
        std::string prefix;
        for (size_t j = 0; j < k; ++j) prefix.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(peek(j)))));
        return prefix.empty() || prefix == "r" || prefix == "u" || prefix == "b" || prefix == "rb" || prefix == "br";
    }

    // One or more adjacent string tokens, joined; texts and bytes cannot mix.
    Value read_strings() {
        std::string joined;
        int kind = -1;  // 0 text, 1 bytes
        while (true) {
            skip_space();
            // The first pass finds a token, since read_value has already checked for one; later
            // passes end the loop at the first thing that is not a string.
            if (at_end() || !string_start()) break;
            bool raw = false, bytes = false;
            while (peek() != '\'' && peek() != '"') {
                char c = static_cast<char>(std::tolower(static_cast<unsigned char>(peek())));
                raw |= c == 'r';
                bytes |= c == 'b';
                ++i_;
            }
            // The kind is -1 until the first token sets it, so only later tokens are compared.
            if (kind >= 0 && kind != (bytes ? 1 : 0)) fail("texts and bytes cannot be joined");
            kind = bytes ? 1 : 0;
            read_one_string(joined, raw, bytes);
        }
        if (kind == 1) return Value(value::Bytes{joined});
        return Value(std::move(joined));
    }

    void read_one_string(std::string& out, bool raw, bool bytes) {
        char q = peek();
        // An empty text '' is not taken for a triple quote, as the third character differs; the
        // loop then meets the closing quote at once.
        bool triple = peek(1) == q && peek(2) == q;
        i_ += triple ? 3 : 1;
        while (true) {
            if (at_end()) fail("unterminated text");
            char c = s_[i_];
            if (c == q) {
                if (!triple) {
                    ++i_;
                    return;
                }
                if (peek(1) == q && peek(2) == q) {
                    i_ += 3;
                    return;
                }
                // Inside a triple-quoted text, one or two quotes in a row are content.
                out.push_back(c);
                ++i_;
                continue;
            }
            if ((c == '\n' || c == '\r') && !triple) fail("line break inside a text");
            if (bytes && static_cast<unsigned char>(c) >= 0x80) fail("bytes can hold only ASCII characters");
            if (c != '\\') {
                out.push_back(c);
                ++i_;
                continue;
            }
            if (i_ + 1 >= s_.size()) fail("unterminated text");
            char e = s_[i_ + 1];
            if (raw) {
                // A raw text keeps the backslash; it still escapes a quote.
                out.push_back('\\');
                out.push_back(e);
                i_ += 2;
                continue;
            }
            // Past the backslash and the character after it, so the hexadecimal and octal branches
            // find their digits at the cursor.
            i_ += 2;
            switch (e) {
                // A backslash before a line break adds nothing. It is consumed here, so even a
                // single-quoted text may continue on the next line this way.
                case '\n': break;
                case '\\': out.push_back('\\'); break;
                case '\'': out.push_back('\''); break;
                case '"': out.push_back('"'); break;
                case 'a': out.push_back('\a'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'v': out.push_back('\v'); break;
                case 'x': put(out, hex_digits(2), bytes); break;
                case 'u':
                    if (bytes) goto unknown;
                    put(out, hex_digits(4), false);
                    break;
                case 'U':
                    if (bytes) goto unknown;
                    put(out, hex_digits(8), false);
                    break;
                default:
                    if (e >= '0' && e <= '7') {
                        uint32_t v = static_cast<uint32_t>(e - '0');
                        // Up to two more octal digits follow the first: \101 goes 1, 8, 65 and
                        // gives "A".
                        for (int k = 0; k < 2 && peek() >= '0' && peek() <= '7'; ++k, ++i_) v = v * 8 + static_cast<uint32_t>(peek() - '0');
                        // Three octal digits reach 511, which a byte cannot hold; in a text that
                        // is an ordinary code point.
                        if (bytes && v > 0xFF) fail("octal escape out of range");
                        put(out, v, bytes);
                        break;
                    }
                unknown:
                    // Python keeps an unknown escape as it stands.
                    out.push_back('\\');
                    // Back onto the character after the backslash, so the next pass treats it like
                    // any other, with the line break and ASCII tests included.
                    --i_;
                    break;
            }
        }
    }

    // Needs exactly n digits. The end of the text fails as well, because peek gives a NUL there.
    // Eight digits just fill the 32 bits.
    uint32_t hex_digits(int n) {
        uint32_t v = 0;
        for (int k = 0; k < n; ++k) {
            char c = peek();
            if (!std::isxdigit(static_cast<unsigned char>(c))) fail("bad escape");
            v = v * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
            ++i_;
        }
        return v;
    }

    // The same escape differs by kind: \xe9 adds the single byte E9 to bytes, but the two UTF-8
    // bytes C3 A9 to a text.
    void put(std::string& out, uint32_t cp, bool bytes) {
        if (bytes) {
            out.push_back(static_cast<char>(cp));
            return;
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail("escape is no character");
        text::append_utf8(out, static_cast<char32_t>(cp));
    }

    // Items up to the closing bracket, with an optional trailing comma.
    template <class F>
    bool read_items(char close, F&& item) {
        // The caller has already passed the opening bracket, and item must read exactly one entry.
        // The result tells whether a comma was seen, which only read_paren needs.
        bool comma_seen = false;
        skip_space();
        if (peek() == close) {
            ++i_;
            return false;
        }
        while (true) {
            item();
            skip_space();
            if (peek() == ',') {
                ++i_;
                comma_seen = true;
                skip_space();
                // The closing bracket is looked for again after a comma; without this, item would
                // be called on it and fail.
                if (peek() == close) {
                    ++i_;
                    return true;
                }
                continue;
            }
            if (peek() == close) {
                ++i_;
                return comma_seen;
            }
            fail(std::string("expected ',' or '") + close + "'");
        }
    }

    Value read_list(size_t depth) {
        ++i_;
        value::List list;
        read_items(']', [&] { list.items.push_back(read_value(depth + 1)); });
        return Value(std::move(list));
    }

    Value read_paren(size_t depth) {
        ++i_;
        value::Tuple tuple;
        bool comma = read_items(')', [&] { tuple.items.push_back(read_value(depth + 1)); });
        // "(x)" is x itself; "()" and "(x,)" are tuples.
        if (tuple.items.size() == 1 && !comma) return std::move(tuple.items[0]);
        return Value(std::move(tuple));
    }

    Value read_dict(size_t depth) {
        ++i_;
        value::Dict dict;
        read_items('}', [&] {
            Value key = read_value(depth + 1);
            skip_space();
            if (peek() != ':') fail("expected ':' (sets are not data here)");
            ++i_;
            Value val = read_value(depth + 1);
            // Tested before set, so an unhashable key never reaches the dictionary.
            if (!hashable(key)) fail("a list or dictionary cannot be a key");
            dict.set(key, std::move(val));
            // Tested after the entry is in, so exactly max_dict_entries entries still pass.
            if (dict.size() > limits_.max_dict_entries) fail("too many dictionary entries");
        });
        return Value(std::move(dict));
    }

    std::string_view s_;
    const LiteralLimits& limits_;
    // Byte offset into s_, not a count of characters.
    size_t i_ = 0;
    size_t items_ = 0;
};

}  // namespace

value::Value read_literal(std::string_view text, const LiteralLimits& limits) {
    // Python reads the literal after leading blanks and tabs.
    size_t start = text.find_first_not_of(" \t");
    // Only blanks and tabs count as empty here; a text of line breaks alone goes on to the Reader
    // and fails there for want of a value. Error positions count from after the dropped blanks.
    if (start == std::string_view::npos) throw LiteralError("bad literal: empty");
    return Reader(text.substr(start), limits).read_all();
}

}  // namespace net
