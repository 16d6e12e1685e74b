// The main menu and its account actions against the scripted game server.
#include "net/net.h"
#include "screens/program.h"
#include "screens/screens.h"
#include "screens/settings_file.h"
#include "screens_fixture.h"
#include "support/game_server.h"
#include "menus/start_menus.h"

namespace {

using namespace screens_test;
using namespace widget_test;
using screens::next;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// Both ends must hold the same text: the scripted servers are built with it, and use_server writes
// it to the install settings for the client.
const std::string kPacketKey = "k3y-0f-th3-g4m3!";

// Each test lays down replies to spoken prompts and menus, and a script for the server where one
// is needed, then runs screens::main_menu() to its end. The returned next, the journal, the
// settings file and the globals in v:: and net:: show what happened. Those globals outlive a test,
// so SetUp and TearDown both put the connection back to nothing.
class MainMenu : public ScreensTest {
protected:
    test_support::GameServer server{kPacketKey};
    // The player that was set before is kept because the one set in SetUp captures this; left in
    // place it would point at a destroyed fixture.
    menus::learn_sound_player old_player;
    Strings learned;

    void SetUp() override {
        ScreensTest::SetUp();
        use_server(server.port());
        // This value comes back as the fourth word of the scripted "connect bob pw ID-1 1.57.3",
        // so changing it means changing those scripts too.
        v::comp_id = "ID-1";
        net::trace_path = (dir / "client_login_trace.log").string();
        net::total_data.clear();
        net::disconnect();
        old_player = menus::set_learn_sound_player([this](const std::string& s) { learned.push_back(s); });
    }
    void TearDown() override {
        menus::set_learn_sound_player(old_player);
        net::disconnect();
        net::total_data.clear();
        ScreensTest::TearDown();
    }
    void use_server(uint16_t port) {
        set_install({{"server_port", std::to_string(port)},
                     {"packet_key", kPacketKey},
                     {"translations_url", "https://example.invalid/harrowmere/translations.php"}});
    }
    // An account saved in the settings file, as a start-up leaves it.
    void saved_account(const std::string& name, const std::string& password) {
        v::name = name;
        v::password = password;
        // A failed ASSERT leaves this helper but not the test that called it, so the test goes on
        // and may report follow-up failures.
        ASSERT_TRUE(screens::save_data());
        journal.clear();
    }
    // The account the settings file holds now.
    std::pair<std::string, std::string> account_on_disk() {
        // Reads the file itself, not v::name and v::password, so a test can tell what was saved
        // from what is merely in memory.
        const auto r = screens::read_record_file(file().string(), kSettingsKey);
        if (!r) return {"<no file>", ""};
        auto text = [&](const char* k) {
            const value::Value* v = r->find(value::Value(k));
            return v && v->is<std::string>() ? v->as<std::string>() : std::string("<none>");
        };
        return {text("name"), text("pass")};
    }
    // Runs the main menu once, then (after the action) closes the menu that opens again with
    // Escape so the run ends; the screens it went through.
    next open_once() { return screens::main_menu(); }
    size_t menu_openings() const {
        return size_t(std::count(journal.begin(), journal.end(), "say:" + kMainMenuMessage));
    }
};

TEST_F(MainMenu, WithoutAnAccountLogInIsMissingAndEscapeLeavesAsExitDoes) {
    // Gives the log something to hold, since chats.log is expected on disk after leaving. The
    // journal is then cleared so that its first entry is the menu's message.
    v::add_buffer_item("chats", "hi there");
    journal.clear();
    when_said_press(kMainMenuMessage, {ESCAPE});
    const int64_t start = fake.clock->now_ms();
    EXPECT_EQ(screens::main_menu(), next::quit);
    // screens::m still holds the menu's lists after main_menu returns. Without a saved account
    // there are eight items and "create an account" is choice 1; with one, "log in" goes in front
    // and each later choice moves up by one. That is why settings is picked as 4 without an
    // account and exit as 9 with one.
    EXPECT_EQ(screens::m.items,
              (Strings{"create an account", "send a password reset key.", "enter your password reset key.", "settings",
                       "download translations (opens in your web browser)", "learn sounds", "view rules", "exit"}));
    EXPECT_EQ(screens::m.subitems[3], "settings");
    EXPECT_EQ(screens::m.subitems[4], "download translations");
    EXPECT_EQ(music_started, (std::vector<std::pair<std::string, int>>{{"menumusic", -15}}));
    EXPECT_GE(fake.clock->now_ms() - start, 1000);
    EXPECT_TRUE(track->stopped);
    EXPECT_TRUE(fs::exists(dir / "home" / "Documents" / "harrowmere logs" / "chats.log"));
    EXPECT_TRUE(fs::exists(file()));
    EXPECT_EQ(journal[0], "say:" + kMainMenuMessage);
    EXPECT_EQ(journal[1], "play:sounds\\menuopen.ogg");
}

TEST_F(MainMenu, ExitItemDoesTheSameAndTheSettingsAreSaved) {
    saved_account("bob", "pw");
    // Changed in memory only. After the run it is set to 0 and read back, so a -22 at the end can
    // come only from a save made while leaving.
    v::musicvolume = -22;
    when_menu_choose(9);
    EXPECT_EQ(screens::main_menu(), next::quit);
    EXPECT_EQ(screens::m.items.front(), "log in");
    EXPECT_TRUE(track->stopped);
    v::musicvolume = 0;
    screens::read_data();
    EXPECT_EQ(v::musicvolume, -22);
}

TEST_F(MainMenu, LogInSendsTheAccountAndHandsOverToTheLobby) {
    saved_account("bob", "pw");
    // On "loggedin" the menu hands over to the lobby with the connection still open; a refusal
    // closes it, as the next test shows.
    server.accept().expect("connect bob pw ID-1 1.57.3").send("loggedin");
    server.start();
    when_menu_choose(1);
    EXPECT_EQ(screens::main_menu(), next::lobby);
    EXPECT_TRUE(server.finish()) << server.failure();
    EXPECT_TRUE(track->stopped);
    EXPECT_TRUE(net::connected);
}

TEST_F(MainMenu, AFailedLogInShowsTheRefusalAndRereadsTheSettings) {
    saved_account("bob", "pw");
    server.accept().expect("connect bob pw ID-1 1.57.3").send("wrong_password");
    server.start();
    when_menu_choose(1);
    when_said_press("error: the password of this player is not correct.", {RETURN});
    v::musicvolume = -50;  // changed and never saved: the re-read drops it
    EXPECT_EQ(screens::main_menu(), next::main_menu);
    EXPECT_TRUE(server.finish()) << server.failure();
    EXPECT_TRUE(all_answered());
    EXPECT_EQ(v::musicvolume, -15);
    EXPECT_FALSE(net::connected);
}

TEST_F(MainMenu, CreatingAnAccountSendsItsWordsAndSavesItOnlyWhenAccepted) {
    struct Case {
        std::string reply;  // empty: the server is down
        std::string dialog;
        bool accepted;
    } cases[] = {
        {"loggedin",
         "Your account has been created successfully. You can now press log in in the main menu to start playing.",
         true},
        {"already_exsist", "error: This account already exsists", false},
        {"dlg names may not hold that word", "names may not hold that word", false},
        {"", "the server is down", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // Each case gets a server of its own, since a script holds that case's single reply. The
        // last case does not start it and points the client at a port already given up.
        test_support::GameServer one(kPacketKey);
        uint16_t port = one.port();
        if (c.reply.empty()) {
            test_support::GameServer gone(kPacketKey);
            port = gone.port();  // closed when this scope ends
        } else {
            one.accept().expect("create_account new_player p_w_x_ ID-1 1.57.3").send(c.reply);
            one.start();
        }
        use_server(port);
        // Saved anew for each case, because the accepted one overwrites the file with new_player
        // and the cases after it expect bob.
        saved_account("bob", "pw");
        // The reply script starts over too. searched_from can go back to 0 because saved_account
        // has just emptied the journal; with old lines in it, a prompt from the case before could
        // be matched again.
        replies.clear();
        next_reply = 0;
        searched_from = 0;
        when_menu_choose(2);
        when_said_type("type your name here.", "new player");
        // Every white-space character (a blank, a no-break space, a tab) travels as "_".
        when_said_type("type your password here.", "p w\u00a0x\t");
        // The text goes out as "p_w_x_": the blank, the no-break space and the tab each become one
        // "_". A blank left in would split the password into two words of the command.
        when_said_type("type your password again.", "p w\u00a0x\t");
        when_said_press("press enter to connect", {RETURN});
        when_said_press(c.dialog, {RETURN});
        const int64_t start = fake.clock->now_ms();
        EXPECT_EQ(screens::main_menu(), next::main_menu);
        EXPECT_TRUE(all_answered());
        if (!c.reply.empty()) EXPECT_TRUE(one.finish()) << one.failure();
        else EXPECT_GE(fake.clock->now_ms() - start, 5000);
        EXPECT_TRUE(track->stopped);
        EXPECT_FALSE(net::connected);
        // The saved words are the ones sent, with "_", so a later log in sends the same name and
        // password. Memory and file must agree in both outcomes.
        const auto expected = c.accepted ? std::pair<std::string, std::string>{"new_player", "p_w_x_"}
                                         : std::pair<std::string, std::string>{"bob", "pw"};
        EXPECT_EQ(account_on_disk(), expected);
        EXPECT_EQ(std::make_pair(v::name, v::password), expected);
    }
}

TEST_F(MainMenu, AccountCreationChecksTheAnswersAndSavesNothingWhenTheyFail) {
    struct Case {
        std::vector<std::string> answers;  // name, password, again; fewer: Escape at the next prompt
        std::string dialog;                // empty: none
    } cases[] = {
        {{"ann", "one", "two"}, "error: the second password is not the same as the first password"},
        {{" ", "pw", "pw"}, "error: the name or password input isn't legal"},
        {{"ann", " ", " "}, "error: the name or password input isn't legal"},
        {{"a\x01n", "pw", "pw"}, "error: the name or password input isn't legal"},
        {{}, ""},
        {{"ann"}, ""},
        {{"ann", "pw"}, "error: the second password is not the same as the first password"},
    };
    const char* prompts[] = {"type your name here.", "type your password here.", "type your password again."};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers.size() ? c.answers[0] + "/" + c.dialog : "escape");
        saved_account("bob", "pw");
        replies.clear();
        next_reply = 0;
        searched_from = 0;
        when_menu_choose(2);
        // Answers go to the prompts by index. At the first prompt without an answer Escape is
        // pressed and the loop stops. Escape at the name or the password ends quietly, while
        // Escape at the repeat, as in {"ann", "pw"}, counts as a password that does not match.
        for (size_t i = 0; i < 3; ++i) {
            if (i < c.answers.size()) {
                // The answer is copied into the closure because it runs later, when the prompt is
                // spoken inside main_menu.
                when_said(prompts[i], [this, a = c.answers[i]] {
                    // Control characters come as text events too (pasted or from an input method).
                    platform::Event e;
                    e.type = platform::Event::Type::text_input;
                    e.text = a;
                    fake.events->push(e);
                    press(RETURN);
                });
            } else {
                when_said_press(prompts[i], {ESCAPE});
                break;
            }
        }
        if (!c.dialog.empty()) when_said_press(c.dialog, {RETURN});
        v::name = "unsaved";
        EXPECT_EQ(screens::main_menu(), next::main_menu);
        EXPECT_TRUE(all_answered());
        EXPECT_EQ(account_on_disk(), (std::pair<std::string, std::string>{"bob", "pw"}));
        EXPECT_EQ(v::name, "bob") << "the settings were read again at the start";
        EXPECT_FALSE(track->stopped) << "the music stops only before connecting";
        // Nothing reached the server: the answers are checked before a connection is opened.
        EXPECT_EQ(server.connections(), 0);
    }
}

