/*
 * Feeds command texts to the packet dispatcher and checks what they leave in the shared v:: and
 * net:: state. Most tests hand run_commands a list directly. The netloop test instead sends real
 * packets from a scripted server, so reception, decoding and dispatch run together. Other tests
 * take the command object alone, whose words are found on demand, and the table lookup that maps a
 * first word to its row. The last groups cover commands that end the session behind a message
 * dialog, and the counter that limits nested widgets.
 */
#include <cctype>
#include <set>

#include "net/dispatch.h"
#include "net/literal.h"
#include "net/net.h"
#include "net/words.h"
#include "state/text.h"
#include "net_fixture.h"

namespace {

using net_test::kKey;
using net_test::NetFixture;
using V = std::vector<std::string>;

class Dispatch : public NetFixture {};

// The text splits at "|n|" into "start_match", "", "start_game" and "". The two empty parts must
// neither run nor raise an error.
TEST_F(Dispatch, CommandsOfAPacketRunInOrderSkippingEmptyParts) {
    net::run_commands(net::split_commands("start_match|n||n|start_game|n|"));
    EXPECT_TRUE(v::start_match);
    EXPECT_TRUE(v::start_game);
}

// Three spaces are not an empty part: they reach the dispatcher, hold no word and raise
// CommandError. Nothing is rolled back, so start_match stays set while start_game is never
// reached.
TEST_F(Dispatch, WhiteSpaceOnlyPartFailsAndDropsTheRest) {
    EXPECT_THROW(net::run_commands({"start_match", "   ", "start_game"}), net::CommandError);
    EXPECT_TRUE(v::start_match);
    EXPECT_FALSE(v::start_game);
}

TEST_F(Dispatch, UnknownNamesAndFailedGuardsAreIgnored) {
    // Four ways to match nothing without throwing: an unknown name, another case, a name cut
    // short, and open_chest without its data. The closing start_match shows that the loop went on
    // past them.
    net::run_commands({"no_such_command 1 2", "START_GAME", "start_gam", "open_chest platinum", "start_match"});
    EXPECT_FALSE(v::start_game);
    EXPECT_EQ(v::chest, "");
    EXPECT_TRUE(v::start_match);
}

TEST_F(Dispatch, StateConditionIgnoresDeathWhileDying) {
    v::dieing = true;
    net::run_commands({"death"});
    EXPECT_FALSE(v::death);
    v::dieing = false;
    // The first death sets dieing, so the second one in the same packet meets the condition and is
    // ignored.
    net::run_commands({"death", "death"});
    EXPECT_TRUE(v::dieing);
    EXPECT_TRUE(v::death);
}

TEST_F(Dispatch, ScreenFlags) {
    net::connected = true;
    net::run_commands({"disconnect"});
    EXPECT_TRUE(v::mainmenu);
    EXPECT_TRUE(net::connected) << "disconnect only ends the screen";
    // Lowered again so that the next check sees go_lobby raise it, not what disconnect left
    // behind.
    v::mainmenu = false;
    net::run_commands({"go_lobby"});
    EXPECT_EQ(v::which_menu, "lobby");
    EXPECT_TRUE(v::mainmenu);
    v::exiting = true;
    net::run_commands({"stop_exiting"});
    EXPECT_FALSE(v::exiting);
}

TEST_F(Dispatch, OpenChestReadsTheLiteralAsData) {
    // The literal contains spaces, so the handler has to take everything after the kind as one
    // text, not as the next word.
    net::run_commands({"open_chest diamond {'coins': 120, 'items': ['MP7', ('skin', 2)], 'rare': True}"});
    EXPECT_EQ(v::chest, "diamond");
    ASSERT_EQ(v::chest_data.size(), 3u);
    EXPECT_EQ(*v::chest_data.find("coins"), value::Value(int64_t{120}));
    EXPECT_EQ(*v::chest_data.find("rare"), value::Value(true));

    // Not a literal: the kind is set, the contents stay, the rest of the packet is lost.
    EXPECT_THROW(net::run_commands({"open_chest platinum __import__('os')", "start_game"}), net::LiteralError);
    EXPECT_EQ(v::chest, "platinum");
    EXPECT_EQ(v::chest_data.size(), 3u);
    EXPECT_FALSE(v::start_game);
}

TEST_F(Dispatch, WeaponListRebuildsSorts) {
    // Names are separated by "||". The repeated knife is listed once, and laser_gun, which belongs
    // to no group, leaves no trace.
    net::run_commands({"get_weapons knife||ak47||knife||laser_gun||MP7"});
    ASSERT_EQ(v::sorts.size(), 9u);
    EXPECT_EQ(v::sorts[0], (V{"melee", "knife"}));
    // Rows follow the fixed order of the groups, not the order sent: MP7 came last but stands in
    // row 4, before ak47 in row 5.
    EXPECT_EQ(v::sorts[4], (V{"sub_machine_guns", "MP7"}));
    EXPECT_EQ(v::sorts[5], (V{"assault_rifles", "ak47"}));
    // A row begins with its group name, so size 1 means a group without weapons.
    for (size_t i : {1, 2, 3, 6, 7, 8}) EXPECT_EQ(v::sorts[i].size(), 1u) << i;

    // Without a list the result is the default table; the weapons of the previous call do not
    // linger.
    net::run_commands({"get_weapons"});
    EXPECT_EQ(v::sorts, v::default_sorts());
}

TEST_F(Dispatch, TableNamesAreUniqueAndFound) {
    std::set<std::string_view> names;
    for (const auto& row : net::command_table()) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        // Compares addresses: the lookup must return the row inside the table itself, not a copy
        // of it.
        EXPECT_EQ(net::find_command(row.name), &row);
    }
    EXPECT_EQ(net::find_command("nope"), nullptr);
}

