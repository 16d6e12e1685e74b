/*
 * Checks how sound names given as text become relative paths under sounds/, and which names are
 * refused. The table tests run the plain resolver, while the later ones run the checked name,
 * which also carries the original text, the stored path and the last part. Since checked names are
 * remembered between calls, those tests repeat, interleave and flood the checks, comparing answers
 * with the resolver or with fixed paths. That memory outlives a single check, so the order of
 * calls within a test matters.
 */
#include "sound_pool/resolver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using sound_pool::resolver::base_name;
using sound_pool::resolver::resolve;

struct ResolveCase {
    std::string name;
    std::string expected;  // empty: refused
};

class Resolver : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(Resolver, MapsOrRefuses) {
    const ResolveCase& c = GetParam();
    auto got = resolve(c.name);
    if (c.expected.empty()) {
        // The message is built only when the expectation fails, which is when got holds a value,
        // so reading it here is valid.
        EXPECT_FALSE(got.has_value()) << "accepted: " << *got;
    } else {
        // Ends the test on a refusal, before the next line reads the value.
        ASSERT_TRUE(got.has_value()) << "refused: " << c.name;
        EXPECT_EQ(*got, c.expected);
    }
}

// Runs of either separator become one slash, "." parts are dropped, and the first part may differ
// in case but comes out as "sounds". A ".." part is refused wherever it stands, as are absolute
// paths, drive prefixes, other top folders and the bare folder. The NUL case passes its length of
// 13, since a plain literal would end at "sounds\a". Control bytes are refused; bytes above 0x7f
// pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    Names, Resolver,
    ::testing::Values(
        ResolveCase{"sounds\\menuclick.ogg", "sounds/menuclick.ogg"},
        ResolveCase{"sounds/weapons/shot.ogg", "sounds/weapons/shot.ogg"},
        ResolveCase{"sounds\\\\music\\\\intro.ogg", "sounds/music/intro.ogg"},
        ResolveCase{"sounds\\/steps//grass1.ogg", "sounds/steps/grass1.ogg"},
        ResolveCase{"sounds\\.\\a.ogg", "sounds/a.ogg"},
        ResolveCase{"Sounds\\a.ogg", "sounds/a.ogg"},
        ResolveCase{"", ""},
        ResolveCase{"sounds", ""},
        ResolveCase{"sounds\\", ""},
        ResolveCase{"/etc/passwd", ""},
        ResolveCase{"\\sounds\\a.ogg", ""},
        ResolveCase{"C:\\sounds\\a.ogg", ""},
        ResolveCase{"c:sounds\\a.ogg", ""},
        ResolveCase{"sounds\\..\\harrowmere.conf", ""},
        ResolveCase{"sounds/a/../../b.ogg", ""},
        ResolveCase{"..\\sounds\\a.ogg", ""},
        ResolveCase{"languages\\de.txt", ""},
        ResolveCase{"a.ogg", ""},
        ResolveCase{std::string("sounds\\a\0.ogg", 13), ""},
        ResolveCase{"sounds\\a\n.ogg", ""},
        ResolveCase{"sounds\\a\x7f.ogg", ""},
        ResolveCase{"sounds\\caf\xc3\xa9.ogg", "sounds/caf\xc3\xa9.ogg"}));

TEST(ResolverBaseName, LastPartAfterEitherSeparator) {
    // Works on the text alone: a bare file name comes back whole, and with mixed separators the
    // last one of either kind counts.
    EXPECT_EQ(base_name("sounds\\weapons\\shot.ogg"), "shot.ogg");
    EXPECT_EQ(base_name("sounds/weapons/shot.ogg"), "shot.ogg");
    EXPECT_EQ(base_name("sounds/a\\b.ogg"), "b.ogg");
    EXPECT_EQ(base_name("shot.ogg"), "shot.ogg");
    EXPECT_EQ(base_name("sounds\\"), "");
}

// A checked name keeps the name as given for every text and carries the files it stands for.
TEST(CheckedSoundName, CarriesTheNameItsFileAndItsStoredFile) {
    struct Row {
        const char* name;
        const char* path;
        const char* stored;
        const char* base;
    };
    // The stored path swaps ".ogg" for ".bin" at each place it occurs, so "x.ogg.ogg" becomes
    // "x.bin.bin"; a .wav name keeps its ending. The base keeps the original ending, not the
    // stored one.
    for (const Row& r : {Row{"sounds\\weapons\\\\shot.ogg", "sounds/weapons/shot.ogg", "sounds/weapons/shot.bin", "shot.ogg"},
                         Row{"Sounds/./a.ogg", "sounds/a.ogg", "sounds/a.bin", "a.ogg"},
                         Row{"sounds\\x.ogg.ogg", "sounds/x.ogg.ogg", "sounds/x.bin.bin", "x.ogg.ogg"},
                         Row{"sounds\\music\\intro.wav", "sounds/music/intro.wav", "sounds/music/intro.wav", "intro.wav"}}) {
        const auto n = sound_pool::resolver::sound_name::check(r.name);
        ASSERT_TRUE(n) << r.name;
        EXPECT_EQ(n->text(), r.name);
        EXPECT_EQ(n->path(), r.path);
        EXPECT_EQ(n->stored_path(), r.stored);
        EXPECT_EQ(n->base(), r.base);
    }
    for (const char* refused : {"", "/etc/passwd", "sounds\\..\\harrowmere.conf", "C:\\sounds\\a.ogg", "music\\a.ogg"})
        EXPECT_FALSE(sound_pool::resolver::sound_name::check(refused)) << refused;
}

