// The key table against SDL's own scancode numbers.
#include "state/key_constants.h"

#include <SDL2/SDL_scancode.h>
#include <gtest/gtest.h>

namespace {

namespace kc = key_constants;

// Compares a sample of the table, not all of it, with the SDL enumerators: first and last letters,
// both ends of the digits, and the keys around them.
TEST(KeyConstants, MatchSdlScancodes) {
    const std::pair<int, int> table[] = {
        {kc::K_UNKNOWN, SDL_SCANCODE_UNKNOWN}, {kc::K_a, SDL_SCANCODE_A},         {kc::K_z, SDL_SCANCODE_Z},
        {kc::K_1, SDL_SCANCODE_1},             {kc::K_0, SDL_SCANCODE_0},         {kc::K_RETURN, SDL_SCANCODE_RETURN},
        {kc::K_ESCAPE, SDL_SCANCODE_ESCAPE},   {kc::K_TAB, SDL_SCANCODE_TAB},     {kc::K_SPACE, SDL_SCANCODE_SPACE},
        {kc::K_BACKQUOTE, SDL_SCANCODE_GRAVE}, {kc::K_F1, SDL_SCANCODE_F1},       {kc::K_HOME, SDL_SCANCODE_HOME},
        {kc::K_END, SDL_SCANCODE_END},         {kc::K_UP, SDL_SCANCODE_UP},       {kc::K_DOWN, SDL_SCANCODE_DOWN},
        {kc::K_LEFT, SDL_SCANCODE_LEFT},       {kc::K_RIGHT, SDL_SCANCODE_RIGHT}, {kc::K_KP_ENTER, SDL_SCANCODE_KP_ENTER},
        {kc::K_KP_COMMA, SDL_SCANCODE_KP_COMMA}, {kc::K_LCTRL, SDL_SCANCODE_LCTRL}, {kc::K_RSHIFT, SDL_SCANCODE_RSHIFT},
        {kc::K_MODE, SDL_SCANCODE_MODE},       {kc::K_ENDCALL, SDL_SCANCODE_ENDCALL},
    };
    for (auto [ours, sdl] : table) EXPECT_EQ(ours, sdl);
    // Plain numbers hold the values in place without SDL's header.
    EXPECT_EQ(kc::K_a, 4);
    EXPECT_EQ(kc::K_BACKQUOTE, 53);
    // SDL2 leaves the locking keys commented out in its scancode enum, so there is no enumerator
    // to compare these two with.
    EXPECT_EQ(kc::K_LOCKINGCAPSLOCK, 130);
    EXPECT_EQ(kc::K_LOCKINGSCROLLLOCK, 132);
    EXPECT_EQ(kc::K_KP_ENTER, 88);
    // The two Enter keys must stay apart, since widgets that compare scancodes would otherwise
    // take one for the other.
    EXPECT_NE(kc::K_KP_ENTER, kc::K_RETURN);
}

}  // namespace