// Names one step away from a row (a byte more or less, a changed first or last byte, another
// case) must not find it: the index hashes only part of a long name.
TEST(CommandTable, NearMissNamesFindNothing) {
    std::set<std::string_view> names;
    for (const auto& row : net::command_table()) names.insert(row.name);
    for (const auto& row : net::command_table()) {
        const std::string name(row.name);
        // Cutting the last byte here, and indexing the first and last below, relies on no row
        // having an empty name.
        std::vector<std::string> misses = {name + "x", name.substr(0, name.size() - 1), "x" + name, name + " "};
        std::string first = name, last = name, middle = name, upper = name;
        // Flipping the lowest bit gives a neighbouring character of the same length, such as 's'
        // (0x73) to 'r' (0x72), so a comparison of lengths alone cannot reject it.
        first[0] = char(first[0] ^ 1);
        last.back() = char(last.back() ^ 1);
        middle[middle.size() / 2] = char(middle[middle.size() / 2] ^ 1);
        // toupper is undefined for negative values other than EOF, hence the cast through unsigned
        // char.
        for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        misses.insert(misses.end(), {first, last, middle, upper});
        for (const auto& miss : misses) {
            const net::command_row* found = net::find_command(miss);
            // A changed name can happen to be another real command. Then the lookup must give
            // exactly that row, so the expectation depends on the set of names.
            if (names.count(miss)) {
                ASSERT_NE(found, nullptr) << miss;
                EXPECT_EQ(found->name, miss);
            } else {
                EXPECT_EQ(found, nullptr) << miss;
            }
        }
    }
}

TEST(Command, WordsNumbersAndRest) {
    net::command c("go 1.5 -2 3e1");
    EXPECT_EQ(c.words(), (V{"go", "1.5", "-2", "3e1"}));
    EXPECT_DOUBLE_EQ(c.number(1), 1.5);
    EXPECT_EQ(c.whole(2), -2);
    // Word 1 is "1.5": number accepts it, whole does not. Word 4 is one past the last, as the
    // words count from 0 with the command name.
    EXPECT_THROW(c.whole(1), net::CommandError);
    EXPECT_THROW(c.word(4), net::CommandError);
    EXPECT_EQ(net::command("speak hello world").rest(1), "hello world");
}

// One command object serves every command of a packet: each text must get its own words, and
// a word handed out as a reference must keep its value while later words are asked for.
TEST(Command, ResetGivesEachTextItsOwnWords) {
    // The texts mix one-byte and multi-byte white space (U+00A0, U+3000, U+2028) with bytes that
    // are not valid UTF-8, which stay part of their word. The string literals are broken after
    // \xfe and \xa8 because a hex escape would swallow a following b or d.
    const std::vector<std::pair<std::string, V>> texts = {
        {"move_player p1 201.5 202 0", {"move_player", "p1", "201.5", "202", "0"}},
        {"  speak\tone\u00a0two\u3000 ", {"speak", "one", "two"}},
        {"x", {"x"}},
        {"a\xff\xfe" "b c\xe2\x80\xa8" "d", {"a\xff\xfe" "b", "c", "d"}},
        {"player_sound p1 sounds\\step.ogg 0", {"player_sound", "p1", "sounds\\step.ogg", "0"}},
    };
    net::command c;
    // The first round goes through reset_copy, the second through reset with a temporary. That
    // temporary is gone after the statement, so the command must hold the text itself.
    for (int round = 0; round < 2; ++round) {
        for (const auto& [text, words] : texts) {
            SCOPED_TRACE(text);
            if (round == 0) {
                c.reset_copy(text);
            } else {
                c.reset(std::string(text));
            }
            ASSERT_EQ(c.word_count(), words.size());
            const std::string& first = c.word(0);
            // Asks from the last word to the first while the reference to word 0 is held. The test
            // i-- > 0 lets an unsigned index reach 0 and stop.
            for (size_t i = words.size(); i-- > 0;) {
                EXPECT_EQ(c.view(i), words[i]);
                EXPECT_EQ(c.word(i), words[i]);
            }
            EXPECT_EQ(first, words[0]);
            // Equal addresses show that word 0 was not stored anew while the other words were
            // produced.
            EXPECT_EQ(&first, &c.word(0));
            EXPECT_EQ(c.words(), words);
            EXPECT_THROW(c.view(words.size()), net::CommandError);
            EXPECT_EQ(c.rest(1), net::rest_after(text, words, 1));
        }
    }
}

