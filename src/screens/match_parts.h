// The key actions of the match's radar and tracking, shared by its key table.
#pragma once

namespace screens {

// Shift with an arrow, Page Up or Page Down: the radar's direction 1 to 6, or off when it is
// already that one; Page Up and Down step web-link music instead while it plays.
void radar_key(int dir);

void choose_location();     // L
void speak_route();         // N
void stop_tracking();       // Shift+N
void speak_coordinates();   // C
void list_corpses();        // Shift+C

}  // namespace screens
