// The main function as the player meets it: first start, a saved start, the error path, and
// many hand-overs between the main menu and the lobby on a small stack.
#include <pthread.h>

#include "audio/sound_writer.h"
#include "sound_pool/package_writer.h"
#include "net/net.h"
#include "sound_pool/package.h"
#include "sound_pool/sound_cache.h"
#include "sound_pool/sound_pool.h"
#include "support/sound_package.h"
#include "screens/program.h"
#include "screens/screens.h"
#include "screens/settings_file.h"
#include "screens/update_check.h"
#include "screens_fixture.h"
#include "support/game_server.h"

namespace {

using namespace screens_test;
using namespace widget_test;
using screens::next;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// The rules text as it is spoken, without the ", dialog" that the tests add when they match the
// whole line. The scripted keys hang on this exact wording, so a change of the program's text has
// to be made here as well.
const std::string kIntro =
    "Before you can continue you have to agree to our rules. Please use tab and shift tab to navigate through "
    "the options.";

class MainFunction : public ScreensTest {
protected:
    // As a member it is set before SetUp runs, and it can use dir because the base class is built
    // first.
    test_support::ScopedEnv program{"HARROWMERE_HOME", (dir / "program").string()};
    int update_checks = 0;
    bool update_installing = false;

    void SetUp() override {
        ScreensTest::SetUp();
        // The check captures this and answers with update_installing as it is at the time of the
        // call, so a test may set the flag after SetUp.
        screens::set_update_check([this] {
            ++update_checks;
            return update_installing;
        });
    }
    void TearDown() override {
        // The installed check points into this fixture, so it is taken out before the fixture goes
        // away.
        screens::set_update_check({});
        ScreensTest::TearDown();
    }

    // The spoken texts from the first that equals `from` on, leaving out typing feedback.
    Strings said_from(const std::string& from) const {
        // Works on its own copy of the spoken texts. When from was not said, find gives the end
        // and the result is an empty list, which is how a caller tells that the text is absent.
        Strings s = said();
        auto it = std::find(s.begin(), s.end(), from);
        return Strings(it, s.end());
    }
    // Only queues the answer: the keys are pressed when main speaks the rules, so this is called
    // before screens::main.
    void agree_to_rules() {
        // Tab to the box, check it, Tab to continue, Return (forms act on key release).
        when_said_press(kIntro + ", dialog", {TAB, TAB, SPACE, TAB, RETURN});
    }
};

TEST_F(MainFunction, FirstStartAsksForALanguageAndTheRulesThenSavesAndOpensTheMainMenu) {
    fs::create_directories(dir / "program" / "languages");
    // Another language lies beside the default, and the test still expects DOWN and RETURN to
    // choose English.
    std::ofstream(dir / "program" / "languages" / "Nederlands.txt") << "exit=afsluiten\n";
    when_said_press("select a language", {DOWN, RETURN});  // "English. Default"
    agree_to_rules();
    when_said_press(kMainMenuMessage, {ESCAPE});
    EXPECT_EQ(screens::main(), 0);
    EXPECT_TRUE(all_answered());
    const Strings s = said();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s[0], " checking for updates...");
    EXPECT_EQ(s[1], "select a language");
    EXPECT_EQ(said_from(kIntro + ", dialog").size() > 0, true);
    auto menu = std::find(s.begin(), s.end(), kMainMenuMessage);
    auto rules = std::find(s.begin(), s.end(), kIntro + ", dialog");
    EXPECT_LT(rules - s.begin(), menu - s.begin());
    EXPECT_EQ(screens::m.items.front(), "create an account") << "no account yet: no log in";
    // The file is read back from disk, so the checks below are about what was saved and not about
    // what the program still holds in memory.
    const auto record = screens::read_record_file(file().string(), kSettingsKey);
    ASSERT_TRUE(record);
    EXPECT_EQ(*record->find(value::Value("language")), value::Value("English"));
    EXPECT_EQ(*record->find(value::Value("rules")), value::Value(1));
}

TEST_F(MainFunction, ASavedStartGoesStraightToTheMainMenu) {
    // A fatal assertion inside a helper only leaves the helper; this wrapper ends the test too, so
    // main is not run on half-made settings.
    ASSERT_NO_FATAL_FAILURE(save_bob());
    // Whatever saving put in the journal is dropped, so that said()[0] is the first text of the
    // run below.
    journal.clear();
    when_said_press(kMainMenuMessage, {ESCAPE});
    EXPECT_EQ(screens::main(), 0);
    EXPECT_EQ(said()[0], " checking for updates...");
    EXPECT_EQ(said()[1], kMainMenuMessage);
    EXPECT_EQ(screens::m.items.front(), "log in");
    EXPECT_EQ(v::name, "bob");
}

