// The match's command keys, buffer and chat keys: which key with which modifiers sends what.
#include "screen_fixture.h"
#include "screens/match_extras.h"
#include "screens/program.h"
#include "state/key_constants.h"
#include "state/utils.h"
#include "world/geometry.h"

namespace {

using namespace screen_flow_test;
namespace kc = key_constants;

// key() hands a key straight to match_extras_key, and its effect is read from the journal (sent,
// said) and the v:: globals. SetUp gives those globals known values because they outlive a test,
// and the hooks it replaces are put back in TearDown.
class MatchKeys : public ScreenTest {
protected:
    // Stands in for the output volume: the hook set in SetUp reads and writes this number, which
    // the tests keep between 0 and 10000.
    int master_level = 10000;
    v::master_volume_output old_master;
    int weapon_menus = 0;
    screens::WeaponMenu old_weapon_menu;

    void SetUp() override {
        ScreenTest::SetUp();
        old_master = v::master_volume_hook();
        v::master_volume_hook() = {[this] { return master_level; }, [this](int l) { master_level = l; }};
        old_weapon_menu = screens::set_weapon_menu([this] { ++weapon_menus; });
        v::stunned = false;
        v::facing = 0;
        v::scopedistance = 0;
        v::current_weapon.clear();
        v::infraredscanner = true;
        v::infrascanning = false;
        v::infrascanninglist.clear();
        // The timers are made anew so that elapsed() starts from this test's time; one left from
        // an earlier test would upset the cooldown and fire timer checks.
        v::infrascannerusetimer = timer::timer();  // on the manual clock
        v::pingtimer = timer::timer();
        v::firetimer = timer::timer();
        // The player stands at the origin of a map with no geometry, which is why the zone test
        // hears "unnamed area".
        v::x = v::y = v::z = value::Number(int64_t{0});
        map::clear_geometry();
    }
    void TearDown() override {
        screens::set_weapon_menu(old_weapon_menu);
        v::master_volume_hook() = old_master;
        ScreenTest::TearDown();
    }

    // What was spoken, in order.
    std::vector<std::string> said() const {
        std::vector<std::string> out;
        for (const auto& e : journal) {
            // Both spoken forms, "say:" and "say!:", lose their prefix (4 and 5 characters), so
            // tests compare plain text whichever was used.
            if (e.rfind("say:", 0) == 0) out.push_back(e.substr(4));
            else if (e.rfind("say!:", 0) == 0) out.push_back(e.substr(5));
        }
        return out;
    }
    bool was_said(const std::string& text) const {
        const auto s = said();
        return std::find(s.begin(), s.end(), text) != s.end();
    }

