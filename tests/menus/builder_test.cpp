/*
 * Tests the map builder by queuing a whole dialogue of keys and typed answers, then running the
 * menu over it. The fixture's helpers choose an entry, fill its prompts and pickers, and run()
 * returns the commands sent; the journal also keeps speech and sounds for closer checks. The
 * shared clock t orders the queued input, so the helpers must be called in the order the player
 * would act, and before the menu starts. The later tests call the line editor directly and compare
 * both the sent map text and v::mapdata.
 */
#include <gtest/gtest.h>

#include "menus/menus.h"
#include "state/v.h"
#include "widgets/ui.h"
#include "widgets/widget_fixture.h"

namespace {

using namespace widget_test;
using Strings = std::vector<std::string>;

// Builder entries in menu order.
enum Entry {
    // The values are zero-based menu positions that entry() turns into key presses. A change to
    // the order of the builder menu has to be made here too, or the tests choose the wrong
    // entries.
    platform, wall, staircase, zone, region, object, reverb_zone, demper_zone, sound_source, bounded_source,
    ambience, location, url_music, remove_url_music, allow_zone, respawn_zone, sub_tile, edit_line, remove_line,
    paste, get_map_data
};

class BuilderTest : public WidgetTest {
protected:
    // Advanced by 5 before each queued event, so that no two share a time. Tests that bypass run()
    // must move it past now() themselves before queuing more input.
    int64_t t = 5;
    test_support::Scoped<test_support::ClipboardRecorder> clipboard;

