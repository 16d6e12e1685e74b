// The buffer, chat and menu keys that the lobby, the match and the audio player share: which
// key acts under which condition, what it sends, and that its texts go through the screen's
// own voice.
#include "menus/buffer_keys.h"

#include "state/key_constants.h"
#include "state/v.h"
#include "widgets/widget_fixture.h"

namespace {

using namespace widget_test;
namespace k = key_constants;
using Strings = std::vector<std::string>;

class BufferKeys : public WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        v::buffers = {buffer::buffer("all"), buffer::buffer("chats"), buffer::buffer("pm")};
        v::bufferpos = 0;
        v::messages = 3;
        v::new_sm = 0;
        v::first_sm = "before";
    }
    void TearDown() override {
        v::buffers.clear();
        v::bufferpos = 0;
        v::shift = false;
        WidgetTest::TearDown();
    }

    // The voice of a screen under test: what it speaks and what its prompts ask are recorded,
    // and each prompt takes the next of `answers`.
    buffer_keys::voice voice() {
        return {[this](const std::string& t) { said.push_back(t); },
                [this](const std::string& prompt) {
                    asked.push_back(prompt);
                    if (answers.empty()) return std::string();
                    std::string a = answers.front();
                    answers.erase(answers.begin());
                    return a;
                }};
    }
    bool press(int sc, bool shift = false, buffer_keys::offer offer = {}) {
        v::shift = shift;
        return buffer_keys::handle(sc, voice(), offer);
    }
    Strings sent() const {
        Strings out;
        for (const auto& e : journal)
            if (e.rfind("send:", 0) == 0) out.push_back(e.substr(5));
        return out;
    }

    Strings said, asked, answers;
};

const std::string chat_prompt = "type your message here. Press enter when you're done.";
const std::string reply_prompt = "type your reply to your last private message";

TEST_F(BufferKeys, RequestsAndPromptsSendUnderTheirConditions) {
    struct Case {
        const char* name;
        int sc;
        bool shift;
        bool team_chat;
        Strings answers;
        bool acts;
        Strings sent;
        Strings asked;
        const char* first_sm;  // nullptr: the history is left alone
    };
    const std::vector<Case> cases = {
        {"staff chat", k::K_SLASH, true, true, {}, true, {"staff_chat"}, {}, ""},
        {"team chat", k::K_y, false, true, {}, true, {"team_chat"}, {}, ""},
        {"team chat with shift", k::K_y, true, true, {}, true, {"team_chat"}, {}, ""},
        {"no team chat in the audio player", k::K_y, false, false, {}, false, {}, {}, nullptr},
        {"player menu", k::K_F2, false, true, {}, true, {"player_menu"}, {}, "player_menu"},
        {"player menu with shift", k::K_F2, true, false, {}, true, {"player_menu"}, {}, "player_menu"},
        {"server menu", k::K_F4, true, true, {}, true, {"server_menu"}, {}, "server_menu"},
        {"reply", k::K_BACKSLASH, false, true, {"sure thing"}, true, {"reply sure thing"}, {reply_prompt}, nullptr},
        {"reply cancelled", k::K_BACKSLASH, false, false, {""}, true, {}, {reply_prompt}, nullptr},
        {"not one of theirs", k::K_SPACE, false, true, {}, false, {}, {}, nullptr},
    };
    for (const auto& c : cases) {
        journal.clear();
        asked.clear();
        answers = c.answers;
        v::messages = 0;  // none of these needs a chat token
        v::new_sm = 0;
        v::first_sm = "before";
        EXPECT_EQ(press(c.sc, c.shift, {.team_chat = c.team_chat}), c.acts) << c.name;
        EXPECT_EQ(sent(), c.sent) << c.name;
        EXPECT_EQ(asked, c.asked) << c.name;
        EXPECT_EQ(v::messages, 0) << c.name;
        if (c.first_sm) {
            EXPECT_EQ(v::new_sm, 1) << c.name;
            EXPECT_EQ(v::first_sm, c.first_sm) << c.name;
        } else {
            EXPECT_EQ(v::new_sm, 0) << c.name;
            EXPECT_EQ(v::first_sm, "before") << c.name;
        }
    }
    EXPECT_TRUE(said.empty());
}

