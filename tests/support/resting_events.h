// A scripted event queue whose waits take the time they are given: a rest of 300 ms moves the
// manual clock 300 ms on (unless input is queued, which ends it at once), where the plain fake
// moves it a millisecond at most. Records every rest asked for, so tests see how long loops rest.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "support/fakes.h"

namespace test_support {

class RestingEvents : public ScriptedEvents {
public:
    struct Rest {
        int64_t at_ms;       // the manual clock when it began
        int64_t timeout_ms;  // as asked
        int also;            // the descriptor handed over
        bool operator==(const Rest&) const = default;
    };
    std::vector<Rest> rests;
    // Runs as a rest begins (it may queue input, which ends the rest at once).
    std::function<void(const Rest&)> on_rest;

    bool wait(int64_t timeout_ms, int also) override {
        const Rest r{platform::clock().now_ms(), timeout_ms, also};
        rests.push_back(r);
        if (on_rest) on_rest(r);
        if (pending() > 0) return true;
        auto* manual = dynamic_cast<ManualClock*>(&platform::clock());
        if (manual) manual->advance_ms(timeout_ms < 0 ? 1000 : timeout_ms);
        return false;
    }
    bool poll(platform::Event& event) override {
        const bool got = ScriptedEvents::poll(event);
        taken_ = taken_ || got;
        return got;
    }
    bool took_input() override { return std::exchange(taken_, false); }

private:
    bool taken_ = false;
};

}  // namespace test_support
