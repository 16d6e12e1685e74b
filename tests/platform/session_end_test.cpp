// The end of the desktop session: the three signals, what their handler leaves for the main
// thread, the sleeps and waits it cuts short, and SDL leaving the handlers alone.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/platform.h"
#include "platform/session_end.h"
#include "support/display_loss.h"
#include "support/session_signals.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;

void (*handler_of(int number))(int) {
    struct sigaction now {};
    sigaction(number, nullptr, &now);
    return now.sa_handler;
}

TEST(SessionEnd, EachSignalIsRecordedAndEndsThePollOfTheMainThread) {
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        test_support::CaughtSessionEnd caught;
        EXPECT_FALSE(platform::session_end_requested());
        EXPECT_NO_THROW(platform::check_session_end());
        ASSERT_EQ(raise(number), 0);
        EXPECT_TRUE(platform::session_end_requested());
        EXPECT_EQ(platform::session_end_signal(), number);
        try {
            platform::check_session_end();
            ADD_FAILURE() << "no session end for signal " << number;
        } catch (const platform::session_end& end) {
            EXPECT_EQ(end.signal, number);
        }
        // A second signal does not change which one asked.
        ASSERT_EQ(raise(number == SIGTERM ? SIGHUP : SIGTERM), 0);
        EXPECT_EQ(platform::session_end_signal(), number);
    }
    EXPECT_FALSE(platform::session_end_requested());
}

TEST(SessionEnd, ReleasingPutsTheEarlierHandlersBack) {
    const auto before = handler_of(SIGTERM);
    {
        test_support::CaughtSessionEnd caught;
        EXPECT_NE(handler_of(SIGTERM), before);
        EXPECT_NE(handler_of(SIGINT), SIG_DFL);
        EXPECT_NE(handler_of(SIGHUP), SIG_DFL);
    }
    EXPECT_EQ(handler_of(SIGTERM), before);
}

// nohup ignores SIGHUP for the game it starts, and a shell ignores SIGINT for a job in the
// background: what the starter ignored stays ignored.
TEST(SessionEnd, ASignalIgnoredByTheStarterStaysIgnored) {
    test_support::CaughtSessionEnd caught;
    platform::release_session_end_signals();
    signal(SIGHUP, SIG_IGN);
    platform::catch_session_end_signals();
    EXPECT_EQ(handler_of(SIGHUP), SIG_IGN);
    ASSERT_EQ(raise(SIGHUP), 0);
    EXPECT_FALSE(platform::session_end_requested());
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_TRUE(platform::session_end_requested());
    platform::release_session_end_signals();
    EXPECT_EQ(handler_of(SIGHUP), SIG_IGN);
}

// SDL would turn SIGINT and SIGTERM into the window's close request, which the game ignores:
// started after the handlers are in, it leaves them alone.
TEST(SessionEnd, SdlStartedLaterLeavesTheHandlersAlone) {
    test_support::CaughtSessionEnd caught;
    const auto ours = handler_of(SIGTERM);
    EXPECT_TRUE(SDL_GetHintBoolean(SDL_HINT_NO_SIGNAL_HANDLERS, SDL_FALSE));
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    EXPECT_EQ(handler_of(SIGTERM), ours);
    EXPECT_EQ(handler_of(SIGINT), ours);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    EXPECT_EQ(handler_of(SIGTERM), ours);
}

// A loop that sleeps, or waits for events, is woken by the signal instead of sleeping on.
TEST(SessionEnd, TheSignalCutsASleepShortAndWakesTheEventWait) {
    test_support::CaughtSessionEnd caught;
    // Shared with the hook, which runs on the module's own thread.
    struct wake_state {
        std::promise<void> woken;
        std::atomic<bool> once{false};
    };
    auto state = std::make_shared<wake_state>();
    auto woken = state->woken.get_future();
    auto previous = platform::on_session_end([state] {
        if (!state->once.exchange(true)) state->woken.set_value();
    });
    EXPECT_FALSE(platform::sleep_unless_session_ends(1)) << "nothing asked: the sleep runs out";

    std::atomic<int> sleeping{0};
    auto sleeper = std::async(std::launch::async, [&sleeping] {
        ++sleeping;
        return platform::sleep_unless_session_ends(600000);
    });
    // The game's clock sleeps the same way (the reconnection waits 12 s in one sleep).
    auto clock_sleeper = std::async(std::launch::async, [&sleeping] {
        ++sleeping;
        platform::make_real_clock()->sleep_ms(600000);
    });
    while (sleeping < 2) std::this_thread::yield();
    ASSERT_EQ(raise(SIGTERM), 0);
    ASSERT_EQ(sleeper.wait_for(60s), std::future_status::ready) << "the sleep was not cut short";
    EXPECT_TRUE(sleeper.get());
    ASSERT_EQ(clock_sleeper.wait_for(60s), std::future_status::ready) << "the clock's sleep was not cut short";
    EXPECT_EQ(woken.wait_for(60s), std::future_status::ready) << "the event wait was not woken";
    EXPECT_TRUE(platform::sleep_unless_session_ends(600000)) << "a sleep after the request does not start";
    platform::on_session_end(previous);
}

