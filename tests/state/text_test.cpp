/*
 * Checks how numbers and values turn into text and back, and how UTF-8 text is measured, split,
 * stripped and rounded, with Python's rules as the yardstick. Tables of input and expected output
 * hold the edge cases, while seeded random inputs set the splitter and the real-number reader
 * against slower reference versions built in the test. The two tests at the end send the same
 * inputs through text:: functions and through a python3 process and compare the printed lines, so
 * they need python3 on the path and a writable temporary directory. The seeds are fixed, so a
 * failing input comes up again on the next run.
 */
#include "state/text.h"

#include <gtest/gtest.h>

#include <charconv>

#include "support/temp_dir.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include "support/command.h"

using value::Dict;
using value::List;
using value::Tuple;
using value::Value;

namespace {

// The text is also streamed on failure, which tells apart rows such as 0.0 and -0.0.
struct RealCase {
    double d;
    const char* text;
};

// Decimal exponents from -4 to 15 print in fixed form and the rest with an exponent of at least
// two digits: 0.0001 stays as it is but 1e-05 does not, and 9999999999999998.0 is fixed while 1e16
// becomes 1e+16. A whole real keeps its ".0", which sets it apart from an integer.
TEST(TextNumber, RealsPrintShortestRoundTripWithPointOrExponent) {
    const double inf = std::numeric_limits<double>::infinity();
    // Shortest means just enough digits to read back as the same double: 0.1 needs one, but 0.1 +
    // 0.2 is a different double from 0.3 and needs seventeen.
    const RealCase cases[] = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-1.5, "-1.5"},
        {6.123233995736766e-17, "6.123233995736766e-17"},
        {1.8369701987210297e-16, "1.8369701987210297e-16"},
        {1e-05, "1e-05"},
        {1.5e-05, "1.5e-05"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {1e16, "1e+16"},
        {1.2345e16, "1.2345e+16"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e15, "1000000000000000.0"},
        {123456789.125, "123456789.125"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e100, "1e+100"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
        {2.5, "2.5"},
        {100.0, "100.0"},
        {inf, "inf"},
        {-inf, "-inf"},
        {std::nan(""), "nan"},
    };
    // Comparing text rather than doubles lets the nan row pass and keeps -0.0 distinct from 0.0.
    for (const auto& c : cases) EXPECT_EQ(text::number(c.d), c.text) << c.text;
}

TEST(TextNumber, WholeNumbersPrintBare) {
    EXPECT_EQ(text::number(0), "0");
    EXPECT_EQ(text::number(-15), "-15");
    EXPECT_EQ(text::number(int64_t{9223372036854775807}), "9223372036854775807");
    // The lowest int64_t has no positive counterpart, so printing it by negating first would
    // overflow. It comes from numeric_limits because C++ reads -9223372036854775808 as a minus
    // applied to a literal that is too large.
    EXPECT_EQ(text::number(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
}

// A Number keeps the kind it was built from: 3 and 3.0 are equal in value but must print
// differently.
TEST(TextNumber, NumberPrintsAsItsKind) {
    EXPECT_EQ(text::number(value::Number(3)), "3");
    EXPECT_EQ(text::number(value::Number(3.0)), "3.0");
    EXPECT_EQ(text::number(value::Number(6.123233995736766e-17)), "6.123233995736766e-17");
    EXPECT_EQ(text::number(value::Number(int64_t{-7})), "-7");
}

// Single quotes are the default. Double quotes are used when the text holds a single quote and no
// double one; when it holds both, single quotes stay and the inner single quote is escaped.
TEST(TextRepr, PlainValuesPrintLikePythonLiterals) {
    Dict d;
    // The keys are set in the order the last row expects them printed. That row also shows that
    // nested texts are quoted and that a one-item tuple keeps its trailing comma.
    d.set("a", 1);
    d.set("b", List{{Value(1.0), Value("x"), Value()}});
    d.set("c", Tuple{{Value(true)}});
    // Printable characters beyond ASCII stay as they are, but U+00A0 and U+2028 are escaped, with
    // two hex digits when the code point fits and four otherwise. Bytes have no characters to
    // show, so 0xff prints as \xff.
    const std::pair<Value, const char*> cases[] = {
        {Value(), "None"},
        {Value(true), "True"},
        {Value(false), "False"},
        {Value(-3), "-3"},
        {Value(0.5), "0.5"},
        {Value(2.0), "2.0"},
        {Value("it's"), "\"it's\""},
        {Value("say \"hi\""), "'say \"hi\"'"},
        {Value("both ' and \""), "'both \\' and \"'"},
        {Value("tab\there\nline\\"), "'tab\\there\\nline\\\\'"},
        {Value("bell\x07"), "'bell\\x07'"},
        {Value("caf\xc3\xa9"), "'caf\xc3\xa9'"},
        {Value("nb\xc2\xa0sp"), "'nb\\xa0sp'"},
        {Value("ls\xe2\x80\xa8"), "'ls\\u2028'"},
        {Value(value::Bytes{std::string("a\0\xff'", 4)}), "b\"a\\x00\\xff'\""},
        {Value(Tuple{}), "()"},
        {Value(Tuple{{Value(1), Value(2)}}), "(1, 2)"},
        {Value(List{}), "[]"},
        {Value(Dict{}), "{}"},
        {Value(d), "{'a': 1, 'b': [1.0, 'x', None], 'c': (True,)}"},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(text::repr(v), want);
    // The explicit length keeps the zero byte; built from the pointer alone, the string would end
    // after the a.
    EXPECT_EQ(text::repr(Value(value::Bytes{std::string("a\0b", 3)})), "b'a\\x00b'");
}

// Only a text at the top level prints bare. Inside a list it takes its repr form, or the items
// could not be told from the list's own punctuation.
TEST(TextRepr, StrLeavesTextsBare) {
    EXPECT_EQ(text::str(Value("hello world")), "hello world");
    EXPECT_EQ(text::str(Value(1.0)), "1.0");
    EXPECT_EQ(text::str(Value(List{{Value("a")}})), "['a']");
}

// A tie goes to the even neighbour, so 2.5 gives 2 while 3.5 gives 4. Anything off the tie goes to
// the nearer side: 2.5001 gives 3.
TEST(TextRound, HalfToEven) {
    const std::pair<double, double> cases[] = {
        {0.5, 0.0},   {1.5, 2.0},   {2.5, 2.0},  {3.5, 4.0},   {-0.5, -0.0}, {-1.5, -2.0},
        {-2.5, -2.0}, {2.4999, 2.0}, {2.5001, 3.0}, {7.0, 7.0}, {-7.6, -8.0},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(text::round_half_even(in), want) << in;
        // 0.0 and -0.0 compare equal, so the sign needs its own check: -0.5 must round to -0.0.
        EXPECT_EQ(std::signbit(text::round_half_even(in)), std::signbit(want)) << in;
        EXPECT_EQ(text::round_to_int(in), int64_t(want)) << in;
    }
    // A real with no int64_t counterpart gives nullopt. Converting it directly would be undefined
    // behaviour in C++, and 1e19 lies beyond the upper limit of about 9.22e18.
    EXPECT_EQ(text::round_to_int(std::nan("")), std::nullopt);
    EXPECT_EQ(text::round_to_int(std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_EQ(text::round_to_int(1e19), std::nullopt);
    // The lower bound is inclusive: -2^63 is an exact double and also the smallest int64_t.
    EXPECT_EQ(text::round_to_int(-9223372036854775808.0), std::numeric_limits<int64_t>::min());
}

// A negative n rounds to the left of the point. With n = -2, 1250 lies midway between 1200 and
// 1300 and goes to 1200, whose hundreds digit is even; 1250.5 is past the middle and gives 1300.
TEST(TextRound, DigitsRoundByExactDecimalValueTiesToEven) {
    struct Case {
        double d;
        int n;
        double want;
    };
    // The rows with n = 400 and n = -400 rule out plain scaling by a power of ten, since 10^400 is
    // not a finite double. With so many decimals 1e300 has nothing to round off, and at the other
    // end 1.5 vanishes to zero.
    const Case cases[] = {
        {2.675, 2, 2.67},   // 2.675 is 2.67499999... in binary
        {0.125, 2, 0.12},   // exact tie: to even
        {0.375, 2, 0.38},   // exact tie: to even
        {1.23456, 3, 1.235}, {-1.23456, 1, -1.2}, {2.5, 0, 2.0},   {3.5, 0, 4.0},
        {1250.0, -2, 1200.0}, {1350.0, -2, 1400.0}, {1250.5, -2, 1300.0}, {50.0, -2, 0.0},
        {60.0, -2, 100.0},  {-1250.0, -2, -1200.0}, {999.0, -1, 1000.0}, {1e300, 400, 1e300},
        {1.5, -400, 0.0},   {123.456, 10, 123.456},
    };
    // The comparison is exact on purpose: the result must be the very double the literal stands
    // for, not one close to it.
    for (const auto& c : cases)
        EXPECT_EQ(text::round_digits(c.d, c.n), c.want) << c.d << " " << c.n;
    // A value that rounds away to zero keeps its sign, and infinity passes through unchanged.
    EXPECT_TRUE(std::signbit(text::round_digits(-0.001, 2)));
    EXPECT_TRUE(std::isinf(text::round_digits(std::numeric_limits<double>::infinity(), 2)));
}

// Length is in code points, not bytes: the euro sign and the musical note take three and four
// bytes but count as two.
TEST(TextUtf8, LengthCountsCodePoints) {
    EXPECT_EQ(text::length(""), 0u);
    EXPECT_EQ(text::length("abc"), 3u);
    EXPECT_EQ(text::length("caf\xc3\xa9"), 4u);
    EXPECT_EQ(text::length("\xe2\x82\xac\xf0\x9f\x8e\xb5"), 2u);  // euro sign, musical note
    // Damaged bytes count one each, never read past the end.
    EXPECT_EQ(text::length("a\xff\xc3"), 3u);
    // A sequence cut off after two of its three bytes counts as two, not as one damaged character.
    EXPECT_EQ(text::length("\xe2\x82"), 2u);
}

// The decoder also reports damage as U+FFFD, so a genuine one, the bytes EF BF BD, must not be
// taken for damage. Overlong forms spell a character in more bytes than it needs: C0 AF would be a
// slash, which fits in one byte.
TEST(TextUtf8, StrictValidity) {
    EXPECT_TRUE(text::valid_utf8("plain"));
    EXPECT_TRUE(text::valid_utf8("\xef\xbf\xbd"));  // U+FFFD itself
    EXPECT_TRUE(text::valid_utf8("\xf4\x8f\xbf\xbf"));
    EXPECT_FALSE(text::valid_utf8("\xc0\xaf"));          // overlong
    EXPECT_FALSE(text::valid_utf8("\xe0\x80\xaf"));      // overlong
    EXPECT_FALSE(text::valid_utf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(text::valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(text::valid_utf8("\xe2\x82"));          // cut off
    EXPECT_FALSE(text::valid_utf8("\x80"));
    std::string round;
    // One code point for each encoded length, from one byte to four, added to the same string to
    // show that earlier content is kept.
    for (char32_t cp : {char32_t(0x41), char32_t(0xE9), char32_t(0x20AC), char32_t(0x1F3B5)})
        text::append_utf8(round, cp);
    EXPECT_EQ(round, "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5");
}

TEST(TextSplit, RunsOfUnicodeWhiteSpaceDropEmptyWords) {
    using V = std::vector<std::string>;
    // Literals are broken after a hex escape because the escape takes in every hex digit that
    // follows: "\x1cb" would be one oversized character, not a separator and a b. The last row
    // shows that a lone lead byte stays in its word and does not swallow the blank after it.
    const std::pair<const char*, V> cases[] = {
        {"", V{}},
        {"   ", V{}},
        {"move_player bob 1.5 2", V{"move_player", "bob", "1.5", "2"}},
        {"  a  b\t\nc  ", V{"a", "b", "c"}},
        {"a\x1c" "b\x1f" "c\x0b" "d\x0c" "e\r" "f", V{"a", "b", "c", "d", "e", "f"}},
        {"a\xc2\x85" "b\xc2\xa0" "c\xe1\x9a\x80" "d", V{"a", "b", "c", "d"}},
        {"a\xe2\x80\x80" "b\xe2\x80\x8a" "c\xe2\x80\xa8" "d\xe2\x80\xa9" "e", V{"a", "b", "c", "d", "e"}},
        {"a\xe2\x80\xaf" "b\xe2\x81\x9f" "c\xe3\x80\x80" "d", V{"a", "b", "c", "d"}},
        // Not white space: zero width space, U+180E, and damaged bytes.
        {"a\xe2\x80\x8b" "b", V{"a\xe2\x80\x8b" "b"}},
        {"a\xe1\xa0\x8e" "b", V{"a\xe1\xa0\x8e" "b"}},
        {"a\xc2 b", V{"a\xc2", "b"}},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(text::split(in), want) << in;
}

// Words are found a block of bytes at a time; the result must be that of a walk over the code
// points wherever a space, a control character or a longer sequence falls, block edges included.
TEST(TextSplit, LongWordsSplitAsTheCodePointWalk) {
    // The reference splitter. next_code_point moves i past whatever it read, so the bytes from at
    // to i are the source form of that step, and damaged bytes reach the word unchanged.
    const auto walk = [](std::string_view s) {
        std::vector<std::string> words;
        std::string word;
        size_t i = 0;
        while (i < s.size()) {
            const size_t at = i;
            const char32_t cp = text::next_code_point(s, i);
            // A real U+FFFD takes three bytes, so the same value from a step of another width
            // marks damage.
            const bool invalid = cp == 0xFFFD && i - at != 3;
            if (!invalid && text::is_space(cp)) {
                // The check for an empty word is what makes a run of spaces act as one separator
                // and drops leading ones.
                if (!word.empty()) words.push_back(word);
                word.clear();
            } else {
                word.append(s.substr(at, i - at));
            }
        }
        // The last word has no space after it to push it out.
        if (!word.empty()) words.push_back(word);
        return words;
    };
    std::vector<std::string> pieces;
    // Every single byte value is tried, lone lead and continuation bytes among them. The
    // count-and-character constructor is needed for zero, which a C string cannot hold.
    for (int b = 0; b < 256; ++b) pieces.emplace_back(1, static_cast<char>(b));
    for (const char* seq : {"\xc2\x85", "\xc2\xa0", "\xe2\x80\x8b", "\xe3\x80\x80", "\xe2\x80\xa8",
                            "\xf0\x9f\x8e\xb5", "\xe2\x80", "\xed\xa0\x80"})
        pieces.emplace_back(seq);
    for (const auto& piece : pieces) {
        // Sizes and positions crowd around multiples of 16 and 64, where code that works in blocks
        // hands over from one step to the next or to its tail.
        for (size_t size : {15, 16, 17, 38, 63, 64, 65, 130}) {
            for (size_t at : {0, 1, 6, 14, 15, 16, 17, 31, 32, 37, 62, 63, 64, 65, 127, 128, 129}) {
                if (at >= size) continue;
                std::string s(size, 'k');
                // One byte gives way to the whole piece, so longer pieces can straddle an edge: a
                // three-byte piece at 63 fills bytes 63, 64 and 65.
                s.replace(at, 1, piece);
                // Even sizes gain a plain blank and a second word after the piece; odd sizes end
                // without one.
                if (size % 2 == 0) s += " tail";
                SCOPED_TRACE(testing::Message() << "byte " << int(static_cast<unsigned char>(piece[0])) << " at " << at
                                                << " of " << size);
                ASSERT_EQ(text::split(s), walk(s));
                std::vector<text::word_span> spans;
                // word_spans reports byte offsets and sizes instead of copies. Cutting s by them
                // must give the same words as split.
                text::word_spans(s, spans);
                std::vector<std::string> from_spans;
                for (const auto& w : spans) from_spans.push_back(s.substr(w.at, w.size));
                ASSERT_EQ(from_spans, walk(s));
            }
        }
    }
    // Runs of blanks and words across the 64-byte steps of the plain-text path.
    std::mt19937 rng(5);
    // Six of the eleven entries are white space, which makes for short words and frequent runs;
    // \x01, \x0e and \x7f are control characters that belong to words.
    const char alphabet[] = {'a', 'z', ' ', ' ', '\t', '\n', '\x01', '\x1c', '\x1f', '\x7f', '\x0e'};
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 199, so the empty string and strings of several 64-byte steps both
        // occur.
        std::string s(rng() % 200, ' ');
        for (char& ch : s) ch = alphabet[rng() % sizeof alphabet];
        ASSERT_EQ(text::split(s), walk(s)) << testing::PrintToString(s);
    }
}

// Each separator ends a piece, so n separators give n + 1 pieces and the empty text gives one
// empty piece. Joining the pieces with the same separator therefore restores the text. A tab is
// not a separator here, unlike in split.
TEST(TextSplit, SingleBlanksKeepEmptyWords) {
    using V = std::vector<std::string>;
    EXPECT_EQ(text::split_blanks("a  b"), (V{"a", "", "b"}));
    EXPECT_EQ(text::split_blanks(""), (V{""}));
    EXPECT_EQ(text::split_blanks(" a "), (V{"", "a", ""}));
    EXPECT_EQ(text::split_blanks("a\tb"), (V{"a\tb"}));
    EXPECT_EQ(text::split_on("x|n|y|n|", "|n|"), (V{"x", "y", ""}));
    EXPECT_EQ(text::join({"a", "", "b"}, " "), "a  b");
}

// Trimming goes by whole code points. U+200B stays even though its first two bytes are also those
// of U+2028 and U+2029, which are trimmed.
TEST(TextSplit, StripUsesTheSameWhiteSpace) {
    EXPECT_EQ(text::strip(" \t\xc2\xa0x y\xe3\x80\x80\n"), "x y");
    EXPECT_EQ(text::rstrip("{}\r\n  \xe2\x80\xa9"), "{}");
    EXPECT_EQ(text::lstrip("\xc2\x85z "), "z ");
    EXPECT_EQ(text::strip("\xe2\x80\x8b"), "\xe2\x80\x8b");
    EXPECT_EQ(text::rstrip("a\xa0"), "a\xa0");  // a lone byte, not U+00A0
    EXPECT_EQ(text::strip("   "), "");
}

// After trimming, the whole text must be one optional sign and digits, so a point, an exponent or
// an inner space gives nullopt. Python's int has no size limit; here 2^63 gives nullopt instead of
// a clamped value.
TEST(TextParse, WholeNumbersAsPythonIntReadsThem) {
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"42", 42},
        {"  -42\n", -42},
        {"+7", 7},
        {"007", 7},
        {"-0", 0},
        {"\xc2\xa0" "5\xe3\x80\x80", 5},
        {"\xc2\x85" "6\x0b", 6},
        {"\x1c" "5", std::nullopt},  // information separators are not white space to a number
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"1 2", std::nullopt},
        {"- 1", std::nullopt},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(text::parse_int(in), want) << in;
}

// Size never makes a real fail, unlike parse_int: 1e400 becomes infinity and 1e-400 becomes zero.
// The form is still strict, with at least one digit in the mantissa and in any exponent.
TEST(TextParse, RealNumbersAsPythonFloatReadsThem) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"1.5", 1.5},
        {" -2.25 ", -2.25},
        {"+3", 3.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1e-3", 0.001},
        {"1E+3", 1000.0},
        {"0.1", 0.1},
        {"6.123233995736766e-17", 6.123233995736766e-17},
        {"inf", inf},
        {"-Infinity", -inf},
        {"INF", inf},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e-400", 0.0},
        {"0e999999999999", 0.0},
        {"", std::nullopt},
        {".", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"0x10", std::nullopt},
        {"1.2.3", std::nullopt},
        {"infinit", std::nullopt},
        {"1,5", std::nullopt},
        {"--1", std::nullopt},
    };
    // NaN is unequal to itself and -0.0 equals 0.0, so those two results are checked separately
    // below.
    for (const auto& [in, want] : cases) EXPECT_EQ(text::parse_float(in), want) << in;
    auto n = text::parse_float(" NaN ");
    ASSERT_TRUE(n.has_value());
    EXPECT_TRUE(std::isnan(*n));
    auto z = text::parse_float("-1e-400");
    ASSERT_TRUE(z.has_value());
    EXPECT_TRUE(std::signbit(*z));
    // Every printed real reads back exactly.
    for (double d : {0.1, 1.0 / 3.0, 6.02214076e23, 5e-324, 1.7976931348623157e308})
        EXPECT_EQ(text::parse_float(text::number(d)), d);
}


// Short decimals (coordinates, volumes) take a quicker road than long ones: every form of up to
// 15 digits must read to the very double the standard reader gives, sign of zero included.
TEST(TextParse, ShortDecimalsReadExactlyAsTheStandardReaderDoes) {
    std::mt19937_64 rng(77);
    // The list has numbers on both sides of the 15-digit limit. Up to there the digits form an
    // integer below 2^53, which a double holds exactly, as it does the powers of ten involved, so
    // a single division gives the correctly rounded result. Sixteen digits can exceed 2^53.
    std::vector<std::string> inputs = {"0", "-0", "-0.0", "0.000000000000001", "999999999999999", "99999999999999.9",
                                       "0.1", "0.3", "2.675", "1.005", "9007199254740991", "000000000000000001.5",
                                       "123456789012345", "1234567890123456", "0.1000000000000000", "5.", ".5"};
    for (int i = 0; i < 20000; ++i) {
        const int digits = 1 + int(rng() % 16);
        // A point drawn at 0 or at digits is never written, so random inputs neither start nor end
        // with one; "5." and ".5" in the list cover those forms.
        const int point = int(rng() % (digits + 1));
        std::string t = rng() % 3 == 0 ? "-" : rng() % 5 == 0 ? "+" : "";
        for (int d = 0; d < digits; ++d) {
            if (d == point && d > 0) t += '.';
            t += char('0' + rng() % 10);
        }
        inputs.push_back(t);
    }
    for (const auto& in : inputs) {
        std::string_view body = in;
        const bool neg = !body.empty() && body[0] == '-';
        // std::from_chars takes a minus but no plus, so both signs are cut off here and the minus
        // is applied afterwards, which also turns 0 into -0.0.
        if (!body.empty() && (body[0] == '-' || body[0] == '+')) body.remove_prefix(1);
        double want = 0;
        const auto res = std::from_chars(body.data(), body.data() + body.size(), want);
        ASSERT_EQ(res.ptr, body.data() + body.size()) << in;
        if (neg) want = -want;
        const auto got = text::parse_float(in);
        ASSERT_TRUE(got.has_value()) << in;
        // Comparing the bits tells the two zeros apart and allows no difference in the last place.
        uint64_t a, b;
        std::memcpy(&a, &*got, 8);
        std::memcpy(&b, &want, 8);
        EXPECT_EQ(a, b) << in;
    }
}

// The system's Python prints, rounds and reads numbers independently of us; the game's peers
// follow the same rules, so we must agree with it on every value.
TEST(TextPython, NumbersPrintRoundAndParseAsPythonDoes) {
    std::mt19937_64 rng(12345);
    std::vector<double> values;
    for (int i = 0; i < 3000; ++i) {
        // Random bit patterns spread over the whole range of exponents, which a uniform draw of
        // values would not.
        uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, 8);
        if (std::isnan(d)) continue;
        values.push_back(d);
    }
    // Values people and positions actually hold, and the edges of the fixed and exponent forms.
    std::uniform_real_distribution<double> pos(-200.0, 200.0);
    for (int i = 0; i < 2000; ++i) values.push_back(pos(rng));
    // The powers cross both switches between fixed and exponent form, at 1e-4 and 1e16. The
    // neighbour just below each power usually needs many more digits.
    for (int e = -20; e <= 20; ++e) {
        values.push_back(std::pow(10.0, e));
        values.push_back(-1.5 * std::pow(10.0, e));
        values.push_back(std::nextafter(std::pow(10.0, e), 0.0));
    }
    for (double d : {0.5, 1.5, 2.5, 0.125, 0.375, 2.675, 1.005, 1234.5, -0.5, 1e16 - 2, 0.0, -0.0})
        values.push_back(d);

    std::string input, ours;
    for (double d : values) {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        // The bits travel as a whole number, so Python rebuilds the exact double without relying
        // on the decimal conversions under test.
        input += std::to_string(bits) + "\n";
        ours += text::number(d);
        // The fields of a line, and the order of n, must match the script below: the number, six
        // roundings, then the value read back.
        for (int n : {0, 1, 2, 3, -1, -2}) {
            double r = text::round_digits(d, n);
            ours += " " + (std::isfinite(r) ? text::number(r) : std::string("x"));
        }
        auto back = text::parse_float(text::number(d));
        ours += " " + (back ? text::number(*back) : std::string("none"));
        ours += "\n";
    }
    test_support::TempDir dir;
    {
        // The file is closed before the command starts, since fwrite may leave data in the buffer
        // until then.
        FILE* f = std::fopen((dir / "in.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
    }
    // The shell receives the script in double quotes, so it must not contain double quotes, dollar
    // signs, backquotes or backslashes. round with an explicit n, even 0, returns a float in
    // Python, which matches round_digits.
    std::string script =
        "import struct, sys, math\n"
        "for line in open(sys.argv[1]):\n"
        "    d = struct.unpack('<d', struct.pack('<Q', int(line)))[0]\n"
        "    out = [repr(d)]\n"
        "    for n in (0, 1, 2, 3, -1, -2):\n"
        "        r = round(d, n) if math.isfinite(d) else d\n"
        "        out.append(repr(r) if math.isfinite(r) else 'x')\n"
        "    out.append(repr(float(repr(d))))\n"
        "    print(' '.join(out))\n";
    std::string cmd = "python3 -c \"" + script + "\" '" + (dir / "in.txt").string() + "'";
    const auto run = test_support::run_command(cmd);
    ASSERT_EQ(run.status, 0);
    const std::string& theirs = run.out;
    // Compare line by line so a failure names the value.
    std::istringstream a(ours), b(theirs);
    std::string la, lb;
    size_t line = 0, mismatches = 0;
    while (std::getline(a, la)) {
        ASSERT_TRUE(std::getline(b, lb)) << "Python gave fewer lines";
        // Every mismatch is counted but only the first ten are reported, so one broken rule does
        // not flood the log.
        if (la != lb && ++mismatches <= 10) ADD_FAILURE() << "line " << line << ": ours " << la << " | python " << lb;
        ++line;
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(line, values.size());
}

TEST(TextPython, ParsingAgreesWithPythonIntAndFloat) {
    // No whole number here exceeds the int64_t range, because Python would read it where parse_int
    // gives nullopt.
    const char* inputs[] = {"42",  " -7 ", "+3",   "007",   "1.5",  ".5",     "5.",   "1e3",   "-1E-3", "inf",
                            "-Infinity", "nan", "",  " ",    "1 2",  "0x10",   "1e",   "e1",    "--1",   "1e400",
                            "-1e-400",   "9223372036854775807", "\xc2\xa0" "8\xe3\x80\x80", "\x1c" "9\x1f", "1.2.3",
                            "infinit",   "+.5e+2", "12abc"};
    std::string ours;
    test_support::TempDir dir;
    std::string list;
    for (const char* in : inputs) {
        auto i = text::parse_int(in);
        auto f = text::parse_float(in);
        ours += (i ? std::to_string(*i) : std::string("none")) + " " + (f ? text::number(*f) : std::string("none")) + "\n";
        list += in;
        list += '\x01';  // a separator that none of the inputs holds
    }
    {
        FILE* fp = std::fopen((dir / "in.txt").c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        std::fwrite(list.data(), 1, list.size(), fp);
        std::fclose(fp);
    }
    // newline='' stops Python from translating line ends, and the encoding is named so the locale
    // has no say. The final [:-1] drops the empty piece after the last separator, while an empty
    // input still gets its own line.
    std::string script =
        "import sys\n"
        "def conv(f, s):\n"
        "    try: return repr(f(s))\n"
        "    except ValueError: return 'none'\n"
        "for s in open(sys.argv[1], encoding='utf-8', newline='').read().split(chr(1))[:-1]:\n"
        "    print(conv(int, s), conv(float, s))\n";
    std::string cmd = "python3 -c \"" + script + "\" '" + (dir / "in.txt").string() + "'";
    const auto run = test_support::run_command(cmd);
    ASSERT_EQ(run.status, 0);
    const std::string& theirs = run.out;
    EXPECT_EQ(ours, theirs);
}

}  // namespace
