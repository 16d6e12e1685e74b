// Start-up's update check.
#pragma once

#include <functional>

namespace screens {

// Looks for a newer version and offers to install it. False when there is none, when the
// player declines, or after reporting its own failure; true when an update is being installed
// and the program must end at once.
bool check_for_updates();

// Tests put a check of their own in place; an empty one restores the updater's. Returns the
// one it replaces.
using update_check = std::function<bool()>;
update_check set_update_check(update_check check);

}  // namespace screens
