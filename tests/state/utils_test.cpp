/*
 * Checks the helpers in v that sort tiles into groups, put durations and lists into words, format
 * the local time, step the master volume and look for sound files. The text helpers are plain
 * calls with an expected answer. The volume tests swap v::master_volume_hook() for two lambdas
 * over an integer, so each write is recorded in the fixture instead of reaching the engine. The
 * last test leaves the hook as it is and goes through the audio engine, so it has to put the
 * engine's volume back itself.
 */
#include "state/utils.h"

#include "audio/engine.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "state/v.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace {

using test_support::FakePlatform;
using test_support::ScopedEnv;
using test_support::TempDir;

TEST(TileType, GroupsAndAllowedLists) {
    // A group is returned only if the list allows it: "sand" gives "dirt" with {"dirt"} but
    // "generic" with {"water"}. An empty name comes back empty, not as "generic", even when the
    // list is empty too.
    const struct {
        const char* name;
        std::vector<std::string> tiles;
        const char* expected;
    } cases[] = {
        {"dirt2", {"dirt"}, "dirt"},
        {"sand", {"water"}, "generic"},
        {"sand", {"dirt"}, "dirt"},
        {"swimming", {"water"}, "generic"},  // only "swim" itself is water
        {"swim", {"water"}, "water"},
        {"shallow", {"water"}, "water"},
        {"water_deep", {"water"}, "water"},
        {"beams", {"metal"}, "generic"},
        {"beam", {"metal"}, "metal"},
        {"ladder3", {"metal"}, "metal"},
        {"treetop", {"grass"}, "grass"},
        {"Grass", {"grass"}, "generic"},  // case counts
        {"rocks1", {"metal", "grass", "gravel"}, "gravel"},
        {"carpet", {"water", "grass", "gravel", "dirt"}, "generic"},
        {"grass", {}, "generic"},
        {"", {"grass"}, ""},
        {"", {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(v::get_tile_type(c.name, c.tiles), c.expected) << c.name;
}

TEST(TimeInText, Durations) {
    // A month here is four weeks, so 28 days read "1 month" and 48 weeks "12 months". Parts that
    // are zero are left out, and milliseconds short of a full second are dropped: 1999 still gives
    // "1 second".
    const int64_t s = 1000, m = 60 * s, h = 60 * m, d = 24 * h, w = 7 * d;
    const struct {
        int64_t ms;
        const char* expected;
    } cases[] = {
        {0, "no time at all"},
        {999, "no time at all"},
        {1000, "1 second"},
        {1999, "1 second"},
        {2000, "2 seconds"},
        {61 * s, "1 minute and 1 second"},
        {h + 2 * m + 3 * s, "1 hour , 2 minutes and 3 seconds"},
        {d + h + m + s, "1 day , 1 hour , 1 minute and 1 second"},
        {28 * d, "1 month"},
        {28 * d + s, "1 month and 1 second"},
        {48 * w, "12 months"},
        {3 * w + 6 * d, "3 weeks and 6 days"},
    };
    for (const auto& c : cases) EXPECT_EQ(v::get_time_in_mm(c.ms), c.expected) << c.ms;
}

TEST(ListInText, Joins) {
    EXPECT_EQ(v::get_list_in_text({}), "");
    EXPECT_EQ(v::get_list_in_text({"x"}), "x");
    EXPECT_EQ(v::get_list_in_text({"a", "b"}), "a and b");
    // Equal items must both appear; this would fail if the last item were recognised by its value
    // instead of its position.
    EXPECT_EQ(v::get_list_in_text({"a", "a"}), "a and a");
    EXPECT_EQ(v::get_list_in_text({"a", "b", "c"}), "a , b and c");
    EXPECT_EQ(v::get_list_in_text({"a", "b", "c", "d"}), "a , b , c and d");
}

TEST(LocalTime, FormatsDateAndTime) {
    // The real clock is read, so only the shape can be checked. The shortest date, such as "05 May
    // 2026", has 11 characters.
    const auto [date, time] = v::get_time();
    // "05 March 2026" and "09:07".
    ASSERT_GE(date.size(), 11u);
    // std::isdigit is undefined for negative values, hence the casts from char.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(date[0])) &&
                std::isdigit(static_cast<unsigned char>(date[1])) && date[2] == ' ')
        << date;
    static const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
    bool month = false;
    // Position 2 is right after the two day digits, so the month must follow them directly, with a
    // blank on both sides.
    for (const char* mth : months) month = month || date.find(std::string(" ") + mth + " ") == 2;
    EXPECT_TRUE(month) << date;
    ASSERT_EQ(time.size(), 5u);
    EXPECT_EQ(time[2], ':');
}

class MasterVolume : public ::testing::Test {
protected:
    FakePlatform fake;
    // Copied while the fixture is being built, before SetUp() replaces the hook.
    v::master_volume_output saved = v::master_volume_hook();
    // Volume on the engine's scale, where 10000 is full and one step is 1000.
    int level = 10000;
    std::vector<int> sets;

    void SetUp() override {
        v::get();
        v::master_volume_hook() = {[this] { return level; }, [this](int l) {
                                       level = l;
                                       sets.push_back(l);
                                   }};
    }
    // The lambdas hold a pointer to this fixture, so a hook left in place would write to a
    // destroyed object at the next volume change.
    void TearDown() override { v::master_volume_hook() = saved; }
};

TEST_F(MasterVolume, StepsLandOnWholeTenths) {
    v::set_master_volume(0.7);
    EXPECT_EQ(level, 7000);
    EXPECT_DOUBLE_EQ(v::get_master_volume(), 0.7);
    // This is what adding 0.1 three times gives in doubles; the rounding error must not reach the
    // level.
    v::set_master_volume(0.30000000000000004);
    EXPECT_EQ(level, 3000);
    level = 0;
    EXPECT_EQ(v::get_master_volume(), 0.0);
}

TEST_F(MasterVolume, TenStepsDownFromFullAreSilentUntilTheLast) {
    level = 10000;
    for (int i = 0; i < 9; ++i) v::change_master_volume(0);
    EXPECT_EQ(level, 1000);
    EXPECT_EQ(fake.speech->count(), 0u);
    v::change_master_volume(0);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(fake.speech->texts(), std::vector<std::string>{"game sounds muted"});
    // A step down at zero writes 0 again and speaks again, which is why the recorded levels end in
    // two zeros.
    v::change_master_volume(0);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(fake.speech->count(), 2u);
    EXPECT_EQ(sets, (std::vector<int>{9000, 8000, 7000, 6000, 5000, 4000, 3000, 2000, 1000, 0, 0}));
}

TEST_F(MasterVolume, UpToFullThenSpeaksTheLimit) {
    level = 0;
    for (int i = 0; i < 10; ++i) v::change_master_volume(1);
    EXPECT_EQ(level, 10000);
    EXPECT_EQ(fake.speech->count(), 0u);
    v::change_master_volume(1);
    EXPECT_EQ(level, 10000);
    EXPECT_EQ(fake.speech->texts(), std::vector<std::string>{"maximum game volume reached."});
    // Eleven writes are the ten steps up and the repeated one at the limit. A direction other than
    // 0 or 1 neither writes nor speaks.
    v::change_master_volume(2);
    EXPECT_EQ(sets.size(), 11u);
    EXPECT_EQ(fake.speech->count(), 1u);
}

TEST(SoundExists, LooksAtTheSoundsFolderOnly) {
    TempDir home;
    ScopedEnv env("HARROWMERE_HOME", home.str());
    EXPECT_FALSE(v::sound__exists("gun.ogg"));  // no folder
    std::filesystem::create_directories(home / "sounds" / "weapons");
    // The files on disk end in ".bin", and asking for the ".ogg" name finds them as well; a ".wav"
    // name does not.
    std::ofstream(home / "sounds" / "gun.bin") << "x";
    std::ofstream(home / "sounds" / "weapons" / "rifle.bin") << "x";
    EXPECT_TRUE(v::sound__exists("gun.ogg"));
    EXPECT_TRUE(v::sound__exists("gun.bin"));
    EXPECT_FALSE(v::sound__exists("rifle.ogg"));  // only in a subfolder
    EXPECT_FALSE(v::sound__exists("gun.wav"));
}

}  // namespace

namespace {

TEST(MasterVolumeEngine, IsTheAudioEnginesMasterStreamVolume) {
    const int before = audio::master_volume();
    v::set_master_volume(0.5);
    EXPECT_EQ(audio::master_volume(), 5000);
    audio::set_master_volume(3000);
    EXPECT_DOUBLE_EQ(v::get_master_volume(), 0.3);
    // The checks above are EXPECT and not ASSERT, so this line is reached even when one of them
    // fails.
    audio::set_master_volume(before);
}

}  // namespace
