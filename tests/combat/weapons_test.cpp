/*
 * Checks the weapon table, the category order and the reading of the server's weapon list. The
 * parts lean on one another: set_weapon_list sorts names into the rows of v::sorts by their
 * category, and those rows are addressed by position, so the order of categories() has to match
 * v::default_sorts().
 */
#include <gtest/gtest.h>

#include "combat/weapons.h"
#include "state/v.h"

namespace {

TEST(Weapons, EveryWeaponOfTheTable) {
    // An unknown name still makes a weapon that keeps the name, but with firetime 0, not automatic
    // and an empty category. Case and blanks count: "MP7" is found, "mp7" is not.
    struct Row {
        const char* name;
        int64_t firetime;
        bool automatic;
        const char* category;
    } rows[] = {
        {"knife", 500, false, "melee"},
        {"machete", 750, false, "melee"},
        {"flail", 1500, false, "melee"},
        {"cold_m1911", 470, false, "pistols"},
        {"FN_509_tactical", 480, false, "pistols"},
        {"beretta92A1", 400, false, "pistols"},
        {"colt_m1911", 470, false, "pistols"},
        {"ruger_security_6_revolver", 450, false, "pistols"},
        {"ruger_redhawk", 1400, false, "revolvers"},
        {"smith_n_wesson_model29", 730, false, "revolvers"},
        {"Benelli_M4", 780, false, "shotguns"},
        {"Winchester_Model_24", 1500, false, "shotguns"},
        {"remington870xs", 910, false, "shotguns"},
        {"MP7", 55, true, "sub_machine_guns"},
        {"fn_p90", 60, true, "sub_machine_guns"},
        {"mp5", 75, true, "sub_machine_guns"},
        {"fn_f2000", 80, true, "assault_rifles"},
        {"ARX160", 90, true, "assault_rifles"},
        {"ak47", 75, true, "assault_rifles"},
        {"hk_mg4", 105, true, "machine_guns"},
        {"m2_browning", 135, true, "machine_guns"},
        {"AR10", 900, false, "marksman_rifles"},
        {"SVD_Dragunov", 1400, false, "marksman_rifles"},
        {"barrett_M107A1", 3250, false, "sniper_rifles"},
        {"dsr50", 2000, false, "sniper_rifles"},
        // Exact names only.
        {"mp7", 0, false, ""},
        {"MP5", 0, false, ""},
        {"", 0, false, ""},
        {"nothing", 0, false, ""},
        {" knife", 0, false, ""},
    };
    for (const auto& r : rows) {
        weapons::weapon w(r.name);
        EXPECT_EQ(w.name, r.name);
        EXPECT_EQ(w.firetime, r.firetime) << r.name;
        EXPECT_EQ(w.automatic, r.automatic) << r.name;
        EXPECT_EQ(weapons::category(r.name), r.category) << r.name;
    }
}

TEST(Weapons, CategoriesAreTheNineOfSortsInOrder) {
    std::vector<std::string> firsts;
    for (const auto& c : v::default_sorts()) firsts.push_back(c.at(0));
    EXPECT_EQ(weapons::categories(), firsts);
}

TEST(Weapons, ListKeepsServerOrderOnceEachAndDropsBlankedNames) {
    // The names are split at "||" after the command word. The row for sub-machine guns follows the
    // message, mp5 before MP7, and the second MP7 is dropped. " knife" and "knife " are not
    // trimmed and match no weapon, so melee keeps only its category name.
    weapons::set_weapon_list("get_weapons mp5||MP7||ak47|| knife||knife ||fn_p90||MP7||dsr50");
    EXPECT_EQ(v::sorts[4], (std::vector<std::string>{"sub_machine_guns", "mp5", "MP7", "fn_p90"}));
    EXPECT_EQ(v::sorts[0], (std::vector<std::string>{"melee"}));
    EXPECT_EQ(v::sorts[8], (std::vector<std::string>{"sniper_rifles", "dsr50"}));
}

TEST(Weapons, OwnRecordChangesAffectNoOtherLookup) {
    weapons::weapon a("MP7");
    a.firetime = 10;
    EXPECT_EQ(weapons::weapon("MP7").firetime, 55);
}

}  // namespace
