#include "state/translator.h"

#include <gtest/gtest.h>

#include <fstream>

#include "state/v.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace {

using test_support::TempDir;

// A language file written for one test and made the current language.
class Translation : public ::testing::Test {
protected:
    TempDir dir;

    void use(const std::string& file_text, const std::string& language = "Testish") {
        const auto path = dir / (language + ".txt");
        std::ofstream(path, std::ios::binary) << file_text;
        v::language = language;
        v::t = translator::translator(language, path.string());
    }
    static std::string tr(const std::string& text) { return v::vertaal_tekst(text, v::language); }

    void TearDown() override {
        v::language.clear();
        v::t = translator::translator();
    }
};

TEST_F(Translation, LoadsEntriesExactlyAsWritten) {
    use("hello=hallo\r\n"
        "a=b=c\n"
        "no equals here\n"
        "\n"
        "trailing =spaced \r"
        "empty=\n"
        "hello=hoi\n"
        "=the empty key\n"
        "last=line");
    const auto& d = v::t.lang_data;
    // Lines with two "=" are dropped whole; lone CR ends a line too.
    EXPECT_FALSE(d.contains("a"));
    EXPECT_FALSE(d.contains("a=b"));
    ASSERT_EQ(d.size(), 5u);
    // A repeated key takes the later translation and keeps its first place.
    EXPECT_EQ(d.at(0).first, "hello");
    EXPECT_EQ(d.at(0).second, "hoi");
    EXPECT_EQ(d.at(1).first, "trailing ");
    EXPECT_EQ(d.at(1).second, "spaced ");
    EXPECT_EQ(*d.find("empty"), "");
    EXPECT_EQ(*d.find(""), "the empty key");
    EXPECT_EQ(*d.find("last"), "line");
}

TEST_F(Translation, ExactKeys) {
    use("trailing =spaced\nempty=\n=for the empty text\n");
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"trailing ", "spaced"},
        {"trailing", "trailing"},  // the blank belongs to the key
        {"empty", ""},
        {"", "for the empty text"},
        {"unknown", "unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(tr(c.text), c.expected) << c.text;
}

TEST_F(Translation, EnglishAndNoLanguageTranslateNothing) {
    use("hello=hallo\n%s joined=%1 kwam binnen\n", "English");
    EXPECT_FALSE(v::t.lang_data.empty());
    EXPECT_EQ(tr("hello"), "hello");
    EXPECT_EQ(tr("bob joined"), "bob joined");

    translator::translator none("", (dir / "English.txt").string());
    EXPECT_TRUE(none.lang_data.empty());
    EXPECT_FALSE(none.load());
    translator::translator missing("Klingon", (dir / "Klingon.txt").string());
    EXPECT_FALSE(missing.load());
    EXPECT_TRUE(missing.lang_data.empty());
}

TEST_F(Translation, ByteOrderMarkStaysInTheFirstKey) {
    use("\xEF\xBB\xBFhello=hallo\nbye=doei\n");
    EXPECT_EQ(tr("hello"), "hello");
    EXPECT_EQ(tr("bye"), "doei");
}

TEST_F(Translation, FileThatIsNotUtf8LoadsNothing) {
    use("caf\xE9=koffie\nbye=doei\n");
    EXPECT_TRUE(v::t.lang_data.empty());
    EXPECT_EQ(tr("bye"), "bye");
}

TEST_F(Translation, WildcardKeys) {
    use("%s game=%1 spel\n"
        "%s joined the game=%1 kwam in het spel\n"
        "Capital %s=Hoofdletter %1\n"
        "red=rood\n");
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        // The first wildcard key in file order wins, even over a more specific later one.
        {"bob joined the game", "bob joined the spel"},
        {"Capital red", "Hoofdletter rood"},
        // A key that begins with a capital is not tried for a lower-case text.
        {"capital red", "capital red"},
        {"nowildcardmatch", "nowildcardmatch"},
    };
    for (const auto& c : cases) EXPECT_EQ(tr(c.text), c.expected) << c.text;
}

TEST_F(Translation, FileOrderHoldsBetweenLetteredAndWildcardKeys) {
    use("b%s=lettered #1\n%sb=wild #1\n");
    EXPECT_EQ(tr("bab"), "lettered ab");
    use("%sb=wild #1\nb%s=lettered #1\n");
    EXPECT_EQ(tr("bab"), "wild ba");
}

TEST_F(Translation, EarlierWildcardTakesTheLongestPiece) {
    use("%s %s=[%1|%2]\n");
    // Piece 1 "one two" is translated by the same key in turn; "three" has no blank.
    EXPECT_EQ(tr("one two three"), "[[one|two]|three]");
}