TEST_F(MainFunction, AnUpdateBeingInstalledEndsTheProgramBeforeTheSettingsAreRead) {
    ASSERT_NO_FATAL_FAILURE(save_bob());
    // With bob's settings on disk, an empty name after the run shows that main returned before
    // reading them.
    update_installing = true;
    EXPECT_EQ(screens::main(), 0);
    EXPECT_EQ(update_checks, 1);
    EXPECT_EQ(v::name, "") << "the settings are not read";
    EXPECT_EQ(said(), Strings{" checking for updates..."});
}

TEST_F(MainFunction, EscapingTheLanguageMenuKeepsTheLanguageEmptyAndAsksAgainNextTime) {
    when_said_press("select a language", {ESCAPE});
    agree_to_rules();
    when_said_press(kMainMenuMessage, {ESCAPE});
    EXPECT_EQ(screens::main(), 0);
    v::get();
    // A second start in the same process. The answered replies are dropped and the search begins
    // at the journal's present end; otherwise the first run's "select a language" would match
    // again and the keys would come too early.
    replies.clear();
    next_reply = 0;
    searched_from = journal.size();
    when_said_press("select a language", {DOWN, RETURN});
    // No rules are queued this time: the agreement was kept by the first run even though no
    // language was chosen.
    when_said_press(kMainMenuMessage, {ESCAPE});
    EXPECT_EQ(screens::main(), 0);
    EXPECT_TRUE(all_answered());
    EXPECT_EQ(v::language, "English");
}

TEST_F(MainFunction, AnErrorThatNoScreenHandlesIsShownAndEndsTheProgram) {
    set_install({}, false);  // no settings key
    const std::string text =
        "error: screens::settings_error: the installation setting settings_key is missing (harrowmere.conf), so the settings "
        "cannot be kept";
    bool shown = false;
    // RETURN closes the error so that main can end, here with status 1 and no settings file
    // written.
    when_said(text, [&] {
        shown = true;
        press(RETURN);
    });
    EXPECT_EQ(screens::main(), 1);
    EXPECT_TRUE(shown) << testing::PrintToString(said());
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(said().back(), text);
}

// Adds the process-wide state that start_up works on: the working folder, the sound key, the audio
// output and the exit handler. All of it outlives a test, so TearDown puts each back.
class StartUp : public MainFunction {
protected:
    fs::path old_cwd = fs::current_path();
    sound_pool::exit_handler old_exit;
    test_support::ScopedEnv cache{"XDG_CACHE_HOME", (dir / "cache").string()};

    void SetUp() override {
        MainFunction::SetUp();
        sound_pool::key = test_support::test_sound_key;
        sound_pool::package::open_audio_output = false;
        sound_pool::package::unload();
        // An ending of the program becomes a thrown int, which unwinds into the test instead of
        // ending the test process.
        old_exit = sound_pool::set_exit_handler([](int status) { throw status; });
    }
    void TearDown() override {
        sound_pool::set_exit_handler(old_exit);
        sound_pool::package::unload();
        sound_pool::package::open_audio_output = true;
        sound_pool::key.reset();
        // Leaves the program folder before the temporary folder that holds it is removed.
        fs::current_path(old_cwd);
        v::get();
        MainFunction::TearDown();
    }
};

TEST_F(StartUp, EntersTheProgramFolderSpeaksOpensTheWindowAndRunsMain) {
    // The smallest sound package for a start: a list of one name, and that one sound as an
    // encrypted tone of 0.1 seconds.
    fs::create_directories(dir / "program" / "sounds");
    sound_pool::package_writer::write_sound_list((dir / "program" / "sounds" / "sound_list.dat").string(), {"menuclick.ogg"},
                                    test_support::test_sound_key);
    test_support::write_encrypted_sound(dir / "program", "sounds/menuclick.ogg", audio::writer::tone(440, 0.1));
    // Starts one level above the program folder, so the check of the working folder below shows
    // that start_up moved there itself.
    fs::current_path(dir.path());
    // Both begin at values other than those expected later (0 becomes 3, and 4 becomes 0), so the
    // checks prove that start_up set them.
    screens::jumps = 0;
    screens::radardir = 4;
    std::string title_at_main;
    // The update check is the first thing main says, so a title noted at this moment shows that
    // the window was opened before main ran.
    when_said(" checking for updates...", [&] { title_at_main = fake.events->window_title; });
    when_said_press("select a language", {DOWN, RETURN});
    when_said_press(kIntro + ", dialog", {TAB, TAB, SPACE, TAB, RETURN});
    when_said_press(kMainMenuMessage, {ESCAPE});
    EXPECT_EQ(screens::start_up(), 0);
    EXPECT_TRUE(all_answered());
    EXPECT_EQ(fs::canonical(fs::current_path()), fs::canonical(dir / "program"));
    EXPECT_EQ(said()[0], "Loading game. Please wait");
    EXPECT_EQ(said()[1], " checking for updates...");
    EXPECT_TRUE(fake.events->window_open);
    EXPECT_EQ(title_at_main, "Harrowmere, (Sallowmark. Version 1.57.3");
    EXPECT_EQ(screens::jumps, 3);
    EXPECT_EQ(screens::radardir, 0);
    EXPECT_TRUE(fs::exists(file()));
}

