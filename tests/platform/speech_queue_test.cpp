// The queue in front of speech-dispatcher: one text at a time, a few waiting, the oldest giving
// way; interruptions; synthesizers that report ends early, late or never.
#include "platform/speech_queue.h"

#include "platform/platform.h"
#include "support/speech_daemon.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Records what it is asked to say; the test reports the ends.
class RecordingSynth : public platform::Synthesizer {
public:
    std::optional<uint64_t> say(const std::string& text) override {
        std::lock_guard g(lock_);
        log_.push_back("say " + text);
        if (refuse_next_) {
            refuse_next_ = false;
            return std::nullopt;
        }
        const uint64_t id = ++last_id_;
        if (report_before_answer) report_before_answer(id);
        return id;
    }
    void cancel() override {
        std::lock_guard g(lock_);
        log_.push_back("cancel");
    }
    std::vector<std::string> log() const {
        std::lock_guard g(lock_);
        return log_;
    }
    uint64_t last_id() const {
        std::lock_guard g(lock_);
        return last_id_;
    }
    void refuse_next() {
        std::lock_guard g(lock_);
        refuse_next_ = true;
    }
    // Waits (at most a minute) until the log holds n entries.
    bool wait_log(size_t n) const {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            if (log().size() >= n) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    std::function<void(uint64_t)> report_before_answer;

private:
    mutable std::mutex lock_;
    std::vector<std::string> log_;
    uint64_t last_id_ = 0;
    bool refuse_next_ = false;
};

using Log = std::vector<std::string>;

// A queue in front of a recording synthesizer.
class SpeechQueue : public ::testing::Test {
protected:
    // Hands the queue its first text and waits until the synthesizer has been asked to say it.
    void first_said(const std::string& text) {
        queue.speak(text, false);
        ASSERT_TRUE(synth.wait_log(1));
    }

