/*
 * Drives the menus that a server opens on the client, by queuing key presses at times of a manual
 * clock and then calling the menu, which runs until a key, a time limit or a lost connection ends
 * it. What the menu says, plays and sends lands in the journal, and the tests compare that with
 * the expected answers. The step history lives in v:: globals shared by all these menus, newest
 * step first, so one menu's answer changes what Escape does in the next. Keys must be queued
 * before the blocking call, and later ones are timed from now(), because the clock runs on between
 * menus.
 */
#include <gtest/gtest.h>

#include "menus/menus.h"
#include "net/commands.h"
#include "net/dispatch.h"
#include "net/words.h"
#include "state/v.h"
#include "widgets/ui.h"
#include "widgets/widget_fixture.h"

namespace {

using namespace widget_test;

// The history variables are globals that outlive a test, so each test starts by clearing them;
// otherwise the steps left by one test would change what Escape sends in another.
class ServerMenuTest : public WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        v::new_sm = 0;
        v::first_sm.clear();
        v::first_sm_check = 0;
        v::last_sm_name.clear();
        v::last_sm_options.clear();
        v::closing = 0;
    }
    // Gives the sent commands in order, without their five-character "send:" mark. The
    // stop_shooting command is left out, so a test can compare the whole list with the answers it
    // expects.
    std::vector<std::string> sends() const {
        std::vector<std::string> out;
        for (const auto& e : journal)
            if (e.rfind("send:", 0) == 0 && e != "send:stop_shooting") out.push_back(e.substr(5));
        return out;
    }
};

// With new_sm set, the old step is dropped and the count starts again: 5 becomes 0, and the answer
// makes it 1. No option has the focus at first, so the first DOWN lands on "a" and the second on
// "show my stats", past the empty line.
TEST_F(ServerMenuTest, AnOptionStartsANewHistoryAndIsAnsweredAsItCame) {
    v::new_sm = 1;
    v::first_sm = "lobby_menu";
    v::last_sm_name = {"old"};
    v::last_sm_options = {"step"};
    v::first_sm_check = 5;
    press_at(5, DOWN);
    press_at(6, DOWN);
    press_at(7, RETURN);
    menus::server_menu("main_menu", "a\n\nshow my stats\n");
    EXPECT_EQ(sends(), std::vector<std::string>({"server_menu_answer main_menu show my stats"}));
    EXPECT_EQ(v::last_sm_name, std::vector<std::string>({"main_menu"}));
    EXPECT_EQ(v::last_sm_options, std::vector<std::string>({"show my stats"}));
    EXPECT_EQ(v::first_sm_check, 1);
    EXPECT_EQ(v::new_sm, 0);
    EXPECT_EQ(v::closing, 1);
    EXPECT_EQ(count("say:main menu"), 1u);  // the title with blanks
    EXPECT_EQ(count("say:a"), 1u);  // the empty line gives no option
    EXPECT_EQ(count("say:show my stats"), 1u);
}

// With new_sm at 0 the answer goes in front of the existing steps, in both lists alike, and the
// count goes from 1 to 2. The two lists must stay the same length, since a name and its option
// share an index.
TEST_F(ServerMenuTest, AMenuOpenedUnaskedAddsToTheHistory) {
    v::last_sm_name = {"A"};
    v::last_sm_options = {"a"};
    v::first_sm_check = 1;
    press_at(5, DOWN);
    press_at(6, RETURN);
    menus::server_menu("B", "b");
    EXPECT_EQ(v::last_sm_name, std::vector<std::string>({"B", "A"}));
    EXPECT_EQ(v::last_sm_options, std::vector<std::string>({"b", "a"}));
    EXPECT_EQ(v::first_sm_check, 2);
}

