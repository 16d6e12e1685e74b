// What the tests' helpers need to find, and to end, the programs they start.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace test_support {

// Whether program is an executable file in a folder of PATH.
bool on_path(const std::string& program);

// Starts a program (looked up on PATH) in a process group of its own, with the environment
// changed by changes, standard input from /dev/null and its output in output; -1 when it cannot.
pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& changes,
            const std::filesystem::path& output);

// Ends a program started in a process group of its own: SIGTERM to the group, then SIGKILL when it
// has not ended within 5 s; it is reaped either way.
void stop_group(pid_t pid);

}  // namespace test_support