TEST_F(MainMenu, APasswordResetKeyIsAskedForWithTheAccountNameAsOneWord) {
    saved_account("bob", "pw");
    server.accept().expect("password_reset my_old_name").send("dlg a key was sent to your mail address");
    server.start();
    when_menu_choose(3);
    when_said_type("type the name of the account that needs the password reset.", "my\told name");
    when_said_press("a key was sent to your mail address", {RETURN});
    EXPECT_EQ(screens::main_menu(), next::main_menu);
    EXPECT_TRUE(server.finish()) << server.failure();
    EXPECT_TRUE(all_answered());
    EXPECT_TRUE(track->stopped);
}

TEST_F(MainMenu, ANewPasswordIsSetWithTheKey) {
    saved_account("bob", "pw");
    server.accept().expect("password_reset2 K-123 new_pass_").send("dlg your password has been changed");
    server.start();
    when_menu_choose(4);
    when_said_type("type the key that you've got", "K-123");
    // The blank at the end is kept as "_" rather than trimmed, which gives new_pass_.
    when_said_type("type the new password.", "new pass ");
    when_said_press("your password has been changed", {RETURN});
    v::radartime = 999;
    EXPECT_EQ(screens::main_menu(), next::main_menu);
    EXPECT_TRUE(server.finish()) << server.failure();
    EXPECT_TRUE(all_answered());
    EXPECT_EQ(v::radartime, 190) << "a reset that gave false reads the settings again";
}

