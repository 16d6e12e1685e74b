/*
 * Drives the message dialog with scripted keys and checks the journal, which lists what was spoken
 * and played in order. The keys are scheduled before dlg::dlg is called, because the call returns
 * only after a closing key. With false as the second argument the journal holds no popup sounds.
 */
#include "widgets/dlg.h"

#include "widget_fixture.h"

namespace {

using namespace widget_test;
using Strings = std::vector<std::string>;

class DialogTest : public WidgetTest {};

TEST_F(DialogTest, SpeaksThenOpensAndClosesWithItsSounds) {
    for (Key closer : {RETURN, KP_ENTER, ESCAPE}) {
        journal.clear();
        press_at(now() + 30, closer);
        dlg::dlg("error: boom");
        EXPECT_EQ(journal, (Strings{"say:error: boom", "play:sounds\\popup_open.ogg (once)",
                                    "play:sounds\\popup_close.ogg (once)"}))
            << closer.kc;
    }
}

TEST_F(DialogTest, ArrowsRepeatTheMessageAndOtherKeysDoNothing) {
    // Released keys (the Return that led here) and every other key are dropped.
    at(5, [this] {
        fake.events->key_up(RETURN.sc, RETURN.kc);
        for (Key k : {SPACE, TAB, letter('a'), HOME, F1}) press(k);
        fake.events->type_text("x");
    });
    at(30, [this] {
        for (Key k : {UP, DOWN, LEFT, RIGHT}) press(k);
    });
    press_at(50, RETURN);
    dlg::dlg("notice", false);
    // One for the opening and one for each of the four arrows; Return closes without speech.
    EXPECT_EQ(journal, Strings(5, "say:notice"));
}

TEST_F(DialogTest, TheWholeBatchIsHandledAfterAClosingKey) {
    // All three keys come in one pass: Up still repeats the message after Escape, and Return plays
    // the closing sound a second time.
    at(5, [this] {
        press(ESCAPE);
        press(UP);
        press(RETURN);
    });
    dlg::dlg("m");
    EXPECT_EQ(journal, (Strings{"say:m", "play:sounds\\popup_open.ogg (once)", "play:sounds\\popup_close.ogg (once)",
                                "say:m", "play:sounds\\popup_close.ogg (once)"}));
}

TEST_F(DialogTest, WaitsTenMillisecondsAPassAndRunsNoTick) {
    press_at(100, ESCAPE);
    dlg::dlg("m", false);
    EXPECT_EQ(ticks, 0);
    EXPECT_GE(fake.clock->sleeps.load(), 10);
    EXPECT_EQ(fake.clock->slept_ms.load(), 10 * fake.clock->sleeps.load());
}

}  // namespace
