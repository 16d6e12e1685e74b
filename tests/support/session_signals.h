// The signals that end the session, caught for one scope: a test ends the session with raise()
// as the desktop would with kill(), and the request is forgotten again at the end.
#pragma once

#include "platform/session_end.h"

namespace test_support {

class CaughtSessionEnd {
public:
    CaughtSessionEnd() {
        platform::forget_session_end();
        platform::catch_session_end_signals();
    }
    ~CaughtSessionEnd() {
        platform::release_session_end_signals();
        platform::forget_session_end();
    }
    CaughtSessionEnd(const CaughtSessionEnd&) = delete;
    CaughtSessionEnd& operator=(const CaughtSessionEnd&) = delete;
};

}  // namespace test_support
