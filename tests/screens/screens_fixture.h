// The screens against scripted keys, a manual clock and the widget journal, with the settings
// folder in a temporary folder, a settings key in the installation settings and the master
// volume kept in a variable instead of the audio output.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "state/utils.h"
#include "state/v.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "widgets/widget_fixture.h"

namespace screens_test {

inline const std::string kSettingsKey = "0123456789012345";
inline const std::string kSettingsKeyHex = "30313233343536373839303132333435";

class ScreensTest : public widget_test::WidgetTest {
protected:
    test_support::TempDir dir;
    test_support::ScopedEnv appdata{"APPDATA", (dir / "roaming").string()};
    std::unique_ptr<test_support::ScopedInstallSettings> install;
    int master_level = 10000;
    v::master_volume_output old_master;

    void SetUp() override {
        old_master = v::master_volume_hook();
        v::master_volume_hook() = {[this] { return master_level; }, [this](int l) { master_level = l; }};
        v::get();
        WidgetTest::SetUp();
        v::name.clear();
        set_install({});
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
