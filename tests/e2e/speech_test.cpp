// The game heard through a real speech-dispatcher (espeak-ng into a PulseAudio null sink, both
// started by the test in a private runtime folder): a key cuts off what is being said, as a
// screen reader does, and what the key makes the game say starts at once. The times come from
// the daemon's own log, so a slow X server or xdotool does not move them.
#include "e2e/e2e_fixture.h"
#include "support/real_voice.h"
#include "support/speech_daemon.h"
#include "support/wait.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace e2e {
namespace {

class Speech : public EndToEnd {
protected:
    void SetUp() override {
        if (!ts::real_voice_available()) GTEST_SKIP() << "speech-dispatcher, its espeak-ng voice or PulseAudio is missing";
        EndToEnd::SetUp();
        if (IsSkipped()) return;
        voice = std::make_unique<ts::RealVoice>(dir / "voice");
        ASSERT_EQ(voice->failure(), "");
    }
    void TearDown() override {
        if (voice && HasFailure()) ADD_FAILURE() << "the daemon's log:\n" << voice->report();
        EndToEnd::TearDown();
        voice.reset();
    }

    // Waits until the voice has begun saying text (its first message from `from` on).
    void wait_begun(const std::string& text, size_t from = 0) {
        ASSERT_TRUE(voice->wait(
            [&](const ts::RealVoice::Log& log) {
                const auto* m = log.find(text, from);
                return m && m->begun >= 0;
            },
            ts::generous_wait))
            << "the voice never began \"" << text << "\"";
    }
    size_t messages() const { return voice->log().messages.size(); }