TEST_F(BufferKeys, AChatSpendsATokenAndNeedsOne) {
    struct Case {
        int tokens;
        std::string typed;
        Strings sent;
        Strings said;
        int tokens_after;
    };
    const std::vector<Case> cases = {
        {1, "hello there", {"chat hello there"}, {}, 0},
        {0, "again", {}, {"you can't send a chat at the moment. Please wait a bit."}, 0},
        {2, "", {}, {}, 2},  // cancelled: nothing sent, nothing spent
    };
    for (const auto& c : cases) {
        journal.clear();
        said.clear();
        asked.clear();
        answers = {c.typed};
        v::messages = c.tokens;
        EXPECT_TRUE(press(k::K_SLASH)) << c.typed;
        EXPECT_EQ(asked, Strings{chat_prompt}) << c.typed;
        EXPECT_EQ(sent(), c.sent) << c.typed;
        EXPECT_EQ(said, c.said) << c.typed;
        EXPECT_EQ(v::messages, c.tokens_after) << c.typed;
    }
}

// The buffer keys speak through the given voice, and a player with no buffers at all hears
// nothing rather than a buffer that isn't there.
TEST_F(BufferKeys, BufferStepsAndMuteSpeakThroughTheGivenVoice) {
    v::buffers.clear();
    EXPECT_TRUE(press(k::K_LEFTBRACKET, true));
    EXPECT_TRUE(press(k::K_RIGHTBRACKET, true));
    EXPECT_TRUE(press(k::K_F5));
    EXPECT_TRUE(said.empty());

    v::buffers = {buffer::buffer("all"), buffer::buffer("chats"), buffer::buffer("pm")};
    v::buffers[1].items = {"a", "b"};
    // A position left beyond the last buffer is taken as the last one.
    v::bufferpos = 7;
    EXPECT_TRUE(press(k::K_LEFTBRACKET));
    EXPECT_TRUE(press(k::K_F5));
    EXPECT_TRUE(press(k::K_LEFTBRACKET));
    EXPECT_FALSE(press(k::K_LEFTBRACKET));  // already first: no row holds, silent
    EXPECT_TRUE(press(k::K_F5));
    EXPECT_TRUE(press(k::K_RIGHTBRACKET, true));
    EXPECT_TRUE(press(k::K_F5));
    EXPECT_FALSE(press(k::K_RIGHTBRACKET));  // already last: silent
    EXPECT_TRUE(press(k::K_RIGHTBRACKET, true));  // the edge is spoken even when already there
    EXPECT_EQ(said, (Strings{"chats: 2 items", "chats muted", "all: 0 items", "this buffer can't be muted",
                             "pm: 0 items", "pm muted", "pm: muted. 0 items"}));
    EXPECT_EQ(v::bufferpos, 2);
    EXPECT_TRUE(v::buffers[1].muted);
    EXPECT_TRUE(v::buffers[2].muted);
    EXPECT_TRUE(sent().empty());
}

TEST_F(BufferKeys, CommaAndPeriodMoveThroughTheFocusedBufferWhichSpeaksItself) {
    v::bufferpos = 1;
    v::buffers[1].items = {"first", "second", "third"};
    v::buffers[1].pos = 1;
    EXPECT_TRUE(press(k::K_COMMA));
    EXPECT_TRUE(press(k::K_COMMA));  // at the first: silent
    EXPECT_TRUE(press(k::K_PERIOD, true));
    EXPECT_TRUE(press(k::K_PERIOD));  // at the last: silent
    EXPECT_TRUE(press(k::K_COMMA, true));
    EXPECT_EQ(journal, (Strings{"say:first", "say:third", "say:first"}));
    EXPECT_TRUE(said.empty());
}

TEST_F(BufferKeys, TheSenderQuestionSpeaksItsRefusalsThroughTheGivenVoice) {
    struct Case {
        int focus;
        Strings items;
        Strings sent;
        Strings said;
    };
    const std::vector<Case> cases = {
        {1, {"[lobby] scout7: hello"}, {"player_info scout7:"}, {}},
        {1, {"ann answered to bob: ok"}, {"player_info ann"}, {}},
        {1, {"hello"}, {}, {"can't find out who sent this message"}},
        {1, {}, {}, {"there are no chats in this buffer"}},
        {0, {"[lobby] scout7: hello"}, {}, {"navigate to the chats buffer to use this function"}},
    };
    for (const auto& c : cases) {
        journal.clear();
        said.clear();
        v::bufferpos = c.focus;
        v::buffers[1].items.assign(c.items.begin(), c.items.end());
        v::buffers[1].pos = 0;
        buffer_keys::sender_information(voice());
        EXPECT_EQ(sent(), c.sent) << c.items.size();
        EXPECT_EQ(said, c.said) << c.items.size();
    }
}

}  // namespace
