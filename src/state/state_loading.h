// Start-up of the global state: what loading the state module does, then v::get().
#pragma once

namespace v {

// Brings up what the state stands on, in this order: SDL input, the speech output, the sound
// package (audio output, the one pool, the sound list check, which may end the program), the
// world's way to that pool, the shared clock. Gives no state variable a value. Each step runs
// once; later calls find them done.
void load();

// load(), then v::get(): the state ready for use. The working folder must already be the
// program's own folder (the sound list is read from "sounds/").
void start();

// Joins the world's sounds (map::sounds()) to the sound package's one pool. The world then
// plays through whatever pool the package holds at each call, and through none while the
// package is not loaded. load() does this; tests that load the package alone call it.
void connect_world_sounds();

}  // namespace v
