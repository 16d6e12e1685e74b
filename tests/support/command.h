// Runs a shell command line in a test (for cross-checks against the system's own tools) and
// collects what it prints.
#pragma once

#include <string>

namespace test_support {

struct CommandResult {
    int status = -1;  // as pclose reports it; -1 when the command could not start
    std::string out;
};

CommandResult run_command(const std::string& command_line);

}  // namespace test_support
