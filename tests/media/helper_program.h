// The update helper program run by the tests as a child, under a watchdog: a helper that hangs
// (on a FIFO, on a lock) is killed and the test fails, instead of the test waiting for ever.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/update_package.h"
#include "support/wait.h"

namespace update_test {

// How long a helper may take before it counts as hanging: every helper of the tests ends by
// itself well within it, however busy the machine.
inline constexpr std::chrono::milliseconds helper_limit = 2 * test_support::generous_wait;

inline std::string built_helper() { return std::string(HARROWMERE_BINARY_DIR) + "/harrowmere_update_helper"; }

// Starts the helper program with args in a process group of its own, its standard output and
// error appended to output; as the account as_user when that is given (and the tests run as root).
inline pid_t start_helper_program(const std::vector<std::string>& args, const std::filesystem::path& output,
                                  uid_t as_user = 0, std::string program = built_helper()) {
    const std::string out = output.string();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        // Neither the helper nor the programs it starts hold the test's own output open.
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        if (as_user && (::setgid(as_user) != 0 || ::setuid(as_user) != 0)) ::_exit(99);
        std::vector<std::string> copy = args;
        std::vector<char*> argv = {program.data()};
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(98);
    }
    if (pid > 0) ::setpgid(pid, pid);
    return pid;
}

struct HelperRun {
    int status = -1;  // the exit status; -1 when a signal or the watchdog ended it
    bool hung = false;
    std::string output;
};

// Waits for a helper started by start_helper_program. One still running after limit is killed
// with its group, and the test fails.
inline HelperRun wait_helper_program(pid_t pid, const std::filesystem::path& output,
                                     std::chrono::milliseconds limit = helper_limit) {
    HelperRun r;
    int status = 0;
    const bool ended = test_support::wait_until(
        [&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit, std::chrono::milliseconds(5));
    if (!ended) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        r.hung = true;
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::filesystem::exists(output)) r.output = test_support::read_file(output.string());
    if (r.hung)
        ADD_FAILURE() << "the update helper did not end within " << limit.count() / 1000
                      << " s: it hangs, and was killed\n"
                      << r.output;
    return r;
}

// Makes this test program the reaper of the programs the helpers it starts leave behind, so that
// reap_children can wait for every program a helper started, not only the helper.
class AdoptOrphans {
public:
    AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    AdoptOrphans(const AdoptOrphans&) = delete;
    AdoptOrphans& operator=(const AdoptOrphans&) = delete;
};

// Waits until every child of this test program has ended (the programs a helper started
// included, once they are this program's); false when some still run after the limit.
inline bool reap_children(std::chrono::milliseconds limit = helper_limit) {
    return test_support::wait_until(
        [] {
            for (;;) {
                const pid_t got = ::waitpid(-1, nullptr, WNOHANG);
                if (got < 0 && errno == ECHILD) return true;
                if (got <= 0) return false;
            }
        },
        limit, std::chrono::milliseconds(5));
}

}  // namespace update_test
