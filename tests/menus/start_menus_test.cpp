// The rules form, the language menu and the sound-learning menu, driven by scripted keys.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "menus/menus.h"
#include "menus/start_menus.h"
#include "widgets/widget_fixture.h"

namespace {

using namespace widget_test;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// Spoken as one string, since adjacent literals are joined. The form adds ", dialog" when it
// speaks it, so the tests compare against both parts together.
const std::string kIntro =
    "Before you can continue you have to agree to our rules. Please use tab and shift tab to navigate through "
    "the options.";

// Gives each test an empty home folder, untouched rules and language state, and a sound player
// that only records. The menus read and change these globals directly, so the tests look there for
// the result.
class StartMenus : public WidgetTest {
protected:
    test_support::TempDir dir;
    // Declared after dir because members are built in this order and this one needs the folder's
    // path.
    test_support::ScopedEnv home{"HARROWMERE_HOME", dir.str()};
    std::vector<std::string> played;
    menus::learn_sound_player old_player;

    void SetUp() override {
        WidgetTest::SetUp();
        v::rules = 0;
        v::rules_data = v::default_rules_data();
        v::language = "";
        v::t = translator::translator();
        // Records a name twice: in a list of its own for checking which sounds were chosen, and in
        // the journal for their place among speech and interface sounds. It captures this fixture,
        // so TearDown must put the old player back before the fixture is gone.
        old_player = menus::set_learn_sound_player([this](const std::string& name) {
            played.push_back(name);
            journal.push_back("learn:" + name);
        });
    }
    void TearDown() override {
        menus::set_learn_sound_player(old_player);
        WidgetTest::TearDown();
    }
    // Presses the keys one after the other, 10 ms apart, from `start` on; the time after them.
    int64_t keys(int64_t start, const std::vector<Key>& ks) {
        // The step is added before the key is queued: a start of 0 with two keys presses at 10 and
        // 20 and returns 20. Nothing happens until a menu runs the clock, so several groups can be
        // queued ahead.
        for (const Key& k : ks) press_at(start += 10, k);
        return start;
    }
    Strings said() const {
        Strings out;
        for (const auto& e : journal)
            if (e.rfind("say:", 0) == 0) out.push_back(e.substr(4));
        return out;
    }
    void language_file(const std::string& name, const std::string& text) {
        // The folder is made only here, so a test that writes no language file runs without a
        // languages folder at all.
        fs::create_directories(dir / "languages");
        std::ofstream(dir / "languages" / name, std::ios::binary) << text;
    }
};

// The form's items are the message, the button for the rules, the box and continue. Two TABs reach
// the box, SPACE checks it, and one more TAB reaches continue.
TEST_F(StartMenus, RulesCheckedAndContinuedEndTheFormSilently) {
    keys(0, {TAB, TAB, SPACE, TAB, RETURN});
    menus::rules_menu();
    EXPECT_EQ(v::rules, 1);
    ASSERT_GE(journal.size(), 2u);
    EXPECT_EQ(journal[0], "play:sounds\\menuopen.ogg");
    EXPECT_EQ(journal[1], "say:" + kIntro + ", dialog");
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "say:you haven't agreed to the rules yet."), 0);
    EXPECT_EQ(said().back(), "continue, button");
}

TEST_F(StartMenus, ReadingTheRulesUnchecksTheBoxAndEscapeShowsTheFormAgain) {
    // Check the box, then read the rules (every line, no interface sounds) and close them.
    int64_t t = keys(0, {TAB, TAB, SPACE, TAB, TAB, TAB, RETURN});
    t = keys(t + 20, {DOWN, ESCAPE});
    // The new form: the box is unchecked, so continue is refused.
    t = keys(t + 20, {TAB, TAB, TAB, RETURN});
    // Escape: the form again, with its opening message.
    t = keys(t + 20, {ESCAPE});
    keys(t + 20, {TAB, TAB, SPACE, TAB, RETURN});
    menus::rules_menu();
    EXPECT_EQ(v::rules, 1);
    const Strings s = said();
    // Four forms open with it, and Tab once wraps round to it.
    EXPECT_EQ(std::count(s.begin(), s.end(), kIntro + ", dialog"), 5);
    EXPECT_EQ(std::count(s.begin(), s.end(), "you haven't agreed to the rules yet."), 1);
    // Looks for a whole entry equal to the list's title; the entry after it must be the first
    // line, where DOWN lands.
    auto view = std::find(s.begin(), s.end(), "view the rules here");
    ASSERT_NE(view, s.end());
    EXPECT_EQ(*(view + 1), "Harrowmere rules ");
    EXPECT_EQ(menus::m.items, v::rules_data);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "play:sounds\\menuopen.ogg"), 1)
        << "the rules list plays no sounds";
}

// The order in which the folder lists its files is not fixed, so the names are sorted before they
// are compared, and the chosen one is read from the menu. The two files translate hello
// differently, which shows that the text of the chosen file was loaded.
TEST_F(StartMenus, LanguageMenuOffersEnglishAndEveryLanguageFileAndLoadsTheChoice) {
    language_file("Nederlands.txt", "select a language=kies een taal\nhello=hallo\n");
    language_file("Deutsch.txt", "hello=hallo du\n");
    keys(0, {DOWN, DOWN, RETURN});
    menus::language_menu();
    ASSERT_EQ(menus::m.items.size(), 3u);
    EXPECT_EQ(menus::m.items[0], "English. Default");
    EXPECT_EQ(menus::m.subitems[0], "English");
    Strings others(menus::m.subitems.begin() + 1, menus::m.subitems.end());
    std::sort(others.begin(), others.end());
    EXPECT_EQ(others, (Strings{"Deutsch", "Nederlands"}));
    const std::string chosen = menus::m.subitems[1];
    EXPECT_EQ(v::language, chosen);
    EXPECT_EQ(v::t.name, chosen);
    EXPECT_EQ(v::vertaal_tekst("hello"), chosen == "Deutsch" ? "hallo du" : "hallo");
    EXPECT_EQ(said()[0], "select a language");
    EXPECT_EQ(journal[1], "play:sounds\\menuopen.ogg");
    EXPECT_EQ(journal.back(), "play:sounds\\menuenter.ogg");
}

