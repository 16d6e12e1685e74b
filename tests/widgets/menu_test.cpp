#include "widgets/menu.h"

#include <tuple>

#include "widget_fixture.h"

namespace {

using namespace widget_test;
using Strings = std::vector<std::string>;

class MenuTest : public WidgetTest {
protected:
    menu::Menu m;
    void SetUp() override {
        WidgetTest::SetUp();
        m.click_sound = "sounds\\click.ogg";
        m.edge_sound = "sounds\\edge.ogg";
        m.enter_sound = "sounds\\enter.ogg";
        m.open_sound = "sounds\\open.ogg";
        m.close_sound = "sounds\\close.ogg";
    }
    void three() {
        m.add_item("log in");
        m.add_item("language", "lang");
        m.add_item("settings");
    }
};

// One key per pass, 10 ms apart; each row gives what the key adds to the journal and the focus.
TEST_F(MenuTest, ArrowsHomeEndAndReturnFollowTheKeyTable) {
    three();
    struct Row {
        Key key;
        Strings heard;
        int pos;
    };
    const std::vector<Row> rows = {
        {UP, {"play:sounds\\edge.ogg"}, -1},
        {DOWN, {"say:log in", "play:sounds\\click.ogg"}, 0},
        {LEFT, {"play:sounds\\edge.ogg"}, 0},
        {RIGHT, {"say:language", "play:sounds\\click.ogg"}, 1},
        {END, {"say:settings", "play:sounds\\click.ogg"}, 2},
        {DOWN, {"play:sounds\\edge.ogg"}, 2},
        {HOME, {"say:log in", "play:sounds\\click.ogg"}, 0},
        {DOWN, {"say:language", "play:sounds\\click.ogg"}, 1},
    };
    std::vector<size_t> marks;
    int64_t t = 10;
    for (const auto& row : rows) {
        at(t, [this, &marks, k = row.key] {
            marks.push_back(journal.size());
            press(k);
        });
        t += 10;
    }
    press_at(t, RETURN);
    auto result = m.loop("main menu");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "lang");  // the value given with the item
    EXPECT_EQ(journal[0], "say:main menu");
    EXPECT_EQ(journal[1], "play:sounds\\open.ogg");
    ASSERT_EQ(marks.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        size_t end = i + 1 < marks.size() ? marks[i + 1] : journal.size() - 1;
        EXPECT_EQ(Strings(journal.begin() + marks[i], journal.begin() + end), rows[i].heard) << "row " << i;
    }
    EXPECT_EQ(journal.back(), "play:sounds\\enter.ogg");
    EXPECT_EQ(m.pos, 1);
    EXPECT_EQ(m.get_item(), "lang");
}

// Two keys taken in one pass: the seam cut the speech as it took each of them, before the first
// was handled, so the second must cut what the first made the menu say, or the second item waits
// behind the first. A key alone in its pass was cut as it was taken and is not cut again.
// (Which keys cut at all is the seam's table, tested with the seam.)
TEST_F(MenuTest, EachKeyOfAPassCutsWhatTheKeysBeforeItSaid) {
    three();
    speech->journal_cuts = true;
    size_t mark = 0;
    at(10, [&] {
        mark = journal.size();
        press(DOWN);
        press(DOWN);
    });
    press_at(20, DOWN);
    press_at(30, ESCAPE);
    m.loop("menu");
    EXPECT_EQ(since(mark), (Strings{"say:log in", "play:sounds\\click.ogg", "cut", "say:language",
                                    "play:sounds\\click.ogg", "say:settings", "play:sounds\\click.ogg",
                                    "play:sounds\\close.ogg"}));
}

TEST_F(MenuTest, ReturnWithNothingFocusedChoosesNothingAndEscapeLeaves) {
    three();
    press_at(5, RETURN);
    press_at(10, ESCAPE);
    auto result = m.loop("menu");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "");
    EXPECT_EQ(journal, (Strings{"say:menu", "play:sounds\\open.ogg", "play:sounds\\close.ogg"}));
    EXPECT_EQ(m.pos, -1);
}

