// Every widget speaks in the player's language: each text goes through the translation just
// before it is spoken. The list menu's items are translated when they are added and once more
// when they are spoken, and the menu answers with the untranslated value.
#include <fstream>

#include "state/translator.h"
#include "support/temp_dir.h"
#include "widget_fixture.h"
#include "widgets/dlg.h"
#include "widgets/mega_menu.h"
#include "widgets/menu.h"
#include "widgets/slider.h"
#include "widgets/square_menu.h"
#include "widgets/virtual_input.h"

namespace {

using namespace widget_test;
using Strings = std::vector<std::string>;

// Gives each test a small Dutch dictionary on disk and makes it the current language. The texts
// the tests expect come from these lines; a text without a line, such as "settings", is spoken as
// it is.
class LanguageTest : public WidgetTest {
protected:
    test_support::TempDir dir;
    void SetUp() override {
        WidgetTest::SetUp();
        const auto path = dir / "Dutch.txt";
        // "inloggen" is both a translation and a key, so a text translated twice ends as
        // "aanmelden" and shows that the second pass took place. The stream is a temporary: it is
        // closed at the end of this statement, before the translator reads the file.
        std::ofstream(path, std::ios::binary) << "main menu=hoofdmenu\n"
                                                 "log in=inloggen\n"
                                                 "inloggen=aanmelden\n"
                                                 "no results.=niets gevonden\n"
                                                 "Welcome, dialog=Welkom, tekst\n"
                                                 "music, check_box: unchecked=muziek, vakje: uit\n"
                                                 "checked=aan\n"
                                                 "boom=knal\n"
                                                 "keypad=toetsen\n"
                                                 "seven=zeven\n"
                                                 "set the timer=zet de klok\n"
                                                 "21=eenentwintig\n"
                                                 "your name=je naam\n"
                                                 "canceled=geannuleerd\n";
        v::language = "Dutch";
        v::t = translator::translator("Dutch", path.string());
    }
    // Language and translator are globals, so they are put back here or the next test would start
    // in Dutch.
    void TearDown() override {
        v::language.clear();
        v::t = translator::translator();
        WidgetTest::TearDown();
    }
    // The prefix has no colon, so both "say:" and "say!:" entries are kept, in order, while played
    // sounds are dropped.
    Strings said() const {
        Strings out;
        for (auto& e : journal)
            if (e.rfind("say", 0) == 0) out.push_back(e);
        return out;
    }
};

// Down focuses the first item, Ctrl+F opens the search, and the first Return ends it with nothing
// found for "zzz". The focus stays where it was, so the second Return answers "log in".
TEST_F(LanguageTest, TheListMenuShowsTranslatedItemsAndAnswersWithTheirValues) {
    menu::Menu m;
    m.add_item("log in");
    m.add_item("settings", "set");
    EXPECT_EQ(m.items, (Strings{"inloggen", "settings"}));
    // An item added without a value answers with its text as given, before translation; "settings"
    // answers with its own value "set".
    EXPECT_EQ(m.subitems, (Strings{"log in", "set"}));
    press_at(5, DOWN);
    hold_at(10, LCTRL);
    press_at(15, letter('f'));
    release_at(16, LCTRL);
    type_at(20, "zzz");
    press_at(25, RETURN);
    press_at(40, RETURN);
    EXPECT_EQ(m.loop("main menu"), std::optional<std::string>("log in"));
    // The shown text is translated once more when it is spoken.
    EXPECT_EQ(said(), (Strings{"say:hoofdmenu", "say:aanmelden", "say!:search for ", "say!:z", "say!:z",
                               "say!:z", "say:niets gevonden"}));
}

// Items handed over whole show and answer exactly as copied ones, in English and translated.
TEST_F(LanguageTest, ItemsTakenOverShowAndAnswerAsCopiedOnes) {
    // The rows cover an item without a value, one with a value, a repeated text with another
    // value, and a long text with no translation.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"log in", ""}, {"settings", "set"}, {"log in", "x"}, {"a long text that has no translation at all", ""}};
    for (const std::string language : {"Dutch", "English"}) {
        // Only the language name changes between the rounds; the loaded dictionary stays the same.
        v::language = language;
        menu::Menu copied, taken, made;
        for (const auto& [what, sub] : rows) {
            copied.add_item(what, sub);
            // Fresh strings are handed over, because rows is read again for the third menu and in
            // the next round.
            taken.take_item(std::string(what), std::string(sub));
        }
        // Made in place after an item already there, each from its own row.
        made.add_item(rows[0].first, rows[0].second);
        // The callback counts from 0 over the new items only. Row 0 is already in the menu, so
        // index 0 fills in rows[1], and index 2 the last of the four rows.
        made.take_items(rows.size() - 1, [&](size_t i, std::string& what, std::string& sub) {
            EXPECT_TRUE(what.empty() && sub.empty());
            what = rows[i + 1].first;
            sub = rows[i + 1].second;
        });
        EXPECT_EQ(taken.items, copied.items) << language;
        EXPECT_EQ(taken.subitems, copied.subitems) << language;
        EXPECT_EQ(made.items, copied.items) << language;
        EXPECT_EQ(made.subitems, copied.subitems) << language;
    }
    // The loop ended in English. It also compares the menus only with each other, so this last
    // part checks the actual texts.
    v::language = "Dutch";
    menu::Menu m;
    m.take_item("log in", "");
    EXPECT_EQ(m.items, Strings{"inloggen"});
    EXPECT_EQ(m.subitems, Strings{"log in"});
}

TEST_F(LanguageTest, TheFormTheDialogTheGridAndTheSliderSpeakTranslated) {
    mega_menu::mega_menu form;
    form.add_item("dlg", "Welcome");
    form.add_item("check_box", "music");
    press_at(5, TAB);
    press_at(10, SPACE);
    press_at(15, ESCAPE);
    form.loop("Welcome, dialog", false);
    // Label and kind are translated as one text, so the dictionary needs the whole line "music,
    // check_box: unchecked"; the toggle speaks the state alone.
    EXPECT_EQ(said(), (Strings{"say:Welkom, tekst", "say:muziek, vakje: uit", "say:aan"}));
    EXPECT_EQ(form.get_check_box("music"), 1);  // found by its label as given

    journal.clear();
    press_at(now() + 5, ESCAPE);
    dlg::dlg("boom", false);
    EXPECT_EQ(said(), Strings{"say:knal"});

    journal.clear();
    square_menu::square_menu g;
    g.set_cords(2, 1);
    g.add_item(1, 0, "seven");
    press_at(now() + 5, RIGHT);
    press_at(now() + 10, RETURN);
    // Right moves from cell 0,0 to 1,0. The cell is spoken in Dutch but answers with the text it
    // was given.
    EXPECT_EQ(g.loop("keypad"), std::optional<std::string>("seven"));
    EXPECT_EQ(said(), (Strings{"say:toetsen", "say:zeven"}));

    journal.clear();
    slider::slider s(20, 30, "set the timer");
    press_at(now() + 5, UP);
    press_at(now() + 10, RETURN);
    EXPECT_EQ(s.run(), std::optional<int>(21));
    // Up takes the slider from 20 to 21. The number is looked up as the text "21" for speech,
    // while run returns the plain integer.
    EXPECT_EQ(said(), (Strings{"say:zet de klok", "say:eenentwintig"}));
}

TEST_F(LanguageTest, TheTextFieldSpeaksTranslatedAndInterrupts) {
    press_at(5, ESCAPE);
    EXPECT_EQ(virtual_input::input("your name", false), "");
    // Escape speaks the cancellation and gives an empty string.
    EXPECT_EQ(said(), (Strings{"say!:je naam", "say!:geannuleerd"}));
}

}  // namespace
