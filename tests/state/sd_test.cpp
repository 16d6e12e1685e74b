/*
 * Checks the saved-data format from single opcodes up to whole files. The writer produces a subset
 * of Python's pickle protocol 4, and its bytes are compared with fixed hex strings. The reader is
 * given hand-built streams, both accepted and refused, and a separate set of cases covers the JSON
 * text form. The file tests then go through save, get and load, where unreadable content counts as
 * an empty store. Finally Python's own pickle module reads what the writer wrote and writes
 * streams for the reader. Values are mostly compared through their repr text, so type and key
 * order count too.
 */
#include "state/sd.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "state/text.h"
#include "support/temp_dir.h"
#include "support/command.h"

using value::Dict;
using value::List;
using value::Tuple;
using value::Value;

namespace {

// Takes ints so that values above 127 can be listed without narrowing errors. Zero bytes are kept,
// whereas a std::string made from a plain literal would end at the first one.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += char(c);
    return s;
}

std::string hex(std::string_view s) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a signed char of 0x80 or more would shift to a negative index
    // into the digits.
    for (unsigned char c : s) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Pairs are set in the order given, and that order shows in the written bytes and in the repr, so
// the order in a test's list is part of what it expects.
Dict rec(std::initializer_list<std::pair<const char*, Value>> pairs) {
    Dict d;
    for (const auto& [k, v] : pairs) d.set(Value(k), v);
    return d;
}

// The opcodes of one value as the writer writes it: the stream without its version marker,
// frame header and end mark.
std::string value_ops(const Value& v) {
    std::string s = sd::dumps(v);
    EXPECT_EQ(s.substr(0, 2), bytes({0x80, 0x04}));
    s.erase(0, 2);
    // A frame header is the opcode 0x95 plus an eight-byte length, nine bytes in all. Very short
    // streams have none, so it is removed only if present. Only the first header goes, which suits
    // values that fit in one frame.
    if (!s.empty() && uint8_t(s[0]) == 0x95) s.erase(0, 9);
    EXPECT_EQ(uint8_t(s.back()), 0x2E);
    s.pop_back();
    return s;
}