TEST_F(MenuTest, ReopeningWithoutResetIsSilentAndKeepsTheFocus) {
    three();
    press_at(5, DOWN);
    press_at(10, DOWN);
    press_at(15, RETURN);
    ASSERT_EQ(m.loop("menu"), std::optional<std::string>("lang"));
    size_t mark = journal.size();
    press_at(30, RETURN);
    ASSERT_EQ(m.loop("menu"), std::optional<std::string>("lang"));
    EXPECT_EQ(since(mark), Strings{"play:sounds\\enter.ogg"});

    m.reset();
    EXPECT_TRUE(m.items.empty());
    EXPECT_EQ(m.pos, -1);
    EXPECT_EQ(m.click_sound, "");
}

// reset gives every field its default again, exactly as a new menu has it, but keeps the track.
TEST_F(MenuTest, ResetGivesEveryFieldItsDefaultButTheTrack) {
    three();
    m.music = "menumusic";
    m.preview = "%name.ogg";
    m.searched = "old";
    m.search = "lo";
    m.frash = false;
    m.pos = 2;
    m.mus = std::make_shared<FakeTrack>();
    auto kept = m.mus;
    fake.clock->advance_ms(500);
    m.reset();
    const menu::Menu fresh;
    EXPECT_EQ(m.preview, fresh.preview);
    EXPECT_EQ(m.frash, fresh.frash);
    EXPECT_EQ(m.searched, fresh.searched);
    EXPECT_EQ(m.search, fresh.search);
    EXPECT_EQ(m.items, fresh.items);
    EXPECT_EQ(m.subitems, fresh.subitems);
    EXPECT_EQ(m.pos, fresh.pos);
    EXPECT_EQ(m.music, fresh.music);
    for (auto* sound : {&m.close_sound, &m.edge_sound, &m.click_sound, &m.open_sound, &m.enter_sound})
        EXPECT_EQ(*sound, "");
    EXPECT_EQ(m.cleansearchtimer.elapsed(), 0);  // new timers
    EXPECT_EQ(m.musictimer.elapsed(), 0);
    EXPECT_EQ(m.mus, kept);
    EXPECT_EQ((std::tuple{fresh.preview, fresh.frash, fresh.searched, fresh.pos, fresh.music}),
              (std::tuple{std::string(), true, std::string(), -1, std::string()}));
}

TEST_F(MenuTest, TypeAheadNarrowsWithin300msAndStartsAfreshAfterAPause) {
    m.add_item("Log in");
    m.add_item("Language");
    m.add_item("settings");
    m.pos = 2;  // opened on "settings"
    size_t marks[4] = {};
    at(10, [&] { marks[0] = journal.size(); press(letter('l')); });
    at(110, [&] { marks[1] = journal.size(); press(letter('a')); });          // 100 ms later: "la"
    at(700, [&] { marks[2] = journal.size(); press(letter('l')); });          // after a pause
    at(750, [&] { marks[3] = journal.size(); press(letter('x')); });          // "lx": no candidate
    press_at(900, ESCAPE);
    m.loop();
    EXPECT_EQ(Strings(journal.begin() + marks[0], journal.begin() + marks[1]),
              (Strings{"play:sounds\\click.ogg", "say:Log in"}));  // wraps to the top
    EXPECT_EQ(Strings(journal.begin() + marks[1], journal.begin() + marks[2]),
              (Strings{"play:sounds\\click.ogg", "say:Language"}));
    EXPECT_EQ(Strings(journal.begin() + marks[2], journal.begin() + marks[3]),
              (Strings{"play:sounds\\click.ogg", "say:Log in"}));
    EXPECT_EQ(Strings(journal.begin() + marks[3], journal.end()), Strings{"play:sounds\\close.ogg"});
    EXPECT_EQ(m.pos, 0);
}

// The prefix lasts while no more than 300 ms pass between two characters.
TEST_F(MenuTest, TypeAheadPrefixBoundaryIs300ms) {
    struct Case {
        int64_t gap;
        int pos;
    };
    for (Case c : {Case{300, 0}, Case{301, 2}}) {
        m.reset();
        m.add_item("cat");
        m.add_item("cab");
        m.add_item("ant");
        int64_t t = now();
        press_at(t + 10, letter('c'));
        press_at(t + 10 + c.gap, letter('a'));  // "ca" keeps "cat"; a fresh "a" moves to "ant"
        press_at(t + 400 + c.gap, ESCAPE);
        m.loop();
        EXPECT_EQ(m.pos, c.pos) << c.gap;
    }
}

