// The queue in front of the voice: one text at a time, every text in order, the oldest giving
// way to a flood only; interruptions and cuts; synthesizers that report ends early, late or
// never; the real seam against a speech-dispatcher of the test's own.
#include "platform/speech_queue.h"

#include "platform/platform.h"
#include "support/command.h"
#include "support/speech_daemon.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Records what it is asked to say; the test reports the ends. A text takes `length` at the
// voice's pace (an hour unless a test says otherwise: only an end report lets the next go).
class RecordingSynth : public platform::Synthesizer {
public:
    std::optional<platform::Utterance> say(const std::string& text) override {
        std::lock_guard g(lock_);
        log_.push_back("say " + text);
        if (refuse_next_) {
            refuse_next_ = false;
            return std::nullopt;
        }
        const uint64_t id = ++last_id_;
        if (report_before_answer) report_before_answer(id);
        return platform::Utterance{id, length};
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
    std::chrono::milliseconds length = std::chrono::hours(1);

private:
    mutable std::mutex lock_;
    std::vector<std::string> log_;
    uint64_t last_id_ = 0;
    bool refuse_next_ = false;
};

using Log = std::vector<std::string>;

// A queue in front of a recording synthesizer, its flood notes kept.
class SpeechQueue : public ::testing::Test {
protected:
    // Hands the queue its first text and waits until the synthesizer has been asked to say it.
    void first_said(const std::string& text) {
        queue.speak(text, false);
        ASSERT_TRUE(synth.wait_log(1));
    }
    // Lets the synthesizer end each text as it is said until the log holds n entries.
    void say_until(size_t n) {
        while (synth.log().size() < n) {
            const size_t before = synth.log().size();
            queue.finished(synth.last_id());
            ASSERT_TRUE(synth.wait_log(before + 1)) << "the next text never came after an end report";
        }
    }
    std::vector<std::string> notes() const {
        std::lock_guard g(notes_lock);
        return notes_;
    }

