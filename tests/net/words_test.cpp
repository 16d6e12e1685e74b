#include <gtest/gtest.h>

#include <cmath>

#include "net/words.h"
#include "state/text.h"

namespace {

using V = std::vector<std::string>;

TEST(Words, SplitAtRunsOfUnicodeWhiteSpace) {
    EXPECT_EQ(net::split_words("  go 1.5\t2\n3  "), (V{"go", "1.5", "2", "3"}));
    // no-break space, ideographic space, line separator, U+001F.
    EXPECT_EQ(net::split_words("a\xC2\xA0" "b\xE3\x80\x80" "c\xE2\x80\xA8" "d\x1F" "e"), (V{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(net::split_words("   "), V{});
    EXPECT_EQ(net::split_words(""), V{});
    // A non-space multi-byte character stays inside its word.
    EXPECT_EQ(net::split_words("h\xC3\xA9llo w"), (V{"h\xC3\xA9llo", "w"}));
}

// The rule decoded one character at a time: the splitter reads plain ASCII without decoding it,
// and over mixed and broken input it must still split exactly like this.
std::vector<std::string> split_decoding_everything(std::string_view s) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    size_t i = 0;
    while (i < s.size()) {
        const size_t at = i;
        const char32_t c = text::next_code_point(s, i);
        const bool invalid = c == 0xFFFD && i - at != 3;
        if (!invalid && text::is_space(c)) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word.append(s.substr(at, i - at));
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

TEST(Words, SplitAgreesWithTheDecodedRuleOnAnyBytes) {
    const std::vector<std::string> pieces = {"a", "go", " ", "\t", "\n", "\x1C", "\x1F", "\x0B", "\x7F", std::string(1, '\0'),
                                             "\xC2\xA0", "\xC2\x85", "\xE3\x80\x80", "\xE2\x80\xA8", "\xC3\xA9",
                                             "\xEF\xBF\xBD", "\xC2", "\xE3\x80", "\xFF", "\x80", "\xED\xA0\x80", "1.5"};
    uint32_t seed = 7;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string s;
        const int n = int(next() % 12);
        for (int k = 0; k < n; ++k) s += pieces[next() % pieces.size()];
        ASSERT_EQ(net::split_words(s), split_decoding_everything(s)) << round;
    }
}

TEST(Words, RestAfterKWords) {
    struct Case {
        std::string text;
        size_t k;
        std::string rest;
    } cases[] = {
        {"server_menu main a b c", 2, "a b c"},
        // Two blanks after the name: the leading text with single blanks is not there.
        {"server_menu  main a b", 2, "server_menu  main a b"},
        // Every occurrence goes, not only the first.
        {"add_buffer_item chats hi add_buffer_item chats there", 2, "hi there"},
        // Nothing after the k-th word: the whole text stays.
        {"speak", 1, "speak"},
        {"copie", 1, "copie"},
        // Trailing white space and line breaks inside stay.
        {"players_check a\nb\n", 1, "a\nb\n"},
        {"speak hello  world ", 1, "hello  world "},
    };
    for (const auto& c : cases) EXPECT_EQ(net::rest_after(c.text, net::split_words(c.text), c.k), c.rest) << c.text;
}

TEST(Words, WholeNumbers) {
    EXPECT_EQ(net::to_int("42"), 42);
    EXPECT_EQ(net::to_int("-15"), -15);
    EXPECT_EQ(net::to_int("+7"), 7);
    EXPECT_EQ(net::to_int("007"), 7);
    EXPECT_EQ(net::to_int("-9223372036854775808"), INT64_MIN);
    for (const char* bad : {"", "-", "1.0", "abc", "1e3", "1__0", "_1", "1_", "9223372036854775808", "0x10", "1_000"})
        EXPECT_THROW(net::to_int(bad), net::CommandError) << bad;
}

TEST(Words, RealNumbers) {
    EXPECT_DOUBLE_EQ(net::to_real("1.5"), 1.5);
    EXPECT_DOUBLE_EQ(net::to_real("-3"), -3.0);
    EXPECT_DOUBLE_EQ(net::to_real(".5"), 0.5);
    EXPECT_DOUBLE_EQ(net::to_real("5."), 5.0);
    EXPECT_DOUBLE_EQ(net::to_real("1e-05"), 1e-5);
    EXPECT_DOUBLE_EQ(net::to_real("+2E3"), 2000.0);
    EXPECT_TRUE(std::isinf(net::to_real("-inf")));
    EXPECT_TRUE(std::isinf(net::to_real("1e999")));
    EXPECT_TRUE(std::isnan(net::to_real("nan")));
    for (const char* bad : {"", ".", "e5", "1e", "abc", "1.2.3", "--1", "0x1p3", "1_0.5"})
        EXPECT_THROW(net::to_real(bad), net::CommandError) << bad;
}

}  // namespace
