// The lobby on the manual clock: its entry, the flags it polls, its keys and its hand-overs.
#include <pthread.h>

#include <fstream>

#include "screen_fixture.h"
#include "screens/screens.h"
#include "state/translator.h"
#include "state/utils.h"
#include "support/temp_dir.h"

namespace {

using namespace screen_flow_test;
using screens::next;

// Drives screens::lobby() on a manual clock: steps scheduled at chosen milliseconds press keys or
// change the state in v, and the journal collects speech, sends, sounds and music as one ordered
// list of strings to compare. The call blocks until something ends the lobby's loop, so a test has
// to arrange an ending before it makes the call, mostly with end_at. State in v and the clock
// carry on from one run to the next within a test, which is why the table tests reset what a row
// depends on, clear the journal and schedule relative to now().
constexpr Key LEFTBRACKET{47, '['}, RIGHTBRACKET{48, ']'}, BACKSLASH{49, '\\'}, COMMA{54, ','}, PERIOD{55, '.'},
    SLASH{56, '/'}, F2{59, M | 59}, F3{60, M | 60}, F4{61, M | 61}, F5{62, M | 62};

// Adds a master volume backed by a plain int, a scheduled ending and a view of the journal without
// the lobby's entry and exit.
class Lobby : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        old_volume = v::master_volume_hook();
        // The getter and setter capture this, so TearDown has to put the old hook back before the
        // fixture is gone.
        v::master_volume_hook() = {[this] { return level; }, [this](int l) { level = l; }};
        v::lobby = false;
    }
    void TearDown() override {
        v::master_volume_hook() = old_volume;
        ScreenTest::TearDown();
    }
    // Ends the lobby's loop from the server's side at `ms`.
    void end_at(int64_t ms, const std::string& which = "") {
        // The name is captured by value because the step runs long after end_at has returned. The
        // mainmenu flag ends the loop and which_menu picks the screen that follows.
        at(ms, [which] {
            v::which_menu = which;
            v::mainmenu = true;
        });
    }
    // What the run did between its welcome and the end of its music.
    std::vector<std::string> middle() const {
        // The range starts behind the welcome and stops before the first music_stop; without a
        // music_stop it runs to the end of the journal.
        auto first = std::find_if(journal.begin(), journal.end(),
                                  [](const std::string& e) { return e.rfind("say:welcome", 0) == 0; });
        auto last = std::find(journal.begin(), journal.end(), "music_stop");
        // Without a welcome, first + 1 would step past the end of the journal.
        if (first == journal.end()) return {};
        return std::vector<std::string>(first + 1, last);
    }
    // Set once a scripted answer has been pressed, since the idle hooks run again on later passes
    // and must not answer twice.
    bool closed = false;
    v::master_volume_output old_volume;
    int level = 5000;
};

// The ghost player stands for what an earlier match left behind and has to be gone after entry.
// The music must start before the server is told, and the welcome comes last.
TEST_F(Lobby, EntryStepsInOrder) {
    v::players.emplace_back("ghost", nullptr);
    v::musicvolume = -20;
    end_at(10);
    EXPECT_EQ(screens::lobby(), next::main_menu);
    // An assertion, because the indexing below needs three entries.
    ASSERT_GE(journal.size(), 3u);
    EXPECT_EQ(journal[0], "music:lobbymusic -20");
    EXPECT_EQ(journal[1], "send:lobby");
    EXPECT_EQ(journal[2], "say:welcome tester to the lobby. Press enter to open the lobby menu.");
    EXPECT_EQ(journal.back(), "music_stop");
    EXPECT_TRUE(v::players.empty());
    EXPECT_TRUE(v::lobby);
}

