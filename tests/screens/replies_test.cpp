// Replies to the focused buffer message, and the turn feedback.
#include "screen_fixture.h"
#include "screens/replies.h"

namespace {

using namespace screen_flow_test;

// Adds nothing to ScreenTest; it only gives these tests a suite name of their own.
class Replies : public ScreenTest {};

// The expected result of one item. Either command and target are filled and refusal is empty, or
// the item is refused and only refusal holds text.
struct ReplyCase {
    std::string buffer, item, command, target, refusal;
};

// Each buffer has its own way to find the sender. In chats it is the second word with its colon
// kept, so "[lobby] scout7: hello there" gives "scout7:". In the team and staff chats it is the
// word before "says in the ...", and in pm the name between the opening words and the colon, with
// spaces around it dropped.
TEST_F(Replies, TargetsAndRefusalsByBuffer) {
    const std::string cant = "can't reply to this message";
    const std::string no_pm = "can't determine who sent this private message";
    const std::vector<ReplyCase> cases = {
        {"chats", "[lobby] scout7: hello there", "chat_reply", "scout7:", ""},
        {"chats", "hello", "", "", cant},
        {"chats", "ann answered to bob: ok. Quoted message: x", "", "", cant},
        {"chats", "a  b", "", "", cant},  // an empty second word names nobody
        {"team_chats", "red squad scout7 says in the team chat: go left", "team_chat_reply", "scout7", ""},
        {"team_chats", "scout7 says: go left", "", "", cant},
        {"team_chats", "ann answered to bob says in the team chat: x", "", "", cant},
        {"staff_chats", "mod1 says in the staff chat: hi", "staff_chat_reply", "mod1", ""},
        {"staff_chats", "ann answered to bob. mod1 says in the staff chat: hi", "staff_chat_reply", "mod1", ""},
        {"staff_chats", "mod1 replies to x says in the staff chat: hi", "", "", cant},
        {"pm", "private message from scout7: hi", "pm_quote_reply", "scout7", ""},
        {"pm", "private message to  scout7 : hi", "pm_quote_reply", "scout7", ""},
        {"pm", "reply from scout7: a: b", "pm_quote_reply", "scout7", ""},
        {"pm", "reply to scout7: ok", "pm_quote_reply", "scout7", ""},
        {"pm", "reply from scout7 hi", "", "", no_pm},
        {"pm", "private message from : hi", "", "", no_pm},
        {"pm", "hello: there", "", "", no_pm},
        // Words from another player's text that could split or end the command.
        {"pm", "private message from bob smith: hi", "", "", no_pm},
        {"pm", "private message from bob\tsmith: hi", "", "", no_pm},
        {"chats", "x bob\x01: hi", "", "", cant},
        {"team_chats", "x |n|ban says in the team chat: hi", "", "", cant},
        {"chats", "x bob: hi |end|", "", "", cant},
        {"chats", "x bob: " + std::string(10001, 'a'), "", "", cant},
    };
    for (const auto& c : cases) {
        auto r = screens::find_reply_target(c.buffer, c.item);
        // All three fields are compared for each case, so a refusal that still filled in a command
        // or target would fail too.
        EXPECT_EQ(r.command, c.command) << c.buffer << " / " << c.item;
        EXPECT_EQ(r.target, c.target) << c.buffer << " / " << c.item;
        EXPECT_EQ(r.refusal, c.refusal) << c.buffer << " / " << c.item;
    }
    // The counterpart of the refused 10001 letters above: with the 7 characters of "x bob: " this
    // item is 9997 long and still gets its target, so the limit on length lies above that.
    EXPECT_EQ(screens::find_reply_target("chats", "x bob: " + std::string(9990, 'a')).target, "bob:");
}

TEST_F(Replies, SendsTheQuotedItemWholeWithTheTypedAnswer) {
    // Position 1 picks the second item. The first one names another speaker, so a reply that
    // ignored the position would go to "first" and fail.
    focus("team_chats", {"first says in the team chat: a", "red squad scout7 says in the team chat: go left"}, 1);
    // The keys are queued before the call because the call returns only when the prompt is over;
    // queued after it, they would come too late.
    at(5, [this] {
        fake.events->type_text("on my way");
        press(RETURN);
    });
    screens::reply_to_focused_buffer_message();
    EXPECT_TRUE(any_containing("type your response to scout7"));
    // The quote keeps "red squad", although the search for the target skipped those words: the
    // item is sent as it stands in the buffer.
    EXPECT_EQ(sent(), (std::vector<std::string>{"team_chat_reply tester answered to scout7: on my way. Quoted message: "
                                                "red squad scout7 says in the team chat: go left"}));
}

TEST_F(Replies, PrivateMessagesNameTheTargetTwice) {
    focus("pm", {"private message from scout7: hi"}, 0);
    at(5, [this] {
        fake.events->type_text("yo");
        press(RETURN);
    });
    screens::reply_to_focused_buffer_message();
    // The first scout7 is the command's own argument, the second belongs to the text the player
    // reads. As a space ends that argument, a name with a space in it could not be told from the
    // text.
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          "pm_quote_reply scout7 tester answered to scout7: yo. Quoted message: private message from scout7: hi"}));
}