TEST_F(Translation, MarkersForTranslatedAndUnchangedPieces) {
    use("%s has %s=%1 heeft #2 en %2\n"
        "both %s=%1 and #1\n"
        "keep %s=#2 stays\n"
        "red=rood\n");
    EXPECT_EQ(tr("red has red"), "rood heeft #2 en rood");
    EXPECT_EQ(tr("both red"), "rood and #1");
    // A marker for a piece the key does not catch stays as written.
    EXPECT_EQ(tr("keep red"), "#2 stays");
}

TEST_F(Translation, HashMarkerWhenThePercentMarkerIsMissing) {
    use("you have %s points=je hebt #1 punten\n12=twaalf\n");
    EXPECT_EQ(tr("you have 12 points"), "je hebt 12 punten");
}

TEST_F(Translation, ExactKeyBeatsAnEarlierWildcardKey) {
    use("%s joined=%1 kwam\nbob joined=Bob is er\n");
    EXPECT_EQ(tr("bob joined"), "Bob is er");
    EXPECT_EQ(tr("ann joined"), "ann kwam");
}

TEST_F(Translation, LengthRuleSkipsKeysLongerThanTheText) {
    // The pattern would match "xa", but the key counts six characters besides its wildcard.
    use("%s12345678=long\n%sa?b?c?=opt\n");
    EXPECT_TRUE(v::match_with_wildcard("%sa?b?c?", "xa").has_value());
    EXPECT_EQ(tr("xa"), "xa");
    EXPECT_EQ(tr("xabcdef"), "opt");
    EXPECT_EQ(tr("x12345678"), "long");
}

TEST_F(Translation, PiecesAreTranslatedByTheSameRules) {
    use("%s killed %s=%1 doodde %2\n"
        "the %s=de %1\n"
        "bear=beer\n");
    EXPECT_EQ(tr("the bear killed bob"), "de beer doodde bob");
}

TEST_F(Translation, TenPiecesReplaceOneBeforeTen) {
    use("%s,%s,%s,%s,%s,%s,%s,%s,%s,%s=%10\n");
    // "%1" is replaced first, so "%10" becomes piece 1 followed by "0".
    EXPECT_EQ(tr("a,b,c,d,e,f,g,h,i,j"), "a0");
}

TEST_F(Translation, FullStopMatchesAnyCharacter) {
    use("%s is here.=%1 is hier\n");
    EXPECT_EQ(tr("bob is here!"), "bob is hier");
    EXPECT_EQ(tr("bob is here"), "bob is here");
}

TEST_F(Translation, RegularExpressionSyntaxInKeys) {
    use("%s (north|south)=%2 van %1\n"
        "%s [0-9]+ left=#1 over\n"
        "colou?r %s=kleur %1\n"
        "x{2,3} %s=xs #1\n");
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"a strong wind from the north", "north van a strong wind from the"},
        {"a strong wind from the south", "south van a strong wind from the"},
        {"players 12 left", "players over"},
        {"color red", "kleur red"},
        {"colour red", "kleur red"},
        {"xx abcdef", "xs abcdef"},
        {"xxx abcdef", "xs abcdef"},
        {"xxxx abcdef", "xxxx abcdef"},
    };
    for (const auto& c : cases) EXPECT_EQ(tr(c.text), c.expected) << c.text;
}

TEST_F(Translation, KeyThatIsNoValidPatternMatchesAsPlainText) {
    // An unmatched parenthesis, as game texts may hold.
    use("%s (admin=%1 (beheerder\n:) %s=blij %1\n");
    EXPECT_EQ(tr("bob (admin"), "bob (beheerder");
    EXPECT_EQ(tr(":) hi"), "blij hi");
    EXPECT_EQ(tr("bob admin"), "bob admin");
    EXPECT_FALSE(v::compile_wildcard_pattern("%s (admin")->valid_regex());
    EXPECT_TRUE(v::compile_wildcard_pattern("(a|b) %s")->valid_regex());
}

TEST_F(Translation, KeyCatchingTheWholeTextEndsWithAnAnswer) {
    use("%s=<%1>\n");
    // Each level catches the whole text again; the depth is bounded.
    const std::string out = tr("hi");
    EXPECT_NE(out.find("<<hi>>"), std::string::npos) << out;
    EXPECT_LT(out.size(), 64u) << out;
}