    mutable std::mutex notes_lock;
    std::vector<std::string> notes_;
    RecordingSynth synth;
    platform::SpeechQueue queue{synth, [this](const std::string& line) {
                                    std::lock_guard g(notes_lock);
                                    notes_.push_back(line);
                                }};
};

// A burst of ordinary play (a packet of "speak" texts, a chat burst, a menu's many lines): every
// text is said, in the order given, each as soon as the one before has ended.
TEST_F(SpeechQueue, EveryTextOfABurstIsSaidInOrder) {
    for (const int n : {4, 5, 6, 20}) {
        SCOPED_TRACE(n);
        const size_t start = synth.log().size();
        for (int i = 0; i < n; ++i) queue.speak("burst " + std::to_string(n) + " text " + std::to_string(i), false);
        ASSERT_NO_FATAL_FAILURE(say_until(start + size_t(n)));
        Log expected;
        for (int i = 0; i < n; ++i) expected.push_back("say burst " + std::to_string(n) + " text " + std::to_string(i));
        const Log log = synth.log();
        EXPECT_EQ(Log(log.begin() + static_cast<std::ptrdiff_t>(start), log.end()), expected);
        queue.finished(synth.last_id());
    }
    EXPECT_EQ(queue.given_way(), 0u);
    EXPECT_TRUE(notes().empty());
}

// The F key's answer and three chat lines 50 ms after it: all four, the answer first; and so
// when a key cut what was being said just before.
TEST_F(SpeechQueue, AKeysAnswerAndTheChatLinesAfterItAreAllSaid) {
    ASSERT_NO_FATAL_FAILURE(first_said("the opening text"));
    queue.cut();
    queue.speak("facing 90 degrees", false);
    std::this_thread::sleep_for(50ms);
    for (const char* line : {"amy: hi", "bob: hello", "cid: go go go"}) queue.speak(line, false);
    ASSERT_NO_FATAL_FAILURE(say_until(6));
    EXPECT_EQ(synth.log(), (Log{"say the opening text", "cancel", "say facing 90 degrees", "say amy: hi",
                                "say bob: hello", "say cid: go go go"}));
}

// A hundred thousand texts at once: what waits stays within the flood bound, the newest are
// kept, and the count of those that gave way is logged once the flood has been said.
TEST_F(SpeechQueue, AFloodStaysBoundedAndLogsHowManyGaveWay) {
    ASSERT_NO_FATAL_FAILURE(first_said("t0"));
    const int total = 100'000;
    for (int i = 1; i < total; ++i) {
        queue.speak("t" + std::to_string(i), false);
        ASSERT_LE(queue.waiting(), platform::SpeechQueue::max_waiting_texts);
    }
    const size_t kept = platform::SpeechQueue::max_waiting_texts;
    EXPECT_EQ(queue.waiting(), kept);
    EXPECT_LE(queue.waiting_chars(), platform::SpeechQueue::max_waiting_chars);
    EXPECT_EQ(queue.given_way(), uint64_t(total) - 1 - kept);
    ASSERT_NO_FATAL_FAILURE(say_until(1 + kept));
    const Log log = synth.log();
    EXPECT_EQ(log[1], "say t" + std::to_string(total - int(kept)));
    EXPECT_EQ(log.back(), "say t" + std::to_string(total - 1));
    queue.finished(synth.last_id());
    // Logged when the flood has been said (and every ten seconds while it lasts, on a slow machine).
    const std::string all = "(" + std::to_string(total - 1 - kept) + " in all)";
    ASSERT_TRUE(test_support::wait_until(
        [&] { return !notes().empty() && notes().back().find(all) != std::string::npos; }, 60s, 1ms))
        << testing::PrintToString(notes());

    // Long texts are bounded by their characters; the newest always stays, however long.
    queue.speak("being said", false);
    ASSERT_TRUE(synth.wait_log(kept + 2));
    for (int i = 0; i < 50; ++i) queue.speak(std::string(1000, char('a' + i % 26)), false);
    EXPECT_EQ(queue.waiting_chars(), platform::SpeechQueue::max_waiting_chars);
    queue.speak(std::string(20'000, 'z'), false);
    EXPECT_EQ(queue.waiting(), 1u);
    EXPECT_EQ(queue.waiting_chars(), 20'000u);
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
    EXPECT_EQ(queue.given_way(), 0u) << "an interruption is no flood";
    // A key's cut only stops.
    queue.cut();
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

// Without end reports, each text counts as ended after its time at the voice's pace.
TEST_F(SpeechQueue, ASynthesizerThatNeverReportsAnEndGoesOnAtTheVoicesPace) {
    synth.length = 20ms;
    for (int i = 0; i < 10; ++i) queue.speak("line " + std::to_string(i), false);
    ASSERT_TRUE(synth.wait_log(10));
    EXPECT_EQ(synth.log().back(), "say line 9");
}

// The voice's pace: speech-dispatcher's rate as its espeak-ng voice takes it, and the time a
// text takes at it.
TEST(SpeechPace, TheRateSettingGivesTheVoicesWordsAMinute) {
    const std::vector<std::pair<int, int>> table = {{-100, 80}, {-50, 125}, {0, 170}, {50, 309}, {100, 449}, {400, 449}};
    for (const auto& [rate, wpm] : table) EXPECT_EQ(platform::words_per_minute_of_rate(rate), wpm) << rate;
}

TEST(SpeechPace, ATextTakesItsCharactersAtTheVoicesPace) {
    struct Case {
        std::string text;
        int wpm;
        std::chrono::milliseconds expected;
    };
    const std::vector<Case> table = {
        {"", 170, 150ms},
        {std::string(102, 'a'), 170, 6150ms},     // 17 characters a second
        {std::string(102, 'a'), 340, 3150ms},     // twice as fast
        {"\xc3\xa9t\xc3\xa9", 600, 200ms},        // characters, not bytes: 3 at 60 a second
    };
    for (const auto& c : table) EXPECT_EQ(platform::speaking_time(c.text, c.wpm), c.expected) << c.text;
    // The main menu's opening text: about the seven and a half seconds espeak-ng takes.
    const std::string opening =
        "main menu. Select an option with the arrow keys and press enter to select. You could also press escape "
        "to exit the game.";
    EXPECT_NEAR(double(platform::speaking_time(opening, 170).count()), 7300.0, 500.0);
}

// ---- What a voice is handed ----

// Text from outside (a server's message, a map's text) may be any bytes: each part that is not
// a well-formed UTF-8 character gives way to U+FFFD, as UTF-8 decoders replace it, and a NUL to
// a blank, so that the voice takes all of it.
TEST(SpeechText, BrokenUtf8AndNulsAreRepaired) {
    const std::string bad = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> table = {
        {"plain text", "plain text"},
        {"caf\xC3\xA9 \xF0\x9F\x8E\xAE", "caf\xC3\xA9 \xF0\x9F\x8E\xAE"},  // well-formed stays
        {"caf\xE9 au lait", "caf" + bad + " au lait"},                          // Latin-1
        {"cut \xE2\x82", "cut " + bad},                                        // a character cut off
        {"\xE2\x82x", bad + "x"},                                              // ... and text after it
        {"\xF0\x9F\x8E", bad},
        {"\xC0\x80", bad + bad},                                               // overlong
        {"\xE0\x80\xAF", bad + bad + bad},
        {"\xED\xA0\x80", bad + bad + bad},                                    // a surrogate
        {"\xF4\x90\x80\x80", bad + bad + bad + bad},                         // past U+10FFFF
        {"\x80\x80 \xFF", bad + bad + " " + bad},
        {std::string("before\0after", 12), "before after"},
        {std::string("\0", 1), " "},
    };
    for (const auto& [text, expected] : table)
        EXPECT_EQ(platform::repaired_utf8(text), expected) << testing::PrintToString(text);
}

// Random bytes, heavy in the ones UTF-8 uses for longer characters, repaired as Python's
// decoder repairs them.
TEST(SpeechText, TheRepairAgreesWithPythonsDecoder) {
    std::mt19937 random(7);
    const std::vector<unsigned char> bytes = {0x00, 0x20, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                              0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4,
                                              0xF5, 0xFF};
    const auto hex = [](const std::string& s) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (const unsigned char c : s) out += {digits[c >> 4], digits[c & 15]};
        return out;
    };
    std::string input, ours;
    for (int i = 0; i < 2000; ++i) {
        std::string text;
        const int length = int(random() % 12);
        for (int j = 0; j < length; ++j) text += char(bytes[random() % bytes.size()]);
        input += hex(text) + "\n";
        ours += hex(platform::repaired_utf8(text)) + "\n";
    }
    test_support::TempDir dir;
    std::ofstream(dir / "in.txt") << input;
    const std::string script =
        "import sys\n"
        "for line in open(sys.argv[1]):\n"
        "    text = bytes.fromhex(line.strip()).decode('utf-8', 'replace').replace(chr(0), ' ')\n"
        "    print(text.encode('utf-8').hex())\n";
    const auto run = test_support::run_command("python3 -c \"" + script + "\" '" + (dir / "in.txt").string() + "'");
    ASSERT_EQ(run.status, 0);
    std::istringstream a(ours), b(run.out), in(input);
    size_t mismatches = 0;
    for (std::string la, lb, li; std::getline(a, la);) {
        ASSERT_TRUE(std::getline(b, lb)) << "Python gave fewer lines";
        std::getline(in, li);
        if (la != lb && ++mismatches <= 10) ADD_FAILURE() << li << ": ours " << la << ", Python's " << lb;
    }
    EXPECT_EQ(mismatches, 0u);
}

// ---- The real seam, against a speech-dispatcher of the test's own ----

class RealSpeech : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test_support::speech_daemon_available()) GTEST_SKIP() << "speech-dispatcher is not installed";
        daemon = std::make_unique<test_support::SpeechDaemon>(dir / "speechd", 0.05, 5);
        ASSERT_EQ(daemon->failure(), "");
        address = std::make_unique<test_support::ScopedEnv>("SPEECHD_ADDRESS", daemon->address());
    }
    test_support::TempDir dir;
    test_support::ScopedEnv no_log{"HARROWMERE_SPEECH_LOG", ""};
    std::unique_ptr<test_support::SpeechDaemon> daemon;
    std::unique_ptr<test_support::ScopedEnv> address;
};

TEST_F(RealSpeech, AFloodIsSaidAsOneOfItsFirstTextsAndItsNewestHundred) {
    auto speech = platform::make_real_speech();
    const int total = 1000;
    for (int i = 0; i < total; ++i) speech->speak("line " + std::to_string(i), false);
    // Said one after another, 50 ms each and more, every one of them would take a minute.
    ASSERT_TRUE(daemon->wait_said("line " + std::to_string(total - 1), 60s)) << testing::PrintToString(daemon->said());
    // The first text taken (which of the first few depends on how soon the queue's thread
    // wakes), then the newest hundred: the rest gave way.
    const auto said = daemon->said();
    EXPECT_LE(said.size(), 2 + platform::SpeechQueue::max_waiting_texts) << testing::PrintToString(said);
    EXPECT_GE(said.size(), platform::SpeechQueue::max_waiting_texts) << testing::PrintToString(said);
    for (size_t i = 1; i < said.size(); ++i)
        EXPECT_LT(std::stoi(said[i - 1].substr(5)), std::stoi(said[i].substr(5))) << "in the order they came";
}

// A text of one character goes to the daemon as a character, said by its name as a screen
// reader echoes a key; anything longer goes as text.
TEST_F(RealSpeech, OneCharacterIsHandedOverAsACharacter) {
    auto speech = platform::make_real_speech();
    for (const char* text : {"*", "\xc3\xa9", "**", "last"}) speech->speak(text, false);
    ASSERT_TRUE(daemon->wait_said("last", 60s)) << testing::PrintToString(daemon->said());
    const std::string log = daemon->log();
    for (const char* command : {"|CHAR *", "|CHAR \xc3\xa9", "|SPEAK"})
        EXPECT_NE(log.find(command), std::string::npos) << command;
    EXPECT_EQ(log.find("|CHAR **"), std::string::npos);
}

// What the daemon's voice says for texts the daemon could not take as they are: broken UTF-8
// repaired, a NUL as a blank (not the end of the text); a blank text (a text field's end) as
// "blank", and the game's name of a blank character (a typed blank) as it is, "space".
TEST_F(RealSpeech, EveryTextReachesTheVoiceWhole) {
    auto speech = platform::make_real_speech();
    const std::string bad = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> table = {
        {"caf\xE9 au lait", "caf" + bad + " au lait"},
        {"a cut \xE2\x82 character", "a cut " + bad + " character"},
        {std::string("before\0after", 12), "before after"},
        {" ", "blank"},
        {"space", "space"},
        {"   ", "blank"},
    };
    std::vector<std::string> expected;
    for (const auto& [text, said] : table) {
        speech->speak(text, false);
        expected.push_back(said);
    }
    speech->speak("the last text", false);
    expected.push_back("the last text");
    ASSERT_TRUE(daemon->wait_said("the last text", 60s)) << testing::PrintToString(daemon->said());
    EXPECT_EQ(daemon->said(), expected);
    EXPECT_EQ(daemon->log().find("|CHAR space"), std::string::npos) << "a blank text was handed over as the character";
}

// A daemon that will not take a text: the text is not said, and stderr says so, once for a
// burst of refusals rather than once a text.
TEST(RealSpeechRefused, ARefusedTextIsLoggedAtAnEasyPace) {
    test_support::TempDir dir;
    test_support::ScopedEnv no_log{"HARROWMERE_SPEECH_LOG", ""};
    test_support::ScopedEnv no_spawn{"SPEECHD_CMD", "/bin/false"};
    test_support::RefusingSpeechDaemon daemon(dir / "socket");
    ASSERT_EQ(daemon.failure(), "");
    test_support::ScopedEnv address{"SPEECHD_ADDRESS", daemon.address()};
    const auto texts_received = [&] {
        size_t n = 0;
        for (const auto& line : daemon.received()) n += line == "." || line.rfind("CHAR ", 0) == 0;
        return n;
    };
    testing::internal::CaptureStderr();
    {
        auto speech = platform::make_real_speech();
        speech->speak("whisper from ann: the code is 1234", false);
        // Each text is tried twice (on a new connection the second time).
        ASSERT_TRUE(test_support::wait_until([&] { return texts_received() >= 2; }))
            << testing::PrintToString(daemon.received());
        for (int i = 0; i < 20; ++i) speech->speak("refused " + std::to_string(i), false);
        speech->speak("*", false);
        ASSERT_TRUE(test_support::wait_until([&] { return texts_received() >= 44; }))
            << testing::PrintToString(daemon.received());
    }
    const std::string err = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = err.find("refused"); at != std::string::npos; at = err.find("refused", at + 1)) ++lines;
    EXPECT_NE(err.find("speech-dispatcher refused a text of 34 bytes, which was not said"), std::string::npos) << err;
    EXPECT_EQ(lines, 1u) << "twenty-two refusals within seconds make one line:\n" << err;
    EXPECT_EQ(err.find("1234"), std::string::npos) << "the text itself stays out of the log";
}

