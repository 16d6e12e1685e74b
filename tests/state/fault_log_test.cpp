/*
 * Floods fault_log::report under a hand-advanced clock and checks which lines reach stdout, stderr
 * and the trace file. A report either writes its line or adds to a count for its stream, and flush
 * writes that count once the current stretch of time has ended. The expected numbers therefore
 * depend on where each test places its clock steps between report and flush. The limiter is
 * reached through free functions and keeps its state between calls, so the fixture resets it
 * before each test.
 */
#include "state/fault_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "net/net.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace {

using test_support::FakePlatform;
using test_support::TempDir;

class FaultLog : public ::testing::Test {
protected:
    FakePlatform fake;
    TempDir dir;

    void SetUp() override {
        net::trace_path = (dir / "trace.log").string();
        fault_log::reset();
    }
    // Reads the file afresh on each call. A file that was never created gives an empty vector, not
    // an error.
    std::vector<std::string> trace() const {
        std::ifstream in(net::trace_path);
        std::vector<std::string> out;
        std::string line;
        while (std::getline(in, line)) out.push_back(line);
        return out;
    }
};

size_t lines_of(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

TEST_F(FaultLog, AMillionFaultsWriteAFewLinesAndThenTheirCount) {
    struct Case {
        fault_log::stream where;
        const char* name;
    } cases[] = {{fault_log::stream::err, "stderr"}, {fault_log::stream::out, "stdout"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fault_log::reset();
        // Both cases share one trace path, so the first case's lines must go or the size check
        // below would count them too.
        std::remove(net::trace_path.c_str());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        for (int i = 0; i < 1'000'000; ++i) fault_log::report("cannot play sounds/x" + std::to_string(i), c.where);
        fault_log::flush();  // the second is not over: the count waits
        // Both captures end here, before the second pair starts: googletest allows one active
        // capture per stream.
        std::string during_out = testing::internal::GetCapturedStdout();
        std::string during_err = testing::internal::GetCapturedStderr();
        const std::string& during = c.where == fault_log::stream::err ? during_err : during_out;
        EXPECT_EQ(lines_of(during), size_t(fault_log::lines_per_second));
        EXPECT_EQ((c.where == fault_log::stream::err ? during_out : during_err), "") << "the other stream is quiet";
        // The 35 characters are the whole first line (33), its newline and the first letter of the
        // next line, so a blank line between the two would fail.
        EXPECT_EQ(during.substr(0, 35), "harrowmere: cannot play sounds/x0\nh");
        EXPECT_EQ(fault_log::left_out(c.where), 1'000'000u - fault_log::lines_per_second);

        fake.clock->advance_ms(1000);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        fault_log::flush();
        const std::string after_out = testing::internal::GetCapturedStdout();
        const std::string after_err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.where == fault_log::stream::err ? after_err : after_out,
                  "harrowmere: 999995 more lines like these were left out\n");
        EXPECT_EQ(fault_log::left_out(c.where), 0u);
        // The trace holds the same lines, each after its time stamp.
        const auto t = trace();
        ASSERT_EQ(t.size(), size_t(fault_log::lines_per_second) + 1);
        EXPECT_NE(t.back().find(" 999995 more lines like these were left out"), std::string::npos) << t.back();
    }
}

std::vector<std::string> lines_in(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST_F(FaultLog, AFloodThatGoesOnWritesFewerAndFewerLinesThenAQuietTimeStartsAfresh) {
    // A fault every 10 ms for ten minutes.
    testing::internal::CaptureStderr();
    // Fault i comes at i * 10 ms. After fault 99 the clock reads 1000 ms, so that pass's flush
    // writes the first count before fault 100 is reported.
    for (int i = 0; i < 60000; ++i) {
        fault_log::report("fault " + std::to_string(i));
        fake.clock->advance_ms(10);
        fault_log::flush();
    }
    const auto lines = lines_in(testing::internal::GetCapturedStderr());
    EXPECT_LT(lines.size(), 100u);
    // The first second takes five lines; then each stretch is twice as long, its count first.
    ASSERT_GE(lines.size(), 16u);
    EXPECT_EQ(lines[4], "harrowmere: fault 4");
    EXPECT_EQ(lines[5], "harrowmere: 95 more lines like these were left out");
    // From the second stretch on, the count takes one of the five lines and leaves four for
    // faults. Two seconds bring 200 faults: 100 to 103 are written and 196 counted.
    EXPECT_EQ(lines[6], "harrowmere: fault 100");
    EXPECT_EQ(lines[9], "harrowmere: fault 103");
    EXPECT_EQ(lines[10], "harrowmere: 196 more lines like these were left out");
    EXPECT_EQ(lines[11], "harrowmere: fault 300");
    EXPECT_EQ(lines[15], "harrowmere: 396 more lines like these were left out");
    // Every fault is written once or counted once, the last ones once their stretch is over.
    fake.clock->advance_ms(60000);
    testing::internal::CaptureStderr();
    fault_log::flush();
    const auto last = lines_in(testing::internal::GetCapturedStderr());
    // Doubling without a limit would give a stretch from 511 s to 1023 s, still open now at 660 s.
    // One count here therefore relies on stretches that stop growing.
    ASSERT_EQ(last.size(), 1u);
    const std::regex count("harrowmere: ([0-9]+) more lines like these were left out");
    uint64_t accounted = 0;
    for (const auto* part : {&lines, &last}) {
        for (const auto& l : *part) {
            std::smatch m;
            // A count line stands for its number and a fault line for one, so the first second
            // adds 5 + 95 = 100.
            accounted += std::regex_match(l, m, count) ? std::stoull(m[1]) : 1;
        }
    }
    EXPECT_EQ(accounted, 60000u);

    // After a quiet minute, a new fault is a new first second.
    fake.clock->advance_ms(120000);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 8; ++i) fault_log::report("later " + std::to_string(i));
    fake.clock->advance_ms(1000);
    fault_log::flush();
    const auto after = lines_in(testing::internal::GetCapturedStderr());
    // Five of the eight faults are written and one line counts the other three. A stretch still
    // running from the flood would have held more of them back.
    ASSERT_EQ(after.size(), 6u);
    EXPECT_EQ(after[4], "harrowmere: later 4");
    EXPECT_EQ(after[5], "harrowmere: 3 more lines like these were left out");
}

TEST_F(FaultLog, AQuietSecondWritesNoCount) {
    testing::internal::CaptureStderr();
    fault_log::report("one");
    fake.clock->advance_ms(5000);
    // Nothing was left out, so this flush must stay silent instead of writing a count of zero.
    fault_log::flush();
    fault_log::report("two");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "harrowmere: one\nharrowmere: two\n");
}

}  // namespace