TEST_F(Translation, AnAnswerPastTheOutputBudgetIsSpokenUntranslated) {
    // Every level puts the whole sub-answer into each marker: 16^depth copies.
    std::string bomb = "%s=";
    for (int i = 0; i < 16; ++i) bomb += "%1";
    use(bomb + "\n");
    const std::string text = "Ann joined the game";
    EXPECT_EQ(tr(text), text);
    // Growth that stays within the budget is still translated in full.
    use("%s=%1%1\n");
    EXPECT_EQ(tr("ab").size(), 2u << 8);  // two copies at each of the eight levels
    // Hash markers are bounded the same way.
    std::string hashes = "x%s=";
    for (int i = 0; i < 40; ++i) hashes += "#1";
    use(hashes + "\n");
    const std::string piece(2000, 'q');
    EXPECT_EQ(tr("x" + piece), "x" + piece);
    std::string twice_forty;
    for (int i = 0; i < 40; ++i) twice_forty += "ab";
    EXPECT_EQ(tr("xab"), twice_forty);
}

TEST_F(Translation, PathologicalPatternCannotHangTranslation) {
    // Nested repeats that take exponential time in a plain backtracking matcher.
    use("%s(a+)+b=never\n%s(a|a)*c=never\n%s(x*)*y=never\n" +
        std::string("ok %s=fine %1\n"));
    const std::string text = std::string(5000, 'a') + "!";
    EXPECT_EQ(tr(text), text);
    EXPECT_EQ(tr("ok " + text), "fine " + text);
    EXPECT_EQ(v::match_with_wildcard("(a+)+b", std::string(10000, 'a')), std::nullopt);
}

TEST_F(Translation, ManyPieceKeysAreBoundedToo) {
    // Every piece is translated again by the same many-piece key.
    use("%s%s%s%s%s%s%s%s=%1%2%3%4%5%6%7%8\n");
    const std::string text(200, 'z');
    EXPECT_EQ(tr(text), text);
}

TEST_F(Translation, TextsThatAreNotUtf8PassThroughUnchanged) {
    use("%s joined=%1 kwam\n");
    EXPECT_EQ(tr("b\xFFob joined"), "b\xFFob kwam");
    EXPECT_EQ(tr("\xC3"), "\xC3");
}

TEST_F(Translation, LengthsAndFirstLettersCountCodePoints) {
    use("é%s=E-%1\n%s€€=#1 euro\n");
    EXPECT_EQ(tr("éa"), "E-a");
    // "€€" is two characters (six bytes): the key fits a three-character text.
    EXPECT_EQ(tr("5€€"), "5 euro");
}

TEST(PatternMatch, WildcardsCatchPiecesOfTheWholeText) {
    EXPECT_EQ(v::match_with_wildcard("%s %s", "a b c"), (std::vector<std::string>{"a b", "c"}));
    EXPECT_EQ(v::match_with_wildcard("%s joined", "bob joined"), std::vector<std::string>{"bob"});
    EXPECT_EQ(v::match_with_wildcard("%s joined", "bob joined!"), std::nullopt);
    EXPECT_EQ(v::match_with_wildcard("%s", ""), std::nullopt);  // a wildcard needs a character
    EXPECT_EQ(v::match_with_wildcard("%s", "a\nb"), std::nullopt);  // nor does it catch a line feed
    EXPECT_EQ(v::match_with_wildcard("plain", "plain"), std::vector<std::string>{});
    EXPECT_EQ(v::match_with_wildcard("(?:ab)+(c)", "ababc"), std::vector<std::string>{"c"});
    EXPECT_EQ(v::match_with_wildcard("a*?(a*)", "aaa"), std::vector<std::string>{"aaa"});
    EXPECT_EQ(v::match_with_wildcard("a|ab", "ab"), std::vector<std::string>{});
    EXPECT_EQ(v::match_with_wildcard("\\d+ %s", "42 x"), std::vector<std::string>{"x"});
    EXPECT_EQ(v::match_with_wildcard("[^ ]+ (\\w+)", "hi there"), std::vector<std::string>{"there"});
    EXPECT_EQ(v::match_with_wildcard("()*x", "x"), std::vector<std::string>{""});
}