// A cut stops what the daemon says and drops what waits: of many texts given before it, at
// most the one being said when it came reaches the voice, and the text after it is said.
TEST_F(RealSpeech, ACutDropsWhatWaits) {
    auto speech = platform::make_real_speech();
    speech->speak("first", false);
    ASSERT_TRUE(daemon->wait_said("first", 60s));
    for (int i = 0; i < 50; ++i) speech->speak("dropped " + std::to_string(i), false);
    speech->cut();
    speech->speak("after the cut", false);
    ASSERT_TRUE(daemon->wait_said("after the cut", 60s)) << testing::PrintToString(daemon->said());
    size_t dropped_said = 0;
    for (const auto& line : daemon->said()) dropped_said += line.rfind("dropped ", 0) == 0;
    EXPECT_LE(dropped_said, 1u) << testing::PrintToString(daemon->said());
    EXPECT_NE(daemon->log().find("Cancel received"), std::string::npos);
}

// A voice slower than its rate setting says (here a second a text): texts handed over before the
// one before has ended wait in the daemon, none cuts off the one being said.
TEST(RealSpeechSlowVoice, ATextHandedOverEarlyWaitsItsTurn) {
    if (!test_support::speech_daemon_available()) GTEST_SKIP() << "speech-dispatcher is not installed";
    test_support::TempDir dir;
    test_support::ScopedEnv no_log{"HARROWMERE_SPEECH_LOG", ""};
    test_support::SpeechDaemon daemon(dir / "speechd", 1.0, 5);
    ASSERT_EQ(daemon.failure(), "");
    test_support::ScopedEnv address{"SPEECHD_ADDRESS", daemon.address()};
    auto speech = platform::make_real_speech();
    for (const char* text : {"one", "two", "three"}) speech->speak(text, false);
    const auto count = [&](const std::string& what) {
        const std::string log = daemon.log();
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    ASSERT_TRUE(test_support::wait_until([&] { return count("got end") + count("got stopped") >= 3; }, 60s, 10ms))
        << daemon.log();
    EXPECT_EQ(count("got stopped"), 0u) << "a text was cut off by the next";
    EXPECT_EQ(daemon.said(), (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(RealSpeech, TextsThatComeNoFasterThanTheyAreSaidAreAllSaid) {
    auto speech = platform::make_real_speech();
    for (int i = 0; i < 6; ++i) {
        const std::string text = "menu item " + std::to_string(i);
        speech->speak(text, false);
        ASSERT_TRUE(daemon->wait_said(text, 60s)) << testing::PrintToString(daemon->said());
    }
    // Many at once, as a menu's title and first item or a packet of messages come: all said.
    for (int i = 0; i < 20; ++i) speech->speak("burst " + std::to_string(i), false);
    ASSERT_TRUE(daemon->wait_said("burst 19", 60s));
    EXPECT_EQ(daemon->said().size(), 26u) << testing::PrintToString(daemon->said());
}

}  // namespace
