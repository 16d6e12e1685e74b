/*
 * Starts programs as leaders of their own process groups and ends them by group. The pid that
 * spawn returns is also the group id, which is why stop_group can signal -pid and reach what the
 * program itself started.
 */
#include "support/child_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

extern char** environ;

namespace test_support {

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::stringstream parts(path);
    std::string dir;
    while (std::getline(parts, dir, ':'))
        if (!dir.empty() && ::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
    return false;
}

pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& changes,
            const std::filesystem::path& output) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        // A variable named in changes is dropped here and added once below, so the child never
        // sees two entries for it.
        if (eq != std::string::npos && changes.count(entry.substr(0, eq))) continue;
        env.push_back(entry);
    }
    for (const auto& [k, v] : changes) env.push_back(k + "=" + v);
    // posix_spawnp wants writable char pointers, so they point into this copy; neither a nor env
    // may change once they are taken.
    std::vector<std::string> a = args;
    std::vector<char*> argv, envp;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in order: stderr is copied from the file just opened as stdout, so both
    // share one offset and do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

void stop_group(pid_t pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    // 500 polls of 10 ms give the group its 5 s before SIGKILL.
    for (int i = 0; i < 500; ++i) {
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
}

}  // namespace test_support