// Runs a whole lobby for each row and compares everything heard between welcome and music stop.
// The "-" in first_sm is a marker that survives only if the key leaves the menu history alone:
// Enter turns it into "lobby_menu" and raises new_sm to 1, while F1 leaves "-" and 0.
TEST_F(Lobby, KeyTable) {
    struct Case {
        Key key;
        bool shift, alt;
        std::vector<std::string> heard;
        std::string first_sm = "-";  // "-": the history is not touched
    };
    // The expected text holds two backslashes here but one in the ping row below; the comparison
    // is exact, so the two forms must not be unified.
    const std::string vol = "play:sounds\\\\mastervolume.ogg";
    const std::vector<Case> cases = {
        {letter('i'), false, false, {"send:player_info tester"}, ""},
        {letter('i'), false, true, {}},
        {RETURN, false, false, {"send:lobby_menu"}, "lobby_menu"},
        {RETURN, true, true, {"send:lobby_menu"}, "lobby_menu"},
        {END, false, false, {vol}},
        {HOME, false, false, {vol}},
        {letter('y'), false, false, {"send:team_chat"}, ""},
        {SLASH, true, false, {"send:staff_chat"}, ""},
        {LEFTBRACKET, false, false, {}},
        {LEFTBRACKET, true, false, {"say:all: 0 items"}},
        {RIGHTBRACKET, false, false, {"say:chats: 0 items"}},
        {RIGHTBRACKET, true, false, {"say:important: 0 items"}},
        {COMMA, false, false, {}},
        {COMMA, true, false, {"say:There are no items in this buffer"}},
        {PERIOD, true, false, {"say:There are no items in this buffer"}},
        {F1, false, false, {"play:sounds\\ping.ogg", "send:ping"}},
        {F2, false, false, {"send:player_menu"}, "player_menu"},
        {F4, false, false, {"send:server_menu"}, "server_menu"},
        {F5, false, false, {"say:this buffer can't be muted"}},
        {letter('z'), false, false, {}},
        {ESCAPE, false, false, {}},  // only Shift+Escape leaves here (see the table of leaving)
    };
    for (const auto& c : cases) {
        journal.clear();
        // With shiftexit at 1 the plain Escape row stays in the lobby, and clearing pinging lets
        // the F1 row send its ping whatever ran before.
        v::shiftexit = 1;
        v::bufferpos = 0;
        v::pinging = false;
        v::new_sm = 0;
        v::first_sm = "-";
        // The modifiers are scheduled ahead of the key for the same millisecond, so that they are
        // in place when the key is handled.
        at(now() + 5, [&c] {
            v::shift = c.shift;
            v::alt = c.alt;
        });
        at(now() + 5, [this, &c] { press(c.key); });
        end_at(now() + 15);
        EXPECT_EQ(screens::lobby(), next::main_menu);
        EXPECT_EQ(middle(), c.heard) << c.key.sc << " shift " << c.shift << " alt " << c.alt;
        EXPECT_EQ(v::first_sm, c.first_sm) << c.key.sc;
        EXPECT_EQ(v::new_sm, c.first_sm == "-" ? 0 : 1) << c.key.sc;
        v::shift = v::alt = false;
    }
}

// Two keys taken in one pass: the second cuts what the first made the lobby say, so the second
// buffer's name is heard at once. A key alone in its pass was cut as the seam took it and is not
// cut again.
TEST_F(Lobby, EachKeyOfAPassCutsWhatTheKeysBeforeItSaid) {
    // Makes cuts appear in the journal. Just one is expected, between the two texts of the shared
    // pass, and none before the key at 10 ms.
    speech->journal_cuts = true;
    press_together_at(5, {RIGHTBRACKET, RIGHTBRACKET});
    press_at(10, RIGHTBRACKET);
    end_at(15);
    EXPECT_EQ(screens::lobby(), next::main_menu);
    EXPECT_EQ(middle(), (std::vector<std::string>{"say:chats: 0 items", "cut", "say:pm: 0 items",
                                                  "say:team_chats: 0 items"}));
}

TEST_F(Lobby, F3OpensTheSettingsFormOnline) {
    at(now() + 5, [this] { press(F3); });
    // The form is open by now, so this Escape belongs to it; the lobby itself runs on until the
    // scheduled end.
    at(now() + 8, [this] { press(ESCAPE); });
    end_at(now() + 15);
    EXPECT_EQ(screens::lobby(), next::main_menu);
    const auto heard = middle();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), "say:canceled") << "the form took the Escape and closed";
}