TEST_F(MainMenu, AServerThatIsDownIsReportedAfterFiveSecondsAndEscapeGivesUpSooner) {
    uint16_t port;
    {
        test_support::GameServer gone(kPacketKey);
        port = gone.port();
    }
    use_server(port);
    saved_account("bob", "pw");
    when_menu_choose(1);
    when_said_press("the server is down", {RETURN});
    int64_t start = fake.clock->now_ms();
    EXPECT_EQ(screens::main_menu(), next::main_menu);
    EXPECT_TRUE(all_answered());
    EXPECT_GE(fake.clock->now_ms() - start, 5000);

    replies.clear();
    next_reply = 0;
    // The journal is not cleared here, so the search starts after the first run's lines; otherwise
    // their "connecting" line could be matched.
    searched_from = journal.size();
    when_menu_choose(1);
    when_said_press("connecting. Please wait", {ESCAPE});
    start = fake.clock->now_ms();
    EXPECT_EQ(screens::main_menu(), next::main_menu);
    EXPECT_TRUE(all_answered());
    EXPECT_LT(fake.clock->now_ms() - start, 5000);
    // The journal still holds both runs, so a single report means that the escaped try added none.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "say:the server is down"), 1);
}

TEST_F(MainMenu, TranslationsOpenInTheBrowserAndTheMusicPlaysOn) {
    when_menu_choose(5);
    EXPECT_EQ(screens::main_menu(), next::main_menu);
    EXPECT_EQ(fake.browser->urls, Strings{"https://example.invalid/harrowmere/translations.php"});
    EXPECT_FALSE(track->stopped);

    // Without a translations_url the choice speaks a message and opens nothing, so the count of
    // opened pages stays at 1.
    set_install({});
    replies.clear();
    next_reply = 0;
    when_menu_choose(5);
    EXPECT_EQ(screens::main_menu(), next::main_menu);
    EXPECT_EQ(fake.browser->urls.size(), 1u);
    EXPECT_TRUE(was_said("the translations page is not set up in this installation."));
}

