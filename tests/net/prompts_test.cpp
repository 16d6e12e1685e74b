// Prompts and mini-games that server commands open, run against the scripted server: the
// answers they send, their order when they nest, and the server-menu history of a cancelled
// prompt.
#include "net/commands.h"
#include "net/dispatch.h"
#include "net/tick.h"
#include "net/words.h"
#include "widgets/ui.h"
#include "net_fixture.h"

namespace {

using net_test::NetFixture;
using V = std::vector<std::string>;

// Each test passes command lines to net::run_commands and compares the packets that come back to
// the scripted server. A prompt holds run_commands until it is answered or given up, so keys are
// queued before the call or pressed from a hook that runs during it. start() makes the connection
// and answers() waits for the packets before returning them. Where silence is expected, a "marker"
// packet is sent afterwards: if it arrives alone, nothing was sent before it.
constexpr int kUpKey = (1 << 30) | 82;
// Both codes are the key's own number with bit 30 set; the plain 82 and 81 go beside them as the
// first argument of press().
constexpr int kDownKey = (1 << 30) | 81;

class Prompts : public NetFixture {
protected:
    void SetUp() override {
        NetFixture::SetUp();
        // The name ends up in packets such as "player_sound bob ...", so the expected texts depend
        // on it.
        v::name = "bob";
        v::players.clear();
    }
    void TearDown() override {
        // The hook captures a test's local variables by reference. It goes before the base
        // teardown, so no later idle call can reach locals that no longer exist.
        fake.events->on_idle = nullptr;
        NetFixture::TearDown();
    }
    // Packets given here are queued before the client connects, so they are already on their way
    // when the test runs its first command.
    void start(const V& packets = {}) {
        server.accept();
        for (const auto& p : packets) server.send(p);
        server.start();
        connect_client();
    }
    // The answers the server received, without the tick's own speed checks.
    V answers(size_t at_least) {
        // The count is only a lower bound. All packets received so far are returned, so a surplus
        // answer makes the caller's comparison fail instead of being cut off.
        EXPECT_TRUE(poll_until([&] { return filtered().size() >= at_least; }));
        return filtered();
    }
    // Speed checks go out by the clock while a prompt waits, so their number depends on how long
    // the wait took. Only a match at position 0 counts as one.
    V filtered() {
        V out;
        for (auto& p : server.received())
            if (p.rfind("speedhackcheck", 0) != 0) out.push_back(p);
        return out;
    }
    void press_return() { fake.events->press(40, 13); }
    void press_escape() { fake.events->press(41, 27); }
};

TEST_F(Prompts, NestedPromptsAreAnsweredInnerFirst) {
    // This packet waits in the connection. The outer prompt runs the tick while it waits for keys,
    // and that tick opens the inner prompt on top of it.
    start({"input inner_question in:"});
    bool inner_done = false, outer_done = false;
    int64_t idle = 0;
    fake.events->on_idle = [&] {
        // Without this limit a prompt that never opens would leave run_commands waiting for ever;
        // the exception turns that into a failed test.
        if (++idle > 5'000'000) throw std::runtime_error("the inner prompt never opened");
        // The question is spoken with its underscores as spaces. Keys typed before this moment
        // would go to the outer prompt.
        if (!inner_done && fake.speech->said("inner question")) {
            fake.events->type_text("b");
            press_return();
            inner_done = true;
        } else if (inner_done && !outer_done && net::widget_nesting::depth() == 1) {
            // The inner prompt has returned: the outer one reads the keys now.
            fake.events->type_text("a");
            press_return();
            outer_done = true;
        }
    };
    net::run_commands({"input outer_question out:"});
    EXPECT_TRUE(outer_done);
    // The words after the question are the default text and typing adds to it: "in:" and "b" give
    // "in:b". The question goes back with its underscores.
    EXPECT_EQ(answers(2), (V{"input_answer inner_question in:b", "input_answer outer_question out:a"}));
    EXPECT_EQ(v::closing, 1);
    EXPECT_EQ(net::widget_nesting::depth(), 0);
}

TEST_F(Prompts, InputOffersTheRestAsItsDefaultText) {
    start();
    // Return is queued before the prompt exists, so the prompt takes it as its first key and
    // accepts the default text unchanged.
    press_return();
    net::run_commands({"input your_name Sir Bob"});
    press_return();
    net::run_commands({"input your_name"});
    // With no words after the question, the default text is the whole command line, hence "input
    // your_name" as the second answer.
    EXPECT_EQ(answers(2), (V{"input_answer your_name Sir Bob", "input_answer your_name input your_name"}));
    EXPECT_TRUE(fake.speech->said("your name"));
}

// A cancelled prompt steps back through the history the menus left: the menu one level up is
// answered again; with nothing left, the request that opened the first menu.
TEST_F(Prompts, CancelledInputStepsBackThroughTheHistory) {
    // The lists hold the newest menu first, and names[i] belongs to options[i]. The fields ending
    // in "after" are what the cancelled prompt must leave behind.
    struct Case {
        V names, options;
        std::string first_sm;
        V sent;
        V names_after;
        std::string first_sm_after;
        int closing;
    };
    // In the last case "guns" is dropped and "shop" is answered again with its option "weapons",
    // while first_sm is kept for a further step back. In the cases with one entry or none,
    // first_sm itself is sent and emptied. closing becomes 1 only where the history had an entry.
    const Case cases[] = {
        {{}, {}, "server_menu", {"server_menu"}, {}, "", 0},
        {{}, {}, "", {}, {}, "", 0},
        {{"shop"}, {"buy"}, "server_menu", {"server_menu"}, {}, "", 1},
        {{"guns", "shop"}, {"MP7", "weapons"}, "server_menu", {"server_menu_answer shop weapons"}, {"shop"}, "server_menu", 1},
    };
    start();
    // The server's list grows over all cases; this is how many packets the earlier ones account
    // for.
    size_t seen = 0;
    for (const auto& c : cases) {
        v::last_sm_name = c.names;
        v::last_sm_options = c.options;
        v::first_sm = c.first_sm;
        v::closing = 0;
        press_escape();
        net::run_commands({"input say_something"});
        // A marker packet shows where this case's answers end.
        net::send("marker");
        // Waits for the earlier packets, this case's own and the marker. An unexpected packet
        // would come before the marker and show in the comparison.
        V got = answers(seen + c.sent.size() + 1);
        V mine(got.begin() + static_cast<long>(seen), got.end());
        seen = got.size();
        V expected = c.sent;
        expected.push_back("marker");
        EXPECT_EQ(mine, expected) << c.names.size() << " entries, first_sm '" << c.first_sm << "'";
        EXPECT_EQ(v::last_sm_name, c.names_after);
        EXPECT_EQ(v::first_sm, c.first_sm_after);
        EXPECT_EQ(v::closing, c.closing);
    }
}

TEST_F(Prompts, CalculationAnswersWithTheQuestionAsItCame) {
    start();
    // The answer is typed ahead, so the first calculation finds "7" and Return waiting. The second
    // finds no keys and runs out of time on the manual clock, which gives the answer -1.
    fake.events->type_text("7");
    press_return();
    net::run_commands({"calculation 3_+_4"});
    EXPECT_TRUE(fake.speech->said("3 plus 4"));
    // Nothing typed: the time runs out.
    net::run_commands({"calculation 9_-_1"});
    EXPECT_TRUE(fake.speech->said("time is over"));
    EXPECT_EQ(answers(2), (V{"calculation_answer 3_+_4 7", "calculation_answer 9_-_1 -1"}));
}

TEST_F(Prompts, AQuestionThatCannotGoBackOpensNothing) {
    start();
    // Both questions would have to be sent back as they came, but one contains the packet
    // separator "|end|" and the other a control character. They are skipped without an error, so
    // start_match after them still runs.
    net::run_commands({"calculation a|end|b", "input a\x01b", "start_match"});
    EXPECT_TRUE(v::start_match);
    EXPECT_EQ(fake.speech->count(), 0u);
    net::send("marker");
    EXPECT_EQ(answers(1), (V{"marker"}));
}

TEST_F(Prompts, LockerSimonSuccessAndFailure) {
    start();
    // The player answers each tone once it has sounded.
    int answer_key = 0;
    // Keeps the hook to one key press for each game, even if the same tone sounds again.
    bool answered = false;
    auto old = widgets::set_sound_hooks({[&](const std::string& name, bool) {
                                             if (name == "sounds\\simon3.ogg" && !answered) {
                                                 answered = true;
                                                 if (answer_key == 3) fake.events->press(82, kUpKey);
                                                 if (answer_key == 1) fake.events->press(81, kDownKey);
                                             }
                                         },
                                         [] {}, [] {}});
    fake.random->push_int(3);  // the up arrow's tone
    answer_key = 3;
    net::run_commands({"locker_simon 1"});
    EXPECT_TRUE(fake.speech->said("lets do a simon of 1 sounds."));
    EXPECT_EQ(answers(1), (V{"locker_simon_good"}));

    // The same tone is drawn, but the down arrow is pressed, so the game fails. Its answer is a
    // single packet with two commands joined by "|n|".
    fake.random->push_int(3);
    answer_key = 1;
    answered = false;
    net::run_commands({"locker_simon 01"});
    EXPECT_TRUE(fake.speech->said("lets do a simon of 01 sounds.")) << "the word as it arrived";
    EXPECT_EQ(fake.speech->last_text(), "fail");
    EXPECT_EQ(answers(2), (V{"locker_simon_good", "player_sound bob sounds\\simonfail.ogg 0|n|locker_simon_fail"}));
    // The hooks are global and refer to this test's locals, so the old ones must be back before
    // the test returns.
    widgets::set_sound_hooks(old);
}

TEST_F(Prompts, LockerSimonCountsOutsideTheRangeFail) {
    start();
    // Zero, one above the limit and a word that is no number. Each throws, which also stops the
    // commands after it in the same list: start_match stays false.
    for (const char* bad : {"locker_simon 0", "locker_simon 1001", "locker_simon many"}) {
        fake.speech->clear();
        v::start_match = false;
        EXPECT_THROW(net::run_commands({bad, "start_match"}), net::CommandError) << bad;
        EXPECT_EQ(fake.speech->count(), 0u) << bad << ": no game is announced that does not follow";
        EXPECT_FALSE(v::start_match) << bad;
    }
    net::send("marker");
    EXPECT_EQ(answers(1), (V{"marker"}));
}

TEST_F(Prompts, WidgetsBeyondTheNestingLimitOpenNothing) {
    start();
    std::vector<std::unique_ptr<net::widget_nesting>> open;
    // Each object takes up one nesting level for as long as it lives, so this fills the limit
    // without opening a real prompt.
    for (int i = 0; i < net::max_widget_depth; ++i) open.push_back(std::make_unique<net::widget_nesting>());
    const int64_t before = fake.clock->now_ms();
    net::run_commands({"input q", "calculation 1_+_1", "locker_simon 2", "play_sound_dlg sounds\\x.ogg 5000",
                       "start_match"});
    EXPECT_TRUE(v::start_match);
    EXPECT_EQ(fake.speech->count(), 0u);
    EXPECT_EQ(fake.clock->now_ms(), before) << "no wait either";
    // Frees the levels again; the depth is shared, and later tests need it back at zero.
    open.clear();
    net::send("marker");
    EXPECT_EQ(answers(1), (V{"marker"}));
    EXPECT_NE(trace().find("nested deeper"), std::string::npos);
}

TEST_F(Prompts, SoundWaitIsBounded) {
    // Not connected: the wait only sleeps, on the manual clock.
    int64_t before = fake.clock->now_ms();
    // The upper bounds leave room for the last sleep to overshoot. The second call asks for a day
    // and gets 60000 ms, a negative time returns at once, and a word that is no number throws.
    net::run_commands({"play_sound_dlg sounds\\x.ogg 250"});
    EXPECT_GE(fake.clock->now_ms() - before, 250);
    EXPECT_LT(fake.clock->now_ms() - before, 300);

    before = fake.clock->now_ms();
    net::run_commands({"play_sound_dlg sounds\\x.ogg 86400000"});
    EXPECT_GE(fake.clock->now_ms() - before, 60000);
    EXPECT_LT(fake.clock->now_ms() - before, 60100) << "a server may hold the client at most a minute";

    before = fake.clock->now_ms();
    net::run_commands({"play_sound_dlg sounds\\x.ogg -5"});
    EXPECT_EQ(fake.clock->now_ms(), before);
    EXPECT_THROW(net::run_commands({"play_sound_dlg sounds\\x.ogg soon"}), net::CommandError);
}

TEST_F(Prompts, BlockFireSendsStopShooting) {
    start();
    // Starts as true, so the false below can only come from the command.
    v::can_fire = true;
    net::run_commands({"block_fire"});
    EXPECT_FALSE(v::can_fire);
    EXPECT_EQ(answers(1), (V{"stop_shooting"}));
}

}  // namespace
