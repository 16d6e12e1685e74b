// The frame clock of the per-frame tick: paces a loop that ticks it once per pass.
#pragma once

#include <cstdint>

namespace net {

class frame_clock {
public:
    // Waits as long as needed so that a loop that calls this once per pass makes at most limit
    // passes a second (no limit when limit is 0 or less). A pass that left nothing to do before
    // its next due time (timer::rest_after_pass) is followed by a wait for that time, for input,
    // or for data on the descriptor `also`. Gives the milliseconds since the previous tick.
    int64_t tick(int limit = 0, int also = -1);

private:
    int64_t last_us_ = -1;
    int64_t due_us_ = -1;
};

}  // namespace net