// Two steps down and one up from 5000 come to one step of 1000 down in total.
TEST_F(Lobby, VolumeKeysStepTheMasterVolume) {
    level = 5000;
    at(5, [this] { press(END), press(END), press(HOME); });
    end_at(15);
    screens::lobby();
    EXPECT_EQ(level, 4000);
}

// No answer to the ping arrives in this run, so the first press leaves pinging set and the second
// finds it set and sends nothing.
TEST_F(Lobby, PingOnlyWhileNoneIsOutstanding) {
    at(5, [this] { press(F1), press(F1); });
    end_at(15);
    screens::lobby();
    EXPECT_EQ(count("send:ping"), 1u);
    EXPECT_TRUE(v::pinging);
}

// Combines the two exit settings: shiftexit makes Escape count only together with Shift, and
// askexit puts a question before leaving. In the question, Down and Enter leaves, while two Downs
// and Enter or a plain Escape stays.
TEST_F(Lobby, Leaving) {
    struct Case {
        int shiftexit;
        bool shift;
        int askexit;
        std::vector<Key> answer;  // to the question, when it is asked
        bool leaves;
    };
    const std::vector<Case> cases = {
        {0, false, 0, {}, true},
        {0, true, 0, {}, true},
        {1, false, 0, {}, false},
        {1, true, 0, {}, true},
        {0, false, 1, {DOWN, RETURN}, true},
        {0, false, 1, {DOWN, DOWN, RETURN}, false},
        {0, false, 1, {ESCAPE}, false},
        {1, true, 1, {DOWN, RETURN}, true},
        {1, false, 1, {DOWN, RETURN}, false},
    };
    for (const auto& c : cases) {
        journal.clear();
        // A row that leaves drops the connection, so it has to be restored for the next one.
        net::connected = true;
        v::shiftexit = c.shiftexit;
        v::askexit = c.askexit;
        // Escape without the required Shift is ignored before any question, so shiftexit 1, no
        // Shift and askexit 1 gives false.
        const bool asks = c.askexit == 1 && (c.shiftexit == 0 || c.shift);
        at(now() + 5, [this, &c] {
            if (c.shift) fake.events->hold(LSHIFT.sc, LSHIFT.kc);
            v::shift = c.shift;
            press(ESCAPE);
        });
        bool answered = false;
        // This hook replaces the one before it and so must run the due steps itself, or neither
        // the Escape nor the ending would happen.
        fake.events->on_idle = [this, &c, &answered] {
            run_due_steps();
            if (!answered && any_containing("Do you really want to leave")) {
                answered = true;
                for (Key k : c.answer) press(k);
            }
        };
        // Ending by way of "lobby" makes the two outcomes distinct: a row that leaves returns
        // main_menu, and a row that stays returns lobby.
        end_at(now() + 40, "lobby");
        const next to = screens::lobby();
        fake.events->release(LSHIFT.sc, LSHIFT.kc);
        v::shift = false;
        const std::string where = std::to_string(c.shiftexit) + std::to_string(c.shift) + std::to_string(c.askexit);
        EXPECT_EQ(count("say:Do you really want to leave the lobby and return to the main menu?"), asks ? 1u : 0u)
            << where;
        if (c.leaves) {
            EXPECT_EQ(to, next::main_menu) << where;
            EXPECT_EQ(sent().back(), "disconnect") << where;
            EXPECT_FALSE(net::connected) << where;
        } else {
            EXPECT_EQ(to, next::lobby) << where << ": the loop ended by the server's go_lobby instead";
            EXPECT_EQ(count("send:disconnect"), 0u) << where;
        }
        EXPECT_EQ(journal.back(), "music_stop") << where;
    }
}

