#include "platform/session_end.h"
#include "screens/program.h"

int main() {
    // Before anything starts SDL, which would otherwise take SIGINT and SIGTERM for itself.
    platform::catch_session_end_signals();
    return screens::start_up();
}
