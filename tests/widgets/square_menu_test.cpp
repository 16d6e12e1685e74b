/*
 * Drives square_menu::square_menu and its online variant with scheduled keys on a fake clock, then
 * checks the answer of loop(), the journal and the time it ended. A loop sends stop_shooting,
 * speaks its message, gives the open sound and handles keys until a cell is chosen, Escape is
 * pressed, the time-out passes or the connection is gone. The time-out clock belongs to the object
 * and runs on between loops until reset().
 */
#include "widgets/square_menu.h"

#include "widget_fixture.h"

namespace {

using namespace widget_test;
using Strings = std::vector<std::string>;

class GridTest : public WidgetTest {
protected:
    square_menu::square_menu g;
    void SetUp() override {
        WidgetTest::SetUp();
        // Three columns by four rows: x runs 0..2 and y runs 0..3, and cells without an item stay
        // empty.
        g.set_cords(3, 4);
        g.add_item(0, 0, "one");
        g.add_item(1, 0, "two");
        g.add_item(2, 0, "three");
        // The fourth text wins: this cell speaks and returns "readcode", not "read code".
        g.add_item(0, 3, "read code", "readcode");
        g.click_sound = "sounds\\click.ogg";
        g.edge_sound = "sounds\\edge.ogg";
        // %name stands for the chosen cell's text, so "readcode" plays sounds\readcode.ogg.
        g.enter_sound = "sounds\\%name.ogg";
        g.open_sound = "sounds\\open.ogg";
        g.close_sound = "sounds\\close.ogg";
    }
};

TEST_F(GridTest, MovesSpeakTheCellThenClickAndStopAtTheEdges) {
    struct Row {
        Key key;
        Strings heard;
    };
    // The path starts at (0, 0), goes right to (2, 0), down to the empty (2, 1), left to (0, 1)
    // and down to (0, 3), where the last Return chooses.
    const std::vector<Row> rows = {
        {LEFT, {"play:sounds\\edge.ogg"}},
        {UP, {"play:sounds\\edge.ogg"}},
        {RIGHT, {"say:two", "play:sounds\\click.ogg"}},
        {RIGHT, {"say:three", "play:sounds\\click.ogg"}},
        {RIGHT, {"play:sounds\\edge.ogg"}},
        {DOWN, {"play:sounds\\click.ogg"}},  // an empty cell: the click, nothing spoken
        {RETURN, {}},                        // an empty cell chooses nothing
        {LEFT, {"play:sounds\\click.ogg"}},
        {LEFT, {"play:sounds\\click.ogg"}},
        {DOWN, {"play:sounds\\click.ogg"}},
        {DOWN, {"say:readcode", "play:sounds\\click.ogg"}},
        {DOWN, {"play:sounds\\edge.ogg"}},
        {HOME, {}},  // the list menu's keys do nothing here
        {letter('o'), {}},
    };
    std::vector<size_t> marks;
    int64_t t = 5;
    for (const auto& r : rows) {
        at(t, [this, &marks, k = r.key] {
            marks.push_back(journal.size());
            press(k);
        });
        t += 5;
    }
    press_at(t, RETURN);
    auto result = g.loop("keypad");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "readcode");
    EXPECT_EQ(journal[0], "send:stop_shooting");  // also offline
    EXPECT_EQ(journal[1], "say:keypad");
    EXPECT_EQ(journal[2], "play:sounds\\open.ogg");
    for (size_t i = 0; i < rows.size(); ++i) {
        // A row's entries end where the next row's begin: row 2 spans entries 5 and 6. The last
        // row stops one short of the end, since the final entry is the closing Return's enter
        // sound.
        size_t end = i + 1 < marks.size() ? marks[i + 1] : journal.size() - 1;
        EXPECT_EQ(Strings(journal.begin() + marks[i], journal.begin() + end), rows[i].heard) << "row " << i;
    }
    EXPECT_EQ(journal.back(), "play:sounds\\readcode.ogg");
    EXPECT_EQ(g.get_item(), "readcode");
    EXPECT_EQ(ticks, 0);  // offline unless told
}

TEST_F(GridTest, CountdownAt25sAndAnswerAt30s) {
    g.stopping = true;
    g.stoptime = 30000;
    int64_t countdown_at = -1;
    g.click_sound = "";
    auto r = [&] {
        widgets::SoundHooks hooks;
        hooks.play = [&](const std::string& name, bool) {
            journal.push_back("play:" + name);
            if (name == "sounds\\countdown.ogg") countdown_at = now();
        };
        return widgets::set_sound_hooks(hooks);
    }();
    auto result = g.loop("choose");
    // Restored before the assertion, which leaves the test on failure: the hook refers to this
    // test's local countdown_at.
    widgets::set_sound_hooks(r);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "one");  // cell (0, 0)
    // The countdown is due 5000 ms before the limit, and both times must be exceeded, not just
    // reached: 25001 and 30001.
    EXPECT_EQ(countdown_at, 25001);
    EXPECT_EQ(now(), 30001);
    EXPECT_EQ(count("play:sounds\\countdown.ogg"), 1u);
    EXPECT_EQ(journal.back(), "play:sounds\\countdown.ogg");  // the answer itself is silent
}

