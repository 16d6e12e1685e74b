// The seam registry, the fakes' installers, the speech log and the browser's link check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/platform.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace {

using namespace test_support;

// Reads the bytes as they are, line ends included. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(Registry, SetterHandsBackThePreviousSeamAndScopedRestoresIt) {
    Scoped<SpeechRecorder> outer;
    platform::Speech* outer_ptr = &platform::speech();
    EXPECT_EQ(outer_ptr, &outer.get());
    {
        // The inner fake takes the calls while it lives and puts the outer one back when its scope
        // ends, so scopes must nest.
        Scoped<SpeechRecorder> inner;
        EXPECT_EQ(&platform::speech(), &inner.get());
        platform::speech().speak("inner", true);
        EXPECT_EQ(inner->count(), 1u);
        EXPECT_EQ(outer->count(), 0u);
    }
    EXPECT_EQ(&platform::speech(), outer_ptr);

    auto replacement = std::make_unique<SpeechRecorder>();
    SpeechRecorder* raw = replacement.get();
    // The setter takes ownership of the new seam and hands back the old one. The result has to be
    // kept: dropping it would destroy the fake that outer still refers to.
    auto previous = platform::set_speech(std::move(replacement));
    EXPECT_EQ(previous.get(), outer_ptr);
    EXPECT_EQ(&platform::speech(), raw);
    // Put the outer fake back so Scoped's restore sees its own object again.
    auto mine = platform::set_speech(std::move(previous));
    EXPECT_EQ(mine.get(), raw);
}

TEST(Fakes, FakePlatformFakesEverySeam) {
    // Addresses are compared, so each check shows that the registry hands out the very object the
    // test holds, not just another fake.
    FakePlatform fake;
    EXPECT_EQ(&platform::clock(), &fake.clock.get());
    EXPECT_EQ(&platform::random(), &fake.random.get());
    EXPECT_EQ(&platform::speech(), &fake.speech.get());
    EXPECT_EQ(&platform::events(), &fake.events.get());
    EXPECT_EQ(&platform::clipboard(), &fake.clipboard.get());
    EXPECT_EQ(&platform::message_box(), &fake.message_box.get());
    EXPECT_EQ(&platform::processes(), &fake.processes.get());
    EXPECT_EQ(&platform::browser(), &fake.browser.get());
}

TEST(Fakes, ScriptedEventsQueueAndHeldKeys) {
    ScriptedEvents ev;
    ev.max_idle_ms = 0;
    const int sc_up = 82, key_up = 0x40000052;  // SDL's Up arrow
    ev.key_down(sc_up, key_up);
    // The held state follows the script call at once, before the event has been polled.
    EXPECT_TRUE(ev.key_held(key_up));
    EXPECT_TRUE(ev.scancode_held(sc_up));
    ev.key_up(sc_up, key_up);
    EXPECT_FALSE(ev.key_held(key_up));
    // Text comes out as one event per character, not per byte: é takes two bytes in UTF-8 and
    // stays whole.
    ev.type_text("aé");
    ev.quit();

    platform::Event e;
    ASSERT_TRUE(ev.poll(e));
    EXPECT_EQ(e.type, platform::Event::Type::key_down);
    EXPECT_EQ(e.scancode, sc_up);
    EXPECT_EQ(e.keycode, key_up);
    ASSERT_TRUE(ev.poll(e));
    EXPECT_EQ(e.type, platform::Event::Type::key_up);
    ASSERT_TRUE(ev.poll(e));
    EXPECT_EQ(e.text, "a");
    ASSERT_TRUE(ev.poll(e));
    EXPECT_EQ(e.text, "é");
    ASSERT_TRUE(ev.poll(e));
    EXPECT_EQ(e.type, platform::Event::Type::quit);
    EXPECT_FALSE(ev.poll(e));

    int idle = 0;
    // The hook runs when a poll finds the queue empty. The first such poll counts 1 and returns
    // false; the second counts 2, presses the key and already hands out that key-down itself.
    ev.on_idle = [&] {
        if (++idle == 2) ev.press(40, 13);
    };
    EXPECT_FALSE(ev.poll(e));
    ASSERT_TRUE(ev.poll(e));
    EXPECT_EQ(e.scancode, 40);
    EXPECT_FALSE(ev.scancode_held(40));
}

