/*
 * Learns the installed Xlib I/O error handler by swapping it out and straight back, then calls it
 * with a null display.
 */
#include "support/display_loss.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace test_support {

void report_the_display_lost() {
    const XIOErrorHandler handler = XSetIOErrorHandler(nullptr);
    XSetIOErrorHandler(handler);
    if (handler) handler(nullptr);
    std::fputs("the handler returned\n", stderr);
    std::exit(1);
}

}  // namespace test_support
