// Connection and login against the scripted server.
#include <set>

#include "net/connect.h"
#include "net_fixture.h"

namespace {

using net_test::kKey;
using net_test::NetFixture;

// A simulated key press takes a scan code and a key code, so each key needs its pair.
constexpr int kReturnScan = 40, kReturnKey = 13, kEscapeScan = 41, kEscapeKey = 27;

// Runs net::connect, which blocks, against the scripted server. While it waits it calls the idle
// handler, which looks at what the client has said and presses the keys registered for that text.
// Tests therefore register their answers before calling connect.
class Login : public NetFixture {
protected:
    void SetUp() override {
        NetFixture::SetUp();
        // Destroys the old settings before the new ones are built. With the assignment alone, the
        // new object would be constructed first and the old one's destructor would run after it.
        settings.reset();
        settings = std::make_unique<test_support::ScopedInstallSettings>(
            std::vector<std::pair<std::string, std::string>>{{"server_address", "127.0.0.1"},
                                                             {"server_port", std::to_string(server.port())},
                                                             {"packet_key", kKey},
                                                             {"download_url", "https://example.invalid/get"}});
        v::name = "bob";
        v::password = "pw";
        v::comp_id = "ID-1";
        // The connect thread works in real time: keep the manual clock still while waiting.
        fake.clock->advance_on_sleep = false;
        fake.events->on_idle = [this] {
            // A short real pause gives the connect thread time to work, since the manual clock
            // does not move here.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            answer_prompts();
        };
    }

    // When the client says one of these texts, the player answers with the given keys.
    void on_said(const std::string& text, std::function<void()> keys) { rules.push_back({text, std::move(keys)}); }
    // Closes the message dialog that says text, noting whether the client was connected then.
    void close_dialog(const std::string& text) {
        // The text is captured by value because the rule runs later, from inside connect, when the
        // caller's string may be gone.
        on_said(text, [this, text] {
            connected_when_shown[text] = net::connected;
            fake.events->press(kReturnScan, kReturnKey);
        });
    }
    void answer_prompts() {
        auto said = fake.speech->texts();
        for (size_t i = 0; i < rules.size(); ++i) {
            // The list of spoken texts keeps growing and old ones stay in it, so without this a
            // rule would press its keys again on every idle call.
            if (fired.count(i)) continue;
            if (std::find(said.begin(), said.end(), rules[i].first) != said.end()) {
                fired.insert(i);
                rules[i].second();
            }
        }
    }