TEST_F(StartUp, WithoutASoundListTheProgramEndsWithItsMessageBox) {
    // The folder exists but holds no sound list, so the start gets as far as checking the package
    // and stops there.
    fs::create_directories(dir / "program");
    try {
        screens::start_up();
        ADD_FAILURE() << "the program went on";
    } catch (int status) {
        EXPECT_EQ(status, 1) << "an ending on an error says so in the exit status";
    }
    ASSERT_EQ(fake.message_box->shown.size(), 1u);
    EXPECT_EQ(fake.message_box->shown[0].text, "Can't verify the sound package. Redownload the game to solve");
    EXPECT_FALSE(fake.events->window_open);
}

// The lobby of these runs hands straight back to the main menu, counting its turns and noting
// how deep in the stack it runs (sanitizers move locals off the stack, so the small stack alone
// would not show a growing chain of calls; the frame addresses do).
int lobby_visits = 0;
// Opposite extremes, so that the first visit sets both.
uintptr_t lowest_frame = UINTPTR_MAX, highest_frame = 0;
// Takes the address of its own frame. Were each screen called from the one before it, the address
// would move with every visit and the two bounds would drift apart.
next counting_lobby() {
    ++lobby_visits;
    const auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    lowest_frame = std::min(lowest_frame, frame);
    highest_frame = std::max(highest_frame, frame);
    return next::main_menu;
}
// Fills the third place of the table. It is not expected to be reached; if it were, the extra
// lobby visit would break the count.
next no_match() { return next::lobby; }

// Carries the table into the thread and the status out through pthread's single pointer. A status
// of -1 means that screens::run did not return.
struct small_stack_run {
    screens::screen_table table;
    int status = -1;
};

TEST_F(MainFunction, AThousandHandOversBetweenMainMenuAndLobbyDoNotGrowTheStack) {
    constexpr int kRounds = 1000;
    const std::string packet_key = "k3y-0f-th3-g4m3!";
    test_support::GameServer server(packet_key);
    for (int i = 0; i < kRounds; ++i) server.accept().expect("connect bob pw ID-1 1.57.3").send("loggedin");
    server.start();
    set_install({{"server_port", std::to_string(server.port())}, {"packet_key", packet_key}});
    net::trace_path = (dir / "client_login_trace.log").string();
    v::comp_id = "ID-1";
    v::name = "bob";
    v::password = "pw";
    v::allow_log_buffers = 0;
    ASSERT_TRUE(screens::save_data());
    // The connect thread works in real time: keep the manual clock still while a login waits,
    // or a busy machine lets the login's five seconds pass before the connection is made.
    fake.clock->advance_on_sleep = false;
    // Each opening of the main menu logs in, until the last, which leaves.
    int openings = 0;
    std::function<void()> choose;
    // Replaces the one-time replies with a rule for every opening. The menu counts as open when
    // its message and then its sound end the journal; pushing "(answered)" makes that false until
    // the next opening. Openings 1 to 1000 log in and number 1001 presses ESCAPE.
    fake.events->on_idle = [&] {
        run_due_steps();
        if (!journal.empty() && journal.back() == "play:sounds\\menuopen.ogg" && journal.size() >= 2 &&
            journal[journal.size() - 2] == "say:" + kMainMenuMessage) {
            journal.push_back("(answered)");
            if (++openings <= kRounds) keys({DOWN, RETURN});
            else keys({ESCAPE});
        }
        // A short real pause on each idle turn lets the connect thread and the server get on.
        std::this_thread::sleep_for(std::chrono::microseconds(5));
    };
    lobby_visits = 0;
    lowest_frame = UINTPTR_MAX;
    highest_frame = 0;
    small_stack_run run{{screens::main_menu, counting_lobby, no_match}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Far less than a thousand nested screens would need.
    pthread_attr_setstacksize(&attr, 256 << 10);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread wants. run
    // lives on this stack, so the thread is joined before run is read or goes out of scope.
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* p) -> void* {
                      auto* r = static_cast<small_stack_run*>(p);
                      r->status = screens::run(next::main_menu, r->table);
                      return nullptr;
                  },
                  &run),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(lobby_visits, kRounds);
    EXPECT_EQ(openings, kRounds + 1);
    EXPECT_EQ(highest_frame - lowest_frame, 0u) << "every visit of the lobby runs at the same depth";
    EXPECT_TRUE(server.finish()) << server.failure();
    net::disconnect();
}

}  // namespace
