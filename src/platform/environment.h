// The process environment. Other threads read it at any time (libraries look up their variables
// as they go), and nothing makes reading it safe while it changes: it is set up before the first
// thread starts and never changed after.
#pragma once

#include <string>
#include <vector>

namespace platform::environment {

// Sets name to value for this process's own libraries unless the environment has name already
// (the player's own value stays). Only at the start of main, before any thread starts. A value
// set here is the game's alone: programs the game starts never inherit it. True when it was set.
bool set_for_the_game(const std::string& name, const std::string& value);

// The environment for a program the game starts (a null-terminated list for posix_spawn): the
// game's own, less what set_for_the_game added.
std::vector<char*> for_children();

}  // namespace platform::environment
