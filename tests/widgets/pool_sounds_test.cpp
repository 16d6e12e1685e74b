// Without test hooks the widgets play their interface sounds on the shared pool (v::msp).
#include <filesystem>

#include "audio/engine.h"
#include "sound_pool/sound_pool.h"
#include "support/sound_package.h"
#include "support/temp_dir.h"
#include "widget_fixture.h"
#include "widgets/dlg.h"
#include "widgets/menu.h"

namespace {

using namespace widget_test;
namespace fs = std::filesystem;
namespace w = audio::writer;

// Points the widgets at a real pool over a temporary sound folder. The hooks, working directory,
// sound key and v::msp are process-wide, so TearDown has to undo what SetUp changes here.
class PoolSoundsTest : public WidgetTest {
protected:
    // Declared before cache, whose initializer builds its path from root.
    test_support::TempDir root;
    test_support::ScopedEnv cache{"XDG_CACHE_HOME", (root / "cache").string()};
    // Taken at construction, before SetUp changes the directory.
    fs::path old_cwd = fs::current_path();
    std::unique_ptr<sound_pool::sound_pool> pool;
    sound_pool::sound_pool* old_msp = nullptr;

    void SetUp() override {
        WidgetTest::SetUp();
        widgets::set_sound_hooks({});
        fs::create_directories(root / "sounds");
        // The widgets ask for relative names such as sounds\click.ogg, so the working directory
        // decides which files they find.
        fs::current_path(root.path());
        sound_pool::key = test_support::test_sound_key;
        for (std::string name : {"popup_open", "popup_close", "click", "rain"})
            test_support::write_encrypted_sound(root.path(), "sounds/" + name + ".ogg", w::tone(440, 0.2, 44100, 0.5));
        audio::stop_all();
        pool = std::make_unique<sound_pool::sound_pool>(std::vector<std::string>{});
        old_msp = std::exchange(v::msp, pool.get());
    }
    void TearDown() override {
        // The old pointer goes back before the pool is destroyed, so v::msp never points at a
        // freed pool.
        v::msp = old_msp;
        pool.reset();
        fs::current_path(old_cwd);
        sound_pool::key.reset();
        WidgetTest::TearDown();
    }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (auto& item : pool->items) out.push_back(item->filename);
        return out;
    }
};

TEST_F(PoolSoundsTest, TheDialogsSoundsPlayOnceAndAreNotKept) {
    press_at(20, ESCAPE);
    dlg::dlg("hello");
    // Stops the test here on a wrong count, because items[0] and items[1] are read below.
    ASSERT_EQ(pool->items.size(), 2u);
    for (auto& item : pool->items) {
        EXPECT_TRUE(item->stationary);
        EXPECT_FALSE(item->persistent);
        EXPECT_FALSE(item->looping);
        EXPECT_TRUE(item->loaded());
    }
    EXPECT_NE(pool->items[0]->filename.find("popup_open"), std::string::npos);
    EXPECT_NE(pool->items[1]->filename.find("popup_close"), std::string::npos);
}

TEST_F(PoolSoundsTest, TheListMenuTurnsTheReverbOffAndItsPreviewEndsThePoolsSounds) {
    // Start values that differ from the -1 and -100 expected at the end, so the check proves the
    // loop changed them.
    pool->reverb = 300;
    pool->mix = -10;
    menu::Menu m;
    m.click_sound = "sounds\\click.ogg";
    m.preview = "%name.ogg";
    m.add_item("rain");
    press_at(5, DOWN);
    // At 10 ms the pool holds just the click of the DOWN at 5 ms, since open_sound was left empty.
    // A failed ASSERT leaves only this lambda; the ESCAPE at 20 ms still ends the loop.
    at(10, [this] {
        ASSERT_EQ(pool->items.size(), 1u);
        EXPECT_TRUE(pool->items[0]->persistent);  // the pool's default
        EXPECT_TRUE(pool->items[0]->loaded());
        // With "rain" focused, %name.ogg becomes rain.ogg in the sounds folder.
        press(SPACE);
    });
    press_at(20, ESCAPE);
    m.loop();
    EXPECT_EQ(pool->reverb, -1);
    EXPECT_EQ(pool->mix, -100);
    ASSERT_FALSE(pool->items.empty());
    // The click was ended by the preview; the preview itself plays.
    EXPECT_FALSE(pool->items.front()->loaded());
    EXPECT_NE(pool->items.back()->filename.find("rain"), std::string::npos);
    EXPECT_TRUE(pool->items.back()->loaded());
}

}  // namespace
