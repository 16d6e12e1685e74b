// The updater against a local HTTPS server, with the real dialogs and question on scripted keys:
// one journal holds, in order, what is spoken ("say:"), the interface sounds ("play:"), the
// updater's announcement and beeps ("announce:", "beep:<pitch>") and its diagnostic lines ("out:").
#pragma once

#include <set>

#include "state/text.h"

#include "support/https_server.h"
#include "update_fixture.h"
#include "widgets/widget_fixture.h"

namespace update_test {

using test_support::HttpsServer;
using widget_test::Key;

class RoadTest : public widget_test::WidgetTest {
public:
    HttpsServer server;
    test_support::TempDir dir;
    test_support::ScopedEnv cache{"XDG_CACHE_HOME", (dir / "cache").string()};
    std::unique_ptr<test_support::ScopedInstallSettings> settings;
    fs::path game = dir / "game";
    updater::hooks old_hooks;
    updater::install_location old_location;
    std::string old_ca;
    bool fail_beeps = false;

    // Keys given once, when the text has been spoken.
    struct Answer {
        std::string text;
        std::vector<Key> keys;
        bool given = false;
    };
    std::vector<Answer> answers;
    // Space presses by download round (1 = after the first piece), and rounds seen.
    std::map<int, int> spaces_at_round;
    int round = 0;
    bool just_pushed = false;

    void SetUp() override {
        WidgetTest::SetUp();
        fs::create_directories(game);
        test_support::write_file((game / "harrowmere").string(), "old");
        test_support::write_file((game / "harrowmere_update_helper").string(), "helper");
        old_location = updater::set_install_location({game.string(), (game / "harrowmere_update_helper").string()});
        old_ca = updater::ssl_context.ca_file;
        updater::ssl_context.ca_file = test_support::test_certificates().ca_file;
        settings = std::make_unique<test_support::ScopedInstallSettings>(
            std::vector<std::pair<std::string, std::string>>{{"update_url", server.base() + "/"},
                                                             {"update_public_key", publisher_key().public_text}});
        old_hooks = updater::set_hooks({
            [this](const std::string& name) -> std::shared_ptr<void> {
                journal.push_back("announce:" + name);
                return nullptr;
            },
            [this](const std::string& name, double pitch) {
                if (name != "sounds\\\\progressbeep.ogg") journal.push_back("wrong beep name:" + name);
                if (fail_beeps) throw std::runtime_error("no beep today");
                journal.push_back("beep:" + std::to_string(int(pitch)));
            },
            [this](const std::string& line) { journal.push_back("out:" + line); },
        });
        fake.events->on_idle = [this] { idle(); };
    }

    void TearDown() override {
        updater::set_hooks(old_hooks);
        updater::set_install_location(old_location);
        updater::ssl_context.ca_file = old_ca;
        settings.reset();
        WidgetTest::TearDown();
    }

    size_t errors_closed = 0;  // journal entries looked at for error dialogs

    void idle() {
        // An error dialog that the test gave no answer for is closed with Return.
        for (; errors_closed < journal.size(); ++errors_closed) {
            const std::string& e = journal[errors_closed];
            if (e.rfind("say:Error", 0) != 0) continue;
            bool answered = std::any_of(answers.begin(), answers.end(), [&](const Answer& a) { return "say:" + a.text == e; });
            if (answered) continue;
            ++errors_closed;
            fake.events->press(widget_test::RETURN.sc, widget_test::RETURN.kc);
            return;
        }
        for (Answer& a : answers) {
            if (a.given || std::find(journal.begin(), journal.end(), "say:" + a.text) == journal.end()) continue;
            a.given = true;
            for (Key k : a.keys) fake.events->press(k.sc, k.kc);
            return;
        }
        if (just_pushed) {
            just_pushed = false;
            return;
        }
        ++round;
        if (auto it = spaces_at_round.find(round); it != spaces_at_round.end()) {
            for (int i = 0; i < it->second; ++i) fake.events->press(widget_test::SPACE.sc, widget_test::SPACE.kc);
            fake.events->press(widget_test::letter('x').sc, widget_test::letter('x').kc);  // ignored
            just_pushed = true;
        }
    }

    void clear_journal() {
        journal.clear();
        errors_closed = 0;
    }

    void answer(const std::string& text, std::vector<Key> keys) { answers.push_back({text, std::move(keys)}); }

    // Journal entries that start with prefix, in order.
    std::vector<std::string> only(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& e : journal)
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }

    std::string destination() const { return (dir / "download.zip").string(); }

    // The failure text of a download, or "ok".
    std::string download(uint64_t max_bytes = 0) {
        try {
            updater::download_file(server.base() + "/downloads/harrowmere_ful_package.zip", destination(), max_bytes);
            return "ok";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
};

}  // namespace update_test
