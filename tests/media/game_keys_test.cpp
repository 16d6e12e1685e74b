// The game's chat and menu keys against a connected scripted server.
#include "screens/game_keys.h"

#include "net/net_fixture.h"
#include "state/key_constants.h"

namespace {

using namespace net_test;
namespace k = key_constants;

class GameKeys : public NetFixture {
protected:
    void SetUp() override {
        NetFixture::SetUp();
        server.accept();
        server.start();
        connect_client();
        v::shift = false;
    }
    void type(const std::string& text) {
        fake.events->type_text(text);
        fake.events->press(40, 13);  // Return
    }
    bool handle(int sc) {
        return game_keys::handle(sc, [this](const std::string& t) { spoken.push_back(t); });
    }
    std::vector<std::string> spoken;
};

TEST_F(GameKeys, ChatSpendsATokenAndReplyDoesNot) {
    v::messages = 1;
    type("hello there");
    EXPECT_TRUE(handle(k::K_SLASH));
    ASSERT_TRUE(server.wait_received(1));
    EXPECT_EQ(server.received()[0], "chat hello there");
    EXPECT_EQ(v::messages, 0);

    // No token left: refused, the text dropped.
    type("again");
    EXPECT_TRUE(handle(k::K_SLASH));
    EXPECT_EQ(spoken, std::vector<std::string>{"you can't send a chat at the moment. Please wait a bit."});
    EXPECT_EQ(v::messages, 0);

    // A reply needs no token; the menus set the history first.
    type("hi");
    EXPECT_TRUE(handle(k::K_BACKSLASH));
    EXPECT_TRUE(handle(k::K_F2));
    v::shift = true;
    EXPECT_TRUE(handle(k::K_F4));
    ASSERT_TRUE(server.wait_received(4));
    EXPECT_EQ(server.received(), (std::vector<std::string>{"chat hello there", "reply hi", "player_menu", "server_menu"}));
    EXPECT_EQ(v::new_sm, 1);
    EXPECT_EQ(v::first_sm, "server_menu");
    EXPECT_EQ(v::messages, 0);
    // Other keys are not theirs.
    EXPECT_FALSE(handle(k::K_SPACE));
}

// The buffer keys speak through the audio player's own voice, never the screens' translated one,
// and a player with no buffers at all hears nothing rather than a buffer that isn't there.
TEST_F(GameKeys, BufferKeysSpeakThroughTheGivenVoice) {
    v::buffers.clear();
    v::bufferpos = 0;
    v::shift = true;
    EXPECT_TRUE(handle(k::K_LEFTBRACKET));
    EXPECT_TRUE(handle(k::K_RIGHTBRACKET));
    EXPECT_TRUE(handle(k::K_F5));
    EXPECT_TRUE(spoken.empty());

    v::buffers = {buffer::buffer("all"), buffer::buffer("chats"), buffer::buffer("pm")};
    v::buffers[1].items = {"a", "b"};
    // A position left beyond the last buffer is taken as the last one.
    v::bufferpos = 7;
    v::shift = false;
    EXPECT_TRUE(handle(k::K_LEFTBRACKET));
    EXPECT_TRUE(handle(k::K_F5));
    EXPECT_TRUE(handle(k::K_LEFTBRACKET));
    EXPECT_TRUE(handle(k::K_LEFTBRACKET));  // already first: silent
    EXPECT_TRUE(handle(k::K_F5));
    v::shift = true;
    EXPECT_TRUE(handle(k::K_RIGHTBRACKET));
    EXPECT_TRUE(handle(k::K_F5));
    EXPECT_TRUE(handle(k::K_RIGHTBRACKET));  // the edge is spoken even when already there
    EXPECT_EQ(spoken, (std::vector<std::string>{"chats: 2 items", "chats muted", "all: 0 items",
                                                "this buffer can't be muted", "pm: 0 items", "pm muted",
                                                "pm: muted. 0 items"}));
    v::buffers.clear();
    v::bufferpos = 0;
}

}  // namespace