TEST_F(GridTest, TheTimeOutBelongsToTheObjectNotToOneLoop) {
    g.stopping = true;
    g.stoptime = 30000;
    press_at(20000, ESCAPE);
    EXPECT_EQ(g.loop("choose"), std::optional<std::string>(""));
    EXPECT_EQ(count("play:sounds\\countdown.ogg"), 0u);
    int64_t second = now();
    auto result = g.loop("choose");
    EXPECT_EQ(result, std::optional<std::string>("one"));
    // The first loop used up 20000 ms, so the second ends at 30001, after 10001 ms, and the
    // countdown at 25001 falls into it.
    EXPECT_EQ(now() - second, 10001);
    EXPECT_EQ(count("play:sounds\\countdown.ogg"), 1u);
    EXPECT_EQ(count("say:choose"), 2u);  // pos stays -1: every loop speaks its message

    g.x_pos = 2;
    g.y_pos = 3;
    g.music = "gridmusic";
    g.mus = std::make_shared<FakeTrack>();
    auto kept = g.mus;
    g.reset();
    EXPECT_FALSE(g.stopping);
    EXPECT_EQ(g.stoptime, 0);
    EXPECT_FALSE(g.cowndown);
    EXPECT_EQ(g.stoptimer.elapsed(), 0);  // counts afresh from the reset
    // reset() leaves a 5 by 5 grid of empty cells, not the 3 by 4 one of SetUp.
    EXPECT_EQ(g.items, std::vector<std::vector<std::string>>(5, std::vector<std::string>(5)));
    EXPECT_EQ(&g.subitems, &g.items);
    EXPECT_EQ(g.x_pos, 0);
    EXPECT_EQ(g.y_pos, 0);
    EXPECT_EQ(g.pos, -1);
    EXPECT_EQ(g.music, "");
    EXPECT_EQ(g.mus, kept);
    for (auto* sound : {&g.close_sound, &g.edge_sound, &g.click_sound, &g.open_sound, &g.enter_sound})
        EXPECT_EQ(*sound, "");
}

TEST_F(GridTest, AShortTimeOutCountsDownOnTheFirstPass) {
    g.stopping = true;
    // 3000 is less than the 5000 ms lead, so the countdown is already due when the loop starts.
    g.stoptime = 3000;
    g.open_sound = "";
    g.loop("");
    ASSERT_GE(journal.size(), 3u);
    EXPECT_EQ(journal[1], "play:");  // the empty open sound is handed on
    EXPECT_EQ(journal[2], "play:sounds\\countdown.ogg");
    EXPECT_EQ(now(), 3001);
}

TEST_F(GridTest, AnOnlineGridSendsItsSoundsAndPlaysOnlyTheCountdown) {
    square_menu::online_square_menu o;
    o.set_cords(2, 1);
    o.add_item(0, 0, "a");
    o.add_item(1, 0, "b|n|kick");
    o.enter_sound = "sounds\\%name.ogg";
    o.stopping = true;
    o.stoptime = 4000;
    press_at(10, RIGHT);
    press_at(20, RETURN);
    auto result = o.loop("", true);
    EXPECT_EQ(result, std::optional<std::string>("b|n|kick"));
    EXPECT_EQ(count("send:player_sound tester  0"), 0u);  // the empty open and click sounds send nothing
    EXPECT_EQ(count("play:sounds\\countdown.ogg"), 1u);
    EXPECT_EQ(std::count_if(journal.begin(), journal.end(), [](auto& e) { return e.rfind("play:", 0) == 0; }), 1);
    // The server's cell text would split the packet: its sound is not sent.
    EXPECT_FALSE(any_containing("kick.ogg"));
}

TEST_F(GridTest, OnlineWithoutConnectionReturnsNoneUnlessTheTimeOutPassedFirst) {
    square_menu::online_square_menu o;
    tick_result = [] { return std::optional<int>(1); };
    EXPECT_FALSE(o.loop("m", true));
    EXPECT_EQ(journal, (Strings{"send:stop_shooting", "say:m"}));  // no open sound: nothing sent for it
    o.stopping = true;
    o.stoptime = 0;
    // One elapsed millisecond exceeds a limit of 0. The time-out is tested before the tick, so the
    // loop answers with the current cell, empty here, rather than none.
    fake.clock->advance_ms(1);
    EXPECT_EQ(o.loop("m", true), std::optional<std::string>(""));
}

TEST_F(GridTest, MusicStartsOnEveryLoopAndPageKeysStepIt) {
    g.music = "gridmusic";
    hold_at(5, PAGEUP);
    release_at(500, PAGEUP);
    press_at(510, ESCAPE);
    g.loop("");
    ASSERT_EQ(music_started.size(), 1u);
    EXPECT_EQ(track->vol, 0);
    // The volume is kept in the setting too, not only in the track, so the next run's new track
    // can start with it.
    EXPECT_EQ(v::musicvolume, 0);

    // Unlike the list menu, the grid starts its music again on every run, at the volume chosen.
    auto first = track;
    press_at(now() + 5, ESCAPE);
    g.loop("");
    ASSERT_EQ(music_started.size(), 2u);
    EXPECT_EQ(music_started[1], (std::pair<std::string, int>("gridmusic", 0)));
    EXPECT_NE(g.mus, first);
    EXPECT_EQ(g.mus, track);

    // Without music the run keeps no track.
    g.music = "";
    press_at(now() + 5, ESCAPE);
    g.loop("");
    EXPECT_EQ(g.mus, nullptr);
    EXPECT_EQ(music_started.size(), 2u);
}

TEST_F(GridTest, ACellOutsideTheGridIsRefused) {
    // 3 and 4 are the first column and row past the grid; a negative index is refused as well, and
    // the cells already filled stay as they were.
    EXPECT_THROW(g.add_item(3, 0, "x"), std::out_of_range);
    EXPECT_THROW(g.add_item(0, 4, "x"), std::out_of_range);
    EXPECT_THROW(g.add_item(-1, 0, "x"), std::out_of_range);
    EXPECT_EQ(g.items[0][0], "one");
    EXPECT_EQ(&g.subitems, &g.items);
}

}  // namespace
