// Helper programs whose output the game reads: bounded output, a time-out that ends the whole
// process group, nothing of the game's descriptors in the child, a working folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/wait.h"

using test_support::TempDir;

namespace {

platform::CaptureResult capture(const std::vector<std::string>& argv, platform::CaptureOptions o = {}) {
    auto real = platform::make_real_processes();
    return real->capture(argv, o);
}

TEST(Capture, OutputAndErrorsAreCollectedUpToTheirBounds) {
    auto r = capture({"sh", "-c", "printf out; printf err >&2; exit 3"});
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.out, "out");
    EXPECT_EQ(r.err, "err");
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_FALSE(r.timed_out);

    platform::CaptureOptions o;
    o.max_output = 1000;
    r = capture({"sh", "-c", "head -c 300000 /dev/zero; echo done >&2"}, o);
    EXPECT_EQ(r.out.size(), 1000u);
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(r.err, "done\n");  // the child was never held by a full pipe
    EXPECT_EQ(r.exit_status, 0);
}

TEST(Capture, TheTimeOutEndsTheProgramAndItsChildren) {
    TempDir dir;
    const std::string pidfile = (dir / "child").string();
    platform::CaptureOptions o;
    // Long enough for the shell to start and note its child on a busy machine.
    o.timeout_ms = 1000;
    const auto t0 = std::chrono::steady_clock::now();
    auto r = capture({"sh", "-c", "sleep 30 & echo $! > " + pidfile + "; sleep 30"}, o);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(r.timed_out);
    EXPECT_NE(r.error.find("did not finish"), std::string::npos);
    // Ended at the time-out, long before the program and its child would have ended by themselves.
    EXPECT_LT(took, std::chrono::seconds(30));
    std::ifstream f(pidfile);
    pid_t child = 0;
    f >> child;
    ASSERT_GT(child, 0);
    // The grandchild is gone too (reaped by init or a zombie at most, never still sleeping).
    EXPECT_TRUE(test_support::wait_until(
        [&] {
            std::ifstream st("/proc/" + std::to_string(child) + "/stat");
            std::string line;
            std::getline(st, line);
            return line.empty() || line.find(") Z") != std::string::npos;
        },
        test_support::generous_wait, std::chrono::milliseconds(10)));
}

TEST(Capture, TheChildGetsNoDescriptorOfTheGameAndRunsInItsFolder) {
    TempDir dir;
    // A descriptor the game holds open without close-on-exec.
    const int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 3);
    platform::CaptureOptions o;
    o.working_folder = dir.str();
    auto r = capture({"sh", "-c", "pwd; ls /proc/$$/fd"}, o);
    ::close(fd);
    ASSERT_TRUE(r.started) << r.error;
    const std::string want_dir = dir.str() + "\n";
    ASSERT_EQ(r.out.substr(0, want_dir.size()), want_dir);
    EXPECT_EQ(r.out.substr(want_dir.size()), "0\n1\n2\n");
}

TEST(Capture, AMissingProgramDoesNotStart) {
    auto r = capture({"harrowmere-no-such-program"});
    EXPECT_FALSE(r.started);
    EXPECT_NE(r.error.find("No such file"), std::string::npos) << r.error;
}

}  // namespace
