// The screens of the program. Each screen runs its own loop and returns the screen to go to
// next; run() goes from screen to screen in one loop, so hours of matches, deaths and
// reconnections never deepen the stack.
#pragma once

namespace screens {

enum class next {
    main_menu,
    lobby,
    game,
    quit,          // the program ends normally
    quit_failure,  // the program ends after an error (exit status 1)
};

next main_menu();
next lobby();
next game();

// Runs screens from `first` until one says to quit; the program's exit status.
int run(next first);

// The screens that run() enters, for a run with screens of one's own.
struct screen_table {
    next (*main_menu)();
    next (*lobby)();
    next (*game)();
};
int run(next first, const screen_table& table);

}  // namespace screens
