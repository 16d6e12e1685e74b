/*
 * Turns a weapon's name into its fire interval, automatic flag and category by way of one fixed
 * table, and sorts the server's weapon list with it. The constructor, category and set_weapon_list
 * all look a name up through find, where null means an unknown weapon. The sorted list lands in
 * the shared v::sorts, one inner list per category, so the table's indexes and the order of
 * categories() have to change together.
 */
#include "combat/weapons.h"

#include <set>
#include <string_view>

#include "state/v.h"

namespace weapons {
namespace {

struct entry {
    std::string_view name;
    int64_t firetime;
    bool automatic;
    int category;
};

// The category index is the category's place in v::sorts.
constexpr entry table[] = {
    {"knife", 500, false, 0},
    {"machete", 750, false, 0},
    {"flail", 1500, false, 0},
    {"cold_m1911", 470, false, 1},
    {"FN_509_tactical", 480, false, 1},
    {"beretta92A1", 400, false, 1},
    {"colt_m1911", 470, false, 1},
    {"ruger_security_6_revolver", 450, false, 1},
    {"ruger_redhawk", 1400, false, 2},
    {"smith_n_wesson_model29", 730, false, 2},
    {"Benelli_M4", 780, false, 3},
    {"Winchester_Model_24", 1500, false, 3},
    {"remington870xs", 910, false, 3},
    {"MP7", 55, true, 4},
    {"fn_p90", 60, true, 4},
    {"mp5", 75, true, 4},
    {"fn_f2000", 80, true, 5},
    {"ARX160", 90, true, 5},
    {"ak47", 75, true, 5},
    {"hk_mg4", 105, true, 6},
    {"m2_browning", 135, true, 6},
    {"AR10", 900, false, 7},
    {"SVD_Dragunov", 1400, false, 7},
    {"barrett_M107A1", 3250, false, 8},
    {"dsr50", 2000, false, 8},
};

const entry* find(const std::string& name) {
    for (const auto& e : table)
        if (e.name == name) return &e;
    return nullptr;
}

}  // namespace

weapon::weapon(const std::string& n) : name(n) {
    if (const entry* e = find(n)) {
        firetime = e->firetime;
        automatic = e->automatic;
    }
}

const std::vector<std::string>& names() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        for (const auto& e : table) out.emplace_back(e.name);
        return out;
    }();
    return all;
}

const std::vector<std::string>& categories() {
    // The table's indexes run from 0 to 8 into this list: moving a name here puts weapons under
    // another heading, and removing one lets index 8 read past the end.
    static const std::vector<std::string> names = {
        "melee", "pistols", "revolvers", "shotguns", "sub_machine_guns",
        "assault_rifles", "machine_guns", "marksman_rifles", "sniper_rifles",
    };
    return names;
}

std::string category(const std::string& name) {
    const entry* e = find(name);
    return e ? categories()[static_cast<size_t>(e->category)] : std::string();
}

void set_weapon_list(const std::string& text) {
    std::string list;
    const std::string lead = "get_weapons ";
    for (size_t pos = 0;;) {
        size_t found = text.find(lead, pos);
        list.append(text, pos, found == std::string::npos ? std::string::npos : found - pos);
        if (found == std::string::npos) break;
        pos = found + lead.size();
    }
    std::vector<std::vector<std::string>> sorts;
    // Each inner list starts with its category's name, so weapons begin at index 1 and a category
    // without weapons still has one element.
    for (const auto& c : categories()) sorts.push_back({c});
    std::set<std::string> met;
    for (size_t pos = 0;;) {
        size_t cut = list.find("||", pos);
        std::string name = list.substr(pos, cut == std::string::npos ? std::string::npos : cut - pos);
        // From "knife||mp5||knife" index 0 becomes {"melee", "knife"} and index 4
        // {"sub_machine_guns", "mp5"}; the second knife is already in met.
        if (met.insert(name).second) {
            if (const entry* e = find(name)) sorts[static_cast<size_t>(e->category)].push_back(name);
        }
        if (cut == std::string::npos) break;
        pos = cut + 2;
    }
    // Replaced in one step when the new lists are complete; references into the old lists end
    // here.
    v::sorts = std::move(sorts);
}

}  // namespace weapons
