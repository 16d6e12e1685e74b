// The end of the desktop session: SIGTERM (a shutdown), SIGHUP (a logout, a closed terminal)
// and SIGINT (Ctrl+C in a terminal) ask the game to end. The handler only records the request;
// the event seam's poll then throws session_end on the main thread, so whatever screen, widget
// or dialog is open unwinds to the start-up code, which leaves as the main menu's exit does.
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

// True once one of the signals came.
bool session_end_requested();
// The signal that asked, 0 when none did.
int session_end_signal();
// Throws session_end when the session is ending, unless an exception is already unwinding (a
// destructor that polls must not end the program).
void check_session_end();
// Forgets a request (for tests).
void forget_session_end();
// True when the module's thread has done its wake-ups for every signal that came (for tests: a
// wake-up still on its way would reach a later test's wait).
bool session_end_reports_handled();

// Called on a thread of its own when a request comes: the event seam wakes a wait for events
// with it. Returns the one it replaces.
std::function<void()> on_session_end(std::function<void()> wake);

// Sleeps ms milliseconds, or less when the session starts ending meanwhile (or has already);
// true when it was cut short.
bool sleep_unless_session_ends(int64_t ms);

}  // namespace platform