// Opening truncates an existing file, so a test may write the same name again with shorter
// content.
void write_file(const std::filesystem::path& p, std::string_view data) {
    std::ofstream f(p, std::ios::binary);
    f.write(data.data(), std::streamsize(data.size()));
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Exact comparison: 1, 1.0 and True differ here, and so do a list and a tuple.
void expect_same(const Value& got, const Value& want) { EXPECT_EQ(text::repr(got), text::repr(want)); }

// ------------------------------------------------------------------ the writer, byte for byte

TEST(SavedDataWriter, RecordExamples) {
    // The length 0A counts the ten bytes from 7D to the end mark 2E: an empty dictionary and its
    // memo store, the key with its length and memo store, the number 1, and the set-item opcode.
    EXPECT_EQ(hex(sd::dumps(Value(rec({{"a", 1}})))),
              "80 04 95 0A 00 00 00 00 00 00 00 7D 94 8C 01 61 94 4B 01 73 2E");
    // The body is only three bytes, 7D 94 2E, and goes out without a frame header.
    EXPECT_EQ(hex(sd::dumps(Value(Dict{}))), "80 04 7D 94 2E");
}

// A container's opcodes depend on its size. A list of one uses a plain append (61), while two or
// more items are enclosed between a mark (28) and 65. Tuples of up to three have opcodes of their
// own, and four need a mark. Texts and containers are followed by a memo store (94), except the
// empty tuple; numbers, booleans and None have none.
TEST(SavedDataWriter, ValueExamples) {
    // Whole numbers take the narrowest form: one unsigned byte up to 255, two up to 65535, then
    // four signed bytes, which also serve small negatives. Beyond that comes 8A with a byte count
    // and the least little-endian two's complement. So 2^39 needs six bytes, as its fifth is 80
    // and would read as negative, while -2^39 fits in five.
    const std::pair<Value, const char*> cases[] = {
        {Value(-15), "4A F1 FF FF FF"},
        {Value(190), "4B BE"},
        {Value(0), "4B 00"},
        {Value(255), "4B FF"},
        {Value(256), "4D 00 01"},
        {Value(300), "4D 2C 01"},
        {Value(65535), "4D FF FF"},
        {Value(65536), "4A 00 00 01 00"},
        {Value(70000), "4A 70 11 01 00"},
        {Value(-1), "4A FF FF FF FF"},
        {Value(int64_t{2147483647}), "4A FF FF FF 7F"},
        {Value(int64_t{-2147483648LL}), "4A 00 00 00 80"},
        {Value(int64_t{2147483648LL}), "8A 05 00 00 00 80 00"},
        {Value(int64_t{-2147483649LL}), "8A 05 FF FF FF 7F FF"},
        {Value(int64_t{1} << 39), "8A 06 00 00 00 00 80 00"},
        {Value(-(int64_t{1} << 39)), "8A 05 00 00 00 00 80"},
        {Value(std::numeric_limits<int64_t>::max()), "8A 08 FF FF FF FF FF FF FF 7F"},
        {Value(std::numeric_limits<int64_t>::min()), "8A 08 00 00 00 00 00 00 00 80"},
        {Value(1.0), "47 3F F0 00 00 00 00 00 00"},
        {Value(-0.0), "47 80 00 00 00 00 00 00 00"},
        {Value(true), "88"},
        {Value(false), "89"},
        {Value(), "4E"},
        {Value(""), "8C 00 94"},
        {Value("ab"), "8C 02 61 62 94"},
        {Value("\xc3\xa9"), "8C 02 C3 A9 94"},
        {Value(List{}), "5D 94"},
        {Value(List{{Value(1)}}), "5D 94 4B 01 61"},
        {Value(List{{Value(1), Value(2)}}), "5D 94 28 4B 01 4B 02 65"},
        {Value(rec({{"a", 1}, {"b", false}})), "7D 94 28 8C 01 61 94 4B 01 8C 01 62 94 89 75"},
        {Value(Tuple{}), "29"},
        {Value(Tuple{{Value(1), Value(2)}}), "4B 01 4B 02 86 94"},
        {Value(Tuple{{Value(1), Value(2), Value(3), Value(4)}}), "28 4B 01 4B 02 4B 03 4B 04 74 94"},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(hex(value_ops(v)), want) << text::repr(v);
}

TEST(SavedDataWriter, LongTextsUseWiderLengths) {
    std::string t300(300, 'x');
    std::string ops = value_ops(Value(t300));
    // The one-byte length of 8C ends at 255, so 300 is written with 58 and a four-byte
    // little-endian length: 2C 01 is 0x012C.
    EXPECT_EQ(hex(ops.substr(0, 5)), "58 2C 01 00 00");
    EXPECT_EQ(ops.size(), 5u + 300u + 1u);
    EXPECT_EQ(uint8_t(ops.back()), 0x94);
}

TEST(SavedDataWriter, GroupsOfAThousand) {
    List l;
    // Keeping the values below 200 makes each item exactly two bytes (4B and the value), so the
    // offsets below can be worked out: the first group of 1000 fills 2000 bytes after the three
    // opening ones.
    for (int i = 0; i < 1001; ++i) l.items.emplace_back(i % 200);
    std::string ops = value_ops(Value(l));
    // 5D 94 28 <1000 items> 65 28 <1 item> 65
    ASSERT_EQ(ops.size(), 2u + 1u + 2000u + 1u + 1u + 2u + 1u);
    EXPECT_EQ(uint8_t(ops[2]), 0x28);
    EXPECT_EQ(uint8_t(ops[3 + 2000]), 0x65);
    // The leftover single item still gets a mark and 65. The plain append is used only when the
    // whole list has one item.
    EXPECT_EQ(uint8_t(ops[3 + 2001]), 0x28);
    EXPECT_EQ(uint8_t(ops.back()), 0x65);
    auto back = sd::loads(sd::dumps(Value(l)));
    ASSERT_TRUE(back);
    expect_same(*back, Value(l));
}

TEST(SavedDataWriter, RefusesWhatTheFormatCannotHold) {
    EXPECT_THROW(sd::dumps(Value(value::Bytes{"x"})), sd::error);
    Dict bad;
    // The value is fine here; the number used as a key is what gets refused, since keys must be
    // texts.
    bad.set(Value(1), Value(2));
    EXPECT_THROW(sd::dumps(Value(bad)), sd::error);
    EXPECT_THROW(sd::dumps(Value("\xff")), sd::error);
    Value deep = Value(List{});
    // The innermost list exists before the loop, so the result is max_depth + 2 lists deep.
    for (size_t i = 0; i < sd::max_depth + 1; ++i) deep = Value(List{{deep}});
    EXPECT_THROW(sd::dumps(deep), sd::error);
}

// ------------------------------------------------------------------ the reader

TEST(SavedDataReader, ReadsWhatTheWriterWrites) {
    // Chosen to cross the widths the writer switches between: a number above 32 bits, a text above
    // 64 KiB, and characters of three and four UTF-8 bytes.
    Dict d = rec({{"name", "bob"},
                  {"musicvolume", -15},
                  {"volume", 0.7},
                  {"precize_turning", true},
                  {"nothing", Value()},
                  {"list", List{{Value("a.ogg"), Value("b\\c.ogg")}}},
                  {"nested", rec({{"x", List{{Value(1.5), Value(int64_t{1} << 40)}}}})},
                  {"big", std::string(70000, 'z')},
                  {"unicode", "\xe2\x82\xac \xf0\x9f\x8e\xb5"}});
    auto back = sd::loads(sd::dumps(Value(d)));
    ASSERT_TRUE(back);
    expect_same(*back, Value(d));
}

TEST(SavedDataReader, BlanksAfterTheEndMarkAreIgnored) {
    std::string s = sd::dumps(Value(rec({{"a", 1}})));
    for (int n : {1, 7, 15}) {
        auto v = sd::loads(s + std::string(size_t(n), ' '));
        ASSERT_TRUE(v) << n;
        expect_same(*v, Value(rec({{"a", 1}})));
    }
}

TEST(SavedDataReader, AcceptedForms) {
    // Most of these streams use forms the writer never produces but other pickle writers may.
    // Tuples are read back as lists, which is why the wanted values hold List where the stream
    // builds a tuple.
    struct Case {
        const char* what;
        std::string stream;
        Value want;
    };
    // In the text fetch case 94 stores into the next free slot, so the list is 0 and "x" is 1; 68
    // and 6A then fetch slot 1 with a one-byte and a four-byte index. In the pop case 9 is pushed,
    // 31 drops 1 and 2 with their mark, 30 removes a lone mark, 32 doubles the 9 and the last 30
    // drops the copy, leaving 9.
    const Case cases[] = {
        {"no version marker", bytes({0x7D, 0x2E}), Value(Dict{})},
        {"version 0 marker anywhere", bytes({0x4B, 0x05, 0x80, 0x00, 0x2E}), Value(5)},
        {"version 5", bytes({0x80, 0x05, 0x4E, 0x2E}), Value()},
        {"version 3 with numbered memo stores",
         bytes({0x80, 0x03, 0x7D, 0x71, 0x00, 0x58, 0x01, 0, 0, 0, 0x6B, 0x71, 0x01, 0x58, 0x01, 0, 0, 0, 0x76,
                0x71, 0x02, 0x73, 0x2E}),
         Value(rec({{"k", "v"}}))},
        {"memo fetch of a text",
         bytes({0x5D, 0x94, 0x28, 0x8C, 0x01, 0x78, 0x94, 0x68, 0x01, 0x6A, 0x01, 0, 0, 0, 0x65, 0x2E}),
         Value(List{{Value("x"), Value("x"), Value("x")}})},
        {"memo fetch of a number", bytes({0x5D, 0x4B, 0x07, 0x71, 0x05, 0x68, 0x05, 0x86, 0x61, 0x2E}),
         Value(List{{Value(List{{Value(7), Value(7)}})}})},
        {"list from a mark", bytes({0x28, 0x4B, 0x01, 0x4E, 0x6C, 0x2E}), Value(List{{Value(1), Value()}})},
        {"dict from a mark, later key wins in place",
         bytes({0x28, 0x8C, 0x01, 0x61, 0x4B, 0x01, 0x8C, 0x01, 0x62, 0x4B, 0x02, 0x8C, 0x01, 0x61, 0x4B, 0x03,
                0x64, 0x2E}),
         Value(rec({{"a", 3}, {"b", 2}}))},
        {"tuples read as lists",
         bytes({0x5D, 0x28, 0x29, 0x4B, 0x01, 0x85, 0x4B, 0x01, 0x4B, 0x02, 0x87 - 1, 0x28, 0x4E, 0x74, 0x65,
                0x2E}),
         Value(List{{Value(List{}), Value(List{{Value(1)}}), Value(List{{Value(1), Value(2)}}),
                     Value(List{{Value()}})}})},
        {"three-tuple", bytes({0x4B, 0x01, 0x4B, 0x02, 0x4B, 0x03, 0x87, 0x2E}),
         Value(List{{Value(1), Value(2), Value(3)}})},
        {"pop, pop mark, dup",
         bytes({0x4B, 0x09, 0x28, 0x4B, 0x01, 0x4B, 0x02, 0x31, 0x28, 0x30, 0x32, 0x30, 0x2E}), Value(9)},
        {"frame then ops", bytes({0x80, 0x04, 0x95, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x88, 0x2E}), Value(true)},
        {"long1 of zero bytes", bytes({0x8A, 0x00, 0x2E}), Value(0)},
        {"long1 with redundant sign bytes", bytes({0x8A, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                  0xFF, 0xFF, 0x2E}),
         Value(-1)},
        {"long4", bytes({0x8B, 0x02, 0, 0, 0, 0x00, 0x80, 0x2E}), Value(-32768)},
        {"long text form", bytes({0x8D, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x41, 0x2E}), Value("A")},
    };
    for (const auto& c : cases) {
        auto v = sd::loads(c.stream);
        // The assertion has to stop the test here, because the next line dereferences the result.
        ASSERT_TRUE(v) << c.what;
        expect_same(*v, c.want);
    }
}

TEST(SavedDataReader, UnreadableStreams) {
    std::string good = sd::dumps(Value(rec({{"a", 1}, {"b", "text"}})));
    struct Case {
        const char* what;
        std::string stream;
    };
    // Four kinds of failure are covered: lengths that disagree with the data, opcodes whose
    // operands are missing or of the wrong type, values the program's types cannot hold, such as
    // 2^64, and opcodes that name or call Python objects. Fetching or doubling a container is
    // refused as well: 5D 94 68 00 61 would otherwise append a list to itself.
    std::vector<Case> cases = {
        {"empty", ""},
        {"no end mark", bytes({0x80, 0x04, 0x7D, 0x94})},
        {"stack empty at the end mark", bytes({0x80, 0x04, 0x2E})},
        {"only a mark at the end", bytes({0x28, 0x2E})},
        {"version above 5", bytes({0x80, 0x06, 0x7D, 0x2E})},
        {"frame longer than the data", bytes({0x95, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x7D, 0x2E})},
        {"huge stated text length", bytes({0x8D, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x41, 0x2E})},
        {"text length past the end", bytes({0x8C, 0x05, 0x61, 0x2E})},
        {"invalid UTF-8 text", bytes({0x8C, 0x01, 0xFF, 0x2E})},
        {"surrogate in a text", bytes({0x8C, 0x03, 0xED, 0xA0, 0x80, 0x2E})},
        {"dictionary key not a text", bytes({0x7D, 0x4B, 0x01, 0x4B, 0x02, 0x73, 0x2E})},
        {"memo fetch of a list", bytes({0x5D, 0x94, 0x68, 0x00, 0x61, 0x2E})},
        {"memo fetch of a dictionary", bytes({0x5D, 0x7D, 0x94, 0x61, 0x68, 0x00, 0x2E})},
        {"memo fetch of a tuple", bytes({0x4B, 0x01, 0x85, 0x94, 0x68, 0x00, 0x2E})},
        {"memo fetch never stored", bytes({0x68, 0x03, 0x2E})},
        {"append to a dictionary", bytes({0x7D, 0x4B, 0x01, 0x61, 0x2E})},
        {"append to a tuple", bytes({0x29, 0x4B, 0x01, 0x61, 0x2E})},
        {"set item in a list", bytes({0x5D, 0x8C, 0x01, 0x61, 0x4B, 0x01, 0x73, 0x2E})},
        {"appends without a mark", bytes({0x5D, 0x4B, 0x01, 0x65, 0x2E})},
        {"appends with nothing beneath the mark", bytes({0x28, 0x4B, 0x01, 0x65, 0x2E})},
        {"set items with an odd count", bytes({0x7D, 0x28, 0x8C, 0x01, 0x61, 0x75, 0x2E})},
        {"dict with an odd count", bytes({0x28, 0x8C, 0x01, 0x61, 0x64, 0x2E})},
        {"tuple2 with one value above the mark", bytes({0x4B, 0x01, 0x28, 0x4B, 0x02, 0x86, 0x2E})},
        {"append across a mark", bytes({0x5D, 0x28, 0x4B, 0x01, 0x61, 0x2E})},
        {"pop on an empty stack", bytes({0x30, 0x4E, 0x2E})},
        {"negative long4 length", bytes({0x8B, 0xFF, 0xFF, 0xFF, 0xFF, 0x2E})},
        {"number beyond 64 bits", bytes({0x8A, 0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x2E})},
        {"dup of a list", bytes({0x5D, 0x32, 0x61, 0x2E})},
        {"global (names a function)", "\x80\x04\x63os\nsystem\n\x8C\x02id\x85R."},
        {"stack global", bytes({0x8C, 0x02, 0x6F, 0x73, 0x8C, 0x06, 0x73, 0x79, 0x73, 0x74, 0x65, 0x6D, 0x93, 0x2E})},
        {"reduce", bytes({0x4E, 0x29, 0x52, 0x2E})},
        {"build", bytes({0x7D, 0x7D, 0x62, 0x2E})},
        {"short bytes", bytes({0x43, 0x01, 0x41, 0x2E})},
        {"empty set", bytes({0x8F, 0x2E})},
        {"persistent id", bytes({0x4E, 0x51, 0x2E})},
        {"text-line int", "I1\n."},
        {"unknown opcode", bytes({0xFF, 0x2E})},
    };
    // With the last three bytes gone, the frame header states more bytes than are left.
    cases.push_back({"cut inside its frame", good.substr(0, good.size() - 3)});
    // Six bytes hold the version marker, the frame opcode and only three of the eight length
    // bytes.
    cases.push_back({"cut inside the header", good.substr(0, 6)});
    for (const auto& c : cases) EXPECT_FALSE(sd::loads(c.stream)) << c.what;
}

TEST(SavedDataReader, DepthLimit) {
    // Opens all lists first, then appends each to the one beneath it. For three levels the stream
    // is 5D 5D 5D 61 61 2E, which builds [[[]]].
    auto nested = [](size_t levels) {
        std::string s;
        for (size_t i = 0; i < levels; ++i) s += bytes({0x5D});
        for (size_t i = 1; i < levels; ++i) s += bytes({0x61});
        return s + bytes({0x2E});
    };
    // The limit is inclusive: exactly max_depth lists are still read, and one more is refused.
    EXPECT_TRUE(sd::loads(nested(sd::max_depth)));
    EXPECT_FALSE(sd::loads(nested(sd::max_depth + 1)));
    EXPECT_FALSE(sd::loads(nested(100000)));  // a stack of open lists, never a deep tree
}

TEST(SavedDataReader, CopiesFromTheMemoAreBounded) {
    // A 255-byte text fetched over and over: two bytes of stream per 255 bytes of text.
    std::string s = bytes({0x5D, 0x8C, 0xFF}) + std::string(255, 'x') + bytes({0x94, 0x30, 0x28});
    // The division rounds down, and the ten extra fetches push the total text past max_text_bytes
    // whatever the remainder.
    const size_t fetches = sd::max_text_bytes / 255 + 10;
    s.reserve(s.size() + fetches * 2 + 3);
    for (size_t i = 0; i < fetches; ++i) s += bytes({0x68, 0x00});
    s += bytes({0x65, 0x2E});
    EXPECT_FALSE(sd::loads(s));
}

// ------------------------------------------------------------------ the text form

TEST(SavedDataText, JsonForms) {
    struct Case {
        std::string text;
        // No value means that the text must be refused.
        std::optional<Value> want;
    };
    const Case cases[] = {
        {"{\"a\": 1, \"b\": [true, false, null], \"c\": 1.5}  \n",
         Value(rec({{"a", 1}, {"b", List{{Value(true), Value(false), Value()}}}, {"c", 1.5}}))},
        {"{\"a\": 1, \"a\": 2, \"b\": 3}", Value(rec({{"a", 2}, {"b", 3}}))},
        {"{\"n\": -0, \"r\": 1e2, \"s\": -0.5E-1, \"big\": 1e400}",
         Value(rec({{"n", 0}, {"r", 100.0}, {"s", -0.05}, {"big", std::numeric_limits<double>::infinity()}}))},
        {"{\"t\": \"\\u00e9\\n\\\"\\\\\\/\\ud83c\\udfb5\\ud800\"}",
         Value(rec({{"t", "\xc3\xa9\n\"\\/\xf0\x9f\x8e\xb5\xef\xbf\xbd"}}))},
        {"[1, 2]\t\xe3\x80\x80\xc2\x85", Value(List{{Value(1), Value(2)}})},
        {" \"x\"", Value("x")},
        {"\xef\xbb\xbf{}", std::nullopt},  // byte-order mark
        {"{\"a\": 1,}", std::nullopt},
        {"{'a': 1}", std::nullopt},
        {"{\"a\": 01}", std::nullopt},
        {"{\"a\": .5}", std::nullopt},
        {"{\"a\": NaN}", std::nullopt},
        {"{\"a\": \"tab\there\"}", std::nullopt},
        {"{\"a\": \"\\x41\"}", std::nullopt},
        {"{} {}", std::nullopt},
        {"{\"a\": 99999999999999999999}", std::nullopt},
        {"{\"a\": \"\xff\"}", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"{\"a\": [", std::nullopt},
    };
    for (const auto& c : cases) {
        auto v = sd::loads_text(c.text);
        if (!c.want) {
            EXPECT_FALSE(v) << c.text;
            continue;
        }
        ASSERT_TRUE(v) << c.text;
        expect_same(*v, *c.want);
    }
    std::string deep(sd::max_depth + 1, '[');
    deep += std::string(sd::max_depth + 1, ']');
    EXPECT_FALSE(sd::loads_text(deep));
    // Dropping one bracket at each end leaves exactly max_depth levels, so the text form has the
    // same inclusive limit as the stream form.
    EXPECT_TRUE(sd::loads_text(deep.substr(1, deep.size() - 2)));
}

// ------------------------------------------------------------------ stores and files

class SavedDataFiles : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so every test has its own directory.
    test_support::TempDir dir;
    std::string path(const char* name) { return (dir / name).string(); }
};

TEST_F(SavedDataFiles, SaveIntoMissingFileWritesTheExampleBytes) {
    std::string f = path("s.dat");
    // A missing file is no error for a reader; it simply has no keys, so the default comes back.
    EXPECT_EQ(sd::get("a", f, Value("dflt")), Value("dflt"));
    sd::save("a", 1, f);
    EXPECT_EQ(hex(read_file(f)), "80 04 95 0A 00 00 00 00 00 00 00 7D 94 8C 01 61 94 4B 01 73 2E");
    struct stat st;
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    // The mask drops the file type bits. What remains must let the owner read and write and give
    // group and others nothing, whatever the file holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(SavedDataFiles, KeysKeepTheirOrderAndNewKeysGoLast) {
    std::string f = path("s.dat");
    sd::save("b", 1, f);
    sd::save("a", 2, f);
    // Replacing a value must leave its key in place, so "b" stays ahead of "a". The comparison
    // below would fail on a changed order, as it goes through the repr text.
    sd::save("b", 3, f);
    sd::savedata s(f);
    s.load();
    expect_same(Value(s.dic), Value(rec({{"b", 3}, {"a", 2}})));
    // Saving the same contents twice gives the same bytes.
    std::string first = read_file(f);
    sd::save("a", 2, f);
    EXPECT_EQ(read_file(f), first);
}

TEST_F(SavedDataFiles, GetGivesTheDefaultOnlyForMissingOrNone) {
    std::string f = path("s.dat");
    // A stored None cannot be told from a missing key through get: both give the default. False, 0
    // and an empty text are real values and must come back as they are, so the lookup may not test
    // for truth.
    sd::save("none", Value(), f);
    sd::save("false", false, f);
    sd::save("zero", 0, f);
    sd::save("empty", "", f);
    expect_same(sd::get("none", f, Value("d")), Value("d"));
    expect_same(sd::get("missing", f, Value(7)), Value(7));
    expect_same(sd::get("missing", f), Value());
    expect_same(sd::get("false", f, Value("d")), Value(false));
    expect_same(sd::get("zero", f, Value("d")), Value(0));
    expect_same(sd::get("empty", f, Value("d")), Value(""));
}

TEST_F(SavedDataFiles, UnreadableFilesReadAsEmptyAndAreReplaced) {
    // The last two cases parse without error but hold a list, and a store needs a dictionary at
    // the top. The cut one ends 15 bytes in, four bytes after its frame header, so it states more
    // data than it has.
    const std::pair<const char*, std::string> cases[] = {
        {"garbage", "\x01\x02\x03 not a record"},
        {"cut short", sd::dumps(Value(rec({{"x", 1}, {"y", 2}}))).substr(0, 15)},
        {"runs a function", "\x80\x04\x63os\nsystem\n\x8C\x02id\x85R."},
        {"bom json", "\xef\xbb\xbf{\"x\": 1}"},
        {"not a dictionary", sd::dumps(Value(List{{Value(1)}}))},
        {"json list", "[1, 2]"},
    };
    for (const auto& [what, content] : cases) {
        std::string f = path("bad.dat");
        write_file(f, content);
        EXPECT_EQ(sd::get("x", f, Value("d")), Value("d")) << what;
        // Saving starts from the empty store that the unreadable file gave, so the old content is
        // replaced and only the new key remains.
        sd::save("new", 5, f);
        sd::savedata s(f);
        s.load();
        expect_same(Value(s.dic), Value(rec({{"new", 5}})));
    }
}

// Loading a missing or zero-length file changes nothing in memory, while a file with unreadable
// content empties the store. A key added before load therefore survives the first two cases and is
// lost in the third.
TEST_F(SavedDataFiles, MissingOrEmptyFileLeavesTheStoreAsItIs) {
    sd::savedata s(path("none.dat"));
    s.add("kept", 1);
    s.load();
    EXPECT_TRUE(s.exists("kept"));
    write_file(path("empty.dat"), "");
    sd::savedata e(path("empty.dat"));
    e.add("kept", 1);
    e.load();
    EXPECT_TRUE(e.exists("kept"));
    write_file(path("bad.dat"), "junk");
    sd::savedata b(path("bad.dat"));
    b.add("dropped", 1);
    b.load();
    EXPECT_FALSE(b.exists("dropped"));
}

TEST_F(SavedDataFiles, JsonFileIsReadAndWrittenBackAsAStream) {
    std::string f = path("s.json");
    // The blanks and line break after the closing brace belong to the case: they must not stop the
    // file from being read as JSON.
    write_file(f, "{\"name\": \"bob\", \"volume\": 0.5}  \r\n");
    expect_same(sd::get("name", f), Value("bob"));
    sd::save("new", true, f);
    std::string stream = read_file(f);
    // A save always writes the stream form, so a JSON file is converted by its first save, with
    // its keys kept in order and the new one last.
    EXPECT_EQ(stream.substr(0, 2), bytes({0x80, 0x04}));
    auto v = sd::loads(stream);
    ASSERT_TRUE(v);
    expect_same(*v, Value(rec({{"name", "bob"}, {"volume", 0.5}, {"new", true}})));
}

TEST_F(SavedDataFiles, FileErrorsReachTheCaller) {
    std::string in_missing_folder = path("no/such/folder/s.dat");
    // Saving does not create missing folders; the failure is thrown to the caller, while reading
    // the same path just gives the default.
    EXPECT_THROW(sd::save("a", 1, in_missing_folder), sd::error);
    EXPECT_EQ(sd::get("a", in_missing_folder, Value(3)), Value(3));  // nothing there: the default
    std::filesystem::create_directory(dir / "folder.dat");
    // A folder is something that exists but cannot be read as a file, so it raises an error and is
    // not treated as missing.
    EXPECT_THROW(sd::get("a", path("folder.dat")), sd::error);
}

TEST_F(SavedDataFiles, FileHelpers) {
    std::string f = path("f.bin");
    EXPECT_FALSE(sd::file_exists(f));
    // The explicit length keeps the zero byte, which a plain literal would cut off. Without a mode
    // the content replaces the file or creates it.
    sd::file_put_contents(f, std::string("a\0b", 3));
    EXPECT_TRUE(sd::file_exists(f));
    // "ab" appends, so the file then holds five bytes; "w" below starts it afresh, and a mode such
    // as "r+" is refused.
    sd::file_put_contents(f, "cd", "ab");
    EXPECT_EQ(sd::file_get_contents(f), std::string("a\0bcd", 5));
    sd::file_put_contents(f, "new", "w");
    EXPECT_EQ(sd::file_get_contents(f, "r"), "new");
    EXPECT_THROW(sd::file_put_contents(f, "x", "r+"), sd::error);
    EXPECT_THROW(sd::file_get_contents(path("missing")), sd::error);
}

TEST(SavedDataStore, Conversions) {
    // The store is neither loaded nor saved here, so the file name is never opened by the test.
    sd::savedata s("unused");
    s.add("i", 5);
    s.add("b", true);
    s.add("f", -2.7);
    s.add("t", " -12 ");
    s.add("tf", "2.5");
    s.add("bad", "abc");
    s.add("none", Value());
    s.add("inf", std::numeric_limits<double>::infinity());
    EXPECT_EQ(s.readn("i"), 5);
    EXPECT_EQ(s.readn("b"), 1);
    // Truncates towards zero; rounding down would give -3.
    EXPECT_EQ(s.readn("f"), -2);
    EXPECT_EQ(s.readn("t"), -12);
    // A missing key gives no value, but a key holding None throws, so callers can tell the two
    // apart here, unlike with get.
    EXPECT_EQ(s.readn("missing"), std::nullopt);
    // A float is truncated, but a text must itself be a whole number, surrounding blanks aside.
    // "2.5" is therefore refused here and accepted by readf, as with Python's int and float.
    EXPECT_THROW(s.readn("tf"), sd::error);
    EXPECT_THROW(s.readn("bad"), sd::error);
    EXPECT_THROW(s.readn("none"), sd::error);
    EXPECT_THROW(s.readn("inf"), sd::error);
    EXPECT_EQ(s.readf("i"), 5.0);
    EXPECT_EQ(s.readf("b"), 1.0);
    EXPECT_EQ(s.readf("tf"), 2.5);
    EXPECT_EQ(s.readf("t"), -12.0);
    EXPECT_EQ(s.readf("missing"), std::nullopt);
    EXPECT_THROW(s.readf("bad"), sd::error);
    EXPECT_THROW(s.readf("none"), sd::error);
    expect_same(s.read("missing"), Value());
    expect_same(s.read("f"), Value(-2.7));
}


// ------------------------------------------------------------------ the system's Python as a cross-check

struct PyRun {
    // Starts as a failure, so a result that was never filled in cannot pass a check for 0.
    int status = -1;
    std::string out;
};

// Each argument is wrapped in single quotes for the shell, so neither the script path nor an
// argument may contain one. Error output is merged into the result, so a Python traceback shows up
// in the assertion message, and anything Python prints there also counts in the comparison.
PyRun run_python(const std::string& script, const std::vector<std::string>& args) {
    std::string cmd = "python3 '" + script + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " 2>&1";
    const auto run = test_support::run_command(cmd);
    return PyRun{run.status, run.out};
}

// A realistic settings dictionary that mixes the numbers 0 and 1 with real booleans, which must
// stay distinct. No text occurs twice, which lets the caller demand identical bytes.
Dict settings_record() {
    Dict d = rec({{"name", "bob"},
                  {"pass", "hunter2 secret"},
                  {"language", "Nederlands"},
                  {"musicvolume", -15},
                  {"speak_cap", 1},
                  {"typing_sounds", 1},
                  {"speak_chars", 0},
                  {"right_ctrl", 1},
                  {"allow_wait", ""},
                  {"allow_log_buffers", 1},
                  {"precize_turning", true},
                  {"askexit", 1},
                  {"rules", 1},
                  {"shiftexit", 0},
                  {"radartime", 190},
                  {"volume", 0.7000000000000001}});
    // Builds nine keys such as "allmuted" and "chatsmuted"; only the latter is true.
    for (const char* b : {"all", "chats", "pm", "team_chats", "online_and_offline", "misc", "death_messages",
                          "team", "important"})
        d.set(Value(std::string(b) + "muted"), Value(std::string(b) == "chats"));
    return d;
}

TEST(SavedDataPython, PythonReadsWhatWeWrite) {
    test_support::TempDir dir;
    struct Record {
        Value v;
        bool exact;  // no text repeats, so Python writes the very same bytes
    };
    std::vector<Record> records;
    records.push_back({Value(settings_record()), true});
    records.push_back({Value(rec({{"a", 1}})), true});
    records.push_back({Value(Dict{}), true});
    // Each number sits at or just past a point where the writer changes to a wider form, so a
    // wrong boundary shows as differing bytes even if the value still reads back.
    records.push_back({Value(rec({{"i0", 0},
                                   {"i1", 255},
                                   {"i2", 256},
                                   {"i3", 65535},
                                   {"i4", 65536},
                                   {"i5", -1},
                                   {"i6", int64_t{2147483648LL}},
                                   {"i7", int64_t{-2147483649LL}},
                                   {"i8", std::numeric_limits<int64_t>::max()},
                                   {"i9", std::numeric_limits<int64_t>::min()},
                                   {"i10", -(int64_t{1} << 39)}})),
                       true});
    // Includes negative zero, whose sign an ordinary comparison would miss, and the smallest
    // positive double.
    records.push_back({Value(rec({{"f0", 0.1},
                                   {"f1", -0.0},
                                   {"f2", 1e300},
                                   {"f3", 5e-324},
                                   {"f4", 1e16},
                                   {"f5", 6.123233995736766e-17}})),
                       true});
    // The texts of 65535 and 70000 bytes lie on either side of 64 KiB, the size from which pickle
    // writes a text outside its frame.
    records.push_back({Value(rec({{"caf\xc3\xa9", "\xe2\x82\xac and \xf0\x9f\x8e\xb5"},
                                   {"t300", std::string(300, 'q')},
                                   {"t70000", std::string(70000, 'w')},
                                   {"t65535", std::string(65535, 'e')},
                                   {"tuple", Tuple{{Value(1), Value("two"), Value(3.0)}}},
                                   {"tuple4", Tuple{{Value(1), Value(2), Value(3), Value(4)}}},
                                   {"none", Value()},
                                   {"nested", rec({{"l", List{{Value(List{}), Value(Dict{})}}}})}})),
                       true});
    // Many values: groups of a thousand and several frames.
    List sounds;
    // 2500 entries make three groups of 1000, 1000 and 500. The numbered names keep all texts
    // different, so no memo fetch appears in Python's output.
    for (int i = 0; i < 2500; ++i) sounds.items.emplace_back("sounds\\weapons\\gun" + std::to_string(i) + ".ogg");
    Dict many;
    many.set(Value("sound_list"), Value(sounds));
    // The multiples of 1000 pass through the one-, two- and four-byte number forms: 0, then 1000
    // to 65000, then 66000 and up.
    for (int i = 0; i < 1500; ++i) many.set(Value("key" + std::to_string(i)), Value(i * 1000));
    many.set(Value("tail"), Value(std::string(100000, 'z')));
    records.push_back({Value(many), true});
    // Repeated texts: Python would write memo fetches, so only the values are compared.
    records.push_back({Value(rec({{"x", "a"}, {"y", "a"}, {"z", List{{Value(""), Value("")}}}})), false});

    // Each record becomes three files: the stream, its repr as a Python literal to compare with,
    // and a flag saying whether the bytes must match too.
    for (size_t i = 0; i < records.size(); ++i) {
        write_file(dir / (std::to_string(i) + ".bin"), sd::dumps(records[i].v));
        write_file(dir / (std::to_string(i) + ".txt"), text::repr(records[i].v));
        write_file(dir / (std::to_string(i) + ".flag"), records[i].exact ? "1" : "0");
    }
    // The script rebuilds the wanted value from the literal and compares types before contents, so
    // True does not pass for 1. Floats are compared by repr to catch -0.0, and dictionaries by key
    // order as well. Where the flag is set, it also pickles the value itself and compares the
    // bytes.
    write_file(dir / "check.py", R"PY(
import ast, pickle, sys
def same(a, b):
    if type(a) is not type(b): return False
    if isinstance(a, dict):
        return list(a.keys()) == list(b.keys()) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float): return repr(a) == repr(b)
    return a == b
n, d = int(sys.argv[1]), sys.argv[2]
for i in range(n):
    data = open(f"{d}/{i}.bin", "rb").read()
    exact = open(f"{d}/{i}.flag").read() == "1"
    want = ast.literal_eval(open(f"{d}/{i}.txt", encoding="utf-8").read())
    got = pickle.loads(data)
    if not same(got, want): print(f"{i}: values differ"); continue
    if exact and pickle.dumps(want, protocol=4) != data: print(f"{i}: bytes differ"); continue
    print(f"{i}: ok")
)PY");
    PyRun r = run_python((dir / "check.py").string(), {std::to_string(records.size()), dir.str()});
    ASSERT_EQ(r.status, 0) << r.out;
    std::string want;
    // The whole output is compared, so a record that printed nothing fails just like one that
    // printed a difference.
    for (size_t i = 0; i < records.size(); ++i) want += std::to_string(i) + ": ok\n";
    EXPECT_EQ(r.out, want);
}