    std::unique_ptr<ts::RealVoice> voice;
};

// Five arrows during the main menu's opening text (seven seconds of speech): the opening text
// and every item but the last are cut off, and the last starts within half a second of the cut
// its key made.
TEST_F(Speech, ArrowingThroughTheMainMenuCutsOffEachTextAndTheLastItemStartsAtOnce) {
    save_account("amy", "s3cret");
    start(voice->game_environment());
    STEP(wait_begun(kMainMenu));
    const std::vector<std::string> items = {"log in", "create an account", "send a password reset key.",
                                            "enter your password reset key.", "settings"};
    for (const auto& item : items) {
        const size_t from = messages();
        STEP(press("Down"));
        // The next key comes while this item is being said.
        STEP(wait_begun(item, from));
    }
    ASSERT_TRUE(voice->wait([&](const auto& log) { return log.find(items.back())->ended >= 0; }, ts::generous_wait))
        << "the last item was never said to its end";

    const auto log = voice->log();
    EXPECT_TRUE(log.cut_off(*log.find(kMainMenu))) << "the opening text was not cut off";
    for (size_t i = 0; i + 1 < items.size(); ++i)
        EXPECT_TRUE(log.cut_off(*log.find(items[i]))) << items[i] << " was not cut off";
    EXPECT_FALSE(log.cut_off(*log.find(items.back()))) << "the last item was cut off";
    // Each key cut what was being said: the cut of the last key came before its item began.
    const auto* last = log.find(items.back());
    ASSERT_GE(log.cancels.size(), items.size());
    int64_t last_cut = -1;
    for (const int64_t c : log.cancels)
        if (c <= last->queued) last_cut = c;
    ASSERT_GE(last_cut, 0);
    std::printf("the last item began %lld ms after its key's cut\n", static_cast<long long>((last->begun - last_cut) / 1000));
    EXPECT_LE(last->begun - last_cut, 500'000) << "the last item began " << (last->begun - last_cut) / 1000
                                               << " ms after its key's cut";
}

// Home then Return during the opening text: "log in" and then "connecting. Please wait" are
// said, and the login goes on to the lobby.
TEST_F(Speech, HomeThenReturnDuringTheOpeningTextSaysLogInAndConnecting) {
    save_account("amy", "s3cret");
    serve_a_login();
    start(voice->game_environment());
    STEP(wait_begun(kMainMenu));
    size_t from = messages();
    STEP(press("Home"));
    STEP(wait_begun("log in", from));
    from = messages();
    STEP(press("Return"));
    STEP(wait_begun("connecting. Please wait", from));
    STEP(wait_begun("welcome amy to the lobby. Press enter to open the lobby menu.", from));
    ASSERT_TRUE(server->finish()) << server->failure();
    const auto log = voice->log();
    EXPECT_TRUE(log.cut_off(*log.find(kMainMenu))) << "the opening text was not cut off";
    EXPECT_TRUE(log.cut_off(*log.find("log in"))) << "Return did not cut off \"log in\"";
}

// The game speaking through a speech-dispatcher of the test's own whose voice writes down what
// it says (speech-dispatcher's generic module): what the daemon was handed, whatever happens to
// the daemon meanwhile.
class SpeechDaemon : public EndToEnd {
protected:
    void SetUp() override {
        if (!ts::speech_daemon_available()) GTEST_SKIP() << "speech-dispatcher or its generic module is missing";
        EndToEnd::SetUp();
        if (IsSkipped()) return;
        daemon = std::make_unique<ts::SpeechDaemon>(dir / "speechd", 0.01);
        ASSERT_EQ(daemon->failure(), "");
    }
    void TearDown() override {
        if (daemon && HasFailure()) ADD_FAILURE() << "the voice said:\n" << testing::PrintToString(daemon->said());
        EndToEnd::TearDown();
        daemon.reset();
    }
    // The game, speaking through the daemon (and never starting one of its own).
    void start_speaking() {
        start({{"HARROWMERE_SPEECH_LOG", ""}, {"SPEECHD_ADDRESS", daemon->address()}, {"SPEECHD_CMD", "/bin/false"}});
    }
    // Waits until the voice has said text: a text of one sentence is said as it is, a longer
    // one a sentence a line.
    void wait_said(const std::string& text, bool partial = false) {
        ASSERT_TRUE(daemon->wait_said(text, ts::generous_wait, partial)) << "the voice never said \"" << text << "\"";
    }
    // How many times the voice has said text so far.
    size_t times_said(const std::string& text) const {
        const auto said = daemon->said();
        return size_t(std::count(said.begin(), said.end(), text));
    }

    std::unique_ptr<ts::SpeechDaemon> daemon;
};

// speech-dispatcher restarts while the game runs (an update, the desktop's own restart): the
// next text reaches the new daemon, and the end of the session still leaves cleanly, with
// status 0, as every build checks (a sanitizer's report would change it); so too when the
// session ends before the game has said anything to the new daemon.
TEST_F(SpeechDaemon, ARestartedDaemonIsReachedAgainAndTheSessionStillEndsCleanly) {
    save_account("amy", "s3cret");
    for (const bool speaks_after : {true, false}) {
        SCOPED_TRACE(speaks_after ? "texts after the restart" : "the end right after the restart");
        daemon = std::make_unique<ts::SpeechDaemon>(dir / (speaks_after ? "speechd-1" : "speechd-2"), 0.01);
        ASSERT_EQ(daemon->failure(), "");
        start_speaking();
        STEP(wait_said("main menu.", true));
        const size_t before = daemon->said().size();
        ASSERT_TRUE(daemon->restart()) << daemon->failure();
        if (speaks_after) {
            STEP(press("Down"));
            STEP(wait_said("log in"));
            STEP(press("Down"));
            STEP(wait_said("create an account"));
        }
        ASSERT_TRUE(game->signal(SIGTERM));
        EXPECT_EQ(game->wait_exit(ts::generous_wait), 0) << game->errors();
        if (!speaks_after) {
            EXPECT_EQ(daemon->said().size(), before) << "the new daemon was handed a text";
        }
    }
}

// In a text field, a typed blank is said as its name, "space", and the field's end (Right past
// the last character) as a blank text, "blank", as a screen reader says an empty line.
TEST_F(SpeechDaemon, ATypedBlankIsSaidAsSpaceAndTheFieldsEndAsBlank) {
    save_account("amy", "s3cret");
    start_speaking();
    // The name field of "create an account", the main menu's second item.
    STEP(wait_said("main menu.", true));
    STEP(press("Down"));
    STEP(wait_said("log in"));
    STEP(press("Down"));
    STEP(wait_said("create an account"));
    STEP(press("Return"));
    STEP(wait_said("type your name here."));
    STEP(type("a"));
    STEP(wait_said("a"));
    STEP(press("space"));
    STEP(wait_said("space"));
    STEP(press("Left"));
    STEP(wait_said("space"));
    ASSERT_TRUE(ts::wait_until([&] { return times_said("space") >= 2; }, ts::generous_wait, 10ms))
        << "Left onto the blank did not say it";
    STEP(press("Right"));
    STEP(wait_said("blank"));
    EXPECT_EQ(times_said("space"), 2u);
    EXPECT_EQ(times_said("blank"), 1u);
    EXPECT_EQ(times_said(" "), 0u) << "a lone blank reached the voice";
}

}  // namespace
}  // namespace e2e
