// The first match of a session sounds as every later one: a map that arrives in the lobby before
// any match has been played places its sounds with the same steps as one that arrives after a
// match, heard through the state's one pool and the offline audio engine.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include "audio/cipher.h"
#include "audio/engine.h"
#include "net/dispatch.h"
#include "net/net.h"
#include "net/net_fixture.h"
#include "screens/screens.h"
#include "sound_pool/package.h"
#include "sound_pool/sound_pool.h"
#include "state/sd.h"
#include "state/state_loading.h"
#include "state/v.h"
#include "support/sound_package.h"
#include "world/geometry.h"
#include "world/regions.h"

namespace {

struct placement {
    double pan = 0, volume = 0;   // as the pool's item set them on its sound
    double left_db = 0, right_db = 0;  // as heard
};

class FirstMatch : public net_test::NetFixture {
protected:
    std::filesystem::path old_cwd = std::filesystem::current_path();
    sound_pool::exit_handler old_exit;

    void SetUp() override {
        NetFixture::SetUp();
        std::filesystem::create_directories(dir.path() / "sounds");
        std::filesystem::current_path(dir.path());
        sound_pool::key = test_support::test_sound_key;
        old_exit = sound_pool::set_exit_handler(
            [](int status) { throw std::runtime_error("the program ended with " + std::to_string(status)); });
        ASSERT_EQ(audio::mode(), audio::output_mode::offline);
        audio::stop_all();
        audio::set_master_volume(10000);
        write_empty_list();
        test_support::write_encrypted_sound(dir.path(), "sounds/hum.ogg", audio::writer::tone(440, 2.0, 44100, 0.25));
        sound_pool::package::open_audio_output = false;  // heard offline, never a device
        sound_pool::package::unload();
        sound_pool::package::load();
        v::connect_world_sounds();
        v::get();  // the state's initialisation, with the pool now there to bind
        v::packet_key = net_test::kKey;
        v::name = "bob";
        v::x = v::y = v::z = value::Number(0);
        v::facing = 0;
        fake.clock->advance_on_sleep = false;
        fake.events->on_idle = [this] {
            fake.clock->advance_ms(1);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            ++pass;
            if (on_pass) on_pass();
        };
    }
    void TearDown() override {
        map::clear_regions();
        map::clear_geometry();
        audio::stop_all();
        sound_pool::package::unload();
        sound_pool::package::open_audio_output = true;
        sound_pool::set_exit_handler(old_exit);
        sound_pool::key.reset();
        std::filesystem::current_path(old_cwd);
        NetFixture::TearDown();
    }
    void write_empty_list() {
        value::Dict d;
        d.set(value::Value("sound_list"), value::List{});
        const std::string plain = sd::dumps(value::Value(d));
        const auto data = audio::cipher::encrypt_ecb(std::vector<uint8_t>(plain.begin(), plain.end()),
                                                     test_support::test_sound_key);
        std::ofstream out(dir.path() / "sounds" / "sound_list.dat", std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }

    // The map's one source as it plays now: its item's settings and what the output carries.
    placement heard() {
        placement p;
        const auto& items = sound_pool::package::pool().items;
        const sound_pool::item_ptr* found = nullptr;
        for (const auto& item : items)
            if (item->handle->name == "sounds\\hum.ogg") found = &item;
        if (!found) {
            ADD_FAILURE() << "the map's source is not in the pool";
            return p;
        }
        p.pan = (*found)->handle->pan();
        p.volume = (*found)->handle->volume();
        const auto out = audio::render(8192);
        p.left_db = test_support::rms_db(out, 0, 2048, 8192);
        p.right_db = test_support::rms_db(out, 1, 2048, 8192);
        return p;
    }

    // A match as the server starts one: the map comes in the lobby, then the match runs and the
    // server ends it. What the map's source was heard as in the match's first pass.
    placement match() {
        v::lobby = true;
        // The player at the origin facing north; the source 5 units to the right.
        net::run_commands({"mapdata platform -9 9 -9 9 0 0 grass\nsrc 5 5 0 0 0 0 hum.ogg"});
        connect_client();
        placement in_match;
        bool looked = false;
        pass = 0;
        on_pass = [&] {
            if (looked) return;
            looked = true;
            in_match = heard();
        };
        EXPECT_EQ(screens::game(), screens::next::main_menu);
        on_pass = nullptr;
        EXPECT_TRUE(looked) << "the match ran no pass";
        net::disconnect();
        return in_match;
    }

    int64_t pass = 0;
    std::function<void()> on_pass;
};

TEST_F(FirstMatch, ASoundToTheRightIsPlacedInTheFirstMatchAsInTheSecond) {
    for (int i = 0; i < 2; ++i)
        server.accept().expect("set_name bob").expect("object_mapdata").send("disconnect").wait_client_close();
    server.start();
    const placement first = match();
    const placement second = match();
    ASSERT_TRUE(server.finish()) << server.failure();

    // 5 units to the right at 8.5 pan and 0.85 dB a unit, both times.
    EXPECT_DOUBLE_EQ(first.pan, 42.5);
    EXPECT_DOUBLE_EQ(first.volume, -4.25);
    EXPECT_DOUBLE_EQ(second.pan, first.pan);
    EXPECT_DOUBLE_EQ(second.volume, first.volume);
    // Heard the same: the near (right) side at the volume, the far side lowered by the pan's
    // balance (1 - 0.425 of the near side).
    EXPECT_NEAR(first.left_db, second.left_db, 0.01);
    EXPECT_NEAR(first.right_db, second.right_db, 0.01);
    EXPECT_NEAR(first.right_db - first.left_db, -20 * std::log10(1 - 0.425), 0.1);
}

}  // namespace
