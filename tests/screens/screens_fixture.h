// The screens against scripted keys, a manual clock and the widget journal, with the settings
// folder in a temporary folder, a settings key in the installation settings and the master
// volume kept in a variable instead of the audio output.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "screens/settings_file.h"
#include "state/utils.h"
#include "state/v.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "widgets/widget_fixture.h"

namespace screens_test {

inline const std::string kSettingsKey = "0123456789012345";
inline const std::string kMainMenuMessage =
    "main menu. Select an option with the arrow keys and press enter to select. You could also press escape to "
    "exit the game.";
inline const std::string kSettingsKeyHex = "30313233343536373839303132333435";

class ScreensTest : public widget_test::WidgetTest {
protected:
    test_support::TempDir dir;
    test_support::ScopedEnv appdata{"APPDATA", (dir / "roaming").string()};
    std::unique_ptr<test_support::ScopedInstallSettings> install;
    int master_level = 10000;
    v::master_volume_output old_master;

    test_support::ScopedEnv home{"HOME", (dir / "home").string()};
    test_support::ScopedEnv config_home{"XDG_CONFIG_HOME", (dir / "home" / ".config").string()};

    // Answers, in order: each waits until its text has been spoken after the one before.
    struct reply {
        std::string when;
        std::function<void()> act;
    };
    std::vector<reply> replies;
    size_t next_reply = 0;
    size_t searched_from = 0;

    void when_said(const std::string& text, std::function<void()> act) { replies.push_back({text, std::move(act)}); }
    // Presses keys now.
    void keys(const std::vector<widget_test::Key>& ks) {
        for (const auto& k : ks) press(k);
    }
    // When text is spoken: presses the keys.
    void when_said_press(const std::string& text, std::vector<widget_test::Key> ks) {
        when_said(text, [this, ks] { keys(ks); });
    }
    // When text is spoken: types the answer and presses Return.
    void when_said_type(const std::string& text, const std::string& answer) {
        when_said(text, [this, answer] {
            fake.events->type_text(answer);
            press(widget_test::RETURN);
        });
    }
    // When the main menu opens: walks down to item n (counted from 1) and chooses it.
    void when_menu_choose(int n) {
        std::vector<widget_test::Key> ks(size_t(n), widget_test::DOWN);
        ks.push_back(widget_test::RETURN);
        when_said_press(kMainMenuMessage, ks);
    }
    // SCREENS_DEBUG=1 prints the journal as it grows, to see where a scripted run waits.
    size_t shown = 0;
    void answer() {
        if (std::getenv("SCREENS_DEBUG"))
            for (; shown < journal.size(); ++shown) std::fprintf(stderr, "  | %s\n", journal[shown].c_str());
        if (next_reply >= replies.size()) return;
        for (size_t j = searched_from; j < journal.size(); ++j) {
            const std::string& e = journal[j];
            const std::string& when = replies[next_reply].when;
            if (e == "say:" + when || e == "say!:" + when) {
                searched_from = j + 1;
                auto act = replies[next_reply].act;
                ++next_reply;
                act();
                return;
            }
        }
    }
    bool all_answered() const { return next_reply == replies.size(); }

    void SetUp() override {
        old_master = v::master_volume_hook();
        v::master_volume_hook() = {[this] { return master_level; }, [this](int l) { master_level = l; }};
        v::get();
        WidgetTest::SetUp();
        v::name.clear();
        set_install({});
        fake.events->on_idle = [this] {
            run_due_steps();
            answer();
            // Connect threads and the scripted server work in real time.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        };
    }
    void TearDown() override {
        WidgetTest::TearDown();
        v::master_volume_hook() = old_master;
        install.reset();
    }

    // The installation settings: the settings key plus extra entries.
    void set_install(std::vector<std::pair<std::string, std::string>> extra, bool with_key = true) {
        install.reset();
        std::filesystem::create_directories(dir / "program");
        if (with_key) extra.insert(extra.begin(), {"settings_key", kSettingsKey});
        install = std::make_unique<test_support::ScopedInstallSettings>(extra, (dir / "program").string());
    }

    // bob, who chose English, agreed to the rules and has an account (password "pw"), saved and
    // read back as the main menu finds him.
    void save_bob() {
        v::language = "English";
        v::rules = 1;
        v::name = "bob";
        v::password = "pw";
        ASSERT_TRUE(screens::save_data());
        v::get();
    }

    std::filesystem::path folder() const { return dir / "roaming" / "quenbrook" / "harrowmere"; }
    std::filesystem::path file() const { return folder() / "settings.dat"; }

    static std::string read_file(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void write_file(const std::filesystem::path& p, const std::string& data) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << data;
    }

    // What was spoken, in order.
    std::vector<std::string> said() const {
        std::vector<std::string> out;
        for (const auto& e : journal) {
            if (e.rfind("say:", 0) == 0) out.push_back(e.substr(4));
            else if (e.rfind("say!:", 0) == 0) out.push_back(e.substr(5));
        }
        return out;
    }
    bool was_said(const std::string& text) const {
        auto s = said();
        return std::find(s.begin(), s.end(), text) != s.end();
    }
};

}  // namespace screens_test