TEST_F(ServerMenuTest, EscapeWalksBackThroughTheHistory) {
    struct Case {
        std::vector<std::string> names, options;
        int check;
        std::string first_sm;
        std::vector<std::string> sent;
        size_t left;
        int check_after;
    };
    // In the first row B is the newest step: Escape drops it and sends A's answer again, leaving
    // one step and the count as it was. With one step or none there is nothing earlier to repeat,
    // so first_sm is sent instead, but only when the count is not 0 and first_sm is not empty.
    const std::vector<Case> cases = {
        {{"B", "A"}, {"b", "a"}, 2, "lobby_menu", {"server_menu_answer A a"}, 1, 2},
        {{"A"}, {"a"}, 2, "lobby_menu", {"lobby_menu"}, 0, 0},
        {{}, {}, 0, "lobby_menu", {}, 0, 0},
        {{}, {}, 1, "lobby_menu", {"lobby_menu"}, 0, 0},
        {{"A"}, {"a"}, 1, "", {}, 0, 0},  // nothing to send, the check still goes to 0
    };
    for (const auto& c : cases) {
        journal.clear();
        v::last_sm_name = c.names;
        v::last_sm_options = c.options;
        v::first_sm_check = c.check;
        v::first_sm = c.first_sm;
        // Set to 1 beforehand, so that the 0 expected below can only come from the cancelled menu.
        v::closing = 1;
        press_at(now() + 3, ESCAPE);
        menus::server_menu("C", "x");
        EXPECT_EQ(sends(), c.sent) << c.names.size();
        EXPECT_EQ(v::last_sm_name.size(), c.left);
        EXPECT_EQ(v::last_sm_options.size(), c.left);
        EXPECT_EQ(v::first_sm_check, c.check_after);
        EXPECT_EQ(v::closing, 0);
    }
}

// A tick result of 1 stands for the lost connection. The menu ends without any key, and the
// history keeps its one step: B is not added and A is not removed.
TEST_F(ServerMenuTest, ALostConnectionEndsTheMenuWithoutAnAnswer) {
    v::last_sm_name = {"A"};
    v::last_sm_options = {"a"};
    tick_result = [] { return std::optional<int>(1); };
    menus::server_menu("B", "b");
    EXPECT_TRUE(sends().empty());
    EXPECT_EQ(v::last_sm_name.size(), 1u);
}

// The prefix is dropped only from what is spoken; the answer carries the full weapon_ak47, which
// the server gave. The click sound is sent as a player_sound command ahead of the answer instead
// of being played here.
TEST_F(ServerMenuTest, OnlineMenuShowsWeaponLinesWithoutThePrefixAndSendsItsSounds) {
    press_at(5, DOWN);
    press_at(6, RETURN);
    menus::online_sounds s;
    s.click_sound = "sounds\\phonemenuclick.ogg";
    menus::online_menu("phone_menu", "weapon_ak47\nsms", false, s);
    EXPECT_EQ(count("say:ak47"), 1u);
    const auto out = sends();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "player_sound tester sounds\\phonemenuclick.ogg 0");
    EXPECT_EQ(out[1], "server_menu_answer phone_menu weapon_ak47");
    EXPECT_FALSE(any_containing("play:"));  // nothing plays locally
}

// The phone, tool-box and locker menus that the server opens after a request start a new
// history, as the server's own list menus do: the old steps are dropped and the choice is the
// only step.
TEST_F(ServerMenuTest, PhoneToolBoxAndLockerMenusStartANewHistory) {
    for (const std::string name : {"phone_menu", "tool_box_menu", "locker_menu"}) {
        SCOPED_TRACE(name);
        journal.clear();
        v::new_sm = 1;
        v::first_sm = "locker_menu";
        v::last_sm_name = {"old", "older"};
        v::last_sm_options = {"step", "first step"};
        v::first_sm_check = 5;
        press_at(now() + 5, DOWN);
        press_at(now() + 6, DOWN);
        press_at(now() + 7, RETURN);
        // The first word picks the menu and the rest is its option list, so two DOWN presses reach
        // sms. Only the last sent command is compared below, as a menu may send its sounds before
        // the answer.
        net::run_commands({name + " weapon_ak47\nsms"});
        EXPECT_EQ(v::last_sm_name, std::vector<std::string>({name}));
        EXPECT_EQ(v::last_sm_options, std::vector<std::string>({"sms"}));
        EXPECT_EQ(v::first_sm_check, 1);
        EXPECT_EQ(v::new_sm, 0);
        ASSERT_FALSE(sends().empty());
        EXPECT_EQ(sends().back(), "server_menu_answer " + name + " sms");
    }
}

