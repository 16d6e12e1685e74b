// The desktop ending the session (a shutdown, a logout, Ctrl+C in a terminal) while the program
// runs: it leaves as the main menu's exit does, from whatever is open.
#include <signal.h>

#include "screens/program.h"
#include "screens/settings_file.h"
#include "screens/update_check.h"
#include "state/utils.h"
#include "screens_fixture.h"
#include "support/session_signals.h"
#include "widgets/dlg.h"

namespace {

using namespace screens_test;
using namespace widget_test;
namespace fs = std::filesystem;

const std::string kSettingsForm =
    "this is the settings menu. Press tab and shift tab to navigate through the options. Press enter on the ok "
    "button when you're done, dialog";

class SessionEnding : public ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        screens::set_update_check([] { return false; });
    }
    void TearDown() override {
        screens::set_update_check({});
        ScreensTest::TearDown();
    }
    // A player with an account and a language, as the main menu finds them.
    void saved_player(int allow_log_buffers = 1) {
        v::allow_log_buffers = allow_log_buffers;
        save_bob();
    }
    fs::path logs() const { return dir / "home" / "Documents" / "harrowmere logs"; }
    // The exported buffer logs that hold text.
    int logs_holding(const std::string& text) const {
        int n = 0;
        if (!fs::is_directory(logs())) return 0;
        for (const auto& entry : fs::directory_iterator(logs()))
            if (read_file(entry.path()).find(text) != std::string::npos) ++n;
        return n;
    }
};

// From the main menu, from a text field it opened and from its settings form: exit status 0,
// the settings saved with what changed since the last save, the message buffers exported.
TEST_F(SessionEnding, TheProgramLeavesAsTheMainMenusExitDoesFromWhateverIsOpen) {
    struct Case {
        int signal;
        int menu_item;  // 0: the main menu itself
        std::string open;
    };
    for (const Case& c : {Case{SIGTERM, 0, kMainMenuMessage}, Case{SIGHUP, 2, "type your name here."},
                          Case{SIGINT, 5, kSettingsForm}}) {
        SCOPED_TRACE(c.open);
        fs::remove_all(logs());
        saved_player();
        journal.clear();
        replies.clear();
        next_reply = 0;
        searched_from = 0;
        test_support::CaughtSessionEnd caught;
        if (c.menu_item > 0) when_menu_choose(c.menu_item);
        bool asked = false;
        when_said(c.open, [&] {
            v::radartime = 250;  // changed since the last save
            v::add_buffer_item("chats", "[lobby] ben: see you");
            asked = raise(c.signal) == 0;
        });
        EXPECT_EQ(screens::main(), 0);
        EXPECT_TRUE(asked);
        const auto record = screens::read_record_file(file().string(), kSettingsKey);
        ASSERT_TRUE(record);
        EXPECT_EQ(*record->find(value::Value("radartime")), value::Value(250));
        EXPECT_EQ(*record->find(value::Value("name")), value::Value("bob"));
        EXPECT_EQ(logs_holding("[lobby] ben: see you"), 2) << "the chats buffer and \"all\"";
        for (const auto& text : said()) EXPECT_NE(text.rfind("error", 0), 0u) << "the end is no error: " << text;
    }
}

// With the export switched off, the settings are still saved and nothing is written to the logs.
TEST_F(SessionEnding, TheBuffersAreExportedOnlyWhenTheSettingSaysSo) {
    saved_player(0);
    test_support::CaughtSessionEnd caught;
    when_said(kMainMenuMessage, [] {
        v::add_buffer_item("chats", "[lobby] ben: not kept");
        v::radartime = 300;
        raise(SIGTERM);
    });
    EXPECT_EQ(screens::main(), 0);
    const auto record = screens::read_record_file(file().string(), kSettingsKey);
    ASSERT_TRUE(record);
    EXPECT_EQ(*record->find(value::Value("radartime")), value::Value(300));
    EXPECT_FALSE(fs::exists(logs()));
}

// A session that ends before the settings were read leaves them as they are: nothing of the
// player's is known yet, and defaults must not be saved over the file.
TEST_F(SessionEnding, BeforeTheSettingsAreReadNothingIsSaved) {
    saved_player();
    const std::string before = read_file(file());
    test_support::CaughtSessionEnd caught;
    screens::set_update_check([] {
        raise(SIGTERM);
        dlg::dlg("There is a new update available.");
        return false;
    });
    EXPECT_EQ(screens::main(), 0);
    EXPECT_EQ(read_file(file()), before);
    EXPECT_FALSE(fs::exists(logs()));
    EXPECT_FALSE(was_said(kMainMenuMessage));
}

}  // namespace