TEST_F(MenuTest, TheSameLetterAfterPausesStepsThroughItsItems) {
    m.add_item("alpha");
    m.add_item("beta");
    m.add_item("apple");
    m.add_item("avocado");
    press_at(10, letter('a'));
    press_at(400, letter('a'));
    press_at(800, letter('a'));
    press_at(1200, letter('a'));
    press_at(1300, ESCAPE);
    m.loop();
    Strings said;
    for (auto& e : journal)
        if (e.rfind("say:", 0) == 0) said.push_back(e);
    EXPECT_EQ(said, (Strings{"say:", "say:alpha", "say:apple", "say:avocado", "say:alpha"}));
}

TEST_F(MenuTest, TypeAheadSkipsItemsWithTheFocusedItemsText) {
    m.add_item("red");
    m.add_item("rose");
    m.add_item("red");
    m.pos = 2;  // nothing after the focus: the search wraps, past the other "red"
    press_at(10, letter('r'));
    press_at(20, ESCAPE);
    m.loop();
    EXPECT_EQ(m.pos, 1);
    EXPECT_EQ(count("say:rose"), 1u);
    EXPECT_EQ(count("say:red"), 0u);

    // Only the focused item's text matches: the focus stays, and nothing is said.
    journal.clear();
    menu::Menu other;
    other.add_item("red");
    other.add_item("blue");
    other.add_item("red");
    other.pos = 2;
    press_at(400, letter('r'));
    press_at(410, letter('e'));
    press_at(420, ESCAPE);
    other.loop();
    EXPECT_EQ(other.pos, 2);
    EXPECT_EQ(count("say:red"), 0u);
}

// Type-ahead takes the text the keyboard layout types, not the key's own code: Shift+1 is "!"
// on a US layout, AltGr+E "€" on many others; a key that types nothing falls back to its code.
TEST_F(MenuTest, TypeAheadTakesTheTextTheKeyboardLayoutTypes) {
    constexpr uint16_t kShift = 0x0001, kAltGr = 0x4000;  // KMOD_LSHIFT, KMOD_MODE
    struct Row {
        Key key;
        uint16_t mod;
        const char* text;  // what text input gives; "" for none
        int want;
    };
    const Row rows[] = {
        {Key{30, '1'}, kShift, "!", 0},        // "!" typed, not "1"
        {Key{8, 'e'}, kAltGr, "\xE2\x82\xAC", 2},  // the euro sign
        {Key{31, 0xE9}, 0, "\xC3\xA9", 3},      // a French key whose code is already the letter
        {Key{30, '1'}, 0, "", 1},              // no text: the key code
    };
    for (const Row& r : rows) {
        menu::Menu t;
        t.add_item("!important");
        t.add_item("1st");
        t.add_item("\xE2\x82\xAC 5");
        t.add_item("\xC3\xA9t\xC3\xA9");
        at(now() + 5, [this, r] {
            EXPECT_TRUE(fake.events->text_input) << "the menu takes typed text";
            fake.events->key_down(r.key.sc, r.key.kc, r.mod);
            if (*r.text) fake.events->type_text(r.text);
            fake.events->key_up(r.key.sc, r.key.kc, r.mod);
        });
        press_at(now() + 20, ESCAPE);
        t.loop();
        EXPECT_EQ(t.pos, r.want) << r.text;
        EXPECT_FALSE(fake.events->text_input) << "text input is off again once the menu closed";
    }
}

TEST_F(MenuTest, ABlankStartsNoSearchButJoinsAPrefix) {
    m.add_item("red car");
    m.add_item("red bus");
    m.pos = 0;
    press_at(10, SPACE);  // nothing pending: does nothing
    press_at(20, letter('r'));
    at(30, [this] {
        press(letter('e'));
        press(letter('d'));
        press(SPACE);
        press(letter('b'));
    });
    press_at(100, ESCAPE);
    m.loop();
    EXPECT_EQ(m.pos, 1);
    EXPECT_EQ(count("say:red bus"), 1u);
}

TEST_F(MenuTest, CtrlDropsLettersAndTheRestOfTheBatch) {
    three();
    hold_at(5, LCTRL);
    at(10, [this] {
        press(letter('s'));
        press(DOWN);  // in the same batch: dropped
    });
    release_at(20, LCTRL);
    press_at(30, ESCAPE);
    m.loop();
    EXPECT_EQ(journal, (Strings{"say:", "play:sounds\\open.ogg", "play:sounds\\close.ogg"}));
}