// The slash opens the chat prompt while the y of the same batch is still waiting. The prompt must
// not take the y as typed text; once Escape closes it, the lobby handles the y as its team chat
// key.
TEST_F(Lobby, KeysOfTheBatchAfterAPromptAreStillTheLobbys) {
    at(5, [this] {
        press(SLASH);  // the chat prompt, cancelled
        press(letter('y'));
    });
    at(10, [this] { press(ESCAPE); });
    end_at(20);
    screens::lobby();
    EXPECT_TRUE(any_containing("type your message here"));
    EXPECT_EQ(count("send:team_chat"), 1u);
}

// An empty name falls back to the main menu. The flag must be lowered on the way out, or the next
// lobby would end as soon as it looked.
TEST_F(Lobby, TheEndOfTheLoopGoesByWhichMenu) {
    for (auto [which, to] : {std::pair{"lobby", next::lobby}, std::pair{"mainmenu", next::main_menu},
                             std::pair{"", next::main_menu}}) {
        end_at(now() + 5, which);
        EXPECT_EQ(screens::lobby(), to) << which;
        EXPECT_FALSE(v::mainmenu);
    }
}

// The flag is raised before the key is pressed, and the key still has to take effect before the
// lobby returns.
TEST_F(Lobby, KeysQueuedWithTheEndAreStillHandled) {
    at(5, [this] {
        v::mainmenu = true;
        press(letter('y'));
    });
    EXPECT_EQ(screens::lobby(), next::main_menu);
    EXPECT_EQ(count("send:team_chat"), 1u);
}

TEST_F(Lobby, FlagsArePolledInOrder) {
    // Everything but the reconnection at once: death first, then the end, the search, the
    // chest, and the match, which is handed over to straight away.
    at(5, [this] {
        // All the flags go up in one step, so the order in the journal comes from the lobby's
        // polling and not from the schedule.
        v::dieing = v::death = true;
        v::mainmenu = true;
        v::start_match = true;
        v::chest = "gold";
        v::start_game = true;
        // The tick reports 1 for as long as v::dieing is set, and 0 once the death has been dealt
        // with.
        tick_result = [] { return std::optional<int>(v::dieing ? 1 : 0); };
    });
    bool answered = false;
    fake.events->on_idle = [this, &answered] {
        run_due_steps();
        if (!answered && count("say:would you like to respawn?")) {
            answered = true;
            // Down and Enter accepts the respawn, which is what sends start_game|n|respawn.
            press(DOWN), press(RETURN);
        }
    };
    EXPECT_EQ(screens::lobby(), next::game);
    // A missing entry gets the journal's size as its index. Since music_stop must be the last real
    // entry and the others must rise strictly towards it, the checks below also prove that each
    // one is present.
    auto index = [this](const std::string& e) {
        return std::find(journal.begin(), journal.end(), e) - journal.begin();
    };
    const auto death = index("send:stop_shooting");
    const auto respawn = index("send:start_game|n|respawn");
    const auto search = index("say:finding a match. Press enter to cancel");
    const auto chest = index("play:sounds\\\\chest_layer_normal.ogg");
    const auto music = index("music_stop");
    EXPECT_LT(death, respawn);
    EXPECT_LT(respawn, search);
    EXPECT_LT(search, chest);
    EXPECT_LT(chest, music);
    EXPECT_EQ(static_cast<size_t>(music), journal.size() - 1);
    EXPECT_FALSE(v::start_game || v::start_match || v::mainmenu);
}

TEST_F(Lobby, TheReconnectionTakesOverAfterTheMusicStops) {
    closed = false;
    // Without a server the login fails at once: the reconnection ends in the main menu.
    v::name.clear();
    at(5, [this] {
        // Both flags are raised together, and the reconnection has to win: start_game is still set
        // at the end because the lobby never acted on it.
        v::reconnecting = true;
        v::start_game = true;
        // Closes the login's message once it is shown.
        fake.events->on_idle = [this] {
            if (!closed && any_containing("you haven't set a name")) {
                closed = true;
                press(RETURN);
            }
        };
    });
    EXPECT_EQ(screens::lobby(), next::main_menu);
    auto stop = std::find(journal.begin(), journal.end(), "music_stop");
    auto speech = std::find(journal.begin(), journal.end(), "say:reconnecting in 12 seconds...");
    EXPECT_LT(stop, speech);
    EXPECT_TRUE(v::start_game) << "the match was never started";
    EXPECT_FALSE(v::reconnecting);
}

