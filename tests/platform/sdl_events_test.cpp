// The real event seam on SDL's queue (no display needed: the events are put in the queue as
// the window would deliver them).
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <memory>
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

// Counts the cuts the event seam makes.
class CutCounter : public platform::Speech {
public:
    void speak(const std::string&, bool) override {}
    void cut() override { ++cuts; }
    std::atomic<int> cuts{0};
};

// Every key-down handed out cuts the speech before the game sees the key; a lone modifier (each
// of the nine pure modifier keys SDL2 names: both Shifts, Ctrls, Alts and Supers, and the mode
// key), a key repeat, a key-up and typed text do not.
TEST_F(SdlEvents, AKeyDownCutsTheSpeechBeforeItIsHandedOut) {
    auto counter = std::make_unique<CutCounter>();
    CutCounter* cuts = counter.get();
    auto previous = platform::set_speech(std::move(counter));
    struct Case {
        const char* name;
        SDL_Scancode scancode;
        SDL_Keycode keycode;
        bool repeat;
        int expected_cuts;
    };
    const std::vector<Case> table = {
        {"Down", SDL_SCANCODE_DOWN, SDLK_DOWN, false, 1},
        {"Return", SDL_SCANCODE_RETURN, SDLK_RETURN, false, 1},
        {"a letter", SDL_SCANCODE_A, SDLK_a, false, 1},
        {"Escape", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, false, 1},
        {"a repeat", SDL_SCANCODE_DOWN, SDLK_DOWN, true, 0},
        {"left Shift", SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, false, 0},
        {"right Shift", SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, false, 0},
        {"left Ctrl", SDL_SCANCODE_LCTRL, SDLK_LCTRL, false, 0},
        {"right Ctrl", SDL_SCANCODE_RCTRL, SDLK_RCTRL, false, 0},
        {"left Alt", SDL_SCANCODE_LALT, SDLK_LALT, false, 0},
        {"AltGr", SDL_SCANCODE_RALT, SDLK_RALT, false, 0},
        {"left Super", SDL_SCANCODE_LGUI, SDLK_LGUI, false, 0},
        {"right Super", SDL_SCANCODE_RGUI, SDLK_RGUI, false, 0},
        {"AltGr's mode key", SDL_SCANCODE_MODE, SDLK_MODE, false, 0},
        // Lock keys change what keys type but are keys of their own: they cut, as any key.
        {"Caps Lock", SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK, false, 1},
    };
    for (const Case& c : table) {
        cuts->cuts = 0;
        key(SDL_KEYDOWN, c.scancode, c.keycode, c.repeat);
        key(SDL_KEYUP, c.scancode, c.keycode);
        text("x");
        // What the game holds as each event comes out, and the cuts made by then.
        std::vector<std::string> seen;
        platform::Event e;
        while (events->poll(e))
            seen.push_back(std::to_string(int(e.type)) + " after " + std::to_string(cuts->cuts.load()) + " cuts");
        const std::string down = std::to_string(int(platform::Event::Type::key_down));
        const std::string up = std::to_string(int(platform::Event::Type::key_up));
        const std::string typed = std::to_string(int(platform::Event::Type::text_input));
        std::vector<std::string> expected;
        const std::string n = std::to_string(c.expected_cuts);
        if (!c.repeat) expected.push_back(down + " after " + n + " cuts");
        expected.push_back(up + " after " + n + " cuts");
        expected.push_back(typed + " after " + n + " cuts");
        EXPECT_EQ(seen, expected) << c.name;
    }
    platform::set_speech(std::move(previous));
}

}  // namespace