TEST_F(MainMenu, LearnSoundsAndRulesKeepTheMusicAndSettingsStopsItAndSaves) {
    when_menu_choose(6);
    // Return ends the batch of keys: Escape comes a little later.
    when_said("press enter on a sound to hear it.", [this] {
        keys({DOWN, RETURN});
        press_at(now() + 20, ESCAPE);
    });
    EXPECT_EQ(screens::main_menu(), next::main_menu);
    EXPECT_EQ(learned, Strings{"sounds\\infrared_scannerclick.ogg"});
    EXPECT_FALSE(track->stopped);

    replies.clear();
    next_reply = 0;
    when_menu_choose(7);
    when_said_press("view the rules here", {DOWN, DOWN, RETURN});
    EXPECT_EQ(screens::main_menu(), next::main_menu);
    EXPECT_TRUE(all_answered());
    EXPECT_EQ(screens::m.items, v::rules_data);
    EXPECT_FALSE(track->stopped);

    replies.clear();
    next_reply = 0;
    // Neither learning sounds nor viewing the rules wrote the settings. The file found at the end
    // therefore comes from the settings dialog, which saves even when left with Escape.
    EXPECT_FALSE(fs::exists(file()));
    when_menu_choose(4);
    when_said_press(
        "this is the settings menu. Press tab and shift tab to navigate through the options. Press enter on the "
        "ok button when you're done, dialog",
        {ESCAPE});
    EXPECT_EQ(screens::main_menu(), next::main_menu);
    EXPECT_TRUE(all_answered());
    EXPECT_TRUE(track->stopped);
    EXPECT_TRUE(fs::exists(file()));
}

}  // namespace
