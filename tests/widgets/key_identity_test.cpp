// Which number of a key each widget reads. A key press carries the key's place on the keyboard
// (its scancode) and what the layout makes of it (its key code); the two differ on every
// keyboard whose layout is not the US one. The menus, the form, the slider, the text field and
// the memory game compare scancodes; the message dialog compares key codes; held keys are read
// from the keyboard state by key code.
#include "widgets/dlg.h"
#include "widgets/mega_menu.h"
#include "widgets/menu.h"
#include "widgets/simon.h"
#include "widgets/slider.h"
#include "widgets/square_menu.h"
#include "widgets/virtual_input.h"

#include <functional>

#include "widget_fixture.h"

namespace {

using namespace widget_test;
using Strings = std::vector<std::string>;

constexpr Key LALT{226, M | 226}, RALT{230, M | 230};

class KeyIdentityTest : public WidgetTest {
protected:
    // A key-down whose place is `place` and whose key code is that of `code`.
    void down_mixed(Key place, Key code) { fake.events->key_down(place.sc, code.kc); }
    void up_mixed(Key place, Key code) { fake.events->key_up(place.sc, code.kc); }
    void press_mixed(Key place, Key code) {
        down_mixed(place, code);
        up_mixed(place, code);
        fake.events->release_all();
    }
    // Held in the keyboard state by key code only, or by scancode only.
    void hold_code(Key k) { fake.events->hold(-1, k.kc); }
    void hold_place(Key k) { fake.events->hold(k.sc, -1); }
};

TEST_F(KeyIdentityTest, TheDialogGoesByKeyCode) {
    at(5, [this] {
        press_mixed(UP, letter('a'));       // Up's place, the code of a letter: nothing
        press_mixed(ESCAPE, letter('e'));   // nothing
        press_mixed(letter('a'), UP);       // Up's code: the message again
        press_mixed(letter('z'), ESCAPE);   // Escape's code: closes
    });
    dlg::dlg("m");
    EXPECT_EQ(journal, (Strings{"say:m", "play:sounds\\popup_open.ogg (once)", "say:m",
                                "play:sounds\\popup_close.ogg (once)"}));
}

TEST_F(KeyIdentityTest, TheListMenuGoesByScancode) {
    menu::Menu m;
    m.click_sound = "sounds\\click.ogg";
    m.add_item("one");
    m.add_item("two");
    at(5, [this] { press_mixed(DOWN, letter('q')); });   // moves
    at(10, [this] { press_mixed(letter('q'), DOWN); });  // no key of the menu, no character
    at(15, [this] { press_mixed(ESCAPE, letter('e')); });
    EXPECT_EQ(m.loop("m"), std::optional<std::string>(""));
    EXPECT_EQ(m.pos, 0);
    EXPECT_EQ(journal, (Strings{"say:m", "say:one", "play:sounds\\click.ogg"}));
}

TEST_F(KeyIdentityTest, TheFormGoesByScancode) {
    mega_menu::mega_menu form;
    form.add_item("dlg", "Welcome");
    form.add_item("button", "ok");
    at(5, [this] { press_mixed(letter('t'), TAB); });  // not Tab
    at(10, [this] { press_mixed(TAB, letter('t')); });  // Tab
    at(15, [this] { press_mixed(letter('r'), RETURN); });
    at(20, [this] { press_mixed(RETURN, letter('r')); });
    press_at(30, ESCAPE);
    EXPECT_EQ(form.loop("", false), std::optional<std::string>("ok"));
    EXPECT_EQ(journal, (Strings{"say:", "say:ok, button"}));
}

TEST_F(KeyIdentityTest, TheGridGoesByScancode) {
    square_menu::square_menu g;
    g.set_cords(2, 1);
    g.add_item(0, 0, "left");
    g.add_item(1, 0, "right");
    at(5, [this] { press_mixed(letter('r'), RIGHT); });
    at(10, [this] { press_mixed(RIGHT, letter('r')); });
    at(15, [this] { press_mixed(RETURN, letter('x')); });
    press_at(30, ESCAPE);
    EXPECT_EQ(g.loop(""), std::optional<std::string>("right"));
}

TEST_F(KeyIdentityTest, TheSliderGoesByScancode) {
    slider::slider s(0, 10, "t");
    at(5, [this] { press_mixed(letter('u'), UP); });
    at(10, [this] { press_mixed(UP, letter('u')); });
    at(15, [this] { press_mixed(letter('x'), F1); });
    at(20, [this] { press_mixed(RETURN, letter('x')); });
    press_at(30, ESCAPE);
    EXPECT_EQ(s.run(), std::optional<int>(1));
    EXPECT_EQ(count("say:1"), 1u);
    EXPECT_FALSE(any_containing("Use the arrow keys"));
}

TEST_F(KeyIdentityTest, TheTextFieldGoesByScancode) {
    type_at(5, "ab");
    at(10, [this] { press_mixed(letter('t'), TAB); });  // not Tab: the label is not repeated
    at(15, [this] { press_mixed(HOME, letter('h')); });  // Home
    at(20, [this] { press_mixed(letter('x'), RETURN); });
    at(25, [this] { press_mixed(RETURN, letter('x')); });
    press_at(30, ESCAPE);
    EXPECT_EQ(virtual_input::input("label", false), "ab");
    EXPECT_EQ(count("say!:label"), 1u);
    EXPECT_EQ(count("say!:a"), 2u);  // typed, then Home
    EXPECT_EQ(count("play:sounds\\typeenter.ogg"), 1u);
}

TEST_F(KeyIdentityTest, TheMemoryGameGoesByScancode) {
    fake.random->push_int(1);  // Down
    at(100, [this] { press_mixed(letter('d'), LEFT); });  // not an arrow: dropped
    at(200, [this] { press_mixed(DOWN, letter('d')); });
    EXPECT_TRUE(simon::simon(1));
}

// Only the dialog takes the keypad's Enter; everywhere else only the main Return answers.
TEST_F(KeyIdentityTest, TheKeypadEnterAnswersNothingButTheDialog) {
    const std::vector<std::pair<std::string, std::function<std::string()>>> widgets_run = {
        {"list menu",
         [] {
             menu::Menu m;
             m.enter_sound = "sounds\\enter.ogg";
             m.add_item("one");
             m.pos = 0;
             return m.loop("").value_or("none");
         }},
        {"form",
         [] {
             mega_menu::mega_menu form;
             form.add_item("button", "ok");
             return form.loop("", false).value_or("none");
         }},
        {"grid",
         [] {
             square_menu::square_menu g;
             g.enter_sound = "sounds\\enter.ogg";
             g.add_item(0, 0, "one");
             return g.loop("").value_or("none");
         }},
        {"slider",
         [] {
             slider::slider s(0, 10, "t");
             return std::to_string(s.run(false, 3).value_or(-2));
         }},
        {"text field", [] { return virtual_input::input("", false, "typed"); }},
    };
    const std::string escaped[] = {"", "", "", "-1", ""};
    for (size_t i = 0; i < widgets_run.size(); ++i) {
        journal.clear();
        press_at(now() + 5, KP_ENTER);
        press_at(now() + 10, ESCAPE);
        EXPECT_EQ(widgets_run[i].second(), escaped[i]) << widgets_run[i].first;
        EXPECT_FALSE(any_containing("enter")) << widgets_run[i].first;
    }
}

// The menus' modifier flags, the form's Shift flags, the text field's Ctrl and Backspace and the
// menu music's Page keys come from the keyboard state by key code.
TEST_F(KeyIdentityTest, MenuModifierFlagsAreReadByKeyCode) {
    struct Case {
        Key key;
        bool* flag;
    };
    const Case cases[] = {{LSHIFT, &v::shift}, {RSHIFT, &v::shift}, {LALT, &v::alt},
                          {RALT, &v::alt},     {LCTRL, &v::ctrl},   {RCTRL, &v::ctrl}};
    for (const Case& c : cases) {
        for (bool by_code : {true, false}) {
            fake.events->release_all();
            v::shift = v::alt = v::ctrl = !by_code;
            if (by_code)
                hold_code(c.key);
            else
                hold_place(c.key);
            menu::Menu m;
            press_at(now() + 5, ESCAPE);
            m.loop();
            EXPECT_EQ(*c.flag, by_code) << c.key.sc << (by_code ? " by key code" : " by scancode");
        }
    }
    fake.events->release_all();
}

TEST_F(KeyIdentityTest, PageUpIsReadByKeyCode) {
    for (bool by_code : {true, false}) {
        menu::Menu m;
        m.music = "menumusic";
        v::musicvolume = -15;
        fake.events->release_all();
        if (by_code)
            hold_code(PAGEUP);
        else
            hold_place(PAGEUP);
        press_at(now() + 50, ESCAPE);
        m.loop();
        EXPECT_EQ(track->vol > -15, by_code);
    }
    fake.events->release_all();
}

TEST_F(KeyIdentityTest, TheFormsShiftIsReadByKeyCode) {
    for (bool by_code : {true, false}) {
        mega_menu::lshift = mega_menu::rshift = false;
        fake.events->release_all();
        if (by_code)
            hold_code(RSHIFT);
        else
            hold_place(RSHIFT);
        mega_menu::mega_menu form;
        form.add_item("dlg", "a");
        press_at(now() + 5, ESCAPE);
        form.loop("", false);
        EXPECT_EQ(mega_menu::rshift, by_code);
    }
    fake.events->release_all();
    mega_menu::rshift = false;
}

TEST_F(KeyIdentityTest, TheTextFieldsCtrlAndBackspaceAreReadByKeyCode) {
    for (bool by_code : {true, false}) {
        fake.clipboard->text = "P";
        fake.events->release_all();
        type_at(now() + 5, "ab");
        at(now() + 400, [this, by_code] { by_code ? hold_code(BACKSPACE) : hold_place(BACKSPACE); });
        at(now() + 450, [this] { fake.events->release_all(); });
        at(now() + 460, [this, by_code] { by_code ? hold_code(LCTRL) : hold_place(LCTRL); });
        press_at(now() + 465, letter('v'));  // a paste only with Ctrl
        at(now() + 470, [this] { fake.events->release_all(); });
        press_at(now() + 480, RETURN);
        EXPECT_EQ(virtual_input::input("", false), by_code ? "aP" : "ab");
    }
}

}  // namespace
