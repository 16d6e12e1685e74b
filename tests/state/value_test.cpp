#include "state/value.h"

#include <gtest/gtest.h>

using value::Dict;
using value::List;
using value::Tuple;
using value::Value;

TEST(Value, EqualityFollowsPythonRules) {
    EXPECT_EQ(Value(1), Value(1.0));
    EXPECT_EQ(Value(true), Value(1));
    EXPECT_NE(Value(List{{1, 2}}), Value(Tuple{{1, 2}}));
    EXPECT_NE(Value("1"), Value(1));
    EXPECT_EQ(Value(value::None{}), Value());
}

TEST(Value, DictKeepsInsertionOrderAndReplacesInPlace) {
    Dict d;
    d.set("b", 1);
    d.set("a", 2);
    d.set("b", 3);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d.items[0].first, Value("b"));
    EXPECT_EQ(d.items[0].second, Value(3));
    EXPECT_TRUE(d.erase("b"));
    EXPECT_FALSE(d.erase("b"));
    EXPECT_EQ(d.find("b"), nullptr);
}
