// The real event seam on SDL's queue (no display needed: the events are put in the queue as
// the window would deliver them).
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/session_end.h"
#include "support/session_signals.h"
#include "support/temp_dir.h"

namespace {

class SdlEvents : public ::testing::Test {
protected:
    test_support::ScopedEnv driver{"SDL_VIDEODRIVER", "dummy"};
    std::unique_ptr<platform::Events> events = platform::make_real_events();

    void SetUp() override {
        platform::Event e;
        while (events->poll(e)) {
        }
    }

    static void key(Uint32 type, SDL_Scancode sc, SDL_Keycode kc, bool repeat = false, Uint16 mod = 0) {
        SDL_Event e{};
        e.type = type;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat ? 1 : 0;
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = kc;
        e.key.keysym.mod = mod;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    static void text(const char* t) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        SDL_strlcpy(e.text.text, t, sizeof e.text.text);
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    // What the seam hands out, one word per event.
    std::vector<std::string> taken() {
        std::vector<std::string> out;
        platform::Event e;
        while (events->poll(e)) {
            switch (e.type) {
                case platform::Event::Type::key_down: out.push_back("down " + std::to_string(e.scancode) + " " + std::to_string(e.mod)); break;
                case platform::Event::Type::key_up: out.push_back("up " + std::to_string(e.scancode)); break;
                case platform::Event::Type::text_input: out.push_back("text " + e.text); break;
                case platform::Event::Type::quit: out.push_back("quit"); break;
            }
        }
        return out;
    }
};

// A key held past the desktop's repeat delay: one key-down, whatever the window repeats. The
// letters it types on in a text field stay.
TEST_F(SdlEvents, AHeldKeyGoesDownOnce) {
    key(SDL_KEYDOWN, SDL_SCANCODE_RIGHT, SDLK_RIGHT, false, KMOD_LSHIFT);
    key(SDL_KEYDOWN, SDL_SCANCODE_RIGHT, SDLK_RIGHT, true, KMOD_LSHIFT);
    key(SDL_KEYDOWN, SDL_SCANCODE_RIGHT, SDLK_RIGHT, true);
    key(SDL_KEYUP, SDL_SCANCODE_RIGHT, SDLK_RIGHT);
    key(SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a);
    text("a");
    key(SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a, true);
    text("a");
    key(SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a, true);
    text("a");
    key(SDL_KEYUP, SDL_SCANCODE_A, SDLK_a);
    EXPECT_EQ(taken(), (std::vector<std::string>{"down 79 1", "up 79", "down 4 0", "text a", "text a", "text a", "up 4"}));
}

// The window's close request comes out as what it is; the screens ignore it.
TEST_F(SdlEvents, TheCloseRequestComesOutAsQuit) {
    SDL_Event e{};
    e.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    EXPECT_EQ(taken(), std::vector<std::string>{"quit"});
    EXPECT_FALSE(platform::session_end_requested());
}

// Once the session ends, taking events unwinds whatever screen is open; the events wait.
TEST_F(SdlEvents, OnceTheSessionEndsPollingThrows) {
    test_support::CaughtSessionEnd caught;
    key(SDL_KEYDOWN, SDL_SCANCODE_H, SDLK_h);
    ASSERT_EQ(raise(SIGTERM), 0);
    platform::Event e;
    EXPECT_THROW(events->poll(e), platform::session_end);
    EXPECT_THROW(events->poll(e), platform::session_end) << "until the program has ended";
    platform::forget_session_end();
    EXPECT_EQ(taken(), std::vector<std::string>{"down 11 0"});
}

}  // namespace
