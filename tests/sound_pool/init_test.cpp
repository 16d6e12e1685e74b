// Start-up of the state: the loading order around v::get() and what it leaves behind.
#include <gtest/gtest.h>

#include <fstream>

#include "audio/cipher.h"
#include "pool_fixture.h"
#include "sound_pool/package.h"
#include "state/sd.h"
#include "state/state_loading.h"
#include "state/v.h"
#include "world/sound_port.h"

using namespace pool_test;

namespace {

// Runs v::start() inside a temporary game folder and checks what it leaves in the state, the sound
// pool and the world's sound port, or which box and exit status end it. A test first writes the
// encrypted list and its tones, then calls start(), which turns program_exit into a status that
// can be compared. The package, the v:: variables and map::sounds() are global and outlive a test,
// so the package is unloaded on both sides of each one. A successful start is asserted before the
// pool is touched, as the later checks go through its pointers.
class StateStart : public PoolFixture {
protected:
    test_support::Scoped<test_support::ScriptedEvents> events;

    void SetUp() override {
        PoolFixture::SetUp();
        sound_pool::package::open_audio_output = false;  // heard offline, never a device
        // Needed before each test: a load that finds the package already loaded keeps the old
        // pool, so start() would never read this test's files.
        sound_pool::package::unload();
    }
    void TearDown() override {
        sound_pool::package::unload();
        // The flag is global, so it goes back to true for tests outside this fixture.
        sound_pool::package::open_audio_output = true;
        PoolFixture::TearDown();
    }
    // Builds a dictionary with the single key "sound_list", serializes it and encrypts the text
    // with the test key. An empty vector still gives a valid list, which is not the same as having
    // no list file.
    void write_list(std::vector<std::string> names) {
        value::List list;
        for (auto& n : names) list.items.emplace_back(n);
        value::Dict d;
        d.set(value::Value("sound_list"), list);
        const std::string plain = sd::dumps(value::Value(d));
        const auto data = audio::cipher::encrypt_ecb(std::vector<uint8_t>(plain.begin(), plain.end()),
                                                     test_support::test_sound_key);
        // Binary mode keeps encrypted bytes that happen to equal a line end from being translated.
        // The stream does not create folders, so "sounds" must exist already.
        std::ofstream out(dir / "sounds" / "sound_list.dat", std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    // Empty means v::start() returned normally; a number is the status it wanted to exit with.
    // Other exceptions pass through and fail the test.
    std::optional<int> start() {
        try {
            v::start();
            return std::nullopt;
        } catch (const program_exit& e) {
            return e.status;
        }
    }
};

}  // namespace

// The steps are those every match leaves behind, so that a map loaded before the first match
// places its sounds as later ones do.
TEST_F(StateStart, OnePoolUnderEveryNameWithTheStepsOfAMatch) {
    write_list({"menuclick.ogg"});
    tone("sounds/menuclick.ogg");
    ASSERT_EQ(start(), std::nullopt);
    ASSERT_TRUE(sound_pool::package::loaded());
    sound_pool::sound_pool* pool = &sound_pool::package::pool();
    EXPECT_EQ(v::sp, pool);
    EXPECT_EQ(v::msp, pool);
    EXPECT_EQ(pool->pan_step, 8.5);
    EXPECT_EQ(pool->volume_step, 0.85);
    EXPECT_EQ(pool->behind_pitch_decrease, 4.0);
    EXPECT_EQ(pool->sound_list, std::vector<std::string>{"menuclick.ogg"});
    // Written through one name and read through the other, which shows one shared object and not
    // two with equal settings. The step is then put back for the rest of the test.
    v::sp->pan_step = 1.7;
    EXPECT_EQ(v::msp->pan_step, 1.7);
    v::sp->pan_step = 8.5;

    // The rest of the state as v::get() leaves it.
    EXPECT_EQ(v::x, 0);
    EXPECT_EQ(v::y, 0);
    EXPECT_EQ(v::z, 0);
    EXPECT_EQ(v::tracked, -1);
    ASSERT_FALSE(v::buffers.empty());
    EXPECT_EQ(v::buffers.front().name, "all");
    EXPECT_EQ(v::bufferpos, 0);
    EXPECT_EQ(v::version, "1.57.3");
    EXPECT_TRUE(box->shown.empty());

    // The state's master volume is the audio output's.
    v::set_master_volume(0.7);
    // The output counts in ten-thousandths: 0.7 becomes 7000. The volume is global, hence the
    // return to 1.0 afterwards.
    EXPECT_EQ(audio::master_volume(), 7000);
    v::set_master_volume(1.0);

    // The world's looping sounds go to the same pool.
    auto source = map::sounds().play_3d_looping("sounds\\menuclick.ogg", 0, 0, 0, 3, 0, 0);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(pool->items.size(), 1u);
    EXPECT_TRUE(pool->items[0]->looping);
    EXPECT_FALSE(pool->items[0]->persistent);
    source->change_volume(-100);
    EXPECT_TRUE(pool->items[0]->handle->muted);
    map::sounds().update_sound_range_3d(*source, 1, 2, 3, 4, 5, 6);
    // The six range arguments all differ, so a 6 here can only be the last one.
    EXPECT_EQ(pool->items[0]->upper_range, 6);
    // A name that is neither listed nor on disk gives a null source; it does not end the program.
    EXPECT_EQ(map::sounds().play_3d_looping("sounds\\none.ogg", 0, 0, 0, 3, 0, 0), nullptr);

    // One-shot sounds with their pitch and persistence, moves, the shared settings and ends.
    auto shot = map::sounds().play_3d("sounds\\menuclick.ogg", 0, 0, 0, 1, 0, 0,
                                      map::play_options{true, false, false, 150});
    ASSERT_NE(shot, nullptr);
    ASSERT_EQ(pool->items.size(), 2u);
    EXPECT_EQ(shot->name(), "sounds\\menuclick.ogg");
    // The first play option arrives as persistent and the last, 150, as the start pitch.
    EXPECT_TRUE(pool->items[1]->persistent);
    EXPECT_FALSE(pool->items[1]->looping);
    EXPECT_EQ(pool->items[1]->start_pitch, 150);
    map::sounds().update_sound_3d(*shot, 4, 5, 6, 90);
    EXPECT_EQ(pool->items[1]->x, 4);
    EXPECT_EQ(pool->items[1]->z, 6);
    map::sounds().set_filter(900);
    map::sounds().set_reverb(500, -10);
    EXPECT_EQ(pool->filter, 900);
    EXPECT_EQ(pool->reverb, 500);
    EXPECT_EQ(pool->mix, -10);
    map::sounds().set_filter(0);
    map::sounds().destroy_sound(*source);
    // A destroyed sound keeps its place in items and is only unloaded, so the index of the second
    // one still holds.
    EXPECT_FALSE(pool->items[0]->loaded());
    EXPECT_TRUE(pool->items[1]->loaded());
    // Persistence does not protect a sound here: destroy_all() unloads the persistent one too.
    map::sounds().destroy_all();
    EXPECT_FALSE(pool->items[1]->loaded());

    // Loading again finds everything done: the same pool.
    v::load();
    EXPECT_EQ(&sound_pool::package::pool(), pool);

    // Without the package the world plays nothing, and holds nothing of the old pool.
    sound_pool::package::unload();
    // The port has to look the package up at the time of the call; a pool pointer kept from before
    // the unload would be stale.
    EXPECT_EQ(map::sounds().play_3d_looping("sounds\\menuclick.ogg", 0, 0, 0, 3, 0, 0), nullptr);
    map::sounds().destroy_all();
}

TEST_F(StateStart, EmptyPackageEndsWithItsBoxBeforeAnythingIsSpoken) {
    std::filesystem::remove_all(dir / "sounds");
    EXPECT_EQ(start(), 1);
    ASSERT_EQ(box->shown.size(), 1u);
    EXPECT_EQ(box->shown[0].title, "Error");
    EXPECT_EQ(box->shown[0].text, "Can't verify the sound package. Redownload the game to solve");
    // No speech and no window: the package check must come before both in the start order.
    EXPECT_EQ(speech->count(), 0u);
    EXPECT_FALSE(events->window_open);
    EXPECT_FALSE(sound_pool::package::loaded());
}

TEST_F(StateStart, DamagedListEndsWithTheSameBox) {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // start() reads them.
    std::ofstream(dir / "sounds" / "sound_list.dat", std::ios::binary) << "not a list at all";
    EXPECT_EQ(start(), 1);
    ASSERT_EQ(box->shown.size(), 1u);
    EXPECT_EQ(box->shown[0].text, "Can't verify the sound package. Redownload the game to solve");
}

TEST_F(StateStart, ListedSoundMissingFromThePackageEndsWithItsBox) {
    write_list({"menuclick.ogg", "popup_open.ogg"});
    tone("sounds/menuclick.ogg");
    // Start-up succeeds with popup_open.ogg absent: a listed file is missed only when it is
    // played.
    ASSERT_EQ(start(), std::nullopt);
    EXPECT_TRUE(v::msp->play_stationary("sounds\\menuclick.ogg").is_item());
    // An unlisted name just returns -1, and the single box counted below shows that it raised
    // none.
    EXPECT_TRUE(v::msp->play_stationary("sounds\\not_shipped.ogg") == -1);
    try {
        v::msp->play_stationary("sounds\\popup_open.ogg", false);
        ADD_FAILURE() << "went on without a listed sound";
    } catch (const program_exit& e) {
        EXPECT_EQ(e.status, 1);
    }
    ASSERT_EQ(box->shown.size(), 1u);
    EXPECT_EQ(box->shown[0].text,
              "popup_open.ogg. The sound package of the game is not complete. Please reinstall the game.");
}

TEST_F(StateStart, EachStartMakesANewSocketAndEmptiesThePlayers) {
    write_list({});
    // Holding the old socket keeps its address in use, so the new one cannot get the same address
    // and pass for it.
    auto old_socket = std::make_shared<platform::TcpSocket>();
    v::s = old_socket;
    v::players.push_back({"ghost", nullptr});
    ASSERT_EQ(start(), std::nullopt);
    EXPECT_TRUE(v::players.empty());
    ASSERT_NE(v::s, nullptr);
    EXPECT_NE(v::s, old_socket);
    EXPECT_THROW(v::s->peer_address(), std::exception);  // not connected
    // v::s is global; without this the socket would stay for the next test.
    v::s.reset();
}
