// The end of the desktop session: SIGTERM (a shutdown), SIGHUP (a logout, a closed terminal)
// and SIGINT (Ctrl+C in a terminal) ask the game to end. The handler only records the request;
// the event seam's poll then throws session_end on the main thread, so whatever screen, widget
// or dialog is open unwinds to the start-up code, which leaves as the main menu's exit does.
//
// The display going away (the X server ends with the desktop session, often before any signal
// comes) ends the session too, but no unwinding can reach the start-up code: Xlib reports the
// lost connection from inside a call into SDL, and ends the program itself if its handler
// returns. So the start-up code hands over its leaving (on_display_lost), which runs right there,
// on the main thread (the only one that uses the display), before the program exits with status
// 0, as after a signal.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// Thrown by the event seam once the session is ending. Deliberately not a std::exception: no
// handler of ordinary errors takes it for one.
struct session_end {
    int signal = 0;
};

// Installs the handlers of SIGTERM, SIGINT and SIGHUP and tells SDL to install none of its own
// (SDL would turn SIGINT and SIGTERM into the window's close request, which the game ignores).
// Call before SDL starts. A second call does nothing.
void catch_session_end_signals();
// Puts back the handlers that were there before (for tests).
void release_session_end_signals();

// True once one of the signals came, or the display went away.
bool session_end_requested();
// The signal that asked, 0 when none did (the display went away, or nothing asked).
int session_end_signal();
// Throws session_end when the session is ending, unless an exception is already unwinding (a
// destructor that polls must not end the program).
void check_session_end();
// Forgets a request, the display's loss included (for tests).
void forget_session_end();
// True when the module's thread has done its wake-ups for every signal that came (for tests: a
// wake-up still on its way would reach a later test's wait).
bool session_end_reports_handled();

// Called on a thread of its own when a request comes: the event seam wakes a wait for events
// with it. Returns the one it replaces.
std::function<void()> on_session_end(std::function<void()> wake);

// Takes over Xlib's report of a lost display connection (whose own handler exits at once with
// status 1): the report is written on stderr, the session counts as ending from then on (every
// sleeper is woken, the event seam no longer touches the display, its poll throws
// session_end), the leaving set with on_display_lost runs, and the program exits with status 0.
// With no leaving set (before the start-up code runs, or after it returned), Xlib ends the
// program as it would have. Call once SDL's video runs on X. A second call does nothing.
void catch_display_loss();
// True once the display went away.
bool display_lost();
// What the game does when the display goes away before it exits, on the thread that used the
// display; it must not return to the loop it was called from, and does not need to. Returns
// the one it replaces (an empty function: none).
std::function<void()> on_display_lost(std::function<void()> leave);

// Sleeps ms milliseconds, or less when the session starts ending meanwhile (or has already);
// true when it was cut short.
bool sleep_unless_session_ends(int64_t ms);

}  // namespace platform