    std::unique_ptr<test_support::ScopedInstallSettings> settings;
    std::vector<std::pair<std::string, std::function<void()>>> rules;
    // Holds indexes into rules, so the two must be cleared together.
    std::set<size_t> fired;
    std::map<std::string, bool> connected_when_shown;
};

TEST_F(Login, SucceedsAndLeavesWhatFollowsForTheDispatch) {
    v::name = "bo b";
    v::password = " p w ";
    // Built by hand so that the exact bytes are known: the check near the end wants this packet
    // back still encoded, untouched by the login.
    std::string after = test_support::wire_packet("start_game|n|", kKey);
    // The spaces inside "bo b" and " p w " are removed before sending, since a space would split
    // them into further words of the command. The cleaned forms are also stored back.
    server.accept()
        .expect("connect bob pw ID-1 1.57.3")
        .send("motd hi|n|dlg|n|loggedin|n|start_match")
        .send_raw(after);
    server.start();
    EXPECT_EQ(net::connect(), std::optional<bool>(true));
    EXPECT_EQ(v::name, "bob");
    EXPECT_EQ(v::password, "pw");
    EXPECT_TRUE(net::connected);
    EXPECT_FALSE(net::socket()->blocking());
    EXPECT_FALSE(v::start_match) << "commands behind loggedin are not carried out";
    EXPECT_TRUE(fake.speech->said("connecting. Please wait"));
    EXPECT_TRUE(fake.speech->said("logging in..."));
    ASSERT_TRUE(server.finish()) << server.failure();
    // The packet behind the login reply may still be on its way, so it is polled for.
    ASSERT_TRUE(poll_until([&] { return net::get_pakket() == after; }));
    std::string log = trace();
    EXPECT_NE(log.find("connect thread start ip=127.0.0.1 port=" + std::to_string(server.port())), std::string::npos);
    EXPECT_NE(log.find("connect thread success ip=127.0.0.1"), std::string::npos);
    EXPECT_NE(log.find("login send start thing= name=bob version=1.57.3"), std::string::npos);
    EXPECT_NE(log.find("login send function returned"), std::string::npos);
    // The leading space matches the way the password stands in the sent command, so a trace that
    // copied the command would be caught.
    EXPECT_EQ(log.find(" pw"), std::string::npos) << log;
}

TEST_F(Login, ReplySplitOverSeveralWrites) {
    std::string wire = test_support::wire_packet("loggedin|n|", kKey);
    // Runs as a step of the server's script and separates the writes, so that the client is likely
    // to read them as pieces.
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
    // The packet goes out as bytes 0 to 9, 10 to 29 and the rest. The client must collect them
    // until the packet is complete instead of decoding the first piece.
    server.accept().expect_word("connect").send_raw(wire.substr(0, 10)).run(pause);
    server.send_raw(wire.substr(10, 20)).run(pause).send_raw(wire.substr(30));
    server.start();
    EXPECT_EQ(net::connect(), std::optional<bool>(true));
    ASSERT_TRUE(server.finish()) << server.failure();
}

TEST_F(Login, EveryRefusalShowsItsTextAndDrops) {
    // The reply is what the server sends, the text what the player hears. In the dlg case both
    // "dlg" words vanish: "dlg the server is full dlg try later" becomes "the server is full try
    // later".
    struct Case {
        std::string reply;
        std::string text;
    } cases[] = {
        {"already_exsist", "error: This account already exsists"},
        {"version", "Error: your client is out of date. Download the new client at https://example.invalid/get"},
        {"beta", "error: only beta_members of the game can loggin to the server at this moment"},
        {"dlg the server is full dlg try later", "the server is full try later"},
        {"developer", "error: only developers of the game can loggin to the server at this moment"},
        {"not_exsist", "this account doesn't exsist"},
        {"banned", "error: you have been banned"},
        {"samename", "error: this name is already logged in."},
        {"wrong_password", "error: the password of this player is not correct."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // A refusal ends the connection, so each case gets its own server, and the settings are
        // replaced to carry its port.
        test_support::GameServer one(kKey);
        settings.reset();
        settings = std::make_unique<test_support::ScopedInstallSettings>(
            std::vector<std::pair<std::string, std::string>>{{"server_port", std::to_string(one.port())},
                                                             {"packet_key", kKey},
                                                             {"download_url", "https://example.invalid/get"}});
        // The unknown something_else in front must be passed over without ending the login.
        // Waiting for the close makes the script succeed only if the client hangs up.
        one.accept().expect_word("connect").send("something_else|n|" + c.reply).wait_client_close();
        one.start();
        // Old speech must go before the new rule is added, otherwise a text from an earlier case
        // could trigger it.
        fake.speech->clear();
        rules.clear();
        // Left in place, index 0 would count as fired already and the new dialog would never be
        // closed.
        fired.clear();
        close_dialog(c.text);
        EXPECT_EQ(net::connect(), std::optional<bool>(false));
        EXPECT_TRUE(fake.speech->said(c.text));
        EXPECT_FALSE(net::connected);
        // "wrong_password" drops the connection before its message; the others after it.
        EXPECT_EQ(connected_when_shown[c.text], c.reply != "wrong_password");
        EXPECT_TRUE(one.finish()) << one.failure();
    }
}

TEST_F(Login, NoNameOrPasswordSendsNothing) {
    v::name = "";
    close_dialog("you haven't set a name or password for your account. Go to the settings menu to set this up.");
    // An empty result, unlike false, means here that no attempt was made: no connection was opened
    // and nothing about connecting was said.
    EXPECT_EQ(net::connect(), std::nullopt);
    EXPECT_EQ(server.connections(), 0);
    EXPECT_FALSE(fake.speech->said("connecting. Please wait"));
}

TEST_F(Login, RefusedConnectionIsTheServerIsDownAfterFiveSeconds) {
    uint16_t dead_port;
    {
        // Opens a listener only to learn a free port. It closes at the end of the block, so a
        // connection to that port is refused.
        platform::LoopbackListener l;
        dead_port = l.port();
    }
    settings.reset();
    settings = std::make_unique<test_support::ScopedInstallSettings>(
        std::vector<std::pair<std::string, std::string>>{{"server_port", std::to_string(dead_port)}, {"packet_key", kKey}});
    // Sleeping moves the manual clock again, so the five seconds pass without a real wait. The
    // idle handler is replaced for the same reason, leaving out the real pause.
    fake.clock->advance_on_sleep = true;
    fake.events->on_idle = [this] { answer_prompts(); };
    int64_t start = fake.clock->now_ms();
    close_dialog("the server is down");
    EXPECT_EQ(net::connect(), std::optional<bool>(false));
    // The refusal comes almost at once, yet the client keeps waiting until its limit. The upper
    // bound allows 100 ms for the last steps.
    EXPECT_GT(fake.clock->now_ms() - start, 5000);
    EXPECT_LT(fake.clock->now_ms() - start, 5100);
    EXPECT_FALSE(net::connected);
    // The error is written by the connect thread, which runs on real time and may finish after
    // connect has returned.
    EXPECT_TRUE(poll_until([&] { return trace().find("connect thread error ") != std::string::npos; }));
}

TEST_F(Login, EscapeWhileWaitingGivesUpAndTheLateThreadTouchesNothing) {
    auto before = net::socket();
    server.accept().wait_client_close();
    server.start();
    // Pressed before the call, so the key is already waiting when connect first looks for input.
    fake.events->press(kEscapeScan, kEscapeKey);
    EXPECT_EQ(net::connect(), std::optional<bool>(false));
    // Giving up puts a new socket in place, so the abandoned thread cannot act on the one the
    // client uses next.
    EXPECT_NE(net::socket(), before);
    // The abandoned thread's connection is closed by the thread itself.
    ASSERT_TRUE(server.finish()) << server.failure();
    EXPECT_FALSE(net::connected);
    EXPECT_FALSE(net::has_connected);
    EXPECT_FALSE(fake.speech->said("logging in..."));
}

TEST_F(Login, PasswordResetAsksKeyAndHiddenPassword) {
    // The typed "new pass word" is sent with underscores, because spaces would turn one password
    // into three words.
    server.accept().expect("password_reset2 K-77 new_pass_word").send("dlg your password is changed");
    server.start();
    on_said("type the key that you've got", [this] {
        fake.events->type_text("K-77");
        fake.events->press(kReturnScan, kReturnKey);
    });
    on_said("type the new password.", [this] {
        fake.events->type_text("new pass word");
        fake.events->press(kReturnScan, kReturnKey);
    });
    close_dialog("your password is changed");
    // False although the reset worked: the server answered with a message and no session began.
    EXPECT_EQ(net::connect("password reset"), std::optional<bool>(false));
    ASSERT_TRUE(server.finish()) << server.failure();
    // Looks for part of the password as typed, so reading the hidden entry aloud would fail the
    // test.
    for (const auto& t : fake.speech->texts()) EXPECT_EQ(t.find("pass word"), std::string::npos) << t;
}

TEST_F(Login, PasswordResetKeyAndAccountCreation) {
    // One scripted connection for each of the two connect calls, in this order; the first ends
    // with its dialog and the second logs in.
    server.accept().expect("password_reset alice").send("dlg a key is on its way");
    server.accept().expect("create_account bob pw ID-1 1.57.3").send("loggedin");
    server.start();
    on_said("type the name of the account that needs the password reset.", [this] {
        fake.events->type_text("alice");
        fake.events->press(kReturnScan, kReturnKey);
    });
    close_dialog("a key is on its way");
    EXPECT_EQ(net::connect("password reset key"), std::optional<bool>(false));
    EXPECT_EQ(net::connect("create"), std::optional<bool>(true));
    ASSERT_TRUE(server.finish()) << server.failure();
}

TEST_F(Login, NoMachineIdentifierKeepsEveryWordInItsPlace) {
    // Without an identifier the word "unknown" is sent. An empty one would move the version from
    // the fifth place to the fourth.
    v::comp_id.reset();
    server.accept().expect("connect bob pw unknown 1.57.3").send("loggedin");
    server.accept().expect("create_account bob pw unknown 1.57.3").send("loggedin");
    server.start();
    EXPECT_EQ(net::connect(), std::optional<bool>(true));
    EXPECT_EQ(net::connect("create"), std::optional<bool>(true));
    ASSERT_TRUE(server.finish()) << server.failure();
}

TEST_F(Login, EmptyAnswerToAResetPromptClosesTheConnection) {
    server.accept().wait_client_close();
    server.start();
    // Escape leaves the answer empty. The connection is already open at this prompt, so cancelling
    // must also close it, which the server's script waits for.
    on_said("type the key that you've got", [this] { fake.events->press(kEscapeScan, kEscapeKey); });
    EXPECT_EQ(net::connect("password reset"), std::nullopt);
    EXPECT_FALSE(net::connected);
    EXPECT_TRUE(fake.speech->said("the password reset was cancelled."));
    ASSERT_TRUE(server.finish()) << server.failure();
}

TEST_F(Login, ServerClosingBeforeAnsweringEndsTheAttempt) {
    server.accept().expect_word("connect").close();
    server.start();
    close_dialog("error: the server closed the connection without an answer.");
    EXPECT_EQ(net::connect(), std::optional<bool>(false));
    EXPECT_FALSE(net::connected);
    EXPECT_FALSE(v::reconnecting) << "a login that never started a session asks for no reconnection";
    // Its own error alone: nothing reconnects, so nothing says it will.
    EXPECT_FALSE(fake.speech->said("the connection to the server was lost. trying to reconnect."));
    ASSERT_TRUE(server.finish()) << server.failure();
    // A session that then loses its connection is announced again.
    EXPECT_FALSE(net::_network_failure_announced);
}

TEST_F(Login, UndecodableReplyIsShownAndDropsTheConnection) {
    server.accept().expect_word("connect").send_raw("xyz|end|").wait_client_close();
    server.start();
    bool shown = false;
    // Replaces the rules of the fixture, which need the whole text, because only the beginning of
    // this message is fixed. The flag shown limits it to one key press.
    fake.events->on_idle = [&] {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        auto last = fake.speech->last_text();
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        if (!shown && last.rfind("error: net::PacketError: ", 0) == 0) {
            shown = true;
            fake.events->press(kReturnScan, kReturnKey);
        }
    };
    EXPECT_EQ(net::connect(), std::nullopt);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(net::connected);
    ASSERT_TRUE(server.finish()) << server.failure();
}

TEST_F(Login, MissingPacketKeyIsACleanError) {
    settings.reset();
    settings = std::make_unique<test_support::ScopedInstallSettings>(
        std::vector<std::pair<std::string, std::string>>{{"server_port", std::to_string(server.port())}});
    // The key is also held in the state, so leaving it out of the settings alone would not make it
    // missing.
    v::packet_key.clear();
    close_dialog("error: std::runtime_error: the installation setting packet_key must be 16 characters long");
    EXPECT_EQ(net::connect(), std::nullopt);
    // The key is checked before anything is opened, so the server never sees a connection.
    EXPECT_EQ(server.connections(), 0);
}

}  // namespace

namespace {

// Each white space character gives its own underscore, so two spaces become "__" and the word's
// length in characters is kept. A refused text gives no value, while an empty text gives an empty
// word. U+0085 is both a control character and white space, and counts as white space; U+0090 is
// only a control character and is refused.
TEST(AccountWord, EveryWhiteSpaceBecomesAnUnderscoreAndControlCharactersAreRefused) {
    struct Case {
        std::string typed;
        std::optional<std::string> word;
    } cases[] = {
        {"bob", "bob"},
        {"new player", "new_player"},
        {"  ", "__"},
        {"a\tb\nc\rd", "a_b_c_d"},
        {"no\u00a0break\u2003em\u3000wide", "no_break_em_wide"},
        {"caf\u00e9 \u00fcber", "caf\u00e9_\u00fcber"},
        {"bell\x07", std::nullopt},
        {"nul\x01", std::nullopt},
        {"del\x7f", std::nullopt},
        {"c1\u0085x", "c1_x"},  // next line is white space
        {"c1\u0090x", std::nullopt},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(net::account_word(c.typed), c.word) << c.typed;
}

}  // namespace
