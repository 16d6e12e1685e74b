// Start-up's update check, kept behind one function so that the updater can take its place.
#pragma once

namespace screens {

// Looks for a newer version and offers to install it; returns when there is none, when the
// player declines, or after reporting its own failure. An installed update ends the program.
void check_for_updates();

}  // namespace screens
