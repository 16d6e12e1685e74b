// Match finding and chest opening on the manual clock.
#include "net/literal.h"
#include "screen_fixture.h"
#include "screens/match_finding.h"

namespace {

using namespace screen_flow_test;

// Adds nothing to ScreenTest. The tests schedule state changes and keys at times on the manual
// clock, then call match_findingloop, which returns when the search has ended; the journal's order
// shows the sounds, speech and packets of that search.
class MatchFinding : public ScreenTest {};

TEST_F(MatchFinding, TheServerStartingTheMatchEndsTheSearchSilently) {
    at(59000, [] { v::start_game = true; });
    screens::match_findingloop();
    // The ten milliseconds of slack allow for the pass that notices the flag. No
    // "send:stop_finding_match" is expected, unlike on giving up or cancelling, since the server
    // ended the search itself.
    EXPECT_GE(now(), 59000);
    EXPECT_LT(now(), 59010);
    EXPECT_EQ(journal, (std::vector<std::string>{"loop:sounds\\matchsearch.ogg",
                                                 "say:finding a match. Press enter to cancel",
                                                 "loop_end:sounds\\matchsearch.ogg"}));
    EXPECT_TRUE(v::start_game) << "left for the lobby to clear";
}

TEST_F(MatchFinding, AStartAlreadySetReturnsOnTheFirstPass) {
    v::start_game = true;
    screens::match_findingloop();
    EXPECT_EQ(ticks, 1);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(any_containing("say:finding a match"));
}

TEST_F(MatchFinding, GivesUpAfterMoreThanAMinute) {
    screens::match_findingloop();
    // The limit is passed, not merely reached: at 60000 the search still runs, and 60001 is the
    // first time that counts as more than a minute.
    EXPECT_EQ(now(), 60001);
    EXPECT_EQ(journal, (std::vector<std::string>{
                           "loop:sounds\\matchsearch.ogg", "say:finding a match. Press enter to cancel",
                           "say:didn't find any match", "play:sounds\\matchnotfound.ogg",
                           "send:stop_finding_match", "loop_end:sounds\\matchsearch.ogg"}));
}

TEST_F(MatchFinding, OnlyTheMainReturnKeyCancels) {
    press_at(100, KP_ENTER);
    press_at(200, ESCAPE);
    press_at(300, letter('a'));
    press_at(400, RETURN);
    screens::match_findingloop();
    EXPECT_GE(now(), 400);
    EXPECT_LT(now(), 410);
    EXPECT_EQ(since(2), (std::vector<std::string>{"say:match_finding_stopped", "send:stop_finding_match",
                                                  "loop_end:sounds\\matchsearch.ogg"}));
}

TEST_F(MatchFinding, ADisconnectedSearchIsPacedAndStillEnds) {
    net::connected = false;
    tick_result = [] { return std::optional<int>(1); };
    // Each sleep moves the manual clock, so the minute runs out through the loop's own waits. More
    // than 20000 sleeps in about 60000 ms puts the average wait under 3 ms.
    fake.clock->advance_on_sleep = true;
    screens::match_findingloop();
    EXPECT_GT(fake.clock->sleeps, 20000) << "each pass waits instead of spinning";
    EXPECT_TRUE(any_containing("send:stop_finding_match"));
}

// Sounds are journalled with the clock time, as "play:<name>@<ms>", so that tests can measure the
// pacing. Reward lists are closed by the on_idle hook, without which open_chest would go on
// waiting for a key.
class Chest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        widgets::set_sound_hooks({
            [this](const std::string& name, bool) {
                journal.push_back("play:" + name + "@" + std::to_string(now()));
            },
            [this] { journal.push_back("stop_all"); },
            [] {},
        });
        // The player leaves each reward's list as soon as it has been announced.
        fake.events->on_idle = [this] {
            // This hook has to run the scheduled steps itself, or at() and press_at() would have
            // no effect here.
            run_due_steps();
            // More announcements than answers means that a list is open and unanswered. Recording
            // the time first gives one Escape per list and lets on_announce see how many have
            // opened.
            if (announced() > answered.size()) {
                answered.push_back(now());
                if (on_announce) on_announce();
                press(ESCAPE);
            }
        };
    }
    void chest(const std::string& kind, const std::string& literal) {
        v::chest = kind;
        v::chest_data = net::read_literal(literal).as<value::Dict>();
    }
    // The times of the plays of one sound.
    std::vector<int64_t> times_of(const std::string& sound) const {
        std::vector<int64_t> out;
        for (const auto& e : journal)
            if (e.rfind("play:" + sound + "@", 0) == 0) out.push_back(std::stoll(e.substr(e.rfind('@') + 1)));
        return out;
    }
    std::vector<std::string> spoken() const {
        std::vector<std::string> out;
        for (const auto& e : journal)
            if (e.rfind("say", 0) == 0) out.push_back(e);
        return out;
    }
    // Rewards announced so far ("say:<key>!").
    size_t announced() const {
        // Relies on the reward's name being the text that ends in "!"; amounts such as "say:3
        // tokens." end in a full stop and are not counted.
        return static_cast<size_t>(std::count_if(journal.begin(), journal.end(), [](const std::string& e) {
            return e.rfind("say:", 0) == 0 && e.back() == '!';
        }));
    }
    std::vector<int64_t> answered;  // when each list was open and waiting for the player
    std::function<void()> on_announce;
};