TEST_F(Replies, TheCursorIsHeldWithinTheItems) {
    // Neither position exists among two items: -1 is held to the first and 5 to the last.
    for (int pos : {-1, 5}) {
        journal.clear();
        focus("chats", {"a first: 1", "b second: 2"}, pos);
        // Counted from now(), since the second pass begins on a clock that the first pass has
        // already used.
        at(now() + 5, [this] { press(ESCAPE); });
        screens::reply_to_focused_buffer_message();
        // The prompt shows the target as found, so the colon that chats targets keep is part of
        // the expected text.
        EXPECT_TRUE(any_containing(pos < 0 ? "type your response to first:" : "type your response to second:"))
            << pos;
        EXPECT_TRUE(sent().empty()) << "a cancelled answer sends nothing";
    }
}

TEST_F(Replies, WrongOrEmptyBufferOrRefusedItemAsksNothing) {
    struct Case {
        std::string buffer;
        std::vector<std::string> items;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"misc", {"x y"}, "navigate to a chat, team chat, staff chat or private message buffer to use this function"},
        {"chats", {}, "there are no messages in this buffer"},
        {"chats", {"lonely"}, "can't reply to this message"},
        {"pm", {"reply from scout7 hi"}, "can't determine who sent this private message"},
    };
    for (const auto& c : cases) {
        journal.clear();
        focus(c.buffer, c.items, 0);
        screens::reply_to_focused_buffer_message();
        // The whole journal is compared, so the refusal must be the only thing that happens: a
        // prompt, a sound or a packet besides it would fail.
        EXPECT_EQ(journal, (std::vector<std::string>{"say:" + c.said})) << c.buffer;
    }
}

TEST_F(Replies, AConnectionLostWhileTypingIsNotADeath) {
    focus("chats", {"a scout7: hi"}, 0);
    // The flag drops inside the tick and not before the call, so the prompt opens on a live
    // connection and loses it while open. No key is scripted; the tick's result has to end the
    // prompt.
    tick_result = [] {
        net::connected = false;
        return std::optional<int>(1);
    };
    screens::reply_to_focused_buffer_message();
    EXPECT_FALSE(v::dieing);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Replies, TurnSoundAtMostOnceIn320Ms) {
    struct Case {
        int64_t gap;
        size_t sounds;
    };
    // The limit itself is still too soon: a second sound 320 ms after the first is dropped, and
    // one after 321 ms is sent.
    for (const Case c : {Case{200, 1}, Case{320, 1}, Case{321, 2}}) {
        journal.clear();
        // Without this wait the first call could itself fall within 320 ms of the pass before, and
        // the count would be short by one.
        fake.clock->advance_ms(1000);  // the last turn sound is long past
        screens::play_turn_sound();
        fake.clock->advance_ms(c.gap);
        screens::play_turn_sound();
        EXPECT_EQ(sent().size(), c.sounds) << c.gap;
    }
}

TEST_F(Replies, TurnSoundNamesOneOfFiveSounds) {
    // The scripted number goes into the file name unchanged: 4 gives turn4.ogg.
    fake.random->push_int(4);
    fake.clock->advance_ms(1000);
    screens::play_turn_sound();
    EXPECT_EQ(sent(), (std::vector<std::string>{"player_sound tester sounds\\turn4.ogg 0"}));
}

TEST_F(Replies, CompassFacingsAreSpokenWithTheTick) {
    struct Case {
        double facing;
        std::vector<std::string> heard;
    };
    // Only exact compass points are spoken, with 0 and 360 both north. Nothing is rounded or
    // wrapped: 45.5 is not northeast, and -45 and 405 stay silent although they point the same way
    // as 315 and 45. The tick's path really holds two backslashes, while the turn sound sent to
    // the server holds one.
    const std::vector<Case> cases = {
        {90, {"say:east", "play:sounds\\\\turn_indicator.ogg"}},
        {90.0, {"say:east", "play:sounds\\\\turn_indicator.ogg"}},
        {360, {"say:north", "play:sounds\\\\turn_indicator.ogg"}},
        {0, {"say:north", "play:sounds\\\\turn_indicator.ogg"}},
        {315, {"say:northwest", "play:sounds\\\\turn_indicator.ogg"}},
        {100, {}},
        {45.5, {}},
        {-45, {}},
        {405, {}},
    };
    for (const auto& c : cases) {
        journal.clear();
        // The clock stands still between the cases, yet each compass point is heard: the words
        // have no waiting time like that of the turn sound.
        screens::notify_direction(c.facing);
        EXPECT_EQ(journal, c.heard) << c.facing;
    }
}

TEST_F(Replies, UpdateTurnSendsThenSpeaks) {
    fake.random->push_int(2);
    fake.clock->advance_ms(1000);
    screens::update_turn(90);
    // One journal records packets, speech and sounds together, so this also fixes their order: the
    // packet first, then the word, then the tick.
    EXPECT_EQ(journal, (std::vector<std::string>{"send:player_sound tester sounds\\turn2.ogg 0", "say:east",
                                                 "play:sounds\\\\turn_indicator.ogg"}));
    journal.clear();
    screens::update_turn(100);
    EXPECT_TRUE(journal.empty()) << "too soon for a turn sound, and no compass word";
}

}  // namespace