    // Fills the lists that the pickers offer. The objects are deliberately out of order so that
    // sorting shows, and the two items are what the allow_zone test steps through.
    void SetUp() override {
        WidgetTest::SetUp();
        v::srclist = v::default_srclist();
        v::itemlist = {"A", "B"};
        v::objlist = {"table", "Barrel", "chair"};
        v::mapdata.clear();
    }
    void key(Key k) { press_at((t += 5), k); }
    // The loop runs index + 1 times because the first DOWN lands on entry 0: entry(wall), with
    // value 1, presses DOWN twice and then Return.
    void entry(int index) {
        for (int i = 0; i <= index; ++i) key(DOWN);
        key(RETURN);
    }
    // Type-ahead to the entry, then Return.
    void typed(const std::string& name) {
        // Digits use the keyboard's scancode order, 1 to 9 from 30 and 0 after them at 39, so the
        // 2 in "wood2" becomes 30 + 1 = 31. Names may hold only lower-case letters and digits,
        // since the last branch takes anything else for a digit.
        for (char c : name) {
            if (c >= 'a' && c <= 'z')
                key(letter(c));
            else if (c == '0')
                key(Key{39, '0'});
            else
                key(Key{30 + (c - '1'), c});
        }
        key(RETURN);
    }
    // Empty text queues Escape instead of Return. What a cancelled prompt means depends on the
    // entry: a number prompt ends the builder, while a zone's text may be left blank.
    void answer(const std::string& text) {
        if (!text.empty()) type_at((t += 5), text);
        key(text.empty() ? ESCAPE : RETURN);
    }
    void answers(const Strings& texts) {
        for (const auto& a : texts) answer(a);
    }
    // Leaves out send:stop_shooting, which the menu sends as it opens, so that an expected list
    // holds just the commands of the chosen entry.
    Strings sends() const {
        Strings out;
        for (const auto& e : journal)
            if (e.rfind("send:", 0) == 0 && e != "send:stop_shooting") out.push_back(e.substr(5));
        return out;
    }
    // Clears the journal first, so the result and any later count() belong to this run alone. The
    // clock has moved on while the menu ran, hence t is set past now() before the next dialogue is
    // queued.
    Strings run() {
        journal.clear();
        menus::buildermenu();
        Strings s = sends();
        t = now() + 5;
        return s;
    }
};

TEST_F(BuilderTest, EachKindSendsItsBuildCommand) {
    // The six answers follow the order of the prompts: minimum and maximum x, then y, then z. The
    // command carries them in the same order.
    const Strings box = {"0", "10", "0", "20", "0", "0"};
    entry(platform);
    answers(box);
    typed("grass1");
    EXPECT_EQ(run(), Strings{"build platform 0 10 0 20 0 0 grass1"});

    // Typing "brick" is enough to find the wall here, though the command says wallbrick. The
    // staircase below types the full "wallbrick" in its own wall picker.
    entry(wall);
    answers(box);
    typed("brick");
    answer("300");
    EXPECT_EQ(run(), Strings{"build wall 0 10 0 20 0 0 wallbrick 300"});

    entry(staircase);
    answers(box);
    typed("wood2");
    typed("wallbrick");
    answer("2");
    answer("");  // no zone: the command ends with a blank
    EXPECT_EQ(run(), Strings{"build staircase 0 10 0 20 0 0 wood2 wallbrick 2 "});

    // Cancelling the text doesn't cancel the zone: the command still goes out, ending in the blank
    // that would come before the text.
    entry(zone);
    answers(box);
    answer("");
    EXPECT_EQ(run(), Strings{"build zone 0 10 0 20 0 0 "});

    entry(region);
    answers(box);
    answer("the hall");
    EXPECT_EQ(run(), Strings{"build region 0 10 0 20 0 0 the hall"});

    entry(object);
    answers(box);
    key(DOWN);  // the sorted list starts with Barrel
    key(RETURN);
    answer("3");
    EXPECT_EQ(run(), Strings{"build object 0 10 0 20 0 0 Barrel 3"});
    // The picker sorts v::objlist itself, not a copy, so the new order remains after the menu
    // closes.
    EXPECT_EQ(v::objlist, (Strings{"Barrel", "chair", "table"}));

    entry(reverb_zone);
    answers(box);
    answers({"-5", "2000"});
    EXPECT_EQ(run(), Strings{"build rv 0 10 0 20 0 0 -5 2000"});

    // The sound's name is typed at a prompt here, not picked from a list, and goes out as it
    // stands. The sources and the ambience take theirs from a picker and send it with .ogg added.
    entry(demper_zone);
    answers(box);
    answers({"birds1", "20"});
    EXPECT_EQ(run(), Strings{"build dz 0 10 0 20 0 0 birds1 20"});

    entry(sound_source);
    answers(box);
    typed("birds1");
    answer("-10");
    EXPECT_EQ(run(), Strings{"build src 0 10 0 20 0 0 birds1.ogg -10"});

    entry(bounded_source);
    answers(box);
    typed("wind");
    answers({"5", "0 10 0 10 0 10||1 2 3 4 5 6"});
    EXPECT_EQ(run(), Strings{"build bounded_source 0 10 0 20 0 0 wind.ogg 5 0 10 0 10 0 10||1 2 3 4 5 6"});

    entry(ambience);
    answers(box);
    typed("sewer");
    answer("0");
    EXPECT_EQ(run(), Strings{"build ambience 0 10 0 20 0 0 sewer.ogg 0"});

    // A location is a point, so it asks for three numbers and a text instead of the six box
    // limits.
    entry(location);
    answers({"5", "6", "0", "fountain"});
    EXPECT_EQ(run(), Strings{"build location 5 6 0 fountain"});

    entry(respawn_zone);
    answers(box);
    answers({"1", "2", "3", "4", "5", "6"});
    EXPECT_EQ(run(), Strings{"build respawn_zone 0 10 0 20 0 0 1 2 3 4 5 6"});

    entry(sub_tile);
    answers(box);
    typed("glass");
    EXPECT_EQ(run(), Strings{"build sub_tile 0 10 0 20 0 0 glass"});
}

// Every prompt and picker of the builder speaks its text as it opens, in the order the player
// meets them.
TEST_F(BuilderTest, ThePromptsSpeakTheirTexts) {
    auto enter = [](const std::string& what) { return "Enter the " + what + ". Press enter when you're done."; };
    Strings box_prompts;
    for (const char* part : {"minimum x", "maximum x", "minimum y", "maximum y", "minimum z", "maximum z"})
        box_prompts.push_back(enter(part));
    const Strings box = {"0", "10", "0", "20", "0", "0"};
    // Puts the menu's title and the six box prompts in front of an entry's own texts. Entries
    // without a box, such as location, write out their full list instead.
    auto with_box = [&](Strings more) {
        Strings all = {"builder menu. Please select an option"};
        all.insert(all.end(), box_prompts.begin(), box_prompts.end());
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    struct Case {
        const char* kind;
        // Queues the input when called, not when the table is built. Otherwise the keys of all the
        // cases would be queued together and the first menu would run into those of the next.
        std::function<void()> drive;
        Strings prompts;
    };
    const std::vector<Case> cases = {
        {"platform", [&] { entry(platform); answers(box); typed("grass1"); }, with_box({"select a platform"})},
        {"wall", [&] { entry(wall); answers(box); typed("brick"); answer("300"); },
         with_box({"select a wall", "Enter the strength of the wall. The defalt is 5000. Press enter when you're done."})},
        {"staircase",
         [&] { entry(staircase); answers(box); typed("wood2"); typed("wallbrick"); answer("2"); answer("up"); },
         with_box({"select a platform", "select a wall",
                   "Enter the direction of the staircase. 1 for south to north, 2 for north to south, 3 for east to "
                   "west and 4 for west to east. Press enter when you're done.",
                   "Enter the zone which belongs to this staircase. Leave blank for empty Press enter when you're "
                   "done."})},
        {"zone", [&] { entry(zone); answers(box); answer("hall"); }, with_box({"type the text of the zone here."})},
        {"region", [&] { entry(region); answers(box); answer("hall"); },
         with_box({"type the text of the region here."})},
        {"object", [&] { entry(object); answers(box); key(DOWN); key(RETURN); answer("3"); },
         with_box({"select an object", "Enter the direction of the object. 1 for north, 2 for east, 3 for south and 4 "
                                       "for west. Press enter when you're done."})},
        {"reverb zone", [&] { entry(reverb_zone); answers(box); answers({"-5", "2000"}); },
         with_box({enter("reverb mix"), enter("reverb time")})},
        {"demper zone", [&] { entry(demper_zone); answers(box); answers({"birds1", "20"}); },
         with_box({"Enter the name of the sound_source which should be effected. Press enter when you're done.",
                   "Enter the volume of the sound_source[how many it should lower it]. Press enter when you're "
                   "done."})},
        {"sound source", [&] { entry(sound_source); answers(box); typed("birds1"); answer("-10"); },
         with_box({"select a sound",
                   "Enter the volume of the sound source. The defalt is 0. Press enter when you're done."})},
        {"bounded sound source",
         [&] { entry(bounded_source); answers(box); typed("wind"); answers({"5", "0 10 0 10 0 10"}); },
         with_box({"select a sound",
                   "Enter the volume of the bounded source. The defalt is 0. Press enter when you're done.",
                   "type here your bounded_zones for example 0 10 0 10 0 10 use || to split the bounded_zones"})},
        {"ambience", [&] { entry(ambience); answers(box); typed("sewer"); answer("0"); },
         with_box({"select a sound", "Enter the volume of the ambience. The defalt is 0. Press enter when you're done."})},
        {"location", [&] { entry(location); answers({"5", "6", "0", "fountain"}); },
         {"builder menu. Please select an option", enter("x"), enter("y"), enter("z"),
          "type the text of the location here."}},
        {"allow_zone", [&] { entry(allow_zone); answers(box); key(DOWN); key(RETURN); answer("30"); key(ESCAPE); },
         with_box({"select a item", "Enter the chanse to find this item. Press enter when you're done.",
                   "select a item"})},
        {"respawn_zone", [&] { entry(respawn_zone); answers(box); answers({"1", "2", "3", "4", "5", "6"}); },
         with_box({enter("spawn minimum x"), enter("spawn maximum x"), enter("spawn minimum y"),
                   enter("spawn maximum y"), enter("spawn minimum z"), enter("spawn maximum z")})},
        {"sub_tile", [&] { entry(sub_tile); answers(box); typed("glass"); }, with_box({"select a tile"})},
        {"url music", [&] { entry(url_music); answer("http://radio.example/a.mp3"); },
         {"builder menu. Please select an option",
          "type the url music address. Direct mp3, ogg, or radio stream urls work best."}},
        {"remove url music", [&] { entry(remove_url_music); key(DOWN); key(RETURN); },
         {"builder menu. Please select an option", "do you want to remove the url music from this map?"}},
        {"paste", [&] { entry(paste); key(ESCAPE); },
         {"builder menu. Please select an option", "do you want to oferwrite the map data?"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        c.drive();
        run();
        // The spoken texts, of which the prompts' own must come in this order.
        Strings said;
        // Both forms of speech entry count, say: with a prefix of four characters and say!: with
        // five. They go into one list because the order between them matters.
        for (const auto& e : journal) {
            if (e.rfind("say:", 0) == 0) said.push_back(e.substr(4));
            if (e.rfind("say!:", 0) == 0) said.push_back(e.substr(5));
        }
        // Index of the next prompt to be heard. It moves on only at a match, so other speech may
        // come in between: with prompts p, q and speech p, x, q it ends at 2, the full count. A
        // missing or misplaced prompt leaves it short.
        size_t next = 0;
        for (const auto& text : said)
            if (next < c.prompts.size() && text == c.prompts[next]) ++next;
        EXPECT_EQ(next, c.prompts.size()) << "not spoken in order from: \"" << c.prompts[std::min(next, c.prompts.size() - 1)] << "\"";
    }
}

TEST_F(BuilderTest, NumbersAreWholeOrTheBuilderEnds) {
    entry(location);
    answers({"007", "+3", " 4 ", "x"});
    EXPECT_EQ(run(), Strings{"build location 7 3 4 x"});

    // The negative number is accepted and the fraction ends the builder, so the prompt for z must
    // not have opened.
    entry(location);
    answers({"-2", "1.5"});
    EXPECT_EQ(run(), Strings{});
    EXPECT_EQ(count("say:this input isn't legal."), 1u);
    EXPECT_FALSE(any_containing("Enter the z."));

    entry(wall);
    answers({"0", "1", "0", "1", "0", "1"});
    typed("brick");
    answer("");  // no default on the client
    EXPECT_EQ(run(), Strings{});
    EXPECT_EQ(count("say:this input isn't legal."), 1u);
}

TEST_F(BuilderTest, PickersPreviewTheirSoundsAndEscapeEndsSilently) {
    entry(sound_source);
    answers({"0", "1", "0", "1", "0", "1"});
    for (int i = 0; i < 3; ++i) key(DOWN);  // birds1
    // Space plays the highlighted sound without choosing it, so the picker is still open for the
    // Escape that follows. Unlike a cancelled number prompt, leaving a picker gives no message
    // about illegal input.
    key(SPACE);
    key(ESCAPE);
    EXPECT_EQ(run(), Strings{});
    EXPECT_EQ(count("play:sounds\\birds1.ogg"), 1u);
    EXPECT_EQ(count("say:this input isn't legal."), 0u);
    // The pickers play none of the builder menu's sounds.
    EXPECT_EQ(count("play:sounds\\menuopen.ogg"), 1u);

    key(ESCAPE);
    EXPECT_EQ(run(), Strings{});
    // Compares the whole journal, including the stop_shooting that sends() filters out, so any
    // extra sound or speech on a plain Escape fails the test.
    EXPECT_EQ(journal, (Strings{"send:stop_shooting", "say:builder menu. Please select an option",
                                "play:sounds\\menuopen.ogg", "play:sounds\\menuclose.ogg"}));
}

// The item picker reopens after each chance until Escape ends the collection. A gets 30; B gets 0
// and is dropped but stays in the list, so the same two DOWNs reach it again for 5. The pairs are
// joined as A;30:B;5, and with no pair at all nothing is sent.
TEST_F(BuilderTest, AllowZoneCollectsItemsWithTheirChances) {
    entry(allow_zone);
    answers({"0", "1", "0", "1", "0", "1"});
    key(DOWN);
    key(RETURN);
    answer("30");
    key(DOWN);
    key(DOWN);
    key(RETURN);
    answer("0");  // dropped without a message
    key(DOWN);
    key(DOWN);
    key(RETURN);
    answer("5");
    key(ESCAPE);
    EXPECT_EQ(run(), Strings{"build allow_zone 0 1 0 1 0 1 A;30:B;5"});

    entry(allow_zone);
    answers({"0", "1", "0", "1", "0", "1"});
    key(ESCAPE);
    EXPECT_EQ(run(), Strings{});
}

TEST_F(BuilderTest, ActionEntries) {
    entry(get_map_data);
    EXPECT_EQ(run(), Strings{"mapdata"});
    entry(url_music);
    answer("http://radio.example/stream.mp3");
    EXPECT_EQ(run(), Strings{"build url_music http://radio.example/stream.mp3"});
    entry(url_music);
    answer("");
    EXPECT_EQ(run(), Strings{});
    entry(remove_url_music);
    // One DOWN lands on the answer that confirms. Escape at the same question, as in the last run
    // of this test, sends nothing.
    key(DOWN);
    key(RETURN);
    EXPECT_EQ(run(), Strings{"build remove_url_music"});
    entry(remove_url_music);
    key(ESCAPE);
    EXPECT_EQ(run(), Strings{});
}

TEST_F(BuilderTest, ClipboardMapDataIsCleanedAndLimitedInCharacters) {
    struct Case {
        std::string clip;
        Strings sent;
        std::string said;
    };
    const std::string million(1000000, 'x');
    std::string wide;
    // Two million bytes but one million characters, so this text passes only if the limit counts
    // characters. The case with one more x than a million shows the other side of the limit.
    for (int i = 0; i < 1000000; ++i) wide += "\xc3\xa9";  // two bytes, one character
    // The first text needs its explicit length of 15, since it would otherwise end at its first
    // NUL. Its \0\r\0\n must come out as a single line break, which requires dropping the NULs
    // before \r\n is joined; a lone \r also becomes a line break, and the outer blanks are
    // trimmed.
    const std::vector<Case> cases = {
        {std::string("  a\r\nb\rc\0\r\0\nd \n", 15), {"new_mapdata a\nb\nc\nd"}, "the map data was sent to the server."},
        {million, {"new_mapdata " + million}, "the map data was sent to the server."},
        {wide, {"new_mapdata " + wide}, "the map data was sent to the server."},
        {million + "y", {}, "the map data is too large. the maximum size is one million characters."},
        {std::string(" \0\r\n\t", 5), {}, "the clipboard does not contain map data."},
        {"a|n|kick x", {}, "the map data holds a packet separator and can't be sent."},
    };
    for (const auto& c : cases) {
        clipboard->text = c.clip;
        entry(paste);
        key(DOWN);
        key(RETURN);
        EXPECT_EQ(run(), c.sent);
        // Refusals are checked by their spoken text as well, because an empty list of sends alone
        // wouldn't tell which of the three reasons applied.
        EXPECT_EQ(count("say:" + c.said), 1u) << c.said;
    }
    // Declined: nothing read, nothing sent.
    entry(paste);
    key(ESCAPE);
    EXPECT_EQ(run(), Strings{});

    // A send that fails is not reported as sent.
    auto old = widgets::set_send_report_hook([](const std::string&) { return false; });
    clipboard->text = "a";
    entry(paste);
    key(DOWN);
    key(RETURN);
    // The returned commands are ignored, since the hook reports failure and the point is what the
    // player is told afterwards.
    run();
    widgets::set_send_report_hook(old);
    EXPECT_FALSE(any_containing("was sent"));
}

// Reuses the builder's key helpers but calls menus::lines_menu directly. These tests therefore
// don't go through run(), and clear the journal and reset t on their own where they need to.
class LinesTest : public BuilderTest {};

TEST_F(LinesTest, RemoveClearsTheFirstEqualLineOnly) {
    struct Case {
        std::string data;
        int pick;  // entry index
        std::string sent, after;
    };
    // A removed line is emptied, not cut out, so the line count stays the same: A, B, C becomes
    // "A\n\nC", sent as A||||||C with ||| for each line break. The second case shows that the
    // whole line must match, as "zone hall" leaves "zone hallway" alone. In the third, the empty
    // line isn't listed, so index 1 is the second x, yet the first is cleared.
    const std::vector<Case> cases = {
        {"A\nB\nC", 1, "new_mapdata A||||||C", "A\n\nC"},
        {"zone hallway\nzone hall", 1, "new_mapdata zone hallway|||", "zone hallway\n"},
        {"x\n\nx", 1, "new_mapdata ||||||x", "\n\nx"},  // two equal lines: the first is cleared
    };
    for (const auto& c : cases) {
        v::mapdata = c.data;
        for (int i = 0; i <= c.pick; ++i) key(DOWN);
        key(RETURN);
        journal.clear();
        menus::lines_menu(v::mapdata, "remove");
        t = now() + 5;
        EXPECT_EQ(sends(), Strings{c.sent});
        EXPECT_EQ(v::mapdata, c.after);
        EXPECT_EQ(count("say:which line do you want to remove"), 1u);
    }
}

// The prompt opens with the line's current text. Return alone therefore keeps it, and the map is
// still sent; typed text is appended, which turns B into B|||C. Locally that stays one line,
// although the sent form writes line breaks with the same ||| sign.
TEST_F(LinesTest, EditReplacesTheLineAndSecondEditsListTheNewText) {
    v::mapdata = "A\nB";
    key(DOWN);
    key(RETURN);
    key(RETURN);  // unchanged
    menus::lines_menu(v::mapdata, "edit");
    EXPECT_EQ(sends(), Strings{"new_mapdata A|||B"});

    journal.clear();
    t = now() + 5;
    key(DOWN);
    key(DOWN);
    key(RETURN);
    type_at((t += 5), "|||C");
    key(RETURN);
    menus::lines_menu(v::mapdata, "edit");
    EXPECT_EQ(sends(), Strings{"new_mapdata A|||B|||C"});
    EXPECT_EQ(v::mapdata, "A\nB|||C");
}

// A line is chosen and its edit prompt opens, then the prompt gives no text: the map text stays
// as it was and nothing goes to the server.
TEST_F(LinesTest, ACancelledEditPromptChangesNothingAndSendsNothing) {
    struct Case {
        const char* how;
        // Called after the keys that choose the line are queued, so its event falls while the edit
        // prompt is open.
        std::function<void()> at_prompt;
    };
    const std::vector<Case> cases = {
        {"Escape", [&] { key(ESCAPE); }},
        {"the connection lost", [&] { at((t += 5), [&] { tick_result = [] { return std::optional<int>(1); }; }); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        v::mapdata = "zone 0 1 0 1 0 1 A\nplatform 0 1 0 1 0 0 grass\n\nwall 0 1 0 1 0 1 brick";
        const std::string before = v::mapdata;
        journal.clear();
        t = now() + 5;
        key(DOWN);
        key(DOWN);
        key(RETURN);  // the second line chosen
        c.at_prompt();
        menus::lines_menu(v::mapdata, "edit");
        // Without this check the test would also pass if the prompt had never opened, because
        // nothing would be sent then either.
        EXPECT_TRUE(any_containing("edit the line. Press enter when you are done.")) << "the prompt opened";
        EXPECT_EQ(sends(), Strings{});
        EXPECT_EQ(v::mapdata, before);
        // Undoes the tick result of the lost connection, so that it can't end a menu that runs
        // afterwards.
        tick_result = [] { return std::optional<int>(0); };
    }
}

// The new text is put in place between highlighting A and pressing Return. The choice must be
// looked up in the current v::mapdata, not in the text the list was built from, or the old map
// would overwrite the new one.
TEST_F(LinesTest, ALineThatIsGoneIsToldAndNothingIsSent) {
    v::mapdata = "A\nB";
    key(DOWN);
    at((t += 5), [] { v::mapdata = "C\nD"; });  // a new map text arrives meanwhile
    key(RETURN);
    menus::lines_menu(v::mapdata, "remove");
    EXPECT_TRUE(sends().empty());
    EXPECT_EQ(v::mapdata, "C\nD");
    EXPECT_EQ(count("say:this line is no longer in the map data."), 1u);

    // Empty lines are not listed; a text of none gives an empty list that Escape ends.
    journal.clear();
    v::mapdata = "\n\n";
    key(DOWN);
    key(ESCAPE);
    menus::lines_menu(v::mapdata, "remove");
    EXPECT_TRUE(sends().empty());
}

// Checks the way from the builder menu into the line editor: the keys after entry() act on the
// list of lines. Clearing A leaves an empty first line, so the sent text starts with |||.
TEST_F(BuilderTest, BuilderEntriesRunTheLineEditor) {
    v::mapdata = "A\nB";
    entry(remove_line);
    key(DOWN);
    key(RETURN);
    EXPECT_EQ(run(), Strings{"new_mapdata |||B"});
}

}  // namespace
