/*
 * Gives texts in Python literal syntax to net::read_literal and compares the resulting value tree,
 * or expects LiteralError. The accepted cases fix both the value and its stored type. The refused
 * ones show that expressions, calls and malformed data are never read as values. The remaining
 * tests tighten one limit at a time and read a very large dictionary, where order and repeated
 * keys matter.
 */
#include <gtest/gtest.h>

#include "net/literal.h"

namespace {

using value::Dict;
using value::List;
using value::Tuple;
using value::Value;

// Builds the expected dictionary through set, one pair after the other, so the entries keep the
// order in which they are written here.
Dict dict(std::initializer_list<std::pair<Value, Value>> items) {
    Dict d;
    for (const auto& [k, v] : items) d.set(k, v);
    return d;
}

TEST(Literal, SkillData) {
    Value v = net::read_literal(
        "{'sprint': {'active': True, 'level': 2}, \"Learn how to swim\": {'active': False, 'level': 0.5}}");
    ASSERT_TRUE(v.is<Dict>());
    const Dict& d = v.as<Dict>();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d.items[0].first, Value("sprint"));
    EXPECT_EQ(*d.items[0].second.as<Dict>().find("active"), Value(true));
    EXPECT_EQ(*d.items[0].second.as<Dict>().find("level"), Value(int64_t{2}));
    // The type is checked apart from the value because 2 and 2.0 compare equal; the level 0.5
    // below must be a double.
    EXPECT_TRUE(d.items[0].second.as<Dict>().find("level")->is<int64_t>());
    EXPECT_TRUE(d.find("Learn how to swim")->as<Dict>().find("level")->is<double>());
}

// Some pairs differ by little: (1) is just a number while (1,) is a tuple, and 'it''s' is two
// adjacent strings joined to "its". An unknown escape such as \q keeps its backslash. In the
// dictionary with "a" written twice, "a" stays first and takes the value 3.
TEST(Literal, PlainValues) {
    struct Case {
        const char* text;
        Value want;
    } cases[] = {
        {"None", Value()},
        {"True", Value(true)},
        {"  False", Value(false)},
        {"-12", Value(int64_t{-12})},
        {"+3", Value(int64_t{3})},
        {"1_000", Value(int64_t{1000})},
        {"0x1F", Value(int64_t{31})},
        {"0o17", Value(int64_t{15})},
        {"0b101", Value(int64_t{5})},
        {"0", Value(int64_t{0})},
        {"2.5", Value(2.5)},
        {"-.5e1", Value(-5.0)},
        {"1e3", Value(1000.0)},
        {"'it''s'", Value("its")},
        {"'a' \"b\"", Value("ab")},
        {"'tab\\there'", Value("tab\there")},
        {"'\\x41\\u00e9\\U0001F600\\101'", Value("A\xC3\xA9\xF0\x9F\x98\x80" "A")},
        {"r'a\\nb'", Value("a\\nb")},
        {"'\\q'", Value("\\q")},
        {"'''multi\nline'''", Value("multi\nline")},
        {"b'\\x00\\xff'", Value(value::Bytes{std::string("\0\xff", 2)})},
        {"[]", Value(List{})},
        {"()", Value(Tuple{})},
        {"(1,)", Value(Tuple{{Value(int64_t{1})}})},
        {"(1)", Value(int64_t{1})},
        {"[1, 'a', [None],]", Value(List{{Value(int64_t{1}), Value("a"), Value(List{{Value()}})}})},
        {"{}", Value(Dict{})},
        {"{(1, 2): 'pair'}", Value(dict({{Value(Tuple{{Value(int64_t{1}), Value(int64_t{2})}}), Value("pair")}}))},
        {"{'a': 1, 'b': 2, 'a': 3}", Value(dict({{Value("a"), Value(int64_t{3})}, {Value("b"), Value(int64_t{2})}}))},
        {" {\n 'k' :\t[1 ,2]\n}\n", Value(dict({{Value("k"), Value(List{{Value(int64_t{1}), Value(int64_t{2})}})}}))},
    };
    for (const auto& c : cases) {
        Value got;
        // The text is attached to the assertions because the cases share one loop and would
        // otherwise not tell which one failed.
        ASSERT_NO_THROW(got = net::read_literal(c.text)) << c.text;
        EXPECT_EQ(got, c.want) << c.text;
        // Whole stays whole and real stays real (== alone would let 1 equal 1.0).
        EXPECT_EQ(got.data.index(), c.want.data.index()) << c.text;
    }
}

