#include "state/fault_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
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
        std::remove(net::trace_path.c_str());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        for (int i = 0; i < 1'000'000; ++i) fault_log::report("cannot play sounds/x" + std::to_string(i), c.where);
        fault_log::flush();  // the second is not over: the count waits
        std::string during_out = testing::internal::GetCapturedStdout();
        std::string during_err = testing::internal::GetCapturedStderr();
        const std::string& during = c.where == fault_log::stream::err ? during_err : during_out;
        EXPECT_EQ(lines_of(during), size_t(fault_log::lines_per_second));
        EXPECT_EQ((c.where == fault_log::stream::err ? during_out : during_err), "") << "the other stream is quiet";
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

TEST_F(FaultLog, EachSecondTakesAFewLinesAgainAndTheCountComesFirst) {
    testing::internal::CaptureStderr();
    for (int second = 0; second < 3; ++second) {
        for (int i = 0; i < 8; ++i) fault_log::report("fault " + std::to_string(second) + "." + std::to_string(i));
        fake.clock->advance_ms(999);
        fault_log::report("late in the second");  // still this second's: left out
        fake.clock->advance_ms(1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> lines;
    std::stringstream in(err);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // Five lines a second, the count of the second before among them.
    ASSERT_EQ(lines.size(), 15u) << err;
    EXPECT_EQ(lines[4], "harrowmere: fault 0.4");
    EXPECT_EQ(lines[5], "harrowmere: 4 more lines like these were left out");
    EXPECT_EQ(lines[6], "harrowmere: fault 1.0");
    EXPECT_EQ(lines[9], "harrowmere: fault 1.3");
    EXPECT_EQ(lines[10], "harrowmere: 5 more lines like these were left out");
    EXPECT_EQ(lines[14], "harrowmere: fault 2.3");
    EXPECT_EQ(fault_log::left_out(fault_log::stream::err), 5u);
}

TEST_F(FaultLog, AQuietSecondWritesNoCount) {
    testing::internal::CaptureStderr();
    fault_log::report("one");
    fake.clock->advance_ms(5000);
    fault_log::flush();
    fault_log::report("two");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "harrowmere: one\nharrowmere: two\n");
}

}  // namespace