// The guard against a test that waits for input it never gets counts real time, not polls: a
// busy machine that polls a million times while a server answers is not stuck; a loop that
// polls past the deadline is, and the program stops with the message.
TEST(FakesDeathTest, ScriptedEventsStopALoopThatPollsPastItsDeadlineHoweverFewPolls) {
    ScriptedEvents ev;
    platform::Event e;
    for (int i = 0; i < 1000000; ++i) ASSERT_FALSE(ev.poll(e));
    EXPECT_EQ(ev.idle_polls, 1000000);
    ev.press(40, 13);
    ASSERT_TRUE(ev.poll(e));
    EXPECT_EQ(ev.idle_polls, 0) << "an event starts the count again";

    // At 5 ms a turn the 50 ms limit is passed after about ten polls, against the million that
    // were fine above. The loop's own 120 seconds make sure that the child ends, and the check
    // fails, if the guard stays silent.
    ev.max_idle_ms = 50;
    EXPECT_DEATH(
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (std::chrono::steady_clock::now() < end) {
                ev.poll(e);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        },
        "polled an empty queue for [0-9]+ ms \\([0-9]+ times\\) in a row");
}

TEST(Fakes, ManualClockSleepAdvancesTimeAndFixedRandomRepeats) {
    ManualClock c(5);
    EXPECT_EQ(c.now_ms(), 5);
    c.sleep_ms(10);
    EXPECT_EQ(c.now_ms(), 15);
    EXPECT_EQ(c.slept_ms.load(), 10);
    c.advance_on_sleep = false;
    c.sleep_ms(10);
    EXPECT_EQ(c.now_ms(), 15);

    FixedRandom a(7), b(7);
    for (int i = 0; i < 20; ++i) {
        int64_t x = a.uniform_int(1, 6);
        EXPECT_EQ(x, b.uniform_int(1, 6));
        EXPECT_GE(x, 1);
        EXPECT_LE(x, 6);
    }
    // A pushed value comes out as it is, here 42 for a range of 0 to 1, so a test has to push
    // values that fit the range itself.
    a.push_int(42);
    EXPECT_EQ(a.uniform_int(0, 1), 42);
}

TEST(RealRandom, StaysInItsRange) {
    auto r = platform::make_real_random();
    // Both ends of a whole-number range can come up, while the upper end of a real range cannot.
    // With five equally likely values, 2000 draws practically never miss an end.
    bool saw_low = false, saw_high = false;
    for (int i = 0; i < 2000; ++i) {
        int64_t x = r->uniform_int(-2, 2);
        ASSERT_GE(x, -2);
        ASSERT_LE(x, 2);
        saw_low |= x == -2;
        saw_high |= x == 2;
        double d = r->uniform_real(0.5, 0.75);
        ASSERT_GE(d, 0.5);
        ASSERT_LT(d, 0.75);
    }
    EXPECT_TRUE(saw_low);
    EXPECT_TRUE(saw_high);
    EXPECT_EQ(r->uniform_int(3, 3), 3);
}

TEST(RealClock, IsMonotonicAndItsUnitsAgree) {
    auto c = platform::make_real_clock();
    // The milliseconds are read first, so they may not be ahead of the microseconds by more than
    // rounding: 1.6 ms rounded up gives 2000, which is within 1600 + 1000.
    int64_t ms = c->now_ms(), us = c->now_us();
    EXPECT_LE(ms * 1000, us + 1000);
    int64_t prev = c->now_us();
    for (int i = 0; i < 1000; ++i) {
        int64_t now = c->now_us();
        ASSERT_GE(now, prev);
        prev = now;
    }
}

