// The signals that end the session, caught for one scope: a test ends the session with raise()
// as the desktop would with kill(), and the request is forgotten again at the end. The test
// program may have been started with some of them ignored (a shell ignores SIGINT for a job in
// the background): they start from their defaults here, and are put back afterwards.
#pragma once

#include <signal.h>

#include "platform/session_end.h"
#include "support/wait.h"

namespace test_support {

class CaughtSessionEnd {
public:
    CaughtSessionEnd() {
        for (size_t i = 0; i < 3; ++i) {
            struct sigaction defaults {};
            defaults.sa_handler = SIG_DFL;
            sigemptyset(&defaults.sa_mask);
            sigaction(kSignals[i], &defaults, &started_with_[i]);
        }
        platform::forget_session_end();
        platform::catch_session_end_signals();
    }
    ~CaughtSessionEnd() {
        platform::release_session_end_signals();
        // The wake-ups of this scope's signals are done before the next test waits for input.
        wait_until([] { return platform::session_end_reports_handled(); });
        platform::forget_session_end();
        for (size_t i = 0; i < 3; ++i) sigaction(kSignals[i], &started_with_[i], nullptr);
    }
    CaughtSessionEnd(const CaughtSessionEnd&) = delete;
    CaughtSessionEnd& operator=(const CaughtSessionEnd&) = delete;

private:
    static constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction started_with_[3];
};

}  // namespace test_support
