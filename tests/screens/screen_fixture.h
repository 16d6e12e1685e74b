// The screens against scripted keys, the manual clock and a fake tick, recording in one journal
// (see widgets/widget_fixture.h) what they speak, play and send, and the music and looped sounds
// they hold.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "net/net.h"
#include "screens/replies.h"
#include "screens/services.h"
#include "state/v.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "widgets/widget_fixture.h"

namespace screen_flow_test {

using namespace widget_test;

// The starters and the v and net variables set here are global, so SetUp puts them in a known
// state for each test and TearDown gives back the starters it replaced.
class ScreenTest : public WidgetTest {
protected:
    // Tracks of the lobby music that are playing now, and the most at one time.
    int live_music = 0;
    int most_live_music = 0;
    // Shared with the screen that plays them, so a test can still look at a track after the screen
    // has let go of it. Letting go alone does not lower live_music; only stop() does.
    std::vector<std::shared_ptr<FakeTrack>> lobby_tracks;
    widgets::MusicStarter old_lobby_music;
    screens::LoopedSoundStarter old_loop;

    struct CountedTrack : FakeTrack {
        ScreenTest* owner = nullptr;
        void stop() override {
            // Stopping a track that has already stopped must not count again, or live_music would
            // fall below the number of tracks still playing.
            if (!stopped) {
                --owner->live_music;
                owner->journal.push_back("music_stop");
            }
            FakeTrack::stop();
        }
    };
    // The sound lasts as long as the object: creating it records "loop:" and destroying it
    // "loop_end:". It writes through a plain pointer, so it must be gone before the fixture's
    // journal is.
    struct LoopSound : screens::held_sound {
        std::vector<std::string>* journal;
        std::string file;
        LoopSound(std::vector<std::string>* j, std::string f) : journal(j), file(std::move(f)) {
            journal->push_back("loop:" + file);
        }
        ~LoopSound() override { journal->push_back("loop_end:" + file); }
    };

    // The reconnection reads the settings file again: a private settings folder and a key.
    test_support::TempDir settings_dir;
    // Must stay below settings_dir: members are built in order of declaration, and this one needs
    // the folder's path.
    test_support::ScopedEnv config_home{"XDG_CONFIG_HOME", settings_dir.str()};
    std::unique_ptr<test_support::ScopedInstallSettings> install;

    void SetUp() override {
        WidgetTest::SetUp();
        install = std::make_unique<test_support::ScopedInstallSettings>(
            std::initializer_list<std::pair<std::string, std::string>>{{"settings_key", "0123456789abcdef"}});
        // The same buffers for every test, with chats at index 1. There is no staff_chats here;
        // buffer_named adds it when asked.
        v::buffers.clear();
        for (const char* n : {"all", "chats", "pm", "team_chats", "online_and_offline", "misc", "death_messages",
                              "team", "important"})
            v::buffers.emplace_back(n);
        v::bufferpos = 0;
        v::reconnect_buffer_snapshot.reset();
        v::mainmenu = v::start_match = v::start_game = v::reconnecting = v::death = false;
        v::chest.clear();
        v::chest_data = value::Dict{};
        v::which_menu.clear();
        v::askexit = 1;
        v::shiftexit = 0;
        v::messages = 3;
        v::pinging = false;
        v::new_sm = 0;
        v::first_sm.clear();
        // Replaced for each test, so that a turn sound in one test cannot silence the first one in
        // the next.
        screens::turn_soundtimer = timer::timer();  // on the manual clock
        net::connected = true;  // the fake tick stands for a live connection
        old_lobby_music = screens::set_lobby_music_starter([this](const std::string& name, int volume) {
            journal.push_back("music:" + name + " " + std::to_string(volume));
            auto t = std::make_shared<CountedTrack>();
            t->owner = this;
            t->vol = volume;
            // The new track is counted before the comparison. A screen that starts a second track
            // before stopping the first leaves 2 here, even if live_music is back to 1 afterwards.
            most_live_music = std::max(most_live_music, ++live_music);
            lobby_tracks.push_back(t);
            return t;
        });
        old_loop = screens::set_looped_sound_starter([this](const std::string& file) {
            return std::make_unique<LoopSound>(&journal, file);
        });
    }
    void TearDown() override {
        // Both starters set in SetUp capture this fixture, so they must not stay installed once it
        // is destroyed.
        screens::set_lobby_music_starter(old_lobby_music);
        screens::set_looped_sound_starter(old_loop);
        net::connected = false;
        install.reset();
        WidgetTest::TearDown();
    }

    buffer::buffer& buffer_named(const std::string& name) {
        for (auto& b : v::buffers)
            if (b.name == name) return b;
        v::buffers.emplace_back(name);
        return v::buffers.back();
    }
    // The position is stored unchecked, which lets a test put the cursor outside the items.
    void focus(const std::string& name, std::vector<std::string> items, int pos) {
        buffer::buffer& b = buffer_named(name);
        b.items.assign(items.begin(), items.end());
        b.pos = pos;
        // buffer_named has already added a missing buffer, so this search finds the name.
        for (size_t i = 0; i < v::buffers.size(); ++i)
            if (v::buffers[i].name == name) v::bufferpos = static_cast<int>(i);
    }
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        // Matches only at the start of an entry, so spoken text that contains "send:" is not taken
        // for a packet. The 5 is the length of that prefix.
        for (const auto& e : journal)
            if (e.rfind("send:", 0) == 0) out.push_back(e.substr(5));
        return out;
    }
};

}  // namespace screen_flow_test
