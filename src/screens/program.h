// What the main program keeps for all its screens: the shared list menu, the match loop's
// stopwatches and counters, start-up and the main function.
#pragma once

#include <string>

#include "state/timer.h"
#include "widgets/menu.h"

namespace screens {

// The one list menu shared by the main menu, chest opening and the death screen; each resets
// it and sets its items, sounds and music before use.
extern menu::Menu m;

// The match loop's stopwatches and counters, made at start-up and living as long as the program.
inline timer::timer scopetimer;       // the scope key acts once per second
inline timer::timer zoomtimer;        // paces the zoom sound
inline timer::timer walktimer;        // paces steps and the scope point
inline int jumps = 3;                 // jumps available
inline timer::timer can_jumptimer;    // regains jumps
inline timer::timer locationtimer;    // paces the beacon of a tracked location
inline timer::timer radartimer;       // paces radar probes
inline int radardir = 0;              // 0 off, 1 forward, 2 right, 3 backward, 4 left, 5 up, 6 down
inline timer::timer turntimer;        // one degree per step while a turn key is held
inline timer::timer turn_soundtimer;  // turn sounds to other players at most every 320 ms

// Speaks a text in the player's language.
void speak(const std::string& text);

// Puts what the folders above offer into the seams of the lower ones (the map load's web-link
// music, the weapon menu's question); start_up does it first.
void connect_layers();

// The whole program: enters the program folder, brings up the state, the speech, the window,
// the shared menu, the timers and the settings folder, then runs main(). The exit status.
int start_up();

// Checks for an update, reads the settings, asks for a language and the rules when needed,
// saves the settings and runs the screens from the main menu. An error that escapes them is
// shown ("error: " and its report) and ends the program. The exit status.
int main();

}  // namespace screens