// The option is focused and chosen like any other, but its text contains |n|, so the whole answer
// is dropped, not cut short or altered.
TEST_F(ServerMenuTest, AnOptionThatWouldSplitThePacketIsNotSent) {
    press_at(5, DOWN);
    press_at(6, RETURN);
    menus::server_menu("A", "x|n|kick me");
    EXPECT_TRUE(sends().empty());
}

TEST_F(ServerMenuTest, AServerListHoldsAtMostTenThousandOptions) {
    std::string list;
    // Five options more than the limit. END goes to the last option kept, and counting from o0 the
    // ten thousandth is o9999, so o10000 to o10004 are gone.
    for (int i = 0; i < 10005; ++i) list += "o" + std::to_string(i) + "\n";
    const auto before = menus::m.items;
    press_at(5, ESCAPE);
    menus::server_menu("A", list);
    EXPECT_EQ(menus::m.items, before);  // the shared menu is given back as it was
    press_at(now() + 5, END);
    press_at(now() + 6, RETURN);
    menus::server_menu("A", list);
    EXPECT_EQ(sends().back(), "server_menu_answer A o9999");
}

// The form of the example: a text, two boxes, one button.
TEST_F(ServerMenuTest, FormAnswerCarriesTheButtonAndEveryBox) {
    // The form opens on its first item, the text, so three TABs pass the two boxes and reach the
    // button. A button acts when Return is released, hence key_up and not press. In the answer,
    // blanks in labels become underscores and each box adds a line: "sound on" checked gives
    // sound_on:1.
    press_at(5, TAB);
    press_at(6, TAB);
    press_at(7, TAB);
    at(9, [this] { fake.events->key_up(RETURN.sc, RETURN.kc); });
    menus::server_mega_menu("options", "dlg:Choose your options\ncheck_box:1:sound on\ncheck_box:0:voice on\nbutton:ok");
    EXPECT_EQ(sends(), std::vector<std::string>({"server_mega_menu_answer options ok sound_on:1\nvoice_on:0\n"}));
    EXPECT_EQ(v::closing, 1);
}

// The first form has a button and no boxes, so its answer ends in the blank that would come before
// the box lines. In the second, a state of 5 counts as unchecked and gives a:0, two boxes with the
// same label both keep their line, and extra colons in a text do no harm to the form.
TEST_F(ServerMenuTest, FormWithoutBoxesEndsWithTheBlankAndKeepsBoxStates) {
    at(5, [this] {
        fake.events->press(TAB.sc, TAB.kc);
        fake.events->key_up(RETURN.sc, RETURN.kc);
    });
    menus::server_mega_menu("f", "button:save all");
    press_at(now() + 5, TAB);
    press_at(now() + 6, TAB);
    press_at(now() + 7, TAB);
    at(now() + 8, [this] { fake.events->key_up(RETURN.sc, RETURN.kc); });
    menus::server_mega_menu("g", "check_box:5:a\ncheck_box:0:a\ndlg:x:y:z\nbutton:go");
    EXPECT_EQ(sends(), std::vector<std::string>({"server_mega_menu_answer f save_all ",
                                                 "server_mega_menu_answer g go a:0\na:0\n"}));
}

// A box state that is not a number, or a box line without its fields, throws while the lines are
// being read. The empty journal shows that nothing was spoken, played or sent before that.
TEST_F(ServerMenuTest, ABadCheckBoxFailsTheFormBeforeItOpens) {
    EXPECT_THROW(menus::server_mega_menu("f", "check_box:x:a\nbutton:ok"), net::CommandError);
    EXPECT_THROW(menus::server_mega_menu("f", "check_box"), net::CommandError);
    EXPECT_TRUE(journal.empty());
}

