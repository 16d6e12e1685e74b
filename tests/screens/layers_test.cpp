// What the program puts into the lower folders' seams when it starts: the map load reaches the
// web-link music player, and the weapon menu asks its question.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "combat/weapon_menu.h"
#include "media/url_music.h"
#include "screens/program.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "world/loading.h"

namespace {

class ConnectedLayers : public ::testing::Test {
protected:
    void SetUp() override {
        saved_url_music = map::url_music_calls();
        map::url_music_calls() = {};
        saved_question = weaponmenu::set_question(nullptr);
    }
    void TearDown() override {
        map::url_music_calls() = saved_url_music;
        weaponmenu::set_question(saved_question);
        url_music::current_file.clear();
    }
    test_support::FakePlatform fake;
    test_support::TempDir dir;
    test_support::ScopedEnv cache{"XDG_CACHE_HOME", (dir / "cache").string()};
    map::url_music_player saved_url_music{};
    weaponmenu::question saved_question;
};

TEST_F(ConnectedLayers, AMapLoadStopsTheWebLinkMusicAndTheWeaponMenuHasItsQuestion) {
    // A download the player still holds: a map load stops the player, which removes it.
    const auto kept = dir / "harrowmere_url_music_abc.mp3";
    std::ofstream(kept) << "audio";
    url_music::current_file = kept.string();
    map::load_map("platform 0 1 0 1 0 0 stone");
    EXPECT_TRUE(std::filesystem::exists(kept));  // nothing connected: the world knows no music player

    screens::connect_layers();
    ASSERT_TRUE(map::url_music_calls().play);
    map::load_map("platform 0 1 0 1 0 0 stone");
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_TRUE(url_music::current_file.empty());
    EXPECT_TRUE(weaponmenu::set_question(nullptr));
}

}  // namespace
