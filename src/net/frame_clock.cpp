#include "net/frame_clock.h"

#include "platform/platform.h"
#include "state/timer.h"

namespace net {

int64_t frame_clock::tick(int limit, int also) {
    timer::rest_after_pass(also);
    auto& clock = platform::clock();
    int64_t now = clock.now_us();
    if (limit > 0 && due_us_ >= 0) {
        const int64_t interval = 1000000 / limit;
        // Deadlines advance by whole intervals, so a sleep that overshoots by part of a
        // millisecond is made up on the next pass; a loop that fell far behind starts afresh
        // instead of racing to catch up.
        if (now < due_us_) {
            clock.sleep_ms((due_us_ - now + 999) / 1000);
            now = clock.now_us();
        }
        due_us_ = now > due_us_ + interval ? now + interval : due_us_ + interval;
    } else if (limit > 0) {
        due_us_ = now + 1000000 / limit;
    }
    int64_t since = last_us_ < 0 ? 0 : (now - last_us_) / 1000;
    last_us_ = now;
    return since;
}

}  // namespace net