TEST_F(ServerMenuTest, ACancelledFormStepsBack) {
    struct Case {
        std::vector<std::string> names, options;
        std::vector<std::string> sent;
        std::string first_after;
    };
    // As with a list menu, two steps send the earlier one again. With fewer, first_sm is sent and
    // then cleared, so it can serve this fallback only once. Unlike Escape in a list menu, closing
    // ends up as 1 here and the count is left alone.
    const std::vector<Case> cases = {
        {{"B", "A"}, {"b", "a"}, {"server_menu_answer A a"}, "lobby_menu"},
        {{"A"}, {"a"}, {"lobby_menu"}, ""},
        {{}, {}, {"lobby_menu"}, ""},
    };
    for (const auto& c : cases) {
        journal.clear();
        v::last_sm_name = c.names;
        v::last_sm_options = c.options;
        v::first_sm = "lobby_menu";
        v::first_sm_check = 0;  // the form's fallback does not look at it
        v::closing = 0;
        at(now() + 3, [this] { fake.events->key_up(ESCAPE.sc, ESCAPE.kc); });
        menus::server_mega_menu("f", "button:ok");
        EXPECT_EQ(sends(), c.sent);
        EXPECT_EQ(v::first_sm, c.first_after);
        EXPECT_EQ(v::closing, 1);
        EXPECT_EQ(v::first_sm_check, 0);
    }
}

// The options fill the table two to a column: a above b, then c to the right of a. The focus
// starts on a, so RIGHT reaches c and DOWN reaches b without a first key press to enter the table.
TEST_F(ServerMenuTest, TableMenuPutsOptionsInPairsAndAnswers) {
    press_at(5, RIGHT);
    press_at(6, RETURN);
    menus::table_menu("a\nb\nc");
    EXPECT_EQ(sends().back(), "server_menu_answer table_menu c");
    press_at(now() + 5, DOWN);
    press_at(now() + 6, RETURN);
    menus::table_menu("a\nb\nc");
    EXPECT_EQ(sends().back(), "server_menu_answer table_menu b");
}

// Escape does not leave this menu: it opens again, so its title is spoken twice. The clock then
// jumps 30 s in one step, past the moment of the countdown sound, which must still play once. The
// answer is a, although RIGHT had moved the focus to c.
TEST_F(ServerMenuTest, TableMenuReopensOnEscapeAndAnswersOptionZeroAfterThirtySeconds) {
    press_at(5, ESCAPE);
    press_at(10, RIGHT);  // the focus is elsewhere when the time runs out
    at(100, [this] { fake.clock->advance_ms(30000); });
    menus::table_menu("a\nb\nc");
    EXPECT_EQ(count("say:select a weapon"), 2u);
    EXPECT_EQ(sends().back(), "server_menu_answer table_menu a");
    EXPECT_EQ(count("play:sounds\\countdown.ogg"), 1u);
}

// The table menu's time limit, counted on the manual clock from its opening (each pass of the
// fake tick is one millisecond): the countdown sound after 25 s, the answer of option 0 after
// 30 s, whatever cell is focused.
TEST_F(ServerMenuTest, TableMenusTimeLimitIsThirtySeconds) {
    // Each starts at 9, a value none of the checks expects, so a callback that never ran fails the
    // test and does not pass as 0.
    size_t countdown_before = 9, countdown_after = 9, sent_before = 9;
    press_at(5, RIGHT);
    at(24990, [&] { countdown_before = count("play:sounds\\countdown.ogg"); });
    at(25010, [&] { countdown_after = count("play:sounds\\countdown.ogg"); });
    at(29990, [&] { sent_before = sends().size(); });
    menus::table_menu("a\nb\nc");
    const int64_t ended = now();
    EXPECT_EQ(countdown_before, 0u);
    EXPECT_EQ(countdown_after, 1u);
    EXPECT_EQ(sent_before, 0u);
    EXPECT_EQ(sends(), std::vector<std::string>({"server_menu_answer table_menu a"}));
    // The limit itself does not end the menu, only a time beyond it; the 10 ms above that leave
    // room for the last passes.
    EXPECT_GT(ended, 30000);
    EXPECT_LE(ended, 30010);
}