TEST(SavedDataPython, WeReadWhatPythonWrites) {
    test_support::TempDir dir;
    // The shared text is one object used four times in the record, which lets pickle refer back to
    // it instead of writing it again. The remaining files each hold one thing the reader refuses.
    write_file(dir / "make.py", R"PY(
import pickle, sys
d = sys.argv[1]
shared = "".join(["shared ", "text"])
record = {"name": shared, "again": shared, "list": [shared, shared, "x"], "t": (1, 2.5, None),
          "n": -2**40, "big": 2**62, "f": 0.1, "u": "caf\u00e9 \U0001F3B5", "flag": True,
          "nested": {"k": [1, 2]}, "long": "y" * 70000, "empty": "", "empty2": ""}
for proto in (2, 3, 4, 5):
    open(f"{d}/p{proto}.bin", "wb").write(pickle.dumps(record, protocol=proto))
open(f"{d}/p0.bin", "wb").write(pickle.dumps({"a": 1}, protocol=0))
twice = [1, 2]
open(f"{d}/twice.bin", "wb").write(pickle.dumps({"a": twice, "b": twice}, protocol=4))
open(f"{d}/bytes.bin", "wb").write(pickle.dumps({"a": b"raw"}, protocol=4))
open(f"{d}/set.bin", "wb").write(pickle.dumps({"a": {1, 2}}, protocol=4))
open(f"{d}/huge_int.bin", "wb").write(pickle.dumps({"a": 2**64}, protocol=4))
)PY");
    PyRun r = run_python((dir / "make.py").string(), {dir.str()});
    ASSERT_EQ(r.status, 0) << r.out;

    // The same record as in the script, with the tuple under "t" written as a list because that is
    // how the reader returns it.
    Dict want = rec({{"name", "shared text"},
                     {"again", "shared text"},
                     {"list", List{{Value("shared text"), Value("shared text"), Value("x")}}},
                     {"t", List{{Value(1), Value(2.5), Value()}}},
                     {"n", -(int64_t{1} << 40)},
                     {"big", int64_t{1} << 62},
                     {"f", 0.1},
                     {"u", "caf\xc3\xa9 \xf0\x9f\x8e\xb5"},
                     {"flag", true},
                     {"nested", rec({{"k", List{{Value(1), Value(2)}}}})},
                     {"long", std::string(70000, 'y')},
                     {"empty", ""},
                     {"empty2", ""}});
    for (int proto : {2, 3, 4, 5}) {
        std::string data = read_file(dir / ("p" + std::to_string(proto) + ".bin"));
        // The shared texts really are memo fetches in Python's output.
        EXPECT_TRUE(data.find('\x68') != std::string::npos || data.find('\x6A') != std::string::npos) << proto;
        auto v = sd::loads(data);
        ASSERT_TRUE(v) << "protocol " << proto;
        expect_same(*v, Value(want));
        // Reads the same file again through get, which adds the path from file to store to key.
        expect_same(sd::get("again", (dir / ("p" + std::to_string(proto) + ".bin")).string()),
                    Value("shared text"));
    }
    // Refused: the text-line forms, a list reached twice, bytes, sets, numbers beyond 64 bits.
    for (const char* name : {"p0.bin", "twice.bin", "bytes.bin", "set.bin", "huge_int.bin"}) {
        // Refusal shows at both levels: loads gives no value, and get treats the file as an empty
        // store and returns the default even though the key "a" was pickled.
        EXPECT_FALSE(sd::loads(read_file(dir / name))) << name;
        expect_same(sd::get("a", (dir / name).string(), Value("default")), Value("default"));
    }
}

}  // namespace
