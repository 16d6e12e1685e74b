#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/platform.h"
#include "support/wait.h"

namespace {

TEST(Processes, WaitsAndReportsTheExitStatus) {
    auto p = platform::make_real_processes();
    struct Case {
        std::vector<std::string> argv;
        int status;
    };
    const Case cases[] = {
        {{"/bin/true"}, 0},
        {{"true"}, 0},  // searched in PATH
        {{"/bin/sh", "-c", "exit 3"}, 3},
        // The argument vector reaches the program untouched, never through a shell.
        {{"/bin/sh", "-c", "test \"$1\" = 'a b;$(x) `y` |z'", "sh", "a b;$(x) `y` |z"}, 0},
    };
    for (const Case& c : cases) {
        platform::ProcessResult r = p->run(c.argv, true);
        EXPECT_TRUE(r.started) << c.argv.back() << ": " << r.error;
        EXPECT_EQ(r.exit_status, c.status) << c.argv.back();
        EXPECT_TRUE(r.error.empty()) << r.error;
        EXPECT_GT(r.pid, 0);
    }
}

TEST(Processes, AMissingProgramFailsClearly) {
    auto p = platform::make_real_processes();
    for (bool wait : {true, false}) {
        platform::ProcessResult r = p->run({"harrowmere-no-such-program", "x"}, wait);
        EXPECT_FALSE(r.started);
        EXPECT_EQ(r.exit_status, -1);
        EXPECT_NE(r.error.find("harrowmere-no-such-program"), std::string::npos) << r.error;
        EXPECT_NE(r.error.find("No such file"), std::string::npos) << r.error;
    }
    EXPECT_FALSE(p->run({}, true).started);
    EXPECT_FALSE(p->run({"/bin/true", std::string("a\0b", 3)}, true).started);
}

TEST(Processes, ASignalledChildIsNotReportedAsSuccess) {
    auto p = platform::make_real_processes();
    platform::ProcessResult r = p->run({"/bin/sh", "-c", "kill -TERM $$"}, true);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_status, -1);
    EXPECT_NE(r.error.find("signal 15"), std::string::npos) << r.error;
}

// A process that has ended but was never waited for stays in /proc as a zombie ("Z").
bool gone(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    return !stat;
}

TEST(Processes, ADetachedChildLeavesNoZombie) {
    auto p = platform::make_real_processes();
    platform::ProcessResult r = p->run({"/bin/true"}, false);
    ASSERT_TRUE(r.started) << r.error;
    ASSERT_GT(r.pid, 0);
    // Bounded wait for the child to end and be reaped; a zombie would stay forever.
    EXPECT_TRUE(test_support::wait_until([&] { return gone(r.pid); })) << "child " << r.pid << " was not reaped";
}

}  // namespace
