// The game heard through a real speech-dispatcher (espeak-ng into a PulseAudio null sink, both
// started by the test in a private runtime folder): a key cuts off what is being said, as a
// screen reader does, and what the key makes the game say starts at once. The times come from
// the daemon's own log, so a slow X server or xdotool does not move them.
#include "e2e/e2e_fixture.h"
#include "support/real_voice.h"

#include <cstdio>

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

}  // namespace
}  // namespace e2e