// Ctrl+F asks for the text with the text field (typed here), then prefers the first match after
// the focus and wraps to the top.
TEST_F(MenuTest, CtrlFSearchesAfterTheFocusThenWraps) {
    m.add_item("first match");
    m.add_item("other");
    m.add_item("second match");
    m.pos = 2;
    hold_at(5, LCTRL);
    press_at(10, letter('f'));
    release_at(11, LCTRL);
    type_at(20, "MATCH");
    press_at(30, RETURN);
    press_at(60, ESCAPE);
    m.loop();
    EXPECT_EQ(m.pos, 0);  // nothing after "second match": wrapped to the top
    EXPECT_EQ(m.searched, "MATCH");
    EXPECT_TRUE(std::find(journal.begin(), journal.end(), "say!:search for ") != journal.end());
    EXPECT_EQ(count("say:first match"), 1u);
    EXPECT_FALSE(fake.events->text_input);  // the field switched it off again

    // The next search names the previous one and starts with it filled in.
    journal.clear();
    hold_at(105, LCTRL);
    press_at(110, letter('f'));
    release_at(111, LCTRL);
    press_at(120, RETURN);
    press_at(150, ESCAPE);
    m.loop();
    EXPECT_EQ(journal.front(), "say!:search for MATCH");
    EXPECT_EQ(m.pos, 2);  // the first match after "first match"
}

// Online, the search field is an online field: the tick (and with it the server's packets)
// goes on while the player types.
TEST_F(MenuTest, CtrlFInAnOnlineMenuKeepsTheTickRunningWhileTyping) {
    m.add_item("first match");
    m.add_item("other");
    int ticks_in_field = 0;
    tick_result = [&] {
        if (fake.events->text_input) ++ticks_in_field;
        return std::optional<int>(0);
    };
    hold_at(5, LCTRL);
    press_at(10, letter('f'));
    release_at(11, LCTRL);
    type_at(20, "other");
    press_at(40, RETURN);
    press_at(60, ESCAPE);
    m.loop("", true);
    EXPECT_EQ(m.pos, 1);
    EXPECT_GE(ticks_in_field, 15) << "the field ran offline";
}

// The menu takes its whole batch of events before it handles any: keys that came with Ctrl+F
// stay the menu's (and are dropped with the rest of the batch while Ctrl is held); the search
// field hears only what is typed after it opened.
TEST_F(MenuTest, TheSearchFieldTakesOnlyWhatIsTypedAfterItOpened) {
    m.add_item("box");
    m.add_item("xbox");
    hold_at(5, LCTRL);
    at(10, [this] {
        press(letter('f'));
        fake.events->type_text("x");
        press(DOWN);
    });
    release_at(11, LCTRL);
    type_at(20, "b");
    press_at(30, RETURN);
    press_at(60, ESCAPE);
    m.loop();
    EXPECT_EQ(m.searched, "b");
    EXPECT_EQ(m.pos, 0);
    EXPECT_EQ(count("say:box"), 1u);
    EXPECT_EQ(count("say!:x"), 0u);  // what came with Ctrl+F never reached the field
}

TEST_F(MenuTest, SearchWithoutMatchOrCancelledLeavesTheFocus) {
    three();
    m.pos = 1;
    hold_at(5, LCTRL);
    press_at(10, letter('f'));
    release_at(11, LCTRL);
    type_at(20, "zzz");
    press_at(30, RETURN);
    hold_at(55, LCTRL);
    press_at(60, letter('f'));
    release_at(61, LCTRL);
    press_at(70, ESCAPE);  // cancels the search
    press_at(100, ESCAPE);
    m.loop();
    EXPECT_EQ(m.pos, 1);
    EXPECT_EQ(count("say:no results."), 1u);
    EXPECT_EQ(count("say!:canceled"), 1u);
    EXPECT_EQ(m.searched, "zzz");
}

TEST_F(MenuTest, CtrlFWhileAPrefixIsPendingDoesNotSearch) {
    three();
    press_at(10, letter('s'));
    hold_at(11, LCTRL);
    press_at(50, letter('f'));  // 40 ms after "s": the prefix is still pending
    release_at(60, LCTRL);
    press_at(100, ESCAPE);
    m.loop();
    EXPECT_FALSE(any_containing("search for"));
}