// An empty line keeps its place in this table, unlike in a list menu. Option 0 is therefore the
// empty text and not b, and when the time runs out the menu ends with nothing to send.
TEST_F(ServerMenuTest, TableMenuWithAnEmptyFirstOptionEndsAtItsTimeLimit) {
    at(100, [this] { fake.clock->advance_ms(30001); });
    menus::table_menu("\nb");
    EXPECT_TRUE(sends().empty());
}

TEST_F(ServerMenuTest, KeypadCollectsFourDigits) {
    // The grid is three wide, with 1 2 3 on top and delete at the bottom right. The keys type 1
    // and 2, go to delete and take the 2 away, go back up to type 3, then type 4 and 5. The fourth
    // digit ends the menu by itself, giving 1345.
    const std::vector<Key> keys = {RETURN, RIGHT, RETURN, RIGHT, DOWN, DOWN, DOWN, RETURN,
                                   UP, UP, UP, RETURN, LEFT, LEFT, DOWN, RETURN, RIGHT, RETURN};
    int64_t t = 5;
    for (auto k : keys) press_at(t++, k);
    EXPECT_EQ(menus::code_menu("the code"), "1345");
    EXPECT_EQ(count("say:the code"), 1u);
}

TEST_F(ServerMenuTest, KeypadReadsDeletesAndCancels) {
    // read code with nothing typed, delete with nothing typed, then Escape.
    const std::vector<Key> keys = {DOWN, DOWN, DOWN, RETURN, RIGHT, RIGHT, RETURN, ESCAPE};
    int64_t t = 5;
    for (auto k : keys) press_at(t++, k);
    EXPECT_EQ(menus::code_menu("q"), "");
    EXPECT_EQ(count("say:no input"), 1u);
    EXPECT_EQ(count("say:canceled"), 1u);
}

TEST_F(ServerMenuTest, YesNoAnswersOneOnlyForYes) {
    struct Case {
        std::vector<Key> keys;
        int answer;
    };
    // Nothing has the focus at first, so one DOWN reaches yes and two reach no. Escape gives 0
    // even while yes is focused, and so does the lost connection tested after the loop.
    const std::vector<Case> cases = {
        {{DOWN, RETURN}, 1}, {{DOWN, DOWN, RETURN}, 0}, {{ESCAPE}, 0}, {{DOWN, ESCAPE}, 0}};
    for (const auto& c : cases) {
        journal.clear();
        int64_t t = now() + 5;
        for (auto k : c.keys) press_at(t++, k);
        EXPECT_EQ(menus::yesno("sure?"), c.answer);
        EXPECT_EQ(journal.front(), "send:stop_shooting");
        EXPECT_EQ(count("play:sounds\\confirm.ogg"), 1u);
    }
    tick_result = [] { return std::optional<int>(1); };
    EXPECT_EQ(menus::yesno("sure?"), 0);
}

TEST_F(ServerMenuTest, AServerMenuArrivingWhileAYesNoIsOpenLeavesEachItsOwnAnswer) {
    bool opened = false;
    // The tick runs inside the open question, so the server menu opened here is nested in it. Its
    // own passes call this same function, so the flag must be set before the menu opens, or it
    // would open again and again.
    tick_result = [&] {
        if (!opened && now() >= 20) {
            opened = true;
            press_at(now() + 5, DOWN);
            press_at(now() + 6, DOWN);
            press_at(now() + 7, RETURN);
            menus::server_menu("inner", "x\ny");
        }
        return std::optional<int>(0);
    };
    press_at(5, DOWN);  // "yes" focused before the server menu comes
    // Late enough that the inner menu has already closed, at about 27 ms, so this Return reaches
    // the question. An answer of 1 needs the focus on yes to have survived the inner menu.
    press_at(100, RETURN);
    EXPECT_EQ(menus::yesno("sure?"), 1);
    EXPECT_EQ(sends(), std::vector<std::string>({"server_menu_answer inner y"}));
}

