// What the tests' helpers need to find, and to end, the programs they start.
#pragma once

#include <sys/types.h>

#include <string>

namespace test_support {

// Whether program is an executable file in a folder of PATH.
bool on_path(const std::string& program);

// Ends a program started in a process group of its own: SIGTERM to the group, then SIGKILL when it
// has not ended within 5 s; it is reaped either way.
void stop_group(pid_t pid);

}  // namespace test_support