// A long command (a map text) has its words found only as far as they are asked for: whatever
// is asked first, each word, the count and the rest come out as splitting the whole text gives
// them, also where a character of several bytes (white space or not) lies at any place.
TEST(Command, WordsAskedForOneByOneMatchTheWholeSplit) {
    const std::vector<std::string> pieces = {"wall", "é", "\u00a0", "x", "\u3000", "\t", " ", "100", "\xe2\x80\xa8", "ü"};
    std::string text = "mapdata ";
    // The i / 3 term shifts the cycle of ten pieces, so different pieces become neighbours and
    // multi-byte characters fall at many offsets. The picks start with 0, 7, 4, 2.
    for (size_t i = 0; text.size() < 9000; ++i) text += pieces[(i * 7 + i / 3) % pieces.size()];
    const V all = text::split(text);
    ASSERT_GT(all.size(), 1000u);
    std::vector<size_t> firsts;
    // Each index is the first request made to a fresh command: the start, the near part, far in,
    // and the very last word, which forces a scan of the whole text.
    for (size_t k : {size_t(0), size_t(1), size_t(37), size_t(300), all.size() - 1}) firsts.push_back(k);
    for (const size_t first : firsts) {
        SCOPED_TRACE(first);
        net::command c(text);
        EXPECT_EQ(c.view(first), all[first]);
        const std::string& kept = c.word(first);
        EXPECT_TRUE(c.more_words_than(first));
        // The step grows with i: every word up to 50, every second one from there, every third
        // from 100. Starting at 0 also asks for words that lie before the one requested first.
        for (size_t i = 0; i < all.size(); i += 1 + i / 50) {
            EXPECT_EQ(c.view(i), all[i]) << i;
            EXPECT_EQ(c.word(i), all[i]) << i;
        }
        EXPECT_EQ(kept, all[first]);
        EXPECT_EQ(&kept, &c.word(first));
        EXPECT_EQ(c.word_count(), all.size());
        EXPECT_FALSE(c.more_words_than(all.size()));
        EXPECT_TRUE(c.more_words_than(all.size() - 1));
        EXPECT_THROW(c.view(all.size()), net::CommandError);
    }
    // A new command for each k makes rest the first request, with no words found beforehand.
    for (size_t k : {size_t(1), size_t(2), size_t(150)}) {
        net::command c(text);
        EXPECT_EQ(c.rest(k), net::rest_after(text, all, k)) << k;
    }
    // A short command after the long one gets its own words, all of them.
    net::command c(text);
    // Only the beginning has been asked for when the text is replaced, so leftover progress from
    // the long text would show in the short one's count or words.
    EXPECT_EQ(c.view(3), all[3]);
    c.reset_copy("speak one two");
    EXPECT_EQ(c.word_count(), 3u);
    EXPECT_EQ(c.word(2), "two");
    EXPECT_THROW(c.view(3), net::CommandError);
}

TEST_F(Dispatch, NetloopTakesOnePacketPerCallAndDropsABadOne) {
    // Three packets on one connection. The middle one has the closing "|end|" but a body that is
    // not hexadecimal, so it is complete yet cannot be decoded.
    server.accept()
        .send("start_match")
        .send_raw("nothex|end|")
        .send("go_lobby|n|start_game");
    server.start();
    connect_client();
    // The packet arrives over a real socket, so early calls may find nothing and netloop is
    // repeated until the flag appears.
    ASSERT_TRUE(poll_until([] {
        net::netloop();
        return v::start_match;
    }));
    EXPECT_FALSE(v::start_game);
    // The undecodable packet fails its call and is gone.
    bool failed = poll_until([] {
        try {
            net::netloop();
        } catch (const net::PacketError&) {
            return true;
        }
        return false;
    });
    EXPECT_TRUE(failed);
    EXPECT_FALSE(v::start_game);
    ASSERT_TRUE(poll_until([] {
        net::netloop();
        return v::start_game;
    }));
    // go_lobby came first in the packet that set start_game, so its effect must be there as well.
    EXPECT_EQ(v::which_menu, "lobby");
    EXPECT_FALSE(net::socket()->blocking());
    ASSERT_TRUE(server.finish()) << server.failure();
}

}  // namespace

