/*
 * Checks that v::get() puts the global state in v back to its starting values, and that v::speak()
 * sends text through the loaded translation. The variables are shared by the whole test program,
 * so each test calls v::get() itself, with a FakePlatform already in place to supply the clock and
 * the speech output. The broadest test runs scramble() between two calls, so that a variable the
 * second call fails to reset shows up. Tests that need a languages folder point HARROWMERE_HOME at
 * a temporary one before they call v::get().
 */
#include "state/v.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "support/fakes.h"
#include "support/temp_dir.h"

namespace {

using test_support::FakePlatform;
using test_support::TempDir;

// Every variable given a value that v::get() must put back.
void scramble() {
    // Positions remember whether they hold a whole number or a fraction, so the reset has to bring
    // back the kind as well as the value.
    v::x = 3.5;
    v::y = value::Number(7.25);
    v::z = 2;
    v::facing = 270;
    v::updown = -2;
    v::tracked = 12;
    // This gives 280 as a floating-point value; the reset must return the whole number 180.
    v::walktime = 400.0 * (1 - 3 / 10.0);
    v::listener_facing = -1;
    v::sorts[1].push_back("glock");
    v::srclist.clear();
    v::rules_data.clear();
    v::language = "Dutch";
    v::infraredscanner = false;
    v::can_fire = false;
    v::messages = 0;
    v::standart_filter = 900;
    v::precize_turning = false;
    v::allow_log_buffers = 0;
    v::comp_id = "OLD";
    v::skill_data.set("sprint", value::Dict{});
    v::buffers.emplace_back("staff_chats");
    v::bufferpos = 9;
    // An empty dictionary still counts as a snapshot, so has_value() is true here and must be
    // false after the reset.
    v::reconnect_buffer_snapshot = value::Dict{};
    v::last_sm_name.push_back("menu");
    v::which_menu = "lobby";
    v::players.emplace_back("bob", nullptr);
}

TEST(StateInit, GivesEveryVariableItsStartingValue) {
    FakePlatform fake;
    // The first call gives scramble() an initialised state to change. The second is the one being
    // tested: it has to remove leftovers, not just fill variables that were empty.
    v::get();
    scramble();
    v::get();

    struct Case {
        const char* name;
        // Run in the loop at the end, after the reset. Some rows check several variables together,
        // and a failure then reports only the row's name.
        std::function<bool()> holds;
    };
    const Case cases[] = {
        // Positions start as the whole number 0, so they print as "0", not "0.0".
        {"x whole 0", [] { return v::x.is_whole() && v::x.whole() == 0; }},
        {"y whole 0", [] { return v::y.is_whole() && v::y.whole() == 0; }},
        {"z whole 0", [] { return v::z.is_whole() && v::z.whole() == 0; }},
        {"lx whole 0", [] { return v::lx.is_whole() && v::lx.whole() == 0; }},
        {"listener_z whole 0", [] { return v::listener_z.is_whole() && v::listener_z.whole() == 0; }},
        {"walktime whole 180", [] { return v::walktime.is_whole() && v::walktime.whole() == 180; }},
        {"facing 0", [] { return v::facing == 0 && v::updown == 0 && v::listener_facing == 0; }},
        {"tracked -1", [] { return v::tracked == -1 && v::track_thing.empty(); }},
        {"version", [] { return v::version == "1.57.3"; }},
        {"language empty", [] { return v::language.empty(); }},
        {"infraredscanner on", [] { return v::infraredscanner && v::infrared_scanner_time == 0; }},
        {"can_fire", [] { return v::can_fire && !v::firing; }},
        {"messages 3", [] { return v::messages == 3; }},
        {"standart_filter", [] { return v::standart_filter == 15000; }},
        {"precize_turning true", [] { return v::precize_turning; }},
        {"settings", [] {
             return v::musicvolume == -15 && v::radartime == 190 && v::speak_cap == 1 &&
                    v::speak_chars == 1 && v::typing_sounds == 1 && v::allow_log_buffers == 1 &&
                    v::shiftexit == 0 && v::askexit == 1 && v::right_ctrl == 1 &&
                    v::allow_wait == 0 && v::rules == 0;
         }},
        {"skill_data empty", [] { return v::skill_data.size() == 0 && v::chest_data.size() == 0; }},
        {"snapshot none", [] { return !v::reconnect_buffer_snapshot.has_value(); }},
        {"history empty", [] {
             return v::last_sm_name.empty() && v::last_sm_options.empty() && v::new_sm == 0 &&
                    v::first_sm.empty() && v::first_sm_check == 0 && v::closing == 0;
         }},
        {"which_menu empty", [] { return v::which_menu.empty(); }},
        {"players empty", [] { return v::players.empty(); }},
        {"one pool under two names", [] { return v::sp == v::msp; }},
        {"bufferpos 0", [] { return v::bufferpos == 0; }},
        {"srclist 57", [] {
             // Entry 39 guards the middle of the list: one name lost before it and another added
             // after it would leave the size and both ends unchanged but move this one. Names are
             // compared exactly as spelled.
             return v::srclist.size() == 57 && v::srclist.front() == "abandoned_place2" &&
                    v::srclist[39] == "canyion" && v::srclist.back() == "largepipe";
         }},
    };
    for (const auto& c : cases) EXPECT_TRUE(c.holds()) << c.name;
}

TEST(StateInit, NineBuffersInOrderAndNineBareCategories) {
    FakePlatform fake;
    v::get();
    const std::vector<std::string> names = {"all",  "chats", "pm", "team_chats",
                                            "online_and_offline", "misc", "death_messages",
                                            "team", "important"};
    // Stops the test on a wrong size, since the loop below would otherwise index past the end.
    ASSERT_EQ(v::buffers.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(v::buffers[i].name, names[i]);
        EXPECT_FALSE(v::buffers[i].muted);
        EXPECT_TRUE(v::buffers[i].items.empty());
        EXPECT_EQ(v::buffers[i].pos, 0);
    }
    const std::vector<std::string> categories = {
        "melee",        "pistols",         "revolvers",     "shotguns",      "sub_machine_guns",
        "assault_rifles", "machine_guns", "marksman_rifles", "sniper_rifles"};
    ASSERT_EQ(v::sorts.size(), 9u);
    // Each list starts with its category name as the sole entry; anything added later, like
    // "glock" in the next test, comes after it.
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(v::sorts[i], std::vector<std::string>{categories[i]});
}

TEST(StateInit, CategoriesAreSeparateLists) {
    FakePlatform fake;
    v::get();
    // Growing one list must leave the other eight at one entry, which would fail if they shared
    // storage. The defaults are checked afterwards because they must not be the same object as the
    // live lists.
    v::sorts[1].push_back("glock");
    for (size_t i = 0; i < 9; ++i)
        if (i != 1) {
            EXPECT_EQ(v::sorts[i].size(), 1u) << i;
        }
    // A later start is not changed by what an earlier one held.
    EXPECT_EQ(v::default_sorts()[1].size(), 1u);
}

TEST(StateInit, RulesHaveTheirLayout) {
    FakePlatform fake;
    v::get();
    const auto& r = v::rules_data;
    ASSERT_EQ(r.size(), 35u);
    EXPECT_EQ(r[0], "Harrowmere rules ");
    // "Admins can:" is 11 characters long, so this compares the end of the line. The size check
    // comes first so that the subtraction cannot wrap around on a short line, and it also demands
    // some text before the phrase.
    EXPECT_TRUE(r[1].size() > 12 && r[1].substr(r[1].size() - 11) == "Admins can:");
    // rfind with position 0 can match only at the very start, so this tests for a leading bullet.
    for (int i = 2; i <= 5; ++i) EXPECT_EQ(r[i].rfind("• ", 0), 0u) << i;
    for (int i : {6, 9, 21, 25, 31}) EXPECT_EQ(r[i], "") << i;
    // This line holds one blank, unlike the empty lines checked above.
    EXPECT_EQ(r[16], " ");
    EXPECT_EQ(r[7], "Spamming");
    EXPECT_EQ(r[10], "Public Chat");
    EXPECT_EQ(r[11], "Everyone can read the public chat, so the following things are not allowed:");
    for (int i = 12; i <= 15; ++i) EXPECT_EQ(r[i].rfind("• ", 0), 0u) << i;
    EXPECT_EQ(r[17], "No Cheating");
    EXPECT_EQ(r[18], "Cheating is not allowed. This includes:");
    EXPECT_EQ(r[22], "Avoiding Punishment");
    EXPECT_EQ(r[26], "Administrators");
    EXPECT_EQ(r[28], "Staff Messages");
    EXPECT_EQ(r[33], "Thanks for reading this document.");
    EXPECT_EQ(r[34], "The Quenbrook team");
}

TEST(StateInit, TimersStartAtZero) {
    FakePlatform fake;
    // With the clock already at 5000, a timer that v::get() did not restart from the current time
    // would show up as a nonzero reading.
    fake.clock->advance_ms(5000);
    v::get();
    // Pointers are used so that the global timers themselves are read, not copies of them.
    for (timer::timer* t : {&v::messagetimer, &v::rapid_firetimer, &v::sprinttimer,
                            &v::sprint_stagetimer, &v::infrascannertimer, &v::infrascannerusetimer,
                            &v::infrared_scanner_timer, &v::steptimer, &v::stuntimer,
                            &v::firetimer, &v::holstertimer, &v::pingtimer, &v::jumptimer,
                            &v::falltimer})
        EXPECT_EQ(t->elapsed(), 0);
    // Moving the clock on shows that a zero reading comes from a running timer and not from one
    // that is stuck.
    fake.clock->advance_ms(250);
    EXPECT_EQ(v::steptimer.elapsed(), 250);
}

TEST(StateInit, TranslatesNothingWhateverTheLanguageFolderHolds) {
    FakePlatform fake;
    TempDir home;
    std::filesystem::create_directories(home / "languages");
    // With an empty language name, name plus ".txt" is just ".txt". A loader that did not check
    // for the empty name would pick up this file and translate "hello".
    std::ofstream(home / "languages" / ".txt") << "hello=hallo\n";
    test_support::ScopedEnv env("HARROWMERE_HOME", home.str());
    v::get();
    EXPECT_TRUE(v::t.lang_data.empty());
    EXPECT_EQ(v::vertaal_tekst("hello", v::language), "hello");
}

TEST(StateInit, MachineIdentifierIsTheHashedIdOrNone) {
    FakePlatform fake;
    v::get();
    // Whatever this machine has, comp_id is what the platform gives, never the raw id.
    EXPECT_EQ(v::comp_id, platform::machine_id());
    // A machine may have no identifier, so the length is read only when there is one.
    if (v::comp_id) {
        EXPECT_EQ(v::comp_id->size(), 36u);
    }
}

TEST(StateSpeak, TranslatesIntoTheLanguageAndDoesNotInterrupt) {
    FakePlatform fake;
    TempDir home;
    std::filesystem::create_directories(home / "languages");
    std::ofstream(home / "languages" / "Dutch.txt") << "game sounds muted=spelgeluiden gedempt\n";
    test_support::ScopedEnv env("HARROWMERE_HOME", home.str());
    v::get();
    // Set after v::get(), which clears the language. Naming a language does not load its file, so
    // the translator is built separately on the next line.
    v::language = "Dutch";
    v::t = translator::translator(v::language, v::language_file(v::language));
    v::speak("game sounds muted");
    v::speak("unknown text");
    ASSERT_EQ(fake.speech->spoken().size(), 2u);
    EXPECT_EQ(fake.speech->spoken()[0].text, "spelgeluiden gedempt");
    EXPECT_FALSE(fake.speech->spoken()[0].interrupt);
    // Text without an entry is spoken as it was given.
    EXPECT_EQ(fake.speech->spoken()[1].text, "unknown text");
}

}  // namespace