TEST_F(MenuTest, SpacePlaysThePreviewOfTheFocusedItemOnly) {
    m.add_item("rain");
    m.add_item("wind");
    m.preview = "ambience\\%name.ogg";
    press_at(5, SPACE);  // nothing focused: no preview
    press_at(10, DOWN);
    press_at(20, SPACE);
    press_at(30, letter('w'));
    press_at(40, SPACE);  // extends the prefix instead
    press_at(100, ESCAPE);
    m.loop();
    EXPECT_EQ(count("stop_all"), 1u);
    EXPECT_EQ(count("play:sounds\\ambience\\rain.ogg"), 1u);
    EXPECT_FALSE(any_containing("wind.ogg"));
    auto it = std::find(journal.begin(), journal.end(), "stop_all");
    ASSERT_NE(it, journal.end());
    EXPECT_EQ(*(it + 1), "play:sounds\\ambience\\rain.ogg");
}

TEST_F(MenuTest, AnEmptyMenuOpensAndOnlyEscapeLeaves) {
    m.music = "menumusic";
    for (Key k : {DOWN, UP, HOME, END, RETURN, SPACE, letter('q')}) press_at(10, k);
    press_at(20, ESCAPE);
    auto result = m.loop("nothing here");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "");
    EXPECT_EQ(journal, (Strings{"say:nothing here", "play:sounds\\open.ogg", "play:sounds\\edge.ogg",
                                "play:sounds\\edge.ogg", "play:sounds\\close.ogg"}));
    EXPECT_EQ(m.get_item(), "");
    ASSERT_EQ(music_started.size(), 1u);
    EXPECT_EQ(music_started[0], (std::pair<std::string, int>("menumusic", -15)));
    EXPECT_FALSE(track->stopped);  // the caller stops it
}

TEST_F(MenuTest, PageUpAndPageDownStepTheMusicAtMostOncePer10ms) {
    m.music = "menumusic";
    m.add_item("only");
    v::musicvolume = -3;
    press_at(2, DOWN);  // opened: the next loop starts no second track
    hold_at(5, PAGEUP);
    release_at(200, PAGEUP);
    press_at(210, ESCAPE);
    m.loop();
    EXPECT_EQ(track->vol, 0);  // -3 up to the ceiling
    EXPECT_EQ(v::musicvolume, 0);

    auto first = track;
    hold_at(300, PAGEDOWN);
    at(355, [this] { fake.events->release(PAGEDOWN.sc, PAGEDOWN.kc); });
    press_at(360, ESCAPE);
    m.loop();
    EXPECT_EQ(track, first);  // re-opened without reset: the same track
    // 50 ms held: five or six steps of 10 ms, never more.
    EXPECT_GE(track->vol, -6);
    EXPECT_LE(track->vol, -5);
    EXPECT_EQ(v::musicvolume, track->vol);

    track->vol = -100;
    v::musicvolume = -100;
    hold_at(400, PAGEDOWN);
    release_at(450, PAGEDOWN);
    press_at(460, ESCAPE);
    m.loop();
    EXPECT_EQ(track->vol, -100);
    EXPECT_EQ(v::musicvolume, -100);
}

TEST_F(MenuTest, PageKeysWithoutMusicDoNothing) {
    hold_at(5, PAGEUP);
    press_at(100, ESCAPE);
    m.loop();
    EXPECT_EQ(v::musicvolume, -15);
    EXPECT_TRUE(music_started.empty());
}

TEST_F(MenuTest, EveryPassTurnsTheReverbOffAndAnOfflineMenuWaitsAMillisecondAPass) {
    press_at(50, ESCAPE);
    m.loop();
    EXPECT_GE(reverb_offs, 50);
    EXPECT_GE(fake.clock->sleeps.load(), 50);
    EXPECT_EQ(fake.clock->slept_ms.load(), fake.clock->sleeps.load());
    EXPECT_EQ(ticks, 0);
}