    // Sets the modifiers ("s" Shift, "a" Alt, "c" Ctrl) and hands one key-down over.
    bool key(int scancode, const std::string& mods = "", int keycode = 0) {
        // Each modifier is set or cleared on each call, so none is left from the key before. They
        // travel in these globals; the event built below carries none.
        v::shift = mods.find('s') != std::string::npos;
        v::alt = mods.find('a') != std::string::npos;
        v::ctrl = mods.find('c') != std::string::npos;
        platform::Event ev;
        ev.type = platform::Event::Type::key_down;
        ev.scancode = scancode;
        ev.keycode = keycode;
        return screens::match_extras_key(ev);
    }
};

// One key press and what must follow. An empty sends means that nothing may go out; an empty
// first_sm means that the history entry becomes the empty text, which is not the same as "-".
struct SendCase {
    int scancode;
    std::string mods;
    bool stunned;
    std::vector<std::string> sends;
    // The server-menu history after the key: "-" when it must stay as it was.
    std::string first_sm;
};

TEST_F(MatchKeys, EachCommandKeySendsItsCommandUnderItsConditions) {
    const std::string keep = "-";
    const std::vector<SendCase> cases = {
        {kc::K_i, "a", false, {"belt_information"}, keep},
        {kc::K_i, "as", false, {"belt_information"}, keep},
        {kc::K_i, "", false, {"player_info tester"}, ""},
        {kc::K_i, "sc", false, {"player_info tester"}, ""},
        {kc::K_s, "a", false, {"belt_store"}, ""},
        {kc::K_s, "", false, {}, keep},
        {kc::K_1, "a", false, {"belt_category_move 0"}, keep},
        {kc::K_2, "a", false, {"belt_category_move 1"}, keep},
        {kc::K_3, "a", false, {"belt_category_move 2"}, keep},
        {kc::K_4, "a", false, {"belt_category_move 3"}, keep},
        {kc::K_5, "a", false, {"belt_category_move 4"}, keep},
        {kc::K_1, "", false, {}, keep},
        {kc::K_KP_1, "a", false, {}, keep},
        {kc::K_g, "a", false, {"belt_give"}, ""},
        {kc::K_g, "as", false, {"belt_give"}, ""},
        {kc::K_g, "", false, {"use_skill 1"}, keep},
        {kc::K_g, "s", false, {"use_skill 2"}, keep},
        {kc::K_g, "", true, {}, keep},
        {kc::K_g, "a", true, {"belt_give"}, ""},
        {kc::K_LEFT, "a", false, {"belt_move 0"}, keep},
        {kc::K_RIGHT, "a", false, {"belt_move 1"}, keep},
        {kc::K_LEFT, "", false, {}, keep},
        {kc::K_RETURN, "", false, {"use_item"}, ""},
        {kc::K_RETURN, "s", false, {"push_object"}, ""},
        {kc::K_RETURN, "c", false, {}, keep},
        {kc::K_RETURN, "cs", false, {"push_object"}, ""},
        {kc::K_RETURN, "", true, {}, keep},
        {kc::K_RETURN, "s", true, {}, keep},
        {kc::K_KP_ENTER, "", false, {}, keep},
        {kc::K_BACKQUOTE, "", false, {"holster_take"}, keep},
        {kc::K_BACKQUOTE, "s", false, {"holster_information"}, keep},
        {kc::K_BACKQUOTE, "a", false, {"holster_put "}, keep},
        {kc::K_F2, "", false, {"player_menu"}, "player_menu"},
        {kc::K_F2, "s", false, {"who_on_my_map"}, keep},
        {kc::K_F4, "", false, {"server_menu"}, "server_menu"},
        {kc::K_a, "", false, {"check_ammo"}, keep},
        {kc::K_a, "acs", true, {"check_ammo"}, keep},
        {kc::K_r, "", false, {"reload"}, keep},
        {kc::K_r, "s", false, {"unload"}, keep},
        {kc::K_r, "c", false, {}, keep},
        {kc::K_r, "", true, {}, keep},
        {kc::K_p, "", false, {"builder_menu"}, keep},
        {kc::K_h, "", false, {"health"}, keep},
        {kc::K_w, "", false, {"facing 0|n|scanner 0"}, keep},
        {kc::K_w, "s", false, {"scanner_mode"}, keep},
        {kc::K_z, "", false, {"interact"}, "locker_menu"},
        {kc::K_y, "acs", false, {"team_chat"}, ""},
        {kc::K_SLASH, "s", false, {"staff_chat"}, ""},
    };
    for (const auto& c : cases) {
        journal.clear();
        v::stunned = c.stunned;
        v::new_sm = 0;
        // "before" is a marker that no row expects from a key, so a history left alone can be told
        // from one cleared to "".
        v::first_sm = "before";
        key(c.scancode, c.mods);
        const std::string label = std::to_string(c.scancode) + " " + c.mods + (c.stunned ? " stunned" : "");
        EXPECT_EQ(sent(), c.sends) << label;
        if (c.first_sm == keep) {
            EXPECT_EQ(v::new_sm, 0) << label;
            EXPECT_EQ(v::first_sm, "before") << label;
        } else {
            EXPECT_EQ(v::new_sm, 1) << label;
            EXPECT_EQ(v::first_sm, c.first_sm) << label;
        }
    }
}

TEST_F(MatchKeys, AltShiftArrowsMoveTheBeltAndTurnTheRadarBoth) {
    screens::radardir = 0;
    key(kc::K_LEFT, "as");
    key(kc::K_RIGHT, "as");
    EXPECT_EQ(sent(), (std::vector<std::string>{"belt_move 0", "belt_move 1"}));
    EXPECT_EQ(said(), (std::vector<std::string>{"radar left", "radar right"}));
    // Left and then right end at 2, not back at 0, so the two turns do not cancel out. radardir is
    // a global and is put back to 0 afterwards.
    EXPECT_EQ(screens::radardir, 2);
    screens::radardir = 0;
}

TEST_F(MatchKeys, HolsterPutCarriesTheWeaponAndRestartsTheFireTimer) {
    v::current_weapon = "m4a1 carbine";
    // Without a restart the timer would read 900 at the end instead of 0.
    fake.clock->advance_ms(900);
    key(kc::K_BACKQUOTE, "as");
    EXPECT_EQ(sent(), (std::vector<std::string>{"holster_put m4a1 carbine"}));
    EXPECT_EQ(v::firetimer.elapsed(), 0);
}

TEST_F(MatchKeys, ScannerRequestCarriesFacingAndScopeDistance) {
    v::facing = 90;
    v::scopedistance = 12;
    key(kc::K_w);
    EXPECT_EQ(sent(), (std::vector<std::string>{"facing 90|n|scanner 12"}));
}

TEST_F(MatchKeys, BuilderRequestEmptiesTheObjectList) {
    v::objlist = {"chair", "table"};
    key(kc::K_p);
    EXPECT_TRUE(v::objlist.empty());
}

TEST_F(MatchKeys, WeaponMenuOpensOnTabButNotCtrlTab) {
    key(kc::K_TAB);
    key(kc::K_TAB, "s");
    key(kc::K_TAB, "c");
    EXPECT_EQ(weapon_menus, 2);
}

TEST_F(MatchKeys, PingWaitsForItsAnswer) {
    key(kc::K_F1);
    // The flag set by the first F1 blocks this one, with neither packet nor sound, until the
    // answer clears it. The test then clears it in the server's place.
    key(kc::K_F1);
    EXPECT_EQ(sent(), (std::vector<std::string>{"ping"}));
    EXPECT_EQ(count("play:sounds\\ping.ogg"), 1u);
    EXPECT_TRUE(v::pinging);
    v::pinging = false;  // the answer came
    key(kc::K_F1);
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(MatchKeys, MasterVolumeStepsWithAnyModifierAndSpeaksItsLimits) {
    master_level = 1000;
    // End goes down and Home goes up in steps of 1000: 1000 to 0, 5000 to 6000. At 10000 Home
    // leaves the level alone but still speaks the limit and plays the sound, hence the count of 2.
    key(kc::K_END, "acs");
    EXPECT_EQ(master_level, 0);
    EXPECT_TRUE(any_containing("game sounds muted"));
    EXPECT_EQ(count("play:sounds\\\\mastervolume.ogg"), 1u);
    master_level = 10000;
    key(kc::K_HOME);
    EXPECT_EQ(master_level, 10000);
    EXPECT_TRUE(any_containing("maximum game volume reached."));
    EXPECT_EQ(count("play:sounds\\\\mastervolume.ogg"), 2u);
    master_level = 5000;
    key(kc::K_HOME, "s");
    EXPECT_EQ(master_level, 6000);
}

TEST_F(MatchKeys, ZoneNameIsSpoken) {
    key(kc::K_b);
    EXPECT_TRUE(was_said("current location: unnamed area"));
}

TEST_F(MatchKeys, InfraredScannerCoolsDownFourSecondsFromTheLastSweep) {
    struct wait_case {
        int64_t at;
        std::string said;
    };
    // The seconds spoken are 4 minus the elapsed time, rounded to the nearest with a half going to
    // the even number: 1500 ms leaves 2.5, spoken as 2, and 2500 ms leaves 1.5, also 2. At 3600 ms
    // the 0.4 left is spoken as 0. At exactly 4000 ms the scanner still refuses; the sweep below
    // comes at 4001.
    const std::vector<wait_case> cases = {
        {1500, "you still need to wait 2 seconds to use the infra red scanner"},
        {2500, "you still need to wait 2 seconds to use the infra red scanner"},
        {3600, "you still need to wait 0 seconds to use the infra red scanner"},
        {4000, "you still need to wait 0 seconds to use the infra red scanner"},
    };
    for (const auto& c : cases) {
        v::infrascannerusetimer = timer::timer();
        fake.clock->advance_ms(c.at);
        journal.clear();
        key(kc::K_v);
        EXPECT_EQ(said(), (std::vector<std::string>{c.said})) << c.at;
        EXPECT_FALSE(v::infrascanning);
    }
    v::infrascannerusetimer = timer::timer();
    fake.clock->advance_ms(4001);
    v::infrascanninglist = {"old"};
    journal.clear();
    key(kc::K_v);
    EXPECT_TRUE(v::infrascanning);
    EXPECT_TRUE(v::infrascanninglist.empty());
    EXPECT_EQ(count("play:sounds\\infrared_scannerclick.ogg"), 1u);
    EXPECT_EQ(v::infrascannerusetimer.elapsed(), 0);
}

TEST_F(MatchKeys, InfraredScannerInterferenceAndReport) {
    // Well past the cooldown, so the interference is the one reason left for refusing.
    fake.clock->advance_ms(9000);
    v::infraredscanner = false;
    key(kc::K_v);
    EXPECT_EQ(said(), (std::vector<std::string>{"you cannot use your infrared scanner due to some interference."}));
    EXPECT_FALSE(v::infrascanning);
    journal.clear();
    // Shift+V reports the last sweep and works even while interference blocks a new one. Names are
    // joined by " , " with " and " before the last, so three give "ann , bob and cy"; an empty
    // list leaves nothing after the colon and its blank.
    key(kc::K_v, "s");
    v::infrascanninglist = {"ann"};
    key(kc::K_v, "s");
    v::infrascanninglist = {"ann", "bob", "cy"};
    key(kc::K_v, "s");
    EXPECT_EQ(said(), (std::vector<std::string>{"your last scan with the infra red scanner found 0 players: ",
                                                "your last scan with the infra red scanner found 1 players: ann",
                                                "your last scan with the infra red scanner found 3 players: ann , bob and cy"}));
}

TEST_F(MatchKeys, KeysOfTheLoopItselfAreNotTaken) {
    // A false result tells the caller that the key was not taken; K_a at the end shows the other
    // answer.
    for (int sc : {kc::K_SPACE, kc::K_ESCAPE, kc::K_d, kc::K_f, kc::K_e, kc::K_q, kc::K_x, kc::K_UP, kc::K_PAGEUP})
        EXPECT_FALSE(key(sc)) << sc;
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(key(kc::K_a));
}

// ---- Buffers and chat ----

TEST_F(MatchKeys, BufferFocusIsAnnouncedWithItsMuteAndCount) {
    buffer_named("team").items.assign(12, "x");
    buffer_named("team").muted = true;
    buffer_named("chats").items = {"one"};
    // The brackets step by one buffer and are silent at either end. With Shift they jump to the
    // first or last buffer and speak even when already there, hence "all: 0 items" twice.
    key(kc::K_LEFTBRACKET);  // on the first buffer: silent
    key(kc::K_RIGHTBRACKET);
    key(kc::K_RIGHTBRACKET, "s");
    key(kc::K_RIGHTBRACKET);  // on the last: silent
    key(kc::K_LEFTBRACKET);
    key(kc::K_LEFTBRACKET, "s");
    key(kc::K_LEFTBRACKET, "s");
    EXPECT_EQ(said(), (std::vector<std::string>{"chats: 1 items", "important: 0 items", "team: muted. 12 items",
                                                "all: 0 items", "all: 0 items"}));
    // A new buffer goes to the end, so Shift with the right bracket now lands on it instead of on
    // "important".
    buffer_named("staff_chats");  // added during the match
    key(kc::K_RIGHTBRACKET, "s");
    EXPECT_EQ(said().back(), "staff_chats: 0 items");
}

TEST_F(MatchKeys, MuteTogglesButNotOnAllOrImportant) {
    // The focus starts on the first buffer, "all", so this first F5 is refused. Alt makes no
    // difference to the toggle further down.
    key(kc::K_F5);
    focus("misc", {}, 0);
    key(kc::K_F5);
    key(kc::K_F5, "a");
    focus("important", {}, 0);
    key(kc::K_F5);
    EXPECT_EQ(said(), (std::vector<std::string>{"this buffer can't be muted", "misc muted", "misc unmuted",
                                                "this buffer can't be muted"}));
}

TEST_F(MatchKeys, CommaAndFullStopMoveThroughTheFocusedBuffer) {
    focus("misc", {"first", "second", "third"}, 1);
    // From index 1 the first comma reaches "first" and the second is silent at the start. Shift
    // goes to the ends: full stop to "third", comma to "first".
    key(kc::K_COMMA);
    key(kc::K_COMMA);
    key(kc::K_PERIOD, "s");
    key(kc::K_COMMA, "s");
    EXPECT_EQ(said(), (std::vector<std::string>{"first", "third", "first"}));
}

TEST_F(MatchKeys, BackspaceAsksAboutTheSenderOfTheFocusedChat) {
    struct sender_case {
        std::string buffer, item;
        std::vector<std::string> sends;
        std::string said;
    };
    // The sender is the second word, sent with its colon, as in "scout7:"; in "ann answered to
    // bob: ok" it is the first word. A name with a control character, or with the "|n|" that
    // separates commands in a packet, is refused, since it would end up inside the command sent.
    const std::vector<sender_case> cases = {
        {"chats", "[lobby] scout7: hello", {"player_info scout7:"}, ""},
        {"chats", "ann answered to bob: ok", {"player_info ann"}, ""},
        {"chats", "hello", {}, "can't find out who sent this message"},
        {"chats", "x bob\x01: hi", {}, "can't find out who sent this message"},
        {"chats", "x |n|ban: hi", {}, "can't find out who sent this message"},
        {"all", "[lobby] scout7: hello", {}, "navigate to the chats buffer to use this function"},
    };
    for (const auto& c : cases) {
        journal.clear();
        focus(c.buffer, {c.item}, 0);
        key(kc::K_BACKSPACE, "", 8);
        EXPECT_EQ(sent(), c.sends) << c.item;
        if (!c.said.empty()) {
            EXPECT_EQ(said(), (std::vector<std::string>{c.said})) << c.item;
        }
    }
    journal.clear();
    focus("chats", {}, 0);
    key(kc::K_BACKSPACE, "", 8);
    EXPECT_EQ(said(), (std::vector<std::string>{"there are no chats in this buffer"}));
    // A cursor left at -1 takes the newest message.
    journal.clear();
    focus("chats", {"a first: 1", "b second: 2"}, -1);
    key(kc::K_BACKSPACE, "", 8);
    EXPECT_EQ(sent(), (std::vector<std::string>{"player_info second:"}));
}

TEST_F(MatchKeys, ChatSpendsATokenAndRefusesWithoutOne) {
    // The typing is scheduled before the key is pressed, because key() does not return until the
    // chat input has closed.
    at(5, [this] {
        fake.events->type_text("hello all");
        press(RETURN);
    });
    key(kc::K_SLASH);
    EXPECT_EQ(sent(), (std::vector<std::string>{"chat hello all"}));
    // A sent chat spends one of v::messages, which leaves 2. Escape sends nothing and keeps the 2;
    // at 0 a chat is refused, while a reply still goes out and leaves the 0 as it is.
    EXPECT_EQ(v::messages, 2);
    EXPECT_TRUE(any_containing("type your message here. Press enter when you're done."));

    journal.clear();
    at(now() + 5, [this] { press(ESCAPE); });
    key(kc::K_SLASH);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(v::messages, 2);

    journal.clear();
    v::messages = 0;
    at(now() + 5, [this] {
        fake.events->type_text("again");
        press(RETURN);
    });
    key(kc::K_SLASH);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(was_said("you can't send a chat at the moment. Please wait a bit."));

    // The answer to a private message needs no token.
    journal.clear();
    at(now() + 5, [this] {
        fake.events->type_text("sure");
        press(RETURN);
    });
    key(kc::K_BACKSLASH);
    EXPECT_EQ(sent(), (std::vector<std::string>{"reply sure"}));
    EXPECT_EQ(v::messages, 0);
}

}  // namespace