TEST_F(Lobby, DecliningToRespawnOpensAFreshLobby) {
    at(5, [this] {
        v::dieing = v::death = true;
        // Installed from inside the only scheduled step, so this hook has no further steps to run.
        // Escape declines the respawn.
        fake.events->on_idle = [this] {
            if (!closed && count("say:would you like to respawn?")) {
                closed = true;
                press(ESCAPE);
            }
        };
    });
    EXPECT_EQ(screens::lobby(), next::lobby);
    // Declining sends lobby and respawn joined in one packet, and the function returns next::lobby
    // instead of opening the new lobby inside the old one.
    EXPECT_EQ(sent(), (std::vector<std::string>{"lobby", "stop_shooting", "stop_shooting", "lobby|n|respawn"}));
    EXPECT_EQ(live_music, 0) << "the declined lobby's music is over before the next one starts";
}

TEST_F(Lobby, ALostConnectionEndsInTheMainMenu) {
    // No ending is scheduled here: the loop has to notice the lost connection by itself, and the
    // bound of 20 ms below catches one that lingers.
    at(5, [] { net::connected = false; });
    EXPECT_EQ(screens::lobby(), next::main_menu);
    EXPECT_TRUE(any_containing("say:the connection to the server was lost."));
    EXPECT_LT(now(), 20) << "no spinning in a lobby that cannot work";
}

// With 3 tokens the chat goes out and 2 remain; with 0 it is refused, and the count must stay at 0
// and not turn negative.
TEST_F(Lobby, ChatCostsATokenAndNeedsOne) {
    for (int tokens : {3, 0}) {
        journal.clear();
        v::messages = tokens;
        at(now() + 5, [this] { press(SLASH); });
        at(now() + 10, [this] {
            fake.events->type_text("hello all");
            press(RETURN);
        });
        end_at(now() + 20);
        screens::lobby();
        if (tokens) {
            EXPECT_EQ(count("send:chat hello all"), 1u);
            EXPECT_EQ(v::messages, tokens - 1);
        } else {
            EXPECT_EQ(count("send:chat hello all"), 0u);
            EXPECT_EQ(count("say:you can't send a chat at the moment. Please wait a bit."), 1u);
            EXPECT_EQ(v::messages, 0);
        }
    }
}

TEST_F(Lobby, ReplyToTheLastPrivateMessageCostsNoToken) {
    // Zero tokens would block an ordinary chat, so a reply that gets through shows that it needs
    // none.
    v::messages = 0;
    at(5, [this] { press(BACKSLASH); });
    at(10, [this] {
        fake.events->type_text("sure");
        press(RETURN);
    });
    end_at(20);
    screens::lobby();
    EXPECT_EQ(count("send:reply sure"), 1u);
}

