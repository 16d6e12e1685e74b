#include "audio/engine.h"
#include "platform/session_end.h"
#include "screens/program.h"

int main() {
    // Before any thread starts: the environment is never changed once another thread may read it.
    audio::prepare_environment();
    // Before anything starts SDL, which would otherwise take SIGINT and SIGTERM for itself.
    platform::catch_session_end_signals();
    return screens::start_up();
}