// Names are checked again and again (every footstep of every packet): a remembered answer is the
// answer for exactly that text, refused or not, however many names came between.
TEST(CheckedSoundName, RememberedAnswersAreThoseOfTheirOwnText) {
    // Near twins of one name, differing in case, separator, a trailing space or a missing letter.
    // The 14-byte one matches the first up to its NUL, so a comparison that stopped there would
    // mix up an accepted and a refused name.
    std::vector<std::string> names = {"sounds\\a.ogg",  "Sounds\\a.ogg", "sounds/a.ogg",   "sounds\\\\a.ogg",
                                      "sounds\\a.ogg ", "sounds\\a.og",  "sounds\\..\\a.ogg", "C:\\sounds\\a.ogg",
                                      std::string("sounds\\a.ogg\0x", 14), std::string("sounds\\a\0.ogg", 13)};
    // Numbers repeat after 1500, but 1500 is not a multiple of 7, so the ending can change: i = 0
    // gives a refused name with "..", i = 1500 gives the accepted "sounds\n0.ogg". Most other
    // names simply come twice.
    for (int i = 0; i < 3000; ++i) names.push_back("sounds\\n" + std::to_string(i % 1500) + (i % 7 ? ".ogg" : "\\..\\x.ogg"));
    // The first pass meets most names new; later passes ask for them again after thousands of
    // others. resolve gives the expected answer each time.
    for (int pass = 0; pass < 3; ++pass)
        for (const auto& n : names) {
            const auto checked = sound_pool::resolver::sound_name::check(n);
            const auto path = resolve(n);
            ASSERT_EQ(checked.has_value(), path.has_value()) << n;
            if (!checked) continue;
            EXPECT_EQ(checked->text(), n);
            EXPECT_EQ(checked->path(), *path);
            std::string stored = *path;
            // Both endings have four characters, so positions hold after a replacement, and
            // stepping by 4 goes on just past it. In "sounds/x.ogg.ogg" the finds are at 8 and 12.
            for (size_t at = 0; (at = stored.find(".ogg", at)) != std::string::npos; at += 4) stored.replace(at, 4, ".bin");
            EXPECT_EQ(checked->stored_path(), stored);
        }
    // Copies share their record and stay valid after the memory starts again.
    const auto kept = sound_pool::resolver::sound_name::check("sounds\\kept.ogg");
    // The results are dropped on purpose; the loop only pushes enough new names through while kept
    // is still held.
    for (int i = 0; i < 5000; ++i) sound_pool::resolver::sound_name::check("sounds\\other" + std::to_string(i) + ".ogg");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->text(), "sounds\\kept.ogg");
    EXPECT_EQ(kept->stored_path(), "sounds/kept.bin");
}

// A name asked again right after itself (a player's footsteps) gets its own answer, as does a
// name that only differs after a NUL, a refused name asked twice, and the name asked last when
// the memory has started again in between.
TEST(CheckedSoundName, ANameAskedAgainAtOnceGetsItsOwnAnswer) {
    using sound_pool::resolver::sound_name;
    // A failed ASSERT_TRUE leaves only this lambda, so the steps after the call still run.
    const auto expect_accepted = [](const std::string& n, const char* stored) {
        const auto checked = sound_name::check(n);
        ASSERT_TRUE(checked) << n;
        EXPECT_EQ(checked->text(), n);
        EXPECT_EQ(checked->stored_path(), stored);
    };
    // The first round works the name out and the next two ask for it straight after itself. The
    // close neighbour step2 then comes between, and the first name must still get its own file.
    for (int i = 0; i < 3; ++i) expect_accepted("sounds\\step.ogg", "sounds/step.bin");
    expect_accepted("sounds\\step2.ogg", "sounds/step2.bin");
    expect_accepted("sounds\\step.ogg", "sounds/step.bin");
    // 15 bytes of the name just accepted, then a NUL and an x. It is asked twice so that the
    // repeated question must also be refused, and the accepted name follows to show that a refusal
    // does not replace its answer.
    const std::string with_nul("sounds\\step.ogg\0x", 17);
    EXPECT_FALSE(sound_name::check(with_nul));
    EXPECT_FALSE(sound_name::check(with_nul));
    expect_accepted("sounds\\step.ogg", "sounds/step.bin");
    EXPECT_FALSE(sound_name::check("sounds\\..\\step.ogg"));
    EXPECT_FALSE(sound_name::check("sounds\\..\\step.ogg"));
    // Enough other names that the memory starts again; the last of them is asked again.
    std::string last;
    // Each name is new and accepted, and the loop leaves "sounds\many2099.ogg" in last, the name
    // asked most recently.
    for (int i = 0; i < 2100; ++i) {
        last = "sounds\\many" + std::to_string(i) + ".ogg";
        ASSERT_TRUE(sound_name::check(last));
    }
    expect_accepted(last, "sounds/many2099.bin");
    expect_accepted(last, "sounds/many2099.bin");
    // This name was last asked before the loop, so its answer must be right whether it was kept or
    // is worked out anew.
    expect_accepted("sounds\\step.ogg", "sounds/step.bin");
}