    RecordingSynth synth;
    platform::SpeechQueue queue{synth};
};

TEST_F(SpeechQueue, AFloodSaysTheFirstTextAndThenOnlyTheNewestFew) {
    ASSERT_NO_FATAL_FAILURE(first_said("t0"));
    for (int i = 1; i < 1000; ++i) queue.speak("t" + std::to_string(i), false);
    EXPECT_EQ(queue.waiting(), platform::SpeechQueue::default_waiting);
    EXPECT_EQ(queue.given_way(), 1000u - 1 - platform::SpeechQueue::default_waiting);
    // Each end lets the next waiting text go, the oldest of those kept first.
    for (int said = 1; said <= 3; ++said) {
        queue.finished(synth.last_id());
        ASSERT_TRUE(synth.wait_log(size_t(said) + 1));
    }
    EXPECT_EQ(synth.log(), (Log{"say t0", "say t997", "say t998", "say t999"}));
    EXPECT_EQ(queue.waiting(), 0u);
    queue.finished(synth.last_id());
    queue.speak("after", false);
    ASSERT_TRUE(synth.wait_log(5));
    EXPECT_EQ(synth.log().back(), "say after");
}

TEST_F(SpeechQueue, NothingIsHandedOnWhileATextIsBeingSaid) {
    ASSERT_NO_FATAL_FAILURE(first_said("one"));
    queue.speak("two", false);
    queue.finished(synth.last_id() + 7);  // an end of some other text
    // "two" waits for the end of "one": give the queue's thread every chance to go wrong.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(synth.log(), (Log{"say one"}));
    EXPECT_EQ(queue.waiting(), 1u);
    queue.finished(synth.last_id());
    ASSERT_TRUE(synth.wait_log(2));
    EXPECT_EQ(synth.log(), (Log{"say one", "say two"}));
}

TEST_F(SpeechQueue, AnInterruptionStopsTheTextAndDropsThoseThatWait) {
    ASSERT_NO_FATAL_FAILURE(first_said("long text"));
    queue.speak("waits 1", false);
    queue.speak("waits 2", false);
    queue.speak("canceled", true);
    ASSERT_TRUE(synth.wait_log(3));
    EXPECT_EQ(synth.log(), (Log{"say long text", "cancel", "say canceled"}));
    EXPECT_EQ(queue.given_way(), 2u);
    // An interruption without a text only stops.
    queue.speak("", true);
    ASSERT_TRUE(synth.wait_log(4));
    EXPECT_EQ(synth.log().back(), "cancel");
    queue.speak("next", false);
    ASSERT_TRUE(synth.wait_log(5));
    EXPECT_EQ(synth.log().back(), "say next");
}

TEST_F(SpeechQueue, AnEndReportedBeforeTheAnswerIsNotLost) {
    synth.report_before_answer = [this](uint64_t id) { queue.finished(id); };
    ASSERT_NO_FATAL_FAILURE(first_said("a"));
    queue.speak("b", false);
    queue.speak("c", false);
    ASSERT_TRUE(synth.wait_log(3)) << "each text ended as it started, so none waits";
    EXPECT_EQ(synth.log(), (Log{"say a", "say b", "say c"}));
}

TEST_F(SpeechQueue, ATextThatCouldNotBeSaidLetsTheNextGo) {
    synth.refuse_next();
    ASSERT_NO_FATAL_FAILURE(first_said("lost"));
    queue.speak("said", false);
    ASSERT_TRUE(synth.wait_log(2));
    EXPECT_EQ(synth.log(), (Log{"say lost", "say said"}));
}

TEST_F(SpeechQueue, ASynthesizerThatNeverReportsAnEndStillGetsTheNextText) {
    ASSERT_NO_FATAL_FAILURE(first_said("x"));
    queue.speak("y", false);
    // After the assumed length of "x" (a little over two seconds) without a report.
    ASSERT_TRUE(synth.wait_log(2));
    EXPECT_EQ(synth.log(), (Log{"say x", "say y"}));
    EXPECT_EQ(platform::SpeechQueue::assumed_length("x"), 2100ms);
    EXPECT_EQ(platform::SpeechQueue::assumed_length(std::string(100000, 'x')), 30000ms);
}

// ---- The real seam, against a speech-dispatcher of the test's own ----

class RealSpeech : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test_support::speech_daemon_available()) GTEST_SKIP() << "speech-dispatcher is not installed";
        daemon = std::make_unique<test_support::SpeechDaemon>(dir / "speechd", 0.3);
        ASSERT_EQ(daemon->failure(), "");
        address = std::make_unique<test_support::ScopedEnv>("SPEECHD_ADDRESS", daemon->address());
    }
    test_support::TempDir dir;
    test_support::ScopedEnv no_log{"HARROWMERE_SPEECH_LOG", ""};
    std::unique_ptr<test_support::SpeechDaemon> daemon;
    std::unique_ptr<test_support::ScopedEnv> address;
};

TEST_F(RealSpeech, AFloodIsSaidAsOneOfItsFirstTextsAndItsNewestFewOnly) {
    auto speech = platform::make_real_speech();
    const int total = 300;
    for (int i = 0; i < total; ++i) speech->speak("line " + std::to_string(i), false);
    // Said one after another, 0.3 s each, every one of them would take 90 s.
    ASSERT_TRUE(daemon->wait_said("line " + std::to_string(total - 1), 60s)) << testing::PrintToString(daemon->said());
    // The first text taken (which of the first few depends on how soon the queue's thread
    // wakes), then the newest few: the rest gave way.
    const auto said = daemon->said();
    EXPECT_LE(said.size(), 2 + platform::SpeechQueue::default_waiting) << testing::PrintToString(said);
    for (size_t i = 1; i < said.size(); ++i)
        EXPECT_LT(std::stoi(said[i - 1].substr(5)), std::stoi(said[i].substr(5))) << "in the order they came";
}

TEST_F(RealSpeech, TextsThatComeNoFasterThanTheyAreSaidAreAllSaid) {
    auto speech = platform::make_real_speech();
    for (int i = 0; i < 6; ++i) {
        const std::string text = "menu item " + std::to_string(i);
        speech->speak(text, false);
        ASSERT_TRUE(daemon->wait_said(text, 60s)) << testing::PrintToString(daemon->said());
    }
    // Two at once, as a menu's title and first item come, are both said.
    speech->speak("title", false);
    speech->speak("first item", false);
    ASSERT_TRUE(daemon->wait_said("first item", 60s));
    EXPECT_EQ(daemon->said().size(), 8u);
}

}  // namespace
