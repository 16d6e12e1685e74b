// The weapon table: each weapon name's fire interval, automatic flag and category. Names match
// exactly; any other name ("" and "nothing" included) fires at 0 ms and is not automatic.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace weapons {

class weapon {
public:
    explicit weapon(const std::string& name);

    std::string name;
    int64_t firetime = 0;  // ms: a new shot is due only when more than this has passed
    bool automatic = false;
};

// The category of a weapon name ("melee" ... "sniper_rifles"), or "" when it has none.
std::string category(const std::string& name);

// Every weapon name of the table, in its order (the game's sound list names each one's shots).
const std::vector<std::string>& names();

// The nine categories of v::sorts, in order.
const std::vector<std::string>& categories();

// Rebuilds v::sorts from the server's weapon list: the text with every "get_weapons " removed,
// cut at "||"; each name once, in the server's order, behind its category's name; names with
// no category are dropped.
void set_weapon_list(const std::string& text);

}  // namespace weapons
