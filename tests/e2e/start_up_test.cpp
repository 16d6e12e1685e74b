#include "e2e_fixture.h"

#include <fstream>

namespace e2e {
namespace {

// The libraries mapped into the running program, one path a line of its memory map.
std::string mapped_files(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str();
}

// A start loads what the menus need and no more: FFmpeg, with the hundred libraries it brings,
// waits for the first web stream.
TEST_F(EndToEnd, TheMainMenuIsReachedWithoutLoadingTheWebStreamDecoder) {
    save_account("amy", "s3cret");
    start();
    STEP(pass_the_update_check());
    STEP(expect_said(kMainMenu));
    ASSERT_GT(game->pid(), 0);
    const std::string maps = mapped_files(game->pid());
    ASSERT_NE(maps.find("libSDL2"), std::string::npos) << "the memory map was read";
    for (const char* library : {"libavformat", "libavcodec", "libswresample"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library << " was loaded";
}

}  // namespace
}  // namespace e2e