// The sender is cut from the focused item, keeping a trailing colon: "[lobby] scout7: hi" asks
// about "scout7:", and "ann answered to bob" asks about "ann". Position -1 means the last item,
// and 9 in a list of one still finds that item. A text of one word names nobody. A name containing
// |n| is refused, because that mark separates commands in a packet and would send a second one.
TEST_F(Lobby, SenderInformation) {
    struct Case {
        std::string buffer;
        std::vector<std::string> items;
        int pos;
        std::string heard;
    };
    const std::vector<Case> cases = {
        {"misc", {"a b"}, 0, "say:navigate to the chats buffer to use this function"},
        {"chats", {}, 0, "say:there are no chats in this buffer"},
        {"chats", {"[lobby] scout7: hi", "[lobby] ann: yo"}, 0, "send:player_info scout7:"},
        {"chats", {"ann answered to bob: fine. Quoted message: x"}, 0, "send:player_info ann"},
        {"chats", {"[lobby] scout7: hi", "[lobby] ann: yo"}, -1, "send:player_info ann:"},
        {"chats", {"[lobby] scout7: hi"}, 9, "send:player_info scout7:"},
        {"chats", {"lonely"}, 0, "say:can't find out who sent this message"},
        {"chats", {"x bob|n|kick: hi"}, 0, "say:can't find out who sent this message"},
    };
    for (const auto& c : cases) {
        journal.clear();
        focus(c.buffer, c.items, c.pos);
        at(now() + 5, [this] { press(BACKSPACE); });
        end_at(now() + 10);
        screens::lobby();
        EXPECT_EQ(middle(), std::vector<std::string>{c.heard}) << c.buffer << " " << c.pos;
    }
}

// The reply names the sender and quotes the whole focused item, in contrast to Backspace alone,
// which asks for the player's information.
TEST_F(Lobby, ShiftBackspaceReplies) {
    focus("chats", {"[lobby] scout7 hi"}, 0);
    at(5, [this] {
        v::shift = true;
        press(BACKSPACE);
    });
    at(10, [this] {
        fake.events->type_text("ok");
        press(RETURN);
    });
    end_at(20);
    screens::lobby();
    EXPECT_EQ(count("send:chat_reply tester answered to scout7: ok. Quoted message: [lobby] scout7 hi"), 1u);
}

TEST_F(Lobby, BufferStepsAndMute) {
    v::buffers[1].items = {"a", "b"};
    // The first period moves from a to b, the next two find nothing further and stay silent, and
    // the comma goes back to a. That is why seven keys give only five texts.
    at(5, [this] {
        press(RIGHTBRACKET);
        press(F5);
        press(F5);
        press(PERIOD);
        press(PERIOD);
        press(PERIOD);
        press(COMMA);
    });
    // With Shift the bracket jumps to the last buffer, and a second press stays there and says it
    // again. That buffer refuses to be muted.
    at(6, [this] {
        v::shift = true;
        press(RIGHTBRACKET);
        press(RIGHTBRACKET);
        press(F5);
    });
    end_at(10);
    screens::lobby();
    EXPECT_EQ(middle(), (std::vector<std::string>{"say:chats: 2 items", "say:chats muted", "say:chats unmuted",
                                                  "say:b", "say:a", "say:important: 0 items",
                                                  "say:important: 0 items", "say:this buffer can't be muted"}));
    v::shift = false;
    // Starts again on a muted chats buffer: stepping away and back has to announce the mute along
    // with the item count.
    v::bufferpos = 1;
    v::buffers[1].muted = true;
    journal.clear();
    at(now() + 5, [this] { press(LEFTBRACKET), press(RIGHTBRACKET); });
    end_at(now() + 10);
    screens::lobby();
    EXPECT_EQ(middle(), (std::vector<std::string>{"say:all: 0 items", "say:chats: muted. 2 items"}));
}

// The same keys' texts speak the player's language here (the audio player keeps them as they are).
TEST_F(Lobby, BufferTextsAreSpokenInThePlayersLanguage) {
    const test_support::TempDir dir;
    const auto file = dir / "Testish.txt";
    // Each line pairs a complete spoken text with its translation, so the name and count are
    // looked up as one phrase and not word by word.
    std::ofstream(file) << "chats: 0 items=kletsen: 0 dingen\nchats muted=kletsen stil\n";
    v::language = "Testish";
    v::t = translator::translator("Testish", file.string());
    at(5, [this] {
        press(RIGHTBRACKET);
        press(F5);
    });
    end_at(10);
    screens::lobby();
    // The language and translator are shared state and would otherwise translate the texts of
    // later tests.
    v::language.clear();
    v::t = translator::translator();
    EXPECT_EQ(middle(), (std::vector<std::string>{"say:kletsen: 0 dingen", "say:kletsen stil"}));
}