TEST_F(Chest, LayerByKindThenTheWaitAndTheWoosh) {
    for (auto [kind, layer] : {std::pair{"platinum", "chest_layer_platinum.ogg"},
                               std::pair{"diamond", "chest_layer_diamond.ogg"},
                               std::pair{"gold", "chest_layer_normal.ogg"}}) {
        journal.clear();
        const int64_t start = now();
        chest(kind, "{}");
        screens::open_chest();
        const std::string t0 = std::to_string(start);
        ASSERT_EQ(journal.size(), 3u) << kind;
        EXPECT_EQ(journal[0], "play:sounds\\\\" + std::string(layer) + "@" + t0);
        EXPECT_EQ(journal[1], "play:sounds\\\\chestopen.ogg@" + t0);
        EXPECT_EQ(times_of("sounds\\\\chestopenwoosh.ogg"), std::vector<int64_t>{start + 3502}) << kind;
        EXPECT_EQ(v::chest, "");
    }
}

TEST_F(Chest, RewardCountsAndTheirPacing) {
    struct Case {
        std::string value;
        std::vector<int64_t> gaps;  // between the ticks
    };
    // An amount gives one tick for each 5, rounded up, with at least 1 and at most 20. For 17: 17
    // / 5 = 3.4, so 4 ticks, 1000 / 3.4 = 294.1 ms apart, seen as 295 on the whole-millisecond
    // clock. For 250 the 50 is cut to 20, so 1000 / 20 = 50 ms, seen as 51, because a wait ends
    // once more than its time has passed.
    const std::vector<Case> cases = {
        {"0", {}},
        {"-3", {}},
        {"5", {}},
        {"7", {715}},                    // 1.4 -> 2 ticks, 714.3 ms apart
        {"17", {295, 295, 295}},         // 3.4 -> 4 ticks, 294.1 ms apart
        {"250", std::vector<int64_t>(19, 51)},  // 20 ticks, 50 ms apart
        {"100", std::vector<int64_t>(19, 51)},
        {"12.5", {401, 401}},            // 2.5 -> 3 ticks, 400 ms apart
    };
    for (const auto& c : cases) {
        journal.clear();
        answered.clear();
        chest("gold", "{'aim': " + c.value + "}");
        screens::open_chest();
        auto ticks_at = times_of("sounds\\\\skillpointget.ogg");
        // There is one more tick than there are gaps, so the empty lists for 0, -3 and 5 still ask
        // for one tick.
        ASSERT_EQ(ticks_at.size(), c.gaps.size() + 1) << c.value;
        const auto woosh = times_of("sounds\\\\chestopenwoosh.ogg");
        EXPECT_EQ(ticks_at[0], woosh.at(0)) << "the first tick sounds at once: " << c.value;
        for (size_t i = 1; i < ticks_at.size(); ++i) EXPECT_EQ(ticks_at[i] - ticks_at[i - 1], c.gaps[i - 1]) << c.value;
        ASSERT_EQ(answered.size(), 1u);
        EXPECT_EQ(answered[0], ticks_at.back() + 1) << "the list follows the last tick at once (its first frame)";
        EXPECT_EQ(spoken(), (std::vector<std::string>{"say:aim!"})) << "the list opens on its first item silently";
    }
}