// A destructor that polls while another error unwinds the stack must not end the program.
TEST(SessionEnd, NothingIsThrownWhileAnotherErrorUnwinds) {
    test_support::CaughtSessionEnd caught;
    ASSERT_EQ(raise(SIGHUP), 0);
    struct polls_on_the_way_out {
        bool* threw;
        ~polls_on_the_way_out() {
            try {
                platform::check_session_end();
            } catch (const platform::session_end&) {
                *threw = true;
            }
        }
    };
    bool threw = false;
    EXPECT_THROW(
        {
            polls_on_the_way_out guard{&threw};
            throw std::runtime_error("another error");
        },
        std::runtime_error);
    EXPECT_FALSE(threw);
    EXPECT_THROW(platform::check_session_end(), platform::session_end);
}

// A signal that comes while the program exits, once every object with static storage is gone
// (a logout sends SIGHUP, then SIGTERM to a game already on its way out), is handled as any
// other: the state the signal's thread shares with the game is never torn down.
std::atomic<bool> signal_at_the_very_end{false};

void raise_after_the_statics() {
    if (!signal_at_the_very_end.load()) return;
    if (raise(SIGTERM) != 0) return;
    test_support::wait_until([] { return platform::session_end_reports_handled(); });
}

// Before any object with static storage is made, so this runs after all of them are destroyed.
__attribute__((constructor(101))) void at_exit_after_the_statics() { std::atexit(raise_after_the_statics); }

// The program of the child: the session's signals caught and a wake-up hook set, as the game
// does, then the exit.
[[noreturn]] void catch_the_signals_and_exit() {
    signal_at_the_very_end = true;
    signal(SIGTERM, SIG_DFL);
    platform::catch_session_end_signals();
    // Larger than a std::function keeps in place: the hook lives on the heap.
    std::array<char, 64> note{};
    std::snprintf(note.data(), note.size(), "%s", "the late signal was handled");
    platform::on_session_end([note] { std::fprintf(stderr, "%s\n", note.data()); });
    std::exit(0);
}

TEST(SessionEndDeathTest, ASignalAfterTheStaticsAreGoneIsStillHandled) {
    // A fresh process: one forked from this one would lack the signal's thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(catch_the_signals_and_exit(), ::testing::ExitedWithCode(0), "the late signal was handled");
}

// The display goes away with the game's handler in place, and a leaving set or not.
[[noreturn]] void lose_the_display(bool with_a_leaving) {
    platform::catch_display_loss();
    if (with_a_leaving) {
        platform::on_display_lost([] {
            // A dialog opened while leaving (a failed save) ends at once.
            try {
                platform::check_session_end();
                std::fputs("left while the session went on\n", stderr);
            } catch (const platform::session_end&) {
                std::fputs("left while the session was ending\n", stderr);
            }
        });
    }
    test_support::report_the_display_lost();
}

TEST(SessionEndDeathTest, TheDisplaysLossRunsTheLeavingAndExitsWithStatusZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(lose_the_display(true), ::testing::ExitedWithCode(0),
                "the display went away(.|\n)*left while the session was ending");
}

// Before the game hands over its leaving, or after it has left, Xlib ends the program as before.
TEST(SessionEndDeathTest, WithNoLeavingTheDisplaysLossEndsTheProgramAsXlibDoes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(lose_the_display(false), ::testing::ExitedWithCode(1), "the display went away(.|\n)*the handler returned");
}

}  // namespace