namespace {

// Runs commands that open a message dialog inside run_commands. The idle handler acts as the
// player, since the test itself is blocked until the dialog closes.
class Removal : public NetFixture {
protected:
    void SetUp() override {
        NetFixture::SetUp();
        // The player closes each message dialog; note whether the client was still connected.
        fake.events->on_idle = [this] {
            auto said = fake.speech->texts();
            // Compares the number of spoken texts with the number already handled, so Return is
            // pressed once for new speech and not on every idle call.
            if (said.size() > answered) {
                answered = said.size();
                connected_at_message.push_back(net::connected);
                fake.events->press(40, 13);
            }
        };
        server.accept();
        server.start();
        connect_client();
    }
    size_t answered = 0;
    std::vector<bool> connected_at_message;
};

TEST_F(Removal, KickShowsItsMessageThenDisconnectsAndEndsThePacket) {
    net::run_commands({"kick", "start_game"});
    EXPECT_TRUE(fake.speech->said("you've been kicked from the server"));
    // One entry with the value true: a single dialog was shown, and the connection was dropped
    // only after it.
    EXPECT_EQ(connected_at_message, std::vector<bool>{true});
    EXPECT_FALSE(net::connected);
    EXPECT_EQ(v::which_menu, "mainmenu");
    EXPECT_TRUE(v::mainmenu);
    EXPECT_FALSE(v::start_game);
    // A later go_lobby sets the lobby again.
    net::run_commands({"go_lobby"});
    EXPECT_EQ(v::which_menu, "lobby");
}

TEST_F(Removal, BanAndSpeedhackedLetTheRestOfThePacketRun) {
    // Starts from "lobby" to show that speedhacked leaves which_menu alone, whereas ban below
    // changes it to "mainmenu".
    v::which_menu = "lobby";
    net::run_commands({"speedhacked", "start_match"});
    EXPECT_TRUE(fake.speech->said("speedhacking is not allowed"));
    EXPECT_EQ(v::which_menu, "lobby");
    EXPECT_TRUE(v::mainmenu);
    EXPECT_TRUE(v::start_match);
    EXPECT_FALSE(net::connected);

    // speedhacked has ended the connection. Without a new one, the final check that ban
    // disconnects would hold in advance.
    connect_client();
    net::run_commands({"ban", "start_game"});
    EXPECT_TRUE(fake.speech->said("you've been banned from the server"));
    EXPECT_EQ(v::which_menu, "mainmenu");
    EXPECT_TRUE(v::start_game);
    EXPECT_FALSE(net::connected);
}

TEST_F(Removal, RestartKeepsTheBuffersAndAsksForTheReconnection) {
    // Emptied first, so the snapshot found at the end can only come from this restart.
    v::reconnect_buffer_snapshot.reset();
    v::add_buffer_item("chats", "hello");
    net::run_commands({"restart"});
    EXPECT_TRUE(v::reconnecting);
    EXPECT_FALSE(net::connected);
    EXPECT_TRUE(v::reconnect_buffer_snapshot.has_value());
}

}  // namespace

namespace {

// A server that opens a widget from inside another's tick may nest them only so deep.
TEST(WidgetNesting, RefusesBeyondTheLimitAndCountsBackDown) {
    ASSERT_EQ(net::widget_nesting::depth(), 0);
    {
        // Held by pointer so that one level can be closed early with pop_back while the others
        // stay open.
        std::vector<std::unique_ptr<net::widget_nesting>> open;
        for (int i = 0; i < net::max_widget_depth; ++i) {
            open.push_back(std::make_unique<net::widget_nesting>());
            EXPECT_TRUE(open.back()->entered());
        }
        EXPECT_EQ(net::widget_nesting::depth(), net::max_widget_depth);
        // A refused object must not count down when it is destroyed. With a limit of N the depth
        // goes N, N (refused), N-1 (pop_back), N (again), and leaving the block must end at 0, not
        // at -1.
        net::widget_nesting refused;
        EXPECT_FALSE(refused.entered());
        EXPECT_EQ(net::widget_nesting::depth(), net::max_widget_depth);
        open.pop_back();
        net::widget_nesting again;
        EXPECT_TRUE(again.entered());
    }
    EXPECT_EQ(net::widget_nesting::depth(), 0);
}

}  // namespace