// Expected pieces computed with Python's re.fullmatch, an independent implementation of the
// same syntax (non-participating groups as empty pieces). One difference is deliberate: a
// repeat whose body matched nothing does not run again, so "(a*)+" on "aaa" catches "aaa".
TEST(PatternMatch, AgreesWithAnIndependentRegexEngine) {
    const struct {
        const char* pattern;
        const char* text;
        std::optional<std::vector<std::string>> pieces;
    } cases[] = {
        {"%s %s", "a b c", std::vector<std::string>{"a b", "c"}},
        {"%s joined", "bob joined", std::vector<std::string>{"bob"}},
        {"%s, %s and %s", "a, b, c and d", std::vector<std::string>{"a, b", "c", "d"}},
        {"(a|ab)(c|bcd)(d*)", "abcd", std::vector<std::string>{"a", "bcd", ""}},
        {"(a+)(a*)", "aaaa", std::vector<std::string>{"aaaa", ""}},
        {"(a+?)(a*)", "aaaa", std::vector<std::string>{"a", "aaa"}},
        {"(a|b)*", "abab", std::vector<std::string>{"b"}},
        {"(.*)x(.*)", "axbxc", std::vector<std::string>{"axb", "c"}},
        {"%s\\.%s", "1.2.3", std::vector<std::string>{"1.2", "3"}},
        {"[a-c]+(\\d{2,3})", "abc1234", std::nullopt},
        {"[a-c]+(\\d{2,3})", "abc123", std::vector<std::string>{"123"}},
        {"(?P<who>\\w+) says %s", "bob says hi there", std::vector<std::string>{"bob", "hi there"}},
        {"\\s*(\\S+)\\s*", "  word  ", std::vector<std::string>{"word"}},
        {"(x)?y", "y", std::vector<std::string>{""}},
        {"(x)?(y)", "xy", std::vector<std::string>{"x", "y"}},
        {"a{2}(b{,2})", "aabb", std::vector<std::string>{"bb"}},
        {"[]a](b)", "]b", std::vector<std::string>{"b"}},
        {"[^]a](b)", "cb", std::vector<std::string>{"b"}},
        {"\\bis\\b %s", "is here", std::vector<std::string>{"here"}},
        {"%s\\Bs", "bus", std::vector<std::string>{"bu"}},
        {"(\\w+)@(\\w+)\\.com", "me@site.com", std::vector<std::string>{"me", "site"}},
        {"%s (\\d+) %s", "you have 12 new messages", std::vector<std::string>{"you have", "12", "new messages"}},
        {"%s?", "ab", std::vector<std::string>{"ab"}},
        {"x*?(x+?)", "xxx", std::vector<std::string>{"xxx"}},
        {"(a|b|c)+?(c)", "abcc", std::vector<std::string>{"c", "c"}},
        {"%s[.!?]", "Hello!", std::vector<std::string>{"Hello"}},
        {"caf\\u00e9 %s", "café noir", std::vector<std::string>{"noir"}},
        {"\\x41(%s)", "AB", std::vector<std::string>{"B", "B"}},
        {"[\\w\\s]+(!)", "hi there!", std::vector<std::string>{"!"}},
        {"(?:(a)|b)+", "ab", std::vector<std::string>{"a"}},
        {"(a)|(b)", "b", std::vector<std::string>{"", "b"}},
        {"((a)(b))+", "abab", std::vector<std::string>{"ab", "a", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(v::match_with_wildcard(c.pattern, c.text), c.pieces) << c.pattern << " / " << c.text;
}

TEST(PatternCache, KeepsTheMostRecentlyUsed) {
    translator::pattern_cache cache(3);
    auto a = cache.get("a %s");
    cache.get("b %s");
    cache.get("c %s");
    EXPECT_EQ(cache.get("a %s"), a);  // served from the cache, and now the most recent
    cache.get("d %s");                // drops "b %s", the least recently used
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_TRUE(cache.contains("a %s"));
    EXPECT_FALSE(cache.contains("b %s"));
    EXPECT_TRUE(cache.contains("d %s"));
}

TEST(PatternCache, TheSharedCacheHoldsCompiledKeys) {
    auto first = v::compile_wildcard_pattern("%s cached key %s");
    EXPECT_TRUE(v::pattern_cache().contains("%s cached key %s"));
    EXPECT_EQ(v::compile_wildcard_pattern("%s cached key %s"), first);
    EXPECT_EQ(first->groups(), 2u);
}

TEST(TranslatorTable, TranslateAndReload) {
    TempDir dir;
    const auto path = dir / "T.txt";
    std::ofstream(path) << "a=b\n%s x=%1 y\n";
    translator::translator t("T", path.string());
    EXPECT_EQ(t.translate("a"), "b");
    EXPECT_EQ(t.translate("q x"), "q x");  // no wildcards here
    std::ofstream(path) << "c=d\n";
    t.reload();
    EXPECT_EQ(t.lang_data.size(), 1u);
    EXPECT_EQ(t.translate("a"), "a");
    translator::translator lazy("T", path.string(), false);
    EXPECT_TRUE(lazy.lang_data.empty());
    EXPECT_TRUE(lazy.load());
    EXPECT_EQ(lazy.translate("c"), "d");
}

}  // namespace