TEST_F(StartMenus, LanguageMenuEnglishEscapeAndALostConnection) {
    language_file("Nederlands.txt", "hello=hallo\n");
    keys(0, {DOWN, RETURN});
    menus::language_menu();
    EXPECT_EQ(v::language, "English");
    EXPECT_EQ(v::vertaal_tekst("hello"), "hello");

    // Escape clears the language and leaves the translator without data, unlike choosing English,
    // which stores that name.
    keys(100, {ESCAPE});
    menus::language_menu();
    EXPECT_EQ(v::language, "");
    EXPECT_TRUE(v::t.lang_data.empty());

    // Online, the connection is lost: the language in use stays usable.
    v::language = "Nederlands";
    v::t = translator::translator("Nederlands", v::language_file("Nederlands"));
    // With the online flag the menu ticks the connection, and a result of 1 ends it. That exit
    // must not clear the language as Escape does.
    tick_result = [] { return std::optional<int>(1); };
    menus::language_menu(true);
    EXPECT_EQ(v::language, "Nederlands");
    EXPECT_EQ(v::vertaal_tekst("hello"), "hallo");
    EXPECT_GT(ticks, 0);
}

TEST_F(StartMenus, LanguageMenuWithoutAFolderSaysSoAndOffersEnglish) {
    keys(0, {DOWN, RETURN});
    menus::language_menu();
    EXPECT_EQ(menus::m.items, Strings{"English. Default"});
    // The warning comes before anything else is spoken. The menu still opens afterwards, with
    // English as its single choice.
    EXPECT_EQ(said()[0], "the languages folder could not be read, so only English can be chosen.");
    EXPECT_EQ(v::language, "English");
}

TEST_F(StartMenus, LanguageNamesLoseEveryTxt) {
    language_file("Old.txt.txt", "");
    keys(0, {ESCAPE});
    menus::language_menu();
    EXPECT_EQ(menus::m.items, (Strings{"English. Default", "Old"}));
}

TEST_F(StartMenus, SoundLearningPlaysTheChosenSoundEachTimeUntilEscape) {
    // The first DOWN lands on item 0, so fourteen reach item 13, the gap sound. Two Returns play
    // it twice, because choosing does not close the menu, and UP then reaches item 12 for the
    // third sound.
    std::vector<Key> ks(14, DOWN);
    ks.push_back(RETURN);
    ks.push_back(RETURN);
    ks.push_back(UP);
    ks.push_back(RETURN);
    ks.push_back(ESCAPE);
    keys(0, ks);
    menus::learn_sounds_menu();
    EXPECT_EQ(played, (Strings{"sounds\\radarair.ogg", "sounds\\radarair.ogg", "sounds\\simon4.ogg"}));
    ASSERT_EQ(menus::m.items.size(), 16u);
    EXPECT_EQ(menus::m.items[13], "The radar detects a gap");
    const Strings s = said();
    EXPECT_EQ(std::count(s.begin(), s.end(), "press enter on a sound to hear it."), 1);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "play:sounds\\menuopen.ogg"), 1);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "play:sounds\\menuenter.ogg"), 0);
    EXPECT_EQ(journal.back(), "play:sounds\\menuclose.ogg");
}

}  // namespace

namespace {

using namespace widget_test;

// Uses the built-in player in place of a recording one, to reach its real error for a missing
// file. Sound names are relative paths, so the test works from a temporary folder whose sounds
// folder is empty.
class LearnSoundFiles : public WidgetTest {
protected:
    test_support::TempDir dir;
    std::filesystem::path old_cwd = std::filesystem::current_path();
    menus::learn_sound_player old_player;
    void SetUp() override {
        WidgetTest::SetUp();
        std::filesystem::create_directories(dir / "sounds");
        std::filesystem::current_path(dir.path());
        old_player = menus::set_learn_sound_player(nullptr);
    }
    void TearDown() override {
        menus::set_learn_sound_player(old_player);
        // The working folder belongs to the whole process, so it is set back for the tests that
        // follow, and before the temporary folder is destroyed.
        std::filesystem::current_path(old_cwd);
        WidgetTest::TearDown();
    }
};

TEST_F(LearnSoundFiles, AMissingSoundIsReportedAndTheMenuGoesOn) {
    press_at(10, DOWN);
    press_at(20, RETURN);
    // The message dialog, then the menu again, then leave it.
    press_at(40, RETURN);
    press_at(60, ESCAPE);
    menus::learn_sounds_menu();
    bool reported = false;
    // Only the start of the entry is compared, so the dialog may add words after the file name.
    // The closing sound at the end shows that the menu came back after the dialog and was left by
    // the last Escape.
    for (const auto& e : journal)
        if (e.rfind("say:error: sound_pool::file_not_found: file not found: sounds\\infrared_scannerclick.ogg", 0) == 0)
            reported = true;
    EXPECT_TRUE(reported) << testing::PrintToString(journal);
    EXPECT_EQ(journal.back(), "play:sounds\\menuclose.ogg");
}

}  // namespace