// Ten steps of 1 fit into the 100 ms, so -15 ends at -5 or -25. With both keys held, up wins. The
// last two rows reach the limits: -1 stops at 0 and -99 stops at -100.
TEST_F(Lobby, MusicVolumeByHeldKeys) {
    struct Case {
        bool up, down;
        double start;
        double end;
    };
    // 100 ms held: at most one step per 10 ms.
    for (const Case c : {Case{true, false, -15, -5}, Case{false, true, -15, -25}, Case{true, true, -15, -5},
                         Case{true, false, -1, 0}, Case{false, true, -99, -100}}) {
        v::musicvolume = static_cast<int>(c.start);
        at(now() + 5, [this, c] {
            if (c.up) fake.events->hold(PAGEUP.sc, PAGEUP.kc);
            if (c.down) fake.events->hold(PAGEDOWN.sc, PAGEDOWN.kc);
        });
        at(now() + 105, [this] { fake.events->release_all(); });
        end_at(now() + 106);
        screens::lobby();
        // Each run of the lobby starts its own track, so the last one belongs to this row.
        EXPECT_EQ(lobby_tracks.back()->vol, c.end) << c.up << c.down << c.start;
        EXPECT_EQ(v::musicvolume, static_cast<int>(c.end)) << "follows the music one for one";
    }
}

// 1,000 rounds of lobby -> death ("no") -> lobby through the program's hand-over loop, on a
// thread whose stack holds a few screens at most.
TEST_F(Lobby, AThousandDeathsInTheLobbyNeitherGrowTheStackNorLayerTheMusic) {
    tick_result = [this] {
        fake.clock->advance_ms(499);  // coarse frames keep a thousand rounds quick
        return std::optional<int>(v::dieing ? 1 : 0);
    };
    int rounds = 0;
    std::vector<const void*> frames;
    // Plays the player and the server: a welcome triggers a death, and the respawn question is
    // answered with no. Clearing the journal each time means that an empty one has nothing new to
    // act on.
    fake.events->on_idle = [this, &rounds] {
        if (journal.empty()) return;
        const std::string last = journal.back();
        journal.clear();  // each entry is acted on once
        if (last.rfind("say:welcome", 0) == 0) {
            // The welcome numbered 1001 raises the ending instead of another death, which gives
            // 1001 lobbies for 1000 deaths.
            if (++rounds > 1000) {
                v::which_menu = "mainmenu";
                v::mainmenu = true;
            } else {
                v::dieing = v::death = true;
            }
        } else if (last == "say:would you like to respawn?") {
            press(DOWN), press(DOWN), press(RETURN);
        }
    };
    // Setting a starter returns the one before it, so an empty one is set briefly to get hold of
    // the fixture's starter, which the wrapper then calls.
    auto starter = screens::set_lobby_music_starter({});
    screens::set_lobby_music_starter([&](const std::string& name, int volume) {
        int here;
        // The address of a local serves as a gauge of stack depth; it is only compared later and
        // never read through.
        frames.push_back(&here);
        return starter(name, volume);
    });
    struct Run {
        int status = -1;
    } run;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1 << 20);  // 1 MiB: far too little for 1,000 nested screens
    pthread_t thread;
    // The thread function must be a plain function pointer, so the lambda captures nothing and the
    // result travels through the argument.
    auto body = [](void* arg) -> void* {
        // The main menu that ends the rounds closes the program at once.
        const screens::screen_table table{[] { return next::quit; }, screens::lobby, screens::game};
        static_cast<Run*>(arg)->status = screens::run(next::lobby, table);
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(rounds, 1001);
    // At no moment were two tracks alive, so each lobby's music ended before the next began.
    EXPECT_EQ(most_live_music, 1);
    EXPECT_EQ(live_music, 0);
    ASSERT_EQ(frames.size(), 1001u);
    // If each lobby ran inside the one before it, the last address would lie far from the first.
    EXPECT_EQ(frames.front(), frames.back()) << "every lobby starts at the same depth";
}

}  // namespace