// The inner choice is the third option while the outer menu has only two, and the outer choice is
// its first. Mixing up the lists or the focus of the two menus would therefore change an answer.
// The inner answer is sent first because the outer menu is still waiting.
TEST_F(ServerMenuTest, AServerMenuInsideAnotherAnswersWithItsOwnOptions) {
    bool opened = false;
    tick_result = [&] {
        if (!opened && now() >= 20) {
            opened = true;
            press_at(now() + 5, DOWN);
            press_at(now() + 6, DOWN);
            press_at(now() + 7, DOWN);
            press_at(now() + 8, RETURN);
            menus::server_menu("inner", "x\ny\nz");
        }
        return std::optional<int>(0);
    };
    press_at(5, DOWN);
    press_at(100, RETURN);
    menus::server_menu("outer", "a\nb");
    EXPECT_EQ(sends(), std::vector<std::string>({"server_menu_answer inner z", "server_menu_answer outer a"}));
}

TEST_F(ServerMenuTest, LastServerMenuReopensTheLastServerMenuItself) {
    press_at(5, DOWN);
    press_at(6, DOWN);
    press_at(7, RETURN);
    menus::server_menu("A", "a\nb");
    press_at(now() + 5, ESCAPE);
    // The question puts its own title and options in the shared menu. The command below must still
    // bring back A with its options and the focus on b, so a single Return without a DOWN sends b
    // again.
    menus::yesno("sure?");  // uses the shared menu in between
    journal.clear();
    press_at(now() + 5, RETURN);  // the focus is still on b
    net::run_commands({"last_server_menu"});
    EXPECT_EQ(sends(), std::vector<std::string>({"server_menu_answer A b"}));
    EXPECT_FALSE(any_containing("say:A"));  // reopened with its focus: no title
    EXPECT_EQ(v::first_sm_check, 1);        // 1 - 1 + 1
}

// Deleting from an empty history throws. last_server_menu lowers the count before it finds nothing
// to reopen, so 3 has become 2 although the command failed. On a filled history, delete takes the
// newest step, B, and its option from the front of both lists.
TEST_F(ServerMenuTest, HistoryCommandsOnAnEmptyHistoryFail) {
    EXPECT_THROW(net::run_commands({"delete_server_menu"}), net::CommandError);
    v::first_sm_check = 3;
    EXPECT_THROW(net::run_commands({"last_server_menu"}), net::CommandError);
    EXPECT_EQ(v::first_sm_check, 2);
    v::last_sm_name = {"B", "A"};
    v::last_sm_options = {"b", "a"};
    net::run_commands({"delete_server_menu"});
    EXPECT_EQ(v::last_sm_name, std::vector<std::string>({"A"}));
    EXPECT_EQ(v::last_sm_options, std::vector<std::string>({"a"}));
    v::server_menu_responce = true;
    net::run_commands({"server_menu_ferify", "server_menu_responce"});
    EXPECT_FALSE(v::server_menu_responce);
    EXPECT_EQ(v::last_sm_name.size(), 1u);
    EXPECT_TRUE(journal.empty());
}

TEST_F(ServerMenuTest, DispatchRowsOpenTheirMenusWithTheServersArguments) {
    // Each group of keys belongs to the command queued after it and must be used up before the
    // next one runs, since a leftover key would go to the next menu. The locker, tool box, table
    // and keypad rows also add their own sounds, which are sent before the answer.
    press_at(5, DOWN);
    press_at(6, RETURN);
    net::run_commands({"server_menu main_menu first option\nsecond"});
    press_at(now() + 5, DOWN);
    press_at(now() + 6, RETURN);
    net::run_commands({"locker_menu weapon_knife"});
    press_at(now() + 5, DOWN);
    press_at(now() + 6, RETURN);
    net::run_commands({"tool_box_menu hammer"});
    press_at(now() + 5, RIGHT);
    press_at(now() + 6, RETURN);
    net::run_commands({"table_menu a\nb\nc"});
    // The keypad opens on 1, so four Returns give 1111 and close it, with one sound for each
    // digit. The title's blank becomes an underscore in the answer. A cancelled keypad still
    // answers, with nothing after the name.
    press_at(now() + 5, RETURN);
    press_at(now() + 6, RETURN);
    press_at(now() + 7, RETURN);
    press_at(now() + 8, RETURN);
    net::run_commands({"code_menu door code"});
    press_at(now() + 5, ESCAPE);
    net::run_commands({"code_menu door code"});
    EXPECT_EQ(sends(), std::vector<std::string>({
                           "server_menu_answer main_menu first option",
                           "player_sound tester sounds\\lockermove2.ogg 0",
                           "player_sound tester sounds\\lockermove1.ogg 0",
                           "server_menu_answer locker_menu weapon_knife",
                           "player_sound tester sounds\\\\toolboxopen.ogg 0",
                           "player_sound tester sounds\\\\toolboxclose.ogg 0",
                           "server_menu_answer tool_box_menu hammer",
                           "player_sound tester sounds\\weaponpick.ogg 0",
                           "server_menu_answer table_menu c",
                           "player_sound tester sounds\\1.ogg 0",
                           "player_sound tester sounds\\1.ogg 0",
                           "player_sound tester sounds\\1.ogg 0",
                           "player_sound tester sounds\\1.ogg 0",
                           "server_menu_answer door_code 1111",
                           "server_menu_answer door_code ",
                       }));
}