TEST(Literal, RefusesAnythingButPlainData) {
    for (const char* bad : {
             "", "   ", "__import__('os').system('true')", "open('x')", "1 + 2", "1+2j", "2j", "x", "true",
             "none", "{1, 2}", "{'a' 1}", "[1 2]", "[1,,2]", "(,)", "'unterminated", "'line\nbreak'", "{[1]: 2}",
             "{{}: 1}", "{([1],): 2}", "--1", "- 'a'", "'a' b'b'", "01", "1.2.3", "1_", "0x", "99999999999999999999",
             "'\\ud800'", "'\\x4'", "b'\xC3\xA9'", "f'x'", "[1] [2]", "lambda: 1", "...", "{**{}}", "[*()]",
         })
        EXPECT_THROW(net::read_literal(bad), net::LiteralError) << bad;
}

TEST(Literal, DepthAndSizeAreLimited) {
    net::LiteralLimits limits;
    // Ten open brackets are exactly at the limit and pass, the eleventh is refused.
    limits.max_depth = 10;
    std::string ok = std::string(10, '[') + std::string(10, ']');
    std::string deep = std::string(11, '[') + std::string(11, ']');
    EXPECT_NO_THROW(net::read_literal(ok, limits));
    EXPECT_THROW(net::read_literal(deep, limits), net::LiteralError);
    // Far beyond the default depth: refused, not a stack overflow.
    std::string very_deep = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_THROW(net::read_literal(very_deep), net::LiteralError);

    // Back to the defaults before each step, so that only the limit under test can cause the
    // refusal.
    limits = {};
    limits.max_items = 5;
    // The list counts as an item too: four numbers and their list make five and fit, five numbers
    // make six.
    EXPECT_NO_THROW(net::read_literal("[1, 2, 3, 4]", limits));
    EXPECT_THROW(net::read_literal("[1, 2, 3, 4, 5]", limits), net::LiteralError);

    limits = {};
    limits.max_dict_entries = 2;
    EXPECT_THROW(net::read_literal("{1: 1, 2: 2, 3: 3}", limits), net::LiteralError);

    limits = {};
    limits.max_text = 8;
    // Nine characters between the quotes against a limit of eight.
    EXPECT_THROW(net::read_literal("'123456789'", limits), net::LiteralError);
}

}  // namespace

// A dictionary of as many entries as a literal may hold comes out whole and in order; a key
// written again keeps its first place and takes the last value, as Python reads it.
TEST(Literal, TheLargestDictionaryInOrderWithARepeatedKey) {
    std::string text = "{";
    // Writes k0 to k9998. The repeated k17 makes 10000 written entries, but only 9999 distinct
    // keys remain.
    for (int i = 0; i < 9999; ++i) text += "'k" + std::to_string(i) + "': " + std::to_string(i) + ", ";
    text += "'k17': 'again'}";
    const Value v = net::read_literal(text);
    const Dict& d = v.as<Dict>();
    ASSERT_EQ(d.size(), 9999u);
    for (int i = 0; i < 9999; i += 101) EXPECT_EQ(d.items[size_t(i)].first, Value("k" + std::to_string(i)));
    EXPECT_EQ(*d.find("k17"), Value("again"));
    // Position 17 is where k17 was first written; a reader that appended the repeated key would
    // leave the old number here.
    EXPECT_EQ(d.items[17].second, Value("again"));
    EXPECT_EQ(*d.find("k9998"), Value(int64_t{9998}));
}
