/*
 * Runs the form against scripted keys and a fake clock, and checks what it speaks, where the focus
 * ends and what it returns. The tests start from the three items of SetUp: a text at 0, a check
 * box at 1 and a button at 2. Keys are scheduled before form.loop, which returns only when a key
 * or the tick ends it. Shift lives in two flags of the namespace, not of the form, so it can carry
 * over from one loop to the next.
 */
#include "widgets/mega_menu.h"

#include "widget_fixture.h"

namespace {

using namespace widget_test;
using Strings = std::vector<std::string>;

class FormTest : public WidgetTest {
protected:
    mega_menu::mega_menu form;
    void SetUp() override {
        WidgetTest::SetUp();
        form.add_item("dlg", "Welcome");
        form.add_item("check_box", "music");
        form.add_item("button", "ok");
    }
    // Keeps only "say:" entries and cuts off those four characters, so sounds never show up in the
    // expected lists.
    std::vector<std::string> said() const {
        Strings out;
        for (auto& e : journal)
            if (e.rfind("say:", 0) == 0) out.push_back(e.substr(4));
        return out;
    }
};

// The focus goes 0, 1, 2, 0 forwards, then 2, 1 with Shift, then 2 again after its release. The
// first entry expected is the argument of loop; the later "Welcome, dialog" is item 0 read with
// its kind.
TEST_F(FormTest, TabMovesOnPressAndWrapsBothWays) {
    press_at(5, TAB);
    press_at(10, TAB);
    press_at(15, TAB);  // from the last to the first
    hold_at(20, LSHIFT);
    press_at(30, TAB);  // Shift found held in an earlier pass: backwards, to the last
    press_at(35, TAB);
    at(40, [this] { fake.events->key_up(LSHIFT.sc, LSHIFT.kc); });
    press_at(50, TAB);
    press_at(60, ESCAPE);
    auto result = form.loop("Welcome, dialog", false);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "");
    EXPECT_EQ(said(), (Strings{"Welcome, dialog", "music, check_box: unchecked", "ok, button", "Welcome, dialog",
                               "ok, button", "music, check_box: unchecked", "ok, button"}));
}

TEST_F(FormTest, ShiftTabAsTheFirstKeyReachesTheLastItem) {
    hold_at(2, RSHIFT);
    press_at(10, TAB);
    press_at(20, ESCAPE);
    form.loop("", false);
    EXPECT_EQ(form.pos, 2);
    EXPECT_TRUE(mega_menu::rshift);  // no release reached the form: the flag outlasts it
}

TEST_F(FormTest, TabInThePassThatFirstFindsShiftStillMovesForwards) {
    // Shift and Tab arrive in the same pass. The first Tab still goes from 0 to 1, and the second
    // goes back to 0.
    at(10, [this] {
        fake.events->hold(LSHIFT.sc, LSHIFT.kc);
        press(TAB);
    });
    press_at(20, TAB);  // from now on backwards
    press_at(30, ESCAPE);
    form.loop("", false);
    EXPECT_EQ(said(), (Strings{"", "music, check_box: unchecked", "Welcome, dialog"}));
}

TEST_F(FormTest, AShiftFlagLeftByAnotherLoopTurnsTabBackwardsUntilItsRelease) {
    // Only the flag is set; no key is held. Tab therefore goes from 0 back to 2, and after the
    // key-up the next one wraps forwards to 0.
    mega_menu::lshift = true;
    press_at(5, TAB);
    at(10, [this] { fake.events->key_up(LSHIFT.sc, LSHIFT.kc); });
    press_at(20, TAB);
    press_at(30, ESCAPE);
    form.loop("", false);
    EXPECT_EQ(said(), (Strings{"", "ok, button", "Welcome, dialog"}));
    EXPECT_FALSE(mega_menu::lshift);
}

