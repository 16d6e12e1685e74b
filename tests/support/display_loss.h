// Xlib's report of a lost display connection, made as Xlib makes it, for a test that has no X
// server to lose: the handler in place at the time is called on this thread. Xlib exits with
// status 1 when the handler returns; so does this.
#pragma once

namespace test_support {

[[noreturn]] void report_the_display_lost();

}  // namespace test_support
