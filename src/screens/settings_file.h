// The player's settings file: the account, the settings and each buffer's mute flag, kept
// enciphered in the settings folder.
#pragma once

namespace screens {

// Writes the current settings to the settings file, replacing it.
void save_data();
// Reads the settings file into the global state; a missing or unreadable file gives every
// setting its default.
void read_data();

}  // namespace screens