TEST_F(FormTest, SpaceTogglesACheckBoxOnReleaseSoundFirst) {
    press_at(5, TAB);
    down_at(10, SPACE);
    size_t mark = 0;
    at(15, [&] {
        // Marks the journal just before the release, so the two entries from here on can only come
        // from the key-up, not from the key-down at 10.
        mark = journal.size();
        fake.events->key_up(SPACE.sc, SPACE.kc);
    });
    press_at(20, SPACE);
    press_at(25, SPACE);
    press_at(30, RIGHT);  // refreshes the kind text only, silently
    press_at(40, ESCAPE);
    auto result = form.loop("", false);
    EXPECT_EQ(result, std::optional<std::string>(""));
    EXPECT_EQ(journal[mark], "play:sounds\\checkboxcheck.ogg");
    EXPECT_EQ(journal[mark + 1], "say:checked");
    EXPECT_EQ(count("play:sounds\\checkboxuncheck.ogg"), 1u);
    EXPECT_EQ(form.get_check_box("music"), 1);  // three toggles
    EXPECT_EQ(std::get<mega_menu::check_box>(form.items[1]).sort, "check_box: checked");
}

// Tab acts when it goes down; Escape, Return, Space and the arrows act when they are released.
TEST_F(FormTest, EachKeyActsOnItsOwnEdge) {
    struct Case {
        Key key;
        int pos;
        Strings on_down, on_up;
        std::optional<std::string> result;  // none: the form stays open (Escape follows)
    };
    // The start position picks the item, which is why Space is listed twice: on the button it ends
    // the form with "ok", on the check box it toggles and the form stays open.
    const std::vector<Case> cases = {
        {TAB, 0, {"say:music, check_box: unchecked"}, {}, std::nullopt},
        {ESCAPE, 1, {}, {}, ""},
        {RETURN, 2, {}, {}, "ok"},
        {SPACE, 2, {}, {}, "ok"},
        {SPACE, 1, {}, {"play:sounds\\checkboxcheck.ogg", "say:checked"}, std::nullopt},
        {UP, 0, {}, {"say:Welcome"}, std::nullopt},
        {RIGHT, 0, {}, {"say:Welcome"}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The Space case leaves the box checked, so each round starts again from unchecked; the
        // expected texts depend on it.
        form.change_check_box("music", 0);
        form.pos = c.pos;
        journal.clear();
        // These marks cut the journal into what the key-down caused and what the key-up caused.
        // The callbacks refer to this round's locals, so they have to run before the round ends.
        size_t before_down = 0, after_down = 0, after_up = 0;
        const int64_t t = now();
        at(t + 5, [&, k = c.key] {
            before_down = journal.size();
            fake.events->key_down(k.sc, k.kc);
        });
        at(t + 10, [&, k = c.key] {
            after_down = journal.size();
            fake.events->key_up(k.sc, k.kc);
        });
        // A key that ends the form leaves no later pass to take the third mark, so that mark and
        // the closing Escape are scheduled only for the other cases.
        if (!c.result) {
            at(t + 15, [&] { after_up = journal.size(); });
            press_at(t + 20, ESCAPE);
        }
        auto result = form.loop("", false);
        EXPECT_EQ(result, std::optional<std::string>(c.result.value_or(""))) << c.key.sc;
        EXPECT_EQ(Strings(journal.begin() + before_down, journal.begin() + after_down), c.on_down) << c.key.sc;
        if (!c.result) {
            EXPECT_EQ(Strings(journal.begin() + after_down, journal.begin() + after_up), c.on_up) << c.key.sc;
        }
    }
}

TEST_F(FormTest, ReturnAndSpaceOnAButtonReturnItsLabel) {
    for (Key k : {RETURN, SPACE}) {
        form.pos = 2;
        // A release alone is enough, with no key-down before it, and it is queued before the loop
        // starts.
        fake.events->key_up(k.sc, k.kc);
        EXPECT_EQ(form.loop("", false), std::optional<std::string>("ok"));
    }
}

TEST_F(FormTest, ReturnOnATextItemOrCheckBoxDoesNothingAndArrowsReadTheText) {
    at(5, [this] {
        fake.events->key_up(RETURN.sc, RETURN.kc);  // the Return that chose the form
        fake.events->key_up(SPACE.sc, SPACE.kc);
        fake.events->key_up(UP.sc, UP.kc);
        fake.events->key_up(LEFT.sc, LEFT.kc);
    });
    press_at(10, TAB);
    at(15, [this] { fake.events->key_up(RETURN.sc, RETURN.kc); });
    press_at(30, ESCAPE);
    form.loop("", false);
    // On the text item Return and Space are silent while Up and Left each read "Welcome"; Tab then
    // speaks the check box, and Return on it changes nothing.
    EXPECT_EQ(said(), (Strings{"", "Welcome", "Welcome", "music, check_box: unchecked"}));
    EXPECT_EQ(form.get_check_box("music"), 0);
}

TEST_F(FormTest, OnlineItReturnsNoneWhenTheTickSaysToClose) {
    tick_result = [] { return std::optional<int>(1); };
    press(ESCAPE);
    // The tick comes before the queued Escape is acted on: the result is none, where Escape would
    // give an empty string.
    EXPECT_FALSE(form.loop("server form"));  // online is the default
    EXPECT_EQ(journal, Strings{"say:server form"});
    EXPECT_EQ(ticks, 1);

    // The unused Escape is removed, or it could end the second loop. ticks counts on from 1, so
    // that loop runs three more ticks until it reaches 4.
    fake.events->clear();
    tick_result = [this] { return ticks >= 4 ? std::optional<int>(1) : std::optional<int>(); };
    EXPECT_FALSE(form.loop("server form", true));
    EXPECT_EQ(ticks, 4);
}

TEST_F(FormTest, CheckBoxesAreFoundByLabel) {
    form.add_item("check_box", "music");
    form.add_item("slider", "volume");  // unknown kind: nothing added
    EXPECT_EQ(form.items.size(), 4u);
    // Sets every check box with this label and stores the number as given; anything that reads it
    // back gets 5, not 1.
    form.change_check_box("music", 5);
    EXPECT_EQ(std::get<mega_menu::check_box>(form.items[1]).onoff, 5);
    EXPECT_EQ(std::get<mega_menu::check_box>(form.items[3]).onoff, 5);
    EXPECT_EQ(std::get<mega_menu::check_box>(form.items[3]).sort, "check_box: checked");
    // Makes the two boxes differ, so the next check shows which of them is read.
    std::get<mega_menu::check_box>(form.items[3]).onoff = 0;
    EXPECT_EQ(form.get_check_box("music"), 5);  // the first one
    // -1 means that no check box has this label; a button or a text with the same label does not
    // count.
    EXPECT_EQ(form.get_check_box("ok"), -1);
    EXPECT_EQ(form.get_check_box("Welcome"), -1);
    form.change_check_box("nothing", 1);
    EXPECT_TRUE(journal.empty());
}

// A form without items has nothing to focus: the keys that need an item end it as Escape does.
TEST_F(FormTest, AnEmptyFormReturnsAnEmptyResult) {
    form.reset();
    EXPECT_EQ(form.pos, 0);
    for (Key k : {TAB, RETURN, SPACE, DOWN}) {
        // Tab acts on its press and the other keys on their release, so each is sent by the edge
        // that the form answers to.
        if (k.sc == TAB.sc)
            press(k);
        else
            fake.events->key_up(k.sc, k.kc);
        EXPECT_EQ(form.loop("empty", false), std::optional<std::string>(""));
    }
    press(ESCAPE);
    EXPECT_EQ(form.loop("empty", false), std::optional<std::string>(""));
}

TEST_F(FormTest, AnOfflineFormWaitsAMillisecondAPass) {
    press_at(40, ESCAPE);
    form.loop("", false);
    // Reaching 40 ms takes at least 40 sleeps only if they are about a millisecond each; longer
    // waits would get there with fewer.
    EXPECT_GE(fake.clock->sleeps.load(), 40);
    EXPECT_EQ(ticks, 0);
}

}  // namespace
