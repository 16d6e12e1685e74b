#include <gtest/gtest.h>

#include "menus/menus.h"
#include "state/v.h"
#include "widgets/widget_fixture.h"

namespace {

using namespace widget_test;

class SettingsTest : public WidgetTest {
protected:
    int64_t t = 5;
    void SetUp() override {
        WidgetTest::SetUp();
        v::radartime = 190;
        v::askexit = 1;
        v::shiftexit = 0;
        v::right_ctrl = 1;
        v::allow_log_buffers = 1;
        v::name = "tester";
        v::password = "old";
    }
    void tabs(int n) {
        for (int i = 0; i < n; ++i) press_at((t += 5), TAB);
    }
    void release(Key k) {
        at((t += 5), [this, k] { fake.events->key_up(k.sc, k.kc); });
    }
    // An empty answer cancels the prompt (Return hands in nothing then).
    void answer(const std::string& text) {
        if (!text.empty()) type_at((t += 5), text);
        press_at((t += 5), text.empty() ? ESCAPE : RETURN);
    }
};

TEST_F(SettingsTest, RadarTimeAcceptsOneHundredToTwoThousand) {
    struct Case {
        std::string entry;
        int stored;
        bool illegal;
    };
    const std::vector<Case> cases = {
        {"100", 100, false}, {"2000", 2000, false}, {"99", 190, true}, {"2001", 190, true}, {"", 190, true}};
    for (const auto& c : cases) {
        journal.clear();
        v::radartime = 190;
        t = now() + 5;
        tabs(9);
        release(RETURN);
        answer(c.entry);
        release(ESCAPE);  // the next pass reopens on the radar button
        menus::settings_menu(false);
        EXPECT_EQ(v::radartime, c.stored) << c.entry;
        EXPECT_EQ(count("say:this input isn't legal."), c.illegal ? 1u : 0u) << c.entry;
        EXPECT_EQ(count("say:set radar scanning time. currently it is " + std::to_string(c.stored) +
                        " miliseconds, button"),
                  c.illegal ? 2u : 1u);
        EXPECT_EQ(count("say:canceled"), 1u);
    }
}

TEST_F(SettingsTest, AccountWordsAreJoinedWithUnderscores) {
    tabs(1);
    release(RETURN);
    answer("new name");
    answer("my secret pass");
    release(ESCAPE);
    menus::settings_menu(false);
    EXPECT_EQ(v::name, "new_name");
    EXPECT_EQ(v::password, "my_secret_pass");
    EXPECT_TRUE(any_containing("type your name here. Currently it is tester"));

    // A cancelled password keeps the old one with the new name.
    t = now() + 5;
    tabs(0);  // the form reopens on the account button
    release(RETURN);
    answer("other");
    answer("");
    release(ESCAPE);
    menus::settings_menu(false, 1);
    EXPECT_EQ(v::name, "other");
    EXPECT_EQ(v::password, "my_secret_pass");
}

TEST_F(SettingsTest, OnlineFormHasNoAccountButtonAndOkStoresTheBoxes) {
    tabs(1);
    release(SPACE);  // a box toggles when its key is released
    tabs(10);        // to ok: items 1..7 boxes, 8 radar, 9 language, 10 reload, 11 ok
    release(RETURN);
    menus::settings_menu(true);
    EXPECT_EQ(count("say:enable ask to exit, check_box: checked"), 1u);
    EXPECT_EQ(v::askexit, 0);
    EXPECT_EQ(v::right_ctrl, 1);
    EXPECT_EQ(count("say:settings saved"), 1u);
    EXPECT_FALSE(any_containing("set up account"));
}

// "ok" stores each of the seven boxes in its own setting: toggling one box changes that setting
// alone, from either state.
TEST_F(SettingsTest, OkStoresEveryBoxInItsOwnSetting) {
    struct Box {
        const char* text;
        int* value;
    };
    const std::vector<Box> boxes = {
        {"enable ask to exit", &v::askexit},
        {"enable shift escape to exit", &v::shiftexit},
        {"enable right control to shoot", &v::right_ctrl},
        {"enable speaking characters in input boxes", &v::speak_chars},
        {"enable speaking capital letters in input boxes", &v::speak_cap},
        {"enable typing sounds in input boxes", &v::typing_sounds},
        {"enable logging of buffers", &v::allow_log_buffers},
    };
    for (int start : {0, 1}) {
        for (size_t toggled = 0; toggled < boxes.size(); ++toggled) {
            SCOPED_TRACE(std::string(boxes[toggled].text) + " from " + std::to_string(start));
            // Neighbouring boxes differ, so a box read into its neighbour's setting shows.
            for (size_t i = 0; i < boxes.size(); ++i) *boxes[i].value = (start + int(i)) % 2;
            journal.clear();
            t = now() + 5;
            tabs(int(toggled) + 1);  // online: the boxes are items 1 to 7
            release(SPACE);
            tabs(11 - (int(toggled) + 1));  // to ok, item 11
            release(RETURN);
            menus::settings_menu(true);
            ASSERT_EQ(count("say:settings saved"), 1u);
            for (size_t i = 0; i < boxes.size(); ++i) {
                const int before = (start + int(i)) % 2;
                EXPECT_EQ(*boxes[i].value, i == toggled ? 1 - before : before) << boxes[i].text;
            }
        }
    }
}

TEST_F(SettingsTest, AnotherButtonRebuildsTheFormFromTheState) {
    tabs(2);
    release(SPACE);  // ask to exit off in this pass only
    tabs(7);         // radar
    release(RETURN);
    answer("500");
    tabs(3);  // from radar to ok
    release(RETURN);
    menus::settings_menu(false);
    EXPECT_EQ(v::askexit, 1);
    EXPECT_EQ(v::radartime, 500);
}

TEST_F(SettingsTest, EscapeDropsTheBoxesButKeepsTheRadarTime) {
    tabs(2);
    release(SPACE);
    tabs(7);
    release(RETURN);
    answer("300");
    release(ESCAPE);
    menus::settings_menu(false);
    EXPECT_EQ(v::askexit, 1);
    EXPECT_EQ(v::radartime, 300);
    EXPECT_EQ(count("say:canceled"), 1u);
}

TEST_F(SettingsTest, ALostConnectionEndsTheForm) {
    tick_result = [] { return std::optional<int>(1); };
    menus::settings_menu(true);
    EXPECT_FALSE(any_containing("canceled"));
    EXPECT_FALSE(any_containing("settings saved"));
}

TEST(LanguageName, OnlyAPlainFileNameOfTheFolder) {
    EXPECT_TRUE(menus::plain_language_name("Nederlands"));
    EXPECT_TRUE(menus::plain_language_name("Español x"));
    for (const char* bad : {"", ".", "..", "../secrets", "a/b", "a\\b", "/etc/passwd", "x\ny"})
        EXPECT_FALSE(menus::plain_language_name(bad)) << bad;
}

}  // namespace