TEST_F(Chest, ListsNameEachRewardAndItsAmount) {
    chest("gold", "{'aim': 25, 'team_token': 3, 'speed': 2.5}");
    std::vector<std::vector<std::string>> lists;
    auto& m = screens::m;
    // The lists share screens::m, so the items are copied while each is open. Down comes before
    // Escape to have the amount read out.
    fake.events->on_idle = [&] {
        if (announced() > lists.size()) {
            lists.push_back(m.items);
            press(DOWN);
            press(ESCAPE);
        }
    };
    screens::open_chest();
    EXPECT_EQ(lists, (std::vector<std::vector<std::string>>{
                         {"aim", "25 skill points."}, {"team_token", "3 tokens."}, {"speed", "2.5 skill points."}}));
    EXPECT_EQ(count("say:3 tokens."), 1u) << "Down reads the second line";
    EXPECT_EQ(times_of("sounds\\\\tokenget.ogg").size(), 1u);
    // 25 / 5 = 5 ticks for aim; 2.5 / 5 = 0.5 rounds up to 1 for speed.
    EXPECT_EQ(times_of("sounds\\\\skillpointget.ogg").size(), 5u + 1u);
    EXPECT_EQ(times_of("sounds\\chestclick.ogg").size(), 3u) << "Escape closes each list with its click";
    EXPECT_EQ(count("send:stop_shooting"), 3u) << "each list runs online";
}

TEST_F(Chest, AFirstTokenRewardOpensAfterASecond) {
    chest("gold", "{'team_token': 1, 'aim': 'lots'}");
    screens::open_chest();
    const auto token = times_of("sounds\\\\tokenget.ogg");
    ASSERT_EQ(token.size(), 1u);
    ASSERT_EQ(answered.size(), 2u);
    // With no reward before it, the token waits a full second, over at 1001 ms; the other 1 is the
    // list's first frame.
    EXPECT_EQ(answered[0] - token[0], 1001 + 1);
    EXPECT_EQ(times_of("sounds\\\\skillpointget.ogg").size(), 1u) << "a value that is not a number counts once";
    EXPECT_TRUE(any_containing("say:aim!"));
}

TEST_F(Chest, ATokenAfterARewardWaitsThatRewardsPace) {
    chest("gold", "{'aim': 17, 'team_token': 1}");
    screens::open_chest();
    const auto token = times_of("sounds\\\\tokenget.ogg");
    ASSERT_EQ(answered.size(), 2u);
    // The 17 before it sets a pace of 294.1 ms, which the token takes over: 295 on the clock, plus
    // 1 for the list's first frame.
    EXPECT_EQ(answered[1] - token.at(0), 295 + 1);
}

TEST_F(Chest, KeysPressedDuringTheOpeningAreDropped) {
    chest("gold", "{'aim': 5}");
    press_at(100, DOWN);
    press_at(3600, DOWN);
    screens::open_chest();
    // Down in the open list would read this second line, so zero readings show that the key was
    // dropped.
    EXPECT_EQ(count("say:5 skill points."), 0u);
}

TEST_F(Chest, AChestOpenedDuringTheScreenGetsItsOwnTurn) {
    chest("gold", "{'aim': 5, 'speed': 5}");
    on_announce = [this] {  // what the server's "open_chest" does while the first list is open
        if (answered.size() != 1) return;
        v::chest = "diamond";
        v::chest_data = net::read_literal("{'luck': 50}").as<value::Dict>();
    };
    screens::open_chest();
    EXPECT_TRUE(any_containing("say:aim!"));
    EXPECT_TRUE(any_containing("say:speed!"));
    EXPECT_FALSE(any_containing("say:luck!"));
    EXPECT_EQ(v::chest, "diamond") << "left for the lobby's next pass";
    journal.clear();
    // The on_idle hook compares announcements with answers, so both must be emptied together. With
    // the two old answers left, the one new announcement would not exceed them and the list would
    // stay open.
    answered.clear();
    on_announce = nullptr;
    screens::open_chest();
    EXPECT_TRUE(any_containing("chest_layer_diamond.ogg"));
    EXPECT_TRUE(any_containing("say:luck!"));
    EXPECT_EQ(v::chest, "");
}

}  // namespace
