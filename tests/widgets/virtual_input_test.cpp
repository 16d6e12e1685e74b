#include "widgets/virtual_input.h"

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "state/text.h"
#include "widget_fixture.h"

namespace {

using namespace widget_test;
using Strings = std::vector<std::string>;

class InputTest : public WidgetTest {
protected:
    Strings said() const {
        Strings out;
        for (auto& e : journal)
            if (e.rfind("say!:", 0) == 0) out.push_back(e.substr(5));
        return out;
    }
    Strings played() const {
        Strings out;
        for (auto& e : journal)
            if (e.rfind("play:", 0) == 0) out.push_back(e.substr(5));
        return out;
    }
    // Ctrl held around one key press.
    void ctrl_press_at(int64_t ms, Key k) {
        hold_at(ms, LCTRL);
        press_at(ms, k);
        release_at(ms + 1, LCTRL);
    }
};

TEST_F(InputTest, TypingNamesEachCharacterAndReturnHandsTheTextIn) {
    at(5, [this] { EXPECT_TRUE(fake.events->text_input); });
    type_at(10, "Hi? *");
    press_at(20, RETURN);
    EXPECT_EQ(virtual_input::input("your name", false), "Hi? *");
    EXPECT_EQ(said(), (Strings{"your name", "capital H", "i", "question mark", "space", "*"}));
    EXPECT_EQ(played(), (Strings{"sounds\\typechar.ogg", "sounds\\typechar.ogg", "sounds\\typechar.ogg",
                                 "sounds\\typespace.ogg", "sounds\\typechar.ogg", "sounds\\typeenter.ogg"}));
    EXPECT_FALSE(fake.events->text_input);
}

TEST_F(InputTest, CharacterNamesFollowTheTable) {
    virtual_input::virtual_input f("x");
    const std::vector<std::pair<std::string, std::string>> table = {
        {"%", "percent"}, {",", "comma"},          {" ", "space"},        {".", "dot"},         {"'", "appostrophe"},
        {"\"", "quotation mark"}, {"`", "accent graf"}, {"\\", "backslash"}, {"|", "bar"},        {"", "empty"},
        {";", "semi"},    {"*", "*"},              {"7", "7"},            {"A", "capital A"},   {"AB1", "capital AB1"},
        {"aB", "aB"},     {"\xC3\x89", "capital \xC3\x89"},
    };
    for (auto& [ch, name] : table) EXPECT_EQ(f.translate(ch), name) << ch;
    v::speak_cap = 0;
    EXPECT_EQ(f.translate("A"), "A");
}

TEST_F(InputTest, ReturnOnAnEmptyFieldKeepsItOpenAndBlanksAreHandedIn) {
    press_at(10, RETURN);
    type_at(20, "  ");
    press_at(30, RETURN);
    EXPECT_EQ(virtual_input::input("", false), "  ");
    EXPECT_EQ(count("play:sounds\\typeenter.ogg"), 2u);
}

TEST_F(InputTest, APrefilledTextIsHandedInUnchangedAndTypingAppends) {
    press_at(10, RETURN);
    EXPECT_EQ(virtual_input::input("edit", false, "abc"), "abc");
    EXPECT_EQ(said(), Strings{"edit"});  // the pre-filled text is not spoken
    type_at(now() + 10, "d");
    press_at(now() + 20, RETURN);
    EXPECT_EQ(virtual_input::input("edit", false, "abc"), "abcd");
}

TEST_F(InputTest, TenThousandCharactersPassAndOneMoreIsRefused) {
    fake.clipboard->text = std::string(9999, 'a') + "\xC3\xA9";  // 10000 characters, 10001 bytes
    ctrl_press_at(10, letter('v'));
    press_at(20, RETURN);
    EXPECT_EQ(virtual_input::input("", false), fake.clipboard->text);

    fake.clipboard->text += "b";
    ctrl_press_at(now() + 10, letter('v'));
    press_at(now() + 20, RETURN);
    EXPECT_EQ(virtual_input::input("", false), "");
    EXPECT_EQ(said().back(), "input is to long");
}

TEST_F(InputTest, PacketSeparatorsAreRefused) {
    for (std::string text : {"hi|n|kick", "bye|end|", "|n|"}) {
        journal.clear();
        type_at(now() + 10, text);
        press_at(now() + 20, RETURN);
        EXPECT_EQ(virtual_input::input("", false), "") << text;
        EXPECT_EQ(said().back(), "There are 1 or more forbidden charactars in your tekst.");
    }
    // Too long and holding a separator: only the length is named.
    journal.clear();
    fake.clipboard->text = std::string(10001, 'x') + "|n|";
    ctrl_press_at(now() + 10, letter('v'));
    press_at(now() + 20, RETURN);
    EXPECT_EQ(virtual_input::input("", false), "");
    EXPECT_EQ(said().back(), "input is to long");
    EXPECT_EQ(count("say!:There are 1 or more forbidden charactars in your tekst."), 0u);
}

TEST_F(InputTest, ANumericFieldDropsTypedLettersButTakesAPaste) {
    type_at(10, "1a 2");
    fake.clipboard->text = "x9";
    ctrl_press_at(20, letter('v'));
    press_at(30, RETURN);
    EXPECT_EQ(virtual_input::input("code", false, "", false, true), "12x9");
    EXPECT_EQ(said(), (Strings{"code", "1", "2", "text pasted"}));
    EXPECT_EQ(played(), (Strings{"sounds\\typechar.ogg", "sounds\\typechar.ogg", "sounds\\typepaste.ogg",
                                 "sounds\\typeenter.ogg"}));
    auto pasted = std::find(journal.begin(), journal.end(), "say!:text pasted");
    ASSERT_NE(pasted, journal.end());
    EXPECT_EQ(*(pasted + 1), "play:sounds\\typepaste.ogg");  // spoken, then the sound
}

TEST_F(InputTest, AHiddenFieldNeverSpeaksOrCopiesItsText) {
    fake.clipboard->text = "before";
    type_at(10, "pw1");
    press_at(15, UP);
    press_at(16, HOME);
    press_at(17, LEFT);
    ctrl_press_at(20, letter('c'));
    ctrl_press_at(25, letter('x'));
    press_at(28, END);
    ctrl_press_at(30, LEFT);  // a word move speaks the count only
    press_at(40, RETURN);
    EXPECT_EQ(virtual_input::input("password", false, "", true), "pw1");
    for (auto& s : said()) {
        EXPECT_EQ(s.find("pw"), std::string::npos) << s;
        EXPECT_NE(s, "p") << s;
        EXPECT_NE(s, "w") << s;
    }
    EXPECT_EQ(count("say!:*"), 5u);  // three typed characters, Home, Left at the start
    EXPECT_EQ(count("say!:3*"), 2u);  // Up, and Ctrl+Left from the end
    EXPECT_TRUE(fake.clipboard->sets.empty());
    EXPECT_EQ(fake.clipboard->text, "before");
    EXPECT_EQ(count("say!:copying is not available in a password field."), 1u);
    EXPECT_EQ(count("say!:cutting is not available in a password field."), 1u);
}

TEST_F(InputTest, CopyAndCutTakeTheWholeVisibleText) {
    type_at(10, "ab");
    ctrl_press_at(20, letter('c'));
    ctrl_press_at(30, letter('x'));
    press_at(40, RETURN);  // the field is empty after the cut: stays open
    press_at(50, ESCAPE);
    EXPECT_EQ(virtual_input::input("", false), "");
    EXPECT_EQ(fake.clipboard->sets, (Strings{"ab", "ab"}));
    EXPECT_EQ(count("say!:ab copied to clipboard."), 1u);
    EXPECT_EQ(count("say!:ab cut to clipboard."), 1u);
    EXPECT_EQ(said().back(), "canceled");
    EXPECT_FALSE(fake.events->text_input);  // switched off on every way out
}

TEST_F(InputTest, CaretMovesNameWhatTheyLandOn) {
    press_at(5, LEFT);   // empty field
    press_at(6, HOME);   // empty: nothing
    press_at(7, END);    // empty: nothing
    type_at(10, "ab");
    press_at(20, RIGHT);  // at the end
    press_at(21, HOME);
    press_at(22, LEFT);   // at the start: the first character again
    press_at(23, RIGHT);
    press_at(24, END);
    press_at(25, TAB);
    press_at(26, DOWN);
    press_at(30, RETURN);
    EXPECT_EQ(virtual_input::input("label", false), "ab");
    EXPECT_EQ(said(), (Strings{"label", " ", "a", "b", " ", "a", "a", "b", " ", "label", "ab"}));
}

// Characters of one to four bytes, typed, pasted and deleted in the middle of the text: the
// caret and the length follow whole characters, and the text handed in is the one edited.
TEST_F(InputTest, EditsInTheMiddleKeepCharactersOfManyBytesWhole) {
    type_at(10, "a\xC3\xA9\xE2\x82\xAC");  // a, e acute, the euro sign, one event each
    press_at(20, LEFT);                  // on the euro sign
    press_at(21, LEFT);                  // on e acute
    type_at(22, "\xF0\x9F\x98\x80");      // a face of four bytes, before e acute
    fake.clipboard->text = "x\xFFy";     // a byte that is no character
    ctrl_press_at(30, letter('v'));
    press_at(40, HOME);
    press_at(41, RIGHT);                 // on the face
    press_at(42, END);
    hold_at(400, BACKSPACE);             // takes the euro sign
    release_at(450, BACKSPACE);
    press_at(460, LEFT);                 // on e acute
    press_at(470, RETURN);
    EXPECT_EQ(virtual_input::input("", false), "a\xF0\x9F\x98\x80x\xEF\xBF\xBDy\xC3\xA9");
    EXPECT_EQ(said(), (Strings{"", "a", "\xC3\xA9", "\xE2\x82\xAC", "\xE2\x82\xAC", "\xC3\xA9", "\xF0\x9F\x98\x80",
                               "text pasted", "a", "\xF0\x9F\x98\x80", " ", "\xE2\x82\xAC", "\xC3\xA9"}));
}

TEST_F(InputTest, WordMovesWithCtrl) {
    virtual_input::virtual_input f("x");
    f.set_text("hello big world");
    hold_at(0, LCTRL);
    journal.clear();
    struct Row {
        int64_t from;
        Key key;
        int64_t to;
        std::string heard;
    };
    const std::vector<Row> rows = {
        {0, RIGHT, 6, "big "},    {5, RIGHT, 10, "world"}, {12, RIGHT, 15, " "},
        {15, LEFT, 10, "world"},  {10, LEFT, 6, "big "},   {3, LEFT, 0, "hel"},
        {6, LEFT, 0, "hello "},   {14, RIGHT, 15, " "},
    };
    fake.events->hold(LCTRL.sc, LCTRL.kc);
    for (const auto& r : rows) {
        journal.clear();
        f.set_cursor(r.from);
        platform::Event ev;
        ev.type = platform::Event::Type::key_down;
        ev.scancode = r.key.sc;
        f.update(ev);
        EXPECT_EQ(f.cursor(), r.to) << r.from;
        EXPECT_EQ(said(), Strings{r.heard}) << r.from;
    }
    // With Ctrl held the plain keys do nothing.
    journal.clear();
    for (Key k : {RETURN, ESCAPE, TAB, HOME, END, UP, DOWN}) {
        platform::Event ev;
        ev.type = platform::Event::Type::key_down;
        ev.scancode = k.sc;
        f.update(ev);
    }
    EXPECT_TRUE(journal.empty());
    EXPECT_FALSE(f.closing);
    EXPECT_EQ(f.submitedtext, "");
}

// After every key that can change the text, a hidden field says the number of characters the
// text really holds: the count it speaks for Up follows each edit. Each edit is made once in a
// hidden field and once in a visible one that is hidden afterwards (a cut, refused in a hidden
// field, empties only a visible one). The field has no selection; Delete does nothing and
// Ctrl+Backspace deletes as Backspace does.
TEST_F(InputTest, AHiddenFieldCountsItsCharactersAfterEveryEdit) {
    using Field = virtual_input::virtual_input;
    const auto key = [](Field& f, Key k) {
        platform::Event ev;
        ev.type = platform::Event::Type::key_down;
        ev.scancode = k.sc;
        ev.keycode = k.kc;
        f.update(ev);
    };
    const auto typed = [](Field& f, const std::string& t) {
        platform::Event ev;
        ev.type = platform::Event::Type::text_input;
        ev.text = t;
        f.add_text(ev);
    };
    const auto with_ctrl = [this, key](Field& f, Key k) {
        fake.events->hold(LCTRL.sc, LCTRL.kc);
        key(f, k);
        fake.events->release(LCTRL.sc, LCTRL.kc);
    };
    // One Backspace step: held when the field's pass comes, past its interval.
    const auto backspace = [this](Field& f) {
        fake.events->hold(BACKSPACE.sc, BACKSPACE.kc);
        fake.clock->advance_ms(301);
        f.loop();
        fake.events->release(BACKSPACE.sc, BACKSPACE.kc);
    };
    constexpr Key DELETE{76, M | 127};
    const std::string zhe = "\xD0\xB6", name = "\xE5\x90\x8D", face = "\xF0\x9F\x98\x80";
    struct Row {
        std::string what;
        std::string start;
        int64_t caret;
        std::function<void(Field&)> edit;
        std::string after;         // the text after the edit in a visible field
        std::string after_hidden;  // in a hidden field, when it differs
    };
    const std::vector<Row> rows = {
        {"typing a letter in the middle", "ab", 1, [&](Field& f) { typed(f, "x"); }, "axb", ""},
        {"typing several characters at once", "ab", 2, [&](Field& f) { typed(f, zhe + name + face); },
         "ab" + zhe + name + face, ""},
        {"typing a blank at the start", "ab", 0, [&](Field& f) { typed(f, " "); }, " ab", ""},
        {"typing a byte that is no character", "ab", 2, [&](Field& f) { typed(f, "\xFF"); }, "ab\xEF\xBF\xBD", ""},
        {"typing nothing", "ab", 1, [&](Field& f) { typed(f, ""); }, "ab", ""},
        {"typing a letter into a numeric field", "12", 2,
         [&](Field& f) {
             f.numeric = true;
             typed(f, "a");
         },
         "12", ""},
        {"Backspace at the end", "a" + face, 2, backspace, "a", ""},
        {"Backspace in the middle", zhe + name + "c", 2, backspace, zhe + "c", ""},
        {"Backspace at the start", "ab", 0, backspace, "ab", ""},
        {"two Backspace steps", "abc", 3,
         [&](Field& f) {
             backspace(f);
             backspace(f);
         },
         "a", ""},
        {"Ctrl+Backspace", "ab" + name, 3,
         [&](Field& f) {
             fake.events->hold(LCTRL.sc, LCTRL.kc);
             backspace(f);
             fake.events->release(LCTRL.sc, LCTRL.kc);
         },
         "ab", ""},
        {"Delete", "abc", 1, [&](Field& f) { key(f, DELETE); }, "abc", ""},
        {"Ctrl+Delete", "abc", 1, [&](Field& f) { with_ctrl(f, DELETE); }, "abc", ""},
        {"Ctrl+V in the middle", "ab", 1,
         [&](Field& f) {
             fake.clipboard->text = "q" + name + face;
             with_ctrl(f, letter('v'));
         },
         "aq" + name + face + "b", ""},
        {"Ctrl+V of a damaged text", "", 0,
         [&](Field& f) {
             fake.clipboard->text = "x\xC3y";
             with_ctrl(f, letter('v'));
         },
         "x\xEF\xBF\xBDy", ""},
        {"Ctrl+V of an empty clipboard", "ab", 2,
         [&](Field& f) {
             fake.clipboard->text = "";
             with_ctrl(f, letter('v'));
         },
         "ab", ""},
        {"Ctrl+X", zhe + name + face, 1, [&](Field& f) { with_ctrl(f, letter('x')); }, "", zhe + name + face},
        {"Ctrl+X then typing", "abc", 3,
         [&](Field& f) {
             with_ctrl(f, letter('x'));
             typed(f, "d");
         },
         "d", "abcd"},
        {"Ctrl+C", "abc", 1, [&](Field& f) { with_ctrl(f, letter('c')); }, "abc", ""},
        {"Return", "abc", 1, [&](Field& f) { key(f, RETURN); }, "", ""},
        {"Return then typing", "abc", 1,
         [&](Field& f) {
             key(f, RETURN);
             typed(f, name);
         },
         name, ""},
        {"Escape", "abc", 1, [&](Field& f) { key(f, ESCAPE); }, "abc", ""},
        {"keypad Enter", "abc", 1, [&](Field& f) { key(f, KP_ENTER); }, "abc", ""},
        {"caret and word moves, then typing", "ab cd", 2,
         [&](Field& f) {
             for (Key k : {HOME, END, LEFT, RIGHT}) key(f, k);
             with_ctrl(f, RIGHT);  // at the end: stays
             with_ctrl(f, LEFT);   // to the start of "cd"
             typed(f, "x");
         },
         "ab xcd", ""},
    };
    for (const auto& r : rows) {
        for (const bool hidden : {true, false}) {
            Field f("field");
            f.hidden = hidden;
            typed(f, r.start);
            f.set_cursor(r.caret);
            r.edit(f);
            const std::string& after = hidden && !r.after_hidden.empty() ? r.after_hidden : r.after;
            // What the field holds, and what it says of it.
            EXPECT_EQ(f.text(), after) << r.what << (hidden ? ", hidden" : ", visible");
            f.hidden = true;
            journal.clear();
            key(f, UP);
            EXPECT_EQ(said(), Strings{std::to_string(text::length(after)) + "*"})
                << r.what << (hidden ? ", hidden" : ", visible");
        }
    }
}

TEST_F(InputTest, TwoReturnsInOneBatchLoseTheFirstText) {
    type_at(10, "abc");
    at(20, [this] {
        press(RETURN);
        press(RETURN);
    });
    press_at(40, ESCAPE);
    EXPECT_EQ(virtual_input::input("", false), "");
}

// The pass that notices a handed-in text still handles its events: an Escape there cancels.
TEST_F(InputTest, AnEscapeInThePassThatNoticesAReturnCancels) {
    type_at(10, "abc");
    press_at(20, RETURN);
    press_at(21, ESCAPE);  // the next pass: the one that notices the Return
    EXPECT_EQ(virtual_input::input("", false), "");
    EXPECT_EQ(said().back(), "canceled");
    EXPECT_EQ(now(), 21);

    type_at(now() + 10, "abc");
    press_at(now() + 20, RETURN);
    press_at(now() + 22, ESCAPE);  // a pass too late: the text is handed in
    EXPECT_EQ(virtual_input::input("", false), "abc");
}

TEST_F(InputTest, HeldBackspaceDeletesAtOnceThenEvery120ms) {
    v::speak_chars = 0;  // the deleted characters are named all the same
    type_at(10, "abcd");
    std::vector<int64_t> deleted_at;
    widgets::SoundHooks hooks;
    hooks.play = [&](const std::string& name, bool) {
        journal.push_back("play:" + name);
        if (name == "sounds\\typebackspace.ogg") deleted_at.push_back(now());
    };
    auto old = widgets::set_sound_hooks(hooks);
    hold_at(400, BACKSPACE);
    release_at(900, BACKSPACE);
    hold_at(950, BACKSPACE);  // at the start of the text: silent
    release_at(1000, BACKSPACE);
    press_at(1100, ESCAPE);
    EXPECT_EQ(virtual_input::input("", false), "");
    widgets::set_sound_hooks(old);
    // Held from the pass at 400 on: the first step in the next pass, then each more than 120 ms on.
    EXPECT_EQ(deleted_at, (std::vector<int64_t>{401, 522, 643, 764}));
    EXPECT_EQ(said(), (Strings{"", "d", "c", "b", "a", "canceled"}));
}

TEST_F(InputTest, BackspaceWaitsUntilTheFieldIs300msOld) {
    type_at(5, "ab");
    hold_at(6, BACKSPACE);
    release_at(400, BACKSPACE);
    press_at(410, RETURN);
    EXPECT_EQ(virtual_input::input("", false), "a");
    auto it = std::find(journal.begin(), journal.end(), "play:sounds\\typebackspace.ogg");
    EXPECT_NE(it, journal.end());
    EXPECT_EQ(count("play:sounds\\typebackspace.ogg"), 1u);
}

TEST_F(InputTest, WithoutTypingSoundsOnlySpeechIsHeard) {
    v::typing_sounds = 0;
    type_at(10, "a");
    press_at(20, RETURN);
    EXPECT_EQ(virtual_input::input("", false), "a");
    EXPECT_TRUE(played().empty());
}

TEST_F(InputTest, OnlineItStopsFiringAndClosesWhenTheTickSaysSo) {
    v::firing = true;
    tick_result = [] { return std::optional<int>(1); };
    press(RETURN);
    EXPECT_EQ(virtual_input::input("chat"), "");
    EXPECT_TRUE(v::dieing);
    EXPECT_FALSE(v::firing);
    EXPECT_EQ(journal, (Strings{"send:stop_shooting", "say!:chat"}));
    EXPECT_FALSE(fake.events->text_input);

    // Offline the prompt runs without a connection; a player who is not firing is not told to stop.
    v::dieing = false;
    journal.clear();
    type_at(now() + 10, "x");
    press_at(now() + 20, RETURN);
    EXPECT_EQ(virtual_input::input("chat", false), "x");
    EXPECT_FALSE(v::dieing);
    EXPECT_FALSE(any_containing("send:"));
}

TEST_F(InputTest, APromptOpenedInsideAnotherLeavesTextInputOnForIt) {
    int inner_runs = 0;
    tick_result = [&]() -> std::optional<int> {
        if (inner_runs++ == 0) {
            press_at(now() + 5, ESCAPE);
            EXPECT_EQ(virtual_input::input("inner", false), "");
            EXPECT_TRUE(fake.events->text_input);
        }
        return 0;
    };
    type_at(100, "z");
    press_at(110, RETURN);
    EXPECT_EQ(virtual_input::input("outer", true), "z");
    EXPECT_FALSE(fake.events->text_input);
}

class CalculationTest : public InputTest {};

TEST_F(CalculationTest, TheQuestionIsSpokenInWordsAndTheAnswerReturned) {
    type_at(100, "36");
    press_at(200, RETURN);
    EXPECT_EQ(virtual_input::calculation("12*3-1+4/2"), "36");
    EXPECT_EQ(said().front(), "12times3minus1plus4divided by2");
    EXPECT_FALSE(fake.events->text_input);
}

TEST_F(CalculationTest, TimeIsOverAfter4000ms) {
    type_at(100, "3");
    EXPECT_EQ(virtual_input::calculation("1+2"), "");
    EXPECT_EQ(said().back(), "time is over");
    EXPECT_EQ(now(), 4001);
    EXPECT_FALSE(fake.events->text_input);
}

TEST_F(CalculationTest, AnAnswerNoticedAfterTheLimitIsTooLate) {
    type_at(3000, "3");
    press_at(4000, RETURN);
    EXPECT_EQ(virtual_input::calculation("1+2"), "");
    EXPECT_EQ(said().back(), "time is over");
}

TEST_F(CalculationTest, APastedSeparatorIsRefusedAndLettersAreDropped) {
    type_at(10, "abc");
    fake.clipboard->text = "1|end|";
    ctrl_press_at(20, letter('v'));
    press_at(30, RETURN);
    EXPECT_EQ(virtual_input::calculation("1+0"), "");
    EXPECT_EQ(said().back(), "There are 1 or more forbidden charactars in your tekst.");
}

TEST_F(CalculationTest, NoConnectionEndsItAndMarksTheDeath) {
    tick_result = [] { return std::optional<int>(1); };
    EXPECT_EQ(virtual_input::calculation("1+1"), "");
    EXPECT_TRUE(v::dieing);
    EXPECT_EQ(said(), Strings{"1plus1"});
}

TEST_F(CalculationTest, ItStopsFiringOnlyWhenThePlayerFires) {
    for (bool firing : {true, false}) {
        v::firing = firing;
        journal.clear();
        type_at(now() + 10, "2");
        press_at(now() + 20, RETURN);
        EXPECT_EQ(virtual_input::calculation("1+1"), "2");
        EXPECT_FALSE(v::firing);
        EXPECT_EQ(count("send:stop_shooting"), firing ? 1u : 0u);
        if (firing) {
            EXPECT_EQ(journal.front(), "send:stop_shooting");  // before the question
        }
    }
}

}  // namespace
