/*
 * Checks that value::Value compares the way Python values do and that value::Dict acts like a
 * Python dictionary, with insertion order kept and equal numbers of different kinds counted as one
 * key. Two small tests fix the basic rules; the large ones try them on thousands of entries,
 * through erasing, copying and direct appends to items.
 */
#include "state/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using value::Dict;
using value::List;
using value::Tuple;
using value::Value;

TEST(Value, EqualityFollowsPythonRules) {
    EXPECT_EQ(Value(1), Value(1.0));
    EXPECT_EQ(Value(true), Value(1));
    // The same elements in a list and in a tuple are not equal.
    EXPECT_NE(Value(List{{1, 2}}), Value(Tuple{{1, 2}}));
    EXPECT_NE(Value("1"), Value(1));
    EXPECT_EQ(Value(value::None{}), Value());
}

TEST(Value, DictKeepsInsertionOrderAndReplacesInPlace) {
    Dict d;
    d.set("b", 1);
    d.set("a", 2);
    d.set("b", 3);
    // The second "b" replaces the value 1 with 3 and keeps the first place, so two entries remain.
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d.items[0].first, Value("b"));
    EXPECT_EQ(d.items[0].second, Value(3));
    EXPECT_TRUE(d.erase("b"));
    EXPECT_FALSE(d.erase("b"));
    EXPECT_EQ(d.find("b"), nullptr);
}

// Keys that Python counts as one (1, 1.0 and True; 0 and -0.0) are one key wherever they fall
// in a large dictionary, and keys of other kinds stay apart.
TEST(Value, LargeDictFindsEveryKeyAsPythonComparesThem) {
    Dict d;
    for (int i = 0; i < 5000; ++i) d.set("k" + std::to_string(i), i);
    d.set(int64_t{7}, "seven");
    d.set(value::Bytes{"k1"}, "bytes");
    d.set(Tuple{{1, "a"}}, "tuple");
    d.set(0.0, "zero");
    d.set(value::None{}, "none");
    ASSERT_EQ(d.size(), 5005u);
    for (int i = 0; i < 5000; i += 7) ASSERT_EQ(*d.find("k" + std::to_string(i)), Value(i)) << i;

    struct Case {
        Value key;
        const Value* want;
    };
    // Named here because the cases hold pointers to them; a null pointer stands for a key that
    // must be absent.
    const Value seven("seven"), bytes("bytes"), tuple("tuple"), zero("zero"), none("none");
    const Case cases[] = {
        {Value(7.0), &seven},        {Value(int64_t{7}), &seven},      {Value(value::Bytes{"k1"}), &bytes},
        {Value(Tuple{{true, "a"}}), &tuple}, {Value(Tuple{{1.0, "a"}}), &tuple}, {Value(-0.0), &zero},
        {Value(false), &zero},       {Value(int64_t{0}), &zero},       {Value(), &none},
        {Value("7"), nullptr},       {Value(List{{1, "a"}}), nullptr}, {Value(7.5), nullptr},
        {Value("k5000"), nullptr},   {Value(std::nan("")), nullptr},
    };
    const Dict& read_only = d;
    for (const Case& c : cases) {
        const Value* found = read_only.find(c.key);
        if (!c.want) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(*found, *c.want);
    }
    // True is 1 and replaces the value of 1 in its place; 1.0 finds it.
    d.set(int64_t{1}, "one");
    // Key 1 raised the size from 5005 to 5006, and true must not raise it again.
    d.set(true, "true");
    EXPECT_EQ(d.size(), 5006u);
    EXPECT_EQ(*d.find(1.0), Value("true"));
    EXPECT_TRUE(d.items[5005].first.is<int64_t>()) << "the first key stays";
}

// Order and places hold through replacing, erasing, entries appended to items directly (as the
// saved-data reader does), copies and equality.
TEST(Value, LargeDictKeepsOrderThroughChanges) {
    Dict d;
    for (int i = 0; i < 3000; ++i) d.set(i, i * 2);
    d.set(10, "ten");
    EXPECT_EQ(d.items[10].second, Value("ten"));
    EXPECT_TRUE(d.erase(5));
    EXPECT_FALSE(d.erase(5));
    EXPECT_EQ(d.find(5), nullptr);
    EXPECT_EQ(d.items[5].first, Value(6)) << "the later entries move up";
    EXPECT_EQ(*d.find(2999), Value(5998));
    // These entries bypass set(), so a lookup must notice them by itself.
    for (int i = 3000; i < 3100; ++i) d.items.emplace_back(i, -i);
    const Dict& read_only = d;
    EXPECT_EQ(*read_only.find(3050), Value(-3050)) << "an entry appended directly is found";
    EXPECT_EQ(*d.find(3099), Value(-3099));
    d.set(3000, "again");
    // Erasing key 5 left 2999 entries, so key 3000 was appended at index 2999 and is replaced
    // there.
    EXPECT_EQ(d.items[2999].second, Value("again"));

    Dict copy = d;
    EXPECT_EQ(copy, d);
    copy.set(1, "changed");
    EXPECT_NE(copy, d);
    // The copy has its own entries: changing key 1 in it leaves 2 here.
    EXPECT_EQ(*d.find(1), Value(2));
    Dict reversed;
    for (auto it = d.items.rbegin(); it != d.items.rend(); ++it) reversed.set(it->first, it->second);
    EXPECT_EQ(reversed, d) << "dictionaries are equal in any order";
}
