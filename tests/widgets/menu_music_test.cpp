// A menu's music is a real music track of the game: opening the menu pauses the tracks that
// play and starts its own; Page Up and Page Down move the track's volume with the setting.
#include <filesystem>

#include "audio/engine.h"
#include "sound_pool/music.h"
#include "support/sound_package.h"
#include "support/temp_dir.h"
#include "widget_fixture.h"
#include "widgets/menu.h"

namespace {

using namespace widget_test;
namespace fs = std::filesystem;
namespace w = audio::writer;

class MenuMusicTest : public WidgetTest {
protected:
    test_support::TempDir root;
    test_support::ScopedEnv cache{"XDG_CACHE_HOME", (root / "cache").string()};
    fs::path old_cwd = fs::current_path();

    void SetUp() override {
        WidgetTest::SetUp();
        widgets::set_music_starter(nullptr);  // the real tracks
        fs::create_directories(root / "game" / "sounds");
        fs::current_path(root / "game");
        sound_pool::key = test_support::test_sound_key;
        music::show_error = [](const std::string& t) { ADD_FAILURE() << t; };
        for (std::string name : {"lobby", "menu"}) {
            test_support::write_encrypted_sound(root / "game", "sounds/" + name + "intro.ogg", w::tone(300, 0.5, 44100, 0.5));
            test_support::write_encrypted_sound(root / "game", "sounds/" + name + ".ogg", w::tone(600, 0.5, 44100, 0.5));
        }
        audio::stop_all();
        audio::render(512);
    }
    void TearDown() override {
        music::show_error = nullptr;
        fs::current_path(old_cwd);
        sound_pool::key.reset();
        WidgetTest::TearDown();
    }
};

TEST_F(MenuMusicTest, TheMenuPausesOtherTracksAndStepsItsOwn) {
    music::music lobby("lobby", -10);
    menu::Menu m;
    m.add_item("play");
    m.music = "menu";
    v::musicvolume = -4;
    press_at(2, DOWN);
    hold_at(5, PAGEUP);
    release_at(100, PAGEUP);
    press_at(110, RETURN);
    EXPECT_EQ(m.loop("main menu"), std::optional<std::string>("play"));
    ASSERT_TRUE(m.mus);
    auto* own = dynamic_cast<widgets::menu_music*>(m.mus.get());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->track->name, "menu");
    EXPECT_EQ(own->track->current()->volume(), 0);  // -4 up to the ceiling
    EXPECT_EQ(v::musicvolume, 0);
    EXPECT_FALSE(lobby.current()->handle.is_playing());  // paused while the menu's own plays
    EXPECT_TRUE(own->track->current()->handle.is_playing());

    m.mus->stop();  // the caller stops the menu's music when it leaves for good
    EXPECT_FALSE(own->track->current() && own->track->current()->handle.is_playing());
    lobby.stop();
}

}  // namespace