TEST_F(MenuTest, OnlineItStopsFiringAndClosesWhenTheTickSaysSo) {
    three();
    v::firing = true;
    press_at(3, DOWN);
    tick_result = [this] { return ticks >= 5 ? std::optional<int>(1) : std::optional<int>(); };
    press_at(4, DOWN);
    auto result = m.loop("online", true);
    EXPECT_FALSE(result);
    EXPECT_FALSE(v::firing);
    EXPECT_EQ(journal.front(), "send:stop_shooting");
    EXPECT_EQ(ticks, 5);
    EXPECT_EQ(fake.clock->sleeps.load(), 0);  // the tick paces an online menu

    // Re-opened without reset: it still stops firing, then closes on the next pass.
    v::firing = true;
    journal.clear();
    EXPECT_FALSE(m.loop("online", true));
    EXPECT_EQ(journal, Strings{"send:stop_shooting"});
    EXPECT_FALSE(v::firing);
}

TEST_F(MenuTest, OnlineTheTickRunsBeforeTheKeysOfThePass) {
    three();
    press(DOWN);
    press(RETURN);
    tick_result = [] { return std::optional<int>(1); };
    EXPECT_FALSE(m.loop("", true));
    EXPECT_EQ(m.pos, -1);
}

TEST_F(MenuTest, AnOnlineMenuSendsItsSoundsAsTheOwnPlayersSounds) {
    menu::online_menu om;
    om.click_sound = "sounds\\menuclick.ogg";
    om.open_sound = "";
    om.add_item("one");
    om.add_item("bad|n|kick_all");
    om.preview = "%name.ogg";
    press_at(5, DOWN);
    press_at(10, SPACE);
    press_at(15, DOWN);
    press_at(20, SPACE);
    press_at(30, ESCAPE);
    om.loop();
    EXPECT_FALSE(any_containing("play:"));
    EXPECT_EQ(count("send:player_sound tester sounds\\menuclick.ogg 0"), 2u);
    EXPECT_EQ(count("send:player_sound tester sounds\\one.ogg 0"), 1u);
    // An item text that would split the packet never reaches the server.
    EXPECT_FALSE(any_containing("kick_all.ogg"));
}

TEST(MenuKeys, KeysThatTypeNothingGiveNoCharacter) {
    platform::Event ev;
    ev.keycode = 13;
    EXPECT_EQ(menu::key_character(ev), "");
    ev.keycode = widgets::keycode::UP;
    EXPECT_EQ(menu::key_character(ev), "");
    ev.keycode = 127;
    EXPECT_EQ(menu::key_character(ev), "");
    ev.keycode = 'q';
    EXPECT_EQ(menu::key_character(ev), "q");
    ev.keycode = 0xE9;
    EXPECT_EQ(menu::key_character(ev), "\xC3\xA9");
    EXPECT_EQ(menu::lower("\xC3\x89T\xC3\xA9 Ab"), "\xC3\xA9t\xC3\xA9 ab");
}

// The keypad types its signs always and its digits and point only while Num Lock is on.
TEST(MenuKeys, TheKeypadTypesWhatItsKeysShow) {
    constexpr uint16_t num_lock = 0x1000;
    struct Case {
        int sdl_scancode;
        std::string with_num_lock, without;
    };
    const Case cases[] = {
        {84, "/", "/"}, {85, "*", "*"}, {86, "-", "-"}, {87, "+", "+"}, {88, "", ""},  // Enter
        {89, "1", ""},  {93, "5", ""},  {97, "9", ""},  {98, "0", ""},  {99, ".", ""},
        {100, "", ""},  // past the keypad's point
    };
    for (const Case& c : cases) {
        platform::Event ev;
        ev.keycode = widgets::keycode::scancode_mask | c.sdl_scancode;
        ev.mod = num_lock;
        EXPECT_EQ(menu::key_character(ev), c.with_num_lock) << c.sdl_scancode;
        ev.mod = 0;
        EXPECT_EQ(menu::key_character(ev), c.without) << c.sdl_scancode;
    }
}

TEST_F(MenuTest, KeypadDigitsJumpLikeTheirRowDigits) {
    m.add_item("1 player");
    m.add_item("2 players");
    at(10, [this] { fake.events->press(90, widgets::keycode::scancode_mask | 90, 0x1000); });  // keypad 2
    press_at(20, ESCAPE);
    m.loop();
    EXPECT_EQ(m.pos, 1);
    EXPECT_EQ(count("say:2 players"), 1u);
}

}  // namespace
