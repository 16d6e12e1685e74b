// A pool over real encrypted sound files in a temporary program folder, heard through the
// engine offline. Ending the program throws program_exit instead.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "sound_pool/sound_pool.h"
#include "support/fakes.h"
#include "support/sound_package.h"
#include "support/temp_dir.h"

namespace pool_test {

struct program_exit {
    int status;
};

class PoolFixture : public ::testing::Test {
protected:
    test_support::TempDir dir;
    test_support::ScopedEnv cache{"XDG_CACHE_HOME", (dir / "cache").string()};
    test_support::Scoped<test_support::MessageBoxRecorder> box;
    test_support::Scoped<test_support::SpeechRecorder> speech;
    std::filesystem::path old_cwd = std::filesystem::current_path();
    sound_pool::exit_handler old_exit;

    void SetUp() override {
        std::filesystem::create_directories(dir / "sounds");
        std::filesystem::current_path(dir.path());
        sound_pool::key = test_support::test_sound_key;
        old_exit = sound_pool::set_exit_handler([](int status) { throw program_exit{status}; });
        ASSERT_EQ(audio::mode(), audio::output_mode::offline);
        audio::stop_all();
        audio::set_master_volume(10000);
        audio::render(1024);
    }
    void TearDown() override {
        audio::stop_all();
        sound_pool::set_exit_handler(old_exit);
        sound_pool::key.reset();
        std::filesystem::current_path(old_cwd);
    }

    // Writes name ("sounds/x.ogg") as its encrypted ".bin" file, Ogg Vorbis as shipped.
    void make(const std::string& name, const test_support::wave& w) {
        test_support::write_encrypted_sound(dir.path(), name, w);
    }
    void tone(const std::string& name, double hz = 1000, double seconds = 0.3) {
        make(name, audio::writer::tone(hz, seconds));
    }
    // Mixes until every short test sound has ended.
    static void play_out(double seconds = 1.0) { audio::render(int(seconds * 44100)); }
};

}  // namespace pool_test