TEST(SpeechLog, AppendsOneSpokenTextPerLine) {
    TempDir dir;
    auto path = dir / "speech.log";
    {
        std::ofstream(path) << "earlier\n";
    }
    ScopedEnv env("HARROWMERE_SPEECH_LOG", path.string());
    auto speech = platform::make_real_speech();
    speech->speak("Loading game. Please wait", false);
    // Each line-break character becomes one blank, so the CR LF pair leaves two and the text stays
    // on one line.
    speech->speak("two\nlines\r\nhere", true);
    speech->speak("", false);
    speech->speak("héllo", true);
    // As the voice hears it: a NUL as a blank, broken UTF-8 repaired; a blank text as it is.
    speech->speak(std::string("nul\0here caf\xE9", 13), false);
    speech->speak(" ", false);
    // The file is read while the speech still exists, so each text must be written out by the time
    // speak returns. The lone byte E9 appears as U+FFFD, the three bytes EF BF BD.
    EXPECT_EQ(read_all(path),
              "earlier\nLoading game. Please wait\ntwo lines  here\n\nhéllo\nnul here caf\xEF\xBF\xBD\n \n");
}

TEST(SpeechLog, ANewLogIsReadableByThePlayerAlone) {
    TempDir dir;
    auto path = dir / "speech.log";
    ScopedEnv env("HARROWMERE_SPEECH_LOG", path.string());
    const mode_t old = ::umask(0);  // the mode must not depend on the umask being kind
    auto speech = platform::make_real_speech();
    // The file must be made by the time speak returns, since the umask is put back right after.
    speech->speak("whisper from Ann: the code is 1234", false);
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SpeechLog, AnUnwritableLogDoesNotStopTheGame) {
    TempDir dir;
    ScopedEnv env("HARROWMERE_SPEECH_LOG", (dir / "no" / "such" / "folder" / "log").string());
    auto speech = platform::make_real_speech();
    speech->speak("still fine", false);
    speech->speak("still fine", false);
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

TEST(Browser, OpensWebLinksThroughXdgOpenAsOneArgument) {
    Scoped<ProcessesRecorder> processes;
    auto browser = platform::make_real_browser();
    // A shell would act on the & and the $(id); as one element of the argument vector they reach
    // xdg-open unchanged.
    const std::string url = "https://example.org/translate?lang=nl&x=$(id)";
    EXPECT_TRUE(browser->open_url(url));
    ASSERT_EQ(processes->runs.size(), 1u);
    EXPECT_EQ(processes->runs[0].argv, (std::vector<std::string>{"xdg-open", url}));
    EXPECT_FALSE(processes->runs[0].wait);

    processes->result = platform::ProcessResult{false, -1, "cannot run xdg-open: No such file", -1};
    EXPECT_FALSE(browser->open_url("http://example.org/"));
}

TEST(Browser, RefusesAnythingButPlainWebLinks) {
    Scoped<ProcessesRecorder> processes;
    auto browser = platform::make_real_browser();
    // A leading dash could be taken by xdg-open for an option. Blanks, line breaks, a missing host
    // and other schemes are refused too, before any process is started.
    for (const std::string bad : {"--help", "-x", "file:///etc/passwd", "javascript:alert(1)",
                                  "https://a b", "https://x\n--y", "https://", "ftp://example.org",
                                  "", " https://example.org"}) {
        EXPECT_FALSE(platform::is_web_link(bad)) << bad;
        EXPECT_FALSE(browser->open_url(bad)) << bad;
    }
    EXPECT_TRUE(processes->runs.empty());
    EXPECT_TRUE(platform::is_web_link("HTTPS://Example.org/a"));
    EXPECT_TRUE(platform::is_web_link("http://127.0.0.1:8080/x"));
}

}  // namespace
