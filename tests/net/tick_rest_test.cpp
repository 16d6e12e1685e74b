// The per-frame tick rests between passes that have nothing to do, for as long as nothing can be
// due: its timed steps keep their times, packets waiting in the buffer are carried out without a
// rest, and the frame clock still allows no more than 600 passes a second.
#include "net/frame_clock.h"
#include "net/tick.h"
#include "net_fixture.h"
#include "support/resting_events.h"
#include "world/geometry.h"

namespace {

using net_test::kKey;
using net_test::NetFixture;
using test_support::RestingEvents;

class RestingTick : public NetFixture {
protected:
    test_support::Scoped<RestingEvents> events;

    void SetUp() override {
        NetFixture::SetUp();
        connect_bob_on_grass();
        for (timer::timer* t : {&v::messagetimer, &v::falltimer, &net::speedhacktimer}) t->restart();
        net::fallchecktimer.set(100);
        start_ = fake.clock->now_ms();
    }
    void TearDown() override {
        map::clear_geometry();
        NetFixture::TearDown();
    }
    int64_t now() { return fake.clock->now_ms() - start_; }

    int64_t start_ = 0;
};

TEST_F(RestingTick, TimedStepsKeepTheirTimesWhileTheTickRestsBetween) {
    v::messages = 0;
    std::vector<int64_t> speed_checks;
    std::vector<std::pair<int64_t, int>> tokens;
    int passes = 0;
    while (now() <= 7600) {
        const uint64_t sent = net::packets_sent;
        net::mainloop();
        ++passes;
        if (net::packets_sent != sent) speed_checks.push_back(now());
        if (tokens.empty() ? v::messages != 0 : tokens.back().second != v::messages)
            tokens.emplace_back(now(), v::messages);
    }
    EXPECT_EQ(speed_checks, (std::vector<int64_t>{1000, 2000, 3000, 4000, 5000, 6000, 7000}));
    EXPECT_EQ(tokens, (std::vector<std::pair<int64_t, int>>{{2501, 1}, {5002, 2}, {7503, 3}}));
    EXPECT_LT(passes, 400) << "rested, not a pass every frame";
    ASSERT_FALSE(events->rests.empty());
    for (const auto& r : events->rests) {
        EXPECT_EQ(r.also, net::socket()->descriptor()) << "a packet ends the rest";
        EXPECT_LE(r.timeout_ms, timer::longest_rest_ms);
    }
}

TEST_F(RestingTick, APacketAlreadyReceivedIsCarriedOutWithoutARestBefore) {
    // Nothing due for a long time: the passes settle and rest.
    v::messages = 3;
    net::speedhacktimer.set(-1000000);
    for (int i = 0; i < 5; ++i) net::mainloop();
    const size_t rests = events->rests.size();
    net::mainloop();
    ASSERT_EQ(events->rests.size(), rests + 1) << "settled";
    v::start_game = false;
    net::total_data.append(test_support::wire_packet("start_game|n|", kKey));
    events->rests.clear();
    net::mainloop();
    EXPECT_TRUE(v::start_game);
    EXPECT_TRUE(events->rests.empty());
    v::start_game = false;
}

TEST(RestingFrameClock, RestsEndedByInputStillAllowAtMost600PassesASecond) {
    test_support::Scoped<test_support::ManualClock> clock;
    test_support::Scoped<RestingEvents> events;
    // Every rest is ended at once by a key, which the next pass takes.
    events->on_rest = [&](const RestingEvents::Rest&) { events->press(41, 27); };
    net::frame_clock fc;
    const int64_t start = clock->now_ms();
    for (int i = 0; i < 600; ++i) {
        fc.tick(600);
        platform::Event e;
        while (platform::events().poll(e)) {
        }
    }
    EXPECT_GE(events->rests.size(), 200u) << "the passes rested";
    EXPECT_GE(clock->now_ms() - start, 995);
}

}  // namespace