TEST_F(ServerMenuTest, FormAdminAndBuilderRowsOpenTheirMenus) {
    at(5, [this] { fake.events->key_up(RETURN.sc, RETURN.kc); });
    // The form's name is spoken with a blank for its underscore but sent back as it came. The
    // admin and builder menus are only opened and left with Escape, which sends nothing, so the
    // form's answer stays the only one.
    net::run_commands({"server_mega_menu my_form button:go on"});
    press_at(now() + 5, ESCAPE);
    net::run_commands({"admin_player_menu alex"});
    press_at(now() + 5, ESCAPE);
    net::run_commands({"builder_menu"});
    EXPECT_EQ(sends(), std::vector<std::string>({"server_mega_menu_answer my_form go_on "}));
    EXPECT_EQ(count("say:my form"), 1u);
    EXPECT_EQ(count("say:select an option"), 1u);
    EXPECT_EQ(count("say:builder menu. Please select an option"), 1u);
    // Too few words: the rows' guards ignore the commands.
    journal.clear();
    net::run_commands({"server_menu x", "server_mega_menu f", "table_menu", "code_menu", "admin_player_menu",
                       "phone_menu", "tool_box_menu", "locker_menu"});
    EXPECT_TRUE(journal.empty());
}

// Each guard raises the depth for as long as it lives. With the limit reached, every command in
// the list is ignored without speech, sound or answer. Releasing the guards must bring the depth
// back to exactly 0, or later tests would start with less room.
TEST_F(ServerMenuTest, ServerWidgetsNestAtMostThirtyTwoDeep) {
    std::vector<std::unique_ptr<net::widget_nesting>> held;
    for (int i = 0; i < net::max_widget_depth; ++i) held.push_back(std::make_unique<net::widget_nesting>());
    net::run_commands({"server_menu A a", "server_mega_menu f button:ok", "table_menu a", "code_menu q",
                       "phone_menu a", "admin_player_menu alex", "builder_menu"});
    EXPECT_TRUE(journal.empty());
    held.clear();
    EXPECT_EQ(net::widget_nesting::depth(), 0);
}

}  // namespace

namespace {

TEST(SendReported, TellsWhetherThePacketWasWritten) {
    // Not connected: nothing is written, and the caller hears so.
    EXPECT_FALSE(widgets::send_reported("mapdata"));
    std::vector<std::string> sent;
    // The hook refers to the local list, so the old hooks must be put back before the test ends.
    // An empty command still reaches the hook, as the final list shows, but counts as not written
    // and is reported as false.
    auto old = widgets::set_net_hooks({[] { return std::optional<int>(0); },
                                       [&](const std::string& c) { sent.push_back(c); }});
    EXPECT_TRUE(widgets::send_reported("mapdata"));
    EXPECT_FALSE(widgets::send_reported(""));
    widgets::set_net_hooks(old);
    EXPECT_EQ(sent, (std::vector<std::string>{"mapdata", ""}));
}

}  // namespace
