/*
 * Drives the weapon menu with scripted keys and compares what it plays, says and sends. A test
 * first places keys and events on the fixture's clock, then calls weapon_menu(), which works
 * through them and returns once the menu closes; the journal then holds sounds, speech and
 * commands in order. The weapon list, skills and stunned flag reach the menu through globals in v,
 * so tests set those beforehand. The holster rule is also checked directly, without a menu.
 */
#include <gtest/gtest.h>

#include "combat/weapon_menu.h"
#include "menus/menus.h"
#include "state/v.h"
#include "widgets/widget_fixture.h"

namespace {

using namespace widget_test;
using Strings = std::vector<std::string>;

class WeaponMenuTest : public WidgetTest {
protected:
    int64_t t = 5;
    void SetUp() override {
        WidgetTest::SetUp();
        // The first string of a row is the category and the rest are its weapons, so melee has
        // knife at position 1 and flail at 2. Three of the categories hold no weapon here.
        v::sorts = {{"melee", "knife", "flail"}, {"pistols", "glock"}, {"revolvers"}, {"sub_machine_guns"},
                    {"shotguns", "spas"},        {"assault_rifles", "ak47"}, {"machine_guns", "m60"},
                    {"marksman_rifles"},         {"sniper_rifles", "awp"}};
        v::stunned = false;
        v::scoping = true;
        v::skill_data = value::Dict{};
        v::new_sm = 0;
        v::first_sm = "player_menu";
        // The game's own question, as the program puts it in place.
        previous_question = weaponmenu::set_question([](const std::string& text) { return menus::yesno(text); });
    }
    void TearDown() override {
        weaponmenu::set_question(previous_question);
        WidgetTest::TearDown();
    }
    weaponmenu::question previous_question;
    // Places the keys 3 apart and leaves t at the last one, so a further call or an at((t += 3),
    // ...) event lands after them. From t = 5 the first key comes at 8.
    void keys(const std::vector<Key>& ks) {
        for (auto k : ks) press_at((t += 3), k);
    }
    // Keeps only the commands, without their five-character prefix: "send:draw_weapon knife"
    // becomes "draw_weapon knife". A stop_shooting is left out, so the cases need not list it.
    std::vector<std::string> sends() const {
        std::vector<std::string> out;
        for (const auto& e : journal)
            if (e.rfind("send:", 0) == 0 && e != "send:stop_shooting") out.push_back(e.substr(5));
        return out;
    }
};

TEST_F(WeaponMenuTest, OpensOnMeleeAndClosesWithItsSound) {
    v::sorts = v::default_sorts();
    keys({RIGHT, letter('a'), letter('s'), letter('g'), letter('i'), BACKSPACE, SPACE, RETURN, UP, ESCAPE});
    weaponmenu::weapon_menu();
    EXPECT_EQ(journal, (Strings{"play:sounds\\wpnmenuopen.ogg", "say:weapon menu: melee",
                                "play:sounds\\wpnmenuclose.ogg"}));
}

// Two keys taken in one pass: the seam cut the speech as it took each of them, before the first
// was handled, so the second must cut what the first made the menu say, or the second category
// waits behind the first. A key alone in its pass was cut as it was taken and is not cut again.
TEST_F(WeaponMenuTest, EachKeyOfAPassCutsWhatTheKeysBeforeItSaid) {
    speech->journal_cuts = true;
    press_together_at(5, {DOWN, DOWN});
    press_at(10, DOWN);
    press_at(15, ESCAPE);
    weaponmenu::weapon_menu();
    EXPECT_EQ(journal, (Strings{"play:sounds\\wpnmenuopen.ogg", "say:weapon menu: melee",
                                "play:sounds\\wpnmenuclick.ogg", "say:pistols", "cut",
                                "play:sounds\\wpnmenuclick.ogg", "say:revolvers", "play:sounds\\wpnmenuclick.ogg",
                                "say:sub_machine_guns", "play:sounds\\wpnmenuclose.ogg"}));
}

TEST_F(WeaponMenuTest, KeysSendTheirCommands) {
    struct Case {
        std::vector<Key> keys;
        bool shift;
        Strings sent;
        bool closes;  // without the close sound
    };
    const Key one = {30, '1'}, two = {31, '2'}, nine = {38, '9'}, zero = {39, '0'};
    // Each case opens a new menu, which starts on melee itself; the first Right reaches knife. A
    // digit picks the category by position, so 2 is pistols and 9 is sniper_rifles, while 0
    // changes nothing. After 9 and 1 three Rights end on flail, as the third finds no further
    // weapon. Right then Left is back on the category, where a command key has no weapon to send.
    // Store and give close the menu themselves, so those cases need no Escape.
    const std::vector<Case> cases = {
        {{RIGHT, letter('a'), ESCAPE}, false, {"weapon_menu_ammo_check knife"}, false},
        {{RIGHT, letter('s')}, false, {"weapon_store knife"}, true},
        {{RIGHT, letter('g')}, false, {"give_weapon knife"}, true},
        {{RIGHT, letter('i'), ESCAPE}, false, {"weapon_info knife"}, false},
        {{RIGHT, letter('i'), ESCAPE}, true, {"weapon_spesific_info knife"}, false},
        {{RIGHT, SPACE, ESCAPE}, false, {"weapon_amount knife"}, false},
        {{RIGHT, SPACE, ESCAPE}, true, {"rotate_weapon knife"}, false},
        {{RIGHT, RETURN, ESCAPE}, false, {"draw_weapon knife"}, false},
        {{RIGHT, KP_ENTER, ESCAPE}, false, {}, false},
        {{two, RIGHT, RETURN, ESCAPE}, true, {"holster_put glock"}, false},
        {{DOWN, RIGHT, letter('a'), ESCAPE}, false, {"weapon_menu_ammo_check glock"}, false},
        {{DOWN, RIGHT, letter('a'), ESCAPE}, true, {"weapon_menu_ammo_check knife"}, false},  // Shift+Down: nothing
        {{two, UP, RIGHT, letter('a'), ESCAPE}, true, {"weapon_menu_ammo_check glock"}, false},  // Shift+Up: nothing
        {{nine, RIGHT, letter('a'), ESCAPE}, false, {"weapon_menu_ammo_check awp"}, false},
        {{zero, RIGHT, letter('a'), ESCAPE}, false, {"weapon_menu_ammo_check knife"}, false},
        {{nine, one, RIGHT, RIGHT, RIGHT, letter('a'), ESCAPE}, false, {"weapon_menu_ammo_check flail"}, false},
        {{RIGHT, LEFT, letter('a'), ESCAPE}, false, {}, false},
    };
    for (const auto& c : cases) {
        journal.clear();
        t = now() + 5;
        // Shift goes down at t and the first key follows at t + 3, so the whole case runs with it
        // held. It must be released after the menu returns, or the next case would inherit it.
        if (c.shift) at(t, [this] { fake.events->hold(LSHIFT.sc, LSHIFT.kc); });
        keys(c.keys);
        weaponmenu::weapon_menu();
        fake.events->release(LSHIFT.sc, LSHIFT.kc);
        EXPECT_EQ(sends(), c.sent) << c.sent.size();
        EXPECT_EQ(count("play:sounds\\wpnmenuclose.ogg"), c.closes ? 0u : 1u);
    }
    EXPECT_FALSE(v::scoping);  // a draw stops scoping
    EXPECT_EQ(v::new_sm, 1);   // a give starts a new history
    EXPECT_EQ(v::first_sm, "");
}

TEST_F(WeaponMenuTest, EdgesDoNothing) {
    const Key nine = {38, '9'};
    // Up and Left have nowhere to go from the first category, nor has Down from the ninth or the
    // second Right from awp, the only weapon there. Just 9 and the first Right move, hence two
    // clicks.
    keys({UP, LEFT, nine, DOWN, RIGHT, RIGHT, ESCAPE});
    weaponmenu::weapon_menu();
    EXPECT_EQ(journal, (Strings{"play:sounds\\wpnmenuopen.ogg", "say:weapon menu: melee",
                                "play:sounds\\wpnmenuclick.ogg", "say:sniper_rifles",
                                "play:sounds\\wpnmenuclick.ogg", "say:awp",
                                "play:sounds\\wpnmenuclose.ogg"}));
}

TEST_F(WeaponMenuTest, HolsterRule) {
    auto skill = [](value::Value active, int level) {
        value::Dict fields;
        fields.set(value::Value("active"), std::move(active));
        fields.set(value::Value("level"), value::Value(level));
        value::Dict d;
        d.set(value::Value("holster augmentation"), value::Value(fields));
        return d;
    };
    struct Case {
        std::string category, weapon;
        value::Dict skills;
        bool fits;
    };
    // Knife, pistols, revolvers and sub-machine guns fit without any skill, and the flail does not
    // even at level 9. Shotguns need an active level 1, assault rifles 2 and sniper rifles 3;
    // machine guns and marksman rifles stay out even at 9. Weapons such as "r" and "mp5" are not
    // in v::sorts, so the rule does not depend on the list.
    const std::vector<Case> cases = {
        {"pistols", "glock", {}, true},          {"melee", "flail", skill(true, 9), false},
        {"melee", "knife", {}, true},            {"revolvers", "r", {}, true},
        {"sub_machine_guns", "mp5", {}, true},   {"shotguns", "spas", skill(false, 1), false},
        {"shotguns", "spas", skill(true, 1), true}, {"assault_rifles", "ak47", skill(true, 1), false},
        {"assault_rifles", "ak47", skill(true, 2), true}, {"sniper_rifles", "awp", skill(true, 2), false},
        {"sniper_rifles", "awp", skill(true, 3), true}, {"machine_guns", "m60", skill(true, 9), false},
        {"marksman_rifles", "dmr", skill(true, 9), false},
        // Active only while "active" equals true.
        {"shotguns", "spas", skill(int64_t{1}, 1), true}, {"shotguns", "spas", skill(1.0, 1), true},
        {"shotguns", "spas", skill(int64_t{2}, 1), false}, {"shotguns", "spas", skill("yes", 1), false},
        // An inactive skill lets no rifle in, whatever its level.
        {"assault_rifles", "ak47", skill(false, 2), false}, {"assault_rifles", "ak47", skill(false, 9), false},
        {"assault_rifles", "ak47", {}, false},           {"sniper_rifles", "awp", skill(false, 3), false},
        {"sniper_rifles", "awp", skill(false, 9), false}, {"sniper_rifles", "awp", {}, false},
    };
    for (const auto& c : cases) {
        v::skill_data = c.skills;
        EXPECT_EQ(weaponmenu::fits_holster(c.category, c.weapon), c.fits) << c.category << " " << c.weapon;
    }
}

TEST_F(WeaponMenuTest, ShiftReturnOnAMachineGunSpeaksAndStunnedReturnDoesNothing) {
    const Key seven = {36, '7'};
    at((t += 3), [this] { fake.events->hold(LSHIFT.sc, LSHIFT.kc); });
    keys({seven, RIGHT, RETURN, ESCAPE});
    weaponmenu::weapon_menu();
    EXPECT_EQ(count("say:this weapon doesn't fit in your holster"), 1u);
    EXPECT_TRUE(sends().empty());
    fake.events->release(LSHIFT.sc, LSHIFT.kc);
    journal.clear();
    v::stunned = true;
    t = now() + 5;
    keys({RIGHT, RETURN, ESCAPE});
    weaponmenu::weapon_menu();
    EXPECT_TRUE(sends().empty());
    EXPECT_EQ(count("say:knife"), 1u);
    // The five entries are the opening sound, the title, the click and name for knife, and the
    // closing sound. Return while stunned therefore adds nothing, not even a stop_shooting, which
    // sends() would hide.
    EXPECT_EQ(journal.size(), 5u);
}

TEST_F(WeaponMenuTest, DeleteAsksFirstAndActsOnTheWeaponChosenWhenPressed) {
    // Declined: the menu stays on the weapon.
    keys({RIGHT, BACKSPACE, DOWN, DOWN, RETURN, letter('a'), ESCAPE});
    weaponmenu::weapon_menu();
    EXPECT_EQ(sends(), Strings{"weapon_menu_ammo_check knife"});

    // Accepted after a new weapon list arrived while the question was open.
    journal.clear();
    t = now() + 5;
    keys({RIGHT, BACKSPACE});
    // Runs between Backspace and the answer, putting axe where knife stood. The command must still
    // name knife: reading the list again at the old position after the answer would delete the
    // wrong weapon.
    at((t += 3), [] { v::sorts[0] = {"melee", "axe"}; });
    keys({DOWN, RETURN});
    weaponmenu::weapon_menu();
    EXPECT_EQ(sends(), Strings{"delete_weapon knife"});
    EXPECT_EQ(count("play:sounds\\wpnmenuclose.ogg"), 0u);
}

TEST_F(WeaponMenuTest, AListThatShrinksWhileOpenIsReadSafely) {
    keys({RIGHT, RIGHT});
    // The menu stands on flail, position 2, when the row shrinks to its category alone. The
    // command keys and Right must then check the position against the current row and do nothing,
    // instead of reading past its end.
    at((t += 3), [] { v::sorts[0] = {"melee"}; });
    keys({letter('a'), letter('s'), RETURN, SPACE, RIGHT, LEFT, letter('a'), ESCAPE});
    weaponmenu::weapon_menu();
    EXPECT_TRUE(sends().empty());
    EXPECT_EQ(journal[journal.size() - 2], "say:melee");  // Left lands back on the category
    v::sorts.clear();
    journal.clear();
    t = now() + 5;
    keys({RIGHT, DOWN, letter('a'), ESCAPE});
    weaponmenu::weapon_menu();
    EXPECT_EQ(journal, (Strings{"play:sounds\\wpnmenuopen.ogg", "say:weapon menu: ",
                                "play:sounds\\wpnmenuclose.ogg"}));
}

TEST_F(WeaponMenuTest, EscapeThenStoreInOneBatchStoresAndALostConnectionClosesSilently) {
    at(5, [this] {
        press(RIGHT);
    });
    // Both keys arrive in one pass, so the store is still handled after Escape has asked to close.
    // The menu then closes as a store does, without its sound.
    at(10, [this] {
        press(ESCAPE);
        press(letter('s'));
    });
    weaponmenu::weapon_menu();
    EXPECT_EQ(sends(), Strings{"weapon_store knife"});
    EXPECT_EQ(count("play:sounds\\wpnmenuclose.ogg"), 0u);
    journal.clear();
    // No key is placed for this second menu: the value returned by the tick is what ends it, and
    // no closing sound may follow.
    tick_result = [] { return std::optional<int>(1); };
    weaponmenu::weapon_menu();
    EXPECT_EQ(journal, (Strings{"play:sounds\\wpnmenuopen.ogg", "say:weapon menu: melee"}));
}

}  // namespace
